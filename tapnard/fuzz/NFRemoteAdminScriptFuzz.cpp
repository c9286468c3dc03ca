// Remote administration scripts come from a server through the client: any property list may
// arrive as the script. The harness decodes the input as one (any form), runs it against a secure
// element that answers from the command itself, and checks the result's shape.
//
// The secure element: INS FF gets no answer, an odd INS gets 6A82, any other 9000.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFRemoteAdminScriptRunner.h"

using namespace kestros;
using namespace tapnard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto script = plist::decode(std::span<const uint8_t>(data, size));
    if (!script) return 0;

    size_t answered = 0;
    int afterRuns = 0;
    NFRemoteAdminScriptRunner runner(
        nullptr,
        [&answered](std::span<const uint8_t> command) -> std::optional<plist::Bytes> {
            if (command.empty()) fuzz::fail("an empty command was sent");
            const uint8_t ins = command.size() > 1 ? command[1] : 0;
            if (ins == 0xFF) return std::nullopt;
            ++answered;
            if (ins & 1) return plist::Bytes{0x6A, 0x82};
            return plist::Bytes{0x90, 0x00};
        },
        [] { return false; }, [&afterRuns] { ++afterRuns; });
    auto outcome = runner.run(*script);

    if (afterRuns > 1) fuzz::fail("the refresh ran twice");
    if (!outcome.result) {
        if (!outcome.error) fuzz::fail("no result and no error");
        return 0;
    }
    const plist::Value* commands = script->get("kCommands");
    const plist::Value* responses = outcome.result->get("kCommandsResponse");
    if (!commands || !responses || !responses->isArray()) fuzz::fail("a result without its responses");
    if (responses->size() > commands->size()) fuzz::fail("more responses than commands");
    if (responses->size() != answered) fuzz::fail("a response per answer");
    const bool incomplete = outcome.result->contains("incompletedExecution");
    if (incomplete != (responses->size() != commands->size())) fuzz::fail("incomplete flag disagrees");
    if (!incomplete && outcome.error && *outcome.error != kNFResultCommandError)
        fuzz::fail("a complete run failed other than by its last status word");
    if (outcome.result->getInt("kVersion") != 1) fuzz::fail("version");
    return 0;
}

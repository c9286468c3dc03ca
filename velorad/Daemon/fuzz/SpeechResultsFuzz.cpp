// The server's speech commands as they reach the command centre: a list of dictionary forms, each
// made into an ACE object and handed to the speech-result handlers while a spoken request is
// current (its start-speech command "START"). Whatever the commands hold, each handler answers
// its completion exactly once and nothing crashes; the session holds what is sent, on a
// connection that never opens.
#include "FuzzSupport.h"
#include <chrono>
#include <thread>

#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Session/AFDiagnostics.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "../../Session/tests/SessionTestServer.h"

using namespace kestros;
using namespace kestros::vco;

namespace {

struct QuietClient : VLDCommandCenterClient {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto client = std::make_shared<QuietClient>();
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value || !value->isArray()) return 0;

    vld_test::ScriptedAssistantServer quietServer{false};
    auto& center = VLDCommandCenter::sharedCommandCenter();
    for (size_t i = 0; i < value->size() && i < 16; ++i) {
        auto made = AceObject::newAceObjectWithDictionary(*value->get(i));
        if (!made) continue;
        center.queue()->sync([&] {
            if (!center._startSpeechCommand()) {
                auto start = VCOSStartSpeechRequest::create();
                start->setAceId("START");
                center._replaceRequestDelegate(client);
                center._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
                center._setStartSpeechCommand(start);
                center._setCurrentRequest(start);
            }
            size_t answers = 0;
            center._handleSpeechCommand(*made, [&](const AceObjectPtr& reply, const std::optional<kestros::Error>& error) {
                if (error) fuzz::fail("a speech handler answered with an error");
                if (reply) fuzz::fail("a speech handler answered with a command");
                ++answers;
            });
            if (answers > 1) fuzz::fail("a speech handler answered twice");
        });
    }
    // What the handlers queued behind the recognition update runs before the next input.
    center.queue()->sync([] {});
    // The session's cancellation answers what it still held; those answers run before the
    // command centre goes.
    center.queue()->sync([&] { center._cancelSession(); });
    // Connection metrics and send results hop through the connection's queue and back: let every
    // hop come home.
    for (int round = 0; round < 20; ++round) {
        center.queue()->sync([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AFDiagnostics::sharedDiagnostics().flush();
    // Each input starts from a new command centre; none is left for the process's exit, whose
    // order of destruction it does not survive.
    kestros::resetSingletonsForTests();
    return 0;
}

// The coexistence service's commands as the stand-in stack receives them (a QPC message body):
// each is applied or refused, and a refused one changes nothing but the refusal count.
#include "FuzzSupport.h"
#include "kestros/bt/Coexistence.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!body) return 0;
    bt::CoexistenceCommands commands;
    bool applied = bt::applyCoexistenceCommand(commands, *body);
    if (applied != (commands.refused == 0)) fuzz::fail("refusal count disagrees with the answer");
    if (!applied && (commands.afhMap || commands.mwsChannel || commands.wci2 || !commands.antennaActions.empty()))
        fuzz::fail("a refused command changed the state");
    return 0;
}

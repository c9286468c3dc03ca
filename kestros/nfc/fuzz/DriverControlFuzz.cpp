// A request on the controller's control socket: it parses into a command or is refused with a
// reason; nothing here runs the command.
#include "FuzzSupport.h"
#include "kestros/nfc/DriverControl.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto c = nfc::parseControlCommand(std::span<const uint8_t>(data, size));
    if (!c.ok()) {
        if (c.error().localizedDescription().empty()) fuzz::fail("a refused request has no reason");
        return 0;
    }
    if (c->kind == nfc::ControlCommand::Kind::Event && c->event.slot >= nfc::kNFCallbackSlotCount)
        fuzz::fail("an event for a slot that does not exist");
    return 0;
}

// An indication of the baseband's IMS call-command service as it comes off the modem endpoint:
// the whole message, then its command. A number that parses holds dial characters only.
#include <cstdlib>

#include "FuzzSupport.h"
#include "QRM/Modules/CallModule/MavServiceDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto message = kestros::qmi::parseMessage(std::span<const uint8_t>(data, size));
    if (!message.ok()) return 0;
    auto command = parseCallCommandIndication(*message);
    if (!command.ok()) return 0;
    if (auto* o = std::get_if<CallOriginationCommand>(&*command))
        for (char c : o->number)
            if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')) abort();
    return 0;
}

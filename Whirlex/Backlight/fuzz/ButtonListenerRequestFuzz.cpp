// A request to the button listener service as it arrives: a QPC message body, decoded as the
// transport decodes it, then read by the service. A request is valid or refused with a reason,
// never a crash.
#include <vector>

#include "FuzzSupport.h"
#include "Whirlex/Backlight/WLXButtonListenerServer.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    std::string error;
    auto request = whirlex::WLXButtonListenerRequest::parse(*decoded, &error);
    if (!request && error.empty()) fuzz::fail("a refused request has no reason");
    using Kind = whirlex::WLXButtonListenerRequest::Kind;
    if (request && (request->kind == Kind::Register || request->kind == Kind::Unregister)) {
        if (request->buttons == 0) fuzz::fail("a registration without buttons was accepted");
        if (whirlex::WLXButtonActionForEventType(int(request->event)) < 0) fuzz::fail("an unknown event type was accepted");
    }
    return 0;
}

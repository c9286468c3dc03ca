// A request to the button listener service as it arrives: valid or refused with a reason, never a
// crash; a registration names buttons and a known event type.
#include "ServiceRequestFuzz.h"
#include "Whirlex/Backlight/WLXButtonListenerServer.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = whirlex::fuzz::parseServiceRequest(data, size, &whirlex::WLXButtonListenerRequest::parse);
    using Kind = whirlex::WLXButtonListenerRequest::Kind;
    if (request && (request->kind == Kind::Register || request->kind == Kind::Unregister)) {
        if (request->buttons == 0) kestros::fuzz::fail("a registration without buttons was accepted");
        if (whirlex::WLXButtonActionForEventType(int(request->event)) < 0)
            kestros::fuzz::fail("an unknown event type was accepted");
    }
    return 0;
}

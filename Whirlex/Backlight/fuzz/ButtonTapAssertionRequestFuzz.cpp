// A request to the button tap assertion service as it arrives: valid or refused with a reason,
// never a crash.
#include "ServiceRequestFuzz.h"
#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    whirlex::fuzz::parseServiceRequest(data, size, &whirlex::WLXButtonTapAssertionRequest::parse);
    return 0;
}

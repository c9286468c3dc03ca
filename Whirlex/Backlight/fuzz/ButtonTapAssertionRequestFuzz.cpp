// A request to the button tap assertion service as it arrives: a QPC message body, decoded as
// the transport decodes it, then read by the service. Valid or refused with a reason, never a
// crash.
#include "FuzzSupport.h"
#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"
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
    auto request = whirlex::WLXButtonTapAssertionRequest::parse(*decoded, &error);
    if (!request && error.empty()) fuzz::fail("a refused request has no reason");
    if (request && !error.empty()) fuzz::fail("an accepted request has a reason to refuse it");
    return 0;
}

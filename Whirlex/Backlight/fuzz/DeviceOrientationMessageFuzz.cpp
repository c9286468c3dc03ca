// A message to the device-orientation service as it arrives: a QPC message body, decoded as the
// transport decodes it, then read by the service. A set-inversion request or nothing, never a crash.
#include "FuzzSupport.h"
#include "Whirlex/Backlight/WLXUIUserSpecifiedOrientation.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    auto request = whirlex::WLXUIUserSpecifiedOrientation::parseSetInvertUIMessage(*decoded);
    if (request) {
        const char* kind = qpc::qpc_dictionary_get_string(*decoded, wlx::kWLXSDeviceOrientationMessageKey);
        if (!kind || std::string_view(kind) != wlx::kWLXSDeviceOrientationSetInvertUIMessage)
            fuzz::fail("a request that is not a set-inversion message was taken");
    }
    return 0;
}

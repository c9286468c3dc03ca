// Values as the telephony daemon answers a country-code query: each gives a well-formed code or
// none, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/telephony/NetworkCountryCode.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto value = plist::decodeBinary(bytes);
    if (!value) return 0;
    if (auto mcc = telephony::FNKMobileCountryCodeFromWire(*value); mcc && mcc->size() != 3)
        fuzz::fail("an MCC that is not three digits");
    if (auto iso = telephony::FNKIsoCountryCodeFromWire(*value)) {
        if (iso->size() != 2 || (*iso)[0] < 'A' || (*iso)[0] > 'Z' || (*iso)[1] < 'A' || (*iso)[1] > 'Z')
            fuzz::fail("an ISO code that is not two capitals");
    }
    return 0;
}

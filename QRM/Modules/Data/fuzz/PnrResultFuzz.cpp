// A phone-number registration result as the entitlement server answered it: four lines (number,
// base64 signature, verification value, IMSI). It is sent to clients only with a signature that
// decodes to something.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/DataConnectionKinds.h"
#include "kestros/security/Encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    PhoneNumberRegistrationResult r;
    std::getline(in, r.phoneNumber);
    std::getline(in, r.signature);
    std::getline(in, r.verification);
    std::getline(in, r.imsi);
    const bool sent = notifyPhoneNumberRegistrationResult(r);
    auto decoded = kestros::security::base64Decode(r.signature);
    if (sent != (decoded && !decoded->empty())) kestros::fuzz::fail("sent without a decodable signature, or dropped one");
    return 0;
}

#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

namespace entitlements {

void handlePhoneNumberRegistrationResponse(const PhoneNumberResult& response) {
    makeStaticLogger("ent.pnr").log(fku::level::kInfo, "Phone number registration response for {} (signature version {})",
                                    maskIdentifier(response.phoneNumber), response.signatureVersion);
}

}  // namespace entitlements

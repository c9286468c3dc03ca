#pragma once
// Phone-number registration's side of the entitlement client: it hears of every phone-number
// response after the controller kept its signature.
#include "Telvane/Source/Entitlements/EntitlementResponse.h"

namespace entitlements {

// This device registers no phone number of its own (no SIM), so the response is only noted.
void handlePhoneNumberRegistrationResponse(const PhoneNumberResult& response);

}  // namespace entitlements

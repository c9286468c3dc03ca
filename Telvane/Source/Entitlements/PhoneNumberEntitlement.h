#pragma once
// What a phone-number registration asks of the cellular entitlement client, for callers that
// should not compile the controller's header. Both answer on the caller's thread.
#include <cstdint>
#include <string>

namespace entitlements {

// The entitlement types this daemon knows that the carrier bundle offers, bit n for type n (bit 0
// the phone number); read afresh from the bundle on each call.
uint64_t getCellularSupportedEntitlementBits();

// The nonce (hexadecimal) through the process's cellular controller, which is made on first use:
// the device's machine identifier appended when the carrier's protocol takes one.
std::string appendMachineIdToCellularNonce(const std::string& nonceHex);

}  // namespace entitlements

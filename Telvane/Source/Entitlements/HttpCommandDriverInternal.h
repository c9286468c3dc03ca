#pragma once

// What the request and transaction halves of the driver share.
#include <string>

namespace entitlements::driver {

inline const std::string kSeparator(96, '=');
// A product that switches its radio between two SIMs is the dual-SIM one.
bool hasDualSimCapability();

}  // namespace entitlements::driver

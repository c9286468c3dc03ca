#pragma once

// What the request and transaction halves of the driver share.
#include <string>

namespace entitlements::driver {

inline const std::string kSeparator(96, '=');
// One SIM on this device: the driver's own slot never picks the SIM record.
inline constexpr bool kDualSim = false;

}  // namespace entitlements::driver

#pragma once

// Capability questions of the device-information query (DeviceInfo.h): a capability is a boolean
// answer under its name; a device without the answer lacks the capability. The wrist has no
// cellular radio by default, so "CellularTelephonyCapability" is false unless DeviceInfo.plist (or a
// test override) says otherwise.

#include <string_view>

#include "kestros/device/DeviceInfo.h"

namespace kestros::device {

inline constexpr char kCellularTelephonyCapability[] = "CellularTelephonyCapability";

inline bool hasCapability(std::string_view capability) { return getBoolAnswer(capability); }

}  // namespace kestros::device

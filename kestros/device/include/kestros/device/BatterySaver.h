#pragma once

// The battery saver mode as the system announces it: the named notification
// "com.quillon.system.batterysavermode", whose 64-bit state is non-zero while the mode is on.
// Readers register for the name to follow changes; this reads the current state once. The device
// simulator and tests switch it with setBatterySaverModeEnabled, which stores the state and posts.

#include "kestros/base/Error.h"

namespace kestros::device {

inline constexpr char kBatterySaverModeNotification[] = "com.quillon.system.batterysavermode";

// False when the state cannot be read.
bool isBatterySaverModeEnabled();
Status setBatterySaverModeEnabled(bool enabled);

}  // namespace kestros::device

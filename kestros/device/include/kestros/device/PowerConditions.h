#pragma once

// What a program follows of the device's power situation besides sleep: the thermal pressure
// level, the discretionary battery saver mode and whether the device draws unlimited (external)
// power. Each is a named notification whose 64-bit state carries the value; the device simulator
// and tests change them through the setters below, which store the state and post the name, as the
// system's own services do.

#include <cstdint>

#include "kestros/base/Error.h"

namespace kestros::device {

// State: the thermal pressure level (0 nominal, 1 moderate, 2 heavy, 3 trapping, 4 sleeping).
inline constexpr char kOSThermalNotificationPressureLevelName[] = "com.quillon.system.thermalpressurelevel";
// State: non-zero while the discretionary battery saver mode is on.
inline constexpr char kBatterySaverModeDiscretionaryNotification[] = "com.quillon.system.batterysavermode.discretionary";
// Posted when the power source changes (with the simulated source's file, also by
// writeSimulatedPowerSource).
inline constexpr char kIOPSNotifyPowerSource[] = "com.quillon.system.powersources.source";

// Whether the device draws unlimited power: the simulated power source is on external power.
bool IOPSDrawingUnlimitedPower();

Status setThermalPressureLevel(uint64_t level);
Status setBatterySaverDiscretionaryState(uint64_t state);
// Plugs or unplugs the simulated charger (writes the power source's file and posts).
Status setExternalPowerConnected(bool connected);

}  // namespace kestros::device

#pragma once

// The screen-cover sensor: it reports large body contact on the display, a palm laid over the
// screen. There is no sensor on this machine, so the reading is simulated: the device simulator
// (kestrosctl cover on|off) and tests set it, and every program under the same device root sees
// the change. The reading lives in the named-notification broker's state of
// kScreenCoverNotification; the HID event system turns each report into a proximity event of the
// screen-cover service (kestros/device/HIDEventSystem.h). Until somebody reports a reading the
// screen is uncovered.

#include <cstdint>
#include <optional>

#include "kestros/device/SensorReading.h"

namespace kestros::device {

inline constexpr char kScreenCoverNotification[] = "com.quillon.kestros.device.screen-cover";

// The reading in the broker's state (kestros/device/SensorReading.h); on: covered.
using ScreenCoverReading = SensorReading;

// Reports a reading. False when the broker cannot be reached.
bool setScreenCovered(bool covered);
// The last reading (uncovered until one is reported); none when the broker cannot be reached.
std::optional<bool> currentScreenCovered();

}  // namespace kestros::device

#pragma once

// The simulated motion sensor's orientation as every program under the device root sees it: the
// device simulator (kestrosctl orientation) reports a reading into the named-notification
// broker's state of kSimulatedOrientationNotification, and a program that generates orientation
// notifications follows it (the sensor reading and, on a change, the device orientation). When a
// program starts generating them, the sensor's first report (the last reading, if any) is posted
// even when it repeats the orientation.

#include <optional>

#include "kestros/device/Orientation.h"

namespace kestros::device {

inline constexpr char kSimulatedOrientationNotification[] = "com.quillon.kestros.device.orientation";

// Reports a reading (1 to 6). False when the broker cannot be reached or the value is out of range.
bool setSimulatedOrientation(DeviceOrientation orientation);
// The last reading reported, none before the first.
std::optional<DeviceOrientation> simulatedOrientation();

// Starts following the reported readings in this process (once; later calls do nothing); they
// are applied on the main queue.
void followSimulatedOrientation();

}  // namespace kestros::device

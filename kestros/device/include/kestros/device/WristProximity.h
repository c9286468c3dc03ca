#pragma once

// The wrist proximity sensor on the back of the case: it reports large body contact when the
// device is worn. There is no sensor on this machine, so the reading is simulated: the device
// simulator (kestrosctl wrist on|off) and tests set it, and every program under the same device
// root sees the change. The reading lives in the named-notification broker's state of
// kWristProximityNotification, so it outlives the process that set it.
//
// Until somebody reports a reading the simulated device is worn: its current event reports body
// contact, as a device on the wrist would.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/device/SensorReading.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::device {

inline constexpr char kWristProximityNotification[] = "com.quillon.kestros.device.wrist-proximity";

// The reading in the broker's state (kestros/device/SensorReading.h); on: body contact.
using WristProximityReading = SensorReading;

// Reports a reading (the device was put on, or taken off, the wrist). False when the broker
// cannot be reached.
bool setWristContact(bool contact);
// The sensor's current event (contact until a reading is reported); none while the service is absent.
std::optional<bool> currentWristContact();

// Whether this process has a wrist proximity service at all (tests take it away; a device
// without the sensor has none).
bool wristProximityServiceAvailable();
void setWristProximityServiceAvailableForTests(bool available);

// Calls handler on queue with the contact flag of every reading reported after the call, until
// the returned observation is destroyed. Nothing is delivered while the service is absent.
using WristProximityObservation = SensorReadingObservation;
std::unique_ptr<WristProximityObservation> observeWristProximity(dispatch::QueuePtr queue,
                                                                 std::function<void(bool contact)> handler);

}  // namespace kestros::device

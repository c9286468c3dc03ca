#pragma once

// The digital crown's scroll events: besides its raw rotation report (HIDSensorServices.h), the
// crown's service (0xFF0B/1) reports each movement as a scroll event of HID event type 6 whose
// vertical field holds the movement in crown steps (positive turning up, away from the wearer's
// hand when worn on the left; negative the other way):
//   {"EventType": "Scroll", "Type": 6, "Timestamp": ticks,
//    "Fields": {"393216": x, "393217": y, "393218": z}}      (fields 0x60000, 0x60001, 0x60002)
// The field values are numbers that may have a fraction (read with hidEventFloatValue).

#include <cstdint>
#include <optional>

#include "kestros/device/HIDSensorServices.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

inline constexpr int64_t kHIDEventTypeScroll = 6;
inline constexpr uint32_t kHIDEventFieldScrollX = 0x60000;
inline constexpr uint32_t kHIDEventFieldScrollY = 0x60001;
inline constexpr uint32_t kHIDEventFieldScrollZ = 0x60002;
// Crown steps in one full turn of the crown.
inline constexpr int kHIDCrownStepsPerRevolution = 36;

plist::Value crownScrollEvent(double verticalSteps, uint64_t ticks);
// The crown turned by revolutions, reported as one scroll event of revolutions × steps per
// revolution steps through the event system; false when the device has no crown service. Never
// from a queue a filtering client is scheduled on.
bool injectCrownScroll(double revolutions);

}  // namespace kestros::device

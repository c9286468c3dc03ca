#include "kestros/device/HIDCrownScroll.h"

#include <cmath>
#include <string>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

plist::Value crownScrollEvent(double verticalSteps, uint64_t ticks) {
    return plist::Value::dictionary(
        {{"EventType", plist::Value("Scroll")},
         {"Type", plist::Value(kHIDEventTypeScroll)},
         {"Timestamp", plist::Value::integer(ticks)},
         {"Fields", plist::Value::dictionary({{std::to_string(kHIDEventFieldScrollX), plist::Value(0.0)},
                                              {std::to_string(kHIDEventFieldScrollY), plist::Value(verticalSteps)},
                                              {std::to_string(kHIDEventFieldScrollZ), plist::Value(0.0)}})}});
}

bool injectCrownScroll(double revolutions) {
    if (!std::isfinite(revolutions)) return false;
    for (const HIDServicePtr& service : hidServices())
        if (service->primaryUsagePage() == kHIDPageVendorVesmo && service->primaryUsage() == 1) {
            injectHIDEvent(service, crownScrollEvent(revolutions * kHIDCrownStepsPerRevolution, time::ticks()));
            return true;
        }
    return false;
}

}  // namespace kestros::device

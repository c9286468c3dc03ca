// The power source's dictionary comes from the device registry, whose file anyone who can write
// the device root can change: the battery model takes any property list there without a crash,
// and keeps its capacity unknown or within 0..1 and its percentage within 0..100.

#include <cmath>
#include <span>

#include "FuzzSupport.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const bool manual = [] {
        kestros::dispatch::useManualScheduler();
        return true;
    }();
    (void)manual;
    kestros::fuzz::temporaryRoot();
    auto value = kestros::plist::decode(std::span(data, size));
    if (!value) return 0;
    static auto battery = HDRSHLBatteryStatus::sharedInstance();
    battery->updateBatteryState(*value);
    const float c = battery->batteryCapacity();
    if (!std::isnan(c) && (c < 0.0f || c > 1.0f)) abort();
    const int64_t p = battery->batteryCapacityAsPercentage();
    if (p < 0 || p > 100) abort();
    if (battery->isBatteryCharging() && battery->hideACPower()) abort();
    return 0;
}

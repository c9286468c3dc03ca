#pragma once

// The battery as the platform's power source reports it, and the usage-time bookkeeping it
// drives in the workspace. Main queue only.
//
// A status is a dictionary: "ExternalConnected" (boolean), "IsCharging" (boolean),
// "CurrentCapacity" and "MaxCapacity" (integers, MaxCapacity 100 when absent). Values of the
// wrong type are ignored and the earlier value stays.

#include <memory>

#include "kestros/plist/Value.h"

class HDRSHLBatteryStatus {
public:
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstance();
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstanceIfExists();

    void updateBatteryState(const kestros::plist::Value& status);
    bool isOnAC() const { return onAC_; }
    bool isCharging() const { return charging_; }
    // 0 to 1.
    float batteryCapacity() const { return capacity_; }

    HDRSHLBatteryStatus() = default;

private:
    bool onAC_ = false;
    bool charging_ = false;
    bool known_ = false;
    float capacity_ = 1.0f;
};

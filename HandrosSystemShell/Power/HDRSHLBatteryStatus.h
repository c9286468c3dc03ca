#pragma once

// The battery as the platform's power source reports it, and the usage-time bookkeeping it
// drives in the workspace. Main queue only.
//
// A status is a dictionary: "ExternalConnected" (boolean), "IsCharging" (boolean),
// "CurrentCapacity" and "MaxCapacity" (integers, MaxCapacity 100 when absent). Values of the
// wrong type are ignored and the earlier value stays.

#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/device/NotificationPort.h"
#include "kestros/plist/Value.h"

class HDRSHLBatteryStatus : public std::enable_shared_from_this<HDRSHLBatteryStatus> {
public:
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstance();
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstanceIfExists();

    void updateBatteryState(const kestros::plist::Value& status);
    bool isOnAC() const { return onAC_; }
    bool isCharging() const { return charging_; }
    // 0 to 1.
    float batteryCapacity() const { return capacity_; }

    // Follows the device's power source: its state now and again on every battery-status
    // message, each handed to deliver on the main queue (updateBatteryState when none is given).
    // False when the device has no power source to follow.
    using Deliver = std::function<void(const kestros::plist::Value& status)>;
    bool startWatchingPowerSource(Deliver deliver = nullptr);
    bool isWatchingPowerSource() const { return watchId_ != 0; }

    HDRSHLBatteryStatus() = default;
    ~HDRSHLBatteryStatus();

private:
    kestros::device::NotificationPortPtr port_;
    uint64_t watchId_ = 0;
    bool onAC_ = false;
    bool charging_ = false;
    bool known_ = false;
    float capacity_ = 1.0f;
};

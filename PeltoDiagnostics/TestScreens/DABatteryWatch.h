#pragma once

// The battery watch of a screen that needs the watch on power: battery monitoring on and the
// battery's state notices observed from start() until stop(), or until stopObserving() for the
// notices alone.

#include <functional>
#include <string>

#include "kestros/device/PowerSource.h"
#include "kestros/notify/NotificationCenter.h"

namespace diagnostics {

class DABatteryWatch {
public:
    DABatteryWatch() = default;
    DABatteryWatch(const DABatteryWatch&) = delete;
    DABatteryWatch& operator=(const DABatteryWatch&) = delete;

    // changed runs at each notice; the device posts them on the main queue, where the screens live.
    void start(std::function<void()> changed, kestros::notify::NotificationCenter::Owner owner = nullptr) {
        kestros::device::setBatteryMonitoringEnabled(true);
        monitoring_ = true;
        observer_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kestros::device::kDeviceBatteryStateDidChangeNotification, nullptr,
            [changed = std::move(changed)](const kestros::notify::Notification&) { changed(); }, owner);
    }
    void stop() {
        if (monitoring_) kestros::device::setBatteryMonitoringEnabled(false);
        monitoring_ = false;
        stopObserving();
    }
    void stopObserving() {
        if (observer_.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(observer_);
        observer_ = {};
    }
    bool observing() const { return observer_.valid(); }

private:
    bool monitoring_ = false;
    kestros::notify::ObserverToken observer_;
};

}  // namespace diagnostics

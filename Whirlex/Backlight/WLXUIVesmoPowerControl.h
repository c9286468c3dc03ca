#pragma once

// Keeps the Vesmo sensor powered only while the screen is on: its HID services get "VesmoEnable"
// 1 when the backlight turns on and 0 when it turns off. A device without the sensor (or without
// an HID event system) has no controller. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

class WLXUIVesmoPowerControl : public std::enable_shared_from_this<WLXUIVesmoPowerControl> {
public:
    static constexpr const char* kComponentName = "WLXUIVesmoPowerControl";
    // Created once; none when the sensor cannot be found.
    static std::shared_ptr<WLXUIVesmoPowerControl> sharedInstance();
    ~WLXUIVesmoPowerControl();

    // The services of the usage page and usage (each left out of the matching when not above 0).
    static std::optional<std::vector<kestros::device::HIDServicePtr>> copyPluginsForUsagePair(int32_t usagePage,
                                                                                               int32_t usage);
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    WLXUIVesmoPowerControl() = default;

private:
    static std::shared_ptr<WLXUIVesmoPowerControl> create();
    void setEnabledOnSensor(bool enabled);
    void noteBacklightDidTurnOn() { setEnabled(true); }
    void noteBacklightDidTurnOff() { setEnabled(false); }

    bool enabled_ = false;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex

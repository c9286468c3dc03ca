// The application object's eco-mode power-down.
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Alerts/WLXEcoModeViewController.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

// Works in two asynchronous stages: setEcoMode's callback builds the clock window, and
// showEcoMode's callback records the metrics and asks for the shutdown. Both hold the application
// object weakly and do nothing once it is gone. Absent options or an absent key count as false, so
// powerDownForCriticalBattery, which passes none, ends in powerDown. ecoModeClient_ must exist
// before the call.
void Whirlex::powerDownForEcoModeWithOptions(const std::optional<plist::Value>& options) {
    const bool userInitiated = options && options->getBool(wlx::kWLXSEcoModeUserShutdownKey).value_or(false);
    const bool thermalTrap = options && options->getBool(wlx::kWLXSEcoModeThermalKey).value_or(false);
    std::weak_ptr<Whirlex> weak = weak_from_this();
    ecoModeClient_->setEcoMode(userInitiated, thermalTrap, [weak, userInitiated, thermalTrap] {
        auto self = weak.lock();
        if (!self) return;
        // The eco clock above everything but the flash, in the locale's hours.
        auto controller = std::make_shared<WLXEcoModeViewController>();
        controller->setUserInitiated(userInitiated);
        controller->setTwentyFourHourTime(WLXLocaleUsesTwentyFourHourTime());
        controller->setThermalTrap(thermalTrap);
        // Kept in a member because the window has to outlive this callback: the clock is still
        // showing while the second stage runs.
        self->ecoModeClockWindow_ = ui::Window::create(ui::Screen::main().bounds());
        self->ecoModeClockWindow_->setRootViewController(controller);
        self->ecoModeClockWindow_->setLevel(4999);
        self->ecoModeClockWindow_->makeKeyAndVisible();
        self->ecoModeClockWindow_->setHidden(false);
        self->ecoModeClockWindow_->setBackgroundColor(ui::Color::clear());
        controller->showEcoMode(true, [weak, userInitiated, thermalTrap] {
            auto self = weak.lock();
            if (!self) return;
            // The eco view is shown: hand over to the power-down.
            self->preserveContents_ = true;
            metrics::powerLogEvent("Shutdown", "Shutdown-EcoMode",
                                   plist::Value::dictionary({{"userInitiated", plist::Value(userInitiated)},
                                                             {"thermalTrap", plist::Value(thermalTrap)}}));
            metrics::addValueForScalarKey(userInitiated ? "com.quillon.power.ecoModeActivationCount.userInitiated"
                                                        : "com.quillon.power.ecoModeActivationCount.notUserInitiated",
                                          1);
            metrics::addValueForScalarKey(thermalTrap ? "com.quillon.power.ecoModeActivationCount.thermalTrap"
                                                      : "com.quillon.power.ecoModeActivationCount.notThermalTrap",
                                          1);
            // Uptime in seconds, rounded to the millisecond: 12.34567 becomes 12345.67, then
            // 12346, and is pushed as 12.346.
            metrics::pushValueForDistributionKey("com.quillon.power.ecoModeActivation.time",
                                                 std::round(time::uptimeSeconds() * 1000) / 1000);
            metrics::setValueForScalarKey("com.quillon.ecoModeActivation.userInitiated", userInitiated);
            // The percentage is pushed as a fraction, so 55 gives 0.55. Without a power source the
            // level stays 0, so a sample of 0 can also mean that no reading was available.
            double level = 0;
            if (auto p = device::currentPowerSource()) level = p->batteryLevel() / 100.0;
            metrics::pushValueForDistributionKey("com.quillon.power.ecoModeActivation.batteryLevel", level);
            metrics::setValueForScalarKey("com.quillon.ecoModeActivation.thermal", thermalTrap);
            // The thermal flag alone decides here: when both flags are true the device is asked to
            // reboot, and userInitiated affects only the clock and the metrics.
            if (thermalTrap) self->reboot();
            else self->powerDown();
        });
    });
}

}  // namespace whirlex

#pragma once

// Store demo program 201: the device runs the demo on its own. The demo application is kept in
// front; the demo data and icon layout go back to their defaults when the device is put on its
// charger and, in secured mode, 15 s after the display went off; glances are limited to the demo
// set. Main thread; the backlight and application-state reports are moved there first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXSBacklight.h"

namespace whirlex {

inline constexpr const char* kWLXStandaloneModeChangedNotification = "com.quillon.PeltoDemo.PeltoDemoStandaloneModeChanged";
// The battery's state changed (user information "state": 1 unplugged, 2 charging, 3 full).
inline constexpr const char* kWLXBatteryStateDidChangeNotification = "WLXDeviceBatteryStateDidChangeNotification";

class WLXStandAloneDemoModeManager : public kestros::wlx::WLXSBacklightObserver,
                                     public std::enable_shared_from_this<WLXStandAloneDemoModeManager> {
public:
    static std::shared_ptr<WLXStandAloneDemoModeManager> sharedInstance();

    void startDemoMode();
    void reloadData();
    void cleanupNotificaitonCenter();
    void navigateToDemoApplication();
    bool containsGlanceWithBundleIdentifier(const std::string& id) const;
    void batteryStateChangedHandler(bool charging);
    // The client library's backlight report (any thread): handled on the main queue.
    void backlightDidChange(kestros::wlx::WLXSBacklight& backlight, int64_t fromState, int64_t toState) override;
    bool isStandaloneSecured() const { return secured_; }
    bool isObservingBacklight() const { return observingBacklight_; }
    int64_t backLightStatus() const { return backlightStatus_; }
    bool resetTimerPending() const { return timerGeneration_ != 0; }
    // The demo application's state reports (forwarded to the main queue).
    void applicationStateChanged(int64_t state);

    WLXStandAloneDemoModeManager();
    ~WLXStandAloneDemoModeManager();

private:
    void updateIsStandaloneSecured();
    void handleBacklightState(int64_t state);
    void startResetTimer();
    void demoResetTimerFired();

    std::unique_ptr<kestros::retaildemo::RetailDemoDeviceCommands> commandCenter_;

    std::vector<std::string> glances_;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    int modeChangedToken_ = -1;
    int64_t previousAppState_ = 0;
    int64_t backlightStatus_ = 0;
    bool secured_ = false;
    bool observingBacklight_ = false;
    bool started_ = false;
    uint64_t timerGeneration_ = 0, nextGeneration_ = 1;
};

}  // namespace whirlex

#pragma once

// Store demo program 201: the device runs the demo on its own. The demo application is kept in
// front; the demo data and icon layout go back to their defaults when the device is put on its
// charger and, in secured mode, 15 s after the display went off; glances are limited to the demo
// set. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace whirlex {

inline constexpr const char* kWLXStandaloneModeChangedNotification = "com.quillon.PeltoDemo.PeltoDemoStandaloneModeChanged";
// The battery's state changed (user information "state": 1 unplugged, 2 charging, 3 full).
inline constexpr const char* kWLXBatteryStateDidChangeNotification = "WLXDeviceBatteryStateDidChangeNotification";

class WLXStandAloneDemoModeManager {
public:
    static std::shared_ptr<WLXStandAloneDemoModeManager> sharedInstance();
    // The retail-demo library's reset of the demo data (not here: tests install a recorder).
    static void setResetStoreDemoData(std::function<void()> reset);

    void startDemoMode();
    void reloadData();
    void navigateToDemoApplication();
    bool containsGlanceWithBundleIdentifier(const std::string& id) const;
    void batteryStateChangedHandler(bool charging);
    // The client library's backlight states: 3 on, 1 off.
    void backlightDidChange(int64_t state);
    bool isStandaloneSecured() const { return secured_; }
    bool resetTimerPending() const { return timerGeneration_ != 0; }
    // The demo application's state reports (forwarded to the main queue).
    void applicationStateChanged(int64_t state);

    WLXStandAloneDemoModeManager();
    ~WLXStandAloneDemoModeManager();

private:
    void updateIsStandaloneSecured();
    void startResetTimer();

    std::vector<std::string> glances_;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    int modeChangedToken_ = -1;
    int64_t previousAppState_ = 0;
    int64_t backlightStatus_ = 0;
    bool secured_ = false;
    bool started_ = false;
    uint64_t timerGeneration_ = 0, nextGeneration_ = 1;
};

}  // namespace whirlex

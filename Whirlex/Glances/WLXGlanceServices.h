#pragma once

// The glance, clock-face and status components the start-up creates.

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

WLX_STARTUP_COMPONENT(WLXDNDController);
WLX_STARTUP_COMPONENT(WLXClockFaceStatusAggregator);
WLX_STARTUP_COMPONENT(WLXConnectionStatusManager);
WLX_STARTUP_COMPONENT(WLXWorkoutActiveManager);
WLX_STARTUP_COMPONENT(WLXGlanceServiceServer);
WLX_STARTUP_COMPONENT(WLXGlanceManager);
WLX_STARTUP_COMPONENT(WLXUICompanionLinkStatusViewController);

class WLXDockProvider : public WLXSharedComponent<WLXDockProvider>, public kestros::wlx::WLXPIDockProvider {
public:
    static constexpr const char* kComponentName = "WLXDockProvider";
    bool allowNightstandOffAC() const override { return false; }

private:
    friend class WLXSharedComponent<WLXDockProvider>;
    WLXDockProvider() = default;
};

class WLXStatusOverlayServer {
public:
    static void run();
    static bool isRunning();
};

class WLXClockManager : public WLXSharedComponent<WLXClockManager> {
public:
    static constexpr const char* kComponentName = "WLXClockManager";
    void setMainWindow(kestros::ui::WindowPtr w) { mainWindow_ = std::move(w); }
    kestros::ui::WindowPtr mainWindow() const { return mainWindow_.lock(); }

private:
    friend class WLXSharedComponent<WLXClockManager>;
    WLXClockManager() = default;
    std::weak_ptr<kestros::ui::Window> mainWindow_;
};

class PKCClockViewController : public WLXSharedComponent<PKCClockViewController> {
public:
    static constexpr const char* kComponentName = "PKCClockViewController";
    void updateSnapshotsSynchronously() { ++snapshotUpdates_; }
    int snapshotUpdates() const { return snapshotUpdates_; }
    // The screen came on: by a raise of the wrist, or any other way.
    void handleWristRaiseScreenWake() { ++wristRaiseWakes_; }
    void handleOrdinaryScreenWake() { ++ordinaryWakes_; }
    int wristRaiseWakes() const { return wristRaiseWakes_; }
    int ordinaryWakes() const { return ordinaryWakes_; }

private:
    friend class WLXSharedComponent<PKCClockViewController>;
    PKCClockViewController() = default;
    int snapshotUpdates_ = 0;
    int wristRaiseWakes_ = 0, ordinaryWakes_ = 0;
};

class WLXStatusBarStateAggregator : public WLXSharedComponent<WLXStatusBarStateAggregator> {
public:
    static constexpr const char* kComponentName = "WLXStatusBarStateAggregator";
    void beginCoalescentBlock() { ++depth_; }
    void endCoalescentBlock() { --depth_; }

private:
    friend class WLXSharedComponent<WLXStatusBarStateAggregator>;
    WLXStatusBarStateAggregator() = default;
    int depth_ = 0;
};

class WLXMainStatusBarStateProvider : public WLXSharedComponent<WLXMainStatusBarStateProvider> {
public:
    static constexpr const char* kComponentName = "WLXMainStatusBarStateProvider";
    void enableTime(bool on) { timeEnabled_ = on; }
    bool timeEnabled() const { return timeEnabled_; }

private:
    friend class WLXSharedComponent<WLXMainStatusBarStateProvider>;
    WLXMainStatusBarStateProvider() = default;
    bool timeEnabled_ = false;
};

class WLXPrelaunchManager : public WLXSharedComponent<WLXPrelaunchManager> {
public:
    static constexpr const char* kComponentName = "WLXPrelaunchManager";
    void addScheduleProvider(std::string name) { providers_.push_back(std::move(name)); }
    const std::vector<std::string>& scheduleProviders() const { return providers_; }

private:
    friend class WLXSharedComponent<WLXPrelaunchManager>;
    WLXPrelaunchManager() = default;
    std::vector<std::string> providers_;
};

}  // namespace whirlex

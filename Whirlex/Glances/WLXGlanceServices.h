#pragma once

// The glance, clock-face and status components the start-up creates.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

WLX_STARTUP_COMPONENT(WLXDNDController);
WLX_STARTUP_COMPONENT(WLXClockFaceStatusAggregator);
WLX_STARTUP_COMPONENT(WLXConnectionStatusManager);
WLX_STARTUP_COMPONENT(WLXWorkoutActiveManager);
WLX_STARTUP_COMPONENT(WLXGlanceServiceServer);

// Posted in process when the set of glances the switcher may show changed.
inline constexpr const char* kWLXGlanceManagerGlancesDidChangeNotification = "WLXGlanceManagerGlancesDidChangeNotification";

class WLXGlanceManager : public WLXSharedComponent<WLXGlanceManager> {
public:
    static constexpr const char* kComponentName = "WLXGlanceManager";
    static std::shared_ptr<WLXGlanceManager> sharedGlanceManager() { return sharedInstance(); }
    // Of the given glances, in their order, those the switcher shows: all, unless a limit is set
    // (the stand-alone demo's set).
    std::vector<std::string> activeGlances(const std::vector<std::string>& glances) const;
    // Asked for each glance bundle identifier; posts the change notification.
    void setGlanceLimit(std::function<bool(const std::string& bundleIdentifier)> belongs);

private:
    friend class WLXSharedComponent<WLXGlanceManager>;
    WLXGlanceManager() = default;
    mutable std::mutex m_;
    std::function<bool(const std::string&)> belongs_;
};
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

private:
    friend class WLXSharedComponent<PKCClockViewController>;
    PKCClockViewController() = default;
    int snapshotUpdates_ = 0;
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

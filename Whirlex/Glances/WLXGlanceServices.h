#pragma once

// The glance, clock-face and status components the start-up creates.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <functional>
#include <mutex>
#include <vector>

#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXClockFaceStatus.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServiceServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/Hexton/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

// The companion connection's status number (1: disconnected), as the companion link reports it.
class WLXConnectionStatusManager : public WLXSharedComponent<WLXConnectionStatusManager> {
public:
    static constexpr const char* kComponentName = "WLXConnectionStatusManager";
    int status() const { return status_.load(); }
    // Observers hear every change, on the caller's thread; they remove themselves before they go.
    void setStatus(int s);
    void addObserver(WLXSConnectionStatusObserver* o);
    void removeObserver(WLXSConnectionStatusObserver* o);

private:
    friend class WLXSharedComponent<WLXConnectionStatusManager>;
    WLXConnectionStatusManager() = default;
    std::atomic<int> status_{0};
    std::mutex observersLock_;
    std::set<WLXSConnectionStatusObserver*> observers_;
};

// Posted in process when the set of glances the switcher may show changed.
inline constexpr const char* kWLXGlanceManagerGlancesDidChangeNotification = "WLXGlanceManagerGlancesDidChangeNotification";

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
    // The glance switcher whose glances the glance prelauncher looks at.
    void setGlanceSwitcherViewController(std::weak_ptr<kestros::ui::ViewController> s) { glanceSwitcher_ = std::move(s); }
    std::shared_ptr<kestros::ui::ViewController> glanceSwitcherViewController() const { return glanceSwitcher_.lock(); }

private:
    friend class WLXSharedComponent<WLXPrelaunchManager>;
    WLXPrelaunchManager() = default;
    std::vector<std::string> providers_;
    std::weak_ptr<kestros::ui::ViewController> glanceSwitcher_;
};

}  // namespace whirlex

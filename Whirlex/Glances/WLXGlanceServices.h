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
#include "Whirlex/Glances/WLXDockProvider.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServiceServer.h"
#include "Whirlex/Glances/WLXMainStatusBarStateProvider.h"
#include "Whirlex/Glances/WLXStatusOverlayServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/Hexton/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConcurrentObserverStore.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

// The companion connection's status number (1: disconnected), as the companion link reports it.
// Observers are kept weakly in the client library's concurrent observer store and hear a change
// on the caller's thread; a change to 2 (nearby) is also posted system-wide.
class WLXConnectionStatusManager : public WLXSharedComponent<WLXConnectionStatusManager> {
public:
    static constexpr const char* kComponentName = "WLXConnectionStatusManager";
    int status() const { return status_.load(); }
    void setStatus(int s, double lastConnection = 0);
    void addObserver(std::weak_ptr<kestros::wlx::WLXSConnectionStatusObserver> observer);
    void removeObserver(const kestros::wlx::WLXSConnectionStatusObserver* o);

private:
    friend class WLXSharedComponent<WLXConnectionStatusManager>;
    WLXConnectionStatusManager() = default;
    std::atomic<int> status_{0};
    kestros::wlx::WLXSConcurrentObserverStore<kestros::wlx::WLXSConnectionStatusObserver> observers_{
        kestros::wlx::WLXSConnectionStatusObserverStoreName};
};

// Posted in process when the set of glances the switcher may show changed.
inline constexpr const char* kWLXGlanceManagerGlancesDidChangeNotification = "WLXGlanceManagerGlancesDidChangeNotification";

WLX_STARTUP_COMPONENT(WLXUICompanionLinkStatusViewController);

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

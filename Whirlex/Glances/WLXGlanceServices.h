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
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

WLX_STARTUP_COMPONENT(WLXClockFaceStatusAggregator);
// The companion connection's status number (1: disconnected), as the companion link reports it.
class WLXConnectionStatusManager : public WLXSharedComponent<WLXConnectionStatusManager> {
public:
    static constexpr const char* kComponentName = "WLXConnectionStatusManager";
    int status() const { return status_.load(); }
    // Observers (held weakly) hear a change of the status.
    void setStatus(int s, double lastConnection = 0) {
        if (status_.exchange(s) == s) return;
        std::vector<std::shared_ptr<kestros::wlx::WLXSConnectionStatusObserver>> live;
        {
            std::lock_guard l(observersMutex_);
            for (auto& w : observers_)
                if (auto o = w.lock()) live.push_back(std::move(o));
        }
        for (auto& o : live) o->connectionStatusDidChange(uint32_t(s), lastConnection);
    }
    void addObserver(std::weak_ptr<kestros::wlx::WLXSConnectionStatusObserver> observer) {
        std::lock_guard l(observersMutex_);
        observers_.push_back(std::move(observer));
    }

private:
    friend class WLXSharedComponent<WLXConnectionStatusManager>;
    WLXConnectionStatusManager() = default;
    std::atomic<int> status_{0};
    std::mutex observersMutex_;
    std::vector<std::weak_ptr<kestros::wlx::WLXSConnectionStatusObserver>> observers_;
};
WLX_STARTUP_COMPONENT(WLXWorkoutActiveManager);

// Posted in process when the set of glances the switcher may show changed.
inline constexpr const char* kWLXGlanceManagerGlancesDidChangeNotification = "WLXGlanceManagerGlancesDidChangeNotification";

WLX_STARTUP_COMPONENT(WLXUICompanionLinkStatusViewController);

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

// The clock-face kit's notifications of the face's look changing enough to redraw what copies it.
inline constexpr const char* kPKCClockSignificantAppearanceChangeNotification = "PKCClockSignificantAppearanceChangeNotification";

class PKCClockViewController : public WLXSharedComponent<PKCClockViewController> {
public:
    static constexpr const char* kComponentName = "PKCClockViewController";
    void updateSnapshotsSynchronously() { ++snapshotUpdates_; }
    int snapshotUpdates() const { return snapshotUpdates_; }
    // Seconds the face shows ahead of (or behind) the real time while the wearer travels in time.
    double timeOffset() const { return timeOffset_.load(); }
    void setTimeOffset(double seconds) { timeOffset_.store(seconds); }
    // The screen came on: by a raise of the wrist, or any other way.
    void handleWristRaiseScreenWake() { ++wristRaiseWakes_; }
    void handleOrdinaryScreenWake() { ++ordinaryWakes_; }
    int wristRaiseWakes() const { return wristRaiseWakes_; }
    int ordinaryWakes() const { return ordinaryWakes_; }

    // The face's state as its containers and the clock manager drive it.
    bool isLockScreenBorrowed() const { return lockScreenBorrowed_; }
    void setLockScreenBorrowed(bool b) { lockScreenBorrowed_ = b; }
    // The icon field's zoom borrows the face's zoom controller (the coordinator that took the clock).
    bool isIconZoomControllerBorrowed() const { return iconZoomController_ != nullptr; }
    std::shared_ptr<WLXIconZoomCoordinator> iconZoomControllerIfBorrowed() const { return iconZoomController_; }
    void lendIconZoomController(std::shared_ptr<WLXIconZoomCoordinator> c) { iconZoomController_ = std::move(c); }
    void restoreIconZoomController() {
        iconZoomController_.reset();
        // The face's own zoom controller shows its view again and goes back to the kit.
        if (lentZoomViewController_ && lentZoomViewController_->isViewLoaded()) lentZoomViewController_->view()->setHidden(false);
        lentZoomViewController_.reset();
    }
    // The face's icon zoom controller, taken from the clock-face kit for a zoom out of the clock icon.
    kestros::ui::ViewControllerPtr borrowIconZoomViewController() {
        if (!kitZoomViewController_) kitZoomViewController_ = PKCClockIconZoomViewController::create();
        lentZoomViewController_ = kitZoomViewController_;
        return lentZoomViewController_;
    }
    kestros::ui::ViewControllerPtr iconZoomViewControllerIfBorrowed() const { return lentZoomViewController_; }
    // Empty when the face has none.
    const std::string& currentFaceDescription() const { return faceDescription_; }
    // A new face is a significant change of what the face looks like.
    void setCurrentFaceDescription(std::string d);
    // A press ends editing when the face is being edited; otherwise the face does not take it.
    bool handleCrownPressed();
    bool isEditing() const { return editing_; }
    void beginEditing();
    void endEditing();
    void enableSlowMode() { slowMode_ = true; }
    void disableSlowMode() { slowMode_ = false; }
    bool isSlowModeEnabled() const { return slowMode_; }
    // The slow-mode manager's verdict: some slow-mode assertion is held.
    void setSlowModeAssertionsHeld(bool h) { slowAssertions_ = h; }
    // The face updates at its reduced rate when slowed either way.
    bool runsAtReducedRate() const { return slowMode_ || slowAssertions_; }
    // The clock manager's verdict over its assertion tree.
    void setPaused(bool paused, std::set<std::string> reasons) {
        paused_ = paused;
        pauseReasons_ = std::move(reasons);
    }
    bool isPaused() const { return paused_; }
    const std::set<std::string>& pauseReasons() const { return pauseReasons_; }

private:
    std::atomic<double> timeOffset_{0};
    friend class WLXSharedComponent<PKCClockViewController>;
    PKCClockViewController() = default;
    int snapshotUpdates_ = 0;
    bool lockScreenBorrowed_ = false, editing_ = false, slowMode_ = false, paused_ = false, slowAssertions_ = false;
    std::shared_ptr<WLXIconZoomCoordinator> iconZoomController_;
    std::shared_ptr<PKCClockIconZoomViewController> kitZoomViewController_;
    kestros::ui::ViewControllerPtr lentZoomViewController_;
    std::string faceDescription_ = "Utility Face";
    std::set<std::string> pauseReasons_;
    int wristRaiseWakes_ = 0, ordinaryWakes_ = 0;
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

#pragma once

// The power, input, lock and wrist components the start-up creates and calls.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <functional>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/wlx/WLXPI.h"

#include "Whirlex/Backlight/WLXBacklightServicesServer.h"
#include "Whirlex/Backlight/WLXUIBacklightRemote.h"
#include "Whirlex/Backlight/WLXBacklightLogManager.h"
#include "Whirlex/Backlight/WLXUnblankingSynchronizationService.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIVesmoPowerControl.h"
namespace whirlex {
WLX_STARTUP_COMPONENT(WLXWakeGestureMonitor);
}  // namespace whirlex
#include "Whirlex/Backlight/WLXEcoShutdownServicesServer.h"
#include "Whirlex/Lock/WLXUIPasscodePromptServer.h"
#include "Whirlex/Backlight/WLXButtonHandlers.h"
#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceManager.h"
#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
namespace whirlex {

}  // namespace whirlex

#include "Whirlex/Lock/WLXUILockManager.h"

namespace whirlex {

class WLXWakeGestureObserver {
public:
    virtual ~WLXWakeGestureObserver() = default;
    virtual void handleWakeGesture() {}
    virtual void handleSleepGesture() {}
};

class WLXWakeGestureManager : public WLXSharedComponent<WLXWakeGestureManager> {
public:
    static constexpr const char* kComponentName = "WLXWakeGestureManager";
    // Observers are kept weakly.
    void addObserver(std::weak_ptr<WLXWakeGestureObserver> observer) {
        std::lock_guard l(observersMutex_);
        observers_.push_back(std::move(observer));
    }
    void removeObserver(const WLXWakeGestureObserver* observer) {
        std::lock_guard l(observersMutex_);
        std::erase_if(observers_, [&](auto& w) { auto o = w.lock(); return !o || o.get() == observer; });
    }
    // The wrist-motion detector's reports; the sleep gesture only while it is enabled.
    void wakeGestureDetected() {
        for (auto& o : liveObservers()) o->handleWakeGesture();
    }
    void sleepGestureDetected() {
        if (!sleepGesture_) return;
        for (auto& o : liveObservers()) o->handleSleepGesture();
    }
    void disableSleepGesture() { sleepGesture_ = false; }
    void enableSleepGesture() { sleepGesture_ = true; }
    bool sleepGestureEnabled() const { return sleepGesture_; }

private:
    friend class WLXSharedComponent<WLXWakeGestureManager>;
    WLXWakeGestureManager() = default;
    std::vector<std::shared_ptr<WLXWakeGestureObserver>> liveObservers() {
        std::lock_guard l(observersMutex_);
        std::vector<std::shared_ptr<WLXWakeGestureObserver>> live;
        for (auto& w : observers_)
            if (auto o = w.lock()) live.push_back(o);
        return live;
    }
    bool sleepGesture_ = true;
    std::mutex observersMutex_;
    std::vector<std::weak_ptr<WLXWakeGestureObserver>> observers_;
};

class WLXViewOnWakeListener {
public:
    virtual ~WLXViewOnWakeListener() = default;
    virtual void stickyViewsChanged() = 0;
};

// Which application's view stays on screen at wake: entries of (view, request identifier,
// priority), the highest priority winning, the frontmost application winning a tie, then the
// later request. The service that takes the entries from other processes puts them here.
class WLXViewOnWakeManager : public WLXSharedComponent<WLXViewOnWakeManager> {
public:
    static constexpr const char* kComponentName = "WLXViewOnWakeManager";
    static std::shared_ptr<WLXViewOnWakeManager> sharedInstanceIfExists() {
        return exists() ? sharedInstance() : nullptr;
    }
    // Priority 0 removes the request.
    void setStickyEntry(const std::string& viewIdentifier, const std::string& identifier, uint32_t priority,
                        bool whileActiveOnly = false);
    bool isViewSticky(const std::string& bundleIdentifier) const;
    std::optional<std::string> highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
        const std::optional<std::string>& bias) const;
    // On: the last used application comes back at wake rather than the top entry.
    bool allAppsStickyPreference() const { return allAppsSticky_; }
    void setAllAppsStickyPreference(bool on) { allAppsSticky_ = on; }
    void removeActiveOnlyStickyViews();
    int activeOnlyRemovals() const { return activeOnlyRemovals_.load(); }
    void addListener(std::weak_ptr<WLXViewOnWakeListener> listener) { listeners_.push_back(std::move(listener)); }

private:
    friend class WLXSharedComponent<WLXViewOnWakeManager>;
    WLXViewOnWakeManager() = default;
    struct Entry {
        std::string viewIdentifier;
        uint32_t priority = 0;
        bool whileActiveOnly = false;
        uint64_t order = 0;
    };
    void notifyListeners();
    // The records ask whether their application is sticky from any thread.
    mutable std::mutex m_;
    std::map<std::string, Entry> entries_;
    std::atomic<int> activeOnlyRemovals_{0};
    std::vector<std::weak_ptr<WLXViewOnWakeListener>> listeners_;
    uint64_t nextOrder_ = 1;
    bool allAppsSticky_ = false;
};

}  // namespace whirlex

#include "Whirlex/Lock/WLXDeviceLockManager.h"

namespace whirlex {

class WLXBrightnessService : public WLXSharedComponent<WLXBrightnessService> {
public:
    static constexpr const char* kComponentName = "WLXBrightnessService";
    void start() { started_ = true; }
    bool isStarted() const { return started_; }

private:
    friend class WLXSharedComponent<WLXBrightnessService>;
    WLXBrightnessService() = default;
    bool started_ = false;
};

class WLXUIUserSpecifiedOrientation : public WLXSharedComponent<WLXUIUserSpecifiedOrientation> {
public:
    static constexpr const char* kComponentName = "WLXUIUserSpecifiedOrientation";
    void unlockOrientation() { locked_ = false; }
    int64_t interfaceOrientation() const { return 1; }
    // The wearer's choice of the rotated display, as the device orientation keeps it.
    bool isInverted() const { return kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted(); }

private:
    friend class WLXSharedComponent<WLXUIUserSpecifiedOrientation>;
    WLXUIUserSpecifiedOrientation() = default;
    bool locked_ = true;
};

class WLXSoftWakeScheduler : public WLXSharedComponent<WLXSoftWakeScheduler>,
                             public kestros::wlx::WLXPISoftWakeSchedulerProvider {
public:
    static constexpr const char* kComponentName = "WLXSoftWakeScheduler";
    static std::shared_ptr<WLXSoftWakeScheduler> sharedScheduler() { return sharedInstance(); }
    void scheduleSoftWake(const std::string& identifier, double absoluteTime) override { wakes_[identifier] = absoluteTime; }
    void cancelSoftWake(const std::string& identifier) override { wakes_.erase(identifier); }

private:
    friend class WLXSharedComponent<WLXSoftWakeScheduler>;
    WLXSoftWakeScheduler() = default;
    std::map<std::string, double> wakes_;
};

}  // namespace whirlex
#include "Whirlex/Backlight/WLXEcoModeManager.h"
namespace whirlex {


}  // namespace whirlex

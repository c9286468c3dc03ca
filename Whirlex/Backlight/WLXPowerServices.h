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

namespace whirlex {

// The backlight service for client processes. No client holds a sleep-preventing assertion until
// the service accepts clients.
class WLXBacklightServicesServer : public WLXSharedComponent<WLXBacklightServicesServer> {
public:
    static constexpr const char* kComponentName = "WLXBacklightServicesServer";
    bool anyConnectionActivelyPreventingSleep() const {
        std::lock_guard lock(m_);
        return preventingSleep_ > 0;
    }
    void setConnectionsPreventingSleepForTests(int n) {
        std::lock_guard lock(m_);
        preventingSleep_ = n;
    }

    // The main display's backlight as the shell layer's backlight turns it, reported to the client
    // library's backlight observers (3 on, 1 off).
    void mainDisplayBacklightChanged(bool on);

private:
    friend class WLXSharedComponent<WLXBacklightServicesServer>;
    WLXBacklightServicesServer() = default;
    void didCreate();
    mutable std::mutex m_;
    int preventingSleep_ = 0;
};
WLX_STARTUP_COMPONENT(WLXUIVesmoPowerControl);
WLX_STARTUP_COMPONENT(WLXWakeGestureMonitor);
WLX_STARTUP_COMPONENT(WLXUIBacklightRemote);
WLX_STARTUP_COMPONENT(WLXEcoShutdownServicesServer);
WLX_STARTUP_COMPONENT(WLXUIPasscodePromptServer);
WLX_STARTUP_COMPONENT(WLXBacklightLogManager);
// The standard button handler of applications: handlers registered for a button, then the action
// its event type maps to, are offered a press in order until one takes it.
class WLXUIApplicationButtonHandler {
public:
    using Handler = std::function<bool(uint32_t buttons, int eventType)>;
    static std::shared_ptr<WLXUIApplicationButtonHandler> sharedInstance();
    void addHandlerForButtons(uint32_t buttons, Handler h);
    void setActionForEventType(int eventType, Handler h);
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0);

private:
    std::mutex m_;
    std::vector<std::pair<uint32_t, Handler>> handlers_;
    std::map<int, Handler> actions_;
};

// Told when the crown's tap assertion of its process starts and ends.
class WLXButtonTapAssertionHandler {
public:
    virtual ~WLXButtonTapAssertionHandler() = default;
    virtual void activateButtonTapAssertionWithButtons(uint32_t buttons) = 0;
    virtual void deactivateButtonTapAssertion() = 0;
};

// Button tap assertions per process: a stack of client connections, the newest active, and the
// handler (the application's view controller) that hears of the active one.
class WLXButtonTapAssertionService : public WLXSharedComponent<WLXButtonTapAssertionService> {
public:
    static constexpr const char* kComponentName = "WLXButtonTapAssertionService";
    struct Connection {
        uint32_t buttons = 0;
        // The client is told why its assertion ended.
        std::function<void(int64_t reason)> deactivate;
    };
    void setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler, int32_t pid);
    void deactivate(int64_t reason, int32_t pid);
    // A client of the process takes an assertion: it becomes the active connection.
    void addConnection(int32_t pid, Connection c);
    bool hasActiveConnection(int32_t pid) const;

private:
    friend class WLXSharedComponent<WLXButtonTapAssertionService>;
    WLXButtonTapAssertionService() = default;
    struct Record {
        std::weak_ptr<WLXButtonTapAssertionHandler> handler;
        std::vector<Connection> connections;
    };
    mutable std::mutex m_;
    std::map<int32_t, Record> records_;
};
WLX_STARTUP_COMPONENT(WLXUnblankingSynchronizationService);
WLX_STARTUP_COMPONENT(WLXUIOnWristManager);
WLX_STARTUP_COMPONENT(WLXPasscodeComplianceManager);
WLX_STARTUP_COMPONENT(WLXUIOnWristStatusViewController);

class WLXUIHIDHandler : public WLXSharedComponent<WLXUIHIDHandler> {
public:
    static constexpr const char* kComponentName = "WLXUIHIDHandler";
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

private:
    friend class WLXSharedComponent<WLXUIHIDHandler>;
    WLXUIHIDHandler() = default;
    bool enabled_ = true;
};

class WLXUILockManager : public WLXSharedComponent<WLXUILockManager> {
public:
    static constexpr const char* kComponentName = "WLXUILockManager";
    // "WLXUIBacklightReason" (4 when absent): reason 5 unlocks even when not locked.
    void unlockUIWithOptions(const kestros::plist::Value& options);
    void lockUIWithOptions(const kestros::plist::Value& options);
    bool isUILocked() const { return locked_; }
    bool hasUIEverBeenLocked() const { return everLocked_; }
    int64_t lastUnlockReason() const { return lastUnlockReason_; }

private:
    friend class WLXSharedComponent<WLXUILockManager>;
    WLXUILockManager() = default;
    bool locked_ = false;
    bool everLocked_ = false;
    int64_t lastUnlockReason_ = 0;
};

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

class WLXDeviceLockManager : public WLXSharedComponent<WLXDeviceLockManager> {
public:
    static constexpr const char* kComponentName = "WLXDeviceLockManager";
    // The key bag's lock state: posts "WLXDeviceLockStateDidChange" {"isLocked"} on a change.
    bool isPasscodeLocked() const { return passcodeLocked_; }
    void setPasscodeLocked(bool locked);
    bool isBlocked() const { return false; }
    // The device information's "PasswordProtected".
    bool deviceHasPasscodeSet() const;
    // Locks the key bag at once.
    void passcodeLockNow() { setPasscodeLocked(true); }
    // While one is held the device does not passcode-lock.
    void addDeviceLockDisableAssertion() { ++disableAssertions_; }
    void removeDeviceLockDisableAssertion() { --disableAssertions_; }
    int deviceLockDisableAssertions() const { return disableAssertions_; }

private:
    friend class WLXSharedComponent<WLXDeviceLockManager>;
    WLXDeviceLockManager() = default;
    std::atomic<int> disableAssertions_{0};
    std::atomic<bool> passcodeLocked_{false};
};

// Keeps the device from passcode-locking while it exists.
class WLXDeviceLockDisableAssertion {
public:
    WLXDeviceLockDisableAssertion(int64_t type, std::string identifier)
        : type_(type), identifier_(std::move(identifier)) {
        WLXDeviceLockManager::sharedInstance()->addDeviceLockDisableAssertion();
    }
    ~WLXDeviceLockDisableAssertion() { WLXDeviceLockManager::sharedInstance()->removeDeviceLockDisableAssertion(); }
    const std::string& identifier() const { return identifier_; }

private:
    int64_t type_;
    std::string identifier_;
};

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

// The eco-mode client (default initialiser; one per application object).
class WLXEcoModeManager {
public:
    void setEcoMode(bool on, bool thermalTrap, std::function<void()> completion);
    bool ecoMode() const { return eco_; }
    // Before a power-down the eco clock takes the display state it will show: upright orientation
    // and the offset from UTC (with the clock's time-travel offset).
    struct PowerDownState {
        int64_t orientation = 1;
        int64_t utcOffsetSeconds = 0;
    };
    void prepareForPowerDown();
    int powerDownPreparations() const { return preparations_; }
    const PowerDownState& lastPowerDownState() const { return state_; }

private:
    bool eco_ = false;
    int preparations_ = 0;
    PowerDownState state_;
};

// The last handler of hardware buttons.
class WLXUIFinalButtonHandler {
public:
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime);
};

}  // namespace whirlex

#pragma once

// The power, input, lock and wrist components the start-up creates and calls.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

private:
    friend class WLXSharedComponent<WLXBacklightServicesServer>;
    WLXBacklightServicesServer() = default;
    mutable std::mutex m_;
    int preventingSleep_ = 0;
};
WLX_STARTUP_COMPONENT(WLXUIVesmoPowerControl);
WLX_STARTUP_COMPONENT(WLXWakeGestureMonitor);
WLX_STARTUP_COMPONENT(WLXUIBacklightRemote);
WLX_STARTUP_COMPONENT(WLXViewOnWakeManager);
WLX_STARTUP_COMPONENT(WLXEcoShutdownServicesServer);
WLX_STARTUP_COMPONENT(WLXUIPasscodePromptServer);
WLX_STARTUP_COMPONENT(WLXBacklightLogManager);
WLX_STARTUP_COMPONENT(WLXButtonTapAssertionService);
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

class WLXWakeGestureManager : public WLXSharedComponent<WLXWakeGestureManager> {
public:
    static constexpr const char* kComponentName = "WLXWakeGestureManager";
    void disableSleepGesture() { sleepGesture_ = false; }
    void enableSleepGesture() { sleepGesture_ = true; }
    bool sleepGestureEnabled() const { return sleepGesture_; }

private:
    friend class WLXSharedComponent<WLXWakeGestureManager>;
    WLXWakeGestureManager() = default;
    bool sleepGesture_ = true;
};

class WLXDeviceLockManager : public WLXSharedComponent<WLXDeviceLockManager> {
public:
    static constexpr const char* kComponentName = "WLXDeviceLockManager";
    // The key bag's lock state: posts "WLXDeviceLockStateDidChange" {"isLocked"} on a change.
    bool isPasscodeLocked() const { return passcodeLocked_; }
    void setPasscodeLocked(bool locked);
    bool isBlocked() const { return false; }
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
    bool isInverted() const { return false; }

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

#pragma once

// Ties the motion coprocessor's wake-gesture service to the shell. A raised wrist keeps the
// device awake for the moment it takes to react and, while the display is off, tells the
// observers (the root view controller unlocks the UI, which lights the display); a lowered wrist
// tells them to sleep unless sleep gestures are off or the wearer is still busy. Around that it
// follows the wake-gesture and idle-sleep preferences, the crown and wrist sides, the backlight,
// and reports once per display-on that the wearer touched the device after it woke.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::wlx {
class WLXPITimer;
class WLXPITimedPowerAssertion;
}  // namespace kestros::wlx
namespace kestros::device {
class PowerConnection;
}

namespace whirlex {

class WLXUIUserSpecifiedOrientation;

class WLXWakeGestureObserver {
public:
    virtual ~WLXWakeGestureObserver() = default;
    virtual void handleWakeGesture() {}
    virtual void handleSleepGesture() {}
};

class WLXWakeGestureManager : public WLXSharedComponent<WLXWakeGestureManager>,
                              public kestros::device::WakeGestureDelegate,
                              public std::enable_shared_from_this<WLXWakeGestureManager> {
public:
    static constexpr const char* kComponentName = "WLXWakeGestureManager";
    // Gesture kinds inside the manager.
    static constexpr int kGestureWake = 1;
    static constexpr int kGestureSleep = 2;

    ~WLXWakeGestureManager() override;

    void startWakeGestureUpdates();
    void stopWakeGestureUpdates();
    // Asynchronous on the main queue.
    void disableSleepGesture();
    void enableSleepGesture();

    // Observers are kept weakly, in registration order; the same one may be added twice.
    void addObserver(std::weak_ptr<WLXWakeGestureObserver> observer);
    void removeObserver(const WLXWakeGestureObserver* observer);

    // The wake and sleep handling; also what a simulated gesture calls.
    void wakeGestureDetected();
    void sleepGestureDetected();

    // The motion service's report (on its own queue): 0 unknown, 1 detected, 2 cancelled.
    void wakeGestureManagerDidUpdateWakeGesture(kestros::device::WakeGestureManager& manager, int64_t state) override;

    void crownOrientationChanged();
    void wristOrientationChanged();

    bool isUserIdle() const { return userIdle_.load(); }
    void setUserIdle(bool v) { userIdle_ = v; }
    bool processingWakeGesture() const { return processingWakeGesture_.load(); }
    void setProcessingWakeGesture(bool v) { processingWakeGesture_ = v; }
    bool sleepIsAllowed() const { return allowSleep_.load(); }
    void setAllowSleep(bool v) { allowSleep_ = v; }
    bool didNotifySinceScreenOn() const { return didNotifySinceScreenOn_; }
    void setDidNotifySinceScreenOn(bool v) { didNotifySinceScreenOn_ = v; }
    bool shouldNotifyNextUnidle() const { return shouldNotifyNextUnidle_; }
    void setShouldNotifyNextUnidle(bool v) { shouldNotifyNextUnidle_ = v; }
    bool screenOn() const { return screenOn_; }
    void setScreenOn(bool v) { screenOn_ = v; }
    bool sleepGestureDisabled() const { return sleepGestureDisabled_.load(); }
    void setSleepGestureDisabled(bool v) { sleepGestureDisabled_ = v; }
    bool sleepGestureEnabled() const { return !sleepGestureDisabled(); }
    bool wakeGestureEnabled() const { return wakeGestureEnabled_.load() == 1; }
    // Monotonic milliseconds of the open wake (sleep) gesture; 0 = none.
    int64_t wakeGestureTimeMS() const { return wakeGestureTimeMS_.load(); }
    int64_t sleepGestureTimeMS() const { return sleepGestureTimeMS_.load(); }
    bool holdsIdleSleepAssertion() const;
    // Whether the idle-sleep preference's power assertion is held (process-wide).
    static bool holdsIdleSleepPreferenceAssertion();
    bool unidleTimerScheduled() const;

    // The answer of the system-sleep observer.
    bool canSleep() const;

private:
    friend class WLXSharedComponent<WLXWakeGestureManager>;
    WLXWakeGestureManager();
    void didCreate();

    std::vector<std::shared_ptr<WLXWakeGestureObserver>> liveObservers();
    void stopProcessingWakeGesture();
    void backlightDidChange();
    void logEndOfGesture(const std::string& key);
    double wakeInterval() const;
    double sleepInterval() const;
    double wakeGestureDate() const;
    double sleepGestureDate() const;
    void postNotificationForGesture(int kind);
    void scheduleUnidleTimer();
    void unidleTimerFired();
    void userIdle();
    void userUnidle();
    void postActivityIfNeeded();
    void loadWakeGesturePreference();
    void reportWakeGesturePreference();
    void setWakeGesturePreferenceLoggingTimer();
    void loadIdleSleepPreference();
    void releaseIdleSleepAssertion();
    void startSleepObserver();

    std::atomic<int64_t> wakeGestureTimeMS_{0};
    std::atomic<int64_t> sleepGestureTimeMS_{0};
    std::atomic<int> wakeGestureEnabled_{0};
    std::atomic<bool> userIdle_{false};
    bool shouldNotifyNextUnidle_ = false;
    bool didNotifySinceScreenOn_ = false;
    std::atomic<bool> sleepGestureDisabled_{false};
    bool screenOn_ = false;
    std::atomic<bool> allowSleep_{true};
    std::atomic<bool> processingWakeGesture_{false};
    std::shared_ptr<kestros::device::WakeGestureManager> wakeGestureManager_;
    std::shared_ptr<kestros::wlx::WLXPITimer> unidleTimer_;
    std::shared_ptr<WLXUIUserSpecifiedOrientation> orientationSettings_;
    std::mutex observersMutex_;
    std::vector<std::weak_ptr<WLXWakeGestureObserver>> observers_;
    std::shared_ptr<kestros::wlx::WLXPITimer> wakeGesturePreferenceLoggingTimer_;
    kestros::dispatch::QueuePtr notifyQueue_;
    std::shared_ptr<kestros::device::PowerConnection> sleepObserver_;
    mutable std::mutex assertionMutex_;
    std::shared_ptr<kestros::wlx::WLXPITimedPowerAssertion> idleSleepAssertion_;
    std::vector<kestros::notify::ObserverToken> centreTokens_;
    std::vector<int> namedTokens_;
};

}  // namespace whirlex

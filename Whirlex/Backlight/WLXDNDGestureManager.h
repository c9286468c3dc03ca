#pragma once

// The cover gesture: covering the screen with the palm turns the display off, stops every sound
// and, 150 ms later, dismisses the alerts that go when the screen is covered. When a source (the
// alert manager, the bulletin alerts) shows something the gesture can silence and the wearer has
// not turned "WLXCoverToMute" off, a palm held for 3 s is recognised: the delegate (do not
// disturb) is told. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

class WLXDNDGestureManager;

class WLXDNDSource {
public:
    virtual ~WLXDNDSource() = default;
    virtual bool shouldDNDGestureRecognize() const = 0;
};

class WLXDNDGestureManagerDelegate {
public:
    virtual ~WLXDNDGestureManagerDelegate() = default;
    virtual void gestureManagerDidRecognizeDNDGesture(WLXDNDGestureManager& manager) = 0;
};

inline constexpr double kWLXDNDGestureRecognitionTimeout = 3.0;
// The alerts go this long after the screen was covered.
inline constexpr double kWLXDNDGestureAlertDismissalDelay = 0.150;
inline constexpr uint32_t kWLXDNDGestureBacklightReason = 21;  // LockingCoverGesture
inline constexpr int64_t kWLXDNDGestureHapticEvent = 1003;
inline constexpr const char* kWLXDNDGesturePowerAssertionType = "PreventUserIdleSystemSleep";
inline constexpr const char* kWLXDNDGesturePowerAssertionName = "com.quillon.Whirlex.DNDGesture";
// Why the assertion is held, for whoever lists the assertions.
inline constexpr const char* kWLXDNDGesturePowerAssertionDetails = "Keeping system awake while recognizing DND gesture";
inline constexpr const char* kWLXCoverToMuteKey = "WLXCoverToMute";

enum WLXDNDGestureState : uint32_t {
    WLXDNDGestureStatePossible = 0,
    WLXDNDGestureStateRecognized = 1,
    WLXDNDGestureStateFailed = 2,
};

// Made on first use (the alert manager registers with it while the start-up creates it).
class WLXDNDGestureManager : public std::enable_shared_from_this<WLXDNDGestureManager> {
public:
    static std::shared_ptr<WLXDNDGestureManager> sharedManager();
    ~WLXDNDGestureManager();

    // Sources are kept weakly, asked in the order they were added.
    void addDNDSource(std::weak_ptr<WLXDNDSource> source);
    void removeDNDSource(const WLXDNDSource* source);
    std::shared_ptr<WLXDNDGestureManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXDNDGestureManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The cover sensor's "kWLXUIScreenCovered" notice.
    void handleScreenCoveredNotification(const kestros::notify::Notification& notification);
    void beginRecognitionIfPossible();
    void startGestureRecognitionWithTimeout(double seconds);
    void gestureTimerFired();
    void recognizeIfPossibleWithEventTime(uint64_t ticks);
    void fail();
    void reset();
    void resetIfNeeded();
    void cancelGestureTimer();
    void cleanupPowerAssertion();
    void registerForNotifications();
    void unregisterForNotifications();

    uint32_t gestureState() const { return state_; }
    bool isScreenCovered() const { return screenCovered_; }
    bool isGestureTimerScheduled() const { return timerScheduled_; }
    uint32_t powerAssertion() const { return powerAssertion_; }

    // For callers that drive recognition without the sensor: begins it when a source wants it
    // (true when the hold timer runs), and recognises while it runs.
    bool coverGestureMayBegin();
    bool isRecognizing() const { return state_ == WLXDNDGestureStatePossible && timerScheduled_; }
    void coverGestureRecognized();
    // The alert manager dismisses what goes when the screen is covered.
    void screenCovered();

    WLXDNDGestureManager();

private:
    void screenDidBecomeCovered();
    void dismissAlertsAndNavigate();
    void takePowerAssertion(double seconds);

    uint32_t state_ = WLXDNDGestureStatePossible;
    std::vector<std::weak_ptr<WLXDNDSource>> sources_;
    std::weak_ptr<WLXDNDGestureManagerDelegate> delegate_;
    bool timerScheduled_ = false;
    uint64_t timerGeneration_ = 0;
    uint32_t powerAssertion_ = 0;
    uint64_t powerAssertionGeneration_ = 0;
    bool screenCovered_ = false;
    std::optional<kestros::notify::ObserverToken> coveredObserver_;
};

}  // namespace whirlex

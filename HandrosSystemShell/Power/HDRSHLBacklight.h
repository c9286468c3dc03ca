#pragma once

// The one owner of the display's on/off state in the shell. Every component that wants the
// screen on, off, kept on, kept blanked or kept above a minimum brightness goes through it with
// a numbered change reason. It drives the panel's backlight factor and blanking, turns the screen
// off through the user idle monitor's screen-off action, keeps the system awake while the screen
// is on, honours stealth mode and the tethered store-demo mode, reads its time-outs from the
// system preferences, and tells its observers before and after each change. Other programs learn
// of each dim (the backlight going down) and undim (coming up again) through the shell's
// screen-dim event. Main queue, except
// the observer lists and the minimum-brightness holds, which any thread may change.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

class HDRSHLBacklight;

namespace kestros::ui {
class Window;
}
namespace kestros::wlx {
class WLXPIBalancedPowerAssertion;
}

// The name of a change reason ("Error", logged, for a number without one).
std::string HDRSHLBacklightChangedReasonName(uint32_t reason);

// The one wake-duration measurement: opened by whoever begins to wake the screen (only when
// none is open), closed by the next turn-on, which reports it under
// "com.quillon.HandrosSystemShell.wakeDuration.<label>".
void HDRSHLStartWakeDurationTimer(const std::string& label);
uint64_t HDRSHLMonotonicTimeMS();

class HDRSHLBacklightObserver {
public:
    virtual ~HDRSHLBacklightObserver() = default;
    virtual void backlightWillBeOnForReason(HDRSHLBacklight& backlight, bool willBeOn, uint32_t reason) = 0;
    virtual void backlightDidTurnOnForReason(HDRSHLBacklight& backlight, bool didTurnOn, uint32_t reason) = 0;
};

class HDRSHLBacklightAssertion {
public:
    // A screen-on assertion is never also a blanking one. A time-out of 0 or less: none.
    HDRSHLBacklightAssertion(uint32_t reason, bool isScreenOnAssertion, bool isBlankingAssertion, bool willForceBehavior,
                             double timeoutSeconds, std::function<void()> timeoutBlock);
    uint32_t reason() const { return reason_; }
    bool isScreenOnAssertion() const { return screenOnAssertion_; }
    bool isBlankingAssertion() const { return blankingAssertion_; }
    bool willForceBehavior() const { return willForceBehavior_; }
    double timeoutSeconds() const { return timeoutSeconds_; }
    void setTimeoutSeconds(double s) { timeoutSeconds_ = s; }
    bool asserted() const { return asserted_; }
    void setAsserted(bool a) { asserted_ = a; }
    void executeTimeoutBlock() {
        if (timeoutBlock_) timeoutBlock_();
    }

private:
    friend class HDRSHLBacklight;
    std::function<void()> timeoutBlock_;
    bool screenOnAssertion_;
    bool blankingAssertion_;
    bool willForceBehavior_;
    bool asserted_ = false;
    uint32_t reason_;
    double timeoutSeconds_;
    uint64_t timeoutGeneration_ = 0;  // the scheduled time-out that still counts
};

class HDRSHLBacklightObserverProxy {
public:
    HDRSHLBacklightObserverProxy(const std::shared_ptr<HDRSHLBacklightObserver>& observer);
    std::shared_ptr<HDRSHLBacklightObserver> observer() const { return observer_.lock(); }
    const void* unsafeObserver() const { return unsafeObserver_; }
    const std::string& className() const { return className_; }
    std::string debugDescription() const;

private:
    std::weak_ptr<HDRSHLBacklightObserver> observer_;
    const void* unsafeObserver_;
    std::string className_;
};

class HDRSHLBacklight : public std::enable_shared_from_this<HDRSHLBacklight> {
public:
    // Reasons this controller uses itself.
    static constexpr uint32_t kReasonIdleScreenOff = 2;
    static constexpr uint32_t kReasonNormalBlanking = 9;
    static constexpr uint32_t kReasonLockingCoverGesture = 21;
    static constexpr uint32_t kReasonStealthModeEnabled = 30;
    static constexpr uint32_t kReasonStealthModeDisabled = 31;
    static constexpr uint32_t kReasonStartUpScreenOn = 42;
    static constexpr uint32_t kReasonStartUpDimDelayAssertion = 43;
    static constexpr uint32_t kReasonUserDefaultsDisableAutoOffAssertion = 44;
    static constexpr uint32_t kReasonInternalBookkeeping = 45;

    static constexpr const char* kScreenOffAction = "HDRSHLUserIdleMonitorAction_ScreenOff";
    static constexpr const char* kMinimumIdleOffReason = "HDRSHLUserIdleMonitorReason_MinimumIdleOff";
    static constexpr const char* kTetheredDemoReason = "HDRSHLUserIdleMonitorReason_TetheredDemo";
    static constexpr const char* kPostUserInteractionReason = "WLXBacklightIdleReason_PostUserInteraction";
    static constexpr const char* kUserInteractionFinishedDetector = "WLXUserInteractionFinishedDetector";
    static constexpr double kMinimumIdleOffSeconds = 3.141592653589793;
    static constexpr double kDefaultInteractionScreenOffDelay = 15.0;

    static std::shared_ptr<HDRSHLBacklight> sharedInstance();
    // The singleton if it has been made.
    static std::shared_ptr<HDRSHLBacklight> activeInstance();
    static std::shared_ptr<HDRSHLBacklight> sharedInstanceIfExists() { return activeInstance(); }

    HDRSHLBacklight();
    ~HDRSHLBacklight();

    // Nothing in stealth mode or when the screen is on already. The options are not read.
    void onForReason(uint32_t reason, const kestros::plist::Value& options = {});
    // Only when the screen is on (stealth mode does not matter).
    void offForReason(uint32_t reason, const kestros::plist::Value& options = {});
    void setStealthMode(bool stealth);
    bool isStealthMode() const { return stealthMode_; }

    // The screen-off action's idle reasons: the screen goes off after the largest one present.
    void offWhenIdleForReason(const std::string& reason, double seconds);
    void restartIdleTimer();
    void tickleUserInteraction();
    double interactionScreenOffDelay() const { return interactionScreenOffDelay_; }
    void setInteractionScreenOffDelay(double seconds) { interactionScreenOffDelay_ = seconds; }

    // Main queue. Taking a reason already held only changes and restarts its time-out.
    void takeScreenOnAssertionReason(uint32_t reason, bool willForceScreenOn, double timeoutSeconds,
                                     std::function<void()> timeoutBlock);
    void takeBlankingAssertionReason(uint32_t reason, bool willForceBlanked, double timeoutSeconds,
                                     std::function<void()> timeoutBlock);
    void tickleAssertionTimeout(uint32_t reason);
    void releaseAssertionReason(uint32_t reason);
    // Any thread: the panel's minimum is the largest held.
    void takeMinimumBrightnessAssertion(const std::string& key, float nits);
    void releaseMinimumBrightnessAssertion(const std::string& key);

    // Any thread. First observers are told before every normal observer (the latest first).
    void addObserver(const std::shared_ptr<HDRSHLBacklightObserver>& observer);
    void addFirstObserver(const std::shared_ptr<HDRSHLBacklightObserver>& observer);
    // Removes every registration of the observer, also from the pass under way.
    void removeObserver(const HDRSHLBacklightObserver* observer);
    void notifyBacklightWillBeOn(bool on, uint32_t reason);
    void notifyBacklightDidTurnOn(bool on, uint32_t reason);
    void notifyObserversWithBlock(const std::function<void(HDRSHLBacklightObserver&)>& block);

    // State.
    bool screenOn() const { return screenOn_; }
    void setScreenOn(bool v) { screenOn_ = v; }
    bool screenBlanked() const { return screenBlanked_; }
    void setScreenBlanked(bool v) { screenBlanked_ = v; }
    bool willBeOn() const { return willBeOn_; }
    void setWillBeOn(bool v) { willBeOn_ = v; }
    uint32_t changeReason() const { return changeReason_; }
    void setChangeReason(uint32_t r) { changeReason_ = r; }
    float backlightFactor() const { return backlightFactor_; }
    void setBacklightFactor(float f) { backlightFactor_ = f; }
    int32_t screenOnAssertions() const { return screenOnAssertions_; }
    void setScreenOnAssertions(int32_t n) { screenOnAssertions_ = n; }
    int32_t blankingAssertions() const { return blankingAssertions_; }
    void setBlankingAssertions(int32_t n) { blankingAssertions_ = n; }
    const std::shared_ptr<HDRSHLBacklightAssertion>& whileScreenOffAssertion() const { return whileScreenOffAssertion_; }
    void setWhileScreenOffAssertion(std::shared_ptr<HDRSHLBacklightAssertion> a) { whileScreenOffAssertion_ = std::move(a); }
    bool autoOffDisabled() const { return autoOffDisabled_; }
    void setAutoOffDisabled(bool v) { autoOffDisabled_ = v; }
    bool hidUILocked() const { return hidUILocked_; }
    // Proximity-detection mode 5 when it becomes true, 4 when it becomes false.
    void setHidUILocked(bool locked);
    bool didChangeNotificationPending() const { return didChangeNotificationPending_; }
    void setDidChangeNotificationPending(bool v) { didChangeNotificationPending_ = v; }
    bool enablePeltoTetheredDemoMode() const { return enablePeltoTetheredDemoMode_; }
    void setEnablePeltoTetheredDemoMode(bool v) { enablePeltoTetheredDemoMode_ = v; }
    bool idleSleepAsserted() const { return idleSleepAsserted_; }

    // The assertions held, by reason (diagnostics and tests).
    bool hasAssertionForReason(uint32_t reason) const { return assertions_.count(reason) != 0; }
    std::shared_ptr<HDRSHLBacklightAssertion> assertionForReason(uint32_t reason) const;
    std::vector<int64_t> assertionReasons() const;
    // Reason -> time-out in seconds (0: none).
    std::map<int64_t, double> assertionTimeouts() const;
    // The tethered demo's black window while it covers the display.
    std::shared_ptr<kestros::ui::Window> blackBlankingWindow() const;

    // Start-up steps after creation (the preferences and notifications need the shared pointer).
    void start();
    // Reads the preferences again.
    void loadPreferences();

private:
    void onForReasonInternal(uint32_t reason);
    void offForReasonInternal(uint32_t reason);
    void setStealthModeInternal(bool stealth);
    void changeBacklightTo(float factor, uint32_t reason);
    void turnOn(float factor, uint32_t reason);
    void turnOff(float factor, uint32_t reason);
    void turnOffCompleted(uint32_t reason, bool demo);
    void prepareToUnblankScreen();
    void checkBacklightTurningOnComplete();
    void backlightDidTurnOn(bool on, uint32_t reason);
    void closeWakeDuration();
    void blankScreen(bool blank);
    void realScreenOffBlank(bool blank);
    void keepScreenOnBlank(bool blank);

    void takeAssertionReason(uint32_t reason, bool isScreenOn, bool isBlanking, bool force, double timeoutSeconds,
                             std::function<void()> timeoutBlock);
    void takeAssertion(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion);
    void scheduleTimeout(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion);
    void tickleAssertionTimeoutOf(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion);
    void timeout(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion);
    void releaseAssertion(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion, bool isTimeout);
    void powerLogAssertion(const HDRSHLBacklightAssertion& assertion, const char* state);

    void recalcMinimumBrightness();
    void preventIdleSleep();
    void allowIdleSleep();
    void preventIdleSleepForSeconds(double seconds);
    void setPostUserInteractionIdleEnabled(bool enabled);
    void setUserInteractionFinishedDetectorEnabled(bool enabled);
    void userInteractionFinishedDetectorUnidle();
    void setIdleReason(const std::string& reason, double seconds);

    std::map<uint32_t, std::shared_ptr<HDRSHLBacklightAssertion>> assertions_;
    std::map<std::string, float> minimumBrightnessAssertions_;
    mutable std::mutex minimumBrightnessAssertionsLock_;
    std::vector<HDRSHLBacklightObserverProxy> observers_;
    std::vector<HDRSHLBacklightObserverProxy> observersToNotify_;
    mutable std::recursive_mutex observersLock_;
    int32_t autoScreenOffSecondsChangedNotifyToken_ = -1;
    int32_t systemPreferencesChangedNotifyToken_ = -1;
    int32_t tetheredDemoModeSettingChangedNotifyToken_ = -1;
    std::unique_ptr<kestros::wlx::WLXPIBalancedPowerAssertion> idleSleepAssertion_;
    bool idleSleepAsserted_ = false;
    bool screenOn_ = false;
    bool screenBlanked_ = true;
    bool willBeOn_ = false;
    bool stealthMode_ = false;
    bool autoOffDisabled_ = false;
    bool hidUILocked_ = false;
    bool didChangeNotificationPending_ = false;
    bool enablePeltoTetheredDemoMode_ = false;
    uint32_t changeReason_ = 0;
    float backlightFactor_ = -1.0f;
    int32_t screenOnAssertions_ = 0;
    int32_t blankingAssertions_ = 0;
    std::shared_ptr<HDRSHLBacklightAssertion> whileScreenOffAssertion_;
    double interactionScreenOffDelay_ = kDefaultInteractionScreenOffDelay;

    uint64_t nextTimeoutGeneration_ = 1;
    uint64_t allowIdleSleepGeneration_ = 0;
    std::vector<kestros::notify::ObserverToken> distributedObservers_;
    int managedObserver_ = -1;
    bool started_ = false;
};

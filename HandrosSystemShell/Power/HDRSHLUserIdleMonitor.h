#pragma once

// Named idle actions over the HID service's one user-event timer. Each action carries named
// reasons with idle seconds; it idles when its largest reason's seconds have passed since the
// last user input and unidles on the next input, running its owner's callbacks. The platform
// timer always counts towards the nearest action that has not idled yet; when it fires, the next
// one is armed with the time that remains. Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"

class IdleReason {
public:
    IdleReason(std::string reason, double seconds) : reason_(std::move(reason)), seconds_(seconds) {}
    const std::string& reason() const { return reason_; }
    double seconds() const { return seconds_; }
    // Largest first.
    bool operator<(const IdleReason& other) const { return seconds_ > other.seconds_; }
    std::string description() const;

private:
    std::string reason_;
    double seconds_;
};

class IdleTimer {
public:
    IdleTimer(std::string action, std::function<void()> idleBlock, std::function<void()> unidleBlock);

    // The reason with the most seconds, or none.
    const IdleReason* activeReason() const { return reasons_.empty() ? nullptr : &reasons_.front(); }
    // 0 seconds removes the reason. Answers whether the active reason was or became this one.
    bool setIdleReason(const std::string& reason, double seconds);
    // Answers whether the removed reason was the active one.
    bool removeReason(const std::string& reason);
    const std::vector<IdleReason>& reasons() const { return reasons_; }

    void idle();
    void unidle();

    const std::string& action() const { return action_; }
    bool idled() const { return idled_; }
    void setIdled(bool idled) { idled_ = idled; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::string description() const;

private:
    std::function<void()> idleBlock_;
    std::function<void()> unidleBlock_;
    std::vector<IdleReason> reasons_;
    bool idled_ = false;
    bool enabled_ = true;
    std::string action_;
};

class HDRSHLUserIdleMonitor : public std::enable_shared_from_this<HDRSHLUserIdleMonitor> {
public:
    // The platform timer's "never": about 321 years.
    static constexpr double kNeverSeconds = 10145709239.6;

    static std::shared_ptr<HDRSHLUserIdleMonitor> sharedInstance();
    static std::shared_ptr<HDRSHLUserIdleMonitor> sharedInstanceIfExists();

    HDRSHLUserIdleMonitor() = default;
    ~HDRSHLUserIdleMonitor();

    // A name registered before keeps its first action (logged).
    void registerIdlingAction(const std::string& action, std::function<void()> idleBlock,
                              std::function<void()> unidleBlock);
    void unregisterIdlingAction(const std::string& action);
    // Main queue. 0 seconds removes the reason; the count already run is kept.
    void setIdleSeconds(double seconds, const std::string& reason, const std::string& action);
    void enableIdlingForAction(const std::string& action, bool enabled, bool retroactive);
    void restartIdlingForAction(const std::string& action);
    // Disables the action for the seconds (the reason is not used).
    void postponeIdlingForAction(const std::string& action, double seconds, const std::string& reason);

    int timerMode() const { return timerMode_; }
    void setTimerMode(int mode) { timerMode_ = mode; }
    std::shared_ptr<IdleTimer> activeTimer() const { return activeTimer_.lock(); }
    void setActiveTimer(const std::shared_ptr<IdleTimer>& timer) { activeTimer_ = timer; }
    double idleSecondsLastIdle() const { return idleSecondsLastIdle_; }
    void setIdleSecondsLastIdle(double s) { idleSecondsLastIdle_ = s; }
    double idleSecondsNextIdle() const { return idleSecondsNextIdle_; }
    void setIdleSecondsNextIdle(double s) { idleSecondsNextIdle_ = s; }

    // The action of that name (tests and diagnostics).
    std::shared_ptr<IdleTimer> timerForAction(const std::string& action) const;

private:
    void startObserving();
    std::shared_ptr<IdleTimer> expireTimersAndFindNextUnexpiredOneAfterSeconds(double elapsed, bool* hasEnabledIdleTimers);
    void resetUserIdleTimerForcedRestart(bool restart);
    void setUserEventTimer(const std::shared_ptr<IdleTimer>& timer, int mode, double seconds, double idleSecondsNextIdle);
    void idleActiveTimerAndActivateNextTimerShouldAlwaysSetPresenseMode(bool always);
    void unidleAndRestartAllTimers();
    void postponementComplete(const std::string& action);
    void cancelDelayedCalls() { ++delayedGeneration_; }

    void userEventPresent();
    void userEventPresenceExpired();
    void userEventIdled();
    void userEventUnidled();

    std::map<std::string, std::shared_ptr<IdleTimer>> timers_;
    int timerMode_ = 0;
    std::weak_ptr<IdleTimer> activeTimer_;
    double idleSecondsLastIdle_ = 0;
    double idleSecondsNextIdle_ = 0;
    uint64_t delayedGeneration_ = 0;
    std::vector<kestros::notify::ObserverToken> observers_;
};

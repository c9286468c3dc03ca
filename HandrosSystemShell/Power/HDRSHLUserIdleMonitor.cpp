/*
 * Runs several idle actions from one device timer. Each action has a list of reasons with their
 * seconds, the front one being in force, and the monitor arms the timer for the nearest limit not
 * yet reached. When that runs out, the action's idle block is called and the timer is armed for
 * the rest of the way to the next limit. User activity clears the idled actions, starts the count
 * again and calls their unidle blocks. The notification handlers and the resets share the armed
 * timer, its mode and two idle times, which setUserEventTimer and its callers keep in step.
 */
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "kestros/base/Assert.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

using namespace kestros;

std::string IdleReason::description() const { return fmt::format("{:.3f}:{}", seconds_, reason_); }

IdleTimer::IdleTimer(std::string action, std::function<void()> idleBlock, std::function<void()> unidleBlock)
    : idleBlock_(std::move(idleBlock)), unidleBlock_(std::move(unidleBlock)), action_(std::move(action)) {
    KESTROS_ASSERT(!action_.empty());
}

// Replaces an entry with the same reason, so a reason appears at most once; 0 seconds just removes
// it. True means that the reason was or has become the front one, so the action's limit may have
// changed.
bool IdleTimer::setIdleReason(const std::string& reason, double seconds) {
    const bool wasActive = !reasons_.empty() && reasons_.front().reason() == reason;
    std::erase_if(reasons_, [&](const IdleReason& r) { return r.reason() == reason; });
    if (seconds != 0) reasons_.emplace_back(reason, seconds);
    // The front entry is the one that counts, so the order is restored after an insertion; entries
    // that compare equal keep their places.
    std::stable_sort(reasons_.begin(), reasons_.end());
    return wasActive || (!reasons_.empty() && reasons_.front().reason() == reason);
}

// Erasing leaves the others in order, so no sort is needed. True means that the front reason went
// and another, or none, is now in force.
bool IdleTimer::removeReason(const std::string& reason) {
    const bool wasActive = !reasons_.empty() && reasons_.front().reason() == reason;
    std::erase_if(reasons_, [&](const IdleReason& r) { return r.reason() == reason; });
    return wasActive;
}

void IdleTimer::idle() {
    // Set before the block runs, so a reset that the block triggers sees the action as idled and
    // does not arm it again.
    idled_ = true;
    if (idleBlock_) idleBlock_();
}

void IdleTimer::unidle() {
    idled_ = false;
    if (unidleBlock_) unidleBlock_();
}

std::string IdleTimer::description() const {
    std::string list = "(";
    for (size_t i = 0; i < reasons_.size(); ++i) list += (i ? ", " : "") + reasons_[i].description();
    list += ")";
    return fmt::format("'{}'{}{}: {}", action_, idled_ ? " IDLE" : "", enabled_ ? "" : " DISABLED", list);
}

// ---- monitor ------------------------------------------------------------------------------------

std::shared_ptr<HDRSHLUserIdleMonitor> HDRSHLUserIdleMonitor::sharedInstance() {
    if (auto existing = HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(false)) return existing;
    auto created = HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(true);
    // Observing starts after creation because it needs shared_from_this(), and after get() has
    // returned, so the slot's mutex is not held meanwhile.
    created->startObserving();
    return created;
}

std::shared_ptr<HDRSHLUserIdleMonitor> HDRSHLUserIdleMonitor::sharedInstanceIfExists() {
    return HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(false);
}

HDRSHLUserIdleMonitor::~HDRSHLUserIdleMonitor() {
    for (auto& token : observers_) notify::NotificationCenter::defaultCenter().removeObserver(token);
}

void HDRSHLUserIdleMonitor::startObserving() {
    // A second call adds nothing, so a notification is not handled twice.
    if (!observers_.empty()) return;
    // A strong reference here would let the monitor's own observers keep it alive, and the
    // destructor that removes them would not run.
    std::weak_ptr<HDRSHLUserIdleMonitor> weak = shared_from_this();
    auto observe = [&](const char* name, void (HDRSHLUserIdleMonitor::*handler)()) {
        observers_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak, handler](const notify::Notification&) {
                if (auto self = weak.lock()) ((*self).*handler)();
            }));
    };
    observe(device::kHIDUserEventPresentNotification, &HDRSHLUserIdleMonitor::userEventPresent);
    observe(device::kHIDUserEventPresenceExpiredNotification, &HDRSHLUserIdleMonitor::userEventPresenceExpired);
    observe(device::kHIDUserEventIdledNotification, &HDRSHLUserIdleMonitor::userEventIdled);
    observe(device::kHIDUserEventUnidledNotification, &HDRSHLUserIdleMonitor::userEventUnidled);
}

std::shared_ptr<IdleTimer> HDRSHLUserIdleMonitor::timerForAction(const std::string& action) const {
    auto it = timers_.find(action);
    return it == timers_.end() ? nullptr : it->second;
}

void HDRSHLUserIdleMonitor::registerIdlingAction(const std::string& action, std::function<void()> idleBlock,
                                                 std::function<void()> unidleBlock) {
    // A repeated registration keeps the first timer with its blocks and reasons. A new timer has
    // no reason yet, so nothing needs arming until setIdleSeconds gives it one.
    if (timers_.count(action)) {
        KESTROS_LOG(log::kNotice, "HDRSHLUserIdleMonitor createIdleTimerOfAction -> action '{}' already created", action);
        return;
    }
    timers_[action] = std::make_shared<IdleTimer>(action, std::move(idleBlock), std::move(unidleBlock));
}

void HDRSHLUserIdleMonitor::unregisterIdlingAction(const std::string& action) {
    // The unidle block is not called, even if the action had idled. The reset then picks another
    // action in case this one was armed.
    timers_.erase(action);
    resetUserIdleTimerForcedRestart(false);
}

void HDRSHLUserIdleMonitor::setIdleSeconds(double seconds, const std::string& reason, const std::string& action) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    auto timer = timerForAction(action);
    if (!timer) {
        KESTROS_LOG(log::kNotice, "[HDRSHLUserIdleMonitor setIdleDuration] -> invalid action '{}'", action);
        return;
    }
    timer->setIdleReason(reason, seconds);
    // Not forced: if the device timer is in an idle mode and nothing has idled, the time already
    // counted is kept and the new limit applies to it.
    resetUserIdleTimerForcedRestart(false);
}

void HDRSHLUserIdleMonitor::enableIdlingForAction(const std::string& action, bool enabled, bool retroactive) {
    cancelDelayedCalls();
    auto timer = timerForAction(action);
    if (!timer) return;
    const bool changed = timer->enabled() != enabled;
    timer->setEnabled(enabled);
    // Done even when the action was enabled already, so its idle block can run again.
    if (enabled) timer->setIdled(false);
    if (!changed) return;
    // Disabling an action other than the armed one does not change the nearest limit, so the
    // device timer can stay as it is.
    if (!enabled && activeTimer_.lock() != timer) return;
    // Retroactive keeps the idle time already counted; otherwise the count starts again from zero.
    resetUserIdleTimerForcedRestart(!retroactive);
}

void HDRSHLUserIdleMonitor::restartIdlingForAction(const std::string& action) {
    cancelDelayedCalls();
    auto timer = timerForAction(action);
    if (!timer) return;
    timer->setIdled(false);
    resetUserIdleTimerForcedRestart(true);
}

void HDRSHLUserIdleMonitor::postponeIdlingForAction(const std::string& action, double seconds, const std::string&) {
    enableIdlingForAction(action, false, false);
    // Read after the call above, which cancels earlier delayed calls. If the number has changed
    // when the block runs, the postponement was cancelled and the block does nothing.
    const uint64_t generation = delayedGeneration_;
    std::weak_ptr<HDRSHLUserIdleMonitor> weak = weak_from_this();
    dispatch::Queue::main()->after(
        std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::max(0.0, seconds))),
        [weak, generation, action] {
            auto self = weak.lock();
            if (self && self->delayedGeneration_ == generation) self->postponementComplete(action);
        });
}

// Not retroactive: an action with a 30 s limit that is postponed by 10 s idles 40 s after the
// postponement at the earliest.
void HDRSHLUserIdleMonitor::postponementComplete(const std::string& action) { enableIdlingForAction(action, true, false); }

// With elapsed 0 nothing expires and this just finds the nearest limit; with a positive value it
// also idles each enabled timer whose limit has been reached. For limits of 30, 30 and 60 s and 30
// elapsed, the 30 s timers idle unless they had already, and the 60 s one is returned. Null means
// that no limit is left.
std::shared_ptr<IdleTimer> HDRSHLUserIdleMonitor::expireTimersAndFindNextUnexpiredOneAfterSeconds(
    double elapsed, bool* hasEnabledIdleTimers) {
    if (hasEnabledIdleTimers) *hasEnabledIdleTimers = false;
    // A snapshot: an idle callback may register or remove actions.
    std::vector<std::shared_ptr<IdleTimer>> timers;
    for (auto& [name, timer] : timers_) timers.push_back(timer);
    std::shared_ptr<IdleTimer> candidate;
    double best = 0;
    for (auto& timer : timers) {
        if (!timer->enabled()) continue;
        // An idled timer is no candidate, but the caller has to know of it, since the device timer
        // must then watch for the user's return.
        if (timer->idled()) {
            if (hasEnabledIdleTimers) *hasEnabledIdleTimers = true;
            continue;
        }
        const IdleReason* reason = timer->activeReason();
        if (!reason) continue;
        const double s = reason->seconds();
        if (elapsed > 0 && s <= elapsed) {
            timer->idle();
            continue;
        }
        if (!candidate || s < best) {
            candidate = timer;
            best = s;
        }
    }
    return candidate;
}

void HDRSHLUserIdleMonitor::resetUserIdleTimerForcedRestart(bool restart) {
    bool hasIdled = false;
    auto next = expireTimersAndFindNextUnexpiredOneAfterSeconds(0, &hasIdled);
    if (restart) {
        // A forced restart measures from now, so idle time from earlier expiries must not be
        // subtracted below.
        idleSecondsLastIdle_ = 0;
        idleSecondsNextIdle_ = 0;
    }
    const IdleReason* reason = next ? next->activeReason() : nullptr;
    if (reason && reason->seconds() > 0) {
        const double s = reason->seconds();
        // With something idled, the wait is what remains: after a 30 s action has idled, a 60 s
        // limit arms 60 - 30 = 30 s in presence mode. With nothing idled the full limit is armed,
        // and an unforced reset of a running idle timer asks it to keep its count.
        if (hasIdled) setUserEventTimer(next, device::kHIDUserEventTimerPresence, s - idleSecondsLastIdle_, s);
        else if ((timerMode_ == device::kHIDUserEventTimerIdle || timerMode_ == device::kHIDUserEventTimerIdleKeepingCount) &&
                 !restart)
            setUserEventTimer(next, device::kHIDUserEventTimerIdleKeepingCount, s, s);
        else setUserEventTimer(next, device::kHIDUserEventTimerIdle, s, s);
        return;
    }
    // No limit to wait for. In presence mode the timer stays armed with kNeverSeconds, because
    // userEventPresent still has to wake the idled actions; otherwise it is turned off.
    if (timerMode_ == device::kHIDUserEventTimerPresence)
        setUserEventTimer(next, device::kHIDUserEventTimerPresence, kNeverSeconds, idleSecondsNextIdle_);
    else setUserEventTimer(next, device::kHIDUserEventTimerOff, reason ? reason->seconds() : 0, idleSecondsNextIdle_);
}

// The wait from now is seconds, while idleSecondsNextIdle is the total idle time reached when it
// ends, for example 30 and 60. The mode is recorded because the notification handlers test it
// before they act.
void HDRSHLUserIdleMonitor::setUserEventTimer(const std::shared_ptr<IdleTimer>& timer, int mode, double seconds,
                                              double idleSecondsNextIdle) {
    activeTimer_ = timer;
    timerMode_ = mode;
    idleSecondsNextIdle_ = idleSecondsNextIdle;
    device::HIDResetUserEventTimer(mode, float(seconds));
}

// With limits of 30 and 60 s, the first expiry has b = 30, idles the first action and arms
// presence mode for 30 s. The second has b = 60, idles the other, finds no further limit and, if
// always is set, stays in presence mode with kNeverSeconds. If it is not set, the device timer is
// left untouched.
void HDRSHLUserIdleMonitor::idleActiveTimerAndActivateNextTimerShouldAlwaysSetPresenseMode(bool always) {
    const double b = idleSecondsNextIdle_;
    idleSecondsLastIdle_ = b;
    if (auto armed = activeTimer_.lock()) {
        // The action may have been disabled or idled since it was armed; its block must not run
        // then.
        if (armed->enabled() && !armed->idled()) armed->idle();
        activeTimer_.reset();
        auto next = expireTimersAndFindNextUnexpiredOneAfterSeconds(b, nullptr);
        if (const IdleReason* reason = next ? next->activeReason() : nullptr) {
            const double c = reason->seconds();
            setUserEventTimer(next, device::kHIDUserEventTimerPresence, c - b, c);
            return;
        }
    }
    if (always) setUserEventTimer(nullptr, device::kHIDUserEventTimerPresence, kNeverSeconds, b);
}

// The order matters: flags are cleared, the timer is armed afresh, and then the blocks run, so a
// block that changes limits or actions works on a monitor already restarted. The local list shares
// ownership of the timers, so a block may unregister its own action. Disabled actions are passed
// over; enabling clears their flag.
void HDRSHLUserIdleMonitor::unidleAndRestartAllTimers() {
    std::vector<std::shared_ptr<IdleTimer>> idled;
    for (auto& [name, timer] : timers_)
        if (timer->enabled() && timer->idled()) {
            timer->setIdled(false);
            idled.push_back(timer);
        }
    resetUserIdleTimerForcedRestart(true);
    auto seconds = [](const std::shared_ptr<IdleTimer>& t) {
        const IdleReason* r = t->activeReason();
        return r ? r->seconds() : 0.0;
    };
    // Blocks run from the shortest limit to the longest; an action without a reason sorts as 0 and
    // goes first.
    std::stable_sort(idled.begin(), idled.end(), [&](auto& a, auto& b) { return seconds(a) < seconds(b); });
    for (auto& timer : idled) timer->unidle();
}

void HDRSHLUserIdleMonitor::userEventPresent() {
    // With the timer off, a presence notification restarts nothing.
    if (timerMode_ != device::kHIDUserEventTimerOff) unidleAndRestartAllTimers();
}

void HDRSHLUserIdleMonitor::userEventPresenceExpired() {
    // The mode test drops an expiry that arrives after the timer has left presence mode. Passing
    // true keeps that mode on after the last action has idled, so the user's return is still
    // noticed.
    if (timerMode_ == device::kHIDUserEventTimerPresence) idleActiveTimerAndActivateNextTimerShouldAlwaysSetPresenseMode(true);
}

void HDRSHLUserIdleMonitor::userEventIdled() {
    // Passing false leaves the device timer in its idle mode when no limit remains; the user's
    // return then comes through userEventUnidled.
    if (timerMode_ == device::kHIDUserEventTimerIdle || timerMode_ == device::kHIDUserEventTimerIdleKeepingCount)
        idleActiveTimerAndActivateNextTimerShouldAlwaysSetPresenseMode(false);
}

void HDRSHLUserIdleMonitor::userEventUnidled() { unidleAndRestartAllTimers(); }

#pragma once

// The persistent wake timer: a one-shot timer at a date of the real (kestros) clock that fires
// also while the device sleeps, waking it, and that keeps its date when the wall clock is changed.
// It calls its target once, on the queue it was scheduled on, not before the fire date unless the
// minimum early-fire proportion allows it.
//
// Early firing: a timer scheduled at time S for date F may be fired from S + p * (F - S) on, p
// being its minimum early-fire proportion (0..1, default 1: never early), when the device wakes
// anyway for another persistent timer: a due timer fires every scheduled timer whose early window
// has opened, so that wake-ups are shared. A timer with p = 1 always fires at its date.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC on the real clock (kestros::time::absoluteTime;
// the calendar's simulated offset removed by the caller). Under the manual clock a timer fires as
// soon as the clock has reached its date and the queue is drained.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {
class TimerSource;
}

namespace kestros::calendar {

class PersistentTimer;
using PersistentTimerPtr = std::shared_ptr<PersistentTimer>;

class PersistentTimer : public std::enable_shared_from_this<PersistentTimer> {
public:
    // The target: called with the timer, on the scheduling queue. The timer holds the target; a
    // target that is an object's method captures a weak_ptr to it.
    using Target = std::function<void(const PersistentTimerPtr& timer)>;

    // initWithFireDate:serviceIdentifier:target:selector:userInfo:
    static PersistentTimerPtr create(double fireDate, std::string serviceIdentifier, Target target,
                                     std::optional<std::string> userInfo = std::nullopt);
    ~PersistentTimer();

    double fireDate() const { return fireDate_; }
    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    const std::optional<std::string>& userInfo() const { return userInfo_; }

    // Clamped to 0..1. Takes effect at the next schedule.
    void setMinimumEarlyFireProportion(double proportion);
    double minimumEarlyFireProportion() const;

    // Arms the timer; the target runs on the queue. A second schedule of a valid timer moves it
    // to the new queue. A date already past fires at once (asynchronously).
    void scheduleInQueue(dispatch::QueuePtr queue);
    // The target is not called after this returns (when called on the scheduling queue; from
    // another thread a call already begun may finish). Idempotent.
    void invalidate();
    // Scheduled and neither fired nor invalidated.
    bool isValid() const;
    // How many persistent timers of the process are scheduled and valid (tests, diagnostics).
    static size_t scheduledCount();

private:
    PersistentTimer(double fireDate, std::string serviceIdentifier, Target target,
                    std::optional<std::string> userInfo);
    void fire(uint64_t generation);
    // The date from which a shared wake-up may fire it.
    double earliestFireDate() const;

    const double fireDate_;
    const std::string serviceIdentifier_;
    const std::optional<std::string> userInfo_;

    mutable std::mutex mutex_;
    Target target_;
    double proportion_ = 1.0;
    double scheduledAt_ = 0;
    dispatch::QueuePtr queue_;
    std::shared_ptr<dispatch::TimerSource> source_;
    uint64_t generation_ = 0;
    bool scheduled_ = false;
    bool done_ = false;  // fired or invalidated
};

}  // namespace kestros::calendar

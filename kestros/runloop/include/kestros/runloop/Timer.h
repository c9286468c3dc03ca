#pragma once

// Run-loop timers: one-shot or repeating, on the process clock. Fire dates are absolute time
// (seconds since 2001-01-01) at the interface and the monotonic clock inside, so that a jump of
// the wall clock does not move a timer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestros/runloop/RunLoop.h"

namespace kestros::runloop {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer& timer)>;

    // interval zero = one-shot. A one-shot timer is invalidated after it fired, unless its
    // callback moved its fire date.
    static TimerPtr create(Duration delay, Duration interval, Callback callback);
    static TimerPtr createWithFireDate(double absoluteTime, Duration interval, Callback callback);

    // Any thread; wakes the loop the timer is in.
    void setFireDate(double absoluteTime);
    void setFireDateFromNow(Duration delay);
    double fireDate() const;
    // The fire date on the monotonic clock of time::clock().
    int64_t fireMonotonicNanoseconds() const { return fire_.load(); }

    Duration interval() const { return Duration(interval_.load()); }
    // Changes the period of a repeating timer from its next firing on.
    void setInterval(Duration interval);
    bool repeats() const { return interval_.load() > 0; }

    // How late the timer may fire so that the loop wakes once for several timers.
    void setTolerance(Duration tolerance);
    Duration tolerance() const { return Duration(tolerance_.load()); }

    // Removes the timer from its loop; it never fires again. Safe inside its own callback.
    void invalidate();
    bool isValid() const { return valid_.load(); }

private:
    friend class RunLoop;
    Timer(int64_t fire, Duration interval, Callback callback);
    void moved();

    Callback callback_;
    std::atomic<int64_t> fire_;
    std::atomic<int64_t> interval_;
    std::atomic<int64_t> tolerance_{0};
    std::atomic<bool> valid_{true};
    // Bumped whenever the fire date is set, so the loop sees a callback that moved it.
    std::atomic<uint64_t> generation_{0};
    bool firing_ = false;  // only touched on the loop's thread
    mutable std::mutex mutex_;
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace kestros::runloop

/*
 * Keeps a timer's fire time in nanoseconds on the monotonic clock, with INT64_MAX standing for
 * never, and converts delays and absolute dates to that form. Changing the fire date stores the
 * new time first, then bumps a generation counter and wakes the attached loop. Invalidation takes
 * effect once and asks the loop to forget the timer.
 */
#include "kestros/runloop/Timer.h"

#include <climits>

namespace kestros::runloop {

namespace {

constexpr int64_t kNever = INT64_MAX;

int64_t fromNow(Duration d) {
    const int64_t now = time::monotonicNanoseconds();
    const int64_t delay = std::max<int64_t>(0, d.count());
    // Testing against kNever - delay avoids signed overflow: with now = 100 and delay = INT64_MAX,
    // 100 > 0 holds and the result is kNever, not a wrapped sum.
    return now > kNever - delay ? kNever : now + delay;
}

// Absolute time to the monotonic clock, through the offset between the two right now.
int64_t monotonicFromAbsolute(double absolute) {
    const double delta = (absolute - time::absoluteTime()) * 1e9;
    const int64_t now = time::monotonicNanoseconds();
    if (!(delta == delta)) return kNever;  // NaN: never
    if (delta >= double(kNever - now)) return kNever;
    // Dates before the clock's zero clamp to 0: with now at 5e9, a date 8 s ago gives a delta of
    // -8e9.
    if (delta <= -double(now)) return 0;
    return now + int64_t(delta);
}

}  // namespace

Timer::Timer(int64_t fire, Duration interval, Callback callback)
    : callback_(std::move(callback)), fire_(fire), interval_(std::max<int64_t>(0, interval.count())) {}

TimerPtr Timer::create(Duration delay, Duration interval, Callback callback) {
    return TimerPtr(new Timer(fromNow(delay), interval, std::move(callback)));
}

TimerPtr Timer::createWithFireDate(double absoluteTime, Duration interval, Callback callback) {
    return TimerPtr(new Timer(monotonicFromAbsolute(absoluteTime), interval, std::move(callback)));
}

void Timer::setFireDate(double absoluteTime) {
    fire_.store(monotonicFromAbsolute(absoluteTime));
    moved();
}

void Timer::setFireDateFromNow(Duration delay) {
    fire_.store(fromNow(delay));
    moved();
}

double Timer::fireDate() const {
    const int64_t fire = fire_.load();
    if (fire == kNever) return 1e300;
    return time::absoluteTime() + double(fire - time::monotonicNanoseconds()) / 1e9;
}

void Timer::setInterval(Duration interval) { interval_.store(std::max<int64_t>(0, interval.count())); }

void Timer::setTolerance(Duration tolerance) { tolerance_.store(std::max<int64_t>(0, tolerance.count())); }

void Timer::moved() {
    generation_.fetch_add(1);
    RunLoopPtr loop;
    {
        std::lock_guard l(mutex_);
        // The weak reference is locked under mutex_, but wakeUp() is called after the mutex is
        // released.
        loop = loop_.lock();
    }
    if (loop) loop->wakeUp();
}

void Timer::invalidate() {
    if (!valid_.exchange(false)) return;
    RunLoopPtr loop;
    {
        std::lock_guard l(mutex_);
        loop = loop_.lock();
    }
    if (!loop) return;
    // The loop may hold the last reference, and we may be inside our own callback.
    auto self = shared_from_this();
    loop->forget(this);
}

}  // namespace kestros::runloop

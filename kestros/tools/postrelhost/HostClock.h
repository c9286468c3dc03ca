#pragma once

// The notification server's clock: the system clock with an offset that its control moves on,
// as if the device had slept that long. Only the wall clock moves (every date the process reads,
// absolute time included); monotonic time and uptime stay the system's, so delays and time-outs
// keep their length. Timers set on the wall clock come due at once when the offset passes them.

#include <atomic>
#include <cstdint>

#include "kestros/time/Clock.h"

namespace postrelhost {

class HostClock final : public kestros::time::Clock {
public:
    int64_t wallNanoseconds() const override { return system_.wallNanoseconds() + offset_.load(std::memory_order_relaxed); }
    int64_t monotonicNanoseconds() const override { return system_.monotonicNanoseconds(); }
    int64_t uptimeNanoseconds() const override { return system_.uptimeNanoseconds(); }
    kestros::time::Timebase timebase() const override { return system_.timebase(); }
    uint64_t ticks() const override { return system_.ticks(); }

    // Moves the wall clock on; false (nothing moves) for a negative or non-finite amount, or one
    // that would take the offset past a hundred years.
    bool advance(double seconds);
    double offsetSeconds() const { return double(offset_.load(std::memory_order_relaxed)) / 1e9; }

private:
    kestros::time::SystemClock system_;
    std::atomic<int64_t> offset_{0};
};

}  // namespace postrelhost

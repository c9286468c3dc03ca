/*
 * Adds seconds to the wall clock's offset, refusing totals over 100 years, about 3.16e18
 * nanoseconds, which an int64_t can still hold.
 */
#include "HostClock.h"

#include <cmath>

namespace postrelhost {

namespace {
constexpr double kMaxOffsetSeconds = 100.0 * 365.25 * 86400.0;
}

bool HostClock::advance(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return false;
    const double total = offsetSeconds() + seconds;
    if (total > kMaxOffsetSeconds) return false;
    offset_.fetch_add(int64_t(std::llround(seconds * 1e9)), std::memory_order_relaxed);
    return true;
}

}  // namespace postrelhost

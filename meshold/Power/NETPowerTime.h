#pragma once

// Wall-clock dispatch times as the power manager moves them: the stored form is the negated count
// of nanoseconds since 1970, so a time later by d is the stored value less d; all ones is forever.

#include <cstdint>

#include "kestros/net/ConnectionPath.h"
#include "meshold/Util/trelvo_utilities.h"

inline constexpr uint64_t kNETDispatchTimeForever = kestros::net::kDispatchTimeForever;

inline uint64_t netPowerWallTimeNow() { return trelvo_dispatch_walltime_now(); }

// The time d nanoseconds after t; forever stays forever, and so does a sum past the clock's range.
inline uint64_t netPowerWallTimeAfter(uint64_t t, uint64_t d) {
    if (t == kNETDispatchTimeForever || d == kNETDispatchTimeForever) return kNETDispatchTimeForever;
    constexpr uint64_t kWallBit = uint64_t{1} << 63;
    if ((t & kWallBit) == 0) return t + d;  // machine time counts up
    if (t - kWallBit < d) return kNETDispatchTimeForever;
    return t - d;
}

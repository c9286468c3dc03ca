#pragma once

#include <algorithm>

namespace coexordd {

// A frequency range in MHz: location up to, not including, location + length.
struct NSFRange {
    double location = 0;
    double length = 0;
    bool operator==(const NSFRange&) const = default;
};

inline NSFRange NSFMakeRange(double location, double length) { return NSFRange{location, length}; }

// The common part of two ranges, or the empty range at 0 when they share nothing.
inline NSFRange coexFreqRangeIntersection(NSFRange a, NSFRange b) {
    const double lo = std::max(a.location, b.location);
    const double hi = std::min(a.location + a.length, b.location + b.length);
    if (!(lo < hi)) return NSFRange{};
    return NSFRange{lo, hi - lo};
}

// Ranges that only touch do not intersect.
inline bool coexFreqRangesIntersect(NSFRange a, NSFRange b) {
    return std::max(a.location, b.location) < std::min(a.location + a.length, b.location + b.length);
}

}  // namespace coexordd

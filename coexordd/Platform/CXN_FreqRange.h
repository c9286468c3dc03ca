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

// The common part of two ranges, or the empty range at 0 when they share nothing. Every test is a
// strict less-than, so a NaN bound (or a negative width) gives the empty range.
inline NSFRange coexFreqRangeIntersection(NSFRange a, NSFRange b) {
    const double lo = a.location < b.location ? b.location : a.location;
    const double endA = a.location + a.length;
    const double endB = b.location + b.length;
    const double hi = endA < endB ? endA : endB;
    if (lo < hi) return NSFRange{lo, hi - lo};
    return NSFRange{};
}

// Ranges that only touch do not intersect.
inline bool coexFreqRangesIntersect(NSFRange a, NSFRange b) {
    const double lo = a.location < b.location ? b.location : a.location;
    const double endA = a.location + a.length;
    const double endB = b.location + b.length;
    const double hi = endA < endB ? endA : endB;
    return lo < hi;
}

}  // namespace coexordd

// The same two tests exported under their plain names for any code in the process; each range is
// given as its start and width.
extern "C" {
__attribute__((visibility("default"))) coexordd::NSFRange NSFIntersectionRange(double location1, double length1,
                                                                                double location2, double length2);
__attribute__((visibility("default"))) bool NSFIntersectsRange(double location1, double length1, double location2,
                                                               double length2);
}

#include "coexordd/Platform/CXN_FreqRange.h"

extern "C" coexordd::NSFRange NSFIntersectionRange(double location1, double length1, double location2,
                                                   double length2) {
    return coexordd::coexFreqRangeIntersection({location1, length1}, {location2, length2});
}

extern "C" bool NSFIntersectsRange(double location1, double length1, double location2, double length2) {
    return coexordd::coexFreqRangesIntersect({location1, length1}, {location2, length2});
}

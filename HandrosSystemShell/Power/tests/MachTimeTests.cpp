// Whole seconds between two Mach times, truncated, in the platform's time base.
#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXWholeSecondsBetweenMachTimes.h"

namespace {

using namespace whirlex;

TEST(WLXWholeSecondsBetweenMachTimesTest, TruncatesTheDistanceToWholeSeconds) {
    struct Case {
        uint64_t earlier, later;
        kestros::time::Timebase timebase;
        uint64_t seconds;
    };
    const Case cases[] = {
        {5000, 5000, {1, 1}, 0},
        {0, 1900000000, {1, 1}, 1},
        {0, 2000000000, {1, 1}, 2},
        {0, 999999999, {1, 1}, 0},
        {0, 1000000000, {1, 1}, 1},
        {100, 100 + 24000000 * 3, {125, 3}, 3},  // 41.67 ns ticks: 3 s
        {0, 59999999, {125, 3}, 2},              // 2.49999995 s
    };
    for (const auto& c : cases)
        EXPECT_EQ(WLXWholeSecondsBetweenMachTimesWithTimebase(c.earlier, c.later, c.timebase), c.seconds)
            << c.earlier << " " << c.later;
    // The process's own time base (1/1 on the test clock and on this machine).
    EXPECT_EQ(WLXWholeSecondsBetweenMachTimes(10, 10 + 3500000000ull), 3u);
}

}  // namespace

/*
 * Checks that the clock readings move together or apart as they should, and that the epoch and
 * tick conversions agree in both directions. Most cases move the fixture's clock and compare
 * readings taken through the free functions before and after.
 */
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::time {
namespace {

class ClockTest : public testing::DeviceTest {};

TEST_F(ClockTest, ManualClockMovesAllReadingsTogether) {
    int64_t wall = wallNanoseconds(), mono = monotonicNanoseconds();
    double up = uptimeSeconds();
    clock().advance(1500ms);
    EXPECT_EQ(wallNanoseconds() - wall, 1'500'000'000);
    EXPECT_EQ(monotonicNanoseconds() - mono, 1'500'000'000);
    EXPECT_DOUBLE_EQ(uptimeSeconds() - up, 1.5);
}

TEST_F(ClockTest, WallJumpLeavesMonotonicAlone) {
    int64_t mono = monotonicNanoseconds();
    int observed = 0;
    clock().addObserver([&] { ++observed; });
    clock().setWall(int64_t(kAbsoluteTimeEpoch) * 1'000'000'000);
    EXPECT_EQ(monotonicNanoseconds(), mono);
    EXPECT_DOUBLE_EQ(absoluteTime(), 0.0);
    EXPECT_EQ(observed, 1);
}

TEST_F(ClockTest, AbsoluteTimeCountsFrom2001) {
    EXPECT_DOUBLE_EQ(absoluteTimeFromUnix(978307200.0), 0.0);
    EXPECT_DOUBLE_EQ(unixFromAbsoluteTime(-978307200.0), 0.0);
}

TEST_F(ClockTest, TicksFollowTheTimebase) {
    struct Case { Timebase tb; uint64_t ns; uint64_t ticks; };
    // The amounts divide without remainder, so the same pair holds in both directions: 1000 * 3 /
    // 125 = 24 and 24 * 125 / 3 = 1000.
    const Case cases[] = {{{1, 1}, 1000, 1000}, {{125, 3}, 1000, 24}, {{1, 3}, 1000, 3000}};
    for (const auto& c : cases) {
        EXPECT_EQ(nanosecondsToTicks(c.ns, c.tb), c.ticks);
        EXPECT_EQ(ticksToNanoseconds(c.ticks, c.tb), c.ns);
    }
    clock().setTimebase({125, 3});
    uint64_t t0 = ticks();
    clock().advance(1000ns);
    // 1000 ns is exactly 24 ticks, so the difference is 24 whatever fraction the first reading
    // dropped.
    EXPECT_EQ(ticks() - t0, 24u);
}

TEST(SystemClockTest, MonotonicNeverGoesBack) {
    SystemClock c;
    // Two readings may fall on the same nanosecond, hence LE and not LT below.
    int64_t a = c.monotonicNanoseconds();
    int64_t b = c.monotonicNanoseconds();
    EXPECT_LE(a, b);
    EXPECT_GT(c.wallNanoseconds(), int64_t(1700000000) * 1'000'000'000);
}

}  // namespace
}  // namespace kestros::time

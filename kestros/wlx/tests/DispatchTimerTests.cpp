// The plug-in interface's dispatch timer: wall-clock dates, one firing or repeats, cancel and
// rescheduling, on the manual clock.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"

namespace kestros::wlx {
namespace {

using namespace std::chrono_literals;

class DispatchTimerTest : public kestros::testing::DeviceTest {};

TEST_F(DispatchTimerTest, FiresOnceAtItsDateAndIsScheduledUntilThen) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(30, 12, "com.example.timer", nullptr, [&] { ++fired; });
    t->scheduleForDate(time::wallSeconds() + 30);
    EXPECT_TRUE(t->isScheduled());
    advance(29s);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(t->isScheduled());
    advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isScheduled());
    advance(60s);
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTimerTest, ReschedulingMovesTheFiringAndCancelStopsIt) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(0, 0, "com.example.timer", nullptr, [&] { ++fired; });
    t->scheduleForDate(time::wallSeconds() + 10);
    advance(8s);
    t->scheduleForDate(time::wallSeconds() + 10);
    advance(8s);
    EXPECT_EQ(fired, 0) << "the first date no longer counts";
    advance(2s);
    EXPECT_EQ(fired, 1);
    t->scheduleForDate(time::wallSeconds() + 5);
    t->cancel();
    EXPECT_FALSE(t->isScheduled());
    advance(10s);
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTimerTest, ARepeatingTimerFiresEveryIntervalAndAPastDateFiresAtOnce) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(5, 0, "com.example.timer", nullptr, [&] { ++fired; }, true);
    t->scheduleForDate(time::wallSeconds() - 3);
    drain();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(t->isScheduled());
    advance(5s);
    EXPECT_EQ(fired, 2);
    t->cancel();
    advance(20s);
    EXPECT_EQ(fired, 2);
}

TEST_F(DispatchTimerTest, AGoneTimerNeverRunsItsHandler) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(0, 0, "com.example.timer", nullptr, [&] { ++fired; });
    t->scheduleForDate(time::wallSeconds() + 1);
    t.reset();
    advance(2s);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace kestros::wlx

// The plug-in interface's dispatch timer: wall-clock dates, one firing or repeats, cancel and
// rescheduling, on the manual clock.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"
#include "kestros/wlx/WLXPITimer.h"

namespace kestros::wlx {
namespace {

using namespace std::chrono_literals;

class DispatchTimerTest : public kestros::testing::DeviceTest {};

TEST_F(DispatchTimerTest, FiresOnceAtItsDateAndIsScheduledUntilThen) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(30, 12, "com.example.timer", nullptr, [&] { ++fired; });
    // The date decides when the timer fires: 29 seconds in nothing has happened, and one second
    // later it fires once.
    t->scheduleForDate(time::wallSeconds() + 30);
    EXPECT_TRUE(t->isScheduled());
    advance(29s);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(t->isScheduled());
    advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isScheduled());
    // Another 60 seconds cover the 30-second interval twice, so a timer that repeated by mistake
    // would be seen.
    advance(60s);
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTimerTest, ReschedulingMovesTheFiringAndCancelStopsIt) {
    int fired = 0;
    auto t = WLXPIDispatchTimer::create(0, 0, "com.example.timer", nullptr, [&] { ++fired; });
    t->scheduleForDate(time::wallSeconds() + 10);
    advance(8s);
    // The first date was second 10. Rescheduling at second 8 moves it to second 18, so nothing
    // fires at second 16 and the firing comes two seconds later.
    t->scheduleForDate(time::wallSeconds() + 10);
    advance(8s);
    EXPECT_EQ(fired, 0) << "the first date no longer counts";
    advance(2s);
    EXPECT_EQ(fired, 1);
    // A timer that has fired can be scheduled again. Cancelling it before the new date leaves the
    // count at one.
    t->scheduleForDate(time::wallSeconds() + 5);
    t->cancel();
    EXPECT_FALSE(t->isScheduled());
    advance(10s);
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTimerTest, ARepeatingTimerFiresEveryIntervalAndAPastDateFiresAtOnce) {
    int fired = 0;
    // The trailing true makes the timer repeat, here every 5 seconds.
    auto t = WLXPIDispatchTimer::create(5, 0, "com.example.timer", nullptr, [&] { ++fired; }, true);
    // The date is already past, so draining the queue is enough to fire the timer without moving
    // the clock. The next firing comes 5 seconds after that.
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
    // The pending firing must not keep the timer alive: once the last reference goes, the clock
    // passes the date and the handler stays silent.
    t.reset();
    advance(2s);
    EXPECT_EQ(fired, 0);
}

TEST_F(DispatchTimerTest, APluginTimerSetForADateFiresThenAndTheDistantFutureNever) {
    int fired = 0;
    auto t = WLXPITimer::create(30, 15, "com.example.timer", dispatch::Queue::main(), [&](WLXPITimer&) { ++fired; });
    const double now = time::absoluteTime();
    // The explicit date overrides the 30-second interval, so the timer fires after 100 seconds.
    // These dates are on the scale of time::absoluteTime(), not of the wall seconds used above.
    t->scheduleWithDate(now + 100);
    EXPECT_NEAR(t->fireDate(), now + 100, 0.001);
    advance(99s);
    EXPECT_EQ(fired, 0);
    advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isScheduled());
    t->scheduleWithDate(now - 50);
    drain();
    EXPECT_EQ(fired, 2) << "a date already past fires at once";
    // The distant future is beyond the clock's nanoseconds: it must not wrap round and fire now.
    t->scheduleWithDate(63113904000.0);
    advance(3600s);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(t->isScheduled());
    // The plain schedule replaces the far date still pending, and the timer fires 30 seconds from
    // now.
    t->schedule();
    advance(30s);
    EXPECT_EQ(fired, 3) << "the plain schedule keeps the interval it was made with";
}

}  // namespace
}  // namespace kestros::wlx

/*
 * Checks timers that wait for an absolute date instead of counting an interval. A timer is created
 * with its date, a service name and a callback, may be given an early window, and does its work
 * once scheduled in a queue. The tests move the device clock themselves, by advancing it or
 * setting the wall time, and then look at what the callbacks recorded.
 */
#include "kestros/calendar/PersistentTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::calendar {
namespace {

using namespace std::chrono_literals;

class PersistentTimerTest : public testing::DeviceTest {
protected:
    // Being serial, the queue runs one callback at a time, so they can append to plain vectors.
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("test.persistent-timer");
};

TEST_F(PersistentTimerTest, FiresOnceOnItsQueueAtItsDateNeverBefore) {
    std::vector<std::string> fired;
    auto timer = PersistentTimer::create(time::absoluteTime() + 60, "com.example.service",
                                         [&](const PersistentTimerPtr& t) {
                                             EXPECT_TRUE(queue_->isCurrent());
                                             fired.push_back(t->userInfo().value_or(""));
                                         },
                                         "info");
    // A proportion of 1.0 leaves no early window, which is why nothing may fire at 59 seconds.
    timer->setMinimumEarlyFireProportion(1.0);
    timer->scheduleInQueue(queue_);
    EXPECT_TRUE(timer->isValid());
    advance(59s);
    EXPECT_TRUE(fired.empty());
    advance(1s);
    ASSERT_EQ(fired, std::vector<std::string>{"info"});
    // Firing uses the timer up: it becomes invalid, and ten more minutes bring no second call.
    EXPECT_FALSE(timer->isValid());
    advance(600s);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(PersistentTimerTest, KeepsItsDateAcrossSleepAndWallClockChanges) {
    int fired = 0;
    double date = time::absoluteTime() + 3600;
    auto timer = PersistentTimer::create(date, "s", [&](const PersistentTimerPtr&) { ++fired; });
    timer->scheduleInQueue(queue_);
    // The wall clock set back by a day: the timer waits for its date, not for an interval.
    clock().setWall(clock().wallNanoseconds() - int64_t(86400) * 1'000'000'000);
    advance(3600s);
    EXPECT_EQ(fired, 0);
    // The date counts from the absolute-time epoch, so the epoch is added and the seconds become
    // nanoseconds. The jump alone makes the timer due; no time is advanced.
    clock().setWall(int64_t((time::kAbsoluteTimeEpoch + date) * 1e9));
    drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(PersistentTimerTest, InvalidatedTimerNeverCallsItsTarget) {
    int fired = 0;
    auto timer = PersistentTimer::create(time::absoluteTime() + 10, "s", [&](const PersistentTimerPtr&) { ++fired; });
    timer->scheduleInQueue(queue_);
    timer->invalidate();
    // A second call must be harmless.
    timer->invalidate();
    advance(20s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(PersistentTimer::scheduledCount(), 0u);
}

TEST_F(PersistentTimerTest, PastDateFiresAtOnceAndScheduledTimerOutlivesItsHandle) {
    int fired = 0;
    // The handle is dropped at once, so scheduling has to keep the timer alive until it fires. Its
    // date is 5 seconds past, so draining is enough.
    PersistentTimer::create(time::absoluteTime() - 5, "s", [&](const PersistentTimerPtr&) { ++fired; })
        ->scheduleInQueue(queue_);
    drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(PersistentTimerTest, EarlyWindowOpensOnlyWhenAnotherTimerWakesTheDevice) {
    std::vector<std::string> order;
    double now = time::absoluteTime();
    auto flexible = PersistentTimer::create(now + 100, "flexible", [&](const PersistentTimerPtr& t) { order.push_back(t->serviceIdentifier()); });
    flexible->setMinimumEarlyFireProportion(0.5);  // may go from +50 s on
    flexible->scheduleInQueue(queue_);
    auto strict = PersistentTimer::create(now + 100, "strict", [&](const PersistentTimerPtr& t) { order.push_back(t->serviceIdentifier()); });
    strict->scheduleInQueue(queue_);
    auto waker = PersistentTimer::create(now + 60, "waker", [&](const PersistentTimerPtr& t) { order.push_back(t->serviceIdentifier()); });
    waker->scheduleInQueue(queue_);
    advance(59s);
    // At +59 s the flexible timer's window has been open for 9 seconds, but an open window does
    // not wake the device by itself.
    EXPECT_TRUE(order.empty());
    advance(1s);
    // At +60 s the waker fires on its own date and the flexible timer goes along with it. The
    // strict one, with no proportion set, waits until +100 s.
    EXPECT_EQ(order, (std::vector<std::string>{"waker", "flexible"}));
    advance(40s);
    EXPECT_EQ(order, (std::vector<std::string>{"waker", "flexible", "strict"}));
}

}  // namespace
}  // namespace kestros::calendar

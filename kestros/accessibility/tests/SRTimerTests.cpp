/*
 * Checks a timer that fires once per arming, and what re-arming, cancelling, invalidating and
 * releasing it do to a firing still to come. A timer made with a thread key fires on that key's
 * worker, so its tests move the manual clock and then wait for the keyed threads before they look.
 * Without a key it fires on the main queue, which runs on the test thread, and advancing the clock
 * is enough.
 */
#include "kestros/accessibility/SRTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

using namespace std::chrono_literals;

// Filled on the timer's thread and read by the test, hence the lock. Both vectors grow together,
// so an index means the same firing in each.
struct Fired {
    std::mutex m;
    std::vector<std::string> names;  // the thread of each firing
    std::vector<double> times;       // the manual time since the test began
    void add(double t) {
        std::lock_guard l(m);
        names.push_back(SRCurrentThreadName());
        times.push_back(t);
    }
    size_t count() {
        std::lock_guard l(m);
        return names.size();
    }
};

class SRTimerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        start_ = time::uptimeSeconds();
    }
    double elapsed() { return time::uptimeSeconds() - start_; }
    // Moves the manual clock and lets the timer's thread run what became due.
    void move(time::Duration d) {
        clock().advance(d);
        ASSERT_TRUE(SRThreadKeys::waitUntilAllIdle());
    }
    double start_ = 0;
};

TEST_F(SRTimerTest, FiresOnceAtItsDelayOnItsThread) {
    Fired fired;
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTElementManager");
    EXPECT_FALSE(timer->isPending());
    timer->dispatchAfterDelay(0.5);
    EXPECT_TRUE(timer->isPending());
    move(499ms);
    EXPECT_EQ(fired.count(), 0u);
    EXPECT_TRUE(timer->isPending());
    // Reaches 500 ms exactly, which is when the firing is due.
    move(1ms);
    ASSERT_EQ(fired.count(), 1u);
    EXPECT_FALSE(timer->isPending());
    EXPECT_FALSE(timer->isCancelled());
    move(10s);
    ASSERT_EQ(fired.count(), 1u);
    // Taken after the last count(), which locks the same mutex: calling it while this lock is held
    // would lock a non-recursive mutex twice.
    std::lock_guard l(fired.m);
    EXPECT_EQ(fired.names[0], "SPTElementManager");
    EXPECT_NEAR(fired.times[0], 0.5, 1e-9);
}

TEST_F(SRTimerTest, ReArmingCancelsThePendingFiring) {
    Fired fired;
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTElementManager");
    timer->dispatchAfterDelay(0.5);
    move(300ms);
    timer->dispatchAfterDelay(0.5);
    // The clock is now at 600 ms. The first arming would have fired at 500; the second, made at
    // 300, is due at 800, which is the 0.8 checked below.
    move(300ms);  // the first arming's time passed
    EXPECT_EQ(fired.count(), 0u);
    EXPECT_TRUE(timer->isPending());
    move(200ms);
    ASSERT_EQ(fired.count(), 1u);
    move(5s);
    EXPECT_EQ(fired.count(), 1u);
    std::lock_guard l(fired.m);
    EXPECT_NEAR(fired.times[0], 0.8, 1e-9);
}

TEST_F(SRTimerTest, CancelStopsItAndItCanBeArmedAgain) {
    Fired fired;
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTOutputManager");
    timer->dispatchAfterDelay(0.25);
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_FALSE(timer->isPending());
    move(1s);
    EXPECT_EQ(fired.count(), 0u);
    // Arming again clears the cancelled mark, so a cancelled timer can be used further.
    timer->dispatchAfterDelay(0.25);
    EXPECT_FALSE(timer->isCancelled());
    move(250ms);
    EXPECT_EQ(fired.count(), 1u);
}

TEST_F(SRTimerTest, AnInvalidatedTimerNeverFires) {
    Fired fired;
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTElementManager");
    timer->dispatchAfterDelay(0.1);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(timer->isPending());
    // Unlike cancelling, invalidating is final: a later arming is ignored and leaves nothing
    // pending.
    timer->dispatchAfterDelay(0.1);
    EXPECT_FALSE(timer->isPending());
    move(1s);
    EXPECT_EQ(fired.count(), 0u);
}

TEST_F(SRTimerTest, AReleasedTimerNeverFires) {
    Fired fired;
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTElementManager");
    timer->dispatchAfterDelay(0.1);
    // Dropping the last reference held here while the timer is armed is enough to stop the firing;
    // no cancel is needed first.
    timer.reset();
    move(1s);
    EXPECT_EQ(fired.count(), 0u);
}

TEST_F(SRTimerTest, TheArmingsOwnCallbackRunsInstead) {
    Fired fired;
    std::atomic<int> own{0};
    auto timer = SRTimer::create([&] { fired.add(elapsed()); }, "SPTElementManager");
    // A callback given with the delay stands in for the timer's own during this arming only; the
    // next plain arming runs the original again.
    timer->dispatchAfterDelay(0.1, [&] { own.fetch_add(1); });
    move(100ms);
    EXPECT_EQ(own.load(), 1);
    EXPECT_EQ(fired.count(), 0u);
    timer->dispatchAfterDelay(0.1);
    move(100ms);
    EXPECT_EQ(own.load(), 1);
    EXPECT_EQ(fired.count(), 1u);
}

TEST_F(SRTimerTest, WithoutAThreadKeyItFiresOnTheMainQueue) {
    // Plain variables are enough here, because the callback runs on the thread that reads them.
    int fired = 0;  // the main queue runs on this (the test) thread
    std::thread::id where;
    auto timer = SRTimer::create([&] {
        ++fired;
        where = std::this_thread::get_id();
    });
    timer->dispatchAfterDelay(0.5);
    advance(499ms);
    EXPECT_EQ(fired, 0);
    advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(where, std::this_thread::get_id());
    timer->dispatchAfterDelay(0.5);
    advance(200ms);
    // Re-armed at 200 ms, so the firing moves from 500 to 700. The next 400 ms pass the old time
    // without a firing, and the last 100 reach the new one.
    timer->dispatchAfterDelay(0.5);
    advance(400ms);
    EXPECT_EQ(fired, 1);
    advance(100ms);
    EXPECT_EQ(fired, 2);
    advance(5s);
    EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace kestros::accessibility

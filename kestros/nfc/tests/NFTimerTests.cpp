#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/nfc/NFTimer.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;
using namespace std::chrono_literals;

class NFTimerTest : public kestros::testing::DeviceTest {
protected:
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("timer-test");
    int fired = 0;
};

TEST_F(NFTimerTest, FiresOnceAtItsDeadlineOnTheGivenQueue) {
    bool onQueue = false;
    NFTimer timer([&] {
        ++fired;
        onQueue = queue->isCurrent();
    }, queue);
    timer.startTimer(0.25);
    EXPECT_TRUE(timer.isRunning());
    advance(249ms);
    EXPECT_EQ(fired, 0);
    advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(timer.isRunning());
    advance(10s);
    EXPECT_EQ(fired, 1);
}

TEST_F(NFTimerTest, ARestartReplacesThePendingExpiry) {
    NFTimer timer([&] { ++fired; }, queue);
    timer.startTimer(60);
    advance(59s);
    timer.startTimer(60);
    advance(59s);
    EXPECT_EQ(fired, 0);
    advance(1s);
    EXPECT_EQ(fired, 1);
    // A shorter restart replaces a longer one too.
    timer.startTimer(60);
    timer.startTimer(0.25);
    advance(250ms);
    EXPECT_EQ(fired, 2);
    advance(120s);
    EXPECT_EQ(fired, 2);
}

TEST_F(NFTimerTest, StopAndDestructionCancelAPendingExpiry) {
    NFTimer timer([&] { ++fired; }, queue);
    timer.startTimer(1);
    timer.stopTimer();
    EXPECT_FALSE(timer.isRunning());
    advance(2s);
    EXPECT_EQ(fired, 0);

    {
        NFTimer gone([&] { ++fired; });
        gone.startTimer(1);
    }
    advance(2s);
    EXPECT_EQ(fired, 0);

    // Started again after a stop, it fires.
    timer.startTimer(0);
    drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(NFTimerTest, AFireAlreadyDueIsDroppedByAStopBeforeItRuns) {
    NFTimer timer([&] { ++fired; }, queue);
    timer.startTimer(1);
    // The deadline passes while the queue is held: the stop comes before the fire runs.
    queue->suspend();
    advance(1s);
    timer.stopTimer();
    queue->resume();
    drain();
    EXPECT_EQ(fired, 0);
}

namespace {
class NFTimerThreadedTest : public kestros::testing::ThreadedDeviceTest {};
}  // namespace

TEST_F(NFTimerThreadedTest, RestartsFromAnotherThreadLeaveOneExpiry) {
    auto queue = dispatch::Queue::createSerial("timer-threaded");
    auto other = dispatch::Queue::createSerial("restarter");
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    NFTimer timer([&] {
        std::lock_guard lock(m);
        ++fired;
        cv.notify_all();
    }, queue);
    for (int i = 0; i < 50; ++i) other->async([&] { timer.startTimer(1); });
    other->sync([] {});
    clock().advance(999ms);
    queue->sync([] {});
    {
        std::lock_guard lock(m);
        EXPECT_EQ(fired, 0);
    }
    clock().advance(1ms);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return fired > 0; }));
    lock.unlock();
    queue->sync([] {});
    lock.lock();
    EXPECT_EQ(fired, 1);
}

/*
 * Checks when and where ATQTimer callbacks run. Most tests move the clock with advance and count
 * firings, so deadlines are tested to the millisecond. The last one checks the queue a callback
 * runs on.
 */
#include <gtest/gtest.h>

#include "kestros/atq/ATQTimer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;

class TimerTest : public kestros::testing::DeviceTest {};

TEST_F(TimerTest, OneShotFiresOnceAfterItsMilliseconds) {
    ATQTimerBootstrap();
    int fired = 0;
    ATQTimer t("rsp", [&] { ++fired; });
    t.start(250);
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(t.remainingMs(), 250u);
    advance(249ms);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(t.remainingMs(), 1u);
    advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t.isRunning());
    advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, PeriodicFiresUntilStopped) {
    int fired = 0;
    ATQTimer t("poll", [&] { ++fired; });
    t.start(100, true);
    // Deadlines at 100, 200 and 300 ms fall inside this single step; the next, at 400, does not.
    advance(350ms);
    EXPECT_EQ(fired, 3);
    t.stop();
    advance(1s);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, RestartMovesTheDeadlineAndDestructionCancels) {
    int fired = 0;
    {
        ATQTimer t("guard", [&] { ++fired; });
        t.start(100);
        advance(60ms);
        t.start(100);  // re-armed: the first deadline no longer counts
        // Now at 120 ms: past the old deadline of 100, short of the new one at 160.
        advance(60ms);
        EXPECT_EQ(fired, 0);
        advance(40ms);
        EXPECT_EQ(fired, 1);
        // Armed again just before the scope ends, so a further firing would mean destruction did
        // not cancel it.
        t.start(100);
    }
    advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, FiresOnTheBootstrapQueueOrItsOwn) {
    auto boot = kestros::dispatch::Queue::createSerial("radio");
    ATQTimerBootstrap(boot);
    auto own = kestros::dispatch::Queue::createSerial("own");
    bool onBoot = false, onOwn = false;
    // The flags start false, so a timer that never fires fails the test too.
    ATQTimer a("a", [&] { onBoot = boot->isCurrent(); });
    ATQTimer b("b", [&] { onOwn = own->isCurrent(); }, own);
    a.start(1);
    b.start(1);
    advance(1ms);
    EXPECT_TRUE(onBoot);
    EXPECT_TRUE(onOwn);
    EXPECT_EQ(kestros::atq::ATQTimerQueue(), boot);
}

}  // namespace

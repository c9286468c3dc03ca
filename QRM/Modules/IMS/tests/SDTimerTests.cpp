/*
 * Checks a one-shot timer that counts in seconds and calls its owner on a dispatch queue, using
 * the test device's clock, which advance moves by hand. The tests step to just before and onto a
 * deadline, then well past it, to tell an early, a missing and a repeated expiry apart.
 * Restarting, cancelling, destruction, very long waits and restarting from within the callback are
 * covered.
 */
#include "QRM/Modules/IMS/SDTimer.h"

#include <chrono>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SDTimerTest : public kestros::testing::DeviceTest {
protected:
    struct Owner {
        int expiries = 0;
        void onExpiry() { ++expiries; }
    };
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("sdtimer.owner");
    Owner owner;
};

TEST_F(SDTimerTest, FiresOnceAfterItsSecondsOnTheOwnersQueueAndDisarms) {
    bool onOwnerQueue = false;
    SDTimer timer("t", [&] { onOwnerQueue = queue->isCurrent(); owner.onExpiry(); }, queue);
    EXPECT_FALSE(timer.isArmed()) << "constructed disarmed";
    timer.start(5);
    EXPECT_TRUE(timer.isArmed());
    EXPECT_EQ(timer.getSeconds(), 5u);
    advance(seconds(5) - milliseconds(1));
    EXPECT_EQ(owner.expiries, 0);
    advance(milliseconds(1));
    EXPECT_EQ(owner.expiries, 1);
    EXPECT_TRUE(onOwnerQueue);
    EXPECT_FALSE(timer.isArmed());
    advance(seconds(60));
    EXPECT_EQ(owner.expiries, 1) << "one-shot";
}

TEST_F(SDTimerTest, StartingAgainReplacesTheRunningWait) {
    SDTimer timer("t", &owner, &Owner::onExpiry, queue);
    timer.start(10);
    advance(seconds(8));
    // Moves the deadline from second 10 to second 18. The next step reaches second 17, past the
    // old deadline and short of the new one.
    timer.start(10);
    advance(seconds(9));
    EXPECT_EQ(owner.expiries, 0) << "the first wait no longer counts";
    advance(seconds(1));
    EXPECT_EQ(owner.expiries, 1);
    advance(seconds(30));
    EXPECT_EQ(owner.expiries, 1);
}

TEST_F(SDTimerTest, CancelAndDestructionStopTheWait) {
    SDTimer cancelled("cancelled", &owner, &Owner::onExpiry, queue);
    cancelled.start(1);
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isArmed());
    {
        SDTimer destroyed("destroyed", &owner, &Owner::onExpiry, queue);
        destroyed.start(1);
    }
    advance(seconds(5));
    EXPECT_EQ(owner.expiries, 0);
}

TEST_F(SDTimerTest, LengthsBeyondTheMillisecondCountAreClamped) {
    SDTimer timer("t", &owner, &Owner::onExpiry, queue);
    // 4294967295 seconds would be 1000 times that in milliseconds, beyond 32 bits, so the length
    // is cut to 4294967 seconds, about 49 days.
    timer.start(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(timer.getSeconds(), std::numeric_limits<uint32_t>::max() / 1000);
    advance(seconds(3600));
    EXPECT_EQ(owner.expiries, 0) << "no wrap-around to a short wait";
    EXPECT_TRUE(timer.isArmed());
}

}  // namespace

namespace {

TEST_F(SDTimerTest, TheOwnerMayRestartFromItsExpiryAndCancelAfterExpiryIsHarmless) {
    std::unique_ptr<SDTimer> timer;
    // Starts true so that the later check fails unless the callback ran and saw the timer
    // disarmed.
    bool armedDuringExpiry = true;
    int fired = 0;
    timer = std::make_unique<SDTimer>("t", [&] {
        armedDuringExpiry = timer->isArmed();
        // Restarts on the first expiry alone: expiries fall at seconds 5 and 8, and the chain ends
        // there.
        if (++fired == 1) timer->start(3);
    }, queue);
    timer->start(5);
    advance(seconds(5));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(armedDuringExpiry);
    EXPECT_TRUE(timer->isArmed()) << "restarted from its own expiry";
    advance(seconds(3));
    EXPECT_EQ(fired, 2);
    timer->cancel();
    EXPECT_FALSE(timer->isArmed());
    advance(seconds(10));
    EXPECT_EQ(fired, 2);
}

}  // namespace

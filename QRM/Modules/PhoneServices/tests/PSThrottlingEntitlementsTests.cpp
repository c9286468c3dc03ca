/*
 * Puts the retry throttle through failures, waits and resets, and checks what it then allows.
 * Reports and resets run on the throttle's serial queue, advance moves the time on to the retry
 * timer, and the outcome is read from canRequest, retriesLeft, the captured log and the owner's
 * refresh count. The throttle needs its queue and logger at construction and its owner set before
 * a test begins.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/PSThrottlingEntitlements.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using std::chrono::seconds;

struct CountingOwner : PSThrottleOwner {
    int refreshes = 0;
    void serviceRefresh_sync(bool, bool) override { ++refreshes; }
};

class PSThrottlingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();  // the log server applies its saved configuration on its queue first
        psLog = capturePhoneServicesLog();
        throttle = std::make_unique<PSThrottlingEntitlements>(queue, makeStaticLogger("ps.ctl"));
        throttle->setOwner(owner);
    }
    void TearDown() override {
        // The throttle goes first, while the base fixture it was set up under is still in place.
        throttle.reset();
        DeviceTest::TearDown();
    }
    // Runs f on the owner's queue, as every caller does.
    template <class F>
    void onQueue(F f) {
        // drain returns after f has run, so the tests' lambdas can capture locals by reference.
        queue->async(f);
        drain();
    }
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    std::shared_ptr<CountingOwner> owner = std::make_shared<CountingOwner>();
    std::unique_ptr<PSThrottlingEntitlements> throttle;
};

TEST_F(PSThrottlingTest, TemporaryFailureBlocksForSixtySeconds) {
    EXPECT_TRUE(throttle->canRequest());
    onQueue([&] { throttle->reportFailure(false); });
    EXPECT_FALSE(throttle->canRequest());
    EXPECT_TRUE(psLog->contains("PSThrottlingEntitlements, Triggering retry in 60 seconds. 4 retries left"));
    advance(seconds(59));
    EXPECT_FALSE(throttle->canRequest());
    advance(seconds(1));
    EXPECT_TRUE(throttle->canRequest());
    EXPECT_EQ(throttle->retriesLeft(), 4);
    EXPECT_EQ(owner->refreshes, 0) << "no refresh was asked for";
}

TEST_F(PSThrottlingTest, SecondFailureWhileWaitingCostsNothing) {
    onQueue([&] {
        throttle->reportFailure(false);
        throttle->reportFailure(false);
    });
    EXPECT_TRUE(psLog->contains("PSThrottlingEntitlements, Already waiting on timer"));
    EXPECT_EQ(throttle->retriesLeft(), 4);
}

TEST_F(PSThrottlingTest, PermanentFailureBlocksUntilReset) {
    onQueue([&] { throttle->reportPermanentFailure(); });
    // No timer runs after a permanent failure, so the 600 seconds below, ten times the usual
    // block, change nothing.
    EXPECT_FALSE(throttle->isWaiting());
    advance(seconds(600));
    EXPECT_FALSE(throttle->canRequest());
    onQueue([&] { throttle->reset(); });
    EXPECT_TRUE(throttle->canRequest());
}

TEST_F(PSThrottlingTest, RefreshOnRetryRunsOnceAndNotAfterReset) {
    onQueue([&] {
        throttle->reportFailure(false);
        throttle->requestRefreshOnRetry();
    });
    advance(seconds(60));
    EXPECT_EQ(owner->refreshes, 1);
    onQueue([&] {
        throttle->reportFailure(false);
        throttle->requestRefreshOnRetry();
        // Reset comes before the 60 seconds are over, so the count must stay at the 1 of the first
        // round.
        throttle->reset();
    });
    advance(seconds(120));
    EXPECT_EQ(owner->refreshes, 1) << "reset cancelled the timer and the refresh";
}

TEST_F(PSThrottlingTest, FiveRetriesThenNoMore) {
    // Each round waits out its 60 seconds, so the next failure is counted rather than met with the
    // waiting timer. Rounds one to five leave 4, 3, 2, 1 and 0 retries; the sixth finds none and
    // its block does not lift.
    for (int i = 0; i < 6; ++i) {
        onQueue([&] { throttle->reportFailure(false); });
        advance(seconds(60));
    }
    EXPECT_EQ(psLog->count("PSThrottlingEntitlements, Triggering retry in 60 seconds."), 5u);
    EXPECT_TRUE(psLog->contains("PSThrottlingEntitlements, No more retries allowed"));
    EXPECT_FALSE(throttle->canRequest());
}

TEST_F(PSThrottlingTest, GoneOwnerMakesTheTimerInert) {
    onQueue([&] {
        throttle->reportFailure(false);
        throttle->requestRefreshOnRetry();
    });
    // With a refresh still asked for, the timer must do nothing once the fixture has let go of the
    // owner.
    owner.reset();
    advance(seconds(60));
    EXPECT_FALSE(psLog->contains("PSThrottlingEntitlements, callback"));
}

}  // namespace

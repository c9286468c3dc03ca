/*
 * Drives IdleExit by moving the test's clock and counting how often its callback runs. The tracker
 * looks once per interval and fires on the second idle look in a row; an open transaction or a
 * true busy answer makes a look count as not idle. Transactions are counted outside the tracker,
 * so the fixture closes leftovers after each test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kestros/launch/CheckIn.h"
#include "kestros/launch/IdleExit.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::launch {
namespace {

using std::chrono::seconds;

class IdleExitTest : public testing::DeviceTest {
protected:
    // A transaction left open by a failed test would keep the next test's tracker from firing.
    void TearDown() override {
        while (transactionCount() > 0) transactionEnd();
        DeviceTest::TearDown();
    }
};

TEST_F(IdleExitTest, FiresOnceAfterTwoIdleLooks) {
    int fired = 0;
    auto tracker = IdleExit::start(dispatch::Queue::createSerial("idle"), seconds(30), [&] { ++fired; });
    advance(seconds(30));
    EXPECT_EQ(fired, 0);
    advance(seconds(30));
    EXPECT_EQ(fired, 1);
    // Four more intervals pass here without a second call.
    advance(seconds(120));
    EXPECT_EQ(fired, 1);
}

TEST_F(IdleExitTest, AnOpenTransactionOrBusyAnswerKeepsTheProcess) {
    int fired = 0;
    bool busy = false;
    auto tracker =
        IdleExit::start(dispatch::Queue::createSerial("idle"), seconds(10), [&] { ++fired; }, [&] { return busy; });
    transactionBegin();
    advance(seconds(60));
    EXPECT_EQ(fired, 0);
    transactionEnd();
    busy = true;
    advance(seconds(60));
    EXPECT_EQ(fired, 0);
    busy = false;
    // The first idle look only arms; the second one fires.
    advance(seconds(10));
    EXPECT_EQ(fired, 0);
    advance(seconds(10));
    EXPECT_EQ(fired, 1);
}

TEST_F(IdleExitTest, DroppingTheTrackerStopsIt) {
    int fired = 0;
    auto tracker = IdleExit::start(dispatch::Queue::createSerial("idle"), seconds(5), [&] { ++fired; });
    // Dropped before its first look, though twelve intervals follow.
    tracker.reset();
    advance(seconds(60));
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace kestros::launch

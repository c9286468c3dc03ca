/*
 * Checks delayed work: main-thread calls grouped by target, an access queue for reads and writes,
 * and a timer on that queue holding one pending block. Tests move time with advance() instead of
 * sleeping, so the order of scheduling, cancelling and advancing decides what runs.
 */
#include "kestros/accessibility/SRDelayedCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

using namespace std::chrono_literals;

class SRDelayedCallsTest : public testing::DeviceTest {};

TEST_F(SRDelayedCallsTest, MainThreadCallsRunLateAndCanBeCancelledByTarget) {
    // The targets serve only as addresses that identify whose calls to count or cancel.
    int a = 0, b = 0;
    std::vector<std::string> order;
    SRMainThreadCalls::performAfter(&a, 2.0, [&] { order.push_back("a 2s"); });
    SRMainThreadCalls::performAfter(&a, 1.0, [&] { order.push_back("a 1s"); });
    SRMainThreadCalls::performAfter(&b, 1.5, [&] { order.push_back("b"); });
    EXPECT_EQ(SRMainThreadCalls::pendingCount(&a), 2u);
    advance(1s);
    // The 1 s call was scheduled second but runs first, since the delay decides the order.
    EXPECT_EQ(order, (std::vector<std::string>{"a 1s"}));
    SRMainThreadCalls::cancelAll(&a);
    EXPECT_EQ(SRMainThreadCalls::pendingCount(&a), 0u);
    advance(5s);
    // Cancelling removed the first target's 2 s call and left the other target's 1.5 s call alone.
    EXPECT_EQ(order, (std::vector<std::string>{"a 1s", "b"}));
    // Calls made after the cancel run.
    SRMainThreadCalls::performAfter(&a, 0.5, [&] { order.push_back("a again"); });
    advance(500ms);
    EXPECT_EQ(order.back(), "a again");
    EXPECT_EQ(SRMainThreadCalls::pendingCount(&a), 0u);
}

TEST_F(SRDelayedCallsTest, ACancelledCallStaysCancelledWhenTheTargetAsksAgain) {
    int target = 0;
    std::vector<std::string> order;
    SRMainThreadCalls::performAfter(&target, 10.0, [&] { order.push_back("cancelled"); });
    SRMainThreadCalls::cancelAll(&target);
    SRMainThreadCalls::performAfter(&target, 1.0, [&] { order.push_back("first"); });
    advance(1s);
    SRMainThreadCalls::performAfter(&target, 20.0, [&] { order.push_back("second"); });
    // Moves from 1 s to 31 s, past the cancelled call's time at 10 s and the new one's at 21 s, so
    // a revived call would appear between the two.
    advance(30s);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SRDelayedCallsTest, WritingBlocksRunAloneAndReadersSeeTheirResult) {
    auto q = std::make_shared<SRAccessQueue>("spt-test-access-queue");
    int value = 0;
    q->performAsynchronousWritingBlock([&] { value = 1; });
    // Lets the asynchronous write finish before the read.
    drain();
    int seen = -1;
    q->performSynchronousReadingBlock([&] {
        // True only within a block on the queue; the same question after the blocks answers false.
        EXPECT_TRUE(q->isCurrent());
        seen = value;
    });
    EXPECT_EQ(seen, 1);
    q->performSynchronousWritingBlock([&] { value = 2; });
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(q->isCurrent());
}

TEST_F(SRDelayedCallsTest, SchedulingTheTimerAgainReplacesThePendingBlock) {
    auto q = std::make_shared<SRAccessQueue>("spt-audio-session");
    SRAccessQueueTimer timer(q);
    std::vector<std::string> ran;
    timer.afterDelay(90, [&] { ran.push_back("first"); });
    EXPECT_TRUE(timer.isPending());
    advance(60s);
    // Scheduled at 60 s, so it is due at 150 s. At 120 s the replaced block's 90 s have passed and
    // nothing may have run.
    timer.afterDelay(90, [&] { ran.push_back("second"); });
    advance(60s);  // the first one's time passed
    EXPECT_TRUE(ran.empty());
    advance(30s);
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
    EXPECT_FALSE(timer.isPending());
    timer.afterDelay(1, [&] { ran.push_back("cancelled"); });
    timer.cancel();
    // Goes beyond the 1 s delay, so a block that survived the cancel would have run.
    advance(2s);
    EXPECT_EQ(ran, (std::vector<std::string>{"second"}));
}

}  // namespace
}  // namespace kestros::accessibility

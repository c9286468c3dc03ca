/*
 * Checks how groups and semaphores behave when the test itself drives the queues and the clock.
 * Queued blocks stay pending until drain() or a blocking wait runs them, so the tests can log into
 * plain variables without locks. A wait that finds nothing ready moves the manual clock on to the
 * next timer or to its own deadline, which is why elapsed times are compared exactly.
 */
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

class GroupTest : public testing::DeviceTest {};

TEST_F(GroupTest, NotifyRunsOnceTheLastMemberLeaves) {
    Group g;
    auto q = Queue::createSerial("q");
    std::vector<std::string> log;
    g.async(q, [&] { log.push_back("a"); });
    async(q, g, [&] { log.push_back("b"); });
    g.notify(Queue::main(), [&] { log.push_back("done"); });
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "done"}));
}

TEST_F(GroupTest, BlockAfterMembersOnTheirQueueSeesThemLeft) {
    // A drain lets members run in a row leave together; a block of another group (or none)
    // behind them on the same queue must still find them gone.
    Group g, h, other;
    auto q = Queue::createSerial("q");
    std::vector<std::string> log;
    g.async(q, [&] { log.push_back("a"); });
    g.async(q, [&] { log.push_back("b"); });
    q->async([&] { log.push_back(g.wait(0s) ? "none: left" : "none: still in"); });
    h.async(q, [&] { log.push_back("c"); });
    // This block is a member of other, not of h, so its own unfinished run does not keep h
    // occupied.
    other.async(q, [&] { log.push_back(h.wait(0s) ? "other: left" : "other: still in"); });
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "none: left", "c", "other: left"}));
    EXPECT_TRUE(other.wait(0s));
}

TEST_F(GroupTest, NotifyOnAnEmptyGroupRunsRightAway) {
    Group g;
    int n = 0;
    g.notify(Queue::global(), [&] { ++n; });
    drain();
    EXPECT_EQ(n, 1);
}

TEST_F(GroupTest, TokensEnterOnCopyAndLeaveOnDestruction) {
    Group g;
    int done = 0;
    {
        auto t1 = g.token();
        g.notify(Queue::global(), [&] { ++done; });
        {
            // The copy raises the entries from one to two; the move hands t2's entry to t3 without
            // adding one. The inner scope therefore leaves once, and t1 still holds the
            // notification back.
            auto t2 = t1;  // enters once more
            auto t3 = std::move(t2);
        }
        drain();
        EXPECT_EQ(done, 0);
    }
    drain();
    EXPECT_EQ(done, 1);
}

TEST_F(GroupTest, LeaveWithoutEnterAsserts) {
    Group g;
    EXPECT_THROW(g.leave(), AssertionFailure);
}

TEST_F(GroupTest, WaitRunsReadyWorkAndTimers) {
    Group g;
    g.enter();
    Queue::createSerial("q")->after(5s, [&] { g.leave(); });
    int64_t start = clock().monotonicNanoseconds();
    EXPECT_TRUE(g.wait(10s));
    // The wait ends when the timer leaves the group at 5 s, not at its 10 s limit.
    EXPECT_EQ(clock().monotonicNanoseconds() - start, 5'000'000'000);
}

TEST_F(GroupTest, WaitTimesOutAtItsDeadline) {
    Group g;
    g.enter();
    Queue::createSerial("q")->after(20s, [&] { g.leave(); });
    int64_t start = clock().monotonicNanoseconds();
    EXPECT_FALSE(g.wait(3s));
    EXPECT_EQ(clock().monotonicNanoseconds() - start, 3'000'000'000);
    // The timed-out wait left the timer pending. This one runs it at 20 s, while the g it refers
    // to still exists.
    EXPECT_TRUE(g.wait(kForever));
    EXPECT_TRUE(g.wait(0s));
}

TEST_F(GroupTest, WaitThatCanNeverEndAsserts) {
    Group g;
    g.enter();
    // No queued block or timer could ever leave the group, so an unlimited wait asserts instead of
    // hanging.
    EXPECT_THROW(g.wait(), AssertionFailure);
    g.leave();
}

class SemaphoreTest : public testing::DeviceTest {};

TEST_F(SemaphoreTest, CountsSignalsAndWaits) {
    Semaphore s(1);
    EXPECT_TRUE(s.wait(0s));
    EXPECT_FALSE(s.wait(0s));
    // The count goes back from 0 to 1, so the next wait succeeds at once.
    EXPECT_FALSE(s.signal());  // nobody waiting
    EXPECT_TRUE(s.wait(1s));
}

TEST_F(SemaphoreTest, WaitGetsTheSignalOfQueuedWork) {
    Semaphore s;
    auto q = Queue::createSerial("q");
    q->async([&] { s.signal(); });
    EXPECT_TRUE(s.wait(1s));
    // The wait already ran the signalling block, so nothing is left to drain.
    EXPECT_EQ(drain(), 0u);
}

TEST_F(SemaphoreTest, WaitTimesOutOnTheManualClock) {
    Semaphore s;
    int64_t start = clock().monotonicNanoseconds();
    EXPECT_FALSE(s.wait(250ms));
    EXPECT_EQ(clock().monotonicNanoseconds() - start, 250'000'000);
}

// A deadline fixed earlier is kept however the clock moved since, and one already past does not
// wait at all.
TEST_F(SemaphoreTest, WaitUntilKeepsAnEarlierDeadline) {
    Semaphore s;
    const int64_t start = clock().monotonicNanoseconds();
    clock().advance(100ms);
    // 100 ms have passed, so this waits only the remaining 150 ms.
    EXPECT_FALSE(s.waitUntil(start + 250'000'000));
    EXPECT_EQ(clock().monotonicNanoseconds() - start, 250'000'000);
    EXPECT_FALSE(s.waitUntil(start));
    EXPECT_EQ(clock().monotonicNanoseconds() - start, 250'000'000);
    s.signal();
    // An available signal is taken even though the deadline has passed.
    EXPECT_TRUE(s.waitUntil(start));
}

}  // namespace
}  // namespace kestros::dispatch

/*
 * Checks the order in which the shared event queue runs its events and how locks hold them back.
 * Events made by ev() append their name to ran, which the tests compare after drain() has let the
 * main queue work. With no lock held an event runs inside the call that queues it; after a lock is
 * given back, waiting events run only from the main queue.
 */
#include "kestros/scene/WorkspaceEventQueue.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class WorkspaceEventQueueTest : public testing::DeviceTest {
protected:
    WorkspaceEventQueue& q = WorkspaceEventQueue::sharedInstance();
    std::vector<std::string> ran;
    WorkspaceEventPtr ev(const std::string& name) {
        // The block captures the fixture by pointer, so the event has to run before the test ends;
        // the name is copied.
        return WorkspaceEvent::eventWithName(name, [this, name] { ran.push_back(name); });
    }
};

TEST_F(WorkspaceEventQueueTest, FreeQueueRunsAnEventAtOnce) {
    q.executeOrAppendEvent(ev("a"));
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(WorkspaceEventQueueTest, LockHoldsEventsUntilTheLastLockIsRelinquished) {
    auto l1 = q.acquireLockForReason("one");
    auto l2 = q.acquireLockForReason("two");
    q.executeOrAppendEvent(ev("a"));
    q.executeOrAppendEvent(ev("b"));
    // Draining under the locks shows that the events are held, not merely late.
    drain();
    EXPECT_TRUE(ran.empty());
    l1->relinquish();
    drain();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(q.lockReasons(), std::vector<std::string>{"two"});
    l2.reset();  // destruction gives the lock back too
    EXPECT_TRUE(ran.empty()) << "the queue goes on from the main queue, not inside the caller";
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WorkspaceEventQueueTest, PrependRunsBeforeAppendedEventsAndKeepsItsListInOrder) {
    auto lock = q.acquireLockForReason("busy");
    q.executeOrAppendEvent(ev("appended"));
    // The list goes in front as a unit: [appended] becomes [p1, p2, appended], and the next call
    // puts first ahead of those.
    q.executeOrPrependEvents({ev("p1"), ev("p2")});
    q.executeOrPrependEvent(ev("first"));
    EXPECT_EQ(q.pendingEventNames(), (std::vector<std::string>{"first", "p1", "p2", "appended"}));
    lock->relinquish();
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "p1", "p2", "appended"}));
}

TEST_F(WorkspaceEventQueueTest, AnEventThatTakesALockStopsTheOnesBehindIt) {
    // Declared outside the event because destroying a lock gives it back: one local to the block
    // would end with it and let "after" run.
    WorkspaceEventQueueLockPtr held;
    // Keeps both events waiting until they are queued; on a free queue "locker" would run before
    // "after" was added.
    auto lock = q.acquireLockForReason("start");
    q.executeOrAppendEvent(WorkspaceEvent::eventWithName("locker", [&] {
        ran.push_back("locker");
        held = q.acquireLockForReason("CurrentTransaction");
    }));
    q.executeOrAppendEvent(ev("after"));
    lock->relinquish();
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"locker"});
    held->relinquish();
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"locker", "after"}));
}

TEST_F(WorkspaceEventQueueTest, EventQueuedFromInsideAnEventWaitsForItToEnd) {
    q.executeOrAppendEvent(WorkspaceEvent::eventWithName("outer", [&] {
        // No lock is held here, yet the running event itself keeps "inner" waiting, so "outer-end"
        // is recorded first.
        q.executeOrAppendEvent(ev("inner"));
        ran.push_back("outer-end");
    }));
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"outer-end", "inner"}));
}

TEST_F(WorkspaceEventQueueTest, ExecuteNowIgnoresTheLock) {
    auto lock = q.acquireLockForReason("busy");
    q.executeEventNow(ev("now"));
    // Checked without drain() and with the lock still held: the event ran inside the call.
    EXPECT_EQ(ran, std::vector<std::string>{"now"});
    EXPECT_EQ(q.executedEventNames().back(), "now");
}

}  // namespace
}  // namespace kestros::scene

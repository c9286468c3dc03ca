/*
 * Pins down when a Transaction completes, fails or is interrupted, and when a Watchdog tells its
 * delegate. The transaction tests set up milestones, children, observers and blocks before
 * begin(), then satisfy, fail or interrupt and check the outcome on the next lines. Nothing is
 * drained in between, so results must be reported synchronously. The watchdog test moves time by
 * hand with advance().
 */
#include "kestros/scene/Transaction.h"

#include <gtest/gtest.h>

#include "kestros/scene/Watchdog.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;

class TransactionTest : public testing::DeviceTest {};

struct Recorder : TransactionObserver {
    std::vector<std::string> events;
    void transactionDidBegin(Transaction&) override { events.push_back("begin"); }
    // One callback covers both endings, so isFailed() must already give the final answer when
    // observers are told.
    void transactionDidComplete(Transaction& t) override { events.push_back(t.isFailed() ? "failed" : "complete"); }
};

TEST_F(TransactionTest, CompletesOnlyAfterMilestonesAndChildren) {
    auto parent = std::make_shared<Transaction>();
    auto child = std::make_shared<Transaction>();
    child->addMilestone("child-work");
    parent->addMilestone("own-work");
    parent->addChildTransaction(child);
    auto rec = std::make_shared<Recorder>();
    parent->addObserver(rec);
    std::optional<bool> success;
    parent->setCompletionBlock([&](bool ok) { success = ok; });

    parent->begin();
    EXPECT_TRUE(child->hasStarted()) << "children begin with their parent";
    parent->satisfyMilestone("own-work");
    EXPECT_FALSE(parent->isComplete()) << "a parent waits for its children";
    child->satisfyMilestone("child-work");
    EXPECT_TRUE(child->isComplete());
    EXPECT_TRUE(parent->isComplete());
    // An unset optional never equals true, so this fails both when the block did not run and when
    // it got false.
    EXPECT_EQ(success, true);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"begin", "complete"}));
}

TEST_F(TransactionTest, FailingCompletesChildrenAndReportsNoSuccessOnce) {
    auto parent = std::make_shared<Transaction>();
    auto child = std::make_shared<Transaction>();
    // Nothing satisfies this milestone, so only the parent's failure can complete the child.
    child->addMilestone("never");
    parent->addChildTransaction(child);
    int calls = 0;
    // Starts as true so that the later EXPECT_FALSE proves the block ran and was given false.
    bool ok = true;
    parent->setCompletionBlock([&](bool s) {
        ++calls;
        ok = s;
    });
    parent->begin();
    parent->failWithReason("UserAbortedApplicationLaunchWithButtonPress");
    // A second failure comes after completion: it must neither run the block again nor replace the
    // first reason.
    parent->failWithReason("again");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(child->isComplete());
    EXPECT_TRUE(child->isFailed());
    EXPECT_EQ(parent->failureReason(), "UserAbortedApplicationLaunchWithButtonPress");
}

struct Uninterruptible : Transaction {
    // With false here interrupt() leaves the transaction waiting for its milestone; the plain
    // Transaction below is interrupted by the same call.
    bool _canBeInterrupted() override { return false; }
};

TEST_F(TransactionTest, InterruptRespectsTheHook) {
    auto t = std::make_shared<Uninterruptible>();
    t->addMilestone("m");
    t->begin();
    t->interrupt();
    EXPECT_FALSE(t->isComplete());
    auto u = std::make_shared<Transaction>();
    u->addMilestone("m");
    u->begin();
    u->interrupt();
    EXPECT_TRUE(u->isComplete());
    EXPECT_TRUE(u->isInterrupted());
}

TEST_F(TransactionTest, ListenerRunsWhenItsMilestoneIsSatisfied) {
    auto t = std::make_shared<Transaction>();
    t->addMilestone("a");
    t->addMilestone("b");
    int heard = 0;
    t->listenForSatisfiedMilestone("a", [&] { ++heard; });
    t->begin();
    t->satisfyMilestone("b");
    EXPECT_EQ(heard, 0);
    t->satisfyMilestone("a");
    EXPECT_EQ(heard, 1);
    // Satisfying a milestone twice must not call its listener again.
    t->satisfyMilestone("a");
    EXPECT_EQ(heard, 1);
}

struct WatchRecorder : WatchdogDelegate {
    int fired = 0, cancelled = 0;
    void watchdogFired(Watchdog&) override { ++fired; }
    void watchdogCancelled(Watchdog&) override { ++cancelled; }
};

TEST_F(TransactionTest, WatchdogFiresAtItsTimeOutUnlessInvalidated) {
    auto rec = std::make_shared<WatchRecorder>();
    auto w = std::make_shared<Watchdog>(60.0, nullptr);
    w->setDelegate(rec);
    w->start();
    advance(59s);
    EXPECT_EQ(rec->fired, 0);
    // 59 s + 1 s reaches the 60 s time-out exactly, and that is enough to fire.
    advance(1s);
    EXPECT_EQ(rec->fired, 1);
    EXPECT_TRUE(w->hasFired());

    auto w2 = std::make_shared<Watchdog>(60.0, nullptr);
    w2->setDelegate(rec);
    w2->start();
    w2->invalidate();
    // Twice the time-out passes. Both watchdogs share one recorder, so fired stays at the 1 from
    // the first, and the single cancellation comes from invalidating the second.
    advance(120s);
    EXPECT_EQ(rec->fired, 1);
    EXPECT_EQ(rec->cancelled, 1);
}

}  // namespace
}  // namespace kestros::scene

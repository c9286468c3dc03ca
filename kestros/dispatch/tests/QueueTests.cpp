/*
 * Checks the ordering, identity, suspension and lifetime of queues under a scheduler that holds
 * posted blocks until the test lets them run. A test posts blocks that record into its locals,
 * then calls drain(), moves the clock with advance(), or enters a queue with sync(), and compares
 * the record. Since blocks capture those locals by reference, they have to run or be discarded
 * while the locals still exist. Misuse shows up as an AssertionFailure exception, which leaves the
 * offending call directly or, when thrown inside a posted block and not caught there, comes out of
 * drain().
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

class QueueTest : public testing::DeviceTest {};

TEST_F(QueueTest, SerialQueueRunsAsyncAndSyncInSubmissionOrder) {
    auto q = Queue::createSerial("test.serial");
    std::vector<int> order;
    q->async([&] { order.push_back(1); });
    q->async([&] { order.push_back(2); });
    q->sync([&] { order.push_back(3); });
    // Manual rule: sync runs the blocks pending before it, then itself.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    q->async([&] { order.push_back(4); });
    EXPECT_TRUE(order.size() == 3);
    // drain() returns how many blocks it ran. The first three already ran inside sync(), so just
    // the fourth is counted.
    EXPECT_EQ(drain(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(QueueTest, QueueThatOutlivesATeardownServesAgainAfterIt) {
    // A module's process-wide queue: work left pending at one test's teardown must not wedge it.
    static QueuePtr moduleQueue = Queue::createSerial("test.module-wide");
    int first = 0, second = 0;
    moduleQueue->async([&] { ++first; });
    // The reset has to drop the pending block and also leave the queue able to schedule itself
    // again. If the queue still believed a drain was on its way, the block posted next would never
    // run and second would stay 0.
    resetForTests();
    moduleQueue->async([&] { ++second; });
    drain();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(QueueTest, NothingRunsUntilTheTestDrains) {
    int ran = 0;
    Queue::main()->async([&] { ++ran; });
    Queue::global()->async([&] { ++ran; });
    Queue::createSerial("s")->async([&] { ++ran; });
    // Nor does a block that would be claimed for its sender on an idle queue with threads.
    EXPECT_FALSE(Queue::createSerial("idle")->asyncOrClaim([&] { ++ran; }));
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(mainqueue::hasPending());
    EXPECT_EQ(drain(), 4u);
    EXPECT_EQ(ran, 4);
    EXPECT_FALSE(mainqueue::hasPending());
}

TEST_F(QueueTest, MainQueueDrainRunsOnlyMainWork) {
    std::vector<std::string> seen;
    Queue::global()->async([&] { seen.push_back("global"); });
    Queue::main()->async([&] {
        seen.push_back("main");
        EXPECT_TRUE(Queue::main()->isCurrent());
    });
    // Returns true when it ran something and false when there was nothing to run, as the second
    // call shows. The global block stays pending until the general drain().
    EXPECT_TRUE(mainqueue::drain());
    EXPECT_EQ(seen, (std::vector<std::string>{"main"}));
    EXPECT_FALSE(mainqueue::drain());
    drain();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(QueueTest, MainQueueCallsTheWakerForNewWork) {
    int wakes = 0;
    mainqueue::setWaker([&] { ++wakes; });
    Queue::main()->async([] {});
    Queue::main()->async([] {});  // already scheduled: the drain in flight will reach it
    EXPECT_EQ(wakes, 1);
    // The waker captures a local by reference, so it is removed before that local goes away.
    mainqueue::setWaker(nullptr);
    drain();
}

TEST_F(QueueTest, SyncOntoTheCurrentSerialQueueAsserts) {
    struct Case {
        const char* name;
        bool throughTarget;
    };
    // In the first case the block syncs onto the very queue it runs on. In the second it runs on
    // inner, which targets outer, so outer is busy with it as well and the sync would wait for
    // itself just the same.
    for (Case c : {Case{"direct", false}, Case{"through target", true}}) {
        SCOPED_TRACE(c.name);
        auto outer = Queue::createSerial("outer");
        auto inner = c.throughTarget ? Queue::createSerial("inner", outer) : outer;
        bool threw = false;
        inner->async([&] {
            // Caught inside the block, so the exception does not escape through drain() and the
            // flag can be checked afterwards.
            try {
                outer->sync([] {});
            } catch (const AssertionFailure& e) {
                threw = true;
                EXPECT_NE(std::string(e.what()).find("Assertion failure: ("), std::string::npos);
            }
        });
        drain();
        EXPECT_TRUE(threw);
    }
}

TEST_F(QueueTest, BlocksBehindAFailedAssertionStillRunInOrder) {
    auto q = Queue::createSerial("s");
    std::vector<int> ran;
    q->async([&] { ran.push_back(1); });
    // By now ran holds 1, so the condition is false and the assertion throws out of the first
    // drain(). Blocks 2 and 3 stay queued, and the second drain() runs them in order.
    q->async([&] { KESTROS_ASSERT(ran.empty()); });
    q->async([&] { ran.push_back(2); });
    q->async([&] { ran.push_back(3); });
    EXPECT_THROW(drain(), AssertionFailure);
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(QueueTest, SyncOntoAnotherIdleQueueFromAQueueIsFine) {
    auto a = Queue::createSerial("a");
    auto b = Queue::createSerial("b");
    bool ran = false;
    // The inner block runs inside a's block, so both queues count as current while it executes.
    a->async([&] { b->sync([&] { ran = b->isCurrent() && a->isCurrent(); }); });
    drain();
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, SyncsNestedPastTheInlineRunningStackKnowEveryQueueTheyRunOn) {
    // Deeper than the running stack's inline room, then out again and in once more: each level
    // sees itself and every queue outside it, and none inside it.
    constexpr int kDepth = 80;
    std::vector<QueuePtr> queues;
    for (int i = 0; i < kDepth; ++i) queues.push_back(Queue::createSerial("nest." + std::to_string(i)));
    // The second pass goes down again after the first has fully unwound, so anything left over
    // from the deep descent would show up as a wrong answer.
    for (int pass = 0; pass < 2; ++pass) {
        int wrong = 0;
        int deepest = -1;
        // Checks the current queue before going deeper and again after the nested sync returns, so
        // a level that fails to restore its caller's queue is counted. The nested block copies
        // level, while the queues and counters are shared by reference.
        std::function<void(int)> enter = [&](int level) {
            if (Queue::current() != queues[size_t(level)]) ++wrong;
            if (!queues[0]->isCurrent() || !queues[size_t(level)]->isCurrent()) ++wrong;
            if (level + 1 < kDepth && queues[size_t(level) + 1]->isCurrent()) ++wrong;
            deepest = level;
            if (level + 1 < kDepth) queues[size_t(level) + 1]->sync([&, level] { enter(level + 1); });
            if (Queue::current() != queues[size_t(level)]) ++wrong;
        };
        queues[0]->sync([&] { enter(0); });
        EXPECT_EQ(wrong, 0) << "pass " << pass;
        // Guards against a descent that stops early: wrong would then stay 0 without the deeper
        // levels having been tested. With 80 queues the last level is 79.
        EXPECT_EQ(deepest, kDepth - 1);
        EXPECT_EQ(Queue::current(), nullptr);
    }
}

TEST_F(QueueTest, SyncValueReturnsTheResult) {
    auto q = Queue::createSerial("v");
    EXPECT_EQ(q->syncValue([] { return std::string("x"); }), "x");
}

TEST_F(QueueTest, ConcurrentBarrierWaitsForEarlierAndHoldsLater) {
    auto q = Queue::createConcurrent("c");
    std::vector<std::string> log;
    auto block = [&](std::string name) {
        // name is copied because block() has returned long before drain() calls the closure; log
        // is captured by reference because it outlives the drain.
        return [&log, name] { log.push_back(name); };
    };
    q->async(block("a"));
    q->async(block("b"));
    // The barrier must come after a and b, which were posted before it, and c must not overtake
    // it.
    q->asyncBarrier([&] { log.push_back("barrier"); });
    q->async(block("c"));
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "barrier", "c"}));
}

TEST_F(QueueTest, SuspendedQueueStartsNothingUntilResumedAsOftenAsSuspended) {
    auto q = Queue::createSerial("s");
    int ran = 0;
    q->suspend();
    q->suspend();
    q->async([&] { ++ran; });
    drain();
    EXPECT_EQ(ran, 0);
    // Suspensions are counted: two suspends and one resume leave one outstanding, so the queue
    // still holds its block.
    q->resume();
    drain();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(q->isSuspended());
    q->resume();
    drain();
    EXPECT_EQ(ran, 1);
    // The count is already back to zero, and a resume without a matching suspend asserts.
    EXPECT_THROW(q->resume(), AssertionFailure);
}

TEST_F(QueueTest, SuspendingATargetHoldsTheQueuesThatTargetIt) {
    auto target = Queue::createSerial("t");
    auto q = Queue::createSerial("q", target);
    int ran = 0;
    // q itself is never suspended; its block is held because q runs through its target.
    target->suspend();
    q->async([&] { ++ran; });
    drain();
    EXPECT_EQ(ran, 0);
    target->resume();
    drain();
    EXPECT_EQ(ran, 1);
}

TEST_F(QueueTest, SuspendStopsADrainBetweenBlocks) {
    auto q = Queue::createSerial("s");
    std::vector<int> ran;
    q->async([&] {
        ran.push_back(1);
        // Suspending from inside a block lets that block finish but holds the next one, and
        // drain() returns instead of waiting for it.
        q->suspend();
    });
    q->async([&] { ran.push_back(2); });
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    q->resume();
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(QueueTest, SyncOntoSuspendedQueueAssertsUnderManualScheduler) {
    auto q = Queue::createSerial("s");
    q->suspend();
    // The queue cannot reach the block while it is suspended, so sync() asserts here instead of
    // waiting.
    EXPECT_THROW(q->sync([] {}), AssertionFailure);
    // Balances the suspend before the queue is released.
    q->resume();
}

TEST_F(QueueTest, TargetChainKeepsOrderAndIdentity) {
    auto root = Queue::createSerial("root");
    auto a = Queue::createSerial("a", root);
    auto b = Queue::createSerial("b", root);
    std::vector<std::string> log;
    a->async([&] {
        log.push_back("a1");
        EXPECT_TRUE(a->isCurrent());
        EXPECT_TRUE(root->isCurrent());
        EXPECT_FALSE(b->isCurrent());
        // current() names the queue the block was posted to, while isCurrent() also holds for the
        // queues it targets.
        EXPECT_EQ(Queue::current(), a);
    });
    b->async([&] { log.push_back("b1"); });
    a->async([&] { log.push_back("a2"); });
    drain();
    // a2 was posted after b1 yet runs before it: once a gets its turn it runs all its pending
    // blocks. Posting order is kept within a queue, not between two queues that share a target.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(a->target(), root);
    EXPECT_EQ(Queue::createSerial("d")->target(), Queue::global());
}

TEST_F(QueueTest, SetTargetRejectsCycles) {
    auto a = Queue::createSerial("a");
    auto b = Queue::createSerial("b", a);
    // b already targets a, so this would close the loop a to b to a.
    EXPECT_THROW(a->setTarget(b), AssertionFailure);
}

TEST_F(QueueTest, AssertCurrentNamesTheQueue) {
    auto q = Queue::createSerial("com.test.owner");
    try {
        // Called from the test body, outside any queue, so it must throw, and the message must
        // carry the queue's label.
        q->assertCurrent();
        ADD_FAILURE() << "no assertion";
    } catch (const AssertionFailure& e) {
        EXPECT_NE(std::string(e.what()).find("com.test.owner"), std::string::npos);
    }
    bool ok = false;
    q->async([&] {
        q->assertCurrent();
        ok = true;
    });
    drain();
    EXPECT_TRUE(ok);
    EXPECT_EQ(Queue::current(), nullptr);
}

TEST_F(QueueTest, QueueSpecificDataIsFoundThroughTheTargetChain) {
    // The address serves as the key, not the value, so two statics give two distinct keys.
    static int key;
    static int other;
    auto root = Queue::createSerial("root");
    auto leaf = Queue::createSerial("leaf", root);
    root->setSpecific(&key, std::make_shared<int>(7));
    EXPECT_EQ(leaf->getSpecific(&key), nullptr);  // own data only
    std::shared_ptr<void> seen, missing;
    leaf->async([&] {
        // Starts at the queue running the block and follows its targets, so it finds the value
        // stored on root although the block runs on leaf. Off any queue the same call gives null,
        // as checked further down.
        seen = Queue::getSpecificCurrent(&key);
        missing = Queue::getSpecificCurrent(&other);
    });
    drain();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*static_cast<int*>(seen.get()), 7);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(Queue::getSpecificCurrent(&key), nullptr);
    // Setting null removes the entry.
    root->setSpecific(&key, nullptr);
    EXPECT_EQ(root->getSpecific(&key), nullptr);
}

TEST_F(QueueTest, AfterRunsAtTheDeadlineOfTheProcessClock) {
    auto q = Queue::createSerial("t");
    std::vector<int> ran;
    // Posted in reverse order, so the result shows that deadlines decide: nothing at 999 ms, the
    // first block at 1000 ms, the second at 2000 ms.
    q->after(2s, [&] { ran.push_back(2); });
    q->after(1s, [&] { ran.push_back(1); });
    advance(999ms);
    EXPECT_TRUE(ran.empty());
    advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    advance(1s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(QueueTest, AfterBlocksPostedByAfterBlocksRunWithinOneAdvance) {
    auto q = Queue::createSerial("t");
    std::vector<int64_t> at;
    std::function<void()> tick = [&] {
        at.push_back(clock().monotonicNanoseconds());
        // Posts itself again after the first and second run, which gives runs at 10, 20 and 30 s
        // after the start.
        if (at.size() < 3) q->after(10s, tick);
    };
    int64_t start = clock().monotonicNanoseconds();
    q->after(10s, tick);
    // The clock has to stop at each deadline on the way. If it jumped straight to the end of the
    // minute, the first block would record 60 s instead of 10 s.
    advance(1min);
    ASSERT_EQ(at.size(), 3u);
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i] - start, int64_t(i + 1) * 10'000'000'000);
}

TEST_F(QueueTest, FinalizerRunsOnceOnTheTargetWhenTheQueueIsReleased) {
    auto target = Queue::createSerial("target");
    int finalized = 0;
    bool onTarget = false;
    {
        // The handle goes out of scope with a block still pending, so the finalizer cannot run
        // until the drain has dealt with that block.
        auto q = Queue::createSerial("q", target);
        q->setFinalizer([&] {
            ++finalized;
            onTarget = target->isCurrent();
        });
        q->async([] {});
    }
    drain();  // the pending block keeps the queue alive until it ran
    EXPECT_EQ(finalized, 1);
    EXPECT_TRUE(onTarget);
}

TEST_F(QueueTest, DrainAssertsOnEndlessSelfReposting) {
    // The lowered cap keeps the loop short.
    setDrainCapForTests(1000);  // the teardown puts the default back
    auto q = Queue::createSerial("loop");
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        // Every run posts a successor, so the queue never empties and drain() can stop only by
        // hitting its cap.
        q->async(again);
    };
    q->async(again);
    EXPECT_ASSERTION_FAILURE(drain(), "drain: work keeps re-posting itself");
    EXPECT_GE(runs, 1000);
}

TEST_F(QueueTest, ResetDiscardsPendingWork) {
    int ran = 0;
    Queue::main()->async([&] { ++ran; });
    // The reset must undo three things: the pending block, this suspension, and the timed block
    // below. Advancing 2 s afterwards passes the 1 s deadline, which shows the timed block is gone
    // too.
    Queue::main()->suspend();
    Queue::global()->after(1s, [&] { ++ran; });
    resetForTests();
    EXPECT_FALSE(Queue::main()->isSuspended());
    advance(2s);
    EXPECT_EQ(ran, 0);
}

TEST_F(QueueTest, OnceRunsOnlyTheFirstBlock) {
    Once once;
    int n = 0;
    once([&] { ++n; });
    // If this ran as well, n would be 11.
    once([&] { n += 10; });
    EXPECT_EQ(n, 1);
}

TEST_F(QueueTest, APrivatePoolRunsUnderTheManualSchedulerLikeAnyQueue) {
    auto pool = Queue::createThreadPool("com.example.pool", 3, 40);
    auto serial = Queue::createSerial("com.example.pool.serial", pool);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) serial->async([&, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    bool current = false;
    // Entering the serial queue also makes the pool current, because the pool is its target.
    serial->sync([&] { current = pool->isCurrent(); });
    EXPECT_TRUE(current);
}

}  // namespace
}  // namespace kestros::dispatch

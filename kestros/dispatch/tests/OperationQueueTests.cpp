// Operation queues: plain and asynchronous operations, concurrency, cancellation, waiting, and the
// condition the test operations wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kestros/dispatch/Condition.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

// Finishes only when told, from any thread.
class AsyncOperation : public Operation {
public:
    // start() returns while the operation is still executing, so the queue keeps counting it until
    // complete() sets the finished flag.
    bool isAsynchronous() const override { return true; }
    void start() override {
        willChangeValueForKey("isExecuting");
        setExecutingFlag(true);
        didChangeValueForKey("isExecuting");
        started = true;
    }
    // Both "will" calls come before either flag changes and both "did" calls come after, with
    // isFinished first in each pair. StateChangesAreAnnouncedBeforeAndAfter compares this exact
    // sequence, so reordering the lines breaks it.
    void complete() {
        willChangeValueForKey("isFinished");
        willChangeValueForKey("isExecuting");
        setFinishedFlag(true);
        setExecutingFlag(false);
        didChangeValueForKey("isFinished");
        didChangeValueForKey("isExecuting");
    }
    // Stays true after complete(), unlike the executing flag, so it tells whether start() was ever
    // called.
    std::atomic<bool> started{false};
};

class OperationQueueTest : public testing::DeviceTest {};

TEST_F(OperationQueueTest, SerialQueueRunsOneAsynchronousOperationAtATime) {
    auto queue = OperationQueue::create("test.ops");
    queue->setMaxConcurrentOperationCount(1);
    auto a = std::make_shared<AsyncOperation>();
    auto b = std::make_shared<AsyncOperation>();
    std::vector<std::string> done;
    a->setCompletionBlock([&] { done.push_back("a"); });
    b->setCompletionBlock([&] { done.push_back("b"); });
    queue->addOperation(a);
    queue->addOperation(b);
    drain();
    EXPECT_TRUE(a->started);
    EXPECT_FALSE(b->started);
    // With a limit of one, a is executing and b is still waiting; both count until they finish.
    EXPECT_EQ(queue->operationCount(), 2u);
    // Finishing a frees the single slot, and the drain that follows is what starts b.
    a->complete();
    drain();
    EXPECT_TRUE(b->started);
    b->complete();
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(1s));
    drain();
    EXPECT_EQ(done, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST_F(OperationQueueTest, StateChangesAreAnnouncedBeforeAndAfter) {
    auto queue = OperationQueue::create();
    auto op = std::make_shared<AsyncOperation>();
    std::vector<std::string> seen;
    // Registered before the operation is added, so the change made in start() is seen too. The
    // observer gets two calls per change, with prior true for the first.
    op->addObserver([&](Operation&, std::string_view key, bool prior) {
        seen.push_back(std::string(prior ? "will " : "did ") + std::string(key));
    });
    queue->addOperation(op);
    drain();
    op->cancel();
    // The second cancel must announce nothing: the expected list holds a single isCancelled pair.
    op->cancel();
    op->complete();
    EXPECT_EQ(seen, (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isCancelled", "did isCancelled",
                                              "will isFinished", "will isExecuting", "did isFinished", "did isExecuting"}));
}

TEST_F(OperationQueueTest, CancelAllReachesEveryOperationAndPlainOnesStillFinish) {
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto running = std::make_shared<AsyncOperation>();
    int ran = 0;
    auto waiting = BlockOperation::create([&] { ++ran; });
    queue->addOperation(running);
    queue->addOperation(waiting);
    // This drain starts the first operation and leaves the second queued, so the cancellation
    // below meets one in each state.
    drain();
    queue->cancelAllOperations();
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(waiting->isCancelled());
    // The asynchronous one goes on until it ends its work; the plain one finishes without running.
    EXPECT_TRUE(running->isExecuting());
    // This frees the slot. The wait below then succeeds only if the cancelled block operation also
    // reaches finished, although its block is never called.
    running->complete();
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(1s));
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(waiting->isFinished());
}

TEST_F(OperationQueueTest, WaitsEndAtTheirTimeOut) {
    auto queue = OperationQueue::create();
    auto op = std::make_shared<AsyncOperation>();
    queue->addOperation(op);
    // Nothing calls complete() during either wait, so both can end only by running out of time and
    // return false.
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(2s));
    EXPECT_FALSE(op->waitUntilFinished(1s));
    op->complete();
    EXPECT_TRUE(op->waitUntilFinished(1s));
}

TEST_F(OperationQueueTest, DependentOperationWaitsForItsDependency) {
    auto queue = OperationQueue::create();
    std::vector<std::string> order;
    auto first = std::make_shared<AsyncOperation>();
    auto second = BlockOperation::create([&] { order.push_back("second"); });
    second->addDependency(first);
    // The dependent goes in first and no concurrency limit is set here, so it is the dependency
    // that holds it back, not its place in the queue.
    queue->addOperation(second);
    queue->addOperation(first);
    drain();
    EXPECT_TRUE(order.empty());
    first->complete();
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"second"}));
}

TEST_F(OperationQueueTest, ConditionWaitGivesTheLockUpUntilSignalled) {
    Condition condition;
    bool flag = false;
    Queue::global()->after(5s, [&] {
        // The test holds this same lock when it enters wait(), so the block can set the flag only
        // if wait() has given the lock up. It is due at 5 s, well within the 10 s allowed.
        std::lock_guard l(condition);
        flag = true;
        condition.signal();
    });
    std::unique_lock l(condition);
    while (!flag) ASSERT_TRUE(condition.wait(10s));
    EXPECT_TRUE(flag);
    // Nobody signals a second time, so this wait runs out and returns false.
    EXPECT_FALSE(condition.wait(1s));
}

}  // namespace
}  // namespace kestros::dispatch

#pragma once

// Operations and operation queues. An operation is one piece of work with state flags (ready,
// executing, finished, cancelled) whose changes are announced to observers, before and after each
// change, by key ("isExecuting", "isFinished", "isCancelled"). A queue starts the operations added
// to it, at most maxConcurrentOperationCount at a time (default: no limit), each on a thread of
// the queue's dispatch queue, and forgets an operation once it announces isFinished.
//
// A plain operation runs main() in start() and is finished when main() returns. An asynchronous
// operation (isAsynchronous() true) keeps its own flags: its start() begins the work and returns,
// and it announces isFinished itself later, from any thread.
//
// Waits run on the process clock: under the manual scheduler they run other queues' work (see
// Scheduler.h).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    // (key, prior): prior is true for the announcement before the change, false after it.
    using Observer = std::function<void(Operation& operation, std::string_view key, bool prior)>;

    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // A plain operation: finished at once when cancelled before it started, else executing, main(),
    // finished. Asynchronous operations override it.
    virtual void start();
    virtual void main() {}
    // Sets isCancelled (announced as "isCancelled"); it does not stop work by itself.
    virtual void cancel();

    virtual bool isCancelled() const { return cancelled_.load(); }
    virtual bool isExecuting() const { return executing_.load(); }
    virtual bool isFinished() const { return finished_.load(); }
    virtual bool isAsynchronous() const { return false; }
    bool isReady() const;

    // Runs once, after the operation is finished, on a global queue.
    void setCompletionBlock(Block block);
    // Dependencies: the operation is not ready before they are finished.
    void addDependency(const std::shared_ptr<Operation>& other);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Blocks until finished (the process clock; false at the time-out).
    bool waitUntilFinished(Duration timeout = kForever);

    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t id);

    // The announcements (also for subclasses that keep their own flags).
    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

protected:
    // For plain operations: the flags that start() keeps.
    void setExecutingFlag(bool executing);
    void setFinishedFlag(bool finished);

private:
    friend class OperationQueue;
    void announce(std::string_view key, bool prior);
    void finishedAnnounced();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::string name_;
    mutable std::mutex m_;
    std::vector<std::pair<uint64_t, Observer>> observers_;
    uint64_t nextObserver_ = 1;
    Block completion_;
    bool completionRan_ = false;
    std::vector<std::weak_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::condition_variable finishedCv_;
    bool queued_ = false;
};
using OperationPtr = std::shared_ptr<Operation>;

// An operation that runs one block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> create(Block block) { return std::make_shared<BlockOperation>(std::move(block)); }
    void main() override {
        if (block_) block_();
    }

private:
    Block block_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    // Operations run on threads of a queue of its own (targeting the default global queue).
    static std::shared_ptr<OperationQueue> create(std::string name = {});
    // The queue whose operations run on the main queue (one at a time).
    static std::shared_ptr<OperationQueue> main();
    // The operation queue whose operation is running on this thread, or none.
    static std::shared_ptr<OperationQueue> current();

    ~OperationQueue();

    // An operation added twice, or one already finished, executing or in another queue, is
    // refused (asserts).
    void addOperation(const OperationPtr& operation);
    void addOperationWithBlock(Block block);
    // Cancels every operation the queue holds (each gets cancel()).
    void cancelAllOperations();
    // Blocks until the queue holds no operation.
    bool waitUntilAllOperationsAreFinished(Duration timeout = kForever);

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    // A suspended queue starts no new operation (those running go on).
    void setSuspended(bool suspended);
    bool isSuspended() const;

    std::vector<OperationPtr> operations() const;
    size_t operationCount() const;
    const std::string& name() const { return name_; }

    struct Impl;
    explicit OperationQueue(std::string name, QueuePtr queue, bool serialMain);

private:
    void startReady();
    void operationFinished(const OperationPtr& operation);

    std::string name_;
    QueuePtr queue_;
    bool mainQueue_;
    mutable std::mutex m_;
    std::vector<OperationPtr> operations_;  // in the order added
    std::vector<Operation*> started_;
    int maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
    bool suspended_ = false;
    std::condition_variable emptyCv_;
};
using OperationQueuePtr = std::shared_ptr<OperationQueue>;

}  // namespace kestros::dispatch

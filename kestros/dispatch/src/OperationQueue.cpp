/*
 * Runs operations in the order they were added, as far as their dependencies, the concurrency
 * limit and suspension allow. Operations report state changes through key announcements; the queue
 * observes each operation it holds, and a finished or ready announcement leads back to
 * startReady(), which hands work to the underlying dispatch queue. An operation stays listed, and
 * keeps its slot, until its finish is announced. Observers and the dispatch queue are called with
 * no lock held, since they come back into these methods.
 */
#include "kestros/dispatch/OperationQueue.h"

#include <algorithm>

#include "Core.h"
#include "kestros/base/Assert.h"

namespace kestros::dispatch {

namespace {

constexpr std::string_view kIsExecuting = "isExecuting";
constexpr std::string_view kIsFinished = "isFinished";
constexpr std::string_view kIsCancelled = "isCancelled";
constexpr std::string_view kIsReady = "isReady";

// Set only while an operation's start() runs on this thread; weak, so that a worker does not keep
// a queue alive.
thread_local std::weak_ptr<OperationQueue> tCurrentQueue;

}  // namespace

// Operation.

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start() {
    if (isExecuting() || isFinished()) return;
    // A cancelled operation skips main() but still announces its finish; without that its queue
    // would never drop it and its dependents would never be told.
    if (isCancelled()) {
        willChangeValueForKey(kIsFinished);
        finished_ = true;
        didChangeValueForKey(kIsFinished);
        return;
    }
    willChangeValueForKey(kIsExecuting);
    executing_ = true;
    didChangeValueForKey(kIsExecuting);
    main();
    willChangeValueForKey(kIsFinished);
    willChangeValueForKey(kIsExecuting);
    executing_ = false;
    // Both flags change before either announcement, so an observer of either key sees the
    // operation finished and no longer executing. The finished key goes last because it sets off
    // the completion block and the dependents.
    finished_ = true;
    didChangeValueForKey(kIsExecuting);
    didChangeValueForKey(kIsFinished);
}

// Only raises the flag and announces it: a main() already running has to look at the flag itself,
// and an operation not yet started still goes through start() to finish.
void Operation::cancel() {
    if (cancelled_.load()) return;
    willChangeValueForKey(kIsCancelled);
    cancelled_ = true;
    didChangeValueForKey(kIsCancelled);
}

bool Operation::isReady() const {
    std::lock_guard l(m_);
    // A dependency that no longer exists counts as finished. startReady() calls this with the
    // queue's lock held, so the lock order is queue first, then operation.
    for (auto& w : dependencies_)
        if (auto d = w.lock(); d && !d->isFinished()) return false;
    return true;
}

void Operation::setCompletionBlock(Block block) {
    std::lock_guard l(m_);
    completion_ = std::move(block);
}

void Operation::addDependency(const std::shared_ptr<Operation>& other) {
    if (!other || other.get() == this) return;
    {
        // The two locks are taken one after the other, never together, so two threads linking the
        // same pair in opposite directions cannot block each other.
        std::lock_guard l(m_);
        dependencies_.push_back(other);
    }
    std::lock_guard l(other->m_);
    other->dependents_.push_back(weak_from_this());
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<Operation>> out;
    for (auto& w : dependencies_)
        if (auto d = w.lock()) out.push_back(std::move(d));
    return out;
}

bool Operation::waitUntilFinished(Duration timeout) {
    std::unique_lock l(m_);
    return detail::waitUntil(l, finishedCv_, detail::deadlineAfter(timeout), [&] { return isFinished(); });
}

uint64_t Operation::addObserver(Observer observer) {
    std::lock_guard l(m_);
    uint64_t id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void Operation::removeObserver(uint64_t id) {
    std::lock_guard l(m_);
    std::erase_if(observers_, [id](auto& entry) { return entry.first == id; });
}

void Operation::willChangeValueForKey(std::string_view key) { announce(key, true); }

void Operation::didChangeValueForKey(std::string_view key) {
    // Observers hear of the finish first, so the owning queue has dropped the operation before its
    // dependents are told to look again. Code that keeps its own finished state has to announce
    // this key, or none of this happens.
    announce(key, false);
    if (key == kIsFinished && isFinished()) finishedAnnounced();
}

// These setters announce nothing; the caller puts the will and did calls around them.
void Operation::setExecutingFlag(bool executing) { executing_ = executing; }
void Operation::setFinishedFlag(bool finished) { finished_ = finished; }

void Operation::announce(std::string_view key, bool prior) {
    // Works on a copy because an observer may lock this operation again, as the queue's does
    // through isReady(). An observer removed during an announcement may therefore still be called
    // once.
    std::vector<Observer> observers;
    {
        std::lock_guard l(m_);
        for (auto& entry : observers_) observers.push_back(entry.second);
    }
    for (auto& o : observers) o(*this, key, prior);
}

void Operation::finishedAnnounced() {
    Block completion;
    std::vector<std::shared_ptr<Operation>> dependents;
    {
        // Taking the lock after the finished flag was set also closes a gap: a waiter that saw the
        // flag unset is by now really waiting, so the notify below reaches it.
        std::lock_guard l(m_);
        // A second finish announcement does not queue the completion block again, and a block set
        // after the first one never runs.
        if (!completionRan_) {
            completionRan_ = true;
            completion = std::move(completion_);
            completion_ = nullptr;
        }
        for (auto& w : dependents_)
            if (auto d = w.lock()) dependents.push_back(std::move(d));
    }
    finishedCv_.notify_all();
    if (completion) Queue::global()->async(std::move(completion));
    // Tells dependents to check again, not that they are ready: if C depends on A and B, the end
    // of A makes C's queue look and pass it over, and the end of B gets it started.
    for (auto& d : dependents) {
        d->willChangeValueForKey(kIsReady);
        d->didChangeValueForKey(kIsReady);
    }
}

// OperationQueue.

OperationQueue::OperationQueue(std::string name, QueuePtr queue, bool serialMain)
    : name_(std::move(name)), queue_(std::move(queue)), mainQueue_(serialMain) {
    if (mainQueue_) maxConcurrent_ = 1;
}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    // Concurrent whatever the limit is, since startReady() does the limiting.
    auto queue = Queue::createConcurrent(name.empty() ? std::string("kestros.operationqueue") : name);
    return std::make_shared<OperationQueue>(std::move(name), std::move(queue), false);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
    // The pointer is never deleted, so the main queue stays usable during process exit.
    static auto* shared = new std::shared_ptr<OperationQueue>(
        std::make_shared<OperationQueue>("com.quillon.mainqueue", Queue::main(), true));
    return *shared;
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
    if (auto q = tCurrentQueue.lock()) return q;
    if (Queue::main()->isCurrent()) return main();
    return nullptr;
}

void OperationQueue::addOperation(const OperationPtr& operation) {
    if (!operation) return;
    {
        // Check and mark share the operation's lock, so two threads adding the same operation
        // cannot both pass.
        std::lock_guard ol(operation->m_);
        KESTROS_ASSERT(!operation->queued_ && !operation->isExecuting() && !operation->isFinished());
        operation->queued_ = true;
    }
    // Both references are weak: the operation stores this observer, so a strong one to itself
    // would keep it alive forever, and one to the queue would tie the queue's life to it.
    std::weak_ptr<OperationQueue> weak = weak_from_this();
    std::weak_ptr<Operation> weakOperation = operation;
    operation->addObserver([weak, weakOperation](Operation& op, std::string_view key, bool prior) {
        if (prior) return;
        auto self = weak.lock();
        if (!self) return;
        if (key == kIsFinished && op.isFinished()) {
            if (auto strong = weakOperation.lock()) self->operationFinished(strong);
        } else if (key == kIsReady) {
            self->startReady();
        }
    });
    {
        std::lock_guard l(m_);
        operations_.push_back(operation);
    }
    // Needed for an operation with nothing left to wait for, as no ready announcement will come
    // for it.
    startReady();
}

void OperationQueue::addOperationWithBlock(Block block) { addOperation(BlockOperation::create(std::move(block))); }

void OperationQueue::cancelAllOperations() {
    // Copied so that cancel() runs its observers without the queue's lock. The operations stay
    // listed until they finish, which on a suspended queue means after it resumes.
    std::vector<OperationPtr> all;
    {
        std::lock_guard l(m_);
        all = operations_;
    }
    for (auto& op : all) op->cancel();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Duration timeout) {
    std::unique_lock l(m_);
    return detail::waitUntil(l, emptyCv_, detail::deadlineAfter(timeout), [&] { return operations_.empty(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard l(m_);
        // Zero selects the default and a negative count means no limit, as startReady() reads it.
        // Lowering the limit stops nothing already started.
        maxConcurrent_ = mainQueue_ ? 1 : (count == 0 ? kDefaultMaxConcurrentOperationCount : count);
    }
    startReady();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard l(m_);
    return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard l(m_);
        // Holds back only new starts; operations already handed to the dispatch queue go on.
        suspended_ = suspended;
    }
    if (!suspended) startReady();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard l(m_);
    return suspended_;
}

std::vector<OperationPtr> OperationQueue::operations() const {
    std::lock_guard l(m_);
    return operations_;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard l(m_);
    return operations_.size();
}

void OperationQueue::startReady() {
    std::vector<OperationPtr> toStart;
    {
        std::lock_guard l(m_);
        if (suspended_) return;
        for (auto& op : operations_) {
            // Counts what was started earlier plus what this pass picked: with a limit of 3 and
            // two started, one more is taken and the loop ends. An operation that is not ready is
            // skipped without holding up those behind it.
            if (maxConcurrent_ >= 0 && started_.size() + toStart.size() >= size_t(maxConcurrent_)) break;
            if (std::find(started_.begin(), started_.end(), op.get()) != started_.end()) continue;
            if (!op->isReady()) continue;
            toStart.push_back(op);
        }
        // Marked before the lock goes, or a concurrent call could start the same operation twice.
        // The raw pointers stay valid because operations_ holds each one until operationFinished()
        // removes both entries.
        for (auto& op : toStart) started_.push_back(op.get());
    }
    std::weak_ptr<OperationQueue> weak = weak_from_this();
    for (auto& op : toStart)
        queue_->async([weak, op] {
            // Restored afterwards because one operation's block can run inside another's on the
            // same thread, through an inline sync.
            auto previous = tCurrentQueue;
            tCurrentQueue = weak;
            op->start();
            tCurrentQueue = previous;
        });
}

void OperationQueue::operationFinished(const OperationPtr& operation) {
    {
        std::lock_guard l(m_);
        auto it = std::find(operations_.begin(), operations_.end(), operation);
        if (it == operations_.end()) return;  // announced twice
        // This may drop the queue's last reference; the caller's own keeps the pointer valid for
        // the next line.
        operations_.erase(it);
        std::erase(started_, operation.get());
    }
    emptyCv_.notify_all();
    // The finish freed a slot, which an operation held back by the limit can now take.
    startReady();
}

}  // namespace kestros::dispatch

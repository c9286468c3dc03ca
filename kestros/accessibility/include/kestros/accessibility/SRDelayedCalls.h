#pragma once

// Delayed calls on the main queue grouped by target, so that an object can cancel every call it
// still has pending (before it goes, or before it asks again), and the access queue: a
// reader-writer queue whose writing blocks run alone, with a timer on it that replaces the block it
// still holds when scheduled again. Delays are read on the process clock.

#include <memory>
#include <string>

#include "kestros/accessibility/SRThread.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::accessibility {

class SRMainThreadCalls {
public:
    // Runs call on the main queue delaySeconds from now unless the target's calls are cancelled
    // first. target is an identity only, never dereferenced.
    static void performAfter(const void* target, double delaySeconds, SRCall call);
    static void cancelAll(const void* target);
    // Calls of the target still waiting.
    static size_t pendingCount(const void* target);
};

class SRAccessQueue {
public:
    explicit SRAccessQueue(std::string label);

    // Readers run side by side; a writing block runs alone. The synchronous forms wait; a
    // synchronous block must not call a synchronous form of the same queue.
    void performSynchronousReadingBlock(const SRCall& block);
    void performSynchronousWritingBlock(const SRCall& block);
    void performAsynchronousReadingBlock(SRCall block);
    void performAsynchronousWritingBlock(SRCall block);
    // True in a block of this queue.
    bool isCurrent() const { return queue_->isCurrent(); }
    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    dispatch::QueuePtr queue_;
};

// A timer whose block runs as a writing block of its access queue; scheduling again cancels the
// block still pending. Thread-safe.
class SRAccessQueueTimer {
public:
    explicit SRAccessQueueTimer(std::shared_ptr<SRAccessQueue> queue);
    ~SRAccessQueueTimer();  // cancels

    void afterDelay(double delaySeconds, SRCall block);
    void cancel();
    bool isPending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestros::accessibility

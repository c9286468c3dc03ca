/*
 * Runs blocks later on the main queue and offers a concurrent queue with shared reads and
 * exclusive writes. Delayed calls are tracked by id in one shared table: scheduling adds an id,
 * firing removes it, and cancelling drops the target's ids, so the queued block finds nothing and
 * returns. The timer uses a single generation number instead, and passes its block on to the
 * access queue as a writer. Cancelling never removes a block from the main queue; it only makes it
 * do nothing.
 */
#include "kestros/accessibility/SRDelayedCalls.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::accessibility {

namespace {

time::Duration seconds(double s) { return time::Duration(SRDelayNanoseconds(s)); }

struct Targets {
    std::mutex mutex;
    uint64_t nextId = 1;  // never reused, so a cancelled call can never pass for a later one
    // Targets are compared by address and never dereferenced here. An entry goes away with its
    // last id.
    std::map<const void*, std::set<uint64_t>> pending;
};

Targets& targets() {
    // Never freed, so a block that fires late still finds a live mutex; a reset empties the table
    // but leaves nextId running.
    static Targets* t = [] {
        auto* made = new Targets;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->pending.clear();
        });
        return made;
    }();
    return *t;
}

}  // namespace

void SRMainThreadCalls::performAfter(const void* target, double delaySeconds, SRCall call) {
    uint64_t id;
    {
        auto& t = targets();
        std::lock_guard l(t.mutex);
        id = t.nextId++;
        // Recorded before the block is queued, or a very short delay could fire first and look
        // cancelled.
        t.pending[target].insert(id);
    }
    dispatch::Queue::main()->after(seconds(delaySeconds), [target, id, call = std::move(call)] {
        {
            auto& t = targets();
            std::lock_guard l(t.mutex);
            auto it = t.pending.find(target);
            if (it == t.pending.end() || it->second.erase(id) == 0) return;  // cancelled
            if (it->second.empty()) t.pending.erase(it);
        }
        // Runs with the mutex released, so the call may itself schedule or cancel; a cancel from
        // here on comes too late.
        call();
    });
}

void SRMainThreadCalls::cancelAll(const void* target) {
    auto& t = targets();
    std::lock_guard l(t.mutex);
    t.pending.erase(target);
}

size_t SRMainThreadCalls::pendingCount(const void* target) {
    auto& t = targets();
    std::lock_guard l(t.mutex);
    auto it = t.pending.find(target);
    return it == t.pending.end() ? 0 : it->second.size();
}

SRAccessQueue::SRAccessQueue(std::string label) : queue_(dispatch::Queue::createConcurrent(std::move(label))) {}

void SRAccessQueue::performSynchronousReadingBlock(const SRCall& block) { queue_->sync(block); }
void SRAccessQueue::performSynchronousWritingBlock(const SRCall& block) { queue_->syncBarrier(block); }
void SRAccessQueue::performAsynchronousReadingBlock(SRCall block) { queue_->async(std::move(block)); }
void SRAccessQueue::performAsynchronousWritingBlock(SRCall block) { queue_->asyncBarrier(std::move(block)); }

struct SRAccessQueueTimer::State {
    std::shared_ptr<SRAccessQueue> queue;
    mutable std::mutex mutex;
    uint64_t generation = 0;
    bool pending = false;
};

SRAccessQueueTimer::SRAccessQueueTimer(std::shared_ptr<SRAccessQueue> queue) : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
}

SRAccessQueueTimer::~SRAccessQueueTimer() { cancel(); }

void SRAccessQueueTimer::afterDelay(double delaySeconds, SRCall block) {
    uint64_t generation;
    {
        std::lock_guard l(state_->mutex);
        // Arming again replaces the earlier delay: after two calls the generation is 2, so the
        // block holding 1 returns unrun.
        generation = ++state_->generation;
        state_->pending = true;
    }
    std::weak_ptr<State> weak = state_;
    // The delay is spent on the main queue's timer list; the block then runs as a writer.
    dispatch::Queue::main()->after(seconds(delaySeconds), [weak, generation, block = std::move(block)]() mutable {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard l(s->mutex);
            if (s->generation != generation) return;
        }
        s->queue->performAsynchronousWritingBlock([weak, generation, block = std::move(block)] {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard l(s->mutex);
                if (s->generation != generation) return;  // cancelled or replaced on the way
                // Cleared before the block runs, so a block that arms the timer again keeps its
                // new pending flag.
                s->pending = false;
            }
            block();
        });
    });
}

void SRAccessQueueTimer::cancel() {
    std::lock_guard l(state_->mutex);
    ++state_->generation;
    state_->pending = false;
}

bool SRAccessQueueTimer::isPending() const {
    std::lock_guard l(state_->mutex);
    return state_->pending;
}

}  // namespace kestros::accessibility

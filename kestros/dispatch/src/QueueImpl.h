#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core.h"
#include "GroupState.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

namespace detail {
struct PrivatePool;
}

struct Item {
    Block fn{};
    bool barrier = false;
    // Forwarded work of a queue that targets this one (not a user block).
    bool internal = false;
    // The group the block belongs to, left once the block has run (or was dropped).
    detail::GroupHold group{};
};

struct Queue::Impl {
    enum class Root { None, Pool, Main };

    Queue* self = nullptr;
    std::string label;
    QueueKind kind = QueueKind::Serial;
    Root root = Root::None;
    Priority priority = Priority::Default;

    mutable detail::QueueLock m;
    QueuePtr target;  // never null for Root::None
    // Root::Pool made by createThreadPool: its own workers instead of the global pool's.
    std::shared_ptr<detail::PrivatePool> privatePool;
    detail::Ring<Item> items;
    // Serial: the ring a drain trades with items (touched only by the drain).
    detail::Ring<Item> drainSpare;
    int suspendCount = 0;
    // suspendCount > 0, readable without the lock by a drain between the blocks it took.
    std::atomic<bool> suspendedHint{false};
    // Serial: a drain of this queue is queued on the target, running, or held by an inline sync.
    bool scheduled = false;
    alignas(64) std::unordered_map<const void*, std::shared_ptr<void>> specific;
    // Concurrent: blocks handed to the target and not finished yet.
    int running = 0;
    bool barrierRunning = false;
    Block finalizer;

    static Impl& of(const Queue& q) { return *q.impl_; }
    QueuePtr shared() { return self->shared_from_this(); }

    void push(Item it);
    // Hands one task to the context this queue runs on (target queue or executor).
    void forward(Block task);
    // Hands several at once (and empties `tasks`).
    void forwardAll(std::vector<Block>& tasks);
    void scheduleDrain();
    void drainSerial();
    void pumpLocked(std::vector<Block>& out);
    void finishConcurrent(bool barrier);
    void releaseSerial();
    // Puts blocks a drain took but did not run back in front of the queue.
    // `handOver`, when given, is marked under the same lock (the drain stays scheduled).
    void putBack(detail::Ring<Item>& rest, detail::HandOver* handOver = nullptr);
    // A drain past its budget hands its context on (see drainSerial).
    bool yieldDue() const;
    void sync(const Block& b, bool barrier);
    void syncManual(const Block& b);
    void resetForTests();
    // Destroys the pending blocks only, leaving suspension and the rest as they are.
    void dropItemsForTests();
};

}  // namespace kestros::dispatch

#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

struct Item {
    Block fn;
    bool barrier = false;
    // Forwarded work of a queue that targets this one (not a user block).
    bool internal = false;
};

struct Queue::Impl {
    enum class Root { None, Pool, Main };

    Queue* self = nullptr;
    std::string label;
    QueueKind kind = QueueKind::Serial;
    Root root = Root::None;
    Priority priority = Priority::Default;

    mutable std::mutex m;
    QueuePtr target;  // never null for Root::None
    std::deque<Item> items;
    int suspendCount = 0;
    // Serial: a drain of this queue is queued on the target, running, or held by an inline sync.
    bool scheduled = false;
    // Concurrent: blocks handed to the target and not finished yet.
    int running = 0;
    bool barrierRunning = false;
    std::unordered_map<const void*, std::shared_ptr<void>> specific;
    Block finalizer;

    static Impl& of(const Queue& q) { return *q.impl_; }
    QueuePtr shared() { return self->shared_from_this(); }

    void push(Item it);
    // Hands one task to the context this queue runs on (target queue or executor).
    void forward(Block task);
    void scheduleDrain();
    void drainSerial();
    void pumpLocked(std::vector<Block>& out);
    void finishConcurrent(bool barrier);
    void releaseSerial();
    void sync(const Block& b, bool barrier);
    void syncManual(const Block& b);
    void resetForTests();
};

}  // namespace kestros::dispatch

#include "kestros/fku/Monitor.h"

#include <deque>
#include <mutex>

namespace kestros::fku::concurrency {

struct Monitor::Pending {
    std::mutex m;
    bool closed = false;
    std::deque<dispatch::Block> high;
    std::deque<dispatch::Block> normal;

    // One pump runs per queued block; it takes whichever block is most urgent now, or nothing
    // once the monitor is gone.
    dispatch::Block next() {
        std::lock_guard l(m);
        if (closed) return {};
        auto& from = high.empty() ? normal : high;
        if (from.empty()) return {};
        dispatch::Block b = std::move(from.front());
        from.pop_front();
        return b;
    }

    // Work still queued when the monitor dies belongs to it (it captures the owner): it is
    // dropped, never run on a dead object.
    void close() {
        std::deque<dispatch::Block> dropHigh, dropNormal;
        {
            std::lock_guard l(m);
            closed = true;
            dropHigh.swap(high);
            dropNormal.swap(normal);
        }
        // Blocks are destroyed outside the lock: their captures may release groups whose
        // notifications queue more work.
    }
};

namespace {

// Leaves the group even when the block fails, so that waiters are not held by a lost entry.
struct Leave {
    dispatch::Group& g;
    ~Leave() { g.leave(); }
};

void enqueue(const std::shared_ptr<Monitor::Pending>& pending, const dispatch::QueuePtr& queue,
             dispatch::Group group, int priority, dispatch::Block b) {
    {
        std::lock_guard l(pending->m);
        if (pending->closed) return;
        (priority == Monitor::kPriorityHigh ? pending->high : pending->normal).push_back(std::move(b));
    }
    group.enter();
    // The pump holds only the shared state, never the monitor itself.
    queue->async([p = pending, g = group]() mutable {
        Leave leave{g};
        if (dispatch::Block block = p->next()) block();
    });
}

}  // namespace

Monitor::Monitor(std::string name)
    : name_(std::move(name)), queue_(dispatch::Queue::createSerial(name_)), pending_(std::make_shared<Pending>()) {}

Monitor::Monitor(const Monitor& parent, std::string name)
    : name_(std::move(name)),
      queue_(dispatch::Queue::createSerial(name_, parent.queue_)),
      pending_(std::make_shared<Pending>()) {}

Monitor::~Monitor() { pending_->close(); }

void Monitor::execute(int priority, dispatch::Block b) const {
    if (!b) return;
    enqueue(pending_, queue_, group_, priority, std::move(b));
}

void Monitor::executeAfter(dispatch::Group group, int priority, dispatch::Block b) const {
    if (!b) return;
    std::weak_ptr<Pending> weak = pending_;
    group.notify(queue_, [weak, q = queue_, g = group_, priority, b = std::move(b)]() mutable {
        if (auto p = weak.lock()) enqueue(p, q, g, priority, std::move(b));
    });
}

void Monitor::executeSync(const dispatch::Block& b) const {
    if (queue_->isCurrent()) {
        b();
        return;
    }
    queue_->sync(b);
}

bool Monitor::waitIdle(dispatch::Duration timeout) const { return group_.wait(timeout); }

}  // namespace kestros::fku::concurrency

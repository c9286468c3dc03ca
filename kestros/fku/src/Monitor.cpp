#include "kestros/fku/Monitor.h"

#include <deque>
#include <mutex>

namespace kestros::fku::concurrency {

struct Monitor::Pending {
    std::mutex m;
    std::deque<dispatch::Block> high;
    std::deque<dispatch::Block> normal;

    // One pump runs per queued block; it takes whichever block is most urgent now.
    dispatch::Block next() {
        std::lock_guard l(m);
        auto& from = high.empty() ? normal : high;
        dispatch::Block b = std::move(from.front());
        from.pop_front();
        return b;
    }
};

Monitor::Monitor(std::string name)
    : name_(std::move(name)), queue_(dispatch::Queue::createSerial(name_)), pending_(std::make_shared<Pending>()) {}

Monitor::Monitor(const Monitor& parent, std::string name)
    : name_(std::move(name)),
      queue_(dispatch::Queue::createSerial(name_, parent.queue_)),
      pending_(std::make_shared<Pending>()) {}

Monitor::~Monitor() = default;

void Monitor::execute(int priority, dispatch::Block b) const {
    if (!b) return;
    {
        std::lock_guard l(pending_->m);
        (priority == kPriorityHigh ? pending_->high : pending_->normal).push_back(std::move(b));
    }
    group_.enter();
    queue_->async([p = pending_, g = group_]() mutable {
        dispatch::Block block = p->next();
        block();
        g.leave();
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

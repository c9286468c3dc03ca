/*
 * Holds a watched descriptor's callbacks and remembers, weakly, the loops it was added to, so that
 * invalidate() can take it out of each of them.
 */
#include "kestros/runloop/PortSource.h"

namespace kestros::runloop {

PortSourcePtr PortSource::create(int fd, Callbacks callbacks, int64_t order) {
    return PortSourcePtr(new PortSource(fd, std::move(callbacks), order));
}

PortSourcePtr PortSource::create(int fd, std::function<void(PortSource&)> perform, int64_t order) {
    return create(fd, Callbacks{std::move(perform), {}, {}, {}}, order);
}

std::string PortSource::description() const {
    if (callbacks_.description) return callbacks_.description(*this);
    return "<PortSource fd=" + std::to_string(fd_) + (isValid() ? ">" : " invalid>");
}

bool PortSource::equals(const PortSource& other) const {
    if (this == &other) return true;
    if (callbacks_.equal) return callbacks_.equal(*this, other);
    return fd_ == other.fd_;
}

size_t PortSource::hash() const {
    if (callbacks_.hash) return callbacks_.hash(*this);
    return std::hash<int>()(fd_);
}

void PortSource::attached(const RunLoopPtr& loop) {
    std::lock_guard l(mutex_);
    // Loops that have died are pruned on each attach, and a loop already listed is kept once even
    // if the source joins several of its modes.
    std::erase_if(loops_, [](auto& w) { return w.expired(); });
    for (auto& w : loops_)
        if (w.lock() == loop) return;
    loops_.push_back(loop);
}

void PortSource::invalidate() {
    // Only the first caller gets past the exchange, so repeated or concurrent calls do nothing
    // more.
    if (!valid_.exchange(false)) return;
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard l(mutex_);
        loops.swap(loops_);
    }
    // The loops' lists may hold the last references; this one keeps the object alive until the
    // loop ends.
    auto self = shared_from_this();
    for (auto& w : loops)
        if (auto loop = w.lock()) loop->forget(this);
}

}  // namespace kestros::runloop

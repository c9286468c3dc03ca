/*
 * Keeps a source's valid and signalled flags and weak references to the loops it was added to, so
 * that invalidate() can detach it from them and pass each mode returned by forget() to the cancel
 * callback.
 */
#include "kestros/runloop/Source.h"

namespace kestros::runloop {

SourcePtr Source::create(Callbacks callbacks, int64_t order) {
    return SourcePtr(new Source(std::move(callbacks), order));
}

SourcePtr Source::create(Perform perform, int64_t order) {
    return create(Callbacks{std::move(perform), {}, {}}, order);
}

void Source::signal() {
    if (valid_.load()) signalled_.store(true);
}

void Source::attached(const RunLoopPtr& loop) {
    std::lock_guard l(mutex_);
    std::erase_if(loops_, [](auto& w) { return w.expired(); });
    for (auto& w : loops_)
        if (w.lock() == loop) return;
    loops_.push_back(loop);
}

void Source::invalidate() {
    if (!valid_.exchange(false)) return;
    signalled_.store(false);
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard l(mutex_);
        // Swapping the list out lets mutex_ go before forget() and the cancel callbacks run, so
        // code they reach can take it again without deadlock.
        loops.swap(loops_);
    }
    // Keep ourselves alive: the loops may hold the last references.
    auto self = shared_from_this();
    for (auto& w : loops) {
        auto loop = w.lock();
        if (!loop) continue;
        auto modes = loop->forget(this);
        if (callbacks_.cancel)
            for (auto& m : modes) callbacks_.cancel(*loop, m);
    }
}

}  // namespace kestros::runloop

#include "kestros/device/NotificationPort.h"

namespace kestros::device {

NotificationPortPtr NotificationPort::create() { return NotificationPortPtr(new NotificationPort); }

NotificationPort::~NotificationPort() {
    runloop::SourcePtr source;
    {
        std::lock_guard l(mutex_);
        source = std::move(source_);
    }
    if (source) source->invalidate();
}

runloop::SourcePtr NotificationPort::runLoopSource() {
    std::lock_guard l(mutex_);
    if (!source_) {
        std::weak_ptr<NotificationPort> weak = weak_from_this();
        runloop::Source::Callbacks callbacks;
        callbacks.perform = [weak] {
            if (auto self = weak.lock()) self->performPending();
        };
        // Track the loops holding the source so that a post can wake them.
        callbacks.schedule = [weak](runloop::RunLoop& loop, const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard l(self->mutex_);
            self->loops_.push_back(loop.shared_from_this());
        };
        callbacks.cancel = [weak](runloop::RunLoop& loop, const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard l(self->mutex_);
            std::erase_if(self->loops_, [&](auto& w) {
                auto p = w.lock();
                return !p || p.get() == &loop;
            });
        };
        source_ = runloop::Source::create(std::move(callbacks));
        if (!pending_.empty()) source_->signal();
    }
    return source_;
}

void NotificationPort::setDispatchQueue(dispatch::QueuePtr queue) {
    std::deque<std::function<void()>> moved;
    {
        std::lock_guard l(mutex_);
        queue_ = std::move(queue);
        if (queue_) moved.swap(pending_);
    }
    for (auto& m : moved) post(std::move(m));
}

dispatch::QueuePtr NotificationPort::dispatchQueue() const {
    std::lock_guard l(mutex_);
    return queue_;
}

void NotificationPort::post(std::function<void()> message) {
    std::weak_ptr<NotificationPort> weak = weak_from_this();
    dispatch::QueuePtr queue;
    runloop::SourcePtr source;
    std::vector<runloop::RunLoopPtr> loops;
    {
        std::lock_guard l(mutex_);
        if (destroyed_) return;
        if (queue_) {
            queue = queue_;
        } else {
            pending_.push_back(std::move(message));
            source = source_;
            for (auto& w : loops_)
                if (auto p = w.lock()) loops.push_back(std::move(p));
        }
    }
    if (queue) {
        // A port destroyed before the block runs delivers nothing.
        queue->async([weak, m = std::move(message)] {
            auto self = weak.lock();
            if (self && !self->isDestroyed()) m();
        });
        return;
    }
    if (source) source->signal();
    for (auto& loop : loops) loop->wakeUp();
}

void NotificationPort::performPending() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard l(mutex_);
            if (destroyed_ || pending_.empty()) return;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        next();
    }
}

size_t NotificationPort::pendingCount() const {
    std::lock_guard l(mutex_);
    return pending_.size();
}

void NotificationPort::destroy() {
    runloop::SourcePtr source;
    {
        std::lock_guard l(mutex_);
        destroyed_ = true;
        pending_.clear();
        queue_.reset();
        source = source_;
    }
    if (source) source->invalidate();
}

bool NotificationPort::isDestroyed() const {
    std::lock_guard l(mutex_);
    return destroyed_;
}

}  // namespace kestros::device

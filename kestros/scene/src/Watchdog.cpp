/*
 * Reports to a weakly held delegate when a timeout passes before the watchdog is invalidated. It
 * starts once and cannot be restarted after invalidation.
 */
#include "kestros/scene/Watchdog.h"

#include <chrono>

namespace kestros::scene {

Watchdog::Watchdog(double timeoutSeconds, dispatch::QueuePtr queue)
    : timeout_(timeoutSeconds), queue_(queue ? std::move(queue) : dispatch::Queue::main()) {}

Watchdog::~Watchdog() = default;

void Watchdog::start() {
    if (started_ || !valid_) return;
    started_ = true;
    uint64_t gen = ++generation_;
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeout_));
    // The pending timer is not cancelled; it checks the generation when it runs, so invalidate
    // makes it do nothing. The weak pointer lets the watchdog be destroyed meanwhile.
    queue_->after(delay, [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || !self->valid_ || self->generation_ != gen || self->fired_) return;
        self->_watchdogTimerFired();
    });
    if (auto d = delegate_.lock()) d->watchdogStarted(*this);
}

void Watchdog::invalidate() {
    if (!valid_) return;
    valid_ = false;
    ++generation_;
    if (started_ && !fired_)
        if (auto d = delegate_.lock()) d->watchdogCancelled(*this);
}

void Watchdog::_watchdogTimerFired() {
    fired_ = true;
    if (auto d = delegate_.lock()) d->watchdogFired(*this);
}

}  // namespace kestros::scene

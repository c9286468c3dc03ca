#include "kestros/wlx/WLXPITimer.h"

#include <chrono>

namespace kestros::wlx {

void WLXPITimer::schedule(double intervalSeconds, bool repeats, Callback callback, dispatch::QueuePtr queue) {
    interval_ = intervalSeconds > 0 ? intervalSeconds : 0;
    repeats_ = repeats;
    callback_ = std::move(callback);
    queue_ = queue ? std::move(queue) : dispatch::Queue::main();
    valid_ = true;
    arm(++generation_);
}

void WLXPITimer::arm(uint64_t generation) {
    std::weak_ptr<WLXPITimer> weak = weak_from_this();
    queue_->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(interval_)), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || !self->valid_) return;
        if (!self->repeats_) self->valid_ = false;
        if (self->callback_) self->callback_(*self);
        if (self->repeats_ && self->valid_ && self->generation_ == generation) self->arm(generation);
    });
}

}  // namespace kestros::wlx

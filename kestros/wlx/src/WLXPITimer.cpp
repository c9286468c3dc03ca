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

std::shared_ptr<WLXPITimer> WLXPITimer::create(double fireInterval, double leeway, std::string serviceIdentifier,
                                               dispatch::QueuePtr queue, Callback handler) {
    auto t = std::make_shared<WLXPITimer>();
    t->interval_ = fireInterval > 0 ? fireInterval : 0;
    t->setLeeway(leeway);
    t->serviceIdentifier_ = std::move(serviceIdentifier);
    t->queue_ = queue ? std::move(queue) : dispatch::Queue::main();
    t->callback_ = std::move(handler);
    return t;
}

std::shared_ptr<WLXPITimer> WLXPITimer::create(double fireInterval, double leeway, bool shouldWakeDevice,
                                               std::string serviceIdentifier, dispatch::QueuePtr queue) {
    auto t = create(fireInterval, leeway, std::move(serviceIdentifier), std::move(queue), nullptr);
    t->shouldWakeDevice_ = shouldWakeDevice;
    return t;
}

std::shared_ptr<WLXPITimer> WLXPITimer::scheduledTimer(double fireInterval, double leeway, std::string serviceIdentifier,
                                                       dispatch::QueuePtr queue, Callback handler) {
    auto t = create(fireInterval, leeway, std::move(serviceIdentifier), std::move(queue), std::move(handler));
    t->schedule();
    return t;
}

void WLXPITimer::schedule() {
    repeats_ = false;
    if (!queue_) queue_ = dispatch::Queue::main();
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

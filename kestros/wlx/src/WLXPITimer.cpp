#include "kestros/wlx/WLXPITimer.h"

#include <algorithm>
#include <chrono>

#include "kestros/time/Clock.h"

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

void WLXPITimer::scheduleWithDate(double absoluteDate) {
    const double interval = absoluteDate - time::absoluteTime();
    const double saved = interval_;
    interval_ = interval > 0 ? interval : 0;
    schedule();
    // The fire interval it was made with stays for a later plain schedule().
    interval_ = saved;
    fireDate_ = absoluteDate;
}

void WLXPITimer::schedule() {
    fireDate_ = time::absoluteTime() + interval_;
    repeats_ = false;
    if (!queue_) queue_ = dispatch::Queue::main();
    valid_ = true;
    arm(++generation_);
}

void WLXPITimer::arm(uint64_t generation) {
    std::weak_ptr<WLXPITimer> weak = weak_from_this();
    // A date as far as the distant future does not fit the clock's nanoseconds: it would wrap
    // round and fire at once. Some thirty years is as good as never.
    constexpr double kLongestInterval = 1e9;
    const double interval = std::min(interval_, kLongestInterval);
    queue_->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(interval)), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || !self->valid_) return;
        if (!self->repeats_) self->valid_ = false;
        if (self->callback_) self->callback_(*self);
        if (self->repeats_ && self->valid_ && self->generation_ == generation) self->arm(generation);
    });
}

}  // namespace kestros::wlx

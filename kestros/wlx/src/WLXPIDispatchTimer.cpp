#include "kestros/wlx/WLXPIDispatchTimer.h"

#include <chrono>

#include "kestros/time/Clock.h"

namespace kestros::wlx {

std::shared_ptr<WLXPIDispatchTimer> WLXPIDispatchTimer::create(double fireInterval, double leeway,
                                                               std::string serviceIdentifier, dispatch::QueuePtr queue,
                                                               Handler handler, bool repeats) {
    auto t = std::shared_ptr<WLXPIDispatchTimer>(new WLXPIDispatchTimer);
    t->interval_ = fireInterval > 0 ? fireInterval : 0;
    t->leeway_ = leeway > 0 ? leeway : 0;
    t->identifier_ = std::move(serviceIdentifier);
    t->queue_ = queue ? std::move(queue) : dispatch::Queue::main();
    t->handler_ = std::move(handler);
    t->repeats_ = repeats;
    return t;
}

void WLXPIDispatchTimer::scheduleForDate(double wallSeconds) {
    scheduled_ = true;
    fireDate_ = wallSeconds;
    double delay = wallSeconds - time::wallSeconds();
    arm(delay > 0 ? delay : 0, ++generation_);
}

void WLXPIDispatchTimer::cancel() {
    scheduled_ = false;
    ++generation_;
}

void WLXPIDispatchTimer::arm(double delaySeconds, uint64_t generation) {
    std::weak_ptr<WLXPIDispatchTimer> weak = weak_from_this();
    queue_->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(delaySeconds)),
                  [weak, generation] {
                      auto self = weak.lock();
                      if (!self || self->generation_ != generation || !self->scheduled_) return;
                      if (self->repeats_ && self->interval_ > 0) {
                          self->fireDate_ += self->interval_;
                          self->arm(self->interval_, generation);
                      } else {
                          self->scheduled_ = false;
                      }
                      if (self->handler_) self->handler_();
                  });
}

}  // namespace kestros::wlx

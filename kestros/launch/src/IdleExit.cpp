/*
 * Runs a callback once the process is found idle on two timer ticks in a row. start() arms a
 * repeating timer that drives tick(), where idle means a zero transactionCount() and no true
 * answer from busy_.
 */
#include "kestros/launch/IdleExit.h"

#include "kestros/launch/CheckIn.h"

namespace kestros::launch {

std::shared_ptr<IdleExit> IdleExit::start(dispatch::QueuePtr queue, dispatch::Duration period,
                                          std::function<void()> onIdle, std::function<bool()> busy) {
    std::shared_ptr<IdleExit> tracker(new IdleExit());
    tracker->onIdle_ = std::move(onIdle);
    tracker->busy_ = std::move(busy);
    tracker->timer_ = dispatch::TimerSource::create(std::move(queue));
    // Weak: dropping the tracker ends the tracking.
    tracker->timer_->setHandler([weak = std::weak_ptr<IdleExit>(tracker)] {
        if (auto self = weak.lock()) self->tick();
    });
    tracker->timer_->setTimer(period, period);
    tracker->timer_->resume();
    return tracker;
}

IdleExit::~IdleExit() { cancel(); }

void IdleExit::cancel() {
    if (timer_) timer_->cancel();
}

void IdleExit::tick() {
    const bool idle = transactionCount() == 0 && !(busy_ && busy_());
    // A busy tick starts the count over: busy, idle, idle fires on the third.
    if (!idle || !idleBefore_) {
        idleBefore_ = idle;
        return;
    }
    cancel();
    // Taken out first, so a later tick finds nothing to call.
    auto onIdle = std::move(onIdle_);
    onIdle_ = nullptr;
    if (onIdle) onIdle();
}

}  // namespace kestros::launch

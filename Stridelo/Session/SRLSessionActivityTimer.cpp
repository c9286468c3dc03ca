/*
 * Measures one span of time and meanwhile passes run-loop ticks to a weakly held delegate. The
 * start and end dates decide whether it is waiting, running or stopped. Elapsed time is taken from
 * the clock, not from a count of ticks, so a late tick does not skew it.
 */
#include "Stridelo/Session/SRLSessionActivityTimer.h"

#include <chrono>

#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace stridelo {

SRLSessionActivityTimer::~SRLSessionActivityTimer() {
    if (timer_) timer_->invalidate();
}

void SRLSessionActivityTimer::start() {
    // The start date survives the stop, so a second start ends here.
    if (startDate_ || endDate_) return;
    startDate_ = kestros::time::absoluteTime();
    const auto period = std::chrono::duration_cast<kestros::runloop::Duration>(std::chrono::duration<double>(fireInterval_));
    // The destructor invalidates the run-loop timer on this same thread, so the tick never
    // outlives the stopwatch.
    timer_ = kestros::runloop::Timer::create(period, period, [this](kestros::runloop::Timer&) { timerFired(); });
    kestros::runloop::RunLoop::current()->addTimer(timer_, kestros::runloop::kDefaultMode);
}

void SRLSessionActivityTimer::timerFired() {
    if (auto d = delegate_.lock()) d->activityTimerFired(*this);
}

void SRLSessionActivityTimer::stop() {
    if (!startDate_ || endDate_) return;
    // The end date freezes the elapsed time: started at 100 and stopped at 160, it reads 60
    // however late it is asked.
    endDate_ = kestros::time::absoluteTime();
    if (timer_) timer_->invalidate();
    timer_.reset();
}

double SRLSessionActivityTimer::elapsedTime() const {
    if (!startDate_) return 0;
    if (endDate_) return *endDate_ - *startDate_;
    return kestros::time::absoluteTime() - *startDate_;
}

}  // namespace stridelo

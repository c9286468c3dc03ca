/*
 * Turns a repeating run-loop timer into a pausable frame callback. The timer calls frame(), which
 * records the uptime and then runs the user's callback. Setters change state under mutex_ but
 * touch the timer after releasing it.
 */
#include "kestros/runloop/DisplayLink.h"

#include "kestros/runloop/Timer.h"

namespace kestros::runloop {

std::shared_ptr<DisplayLink> DisplayLink::create(Callback callback) {
    std::shared_ptr<DisplayLink> link(new DisplayLink());
    link->callback_ = std::move(callback);
    // The link owns the timer, so a strong capture here would form a cycle and neither would be
    // freed.
    std::weak_ptr<DisplayLink> weak = link;
    link->timer_ = Timer::create(Duration(link->frameNs_), Duration(link->frameNs_), [weak](Timer&) {
        if (auto l = weak.lock()) l->frame();
    });
    return link;
}

void DisplayLink::addToRunLoop(const RunLoopPtr& loop, const std::string& mode) {
    TimerPtr timer;
    {
        std::lock_guard l(mutex_);
        timer = timer_;
    }
    if (loop && timer) loop->addTimer(timer, mode);
}

void DisplayLink::removeFromRunLoop(const RunLoopPtr& loop, const std::string& mode) {
    TimerPtr timer;
    {
        std::lock_guard l(mutex_);
        timer = timer_;
    }
    if (loop && timer) loop->removeTimer(timer, mode);
}

void DisplayLink::setPaused(bool paused) {
    TimerPtr timer;
    int64_t frame;
    {
        std::lock_guard l(mutex_);
        if (paused_ == paused) return;
        paused_ = paused;
        timer = timer_;
        frame = frameNs_;
    }
    if (!timer) return;
    // A paused link keeps its place in the loop, with its timer parked.
    if (paused)
        timer->setFireDateFromNow(kForever);
    else
        timer->setFireDateFromNow(Duration(frame));
}

bool DisplayLink::isPaused() const {
    std::lock_guard l(mutex_);
    return paused_;
}

void DisplayLink::setPreferredFramesPerSecond(int fps) {
    // Rates outside 1 to 1000 fall back to 60. Integer division gives 16,666,666 ns for 60 and
    // 8,333,333 ns for 120.
    if (fps <= 0 || fps > 1000) fps = 60;
    TimerPtr timer;
    int64_t frame = 1'000'000'000 / fps;
    bool paused;
    {
        std::lock_guard l(mutex_);
        if (frameNs_ == frame) return;
        frameNs_ = frame;
        timer = timer_;
        paused = paused_;
    }
    if (!timer) return;
    timer->setInterval(Duration(frame));
    // A paused link stays parked; setPaused(false) later schedules with the stored new interval.
    if (!paused) timer->setFireDateFromNow(Duration(frame));
}

Duration DisplayLink::frameInterval() const {
    std::lock_guard l(mutex_);
    return Duration(frameNs_);
}

double DisplayLink::timestamp() const {
    std::lock_guard l(mutex_);
    return timestamp_;
}

double DisplayLink::targetTimestamp() const {
    std::lock_guard l(mutex_);
    return timestamp_ + double(frameNs_) / 1e9;
}

void DisplayLink::invalidate() {
    TimerPtr timer;
    {
        std::lock_guard l(mutex_);
        // Emptying timer_ makes this final: later calls that need the timer find none and return.
        timer = std::move(timer_);
    }
    if (timer) timer->invalidate();
}

bool DisplayLink::isValid() const {
    std::lock_guard l(mutex_);
    return timer_ && timer_->isValid();
}

void DisplayLink::frame() {
    Callback cb;
    {
        std::lock_guard l(mutex_);
        // A pause from another thread can land after the loop picked the timer as due; that frame
        // is dropped here.
        if (paused_) return;
        timestamp_ = time::uptimeSeconds();
        // Copied so that it runs without mutex_, which lets the callback pause, retime or
        // invalidate its own link.
        cb = callback_;
    }
    if (cb) cb(*this);
}

}  // namespace kestros::runloop

#include "kestros/nfc/NFTimer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "kestros/dispatch/Source.h"

namespace kestros::nfc {

struct NFTimer::State {
    std::function<void()> callback;
    std::shared_ptr<dispatch::TimerSource> source;
    std::mutex m;
    // Each start draws a new generation; a fire of an older one (already queued when the timer
    // was restarted or stopped) is dropped.
    uint64_t generation = 0;
    uint64_t armedGeneration = 0;
    bool armed = false;
};

NFTimer::NFTimer(std::function<void()> callback, dispatch::QueuePtr queue) : state_(std::make_shared<State>()) {
    if (!queue) queue = dispatch::Queue::createSerial("NFTimer");
    state_->callback = std::move(callback);
    state_->source = dispatch::TimerSource::create(std::move(queue));
    std::weak_ptr<State> weak = state_;
    state_->source->setHandler([weak] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->m);
            if (!state->armed || state->armedGeneration != state->generation) return;
            state->armed = false;
        }
        if (state->callback) state->callback();
    });
    state_->source->setTimer(dispatch::TimerSource::kNever);
    state_->source->resume();
}

NFTimer::~NFTimer() {
    {
        std::lock_guard lock(state_->m);
        state_->armed = false;
    }
    state_->source->cancel();
}

void NFTimer::startTimer(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // NaN too
    // Far beyond any timer of the stack, and still a valid duration.
    seconds = std::min(seconds, 1e9);
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(seconds));
    std::lock_guard lock(state_->m);
    state_->armed = true;
    state_->armedGeneration = ++state_->generation;
    state_->source->setTimer(delay);
}

void NFTimer::stopTimer() {
    std::lock_guard lock(state_->m);
    state_->armed = false;
    ++state_->generation;
    state_->source->setTimer(dispatch::TimerSource::kNever);
}

bool NFTimer::isRunning() const {
    std::lock_guard lock(state_->m);
    return state_->armed;
}

}  // namespace kestros::nfc

/*
 * Runs a callback once after a delay, on a worker thread or on the main queue. A scheduled call is
 * not taken back when the timer is armed again or cancelled. Instead each arming, cancel and
 * invalidation raises a generation number, and a call that arrives with an older number does
 * nothing. The mutex guards the callbacks and flags, and is not held while a callback runs.
 */
#include "kestros/accessibility/SRTimer.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "kestros/accessibility/SRLog.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::accessibility {

struct SRTimer::State {
    std::mutex mutex;
    Callback callback;
    Callback armedCallback;  // the callback of this arming, when one was given
    SRWorkerThreadPtr thread;  // nullptr: the main queue
    uint64_t generation = 0;  // each arming and each cancel starts a new one
    bool pending = false;
    bool cancelled = false;
    bool valid = true;
};

namespace {

void fire(const std::weak_ptr<SRTimer::State>& weak, uint64_t generation);

void schedule(const std::shared_ptr<SRTimer::State>& s, double delay, uint64_t generation) {
    // A weak reference, so that a call still waiting does not keep the state alive after its timer
    // is gone.
    std::weak_ptr<SRTimer::State> weak = s;
    auto call = [weak, generation] { fire(weak, generation); };
    if (s->thread) {
        if (!s->thread->performAfter(delay, 0, std::move(call))) {
            std::lock_guard l(s->mutex);
            // The thread refused the call, so nothing will fire. The flag is left alone if another
            // arming took over meanwhile.
            if (s->generation == generation) s->pending = false;
        }
        return;
    }
    dispatch::Queue::main()->after(time::Duration(SRDelayNanoseconds(delay)), std::move(call));
}

void fire(const std::weak_ptr<SRTimer::State>& weak, uint64_t generation) {
    auto s = weak.lock();
    if (!s) return;
    SRTimer::Callback cb;
    {
        std::lock_guard l(s->mutex);
        // A firing of an arming that was replaced, cancelled or invalidated since does nothing.
        if (!s->valid || !s->pending || s->generation != generation) return;
        s->pending = false;
        // The callback of one arming is used up, so it is moved out; the standing one is copied
        // because later armings need it again.
        cb = s->armedCallback ? std::move(s->armedCallback) : s->callback;
        s->armedCallback = nullptr;
    }
    // Run without the lock, so that the callback can arm or cancel this same timer.
    if (cb) cb();
}

}  // namespace

std::shared_ptr<SRTimer> SRTimer::create(Callback callback, std::string threadKey) {
    // An empty key selects the main queue.
    return create(std::move(callback), threadKey.empty() ? nullptr : SRThreadKeys::threadForKey(threadKey));
}

std::shared_ptr<SRTimer> SRTimer::create(Callback callback, SRWorkerThreadPtr thread) {
    std::shared_ptr<SRTimer> t(new SRTimer);
    t->state_ = std::make_shared<State>();
    t->state_->callback = std::move(callback);
    t->state_->thread = std::move(thread);
    return t;
}

SRTimer::~SRTimer() { invalidate(); }

void SRTimer::dispatchAfterDelay(double delaySeconds) { dispatchAfterDelay(delaySeconds, nullptr); }

// Replaces an earlier arming. Armed for 5 s as generation 1 and then for 1 s as generation 2, the
// timer fires after 1 s; the call at 5 s still carries 1 and is ignored.
void SRTimer::dispatchAfterDelay(double delaySeconds, Callback callback) {
    uint64_t generation;
    {
        std::lock_guard l(state_->mutex);
        if (!state_->valid) {
            SR_LOG(kSRLogThreads, 3, "SR: arming an invalidated timer ignored");
            return;
        }
        generation = ++state_->generation;
        state_->pending = true;
        state_->cancelled = false;
        state_->armedCallback = std::move(callback);
    }
    schedule(state_, delaySeconds, generation);
}

void SRTimer::cancel() {
    // Declared before the lock, so it is destroyed after the unlock and the captures are released
    // outside the mutex.
    Callback released;
    std::lock_guard l(state_->mutex);
    // Set when a waiting arming was really stopped; cancelling an idle timer leaves the flag as it
    // was.
    if (state_->pending) state_->cancelled = true;
    state_->pending = false;
    ++state_->generation;
    released = std::move(state_->armedCallback);
    state_->armedCallback = nullptr;
}

bool SRTimer::isPending() const {
    std::lock_guard l(state_->mutex);
    return state_->pending;
}

bool SRTimer::isCancelled() const {
    std::lock_guard l(state_->mutex);
    return state_->cancelled;
}

void SRTimer::invalidate() {
    // As in cancel, these outlive the lock so that captures are released after it.
    Callback a, b;
    std::lock_guard l(state_->mutex);
    state_->valid = false;
    state_->pending = false;
    ++state_->generation;
    a = std::move(state_->armedCallback);
    b = std::move(state_->callback);
    state_->armedCallback = nullptr;
    state_->callback = nullptr;
}

bool SRTimer::isValid() const {
    std::lock_guard l(state_->mutex);
    return state_->valid;
}

}  // namespace kestros::accessibility

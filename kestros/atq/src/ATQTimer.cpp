#include "kestros/atq/ATQTimer.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/time/Clock.h"

namespace kestros::atq {

namespace {
std::mutex& bootMutex() {
    static std::mutex m;
    return m;
}
dispatch::QueuePtr& bootQueue() {
    static dispatch::QueuePtr q;
    return q;
}
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(bootMutex());
            bootQueue().reset();
        });
    });
}
}  // namespace

void ATQTimerBootstrap(dispatch::QueuePtr queue) {
    registerReset();
    std::lock_guard l(bootMutex());
    bootQueue() = queue ? std::move(queue) : dispatch::Queue::createSerial("atq.timer");
}

dispatch::QueuePtr ATQTimerQueue() {
    registerReset();
    std::lock_guard l(bootMutex());
    if (!bootQueue()) bootQueue() = dispatch::Queue::createSerial("atq.timer");
    return bootQueue();
}

struct ATQTimer::State {
    std::mutex m;
    std::shared_ptr<dispatch::TimerSource> source;
    uint64_t generation = 0;  // bumped by every start and stop; stale firings do nothing
    bool running = false;
    bool periodic = false;
    int64_t deadline = 0;
    int64_t periodNs = 0;
    Callback callback;
};

ATQTimer::ATQTimer(std::string name, Callback callback, dispatch::QueuePtr queue)
    : name_(std::move(name)), queue_(queue ? std::move(queue) : ATQTimerQueue()), state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
}

ATQTimer::~ATQTimer() { stop(); }

void ATQTimer::start(uint32_t ms, bool periodic) {
    std::shared_ptr<dispatch::TimerSource> old;
    auto source = dispatch::TimerSource::create(queue_);
    {
        std::lock_guard l(state_->m);
        old = std::move(state_->source);
        uint64_t gen = ++state_->generation;
        state_->running = true;
        state_->periodic = periodic;
        int64_t ns = int64_t(ms) * 1'000'000;
        if (periodic && ns == 0) ns = 1'000'000;
        state_->periodNs = ns;
        state_->deadline = time::monotonicNanoseconds() + ns;
        std::weak_ptr<State> weak = state_;
        source->setHandler([weak, gen] {
            auto s = weak.lock();
            if (!s) return;
            Callback cb;
            {
                std::lock_guard l(s->m);
                if (s->generation != gen || !s->running) return;
                if (s->periodic) {
                    s->deadline = time::monotonicNanoseconds() + s->periodNs;
                } else {
                    s->running = false;
                    if (s->source) s->source->cancel();
                }
                cb = s->callback;
            }
            if (cb) cb();
        });
        source->setTimer(std::chrono::nanoseconds(ns), periodic ? std::chrono::nanoseconds(ns) : dispatch::Duration::zero());
        state_->source = source;
    }
    if (old) old->cancel();
    source->resume();
}

void ATQTimer::stop() {
    std::shared_ptr<dispatch::TimerSource> old;
    {
        std::lock_guard l(state_->m);
        ++state_->generation;
        state_->running = false;
        old = std::move(state_->source);
    }
    if (old) old->cancel();
}

bool ATQTimer::isRunning() const {
    std::lock_guard l(state_->m);
    return state_->running;
}

uint32_t ATQTimer::remainingMs() const {
    std::lock_guard l(state_->m);
    if (!state_->running) return 0;
    int64_t left = state_->deadline - time::monotonicNanoseconds();
    return left <= 0 ? 0 : static_cast<uint32_t>((left + 999'999) / 1'000'000);
}

}  // namespace kestros::atq

#include "kestros/calendar/PersistentTimer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/time/Clock.h"

namespace kestros::calendar {

namespace {

// The scheduled timers of the process. A scheduled timer is held here (as the platform's run
// loops hold theirs) until it fires or is invalidated, so that its owner may keep only a handle.
struct Registry {
    std::mutex mutex;
    std::vector<PersistentTimerPtr> scheduled;
};

Registry& registry() {
    // Lives for the process: timers may fire during exit.
    static Registry* r = [] {
        auto* made = new Registry();
        // No timer of one test outlives it.
        registerSingletonReset([made] {
            std::vector<PersistentTimerPtr> all;
            {
                std::lock_guard lock(made->mutex);
                all.swap(made->scheduled);
            }
            for (const auto& t : all) t->invalidate();
        });
        return made;
    }();
    return *r;
}

void unregister(const PersistentTimer* timer) {
    PersistentTimerPtr keep;  // released outside the lock: its destructor may run here
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find_if(r.scheduled.begin(), r.scheduled.end(), [&](const PersistentTimerPtr& t) { return t.get() == timer; });
    if (it == r.scheduled.end()) return;
    keep = std::move(*it);
    r.scheduled.erase(it);
}

}  // namespace

PersistentTimerPtr PersistentTimer::create(double fireDate, std::string serviceIdentifier, Target target,
                                           std::optional<std::string> userInfo) {
    return PersistentTimerPtr(new PersistentTimer(fireDate, std::move(serviceIdentifier), std::move(target), std::move(userInfo)));
}

PersistentTimer::PersistentTimer(double fireDate, std::string serviceIdentifier, Target target,
                                 std::optional<std::string> userInfo)
    : fireDate_(fireDate), serviceIdentifier_(std::move(serviceIdentifier)), userInfo_(std::move(userInfo)),
      target_(std::move(target)) {}

PersistentTimer::~PersistentTimer() {
    if (source_) source_->cancel();
}

void PersistentTimer::setMinimumEarlyFireProportion(double proportion) {
    if (!std::isfinite(proportion)) proportion = 1.0;
    std::lock_guard lock(mutex_);
    proportion_ = std::clamp(proportion, 0.0, 1.0);
}

double PersistentTimer::minimumEarlyFireProportion() const {
    std::lock_guard lock(mutex_);
    return proportion_;
}

double PersistentTimer::earliestFireDate() const {
    std::lock_guard lock(mutex_);
    if (proportion_ >= 1.0 || fireDate_ <= scheduledAt_) return fireDate_;
    return scheduledAt_ + proportion_ * (fireDate_ - scheduledAt_);
}

void PersistentTimer::scheduleInQueue(dispatch::QueuePtr queue) {
    if (!queue) return;
    std::shared_ptr<dispatch::TimerSource> old;
    std::shared_ptr<dispatch::TimerSource> source = dispatch::TimerSource::create(queue);
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        old = std::move(source_);
        generation = ++generation_;
        queue_ = queue;
        scheduledAt_ = time::absoluteTime();
        scheduled_ = true;
        source_ = source;
    }
    if (old) old->cancel();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (std::none_of(r.scheduled.begin(), r.scheduled.end(), [&](const PersistentTimerPtr& t) { return t.get() == this; }))
            r.scheduled.push_back(shared_from_this());
    }
    std::weak_ptr<PersistentTimer> weak = weak_from_this();
    source->setHandler([weak, generation] {
        if (auto self = weak.lock()) self->fire(generation);
    });
    // A wall-clock deadline: the date stays put when the monotonic clock and the wall clock part
    // (sleep, a time change), as a wake timer's does.
    double delay = std::max(0.0, fireDate_ - time::absoluteTime());
    auto start = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::min(delay, 1e9)));
    source->setWallTimer(start);
    source->resume();
}

void PersistentTimer::fire(uint64_t generation) {
    Target target;
    {
        std::lock_guard lock(mutex_);
        if (done_ || generation != generation_) return;
        done_ = true;
        target = std::move(target_);
        if (source_) source_->cancel();
    }
    auto self = shared_from_this();
    unregister(this);
    // The device is awake now: every other timer whose early window has opened goes along.
    std::vector<PersistentTimerPtr> along;
    {
        double now = time::absoluteTime();
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& t : r.scheduled)
            if (t->earliestFireDate() < t->fireDate_ && t->earliestFireDate() <= now) along.push_back(t);
    }
    for (const auto& t : along) {
        dispatch::QueuePtr q;
        uint64_t g;
        {
            std::lock_guard lock(t->mutex_);
            q = t->queue_;
            g = t->generation_;
        }
        if (q) q->async([weak = std::weak_ptr<PersistentTimer>(t), g] {
            if (auto other = weak.lock()) other->fire(g);
        });
    }
    if (target) target(self);
}

void PersistentTimer::invalidate() {
    std::shared_ptr<dispatch::TimerSource> source;
    Target target;  // released outside the lock: it may hold the last reference to its owner
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        source = std::move(source_);
        target = std::move(target_);
    }
    if (source) source->cancel();
    unregister(this);
}

bool PersistentTimer::isValid() const {
    std::lock_guard lock(mutex_);
    return scheduled_ && !done_;
}

size_t PersistentTimer::scheduledCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.scheduled.size();
}

}  // namespace kestros::calendar

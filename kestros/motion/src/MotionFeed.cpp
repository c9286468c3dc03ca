/*
 * Plays a timeline of simulated motion readings, or single ones, into the pedometers and odometers
 * that are updating. Sources register themselves with the shared feed on creation and receive
 * readings while they have a handler. playTimeline sorts the steps and passes them to a serial
 * queue, where one timer is armed for the next step and then armed again for the one after. Steps
 * that fall due are collected under the feed's mutex but delivered after it is released, since
 * delivery takes that mutex again and runs callers' handlers.
 */
#include "kestros/motion/MotionFeed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/motion/Odometer.h"
#include "kestros/motion/Pedometer.h"
#include "kestros/time/Clock.h"

namespace kestros::motion {

struct SimulatedMotionFeed::Impl {
    mutable std::mutex mutex;
    // Weak, so the feed never keeps a source alive. Expired entries are skipped on delivery and
    // erased when the next source of the same kind registers.
    std::vector<std::weak_ptr<Pedometer>> pedometers;
    std::vector<std::weak_ptr<Odometer>> odometers;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("com.quillon.motion.feed");

    // The timeline (on the queue).
    std::vector<MotionFeedStep> steps;
    // Index of the first step not yet handed out, which is right only while steps stays sorted by
    // time.
    size_t next = 0;
    // On the scale of time::absoluteTime(); each step's time is an offset added to it.
    double startDate = 0;
    std::shared_ptr<dispatch::TimerSource> timer;
    bool playing = false;
    // Bumped by every stop, so that a play queued before the stop does not start afterwards.
    uint64_t generation = 0;

    void registerPedometer(const std::shared_ptr<Pedometer>& p) {
        std::lock_guard l(mutex);
        std::erase_if(pedometers, [](auto& w) { return w.expired(); });
        pedometers.push_back(p);
    }
    void registerOdometer(const std::shared_ptr<Odometer>& o) {
        std::lock_guard l(mutex);
        std::erase_if(odometers, [](auto& w) { return w.expired(); });
        odometers.push_back(o);
    }

    // The caller holds the mutex. The generation is left alone because playTimeline also calls
    // this to clear the previous timeline.
    void stop_locked() {
        if (timer) timer->cancel();
        timer.reset();
        steps.clear();
        next = 0;
        playing = false;
    }

    // Delivers what is due and arms the timer for the next step (on the queue, lock held).
    void advance_locked(std::vector<MotionFeedStep>& due) {
        // With startDate 100, steps at 5 and 10 and a clock of 107, the first step is due (105 <=
        // 107) and the timer is set for 110 - 107 = 3 seconds.
        const double now = time::absoluteTime();
        while (next < steps.size() && startDate + steps[next].at <= now) due.push_back(steps[next++]);
        if (next >= steps.size()) {
            // The last steps are still in the due list here, so handlers that receive them already
            // see isPlaying() return false.
            if (timer) timer->cancel();
            timer.reset();
            playing = false;
            return;
        }
        const double wait = std::max(0.0, startDate + steps[next].at - now);
        if (!timer) {
            timer = dispatch::TimerSource::create(queue);
            // The timer owns its handler, so a strong pointer captured there would keep the timer
            // alive through itself.
            std::weak_ptr<dispatch::TimerSource> weak = timer;
            timer->setHandler([this, weak] {
                std::vector<MotionFeedStep> fired;
                {
                    std::lock_guard l(mutex);
                    if (timer != weak.lock()) return;  // stopped or replaced meanwhile
                    // If the timer fires early, nothing is due yet and this call arms the same
                    // timer again for the remaining time.
                    advance_locked(fired);
                }
                for (const auto& s : fired) deliverNow(s);
            });
            timer->setTimer(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(wait)));
            timer->resume();
        } else {
            timer->setTimer(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(wait)));
        }
    }

    // Hands one reading to every updating source (on the queue).
    void deliverNow(const MotionFeedStep& step) {
        // Strong references keep the sources alive while their handlers run without the feed's
        // lock.
        std::vector<std::shared_ptr<Pedometer>> peds;
        std::vector<std::shared_ptr<Odometer>> odos;
        {
            std::lock_guard l(mutex);
            for (auto& w : pedometers)
                if (auto p = w.lock()) peds.push_back(std::move(p));
            for (auto& w : odometers)
                if (auto o = w.lock()) odos.push_back(std::move(o));
        }
        const double now = time::absoluteTime();
        // These test whether a value is present. A distance alone counts as a reading for both
        // kinds of source, while a step count alone goes to pedometers only.
        const bool pedometerReading = step.pace || step.steps || step.distance;
        const bool odometerReading = step.speed || step.distance;
        for (auto& p : peds) {
            Pedometer::Handler handler;
            double start = 0;
            {
                // The handler is copied under the source's lock and called after its release, so
                // it may start or stop its own source without deadlock.
                std::lock_guard l(p->mutex_);
                handler = p->handler_;
                start = p->startDate_;
            }
            if (!handler) continue;
            // An error takes precedence: any readings in the same step are dropped.
            if (step.errorCode) {
                handler(std::nullopt, Error(kMotionErrorDomain, *step.errorCode, "pedometer reading failed"));
            } else if (pedometerReading) {
                PedometerData data;
                data.startDate = start;
                data.endDate = now;
                data.numberOfSteps = step.steps.value_or(0);
                data.distance = step.distance;
                data.currentPace = step.pace;
                handler(data, std::nullopt);
            }
        }
        for (auto& o : odos) {
            Odometer::Handler handler;
            double start = 0;
            std::shared_ptr<OdometerDelegate> delegate;
            {
                std::lock_guard l(o->mutex_);
                handler = o->handler_;
                start = o->startDate_;
                delegate = o->delegate_.lock();
            }
            if (!handler) continue;
            if (step.errorCode) {
                handler(std::nullopt, Error(kMotionErrorDomain, *step.errorCode, "odometer reading failed"));
            } else if (odometerReading) {
                OdometerData data;
                data.startDate = start;
                data.endDate = now;
                data.speed = step.speed;
                data.distance = step.distance;
                handler(data, std::nullopt);
            }
            // Outside the error branch, so a failing step can still report GPS. The value false is
            // reported too; only an absent one is skipped.
            if (step.gpsAvailable && delegate) delegate->odometerDidUpdateGpsAvailability(o, *step.gpsAvailable);
        }
    }
};

SimulatedMotionFeed::SimulatedMotionFeed() : impl_(new Impl) {}

SimulatedMotionFeed& SimulatedMotionFeed::shared() {
    static SimulatedMotionFeed* s = [] {
        auto* created = new SimulatedMotionFeed;
        // The reset empties the feed in place, so references obtained from shared() stay valid.
        registerSingletonReset([created] {
            std::lock_guard l(created->impl_->mutex);
            created->impl_->stop_locked();
            created->impl_->pedometers.clear();
            created->impl_->odometers.clear();
        });
        return created;
    }();
    return *s;
}

void SimulatedMotionFeed::playTimeline(std::vector<MotionFeedStep> steps, double startDate) {
    // advance_locked stops at the first step that is not due, so the order must be ascending.
    // Steps with equal times keep the caller's order.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    auto* impl = impl_;
    uint64_t generation;
    {
        std::lock_guard l(impl->mutex);
        // If this reads 0 and stopTimeline raises it to 1 before the block runs, the block finds 1
        // != 0 and drops its steps.
        generation = impl->generation;
    }
    impl->queue->async([impl, steps = std::move(steps), startDate, generation]() mutable {
        std::vector<MotionFeedStep> due;
        {
            std::lock_guard l(impl->mutex);
            if (impl->generation != generation) return;  // stopped before it could start
            // A new timeline replaces the one being played; the two are not merged.
            impl->stop_locked();
            impl->steps = std::move(steps);
            impl->startDate = startDate;
            impl->playing = !impl->steps.empty();
            impl->advance_locked(due);
        }
        for (const auto& s : due) impl->deliverNow(s);
    });
}

void SimulatedMotionFeed::stopTimeline() {
    auto* impl = impl_;
    {
        // Stop at once so that nothing more is delivered once this returns on the queue; a fire
        // already queued sees the timer gone.
        std::lock_guard l(impl->mutex);
        ++impl->generation;
        impl->stop_locked();
    }
}

// Stays false after playTimeline until its block has run on the queue.
bool SimulatedMotionFeed::isPlaying() const {
    std::lock_guard l(impl_->mutex);
    return impl_->playing;
}

// Ignores the step's time and is independent of the timeline, so stopTimeline does not hold it
// back.
void SimulatedMotionFeed::deliver(const MotionFeedStep& step) {
    auto* impl = impl_;
    impl->queue->async([impl, step] { impl->deliverNow(step); });
}

// Pedometer

std::shared_ptr<Pedometer> Pedometer::create() {
    auto p = std::shared_ptr<Pedometer>(new Pedometer());
    SimulatedMotionFeed::shared().impl_->registerPedometer(p);
    return p;
}

Pedometer::~Pedometer() = default;

// Starting again replaces both handler and date. The date is only echoed in the readings; no
// earlier data is fetched.
void Pedometer::startPedometerUpdatesFromDate(double startDate, Handler handler) {
    std::lock_guard l(mutex_);
    handler_ = std::move(handler);
    startDate_ = startDate;
}

void Pedometer::stopPedometerUpdates() {
    std::lock_guard l(mutex_);
    handler_ = nullptr;
}

bool Pedometer::isUpdating() const {
    std::lock_guard l(mutex_);
    return static_cast<bool>(handler_);
}

// Odometer

std::shared_ptr<Odometer> Odometer::create() {
    auto o = std::shared_ptr<Odometer>(new Odometer());
    SimulatedMotionFeed::shared().impl_->registerOdometer(o);
    return o;
}

Odometer::~Odometer() = default;

void Odometer::startOdometerUpdatesForActivity(int64_t activity, Handler handler) {
    std::lock_guard l(mutex_);
    handler_ = std::move(handler);
    activity_ = activity;
    // Unlike the pedometer, the odometer takes its start date from the clock.
    startDate_ = time::absoluteTime();
}

void Odometer::stopOdometerUpdates() {
    std::lock_guard l(mutex_);
    handler_ = nullptr;
}

bool Odometer::isUpdating() const {
    std::lock_guard l(mutex_);
    return static_cast<bool>(handler_);
}

int64_t Odometer::activity() const {
    std::lock_guard l(mutex_);
    return activity_;
}

// Held weakly, so the caller must keep the delegate alive. It is called only while the odometer
// has a handler.
void Odometer::setDelegate(std::weak_ptr<OdometerDelegate> delegate) {
    std::lock_guard l(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<OdometerDelegate> Odometer::delegate() const {
    std::lock_guard l(mutex_);
    return delegate_.lock();
}

}  // namespace kestros::motion

/*
 * Turns pedometer or odometer readings into one stored number and a call to the session's update
 * handler. A start picks the source by activity type and gives it a callback that carries only a
 * weak reference and the number of the run. A reading that has a value hops to the main queue, is
 * checked against generation_, stored and announced, and then rearms the expiry timer. A stop, or
 * a start with an activity type, raises generation_, so late readings, GPS reports and timers of
 * an earlier run have no effect. The archive carries just the number and the activity type, so a
 * decoded accumulator has no source until it is started.
 */
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/Workout.h"
#include "kestros/motion/Odometer.h"
#include "kestros/motion/Pedometer.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"

namespace stridelo {

namespace {

using WeakPace = std::weak_ptr<SRLSessionActivityPaceAccumulator>;

// A metric value in a log line: the number only on internal installs.
std::string logSafeValue(const std::optional<double>& value) {
    // A missing value is logged as missing on every install, since that discloses no measurement.
    if (!value) return "(null)";
    if (!kestros::health::isQuillonInternalInstall()) return "<private>";
    return fmt::format("{}", *value);
}

std::string errorText(const std::optional<kestros::Error>& error) { return error ? error->description() : "(null)"; }

}  // namespace

// The accumulator's odometer-delegate side. Motion callbacks come on the motion service's queue:
// they only log and hand over to the main queue, where the accumulator lives (and dies), so no
// motion thread ever holds it. A report of an earlier run (one already on its way when the
// accumulator stopped) changes nothing.
class SRLSessionActivityPaceAccumulator::OdometerRelay final : public kestros::motion::OdometerDelegate {
public:
    OdometerRelay(WeakPace owner, uint64_t generation) : owner_(std::move(owner)), generation_(generation) {}
    void odometerDidUpdateGpsAvailability(const std::shared_ptr<kestros::motion::Odometer>&, bool available) override {
        KESTROS_HEALTH_LOG(6, "[WRKT] Odometer updated GPS availability: {}", available ? 1 : 0);
        kestros::dispatch::Queue::main()->async([owner = owner_, generation = generation_, available] {
            auto self = owner.lock();
            if (!self || self->generation_ != generation) return;
            // The GPS delegate is held weakly as well, so a report that comes after it is gone is
            // dropped. The locked self keeps the accumulator alive for the length of the call.
            if (auto delegate = self->gpsDelegate_.lock()) delegate->paceAccumulatorDidUpdateIsGPSAvailable(*self, available);
        });
    }

private:
    WeakPace owner_;
    uint64_t generation_;
};

SRLSessionActivityPaceAccumulator::SRLSessionActivityPaceAccumulator() = default;

SRLSessionActivityPaceAccumulator::SRLSessionActivityPaceAccumulator(
    std::shared_ptr<const SRLSessionActivityType> activityType)
    : activityType_(std::move(activityType)) {}

SRLSessionActivityPaceAccumulator::~SRLSessionActivityPaceAccumulator() {
    // The callbacks hold weak references and cannot keep the accumulator alive, so it may be
    // destroyed while a run is on; the source is then stopped here. A start creates just one of
    // the two, so either may be null.
    if (pedometer_) pedometer_->stopPedometerUpdates();
    if (odometer_) odometer_->stopOdometerUpdates();
    invalidateExpirationTimer();
}

bool SRLSessionActivityPaceAccumulator::isPaceAvailable() const {
    if (!activityType_) return false;
    const auto metrics = kestros::fitness::supportedWorkoutMetrics(activityType_->identifier(), activityType_->isIndoor());
    // One of the two metrics is enough. Without an activity type the answer is false before the
    // metrics are looked up.
    return std::any_of(metrics.begin(), metrics.end(), [](kestros::fitness::WorkoutMetric m) {
        return m == kestros::fitness::WorkoutMetric::CurrentPace || m == kestros::fitness::WorkoutMetric::AveragePace;
    });
}

bool SRLSessionActivityPaceAccumulator::tracksPaceAsSpeed() const {
    return activityType_ && kestros::health::workoutActivityTypeTracksPaceAsSpeed(activityType_->identifier());
}

double SRLSessionActivityPaceAccumulator::currentPace() const {
    // Demonstration data wins over whatever is stored, including the -1 left by an expiry.
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData()) return SRLSessionActivityFakeDataManager::fakeValueForCurrentPace();
    return currentPace_;
}

void SRLSessionActivityPaceAccumulator::accumulatorDidStartWithStartDate(double startDate,
                                                                         const SRLSessionActivityUpdateHandler& handler) {
    // Without an activity type the start ends after storing the handler: no source is created and
    // the run number stays as it is.
    paceUpdateHandler_ = handler;
    if (!activityType_) return;
    // The callbacks below copy this number. If it is 1 here, a stop makes generation_ 2, and a
    // reading still carrying 1 fails the comparison on the main queue.
    const uint64_t generation = ++generation_;
    WeakPace weak = std::static_pointer_cast<SRLSessionActivityPaceAccumulator>(weak_from_this().lock());
    if (tracksPaceAsSpeed()) {
        // A start without a stop in between replaces the source, so the earlier one is stopped
        // before its pointer is overwritten.
        if (odometer_) odometer_->stopOdometerUpdates();
        odometer_ = kestros::motion::Odometer::create();
        odometer_->startOdometerUpdatesForActivity(
            kOdometerActivityCode, [weak, generation](const std::optional<kestros::motion::OdometerData>& data,
                                                      const std::optional<kestros::Error>& error) {
                const std::optional<double> speed = data ? data->speed : std::nullopt;
                KESTROS_HEALTH_LOG(6, "[WRKT] Pace accumulator received odometer speed={} error={}", logSafeValue(speed),
                                   errorText(error));
                // A callback that brings only an error, or data without a speed, ends here: it
                // neither changes the stored value nor puts off the expiry.
                if (!speed) return;
                kestros::dispatch::Queue::main()->async([weak, generation, value = *speed] {
                    auto self = weak.lock();
                    if (self && self->generation_ == generation) self->receivedPace(value);
                });
            });
        // The member keeps a strong reference to the relay. A new one is made for each run because
        // its generation is fixed at construction.
        odometerRelay_ = std::make_shared<OdometerRelay>(weak, generation);
        odometer_->setDelegate(odometerRelay_);
    } else {
        if (pedometer_) pedometer_->stopPedometerUpdates();
        pedometer_ = kestros::motion::Pedometer::create();
        pedometer_->startPedometerUpdatesFromDate(
            startDate, [weak, generation](const std::optional<kestros::motion::PedometerData>& data,
                                          const std::optional<kestros::Error>& error) {
                const std::optional<double> pace = data ? data->currentPace : std::nullopt;
                KESTROS_HEALTH_LOG(6, "[WRKT] Pace accumulator received pedometer pace={} error={}", logSafeValue(pace),
                                   errorText(error));
                if (!pace) return;
                // The number is copied into the task, because data is only a reference belonging
                // to the callback. The weak pointer is locked on the main queue, so the last
                // reference is not released on the pedometer's queue.
                kestros::dispatch::Queue::main()->async([weak, generation, value = *pace] {
                    auto self = weak.lock();
                    if (self && self->generation_ == generation) self->receivedPace(value);
                });
            });
    }
}

void SRLSessionActivityPaceAccumulator::accumulatorDidStop() {
    // Values of this run still on their way are dropped.
    ++generation_;
    if (pedometer_) pedometer_->stopPedometerUpdates();
    // A speed-tracking odometer and an armed expiry would otherwise go on changing the pace of a
    // stopped session.
    if (odometer_) {
        odometer_->stopOdometerUpdates();
        odometer_->setDelegate({});
    }
    invalidateExpirationTimer();
}

void SRLSessionActivityPaceAccumulator::receivedPace(double pace) {
    // Main queue: the value is delivered before the expiry is rearmed. A handler that stops (or
    // restarts) the accumulator ends this run: then nothing is armed for it.
    const uint64_t generation = generation_;
    // The handler may call back into this object. If it stops a run numbered 1, generation_
    // becomes 2 and the next line returns.
    callUpdateHandlerWithPace(pace);
    if (generation_ != generation) return;
    invalidateExpirationTimer();
    WeakPace weak = std::static_pointer_cast<SRLSessionActivityPaceAccumulator>(weak_from_this().lock());
    // Each value replaces the timer, so the 30 seconds count from the latest one: values at 0 s
    // and 10 s lead to an expiry at 40 s, not 30 s.
    paceExpirationTimer_ = kestros::runloop::Timer::create(
        std::chrono::duration_cast<kestros::runloop::Duration>(std::chrono::duration<double>(kPaceExpirationInterval)),
        kestros::runloop::Duration::zero(), [weak, generation](kestros::runloop::Timer&) {
            auto self = weak.lock();
            if (self && self->generation_ == generation) self->paceExpirationTimerFired();
        });
    kestros::runloop::RunLoop::main()->addTimer(paceExpirationTimer_, kestros::runloop::kDefaultMode);
}

void SRLSessionActivityPaceAccumulator::callUpdateHandlerWithPace(double pace) {
    // Stored before the handler runs, because the handler gets no argument and has to read the new
    // value through currentPace().
    currentPace_ = pace;
    if (paceUpdateHandler_) paceUpdateHandler_();
}

void SRLSessionActivityPaceAccumulator::paceExpirationTimerFired() {
    // Cleared first, so that isExpirationTimerArmed() is already false when the handler is told.
    // Going around receivedPace() means the -1 arms no timer of its own.
    paceExpirationTimer_.reset();
    callUpdateHandlerWithPace(kNoCurrentPace);
}

void SRLSessionActivityPaceAccumulator::invalidateExpirationTimer() {
    if (!paceExpirationTimer_) return;
    paceExpirationTimer_->invalidate();
    paceExpirationTimer_.reset();
}

std::vector<std::string> SRLSessionActivityPaceAccumulator::superclassNames() const {
    return {SRLSessionActivityDataAccumulator::kClassName};
}

void SRLSessionActivityPaceAccumulator::encodeWithCoder(kestros::plist::Archiver& coder) const {
    // Written through currentPace(), so with demonstration data on, the demonstration number is
    // what is archived.
    coder.encodeDouble(kSRLSessionActivityPaceAccumulatorCurrentPaceKey, currentPace());
    if (activityType_) coder.encodeObject(kSRLSessionActivityPaceAccumulatorActivityTypeKey, activityType_);
}

kestros::Result<std::shared_ptr<SRLSessionActivityPaceAccumulator>> SRLSessionActivityPaceAccumulator::decode(
    kestros::plist::Unarchiver& coder) {
    auto accumulator = std::make_shared<SRLSessionActivityPaceAccumulator>();
    accumulator->currentPace_ = coder.decodeDouble(kSRLSessionActivityPaceAccumulatorCurrentPaceKey).value_or(0);
    // The encoder leaves the key out when there is no activity type, so a missing key is valid and
    // gives an accumulator without one. A key that is there but does not decode fails the whole
    // decode.
    if (coder.containsValue(kSRLSessionActivityPaceAccumulatorActivityTypeKey)) {
        auto type = coder.decodeObjectOf<SRLSessionActivityType>(kSRLSessionActivityPaceAccumulatorActivityTypeKey);
        if (!type) return type.error();
        accumulator->activityType_ = std::move(*type);
    }
    return accumulator;
}

}  // namespace stridelo

/*
 * Collects heart-rate readings from a health store query, or from a timer in store-demo mode, and
 * feeds both through receivedNewHeartRateSamples. That method appends each valid reading to the
 * buffer used for averages, updates the most recent reading, and then calls the update handler. A
 * non-null query_ means a query is in place; start, suspend, resume and failure all go by it, so
 * at most one query is held at a time. Query answers may arrive on any queue and are passed to the
 * main queue before they touch the accumulator. Both callbacks hold the accumulator weakly, so it
 * must be owned by a shared_ptr to receive readings.
 */
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <random>

#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/HeartRateBuffer.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Query.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo {

namespace health = kestros::health;

namespace {

// These defaults apply when a preference is missing or is not a number. A center below the minimum
// is replaced by the default rather than raised to the minimum: 20 gives 97, not 30.
constexpr double kDefaultFakeCenter = 97.0;
constexpr double kMinimumFakeCenter = 30.0;
constexpr int64_t kDefaultFakeRange = 10;

std::string dateDescription(double absoluteTime) {
    const double unix = kestros::time::unixFromAbsoluteTime(absoluteTime);
    // Floor rounds down on both sides of 1970, where a bare cast would round negative times up:
    // -0.5 becomes -1, the second it lies in.
    const auto t = kestros::time::utcTime(int64_t(std::floor(unix)));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::mt19937& randomEngine() {
    // Each thread has its own engine, seeded once on first use, so no lock is needed.
    static thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Both ends are included. low must not be greater than high, or the distribution is undefined,
// which is why fakeReading clamps its range at 0.
int64_t randomWholeNumber(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(randomEngine());
}

kestros::runloop::Duration secondsDuration(double seconds) {
    // The cast is explicit because a floating-point duration does not convert by itself to one
    // that counts whole ticks.
    return std::chrono::duration_cast<kestros::runloop::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The running query and what identifies it when its answers come back.
struct SRLSessionActivityHeartRateAccumulator::QueryHolder {
    std::shared_ptr<health::AnchoredObjectQuery> query;
};

// Defaulted here and not in the header, where QueryHolder is only declared: the unique_ptr member
// needs the complete type to destroy it.
SRLSessionActivityHeartRateAccumulator::SRLSessionActivityHeartRateAccumulator() = default;

SRLSessionActivityHeartRateAccumulator::SRLSessionActivityHeartRateAccumulator(
    std::shared_ptr<health::HealthStore> healthStore, std::shared_ptr<const SRLSessionActivityType> activityType)
    : SRLSessionActivityHealthDataAccumulator(std::move(healthStore)), activityType_(std::move(activityType)) {}

SRLSessionActivityHeartRateAccumulator::~SRLSessionActivityHeartRateAccumulator() {
    // Both calls do nothing if the accumulator was already stopped. The weak pointers have expired
    // by now, so a late answer or timer call finds no accumulator.
    stopFakingDataIfNeeded();
    stopQuery();
}

bool SRLSessionActivityHeartRateAccumulator::isQueryRunning() const { return query_ != nullptr; }

void SRLSessionActivityHeartRateAccumulator::accumulatorDidStartWithStartDate(
    double startDate, const SRLSessionActivityUpdateHandler& handler) {
    // Stored before either source starts, so that the first batch already has a handler to call.
    heartRateUpdateHandler_ = handler;
    if (kestros::retaildemo::isStoreDemoMode()) {
        startFakingData();
        return;
    }
    startHeartRateQueryWithStartDate(startDate);
    KESTROS_HEALTH_LOG(7, "[WRKT] [HR ACCUMULATOR] Accumulator did start with start date {}", dateDescription(startDate));
}

void SRLSessionActivityHeartRateAccumulator::accumulatorDidStop() {
    KESTROS_HEALTH_LOG(7, "[WRKT] [HR ACCUMULATOR] Accumulator did stop");
    stopFakingDataIfNeeded();
    stopQuery();
}

void SRLSessionActivityHeartRateAccumulator::stopQuery() {
    if (!query_) return;
    // Moving the holder out clears query_ before the store is called, so isQueryRunning is already
    // false during that call, while the local holder keeps the query alive until it returns.
    // Without a store the query is simply dropped.
    auto holder = std::move(query_);
    if (healthStore()) healthStore()->stopQuery(holder->query);
}

void SRLSessionActivityHeartRateAccumulator::startHeartRateQueryWithStartDate(double startDate) {
    // Tested here as well as at the start, because resumeUpdates comes here directly and would
    // otherwise add real readings to the invented ones.
    if (kestros::retaildemo::isStoreDemoMode()) return;
    if (disabledForSession_) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Ignoring call to start HR query because HR accumulator is disabled for session");
        return;
    }
    // Without an activity type there is nothing to ask the fitness framework about, so the
    // accumulator stays as silent as for an unsupported one.
    if (!activityType_ || !kestros::fitness::isHeartRateSupported(activityType_->identifier(), activityType_->isIndoor())) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Ignoring call to start HR query because HR is disabled in settings");
        return;
    }
    // The old query is ended before the store is checked, so a start without a store leaves no
    // query in place.
    stopQuery();
    auto store = healthStore();
    if (!store) return;

    // query_ owns the query and the query is given this handler; a strong pointer in it could
    // close a cycle and keep the accumulator alive.
    std::weak_ptr<SRLSessionActivityHeartRateAccumulator> weak =
        std::static_pointer_cast<SRLSessionActivityHeartRateAccumulator>(weak_from_this().lock());
    // The first answer and every later one; any queue.
    auto handler = [weak](const std::shared_ptr<health::AnchoredObjectQuery>& query,
                          const std::vector<health::SamplePtr>& added, uint64_t,
                          const std::optional<kestros::Error>& error) {
        if (error) {
            KESTROS_HEALTH_LOG(7, "[WRKT] [HR ACCUMULATOR] Received error from anchored object query: {}",
                               error->description());
            // The failed query is dropped (on the main queue, where the accumulator's state
            // lives), so that the next resume starts a fresh one instead of finding this one.
            kestros::dispatch::Queue::main()->async([weak, query] {
                auto self = weak.lock();
                // The failure is handled later than it happened, and a suspend and resume may have
                // put a new query in place meanwhile. Comparing the query itself keeps an old
                // failure from stopping its successor.
                if (!self || !self->query_ || self->query_->query != query) return;
                self->stopQuery();
            });
            return;
        }
        std::vector<SRLHeartRateSample> samples;
        samples.reserve(added.size());
        for (const auto& sample : added) {
            auto quantitySample = std::dynamic_pointer_cast<const health::QuantitySample>(sample);
            // Samples that carry no quantity, or one that does not convert to beats per minute,
            // are left out without failing the rest of the batch.
            if (!quantitySample) continue;
            auto rate = health::doubleValueForUnit(quantitySample->quantity(), health::kUnitCountPerMinute);
            if (!rate) continue;
            samples.push_back({*rate, quantitySample->startDate(), quantitySample->endDate()});
        }
        // The accumulator is locked only once the block runs on the main queue, so a batch that
        // outlives it is dropped. A batch left empty by the filter is still delivered and still
        // calls the update handler.
        kestros::dispatch::Queue::main()->async([weak, samples = std::move(samples)] {
            if (auto self = weak.lock()) self->receivedNewHeartRateSamples(samples);
        });
    };
    auto query = health::AnchoredObjectQuery::create(health::SampleType::HeartRate,
                                                     health::Predicate::predicateForSamplesWithStartDateOnOrAfter(startDate),
                                                     health::kAnchoredQueryNoAnchor, health::kQueryNoLimit, handler);
    // The handler and query_ are both set before the query is executed, so later answers have
    // somewhere to go and a failure finds the query it belongs to.
    query->setUpdateHandler(handler);
    query_ = std::make_unique<QueryHolder>(QueryHolder{query});
    store->executeQuery(query);
}

// Affects the query only; the store-demo timer goes on making readings.
void SRLSessionActivityHeartRateAccumulator::suspendUpdates() {
    if (query_) {
        KESTROS_HEALTH_LOG(6, "[WRKT] Stopping HR query");
        stopQuery();
    } else {
        KESTROS_HEALTH_LOG(6, "[WRKT] Not attempting HR query suspend - no query is running");
    }
}

void SRLSessionActivityHeartRateAccumulator::resumeUpdates() {
    if (!query_) {
        // Logged before the checks in startHeartRateQueryWithStartDate, which may still decline,
        // so this line alone does not show that a query runs.
        KESTROS_HEALTH_LOG(6, "[WRKT] Restarting HR query");
        startHeartRateQueryWithStartDate(kestros::time::absoluteTime());
    } else {
        KESTROS_HEALTH_LOG(6, "[WRKT] Not attempting HR query resume - a query is already running");
    }
}

void SRLSessionActivityHeartRateAccumulator::setDisabledForSession(bool disabled) {
    if (disabled == disabledForSession_) return;
    disabledForSession_ = disabled;
    // Switching back to enabled only clears the flag. A query starts again with the next
    // resumeUpdates, which must come after this call, as it is ignored while the flag is set.
    if (disabled) suspendUpdates();
}

double SRLSessionActivityHeartRateAccumulator::currentHeartRate() const {
    // Demonstration data replaces only the displayed rate; collected readings and the average are
    // not affected.
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData()) return SRLSessionActivityFakeDataManager::fakeValueForHeartRate();
    return mostRecentHeartRateSample_ ? mostRecentHeartRateSample_->beatsPerMinute : 0;
}

double SRLSessionActivityHeartRateAccumulator::averageHeartRateWithStartDate(double startDate, double endDate) const {
    return kestros::fitness::weightedAverageHeartRate(heartRateData_, startDate, endDate);
}

void SRLSessionActivityHeartRateAccumulator::receivedNewHeartRateSamples(const std::vector<SRLHeartRateSample>& samples) {
    const double now = kestros::time::absoluteTime();
    for (const auto& sample : samples) {
        const double rate = sample.beatsPerMinute;
        // Written as !(rate > 0) so that NaN is rejected along with zero and negative rates;
        // infinity needs the separate test.
        if (!(rate > 0) || !std::isfinite(rate) || !std::isfinite(sample.startDate)) continue;
        // Appended before the future check below, so a reading dated 3601 s ahead enters the
        // buffer but does not become the most recent one.
        kestros::fitness::appendHeartRate(heartRateData_, rate, sample.startDate);
        // The rate itself is logged only on internal installs; elsewhere the log shows just that a
        // reading came.
        if (health::isQuillonInternalInstall()) {
            KESTROS_HEALTH_LOG(7, "[WRKT] [HR ACCUMULATOR] Received heart rate sample: {:.0f} bpm", rate);
        } else {
            KESTROS_HEALTH_LOG(7, "[WRKT] [HR ACCUMULATOR] Received heart rate sample");
        }
        // As the most recent reading, one dated far ahead would win against each correctly dated
        // reading until its date was reached, and the display would stand still.
        if (sample.startDate - now > kMaximumFutureInterval) {
            KESTROS_HEALTH_LOG(3, "[WRKT] Excluding HR sample because its start date is too far in the future");
            continue;
        }
        // Batches need not be in date order: an older reading does not replace a newer one, and of
        // two with the same date the first stays.
        if (!mostRecentHeartRateSample_ || sample.startDate > mostRecentHeartRateSample_->startDate)
            mostRecentHeartRateSample_ = sample;
    }
    // Called once per batch, not per reading, and also when every reading in it was skipped.
    if (heartRateUpdateHandler_) heartRateUpdateHandler_();
}

void SRLSessionActivityHeartRateAccumulator::startFakingData() {
    // A second start keeps the running timer, so readings do not come twice as often.
    if (fakeDataTimer_) return;
    const auto first = secondsDuration(kFakeFirstReadingDelay);
    // A reading may end the session and with it the accumulator: the callback holds it meanwhile.
    std::weak_ptr<SRLSessionActivityHeartRateAccumulator> weak =
        std::static_pointer_cast<SRLSessionActivityHeartRateAccumulator>(weak_from_this().lock());
    fakeDataTimer_ = kestros::runloop::Timer::create(first, first, [weak](kestros::runloop::Timer&) {
        if (auto self = weak.lock()) self->fakeReading();
    });
    // The timer goes to the run loop of the calling thread, so this must run on the main thread
    // for the readings to reach the accumulator's state there.
    kestros::runloop::RunLoop::current()->addTimer(fakeDataTimer_, kestros::runloop::kDefaultMode);
}

void SRLSessionActivityHeartRateAccumulator::stopFakingDataIfNeeded() {
    if (!fakeDataTimer_) return;
    fakeDataTimer_->invalidate();
    // Clearing the pointer makes isFakingData false, lets startFakingData create a new timer, and
    // tells a fakeReading in progress not to schedule another reading.
    fakeDataTimer_.reset();
}

void SRLSessionActivityHeartRateAccumulator::fakeReading() {
    // The preferences are read for each reading, so a change takes effect with the next one.
    kestros::prefs::UserDefaults defaults(kSRLStrideloPreferencesDomain);
    double center = kDefaultFakeCenter;
    if (auto v = defaults.objectForKey(kSRLWorkoutFakeHeartRateCenterValueKey); v && v->isNumber()) center = v->asDouble();
    if (!std::isfinite(center) || center < kMinimumFakeCenter) center = kDefaultFakeCenter;
    int64_t range = kDefaultFakeRange;
    if (auto v = defaults.objectForKey(kSRLWorkoutFakeHeartRateValueRangeLengthKey); v && v->isNumber()) range = v->asInt64();
    // A negative length leaves no range to draw from: the rate is the center.
    if (range < 0) range = 0;
    // Spreads the rate evenly around the center: with 97 and a range of 10 the draw is 0 to 10,
    // less 5, which gives 92 to 102. A wide range can fall to zero or below (30 with 100 starts at
    // -20); such rates are dropped by receivedNewHeartRateSamples.
    const double rate = center + double(randomWholeNumber(0, range)) - double(range) * 0.5;
    const double now = kestros::time::absoluteTime();
    // This calls the update handler, which may stop the accumulator and clear the timer, so the
    // timer is tested again before it is rescheduled.
    receivedNewHeartRateSamples({SRLHeartRateSample{rate, now, now}});
    // The first reading comes after 3 s, later ones every 5 to 9 s.
    if (fakeDataTimer_) fakeDataTimer_->setFireDateFromNow(secondsDuration(5.0 + double(randomWholeNumber(0, 4))));
}

std::vector<std::string> SRLSessionActivityHeartRateAccumulator::superclassNames() const {
    return {SRLSessionActivityHealthDataAccumulator::kClassName, SRLSessionActivityDataAccumulator::kClassName};
}

void SRLSessionActivityHeartRateAccumulator::encodeWithCoder(kestros::plist::Archiver& coder) const {
    // Empty parts are left out, and decode reads a missing key as an empty buffer or no activity
    // type. The most recent reading is not archived, so a decoded accumulator has none until the
    // next usable reading.
    if (!heartRateData_.empty()) coder.encodeData(kSRLSessionActivityHeartRateAccumulatorHeartRateDataKey, heartRateData_);
    if (activityType_) coder.encodeObject(kSRLSessionActivityHeartRateAccumulatorActivityTypeKey, activityType_);
}

kestros::Result<std::shared_ptr<SRLSessionActivityHeartRateAccumulator>> SRLSessionActivityHeartRateAccumulator::decode(
    kestros::plist::Unarchiver& coder) {
    // Starts without store, handler or query. The owner must set the store before updates are
    // started or resumed, as a start without one ends at the store check.
    auto accumulator = std::make_shared<SRLSessionActivityHeartRateAccumulator>();
    if (auto data = coder.decodeData(kSRLSessionActivityHeartRateAccumulatorHeartRateDataKey)) {
        accumulator->heartRateData_ = std::move(*data);
    }
    if (coder.containsValue(kSRLSessionActivityHeartRateAccumulatorActivityTypeKey)) {
        auto type = coder.decodeObjectOf<SRLSessionActivityType>(kSRLSessionActivityHeartRateAccumulatorActivityTypeKey);
        // An activity type that is present but cannot be decoded fails the whole decode, whereas
        // buffer data that cannot be read leaves the buffer empty.
        if (!type) return type.error();
        accumulator->activityType_ = std::move(*type);
    }
    return accumulator;
}

}  // namespace stridelo

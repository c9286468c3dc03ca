/*
 * Turns one workout record into counter increments and distribution samples. Each measure goes out
 * under an app-wide key, under a key specific to activity type and indoor flag, or both, so totals
 * and breakdowns can be read separately. The utility-queue entry point just defers the same
 * synchronous function, which keeps nothing between calls.
 */
#include "Stridelo/Session/SRLSessionStatisticsCollector.h"

#include <fmt/format.h>

#include <string>

#include "Stridelo/InSession/SRLSessionMetricTypes.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"

namespace stridelo {

namespace {

using kestros::health::QuantityPtr;
using kestros::health::Unit;

double valueIn(const QuantityPtr& quantity, const Unit& unit) {
    // A quantity that yields no value in this unit counts as 0.0, so callers cannot tell it from a
    // measured zero.
    return kestros::health::doubleValueForUnit(quantity, unit).value_or(0.0);
}

}  // namespace

void SRLSessionStatisticsCollector::gatherStatisticsForWorkout(const std::shared_ptr<const kestros::health::Workout>& workout) {
    if (!workout) return;
    namespace metrics = kestros::metrics;
    const std::string prefix = kSRLStatisticsKeyPrefix;

    metrics::addValueForScalarKey(fmt::format("{}.activity.count", prefix), 1);

    const uint64_t activityType = workout->workoutActivityType();
    const bool indoor = workout->isIndoor();
    // Type 37 outdoors ends in ".activity.type.37.0", indoors in ".37.1"; the per-activity keys
    // below extend this one.
    const std::string activityKey = fmt::format("{}.activity.type.{}.{}", prefix, activityType, indoor ? 1 : 0);
    metrics::addValueForScalarKey(activityKey, 1);

    const int64_t goalType = workout->goalType();
    metrics::addValueForScalarKey(fmt::format("{}.goalType.{}", prefix, goalType), 1);
    metrics::addValueForScalarKey(fmt::format("{}.goalType.{}", activityKey, goalType), 1);

    metrics::pushValueForDistributionKey(activityKey + ".value", SRLGoalValueForGoalType(workout->goal(), goalType));

    const double duration = workout->duration();
    metrics::pushValueForDistributionKey("com.quillon.Stridelo.activity.duration", duration);
    metrics::pushValueForDistributionKey(activityKey + ".duration", duration);

    const double distance = valueIn(workout->totalDistance(), kestros::health::kUnitMeter);
    // Zero is left out here so workouts without distance do not pull down the app-wide
    // distribution; the per-activity one below still receives it.
    if (distance != 0.0) metrics::pushValueForDistributionKey("com.quillon.Stridelo.activity.distance", distance);
    metrics::pushValueForDistributionKey(activityKey + ".distance", distance);

    const double energy = valueIn(workout->totalEnergyBurned(), kestros::health::kUnitKilocalorie);
    metrics::pushValueForDistributionKey("com.quillon.Stridelo.activity.calories", energy);
    metrics::pushValueForDistributionKey(activityKey + ".calories", energy);
}

void SRLSessionStatisticsCollector::gatherStatisticsForWorkoutOnUtilityQueue(std::shared_ptr<const kestros::health::Workout> workout) {
    // The closure owns a reference, so the record lives until the block has run; a null workout is
    // caught inside the call.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility)->async(
        [workout = std::move(workout)] { gatherStatisticsForWorkout(workout); });
}

}  // namespace stridelo

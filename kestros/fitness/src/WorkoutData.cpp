/*
 * Decides which metrics a workout can show from its activity type and whether it is indoors, and
 * maps goals and activities to metrics and distance types. supportedWorkoutMetrics is the one
 * source for these rules, and isWorkoutMetricSupported searches its result. Heart rate also
 * depends on a user setting read at each call, so answers can change between calls.
 */
#include "kestros/fitness/WorkoutData.h"

#include <algorithm>

#include "kestros/fitness/Settings.h"

namespace kestros::fitness {

namespace {

bool coversDistance(uint32_t activityType, bool isIndoor) {
    switch (activityType) {
    case kActivityWalking:
    case kActivityRunning:
    case kActivityHiking:
        return true;
    case kActivityCycling:
        // Indoors the wheel does not move: no distance.
        return !isIndoor;
    default:
        return false;
    }
}

}  // namespace

std::vector<WorkoutMetric> supportedWorkoutMetrics(uint32_t activityType, bool isIndoor) {
    std::vector<WorkoutMetric> metrics{WorkoutMetric::ElapsedTime, WorkoutMetric::ActiveEnergy,
                                       WorkoutMetric::TotalEnergy};
    if (activityType == kActivitySwimming) {
        // Swimming gets a distance but neither of the pace metrics.
        metrics.push_back(WorkoutMetric::Distance);
    } else if (coversDistance(activityType, isIndoor)) {
        metrics.push_back(WorkoutMetric::Distance);
        metrics.push_back(WorkoutMetric::CurrentPace);
        metrics.push_back(WorkoutMetric::AveragePace);
    }
    if (isHeartRateSupported(activityType, isIndoor)) metrics.push_back(WorkoutMetric::HeartRate);
    return metrics;
}

bool isWorkoutMetricSupported(WorkoutMetric metric, uint32_t activityType, bool isIndoor) {
    auto metrics = supportedWorkoutMetrics(activityType, isIndoor);
    // Clock and None are never in the list, so asking for either gives false.
    return std::find(metrics.begin(), metrics.end(), metric) != metrics.end();
}

bool isHeartRateSupported(uint32_t activityType, bool isIndoor) {
    (void)isIndoor;
    // Under water the optical sensor reads nothing useful.
    if (activityType == kActivitySwimming) return false;
    // The activity allows it, so the user's setting decides; it is on unless switched off.
    return isHeartRateEnabled();
}

WorkoutMetric metricForGoalType(uint32_t goalType) {
    switch (goalType) {
    case uint32_t(GoalType::Distance):
        return WorkoutMetric::Distance;
    case uint32_t(GoalType::Time):
        return WorkoutMetric::ElapsedTime;
    case uint32_t(GoalType::Energy):
        // An energy goal is tracked by active energy, not by the total.
        return WorkoutMetric::ActiveEnergy;
    default:
        return WorkoutMetric::None;
    }
}

DistanceType distanceTypeForActivityType(uint32_t activityType) {
    switch (activityType) {
    case kActivityCycling:
        return DistanceType::Cycling;
    case kActivitySwimming:
        return DistanceType::Swimming;
    default:
        // Activities without a distance also land here, so this result does not show that distance
        // is supported.
        return DistanceType::WalkingRunning;
    }
}

}  // namespace kestros::fitness

#pragma once

// What the fitness UI framework knows about each kind of workout: the metrics it measures, whether
// it reads heart rate, the metric that shows a goal and the kind of distance it covers.

#include <cstdint>
#include <vector>

#include "kestros/fitness/FitnessTypes.h"

namespace kestros::fitness {

// The measured metrics of an activity, in page order (the clock is not among them). Every
// activity has elapsed time, active energy, total energy and heart rate; walking, running,
// hiking and outdoor cycling add distance and both paces (indoor cycling, which measures no
// distance, adds neither; indoor walking and running measure distance by steps and keep it);
// swimming adds distance only. The wearer's heart-rate setting removes heart rate.
std::vector<WorkoutMetric> supportedWorkoutMetrics(uint32_t activityType, bool isIndoor);
bool isWorkoutMetricSupported(WorkoutMetric metric, uint32_t activityType, bool isIndoor);

// Whether heart rate is read during the activity: every activity but swimming, and only while
// the wearer's heart-rate setting (Settings.h) is on.
bool isHeartRateSupported(uint32_t activityType, bool isIndoor);

// The metric that shows progress towards a goal: distance, elapsed time, active energy; none
// for the open goal and for numbers that are no goal type.
WorkoutMetric metricForGoalType(uint32_t goalType);

// Cycling (13) is Cycling, swimming (46) Swimming, everything else WalkingRunning.
DistanceType distanceTypeForActivityType(uint32_t activityType);

}  // namespace kestros::fitness

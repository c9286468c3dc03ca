#pragma once

// The fitness framework's workout conditions, made of the health framework's predicates. Inline,
// so that only their users link the health framework's queries.

#include <memory>

#include "kestros/health/Query.h"
#include "kestros/health/Workout.h"

namespace kestros::fitness {

// The indoor flag of a workout is the health framework's metadata entry; one key for every
// reader and writer, or an indoor workout would read as an outdoor one somewhere.
inline constexpr const char* kWorkoutMetadataKeyIndoorWorkout = health::kMetadataKeyIndoorWorkout;

// Workouts whose indoor metadata equals the flag.
inline std::shared_ptr<const health::Predicate> predicateForWorkoutsWithIndoorFlag(bool isIndoor) {
    return health::Predicate::predicateForObjectsWithMetadataBool(kWorkoutMetadataKeyIndoorWorkout, isIndoor);
}

}  // namespace kestros::fitness

#pragma once

// The voice assistant's start-workout request in the app's own vocabulary: its activity,
// location and goal types as the health framework's workout activity types, the activity type's
// location types and the goal types of SRLSessionActivityGoal, and its spoken goal amount as a
// goal value the goal model accepts.

#include <cstdint>
#include <optional>

#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/health/Quantity.h"

namespace stridelo {

// The health framework's "no activity type" (not a workout activity type).
inline constexpr uint32_t kSRLWorkoutActivityTypeNone = 0;

// srl_activityTypeIdentifier: 1-7 -> 3000, 13, 16, 35, 37, 44, 52; anything else none.
uint32_t srl_activityTypeIdentifier(const kestros::af::AFStartWorkoutRequest& request);
// srl_locationType: 1 -> 2 (indoor), 2 -> 3 (outdoor), anything else 1 (not stated).
int32_t srl_locationType(const kestros::af::AFStartWorkoutRequest& request);
// srl_goalType: 1 -> 3 (energy), 2 -> 1 (distance), 3 -> 2 (time), anything else 0 (none).
uint32_t srl_goalType(const kestros::af::AFStartWorkoutRequest& request);

// The spoken amount as the goal's value: a quantity in the goal type's base unit (meters,
// seconds, kilocalories). Nil for goal type 0. An amount that is missing, not finite, not
// positive, of a unit of another kind or beyond the goal model's maximum for the activity is
// refused (the request is an invalid workout): `valid` is then false.
struct SRLVeloraGoalValue {
    bool valid = true;
    kestros::health::QuantityPtr value;
};
SRLVeloraGoalValue srl_goalValue(const kestros::af::AFStartWorkoutRequest& request, uint32_t activityTypeIdentifier);

}  // namespace stridelo

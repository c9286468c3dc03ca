#pragma once

// The fixed forms in which a saved workout is shown: its key metric (the headline value of the
// last-workout row), how far it got towards its goal, a text of its goal with or without the
// activity name, and a share text. They read only the workout record; every number is formatted
// by the fitness framework.

#include <optional>
#include <string>

#include "kestros/fitness/FitnessTypes.h"
#include "kestros/health/Workout.h"

namespace stridelo {

// The key metric by the recorded goal type: distance, time or energy; for an open goal by
// activity type (see RZ_localizedOpenGoalKeyMetricStringWithUnitStyle).
std::string RZ_localizedKeyMetricStringWithUnitStyle(const kestros::health::Workout& workout,
                                                     kestros::fitness::UnitStyle unitStyle);
// Cycling: the cycling key metric; other (3000): the duration; running and walking: the
// distance; every other type: the energy.
std::string RZ_localizedOpenGoalKeyMetricStringWithUnitStyle(const kestros::health::Workout& workout,
                                                             kestros::fitness::UnitStyle unitStyle);
// The adaptive distance text of the total distance.
std::string RZ_localizedKeyMetricDistanceStringWithUnitStyle(const kestros::health::Workout& workout,
                                                             kestros::fitness::UnitStyle unitStyle);
// The active-energy text of the total energy burned.
std::string RZ_localizedKeyMetricEnergyBurnedStringWithUnitStyle(const kestros::health::Workout& workout,
                                                                 kestros::fitness::UnitStyle unitStyle);
// The distance for an outdoor ride that has one, else the energy.
std::string RZ_localizedKeyMetricCyclingStringWithUnitStyle(const kestros::health::Workout& workout,
                                                            kestros::fitness::UnitStyle unitStyle);
// The duration as a workout time text.
std::string RZ_localizedKeyMetricDurationString(const kestros::health::Workout& workout);

// Done over goal for the recorded goal type (1.0 for an open goal, 0 when the goal is not
// positive or the type unknown); not limited to 1.
double RZ_completionFactor(const kestros::health::Workout& workout);

// The goal type the goal texts use: a wrist workout's recorded type, or, for an open one,
// distance when it has a distance; other sources by what they measured.
int64_t _RZ_effectiveGoalType(const kestros::health::Workout& workout);

// The goal value with its unit; `formattedValue`, when given, receives the bare value text.
std::string RZ_fitnessLocalizedGoalWithValue(const kestros::health::Workout& workout,
                                             std::string* formattedValue = nullptr);
// The goal described with the activity's name.
std::string RZ_fitnessLocalizedGoalDescriptionWithValue(const kestros::health::Workout& workout,
                                                        std::string* formattedValue = nullptr);
std::string _localizedGoalDescriptionWithActivity(const kestros::health::Workout& workout,
                                                  const std::string& activityName, std::string* formattedValue);

// The share text of the activity filled with the share value; none for an activity type
// without a share text.
std::optional<std::string> RZ_localizedShareTextWithShareValue(const kestros::health::Workout& workout,
                                                               const std::string& shareValue);

}  // namespace stridelo

/*
 * Turns a saved workout into display texts and one done-over-goal ratio. The key metrics branch on
 * the recorded goal type and, for an open goal, on the activity type. The goal texts branch on the
 * type that _RZ_effectiveGoalType derives instead, so one workout can show an energy key metric
 * beside a distance goal text. Both goal texts take their value and unit from goalValueTexts and
 * fill localized formats with them. Nothing is kept between calls, and a total that yields no
 * number in the asked unit counts as 0.
 */
#include "Stridelo/Setup/SRLWorkoutDescriptions.h"

#include <limits>

#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/fitness/FitnessBundle.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"

namespace stridelo {

namespace fitness = kestros::fitness;
namespace health = kestros::health;
using health::Workout;

namespace {

// The texts of this file are the fitness framework's, as every workout view shows them.
std::string fitnessText(const char* key) { return fitness::fitnessLocalizedString(key); }

// The comparison is strict and its bound is machine epsilon, about 2.2e-16, so zero, negative
// numbers and NaN all count as not positive.
bool isPositive(double value) { return value > std::numeric_limits<double>::epsilon(); }

// A result of 0 covers both a missing distance and a measured zero; callers cannot tell the two
// apart.
double totalMeters(const Workout& workout) {
    return health::doubleValueForUnit(workout.totalDistance(), health::kUnitMeter).value_or(0.0);
}

double totalKilocalories(const Workout& workout) {
    return health::doubleValueForUnit(workout.totalEnergyBurned(), health::kUnitKilocalorie).value_or(0.0);
}

fitness::DistanceType distanceTypeOf(const Workout& workout) {
    return fitness::distanceTypeForActivityType(uint32_t(workout.workoutActivityType()));
}

// The value and unit texts of the goal texts, unit style 0; false for a type without them.
bool goalValueTexts(const Workout& workout, int64_t goalType, std::string& value, std::string& unit) {
    // The value is what the workout achieved, taken from its totals or duration; workout.goal() is
    // not read here. Open and energy goals share one branch, so an open goal reads as energy.
    switch (goalType) {
    case SRLSessionGoalTypeOpen:
    case SRLSessionGoalTypeEnergy:
        value = fitness::activeEnergyText(totalKilocalories(workout), fitness::kUnitStyleValueOnly);
        unit = fitness::shortActiveEnergyUnitText();
        return true;
    case SRLSessionGoalTypeDistance: {
        // One distance type serves both the number and the unit, so that the two texts belong
        // together.
        const fitness::DistanceType type = distanceTypeOf(workout);
        value = fitness::distanceText(totalMeters(workout), type, fitness::kUnitStyleValueOnly);
        unit = fitness::shortUppercaseDistanceUnitText(type);
        return true;
    }
    case SRLSessionGoalTypeTime:
        // The unit stays untouched for time, so callers have to use the value alone.
        value = fitness::timeText(workout.duration(), fitness::TimeFormatType::Workout);
        return true;
    default:
        // Value and unit are left as they came in, so they mean nothing after a false result.
        return false;
    }
}

}  // namespace

std::string RZ_localizedKeyMetricStringWithUnitStyle(const Workout& workout, fitness::UnitStyle unitStyle) {
    // This is the recorded type, not the effective one. The default takes open goals and also
    // types unknown here.
    switch (workout.goalType()) {
    case SRLSessionGoalTypeDistance: return RZ_localizedKeyMetricDistanceStringWithUnitStyle(workout, unitStyle);
    case SRLSessionGoalTypeTime: return RZ_localizedKeyMetricDurationString(workout);
    case SRLSessionGoalTypeEnergy: return RZ_localizedKeyMetricEnergyBurnedStringWithUnitStyle(workout, unitStyle);
    default: return RZ_localizedOpenGoalKeyMetricStringWithUnitStyle(workout, unitStyle);
    }
}

std::string RZ_localizedOpenGoalKeyMetricStringWithUnitStyle(const Workout& workout, fitness::UnitStyle unitStyle) {
    // Only cycling checks whether a distance exists. A run or walk without one still gets the
    // distance text, for 0 metres.
    switch (workout.workoutActivityType()) {
    case kSRLActivityTypeCycling: return RZ_localizedKeyMetricCyclingStringWithUnitStyle(workout, unitStyle);
    case kSRLActivityTypeOther: return RZ_localizedKeyMetricDurationString(workout);
    case kSRLActivityTypeRunning:
    case kSRLActivityTypeWalking: return RZ_localizedKeyMetricDistanceStringWithUnitStyle(workout, unitStyle);
    default: return RZ_localizedKeyMetricEnergyBurnedStringWithUnitStyle(workout, unitStyle);
    }
}

std::string RZ_localizedKeyMetricCyclingStringWithUnitStyle(const Workout& workout, fitness::UnitStyle unitStyle) {
    // Both conditions must hold: an indoor ride of 8000 m shows its energy, and so does an outdoor
    // ride of 0 m.
    if (isPositive(totalMeters(workout)) && !workout.isIndoor())
        return RZ_localizedKeyMetricDistanceStringWithUnitStyle(workout, unitStyle);
    return RZ_localizedKeyMetricEnergyBurnedStringWithUnitStyle(workout, unitStyle);
}

std::string RZ_localizedKeyMetricDistanceStringWithUnitStyle(const Workout& workout, fitness::UnitStyle unitStyle) {
    return fitness::adaptiveDistanceText(totalMeters(workout), distanceTypeOf(workout), unitStyle).text;
}

std::string RZ_localizedKeyMetricEnergyBurnedStringWithUnitStyle(const Workout& workout,
                                                                 fitness::UnitStyle unitStyle) {
    return fitness::activeEnergyText(totalKilocalories(workout), unitStyle);
}

std::string RZ_localizedKeyMetricDurationString(const Workout& workout) {
    return fitness::timeText(workout.duration(), fitness::TimeFormatType::Workout);
}

double RZ_completionFactor(const Workout& workout) {
    double done = 0;
    double goal = 0;
    // Each case reads done and goal in the same unit, because only then is the quotient
    // meaningful: 2500 m of 5000 m gives 0.5, and 6000 m of 5000 m gives 1.2. Energy uses joules
    // on both sides although the texts use kilocalories; the ratio is the same in either unit.
    switch (workout.goalType()) {
    case SRLSessionGoalTypeOpen:
        return 1.0;
    case SRLSessionGoalTypeDistance:
        done = totalMeters(workout);
        goal = health::doubleValueForUnit(workout.goal(), health::kUnitMeter).value_or(0.0);
        break;
    case SRLSessionGoalTypeTime:
        // The duration is compared directly with the goal in seconds.
        done = workout.duration();
        goal = health::doubleValueForUnit(workout.goal(), health::kUnitSecond).value_or(0.0);
        break;
    case SRLSessionGoalTypeEnergy:
        done = health::doubleValueForUnit(workout.totalEnergyBurned(), health::kUnitJoule).value_or(0.0);
        goal = health::doubleValueForUnit(workout.goal(), health::kUnitJoule).value_or(0.0);
        break;
    default:
        return 0.0;
    }
    // A goal that is missing, zero or negative ends here as 0, which keeps the division from
    // giving infinity or NaN.
    return isPositive(goal) ? done / goal : 0.0;
}

int64_t _RZ_effectiveGoalType(const Workout& workout) {
    const bool hasDistance = isPositive(totalMeters(workout));
    // The recorded goal type counts only for this wrist device. For another source the order of
    // the checks decides: 3000 m in 1800 s gives distance, 1800 s without distance gives time, and
    // neither gives energy.
    if (workout.source().isThisWristDevice()) {
        const int64_t recorded = workout.goalType();
        // A recorded type unknown to goalValueTexts also passes through here, and the goal texts
        // then come out empty.
        if (recorded != SRLSessionGoalTypeOpen) return recorded;
        return hasDistance ? SRLSessionGoalTypeDistance : SRLSessionGoalTypeOpen;
    }
    if (hasDistance) return SRLSessionGoalTypeDistance;
    if (isPositive(workout.duration())) return SRLSessionGoalTypeTime;
    return SRLSessionGoalTypeEnergy;
}

std::string RZ_fitnessLocalizedGoalWithValue(const Workout& workout, std::string* formattedValue) {
    const int64_t goalType = _RZ_effectiveGoalType(workout);
    std::string value, unit;
    // On this early return *formattedValue is not written, so a caller's string keeps its old
    // content.
    if (!goalValueTexts(workout, goalType, value, unit)) return {};
    if (formattedValue) *formattedValue = value;
    // For time the unit is empty, so the value is already the complete text and skips the
    // value-unit format.
    if (goalType == SRLSessionGoalTypeTime) return value;
    return kestros::fitness::fillFormat(fitnessText("WORKOUT_STATISTICS_UNIT_FORMAT_NO_SPACE"), {value, unit});
}

std::string RZ_fitnessLocalizedGoalDescriptionWithValue(const Workout& workout, std::string* formattedValue) {
    const std::string activityName =
        RZLocalizedNameForActivityType(int32_t(workout.workoutActivityType()), workout.isIndoor());
    return _localizedGoalDescriptionWithActivity(workout, activityName, formattedValue);
}

std::string _localizedGoalDescriptionWithActivity(const Workout& workout, const std::string& activityName,
                                                  std::string* formattedValue) {
    // The type is worked out once and used for both the values and the format, so that the
    // arguments match the chosen text.
    const int64_t goalType = _RZ_effectiveGoalType(workout);
    std::string value, unit;
    if (!goalValueTexts(workout, goalType, value, unit)) return {};
    if (formattedValue) *formattedValue = value;
    switch (goalType) {
    case SRLSessionGoalTypeDistance:
        return kestros::fitness::fillFormat(fitnessText("DISTANCE_GOAL_FORMAT"), {value, unit, activityName});
    case SRLSessionGoalTypeTime:
        // The time format takes two arguments where the others take three, since there is no unit
        // to pass.
        return kestros::fitness::fillFormat(fitnessText("TIME_GOAL_FORMAT"), {value, activityName});
    // Only open and energy goals get this far: distance and time have their own cases, and
    // goalValueTexts has already turned away the rest.
    default:
        return kestros::fitness::fillFormat(fitnessText("ENERGY_GOAL_FORMAT"), {value, unit, activityName});
    }
}

std::optional<std::string> RZ_localizedShareTextWithShareValue(const Workout& workout, const std::string& shareValue) {
    const bool indoor = workout.isIndoor();
    // The default case returns, so the key is set whenever the switch is left. Cycling, running
    // and walking choose between an indoor and an outdoor text; the remaining types ignore the
    // flag.
    const char* key = nullptr;
    switch (workout.workoutActivityType()) {
    case kSRLActivityTypeCycling:
        key = indoor ? "WORKOUT_SHARING_INDOOR_CYCLING_%@" : "WORKOUT_SHARING_OUTDOOR_CYCLING_%@";
        break;
    case kSRLActivityTypeElliptical: key = "WORKOUT_SHARING_ELLIPTICAL_%@"; break;
    case kSRLActivityTypeRowing: key = "WORKOUT_SHARING_ROWING_%@"; break;
    case kSRLActivityTypeRunning:
        key = indoor ? "WORKOUT_SHARING_INDOOR_RUNNING_%@" : "WORKOUT_SHARING_OUTDOOR_RUNNING_%@";
        break;
    case kSRLActivityTypeStairClimbing: key = "WORKOUT_SHARING_CLIMBING_%@"; break;
    case kSRLActivityTypeWalking:
        key = indoor ? "WORKOUT_SHARING_INDOOR_WALKING_%@" : "WORKOUT_SHARING_OUTDOOR_WALKING_%@";
        break;
    case kSRLActivityTypeOther: key = "WORKOUT_SHARING_OTHER_%@"; break;
    default: return std::nullopt;
    }
    // The placeholder in the key is part of the lookup name. The share value goes into the text
    // that the lookup returns.
    return kestros::fitness::fillFormat(fitnessText(key), {shareValue});
}

}  // namespace stridelo

/*
 * Translates the numeric codes of a start-workout request into the app's own, with a neutral
 * result for unknown codes, and converts the spoken goal amount. srl_goalValue takes its goal type
 * from srl_goalType, so the amount is always measured against the same type the app will use.
 */
#include "Stridelo/App/SRLSessionActivitySupportRequests.h"

#include <array>
#include <cmath>

#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"
#include "kestros/health/HealthUnits.h"

namespace stridelo {

uint32_t srl_activityTypeIdentifier(const kestros::af::AFStartWorkoutRequest& request) {
    static constexpr std::array<uint32_t, 7> kTypes = {3000, 13, 16, 35, 37, 44, 52};
    const int64_t type = request.workoutActivityType();
    if (type < 1 || type > 7) return kSRLWorkoutActivityTypeNone;
    // Request types count from 1 and the table from 0: type 5 reads index 4 and gives 37.
    return kTypes[static_cast<size_t>(type - 1)];
}

int32_t srl_locationType(const kestros::af::AFStartWorkoutRequest& request) {
    switch (request.workoutLocationType()) {
        case 1: return 2;
        case 2: return 3;
        default: return 1;
    }
}

uint32_t srl_goalType(const kestros::af::AFStartWorkoutRequest& request) {
    switch (request.workoutGoalType()) {
        case 1: return 3;
        case 2: return 1;
        case 3: return 2;
        default: return 0;
    }
}

SRLVeloraGoalValue srl_goalValue(const kestros::af::AFStartWorkoutRequest& request, uint32_t activityTypeIdentifier) {
    namespace health = kestros::health;
    const uint32_t goalType = srl_goalType(request);
    // No goal is a valid answer without a quantity, unlike the refusals below, which set valid to
    // false.
    if (goalType == 0) return {};
    const auto& spoken = request.workoutGoalQuantity();
    if (!spoken) return {false, nullptr};
    health::Unit base = health::kUnitMeter;
    if (goalType == 2) base = health::kUnitSecond;
    if (goalType == 3) base = health::kUnitKilocalorie;
    const auto unit = health::unitFromString(spoken->unit);
    if (!unit || !health::isCompatible(*unit, base) || !std::isfinite(spoken->value)) return {false, nullptr};
    // Converts through the ratio of the two factors: 30 minutes becomes 30 * 60 / 1 = 1800
    // seconds.
    const double value = spoken->value * unit->factor / base.factor;
    // The goal page's own limits: nothing below or at zero, nothing beyond its maximum.
    const auto configuration = SRLSessionGoalConfiguration::goalConfigurationForGoalType(goalType, activityTypeIdentifier);
    // A maximum of 0, also used when there is no configuration, means no upper limit.
    const double maximum = configuration ? configuration->maxValue() : 0;
    if (!std::isfinite(value) || value <= 0 || (maximum > 0 && value > maximum)) return {false, nullptr};
    return {true, health::Quantity::quantityWithUnit(base, value)};
}

}  // namespace stridelo

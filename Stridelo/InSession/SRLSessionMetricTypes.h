#pragma once

// The metric numbers of the in-session pages (shared with the smart goal store, which remembers
// the last viewed ones), the kinds of info option, and the conversions between a goal's number
// and a health quantity.

#include <cstdint>
#include <optional>

#include "kestros/health/Quantity.h"

namespace stridelo {

// Follows the fitness framework's workout metric numbers, with 6 for the clock.
enum SRLSessionMetricType : uint32_t {
    SRLSessionMetricTypeNone = 0,
    SRLSessionMetricTypeDistance = 1,
    SRLSessionMetricTypeActiveEnergy = 2,
    SRLSessionMetricTypeElapsedTime = 3,
    SRLSessionMetricTypeCurrentPace = 4,  // pace or speed
    SRLSessionMetricTypeHeartRate = 5,
    SRLSessionMetricTypeClock = 6,
    SRLSessionMetricTypeTotalEnergy = 7,  // active plus resting
    SRLSessionMetricTypeAveragePace = 8,
};

enum SRLSessionInfoOptionType : uint32_t {
    SRLSessionInfoOptionTypePage = 0,               // a metric page: long and short description
    SRLSessionInfoOptionTypeAlternativeMetric = 1,  // the small metric above the pages: no descriptions
    SRLSessionInfoOptionTypeProSetting = 2,         // the pro-setting goal metric: short description only
};

namespace detail {
// The unit of a goal type's value: meters, seconds, kilocalories; none for any other type.
inline std::optional<kestros::health::Unit> goalUnitForGoalType(int64_t goalType) {
    switch (goalType) {
    case 1: return kestros::health::kUnitMeter;
    case 2: return kestros::health::kUnitSecond;
    case 3: return kestros::health::kUnitKilocalorie;
    default: return std::nullopt;
    }
}
}  // namespace detail

// A goal number as a quantity: meters for distance (1), seconds for time (2), kilocalories for
// energy (3); none for the open goal and any other type.
inline kestros::health::QuantityPtr SRLQuantityForGoalValue(uint32_t goalType, double value) {
    auto unit = detail::goalUnitForGoalType(goalType);
    if (!unit) return nullptr;
    return kestros::health::Quantity::quantityWithUnit(*unit, value);
}

// A goal quantity as a number in the goal type's unit; 0 for any other goal type, for no
// quantity and for a quantity of another kind (a distance goal given in kilocalories).
inline double SRLGoalValueForQuantity(const kestros::health::QuantityPtr& quantity, uint32_t goalType) {
    auto unit = detail::goalUnitForGoalType(goalType);
    if (!unit) return 0.0;
    return kestros::health::doubleValueForUnit(quantity, *unit).value_or(0.0);
}

// The same two conversions under the names the summary and statistics code uses.
inline double SRLGoalValueForGoalType(const kestros::health::QuantityPtr& quantity, int64_t goalType) {
    return goalType >= 0 && goalType <= int64_t(UINT32_MAX) ? SRLGoalValueForQuantity(quantity, uint32_t(goalType)) : 0.0;
}
inline kestros::health::QuantityPtr SRLGoalQuantityForGoalType(int64_t goalType, double value) {
    return goalType >= 0 && goalType <= int64_t(UINT32_MAX) ? SRLQuantityForGoalValue(uint32_t(goalType), value) : nullptr;
}

}  // namespace stridelo

/*
 * Turns a goal type and an activity type into the settings a goal page edits with: colours, value
 * grid, button and crown steps, maximum and the binding that renders the value. The constructor
 * makes the goal and then branches on its type. Distance and energy set their increments in
 * methods of their own, so that a unit change can run those again and leave colours, maximum and
 * binding in place.
 */
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"

#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionDurationLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionEnergyBurnedLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionStaticTextBinding.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"

namespace stridelo {

namespace fitness = kestros::fitness;

std::shared_ptr<SRLSessionGoalConfiguration> SRLSessionGoalConfiguration::goalConfigurationForGoalType(
    uint32_t goalType, uint32_t activityType) {
    return std::make_shared<SRLSessionGoalConfiguration>(goalType, activityType);
}

SRLSessionGoalConfiguration::SRLSessionGoalConfiguration(uint32_t goalType, uint32_t activityType)
    : goal_(SRLSessionActivityGoal::goalWithGoalTypeIdentifier(goalType, nullptr)), activityType_(activityType) {
    // activityType_ must be set before this runs, because the distance branch reads it for the
    // unit and the increments.
    _setupForGoalType(goalType);
}

void SRLSessionGoalConfiguration::_setupForGoalType(uint32_t goalType) {
    switch (goalType) {
    case SRLSessionGoalTypeDistance: _setupDistanceGoalConfiguration(); break;
    case SRLSessionGoalTypeTime: _setupTimeGoalConfiguration(); break;
    case SRLSessionGoalTypeEnergy: _setupEnergyBurnedGoalConfiguration(); break;
    default: _setupNoGoalConfiguration(); break;
    }
}

void SRLSessionGoalConfiguration::_setupDistanceGoalConfiguration() {
    const fitness::DistanceType distanceType = fitness::distanceTypeForActivityType(activityType_);
    colors_ = fitness::MetricColors::distanceColors();
    _setupDistanceIncrements();
    stepsPerCrownRevolution_ = 15;
    // A thousand of the wearer's units, held in meters: 1000 km gives 1000000.
    maxValue_ = fitness::metersFromUserDistance(1000, distanceType);
    auto binding = SRLSessionDistanceLabelDataBinding::create();
    binding->setDistanceType(int(distanceType));
    labelDataBinding_ = binding;
}

void SRLSessionGoalConfiguration::_setupDistanceIncrements() {
    const fitness::DistanceType distanceType = fitness::distanceTypeForActivityType(activityType_);
    const bool cycling = activityType_ == kSRLActivityTypeCycling;
    // Fractions of the wearer's unit, converted to meters. The steps are whole multiples of the
    // grid, so flooring to it does not lose a step: 0.1 / 0.01 is 10, cycling's 0.25 / 0.01 is 25.
    minimumStepGoalValueIncrement_ = fitness::metersFromUserDistance(0.01, distanceType);
    buttonStepGoalValueIncrement_ = fitness::metersFromUserDistance(cycling ? 0.5 : 0.1, distanceType);
    crownStepGoalValueIncrement_ = fitness::metersFromUserDistance(cycling ? 0.25 : 0.05, distanceType);
}

void SRLSessionGoalConfiguration::_setupEnergyBurnedGoalConfiguration() {
    colors_ = fitness::MetricColors::energyColors();
    _setupEnergyBurnedIncrements();
    stepsPerCrownRevolution_ = 20;
    // Kilocalories whatever the wearer's unit.
    maxValue_ = 20000;
    labelDataBinding_ = SRLSessionEnergyBurnedLabelDataBinding::create();
}

void SRLSessionGoalConfiguration::_setupEnergyBurnedIncrements() {
    minimumStepGoalValueIncrement_ = fitness::kilocaloriesFromUserEnergy(1);
    buttonStepGoalValueIncrement_ = fitness::kilocaloriesFromUserEnergy(25);
    crownStepGoalValueIncrement_ = fitness::kilocaloriesFromUserEnergy(5);
}

// Seconds: a grid of one minute, five minutes a button press, and 20 crown steps of 60, which is
// 20 minutes a revolution.
void SRLSessionGoalConfiguration::_setupTimeGoalConfiguration() {
    colors_ = fitness::MetricColors::elapsedTimeColors();
    minimumStepGoalValueIncrement_ = 60;
    buttonStepGoalValueIncrement_ = 300;
    crownStepGoalValueIncrement_ = 60;
    stepsPerCrownRevolution_ = 20;
    maxValue_ = 172800;  // 48 hours
    labelDataBinding_ = SRLSessionDurationLabelDataBinding::create();
}

// The increments and the maximum stay at their zero defaults, so the page's setGoalValue clamps to
// 0 and its buttons have no step.
void SRLSessionGoalConfiguration::_setupNoGoalConfiguration() {
    colors_ = fitness::MetricColors::noMetricColors();
    auto binding = SRLSessionStaticTextBinding::create();
    binding->setText(SRLLocalizedString("GOAL_VALUE_OPEN"));
    labelDataBinding_ = binding;
}

// The binding is kept and told to render again; a new one would lack the target view the page
// added to it.
void SRLSessionGoalConfiguration::updateForUnitChange() {
    if (labelDataBinding_) labelDataBinding_->updateLabels();
    // setGoal can store null, which counts as open here.
    const uint32_t goalType = goal_ ? goal_->goalTypeIdentifier() : SRLSessionGoalTypeOpen;
    if (goalType == SRLSessionGoalTypeEnergy) _setupEnergyBurnedIncrements();
    else if (goalType == SRLSessionGoalTypeDistance) _setupDistanceIncrements();
}

}  // namespace stridelo

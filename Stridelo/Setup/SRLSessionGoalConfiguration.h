#pragma once

// The editable goal of one page of the goal set-up screen: for one activity type and one goal
// type, the goal being edited, the page's colours, the binding that renders the goal value, and
// the numbers that govern editing (value grid, button step, crown step, crown steps per
// revolution, maximum), all in the goal's unit (meters, seconds, kilocalories). The set-up screen
// does the editing itself; this fixes the numbers.

#include <cstdint>
#include <memory>

#include "kestros/fitness/MetricColors.h"
#include "Stridelo/InSession/SRLSessionLabelDataBinding.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"

namespace stridelo {

class SRLSessionGoalConfiguration {
public:
    static std::shared_ptr<SRLSessionGoalConfiguration> goalConfigurationForGoalType(uint32_t goalType,
                                                                                     uint32_t activityType);
    // initWithGoalType:activityType:. The goal has the type and no value; goal types other than
    // distance, time and energy get the open page.
    SRLSessionGoalConfiguration(uint32_t goalType, uint32_t activityType);

    // When the wearer's units change: the binding re-renders and the distance or energy
    // increments follow the new unit. The maximum keeps its value from creation.
    void updateForUnitChange();

    const std::shared_ptr<SRLSessionActivityGoal>& goal() const { return goal_; }
    void setGoal(std::shared_ptr<SRLSessionActivityGoal> goal) { goal_ = std::move(goal); }
    uint32_t activityType() const { return activityType_; }
    void setActivityType(uint32_t activityType) { activityType_ = activityType; }
    const kestros::fitness::MetricColorsPtr& colors() const { return colors_; }
    void setColors(kestros::fitness::MetricColorsPtr colors) { colors_ = std::move(colors); }
    const SRLSessionLabelDataBindingPtr& labelDataBinding() const { return labelDataBinding_; }
    void setLabelDataBinding(SRLSessionLabelDataBindingPtr binding) { labelDataBinding_ = std::move(binding); }
    // A value set on the page is floored to a multiple of it.
    double minimumStepGoalValueIncrement() const { return minimumStepGoalValueIncrement_; }
    void setMinimumStepGoalValueIncrement(double v) { minimumStepGoalValueIncrement_ = v; }
    double buttonStepGoalValueIncrement() const { return buttonStepGoalValueIncrement_; }
    void setButtonStepGoalValueIncrement(double v) { buttonStepGoalValueIncrement_ = v; }
    double crownStepGoalValueIncrement() const { return crownStepGoalValueIncrement_; }
    void setCrownStepGoalValueIncrement(double v) { crownStepGoalValueIncrement_ = v; }
    double stepsPerCrownRevolution() const { return stepsPerCrownRevolution_; }
    void setStepsPerCrownRevolution(double v) { stepsPerCrownRevolution_ = v; }
    double maxValue() const { return maxValue_; }
    void setMaxValue(double v) { maxValue_ = v; }

private:
    void _setupForGoalType(uint32_t goalType);
    void _setupDistanceGoalConfiguration();
    void _setupDistanceIncrements();
    void _setupEnergyBurnedGoalConfiguration();
    void _setupEnergyBurnedIncrements();
    void _setupTimeGoalConfiguration();
    void _setupNoGoalConfiguration();

    std::shared_ptr<SRLSessionActivityGoal> goal_;
    uint32_t activityType_;
    kestros::fitness::MetricColorsPtr colors_;
    SRLSessionLabelDataBindingPtr labelDataBinding_;
    double minimumStepGoalValueIncrement_ = 0;
    double buttonStepGoalValueIncrement_ = 0;
    double crownStepGoalValueIncrement_ = 0;
    double stepsPerCrownRevolution_ = 0;
    double maxValue_ = 0;
};

using SRLSessionGoalConfigurationPtr = std::shared_ptr<SRLSessionGoalConfiguration>;

}  // namespace stridelo

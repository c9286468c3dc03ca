// The goal set-up model: the colours, binding and editing numbers of each goal page, in the
// wearer's units, and how they follow a change of unit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionDurationLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionEnergyBurnedLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionStaticTextBinding.h"
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"
#include "kestros/fitness/WorkoutData.h"

namespace stridelo {
namespace {

namespace fitness = kestros::fitness;
using Colors = fitness::MetricColors;

// Keeps each text it is given, not just the latest, so a test can count how often a binding has
// rendered as well as read what it shows now.
class RecordingTarget : public SRLSessionLabelDataBindingTargetView {
public:
    // Calling back() on an empty vector is undefined, so a target that has received nothing
    // reports an empty text.
    std::string text() const override { return texts.empty() ? std::string() : texts.back(); }
    void setText(const std::string& t) override { texts.push_back(t); }
    std::vector<std::string> texts;
};

using TypesGoalConfigurationTest = testing::TypesTest;

struct Numbers {
    // Amounts are in metres, seconds or kilocalories, whatever unit the wearer sees; the steps per
    // revolution are a plain count. An open goal has 0 throughout.
    double minimum, button, crown, stepsPerRevolution, maximum;
};

void expectNumbers(const SRLSessionGoalConfiguration& c, const Numbers& n) {
    // Increments may come from a unit conversion and are compared with a tolerance, wider for the
    // much larger maximum. The steps per revolution are not converted, so they must match exactly.
    EXPECT_NEAR(c.minimumStepGoalValueIncrement(), n.minimum, 1e-9);
    EXPECT_NEAR(c.buttonStepGoalValueIncrement(), n.button, 1e-9);
    EXPECT_NEAR(c.crownStepGoalValueIncrement(), n.crown, 1e-9);
    EXPECT_EQ(c.stepsPerCrownRevolution(), n.stepsPerRevolution);
    EXPECT_NEAR(c.maxValue(), n.maximum, 1e-6);
}

TEST_F(TypesGoalConfigurationTest, EachGoalTypeGetsItsNumbersColoursAndBinding) {
    struct Case {
        const char* what;
        uint32_t goalType;
        uint32_t activityType;
        Numbers numbers;
        // Comparing shared pointers compares addresses, so a configuration must hand out the very
        // same colour object as the factory function, not an equal copy.
        std::shared_ptr<const Colors> colors;
    };
    // Only outdoor cycling differs among the distance rows, with button and crown steps five times
    // as large. The time maximum of 172800 s is 48 hours, and the distance maximum of 1'000'000 m
    // is 1000 km.
    const Case cases[] = {
        {"distance, outdoor cycling", 1, 13, {10, 500, 250, 15, 1'000'000}, Colors::distanceColors()},
        {"distance, running", 1, 37, {10, 100, 50, 15, 1'000'000}, Colors::distanceColors()},
        {"distance, walking", 1, 52, {10, 100, 50, 15, 1'000'000}, Colors::distanceColors()},
        {"time", 2, 37, {60, 300, 60, 20, 172800}, Colors::elapsedTimeColors()},
        {"energy", 3, 16, {1, 25, 5, 20, 20000}, Colors::energyColors()},
        {"open", 0, 37, {0, 0, 0, 0, 0}, Colors::noMetricColors()},
        {"unknown type: open", 7, 37, {0, 0, 0, 0, 0}, Colors::noMetricColors()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = SRLSessionGoalConfiguration::goalConfigurationForGoalType(c.goalType, c.activityType);
        expectNumbers(*config, c.numbers);
        EXPECT_EQ(config->colors(), c.colors);
        EXPECT_EQ(config->activityType(), c.activityType);
        ASSERT_TRUE(config->goal());
        // The goal keeps the type it was asked for: type 7 gets the numbers, colours and text of
        // an open page, yet its goal still reports 7.
        EXPECT_EQ(config->goal()->goalTypeIdentifier(), c.goalType);
        // A new configuration has no goal amount yet; the value stays null and does not start at
        // the minimum or at zero.
        EXPECT_EQ(config->goal()->value(), nullptr);
        const auto& binding = config->labelDataBinding();
        ASSERT_TRUE(binding);
        switch (c.goalType) {
        case 1: {
            // The cast gives null for a binding of another class, so the assertion both checks the
            // class and guards the use below.
            auto distance = std::dynamic_pointer_cast<SRLSessionDistanceLabelDataBinding>(binding);
            ASSERT_TRUE(distance);
            EXPECT_EQ(distance->distanceType(), int(fitness::distanceTypeForActivityType(c.activityType)));
            break;
        }
        case 2: EXPECT_TRUE(std::dynamic_pointer_cast<SRLSessionDurationLabelDataBinding>(binding)); break;
        case 3: EXPECT_TRUE(std::dynamic_pointer_cast<SRLSessionEnergyBurnedLabelDataBinding>(binding)); break;
        default: {
            auto text = std::dynamic_pointer_cast<SRLSessionStaticTextBinding>(binding);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->text(), "Open");
        }
        }
    }
}

TEST_F(TypesGoalConfigurationTest, DistanceIncrementsFollowAUnitChangeButNotTheMaximum) {
    auto running = SRLSessionGoalConfiguration::goalConfigurationForGoalType(1, 37);
    auto cycling = SRLSessionGoalConfiguration::goalConfigurationForGoalType(1, 13);
    auto target = std::make_shared<RecordingTarget>();
    running->labelDataBinding()->addTargetView(target);
    // Attaching the target may already have rendered a text, so later renders are counted from
    // here and not from zero.
    const size_t rendered = target->texts.size();

    useMiles();
    // Nothing changes until the page is told.
    EXPECT_NEAR(running->buttonStepGoalValueIncrement(), 100, 1e-9);
    running->updateForUnitChange();
    cycling->updateForUnitChange();
    // The steps are now round numbers of miles: 0.01 mi is 16.09344 m, 0.1 mi is 160.9344 m and
    // 0.05 mi is 80.4672 m. The maximum is still 1000 km, because an update leaves it as it was
    // when the page was made; a new page gets 1000 mi, which is 1'609'344 m.
    expectNumbers(*running, {16.09344, 160.9344, 80.4672, 15, 1'000'000});
    expectNumbers(*cycling, {16.09344, 804.672, 402.336, 15, 1'000'000});
    // One update renders the label exactly once, so the shown text follows the unit without a new
    // value being set.
    EXPECT_EQ(target->texts.size(), rendered + 1);

    // A page made in miles has its maximum in miles.
    expectNumbers(*SRLSessionGoalConfiguration::goalConfigurationForGoalType(1, 52),
                  {16.09344, 160.9344, 80.4672, 15, 1'609'344});
}

TEST_F(TypesGoalConfigurationTest, EnergyIncrementsFollowTheEnergyUnitAndTheMaximumStaysInKilocalories) {
    auto energy = SRLSessionGoalConfiguration::goalConfigurationForGoalType(3, 37);
    auto time = SRLSessionGoalConfiguration::goalConfigurationForGoalType(2, 37);
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilojoules);
    energy->updateForUnitChange();
    time->updateForUnitChange();
    // The steps keep their round numbers in kilojoules but are stored in kilocalories: a button
    // step of 25 kJ is 25 / 4.184, about 5.975 kcal. Unlike the distance maximum, the energy
    // maximum is 20000 kcal even for a page made after the change.
    expectNumbers(*energy, {1 / 4.184, 25 / 4.184, 5 / 4.184, 20, 20000});
    // Time has no unit setting, so the same update call leaves its numbers alone.
    expectNumbers(*time, {60, 300, 60, 20, 172800});
    expectNumbers(*SRLSessionGoalConfiguration::goalConfigurationForGoalType(3, 37),
                  {1 / 4.184, 25 / 4.184, 5 / 4.184, 20, 20000});
}

TEST_F(TypesGoalConfigurationTest, OpenPageShowsTheOpenTextAndIgnoresUnitChanges) {
    auto open = SRLSessionGoalConfiguration::goalConfigurationForGoalType(0, 13);
    auto target = std::make_shared<RecordingTarget>();
    open->labelDataBinding()->addTargetView(target);
    EXPECT_EQ(target->text(), "Open");
    useMiles();
    // With no metric behind it, the open page can be sent the same update as the others: its
    // increments stay 0 and its text stays the same.
    open->updateForUnitChange();
    expectNumbers(*open, {0, 0, 0, 0, 0});
    EXPECT_EQ(target->text(), "Open");
}

}  // namespace
}  // namespace stridelo

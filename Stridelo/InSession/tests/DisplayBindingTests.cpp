// The label data bindings: what each metric shows, when it refreshes its views, the placeholders,
// the GPS log lines and the adaptive distance unit.

#include <gtest/gtest.h>

#include <stdexcept>

#include "DisplayTestSupport.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionDurationLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionEnergyBurnedLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"
#include "Stridelo/InSession/SRLSessionLiveElapsedTimeBinding.h"
#include "Stridelo/InSession/SRLSessionPaceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionStaticTextBinding.h"
#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"
#include "kestros/health/HealthLog.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using kestros::fitness::DistanceType;
using kestros::fitness::DistanceUnit;
using kestros::fitness::WorkoutMetric;
using testing::RecordingTarget;

// Feeds values into the label bindings and reads the result from recording targets or from a real
// elapsed-time view. A target receives the binding's current text when it is added and again on
// each refresh; because it keeps the whole list, a test can tell a refresh from a skipped one by
// the count, even if the text is the same. The fixture fixes the shared unit settings to
// kilometres and the pace metric to current pace, since the expected texts depend on both. The
// average-pace tests override that choice before they create their binding.
class DisplayBindingTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // The region's default would be miles; the texts below are written for kilometres.
        kestros::fitness::UnitManager::shared().setDistanceUnit(DistanceType::WalkingRunning, DistanceUnit::Kilometers);
        kestros::fitness::UnitManager::shared().setDistanceUnit(DistanceType::Cycling, DistanceUnit::Kilometers);
        kestros::fitness::setSelectedPaceMetric(WorkoutMetric::CurrentPace);
        target = std::make_shared<RecordingTarget>();
    }
    std::shared_ptr<RecordingTarget> target;
};

// The other tests compare against these two placeholders as literals, so a change to the string
// table shows up here first.
TEST_F(DisplayBindingTest, PlaceholdersComeFromTheAppStringTable) {
    EXPECT_EQ(SRLLocalizedString("HEARTRATE_NOVALUE"), "--");
    EXPECT_EQ(SRLLocalizedString("DISTANCE_SPEED_GPS_NOVALUE"), "--.--");
}

TEST_F(DisplayBindingTest, NewViewShowsTheCurrentTextAtOnceAndIsHeldOnce) {
    auto binding = SRLSessionStaticTextBinding::create();
    binding->setText("Open");
    binding->addTargetView(target);
    EXPECT_EQ(target->texts, std::vector<std::string>{"Open"});
    binding->addTargetView(target);
    // Adding the same target twice keeps one entry; a second entry would send it every text twice.
    EXPECT_EQ(binding->targetViews().size(), 1u);
    auto second = std::make_shared<RecordingTarget>();
    binding->addTargetView(second);
    binding->setText("Again");
    EXPECT_EQ(target->text(), "Again");
    // The late target gets the text that was current when it joined, then the change, and nothing
    // else.
    EXPECT_EQ(second->texts, (std::vector<std::string>{"Open", "Again"}));
    // The generic entry is not the static text's.
    binding->updateWithValue(5);
    // Still the two texts from before: the static binding pushes nothing for a numeric value.
    EXPECT_EQ(second->texts.size(), 2u);
}

TEST_F(DisplayBindingTest, BaseBindingHasNoTextAndIgnoresValues) {
    auto binding = std::make_shared<SRLSessionLabelDataBinding>();
    binding->addTargetView(target);
    binding->updateWithValue(3);
    binding->updateWithHeartRate(80);
    // One empty text arrives from adding the target; neither of the two updates causes another
    // push.
    EXPECT_EQ(target->texts, std::vector<std::string>{""});
    EXPECT_EQ(binding->currentValue(), 0);
    EXPECT_FALSE(binding->isActive());
    binding->setIsActive(true);
    EXPECT_TRUE(binding->isActive());
    // The flag set through setIsActive and the result of active() are separate: setting the first
    // to true leaves the second false in the base binding.
    EXPECT_FALSE(binding->active());
}

// Each metric takes the generic value and its own entry and ignores every other one.
TEST_F(DisplayBindingTest, EachMetricReactsToItsOwnEntryOnly) {
    struct Case {
        const char* name;
        SRLSessionLabelDataBindingPtr binding;
        // The entry this metric must react to, which the inner loop therefore skips. It is called
        // through get() because shared_ptr has no operator for member pointers.
        void (SRLSessionLabelDataBinding::*own)(double);
    } cases[] = {
        {"duration", SRLSessionDurationLabelDataBinding::create(), &SRLSessionLabelDataBinding::updateWithDuration},
        {"energy", SRLSessionEnergyBurnedLabelDataBinding::create(), &SRLSessionLabelDataBinding::updateWithEnergyBurned},
        {"heart rate", SRLSessionHeartLabelRateDataBinding::create(), &SRLSessionLabelDataBinding::updateWithHeartRate},
        {"distance", SRLSessionDistanceLabelDataBinding::create(), &SRLSessionLabelDataBinding::updateWithDistance},
    };
    void (SRLSessionLabelDataBinding::*all[])(double) = {
        &SRLSessionLabelDataBinding::updateWithDuration, &SRLSessionLabelDataBinding::updateWithEnergyBurned,
        &SRLSessionLabelDataBinding::updateWithHeartRate, &SRLSessionLabelDataBinding::updateWithDistance};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto entry : all) {
            if (entry == c.own) continue;
            (c.binding.get()->*entry)(42);
            // The foreign entries run before the metric's own, so 0 here is still the initial
            // value and shows that none of them stored the 42.
            EXPECT_EQ(c.binding->currentValue(), 0);
        }
        (c.binding.get()->*c.own)(42);
        EXPECT_EQ(c.binding->currentValue(), 42);
        c.binding->updateWithValue(7);
        // The generic entry replaces what the metric's own entry stored, 42 becoming 7, in all
        // four bindings.
        EXPECT_EQ(c.binding->currentValue(), 7);
    }
}

TEST_F(DisplayBindingTest, MetricTexts) {
    auto duration = SRLSessionDurationLabelDataBinding::create();
    duration->addTargetView(target);
    // 3661 s is one hour, one minute and one second; the hours field appears only when needed, as
    // the next case shows.
    duration->updateWithDuration(3661);
    EXPECT_EQ(target->text(), "1:01:01");
    // Durations drop the fraction, so 59.75 s stays at 0:59 instead of moving on to 1:00.
    duration->updateWithDuration(59.75);
    EXPECT_EQ(target->text(), "0:59");

    auto energy = SRLSessionEnergyBurnedLabelDataBinding::create();
    auto energyTarget = std::make_shared<RecordingTarget>();
    energy->addTargetView(energyTarget);
    // Energy rounds to the nearest whole number, unlike duration: 312.6 becomes 313.
    energy->updateWithEnergyBurned(312.6);
    EXPECT_EQ(energyTarget->text(), "313");
}

TEST_F(DisplayBindingTest, HeartRateZeroIsThePlaceholderAndAnyOtherRateANumber) {
    struct Case {
        double rate;
        // Only an exact 0 means no reading. The test is made on the raw rate and not on the
        // rounded one, so 0.4 rounds down to a plain "0" and not to the placeholder.
        const char* text;
    } cases[] = {{0, "--"}, {0.4, "0"}, {72.6, "73"}, {141, "141"}};
    auto binding = SRLSessionHeartLabelRateDataBinding::create();
    binding->addTargetView(target);
    EXPECT_EQ(target->text(), "--");  // nothing received yet
    for (const auto& c : cases) {
        binding->updateWithHeartRate(c.rate);
        EXPECT_EQ(target->text(), c.text) << c.rate;
    }
}

// Losing GPS hides the distance but doesn't discard it. The value is stored on arrival, so once
// the flag is cleared a refresh alone brings it back, with no new distance report.
TEST_F(DisplayBindingTest, DistanceWithoutGpsIsStoredLoggedAndShownOnceGpsReturns) {
    auto binding = SRLSessionDistanceLabelDataBinding::create();
    binding->addTargetView(target);
    binding->setGpsUnavailable(true);
    binding->updateWithDistance(5000);
    EXPECT_EQ(binding->currentValue(), 5000);
    EXPECT_EQ(target->text(), "--.--");
    EXPECT_TRUE(logs().contains("[WRKT] Received distance while GPS unavailable"));
    EXPECT_FALSE(logs().contains("5000"));  // customer installs keep the value out of the log
    binding->setGpsUnavailable(false);
    EXPECT_EQ(target->text(), "--.--");  // until the owner refreshes
    // Formats the stored 5000 m again, giving 5.00 in kilometres.
    binding->updateLabels();
    EXPECT_EQ(target->text(), "5.00");

    // On an internal install the same log line carries the value, printed with six decimals.
    kestros::health::setQuillonInternalInstallForTests(true);
    binding->setGpsUnavailable(true);
    binding->updateWithDistance(5100);
    EXPECT_TRUE(logs().contains("[WRKT] Received distance=5100.000000 while GPS unavailable"));
}

TEST_F(DisplayBindingTest, AdaptiveUnitChangeIsReportedOncePerChange) {
    auto binding = SRLSessionDistanceLabelDataBinding::create();
    // Before any text is formatted the unit is the one the fixture chose, not yet an adaptive one.
    EXPECT_EQ(binding->currentUnit(), int(DistanceUnit::Kilometers));
    std::vector<int> units;
    binding->setAllowAdaptiveUnits(true);
    // The handler has to be in place before the target is added, because adding it formats the
    // first text and already reports units.
    binding->setAdaptiveUnitUpdateHandler([&](int unit) { units.push_back(unit); });
    binding->addTargetView(target);
    // The first text corrects the unit (0 m is shown in metres); then the new view is labelled.
    EXPECT_EQ(units, (std::vector<int>{int(DistanceUnit::Meters), int(DistanceUnit::Meters)}));
    units.clear();
    for (double m : {50.0, 85.0, 150.0, 200.0, 5000.0}) binding->updateWithDistance(m);
    // Five updates give one report: metres stay in use at least through 85 m, and after the single
    // change to kilometres the unit doesn't switch back.
    EXPECT_EQ(units, std::vector<int>{int(DistanceUnit::Kilometers)});
    EXPECT_EQ(target->text(), "5.00");
    // Each update pushes one text, so the fourth from the end belongs to the second of the five
    // distances, 85 m, still shown in metres.
    EXPECT_EQ(target->texts[target->texts.size() - 4], "85");
}

TEST_F(DisplayBindingTest, DistanceWithoutAdaptiveUnitsUsesTheWearersUnit) {
    auto binding = SRLSessionDistanceLabelDataBinding::create();
    int calls = 0;
    binding->setAdaptiveUnitUpdateHandler([&](int) { ++calls; });
    binding->addTargetView(target);
    EXPECT_EQ(calls, 1);  // the new view is labelled with the current unit
    binding->updateWithDistance(85);
    // 85 m is 0.085 km; rounding to nearest would give 0.09.
    EXPECT_EQ(target->text(), "0.08");  // distances round down
    // With adaptive units off the unit never changes, so the handler isn't called again after the
    // report for the new view.
    EXPECT_EQ(calls, 1);
}

TEST_F(DisplayBindingTest, NewPaceViewsShowTheFormsOfZero) {
    auto pace = SRLSessionPaceLabelDataBinding::create();
    pace->addTargetView(target);
    // No distance covered has no meaningful time per kilometre, so the pace form of zero is the
    // invalid-pace text and not a number.
    EXPECT_EQ(target->text(), kestros::fitness::kInvalidPaceText);
    auto speed = SRLSessionPaceLabelDataBinding::create();
    // With this distance type the binding formats speed instead of pace. Zero is then an ordinary
    // reading and is shown as a number.
    speed->setDistanceType(2);
    ASSERT_TRUE(speed->shouldFormatPaceAsSpeed());
    auto speedTarget = std::make_shared<RecordingTarget>();
    speed->addTargetView(speedTarget);
    EXPECT_EQ(speedTarget->text(), kestros::fitness::speedText(0, 1, DistanceType::Cycling));
}

TEST_F(DisplayBindingTest, CurrentPaceRefreshesOnEveryPaceUpdate) {
    auto pace = SRLSessionPaceLabelDataBinding::create();
    pace->addTargetView(target);
    // The pace form takes seconds per metre: 0.33 times 1000 is 330 s, or 5 minutes 30.
    pace->updateWithPace(0.33);  // 330 s per kilometre
    EXPECT_EQ(target->text(), "5'30\"");
    pace->updateWithPace(-1);  // the accumulator's expiry: gated
    EXPECT_EQ(target->text(), kestros::fitness::kInvalidPaceText);
    // Counting texts instead of comparing the last one also catches a refresh that would push the
    // same invalid-pace text again. While current pace is selected, the four other entries must
    // cause none.
    size_t shown = target->texts.size();
    pace->updateWithDistance(1000);
    pace->updateWithDuration(300);
    pace->updateWithEnergyBurned(10);
    pace->updateWithHeartRate(120);
    EXPECT_EQ(target->texts.size(), shown);
}

TEST_F(DisplayBindingTest, AveragePaceRefreshesAtMostEveryFiveSecondsOfDuration) {
    kestros::fitness::setSelectedPaceMetric(WorkoutMetric::AveragePace);
    auto pace = SRLSessionPaceLabelDataBinding::create();
    pace->addTargetView(target);
    size_t before = target->texts.size();
    struct Case {
        double duration;
        bool refreshes;
        double lastUsed;
    } cases[] = {{3, true, 3}, {7, false, 3}, {12, true, 12}, {17, false, 12}, {17.5, true, 17.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        pace->updateWithDuration(c.duration);
        EXPECT_EQ(target->texts.size(), before + (c.refreshes ? 1 : 0));
        // A skipped duration leaves this mark alone. If it moved on every update, ticks less than
        // five seconds apart would never refresh the label.
        EXPECT_EQ(pace->durationLastUsed(), c.lastUsed);
        before = target->texts.size();
    }
    // The distance path refreshes every time and the text is duration / distance per unit.
    pace->updateWithDistance(50);
    EXPECT_EQ(target->text(), "5'50\"");  // 17.5 s / 50 m = 350 s per km
    // A pace update changes the stored value but no label.
    size_t shown = target->texts.size();
    pace->updateWithPace(0.2);
    EXPECT_EQ(pace->currentValue(), 0.2);
    // The average is worked out from distance and duration, so a reported pace has no effect on
    // what is displayed.
    EXPECT_EQ(target->texts.size(), shown);
}

TEST_F(DisplayBindingTest, AverageSpeedIsDistanceOverDuration) {
    kestros::fitness::setSelectedPaceMetric(WorkoutMetric::AveragePace);
    auto speed = SRLSessionPaceLabelDataBinding::create();
    speed->setDistanceType(2);
    speed->addTargetView(target);
    // The duration comes first so that the distance update, which refreshes every time, already
    // has both values: 1000 m over 100 s is 10 metres per second.
    speed->updateWithDuration(100);
    speed->updateWithDistance(1000);
    EXPECT_EQ(target->text(), kestros::fitness::speedText(10, 1, DistanceType::Cycling));
}

TEST_F(DisplayBindingTest, SpeedWithoutGpsOrWithTheExpiryValueShowsThePlaceholder) {
    auto speed = SRLSessionPaceLabelDataBinding::create();
    speed->setDistanceType(2);
    speed->addTargetView(target);
    // The expiry value is replaced by the placeholder and not formatted as a negative speed; the
    // next real reading brings the number back.
    speed->updateWithPace(-1);
    EXPECT_EQ(target->text(), "--.--");
    // In the speed form this entry carries metres per second, whereas in the pace form it carries
    // seconds per metre.
    speed->updateWithPace(10);
    EXPECT_EQ(target->text(), kestros::fitness::speedText(10, 1, DistanceType::Cycling));
    speed->setGpsUnavailable(true);
    // The reading itself is valid; the GPS flag alone turns the text into the placeholder and
    // causes the log line.
    speed->updateWithPace(11);
    EXPECT_EQ(target->text(), "--.--");
    EXPECT_TRUE(logs().contains("[WRKT] Received pace while GPS unavailable"));
    // The pace form has no GPS check.
    auto pace = SRLSessionPaceLabelDataBinding::create();
    pace->setGpsUnavailable(true);
    auto paceTarget = std::make_shared<RecordingTarget>();
    pace->addTargetView(paceTarget);
    pace->updateWithPace(0.33);
    EXPECT_EQ(paceTarget->text(), "5'30\"");
}

TEST_F(DisplayBindingTest, LiveElapsedTimeBindingTakesOnlyElapsedTimeViews) {
    auto binding = SRLSessionLiveElapsedTimeBinding::create();
    // The exception is caught by hand because its message is checked too; FAIL ends the test if
    // the target is accepted.
    try {
        binding->addTargetView(target);
        FAIL() << "a plain target was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Target views for SRLSessionLiveElapsedTimeBinding must be of type SRLSessionElapsedTimeInfoLabel");
    }
    // The type is checked before the target is stored, so a rejected one leaves nothing behind in
    // the binding.
    EXPECT_TRUE(binding->targetViews().empty());

    auto window = kestros::ui::Window::create();
    auto view = SRLSessionElapsedTimeInfoLabelView::create({0, 0, 150, 60}, nullptr);
    window->addSubview(view);
    // The duration arrives before the view does, so the 12.5 read below can only come from the
    // hand-over inside addTargetView.
    binding->updateWithDuration(12.5);
    binding->addTargetView(view);
    EXPECT_EQ(view->lastDuration(), 12.5);
    EXPECT_EQ(view->mainTimeLabel()->text(), "00:12");
    // Unlike the static text binding, this one accepts the generic entry. 61.25 s splits into
    // 01:01 on the main label and the digits 2 and 5 on the two sub-second views.
    binding->updateWithValue(61.25);
    EXPECT_EQ(view->mainTimeLabel()->text(), "01:01");
    EXPECT_EQ(view->tenthsView()->currentDigit(), 2u);
    EXPECT_EQ(view->hundredsView()->currentDigit(), 5u);
}

TEST_F(DisplayBindingTest, LiveElapsedTimeBindingFollowsTheElapsedTimeSource) {
    auto window = kestros::ui::Window::create();
    auto view = SRLSessionElapsedTimeInfoLabelView::create({0, 0, 150, 60}, nullptr);
    window->addSubview(view);
    auto binding = SRLSessionLiveElapsedTimeBinding::create();
    binding->addTargetView(view);
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    // The source is stopped before the binding observes it, so the binding has to be given the
    // earlier total, 125.5 s, when it joins: two minutes and five seconds on the main label.
    source->stopWithTotalDuration(125.5);
    source->addDurationObserver(binding);  // hands over the last duration at once
    EXPECT_EQ(binding->currentValue(), 125.5);
    EXPECT_EQ(view->mainTimeLabel()->text(), "02:05");
    // Half a second short of an hour, the main label must stay at 59:59 with 5 in the tenths and
    // not round up.
    source->stopWithTotalDuration(3599.5);
    source->forceUpdate();
    EXPECT_EQ(view->mainTimeLabel()->text(), "59:59");
    EXPECT_EQ(view->tenthsView()->currentDigit(), 5u);
    source->removeDurationObserver(binding);
}

}  // namespace
}  // namespace stridelo

// The goal page: clamping and the grid, plus and minus steps and the accelerating hold, the
// motivation line, font fitting, the open page, the paging transition and the staggered dismiss.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationView.h"
#include "Stridelo/Setup/tests/GoalConfigTestSupport.h"
#include "kestros/ui/ActionController.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using goaltest::GoalConfigTest;

// Builds goal pages, drives them through their touch handlers, setters and transition callbacks,
// and records each reported value with its type and time. Most tests compare two views of one
// action: what the page reported to its owner (updates) and what its model now holds (value()).
// The clock moves only by hand, so hold timing can be checked step by step. Two tests put the page
// in a window, because the press-force gesture and real touch delivery belong to the window rather
// than the page.
class GoalConfigViewTest : public GoalConfigTest {
protected:
    // The time is absolute clock time, not time since the touch, so a test about timing must note
    // the clock at touch-down and subtract it.
    struct Update {
        double value;
        uint32_t type;
        double at;
    };

    // The frame is part of the expected numbers: a page 156 wide puts the right-hand button at 156
    // - 30 - 1 = 125. The page comes back without a goal value, so a test that needs a starting
    // point sets one itself.
    std::shared_ptr<SRLSessionGoalConfigurationView> page(uint32_t goalType, uint32_t activity = 37) {
        auto view = SRLSessionGoalConfigurationView::create(
            {0, 0, 156, 150}, SRLSessionGoalConfiguration::goalConfigurationForGoalType(goalType, activity));
        // The action is attached after creation, so updates holds only what the page reports from
        // then on. It captures the fixture by pointer, so a page must not outlive its test. Two
        // pages made in one test write to the same list.
        view->setGoalUpdateAction([this](double v, uint32_t t) { updates.push_back({v, t, now()}); });
        return view;
    }
    // Reads the model behind the page rather than the last report, so a test can tell a value that
    // was stored from one that was only announced.
    static double value(const SRLSessionGoalConfigurationView& v) {
        return v.goalConfiguration()->labelDataBinding()->currentValue();
    }
    // A tap: touch down, up inside, release (as the button sends them).
    static void tap(SRLSessionGoalConfigurationView& v, kestros::ui::ButtonView& b) {
        // No clock time passes between the three calls, so the hold timer has no chance to fire
        // and the single step comes from the release. The cancel call comes last, as the end of
        // every touch.
        v._plusMinusButtonTouchDown(b);
        v._plusMinusButtonTouchUpInside(b);
        v._plusMinusButtonTouchCancel(b);
    }

    // Grows in report order and is not cleared within a test. To check that something reports
    // nothing, take the size first and compare it afterwards.
    std::vector<Update> updates;
};

// A button step goes to the neighbouring multiple of the step, not simply up or down by one step.
// With a time step of 300, 420 lies between 300 and 600, so plus gives 600 and minus gives 300,
// while 600, already a multiple, moves a whole step to 300. Energy moves in steps of 25: 130 goes
// up to 150 and down to 125.
TEST_F(GoalConfigViewTest, ButtonStepsMoveToTheNextMultipleOfTheStep) {
    struct Case {
        uint32_t goalType;
        double start;
        bool plus;
        double expected;
    };
    const Case cases[] = {
        {SRLSessionGoalTypeTime, 0, true, 300},      {SRLSessionGoalTypeTime, 420, true, 600},
        {SRLSessionGoalTypeTime, 420, false, 300},   {SRLSessionGoalTypeTime, 600, false, 300},
        {SRLSessionGoalTypeEnergy, 130, true, 150},  {SRLSessionGoalTypeEnergy, 130, false, 125},
        {SRLSessionGoalTypeTime, 172500, true, 172800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.goalType << " " << c.start << (c.plus ? "+" : "-"));
        // A new page for each row keeps the wearer's flag honest: on a reused page it would
        // already be set by the row before.
        auto v = page(c.goalType);
        // setGoalValue floors to a finer grid than the button step. If it floored 420 to 300, the
        // minus row would end at 0 instead of 300.
        v->setGoalValue(c.start);
        tap(*v, c.plus ? *v->plusButton() : *v->minusButton());
        EXPECT_DOUBLE_EQ(value(*v), c.expected);
        EXPECT_TRUE(v->didUserUpdateGoalValue());
    }
}

// Plus is enabled only while a whole step still fits under the maximum. At 172500 one step gives
// exactly 172800, which is allowed, and at 172800 nothing is left.
TEST_F(GoalConfigViewTest, PlusTurnsOffOneStepBeforeTheMaximum) {
    auto v = page(SRLSessionGoalTypeTime);
    EXPECT_FALSE(v->minusButton()->isEnabled());  // a new page, no value yet
    EXPECT_TRUE(v->plusButton()->isEnabled());
    v->setGoalValue(172500);
    EXPECT_TRUE(v->plusButton()->isEnabled());
    tap(*v, *v->plusButton());
    EXPECT_DOUBLE_EQ(value(*v), 172800);
    EXPECT_FALSE(v->plusButton()->isEnabled());
    // Kept as designed: below the maximum, but one more step would pass it.
    v->setGoalValue(172560);
    // 172560 + 300 = 172860, which is 60 over the maximum, so plus is off although 240 seconds
    // remain. The rule looks at the next full step and not at whether the value equals the
    // maximum.
    EXPECT_FALSE(v->plusButton()->isEnabled());
}

// Pins the order of checks for a value set from code: a NaN is dropped, the rest is held between 0
// and 172800, floored to the page's grid and reported. 125 becomes 120, -5 becomes 0 and 1e9
// becomes 172800, which is 48 hours.
TEST_F(GoalConfigViewTest, SetGoalValueClampsFloorsAndReports) {
    auto v = page(SRLSessionGoalTypeTime);
    v->setGoalValue(125);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].value, 120);
    EXPECT_EQ(updates[0].type, SRLSessionGoalTypeTime);
    v->setGoalValue(-5);
    EXPECT_DOUBLE_EQ(updates.back().value, 0);
    EXPECT_FALSE(v->minusButton()->isEnabled());
    v->setGoalValue(1e9);
    EXPECT_DOUBLE_EQ(updates.back().value, 172800);
    // Counting reports around the call separates a dropped NaN from one replaced by the old value:
    // both would leave 172800 in the model, but the second would report again.
    const size_t before = updates.size();
    v->setGoalValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(updates.size(), before);
    EXPECT_DOUBLE_EQ(value(*v), 172800);
    EXPECT_FALSE(v->didUserUpdateGoalValue());  // setGoalValue never marks the wearer
}

// The hold has three speeds. Five steps come 0.25 s apart, up to 1.25 s; the next fifteen come
// 0.10 s apart, so the 20th falls at 1.25 + 15 * 0.10 = 2.75 s; after that they come every 0.05 s,
// at 2.80 and 2.85. A change to an interval or to the step count of a stage shifts all later
// times.
TEST_F(GoalConfigViewTest, HoldStepsFasterTheLongerItLasts) {
    auto v = page(SRLSessionGoalTypeTime);
    const double down = now();
    v->_plusMinusButtonTouchDown(*v->plusButton());
    runFor(2.9);
    std::vector<double> at;
    // Rounding to whole milliseconds removes the small errors that build up when the clock is
    // moved in many 10 ms pieces.
    for (const auto& u : updates) at.push_back(std::round((u.at - down) * 1000) / 1000);
    // This has to stop the test, since the checks below read up to index 21. It asks for at least
    // 22 because a step due at 2.90 s sits right on the end of the wait.
    ASSERT_GE(at.size(), 22u);
    const double expected[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.35};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(at[i], expected[i], 1e-6) << i;
    EXPECT_NEAR(at[19], 2.75, 1e-6);  // the 20th step
    EXPECT_NEAR(at[20], 2.80, 1e-6);
    EXPECT_NEAR(at[21], 2.85, 1e-6);
    // Only the pace grows, not the size of a step: the first report is 300, the second 600 and the
    // 22nd 6600.
    for (size_t i = 0; i < updates.size(); ++i) EXPECT_DOUBLE_EQ(updates[i].value, 300.0 * double(i + 1));
    // Released after timed steps: no extra step.
    const size_t steps = updates.size();
    v->_plusMinusButtonTouchUpInside(*v->plusButton());
    v->_plusMinusButtonTouchCancel(*v->plusButton());
    EXPECT_EQ(updates.size(), steps);
    EXPECT_FALSE(v->isHoldTimerRunning());
    // Waiting on shows that the timer is really gone and not just flagged as stopped. At the last
    // pace a live timer would add about ten steps in this half second.
    runFor(0.5);
    EXPECT_EQ(updates.size(), steps);
}

// A press shorter than the first timer interval steps on release, and touch-down alone changes
// nothing. Together with the hold test this gives the rule that a release steps only if the timer
// has not yet done so.
TEST_F(GoalConfigViewTest, QuickTapStepsOnceOnRelease) {
    auto v = page(SRLSessionGoalTypeTime);
    v->_plusMinusButtonTouchDown(*v->plusButton());
    // 0.2 s stays just under the 0.25 s at which the first timed step would come.
    runFor(0.2);
    EXPECT_TRUE(updates.empty());
    v->_plusMinusButtonTouchUpInside(*v->plusButton());
    v->_plusMinusButtonTouchCancel(*v->plusButton());
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].value, 300);
    // Long enough for four slow steps, so a timer left running after the release would show up in
    // the count.
    runFor(1);
    EXPECT_EQ(updates.size(), 1u);
}

// A hold that can go no further must clean up after itself, without waiting for the finger to
// lift. The page is placed in a window because the press-force gesture is switched off and on
// there for the length of the hold.
TEST_F(GoalConfigViewTest, HoldThatReachesTheLimitEndsItself) {
    auto window = kestros::ui::Window::create();
    auto v = page(SRLSessionGoalTypeTime);
    window->addSubview(v);
    // Six steps from the maximum: 171000 + 6 * 300 = 172800. The sixth timed step comes at 1.35 s,
    // so the limit is reached well within the 3 s wait below.
    v->setGoalValue(171000);
    v->_plusMinusButtonTouchDown(*v->plusButton());
    // From touch-down on, the window's press-force gesture is off and the button wears its lighter
    // colour. Both must be undone by whichever path ends the hold.
    EXPECT_FALSE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window));
    EXPECT_EQ(v->plusButton()->backgroundColor(), v->goalConfiguration()->colors()->lightenedNonGradientColor);
    runFor(3);
    EXPECT_DOUBLE_EQ(value(*v), 172800);
    EXPECT_FALSE(v->plusButton()->isEnabled());
    // Finger still down: the hold ended, the resting look and the press-force gesture are back.
    EXPECT_FALSE(v->isHoldTimerRunning());
    EXPECT_TRUE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window));
    EXPECT_EQ(v->plusButton()->backgroundColor(), v->goalConfiguration()->colors()->adjustmentButtonBackgroundColor);
}

// Sends touches through the window instead of calling the handlers, so it also covers the hit
// testing and the wiring from button events to the page. The value carries over from one touch to
// the next: 0, then 300, 900 and again 900.
TEST_F(GoalConfigViewTest, TouchesOnTheButtonsTapAndHold) {
    auto window = kestros::ui::Window::create();
    auto v = page(SRLSessionGoalTypeTime);
    v->setLayoutRightToLeft(false);
    window->addSubview(v);
    window->makeKeyAndVisible();
    // Layout gives the buttons their frames, so it has to run before the touch points are taken
    // from them.
    v->layoutIfNeeded();
    // The page sits at the window's origin, so points from its own coordinates can be sent to the
    // window unchanged.
    const kestros::ui::Point plus{v->plusButton()->frame().midX(), v->plusButton()->frame().midY()};
    const kestros::ui::Point minus{v->minusButton()->frame().midX(), v->minusButton()->frame().midY()};
    window->sendTouch(1, kestros::ui::TouchPhase::Began, plus);
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, plus);
    drain();
    EXPECT_DOUBLE_EQ(value(*v), 300);
    // Held for 0.6 s: two timed steps, none on release.
    window->sendTouch(2, kestros::ui::TouchPhase::Began, plus);
    // The timed steps fall at 0.25 and 0.50 s and the next would come at 0.75 s, so 0.6 s gives
    // exactly two: 300 + 2 * 300 = 900.
    runFor(0.6);
    window->sendTouch(2, kestros::ui::TouchPhase::Ended, plus);
    drain();
    EXPECT_DOUBLE_EQ(value(*v), 900);
    EXPECT_FALSE(v->isHoldTimerRunning());
    // Lifted outside: the hold ends without a step.
    window->sendTouch(3, kestros::ui::TouchPhase::Began, minus);
    // This point is well below the minus button. No time passes before the lift, so no timed step
    // can hide the result: a lift inside would have given 600.
    window->sendTouch(3, kestros::ui::TouchPhase::Ended, {150, 140});
    drain();
    EXPECT_DOUBLE_EQ(value(*v), 900);
    EXPECT_FALSE(v->isHoldTimerRunning());
    EXPECT_TRUE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window));
}

// The line has two forms. Without a known best it shows only the title and cannot be tapped; with
// one it adds a second line, and a tap makes that best the goal. Time pages word it LONGEST and
// distance pages BEST.
TEST_F(GoalConfigViewTest, MotivationLineNamesTheBestValueAndSetsItOnTap) {
    auto v = page(SRLSessionGoalTypeTime);
    v->setMotivationTextWithBestGoalValue(-1);
    EXPECT_FALSE(v->goalMotivationButton()->isEnabled());
    EXPECT_EQ(v->goalMotivationButton()->titleLabel()->text(), "TIME");
    // Called directly, so the button's disabled state does not stop it. The handler has to check
    // for a missing best itself, or a tap would report a goal made from -1.
    v->didTapGoalMotivationButton();
    EXPECT_TRUE(updates.empty());

    v->setMotivationTextWithBestGoalValue(3600);
    EXPECT_TRUE(v->goalMotivationButton()->isEnabled());
    EXPECT_EQ(v->goalMotivationButton()->titleLabel()->text(), "TIME\nLONGEST: 1:00:00");
    // The page's colour at rest, white while pressed.
    auto runColour = [&] {
        // The colour is read from the first run of the attributed text, as that is where the line
        // carries it. Without text or runs the result is empty, so the comparisons fail cleanly
        // instead of reading past the end.
        const auto& attributed = v->goalMotivationButton()->titleLabel()->attributedText();
        return attributed && !attributed->runs().empty() ? attributed->runs().front().attributes.color
                                                         : std::optional<kestros::ui::Color>{};
    };
    EXPECT_EQ(runColour(), v->goalConfiguration()->colors()->nonGradientTextColor);
    v->goalMotivationButton()->setHighlighted(true);
    EXPECT_EQ(runColour(), kestros::ui::Color::whiteColor());
    v->goalMotivationButton()->setHighlighted(false);
    // The tap ends in the same value change as setGoalValue but also marks the wearer as its
    // source, which a plain setGoalValue does not.
    v->didTapGoalMotivationButton();
    EXPECT_DOUBLE_EQ(value(*v), 3600);
    EXPECT_TRUE(v->didUserUpdateGoalValue());

    // A later unknown best keeps the known one.
    v->setMotivationTextWithBestGoalValue(0);
    // Zero counts as unknown, just as -1 does, and must not wipe out the 3600 found earlier.
    EXPECT_DOUBLE_EQ(v->bestGoalValue(), 3600);

    auto distance = page(SRLSessionGoalTypeDistance);
    // The best is given in metres and shown in the wearer's unit, so 5000 reads 5.00 kilometers.
    distance->setMotivationTextWithBestGoalValue(5000);
    EXPECT_EQ(distance->goalMotivationButton()->titleLabel()->text(), "KILOMETERS\nBEST: 5.00 KILOMETERS");
}

// The energy page's description takes the fitness framework's energy form of its key: the key
// itself for kilocalories, the key with "_KJ" for kilojoules.
TEST_F(GoalConfigViewTest, EnergyDescriptionUsesTheEnergyFormOfItsKey) {
    struct Case {
        kestros::fitness::EnergyUnit unit;
        const char* text;
    };
    for (const Case& c : {Case{kestros::fitness::EnergyUnit::Kilocalories, "Active calories"},
                          Case{kestros::fitness::EnergyUnit::Kilojoules, "Active kilojoules"}}) {
        // The unit is set before the page is built, so the page sees it from the start.
        kestros::fitness::UnitManager::shared().setEnergyUnit(c.unit);
        auto v = page(SRLSessionGoalTypeEnergy);
        const auto description = v->_descriptionForGoalType(SRLSessionGoalTypeEnergy);
        ASSERT_TRUE(description) << c.text;
        // The first check ties the text to the unit's key and the second to the words themselves.
        // The literal is needed because a lookup that went wrong would do so on both sides of the
        // first check.
        EXPECT_EQ(*description,
                  SRLLocalizedString(kestros::fitness::energyUnitKeyForKey("GOAL_CONFIG_DESCRIPTION_ACTIVE_ENERGY")));
        EXPECT_EQ(*description, c.text);
    }
}

// The value's numerals are filled with the page's gradient: light at the top, dark at the bottom.
TEST_F(GoalConfigViewTest, ValueTextIsFilledWithThePageGradient) {
    // Draws the page for real and measures the ink, since a pattern image may be set on the label
    // and still not reach the glyphs. It compares rows only by which end of the gradient they are
    // nearer to, so it does not depend on exact pixel values.
    auto v = page(SRLSessionGoalTypeTime);
    v->setGoalValue(2400);
    v->layoutIfNeeded();
    ASSERT_TRUE(v->goalValueLabelGradientPatternImage());
    EXPECT_EQ(v->valueLabel()->textPatternImage(), v->goalValueLabelGradientPatternImage());
    EXPECT_EQ(v->goalValueLabelView()->label(), v->valueLabel());

    kestros::ui::RenderOptions options;
    options.scale = 2;
    auto surface = kestros::ui::renderView(*v, options);
    ASSERT_TRUE(surface.ok()) << surface.error().description();
    const kestros::ui::Rect box = v->goalValueLabelView()->frame();
    const auto& colors = *v->goalConfiguration()->colors();
    // Per ink row: is it nearer the light or the dark colour?
    auto distance = [](uint32_t p, kestros::ui::Color c) {
        const double r = double((p >> 16) & 0xff) / 255 - c.red, g = double((p >> 8) & 0xff) / 255 - c.green,
                     b = double(p & 0xff) / 255 - c.blue;
        return r * r + g * g + b * b;
    };
    std::vector<double> lightness;  // per ink row: mean of (dark distance - light distance)
    // The surface has two pixels per point, so the label's frame is doubled to get pixel rows and
    // columns.
    for (int y = int(box.minY() * 2); y < int(box.maxY() * 2); ++y) {
        double sum = 0;
        int n = 0;
        for (int x = int(box.minX() * 2); x < int(box.maxX() * 2); ++x) {
            const uint32_t p = surface.value().at(x, y);
            // Skips the background and the soft edges of the glyphs; only nearly opaque pixels
            // show the fill colour unmixed.
            if ((p >> 24) < 250) continue;
            sum += distance(p, colors.gradientDarkColor) - distance(p, colors.gradientLightColor);
            ++n;
        }
        // Rows without ink are left out, so an index counts rows of ink and not rows of the
        // surface. Positive means nearer the light colour.
        if (n > 0) lightness.push_back(sum / n);
    }
    // Must stop the test when there is too little ink, because size() - 3 would wrap around on an
    // empty list.
    ASSERT_GT(lightness.size(), 20u);
    // Takes the third row from each end, as the outermost rows of a glyph may hold only a few
    // solid pixels.
    EXPECT_GT(lightness[2], 0) << "the top rows are nearer the light colour";
    EXPECT_LT(lightness[lightness.size() - 3], lightness[2]) << "and darken downwards";
}

// The goal is stored in metres, so a new unit changes only texts and step. 5000 m is 3.1069 miles
// and shows as 3.10: the text is cut, not rounded. The step becomes a tenth of a mile, 160.9344 m.
TEST_F(GoalConfigViewTest, UnitChangeReRendersTextsButKeepsTheValue) {
    auto v = page(SRLSessionGoalTypeDistance);
    v->setGoalValue(5000);
    v->setMotivationTextWithBestGoalValue(5000);
    kestros::fitness::UnitManager::shared().setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning,
                                                           kestros::fitness::DistanceUnit::Miles);
    v->updateForUnitChange();
    EXPECT_DOUBLE_EQ(value(*v), 5000);
    EXPECT_EQ(v->goalMotivationButton()->titleLabel()->text(), "MILES\nBEST: 3.10 MILES");
    EXPECT_NEAR(v->goalConfiguration()->buttonStepGoalValueIncrement(), 160.9344, 1e-9);
}

// The candidate sizes shrink by a tenth each time: 46 * 0.9^8 = 19.8015 after nine entries and 52
// * 0.9^10 = 18.1313 after eleven. The label is fitted again only when its text changes in length,
// so the numerals do not change size while a hold runs through values of equal length.
TEST_F(GoalConfigViewTest, FontSeriesAndRefitOnLengthChangeOnly) {
    const auto small = SRLSessionGoalConfigurationView::valueFontSizes(46);
    const auto large = SRLSessionGoalConfigurationView::valueFontSizes(52);
    ASSERT_EQ(small.size(), 9u);
    ASSERT_EQ(large.size(), 11u);
    EXPECT_NEAR(small.back(), 19.8015, 1e-4);
    EXPECT_NEAR(large.back(), 18.1313, 1e-4);

    auto v = page(SRLSessionGoalTypeTime);
    auto label = v->goalValueLabelView()->label();
    v->setGoalValue(600);  // "10:00", 5 code units
    const double fitted = label->font().size;
    EXPECT_LT(fitted, 52);
    // Same length, wider digits: no refit.
    v->setGoalValue(2400);  // "40:00"
    // Compared exactly on purpose: the font must be left alone, not fitted again to nearly the
    // same size.
    EXPECT_EQ(label->font().size, fitted);
    // Longer text: refit to a smaller size.
    v->setGoalValue(36000);  // "10:00:00"
    EXPECT_LT(label->font().size, fitted);
}

// An open goal has no amount, so whatever is set is reported as 0, with the open type. Without
// buttons beside it the label takes the page's full width of 156.
TEST_F(GoalConfigViewTest, OpenPageHasNoButtonsAndReportsZero) {
    auto v = page(SRLSessionGoalTypeOpen);
    EXPECT_TRUE(v->isOpenGoal());
    EXPECT_TRUE(v->plusButton()->isHidden());
    EXPECT_TRUE(v->minusButton()->isHidden());
    v->setGoalValue(1234);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].value, 0);
    EXPECT_EQ(updates[0].type, SRLSessionGoalTypeOpen);
    v->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(v->goalValueLabelView()->frame().width(), 156);
    // A plus step on a page without a step does nothing (no division by zero).
    tap(*v, *v->plusButton());
    EXPECT_EQ(updates.size(), 1u);
}

// On the larger device the value box fills the gap between the buttons: 156 - 2 * (1 + 30) = 94.
// Its middle, 63, is also the buttons' middle, 48 + 15.
TEST_F(GoalConfigViewTest, LayoutPlacesButtonsAndBaseline) {
    auto v = page(SRLSessionGoalTypeTime);
    v->setMotivationTextWithBestGoalValue(-1);
    v->setLayoutRightToLeft(false);
    v->layoutIfNeeded();
    EXPECT_EQ(v->minusButton()->frame(), (kestros::ui::Rect{1, 48, 30, 30}));
    EXPECT_EQ(v->plusButton()->frame(), (kestros::ui::Rect{156 - 30 - 1, 48, 30, 30}));
    EXPECT_DOUBLE_EQ(v->goalValueLabelView()->frame().width(), 94);
    EXPECT_DOUBLE_EQ(v->goalValueLabelView()->frame().midY(), 63);
    auto title = v->goalMotivationButton()->titleLabel();
    // Adds up three offsets, button in page, label in button and baseline in label. The rule is
    // about where the text stands, so a new font height may move the frames but not the 101.
    EXPECT_NEAR(v->goalMotivationButton()->frame().origin.y + title->frame().origin.y + title->firstBaseline(), 101, 1e-6);

    v->setLayoutRightToLeft(true);
    // layoutIfNeeded works only when a pass is due, so one is requested after the direction
    // changes. The two buttons then trade places.
    v->setNeedsLayout();
    v->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(v->plusButton()->frame().origin.x, 1);
    EXPECT_DOUBLE_EQ(v->minusButton()->frame().origin.x, 156 - 30 - 1);
}

// The state is 0 at rest, 1 for the floppy effect and 2 for a plain transition. The first callback
// picks 1 or 2 from its direction flag, and the choice holds until the finish callback returns it
// to 0. The callbacks are called by hand; the scroll view only serves to build the controller.
TEST_F(GoalConfigViewTest, TransitionDecidesTheFloppyEffectOnItsFirstCall) {
    auto v = page(SRLSessionGoalTypeTime);
    v->setGoalValue(1800);
    auto scroll = kestros::ui::ScrollView::create();
    auto controller = std::make_shared<SRLPagingTransitionController>(scroll);
    // Coming in: floppy.
    v->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*controller, 40, false);
    EXPECT_EQ(v->transitioningAnimationState(), 1);
    EXPECT_TRUE(v->goalValueLabelView()->hasEnteredFloppyTransition());
    v->pagingTransitionControllerDidFinishTransition(*controller);
    EXPECT_EQ(v->transitioningAnimationState(), 0);
    EXPECT_FALSE(v->goalValueLabelView()->hasEnteredFloppyTransition());
    // Going out first: plain until the end, even when dragged back.
    v->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*controller, 60, true);
    v->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*controller, 70, false);
    EXPECT_EQ(v->transitioningAnimationState(), 2);
    EXPECT_FALSE(v->goalValueLabelView()->hasEnteredFloppyTransition());
    // Without this finish the state would still be 2 from the transition before, and the NaN check
    // would pass without testing anything.
    v->pagingTransitionControllerDidFinishTransition(*controller);
    // Not a number: plain.
    v->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
        *controller, std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_EQ(v->transitioningAnimationState(), 2);
}

// The same first call, 40 percent and coming in, makes the time page floppy in the test above.
// Here the open page, the Arabic language and right-to-left layout come together, and the
// transition must stay plain.
TEST_F(GoalConfigViewTest, OpenPageInArabicRightToLeftStaysPlain) {
    kestros::bundle::setPreferredLanguages({"ar"});
    auto v = page(SRLSessionGoalTypeOpen);
    v->setLayoutRightToLeft(true);
    auto controller = std::make_shared<SRLPagingTransitionController>(kestros::ui::ScrollView::create());
    v->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*controller, 40, false);
    EXPECT_EQ(v->transitioningAnimationState(), 2);
}

// Y grows downwards, so rising means a smaller centre. Three of the views rise by 20 and the plus
// button by 18; all four end fully transparent.
TEST_F(GoalConfigViewTest, StaggeredDismissRisesAndFades) {
    auto v = page(SRLSessionGoalTypeTime);
    v->setMotivationTextWithBestGoalValue(-1);
    // The starting centres are read only after layout, otherwise the first pass would move the
    // views and spoil the differences.
    v->layoutIfNeeded();
    const double minusY = v->minusButton()->center().y, plusY = v->plusButton()->center().y;
    const double labelY = v->goalValueLabelView()->center().y, textY = v->goalMotivationButton()->center().y;
    v->startStaggeredDismissAnimation();
    // Long enough for the last of the staggered animations to finish, so the end values can be
    // compared exactly.
    runFor(0.5);
    EXPECT_DOUBLE_EQ(v->minusButton()->center().y, minusY - 20);
    EXPECT_DOUBLE_EQ(v->goalMotivationButton()->center().y, textY - 20);
    EXPECT_DOUBLE_EQ(v->goalValueLabelView()->center().y, labelY - 20);
    EXPECT_DOUBLE_EQ(v->plusButton()->center().y, plusY - 18);
    // The four views have different types; the list of base pointers lets one loop check them all.
    for (const kestros::ui::ViewPtr& view :
         std::vector<kestros::ui::ViewPtr>{v->minusButton(), v->plusButton(), v->goalMotivationButton(), v->goalValueLabelView()})
        EXPECT_EQ(view->alpha(), 0);
}

// The smaller device has its own numbers, not scaled ones. The gap between its buttons is 156 - 2
// * (1 + 26) = 102, yet the value box is 82 wide. Its font list has nine sizes, as the series
// starting at 46 does. The variant is set before the page is built.
TEST_F(GoalConfigViewTest, SmallerDeviceUsesItsSizes) {
    kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Compact);
    auto v = page(SRLSessionGoalTypeTime);
    EXPECT_DOUBLE_EQ(v->goalValueBoxWidth(), 82);
    EXPECT_EQ(v->valueLabelSizeFonts().size(), 9u);
    v->setLayoutRightToLeft(false);
    v->layoutIfNeeded();
    EXPECT_EQ(v->minusButton()->frame(), (kestros::ui::Rect{1, 40.5, 26, 26}));
}

}  // namespace
}  // namespace stridelo

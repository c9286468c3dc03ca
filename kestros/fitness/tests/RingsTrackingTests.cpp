/*
 * Checks the arc and ring drawing, the fitness-tracking switch with its notice screen, and the
 * time formatter. Animations are driven by advancing the fixture's time in steps, so values
 * partway through and the moment of completion can be checked without real waiting. A completion
 * receives true when its animation ran to the end and false when it was cut or refused. Rings
 * build on arcs: a ring group splits each percentage between a first-lap arc and an overshoot arc,
 * and the controller puts those arcs in a view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/fitness/ArcView.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/FitnessTracking.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/TimeFormatter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace kestros::fitness {
namespace {

using namespace std::chrono_literals;
constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixes the locale for the texts and times expected below, and undoes any string replacement
// before the base class tears down.
class RingsTrackingTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value("en_US"), prefs::kAnyApplication));
    }
    void TearDown() override {
        resetFitnessStringsForTesting();
        DeviceTest::TearDown();
    }
};

// --- Arc view ---

TEST_F(RingsTrackingTest, ArcFillAnimatesSmoothlyAndCompletesOnce) {
    auto arc = ArcView::create({0, 0, 136, 182});
    arc->setStartAngle(kPi / 2);
    arc->setPercentageFull(0);
    int done = 0;
    bool finished = false;
    // The fill lasts 670 ms. The checks fall at 100 and 300 ms, where it must be under way and
    // rising, and at 800 ms, where it must be over.
    arc->setPercentageFull(1, 0.67, [&](bool f) {
        ++done;
        finished = f;
    });
    advance(100ms);
    const double early = arc->percentageFull();
    advance(200ms);
    const double later = arc->percentageFull();
    EXPECT_GT(early, 0);
    EXPECT_GT(later, early);
    EXPECT_LT(later, 1);
    EXPECT_EQ(done, 0);
    advance(500ms);
    // An exact comparison: the last step has to set the target itself, not a value interpolated
    // close to it.
    EXPECT_EQ(arc->percentageFull(), 1);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(finished);
    // More time after the end must not call the completion again.
    advance(1s);
    EXPECT_EQ(done, 1);
}

TEST_F(RingsTrackingTest, ANewFillEndsTheRunningOneUnfinishedAndChainsFromItsCompletion) {
    auto arc = ArcView::create({0, 0, 100, 100});
    std::vector<std::string> events;
    arc->setPercentageFull(1, 1, [&](bool f) { events.push_back(f ? "first done" : "first cut"); });
    advance(200ms);
    // Replaces the first fill at 200 ms, which must report "first cut" at that point and before
    // anything from the second.
    arc->setPercentageFull(0.67, 1, [&](bool f) {
        events.push_back(f ? "second done" : "second cut");
        // The countdown chains its steps from completions.
        arc->setPercentageFull(0.33, 0.5, [&](bool g) { events.push_back(g ? "third done" : "third cut"); });
    });
    // Now at 1300 ms. The second fill ended at about 1200 ms and its completion started the third,
    // which runs for 500 ms down from 0.67, so the value lies between the two targets.
    advance(1100ms);
    EXPECT_LT(arc->percentageFull(), 0.67);  // the third runs now
    EXPECT_GT(arc->percentageFull(), 0.33);
    advance(600ms);
    EXPECT_EQ(arc->percentageFull(), 0.33);
    // The second fill must be closed before its completion runs. If it still counted as running,
    // starting the third from inside would report it again as cut.
    EXPECT_EQ(events, (std::vector<std::string>{"first cut", "second done", "third done"}));
    // Setting at once also cuts a running animation.
    bool cut = false;
    arc->setPercentageFull(1, 1, [&](bool f) { cut = !f; });
    arc->setPercentageFull(0.5);
    // No time is advanced in between, so the running fill has to report its end inside the setter
    // call.
    EXPECT_TRUE(cut);
    EXPECT_EQ(arc->percentageFull(), 0.5);
}

TEST_F(RingsTrackingTest, ArcValuesAreClampedAndNonsenseIsIgnored) {
    auto arc = ArcView::create({0, 0, 100, 100});
    arc->setRadius(30);
    arc->setLineWidth(5);
    // -1 and 2 lie outside the range on either side. NaN fails every comparison, so a clamp made
    // of comparisons alone may let it through.
    for (double v : {-1.0, 2.0, kNaN}) {
        arc->setPercentageFull(v);
        EXPECT_GE(arc->percentageFull(), 0);
        EXPECT_LE(arc->percentageFull(), 1);
    }
    // This value runs from 0 to 100, while percentageFull runs from 0 to 1.
    arc->setUnfullPercentage(150);
    EXPECT_EQ(arc->unfullPercentage(), 100);
    arc->setRadius(kNaN);
    arc->setLineWidth(-3);
    EXPECT_EQ(arc->radius(), 30);
    EXPECT_EQ(arc->lineWidth(), 5);
    bool finished = true;
    // One bad coordinate refuses the whole move: the completion gets false at once, and the valid
    // radius of 10 is not applied either.
    arc->moveTo({kNaN, 0}, 10, 2, 0.5, [&](bool f) { finished = f; });
    EXPECT_FALSE(finished);
    EXPECT_EQ(arc->radius(), 30);
    // A zero duration sets at once and completes.
    int done = 0;
    // Adding the bool counts only completions that report true, so 1 means both called and
    // finished.
    arc->setPercentageFull(0.25, 0, [&](bool f) { done += f; });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(arc->percentageFull(), 0.25);
}

TEST_F(RingsTrackingTest, UnfullEmptiesFromTheStartAndMoveGoesToTheFinalPlace) {
    auto arc = ArcView::create({0, 0, 136, 182});
    arc->setStartAngle(-kPi / 2);
    arc->setArcCenter({68, 91});
    arc->setRadius(59.5);
    arc->setLineWidth(10);
    arc->setPercentageFull(1);
    auto [a0, b0] = arc->filledAngles();
    EXPECT_NEAR(a0, -kPi / 2, 1e-9);
    // A full turn from the top, -π/2 + 2π, is 3π/2.
    EXPECT_NEAR(b0, 3 * kPi / 2, 1e-9);
    int done = 0;
    // The move and the emptying run at the same time on different values, and neither may cut the
    // other. As only true is added, a count of 2 needs both to finish.
    arc->moveTo({20.75, 20.75}, 17.75, 6, 0.5, [&](bool f) { done += f; });
    arc->setUnfullPercentage(100, 0.5, [&](bool f) { done += f; });
    advance(250ms);
    EXPECT_GT(arc->radius(), 17.75);
    EXPECT_LT(arc->radius(), 59.5);
    advance(300ms);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(arc->arcCenter(), (ui::Point{20.75, 20.75}));
    EXPECT_EQ(arc->radius(), 17.75);
    EXPECT_EQ(arc->lineWidth(), 6);
    auto [a1, b1] = arc->filledAngles();
    // Emptying moves the start of the filled part up to its end, so at 100 the two angles meet.
    EXPECT_NEAR(a1, b1, 1e-9);  // emptied
}

TEST_F(RingsTrackingTest, ArcDrawsItsGradientOnlyOverTheFilledPart) {
    auto arc = ArcView::create({0, 0, 100, 100});
    arc->setArcCenter({50, 50});
    arc->setRadius(40);
    arc->setLineWidth(10);
    arc->setStartAngle(-kPi / 2);  // from the top, clockwise
    arc->setGradientColors(ui::Color{1, 0, 0, 1}, ui::Color{0, 0, 1, 1});
    arc->setPercentageFull(0.5);  // the right half
    auto image = arc->renderedImage();
    ASSERT_NE(image, nullptr);
    const double scale = image->scale();
    // Takes points and multiplies by the image's scale, because the surface is addressed in
    // pixels.
    auto pixel = [&](double x, double y) { return image->surface().at(int(x * scale), int(y * scale)); };
    // With the centre at 50 and a radius of 40, x = 90 and x = 10 lie in the middle of the stroke
    // on either side.
    const uint32_t right = pixel(90, 50), left = pixel(10, 50);
    // The top byte is alpha: close to opaque on the filled right, close to clear on the left. The
    // margins leave room for smoothing at the edges.
    EXPECT_GT(right >> 24, 230u);
    EXPECT_LT(left >> 24, 25u);
    // Halfway along the drawn part: a mix of both colours.
    EXPECT_GT((right >> 16) & 0xFF, 50u);
    EXPECT_GT(right & 0xFF, 50u);
}

// --- Rings ---

TEST_F(RingsTrackingTest, RingGroupKeepsColoursAndClampsPercentages) {
    auto group = RingGroup::create(1);
    group->setTopColor(ui::Color{1, 0, 0, 1}, 0);
    group->setBottomColor(ui::Color{0, 1, 0, 1}, 0);
    // The group has one ring, so index 3 must be ignored without touching ring 0.
    group->setTopColor(ui::Color{0, 0, 1, 1}, 3);  // no such ring
    EXPECT_EQ(group->topColor(0), (ui::Color{1, 0, 0, 1}));
    EXPECT_EQ(group->arcView(0)->gradientStartColor(), (ui::Color{1, 0, 0, 1}));
    EXPECT_EQ(group->arcView(0)->gradientEndColor(), (ui::Color{0, 1, 0, 1}));
    struct Case {
        double in, stored, lap, overshoot;
    };
    // The stored value is held between 0 and 5. The first lap shows up to 1 of it and the
    // overshoot the rest, again up to 1: 1.25 gives 1 and 0.25, while 9 is stored as 5 and fills
    // both. NaN counts as 0.
    for (auto c : {Case{0.4, 0.4, 0.4, 0}, Case{1.0, 1.0, 1.0, 0}, Case{1.25, 1.25, 1.0, 0.25}, Case{2.0, 2.0, 1, 1},
                   Case{9.0, 5.0, 1, 1}, Case{-1, 0, 0, 0}, Case{kNaN, 0, 0, 0}}) {
        group->setPercentage(c.in, 0, false);
        EXPECT_EQ(group->percentage(0), c.stored) << c.in;
        EXPECT_NEAR(group->arcView(0)->percentageFull(), c.lap, 1e-9) << c.in;
        EXPECT_NEAR(group->overshootArcView(0)->percentageFull(), c.overshoot, 1e-9) << c.in;
    }
    bool called = false;
    // There is no ring 7, but the completion is still called, with false, so that a caller who
    // chains steps on it is not left waiting.
    group->setPercentage(0.5, 7, false, [&](bool f) { called = !f; });
    EXPECT_TRUE(called);
}

TEST_F(RingsTrackingTest, AnimatedPercentageCallsItsCompletionAfterTheRingIsSet) {
    auto group = RingGroup::create(1);
    group->setRingDiameter(85);
    group->setRingThickness(12);
    auto rings = RingsViewController::create({group}, 1);
    rings->setPreferredFramesPerSecond(15);
    auto window = ui::Window::create();
    window->makeKeyAndVisible();
    rings->view()->setFrame({35, 6.5, 86, 86});
    window->addSubview(rings->view());
    window->layoutIfNeeded();
    EXPECT_FALSE(rings->view()->isUserInteractionEnabled());
    EXPECT_EQ(group->arcView(0)->superview(), rings->view());
    // The stroke lies inside the diameter: 42.5 less half the thickness of 12 gives 36.5. The
    // centre is half of the 86-point view, 43.
    EXPECT_EQ(group->arcView(0)->radius(), 85.0 / 2 - 6);
    EXPECT_EQ(group->arcView(0)->arcCenter(), (ui::Point{43, 43}));
    bool done = false;
    group->setPercentage(1.3, 0, true, [&](bool f) { done = f; });
    // The duration is in seconds, so × 500 is half of it in milliseconds. The second step adds 50
    // ms, to land past the end and not right on it.
    advance(std::chrono::milliseconds(int(RingGroup::kPercentageAnimationDuration * 500)));
    EXPECT_FALSE(done);
    advance(std::chrono::milliseconds(int(RingGroup::kPercentageAnimationDuration * 500) + 50));
    EXPECT_TRUE(done);
    EXPECT_EQ(group->arcView(0)->percentageFull(), 1);
    // 1.3 is one full lap and 0.3 of the next. Both arcs must have reached their values by the
    // time the completion has been called.
    EXPECT_NEAR(group->overshootArcView(0)->percentageFull(), 0.3, 1e-9);
}

// --- Fitness tracking, hand-over, time formatter ---

TEST_F(RingsTrackingTest, FitnessTrackingSwitchDefaultsOnAndPostsOnChange) {
    EXPECT_TRUE(isFitnessTrackingEnabled());
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kWorkoutPreferencesChangedNotification, &token), 0u);
    int check = 0;
    // The first check after registering reports a change by itself, so a second one is needed to
    // start from a quiet state.
    notify::notify_check(token, &check);
    notify::notify_check(token, &check);
    setFitnessTrackingEnabled(false);
    EXPECT_FALSE(isFitnessTrackingEnabled());
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
    // The same value again must not post, or observers would reload for nothing.
    setFitnessTrackingEnabled(false);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 0);
    notify::notify_cancel(token);
    EXPECT_EQ(handoffActivityType(), kWorkoutHandoffActivityType);
}

TEST_F(RingsTrackingTest, DisabledScreenNamesTheApp) {
    auto vc = FitnessTrackingDisabledViewController::create("Stridelo");
    auto window = ui::Window::create();
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    // Frames are valid only after layout, and the checks on position and height below depend on
    // them.
    window->layoutIfNeeded();
    EXPECT_EQ(vc->titleLabel()->text(), "Fitness Tracking Off");
    EXPECT_NE(vc->messageLabel()->text().find("To use Stridelo,"), std::string::npos);
    // The title must end above the message, so that the two never overlap.
    EXPECT_LE(vc->titleLabel()->frame().maxY(), vc->messageLabel()->frame().minY());
    EXPECT_GT(vc->messageLabel()->frame().height(), 0);
}

TEST_F(RingsTrackingTest, TimeFormatterGivesLocaleTimesAndSymbols) {
    // 2027-01-04 07:05 and 19:05 UTC, in seconds since 2001.
    const double morning = 1799046300.0 - 978307200.0;
    // Twelve hours apart, the two times have the same hour on a 12-hour clock, so only the symbol
    // tells them apart.
    const double evening = morning + 12 * 3600;
    TimeFormatter us("GMT", "en_US");
    EXPECT_EQ(us.amSymbol(), "AM");
    EXPECT_EQ(us.pmSymbol(), "PM");
    EXPECT_EQ(timeText(morning, us), "7:05AM");
    EXPECT_EQ(timeText(evening, us), "7:05PM");
    TimeFormatter de("GMT", "de_DE");
    // The German format uses the 24-hour clock and no symbol.
    EXPECT_EQ(timeText(evening, de), "19:05");
    TimeFormatter shifted("GMT+02:00", "en_US");
    // The zone moves the shown time and not the instant: 7:05 plus two hours is 9:05.
    EXPECT_EQ(timeText(morning, shifted), "9:05AM");
    // A time that is not a number gives an empty text, not a made-up hour.
    EXPECT_EQ(timeText(kNaN, us), "");
}

}  // namespace
}  // namespace kestros::fitness

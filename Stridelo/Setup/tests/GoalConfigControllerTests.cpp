// The goal set-up screen: pages per activity, the start page, preconfigured goals, the last
// workout and its wait, the crown with its last-workout dead band, the start button's state, the
// start with its two delegate calls, demonstration and store-demo data, the unit menu, the
// status bar, paging on request, and the start button's entrance and start morph.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "Stridelo/Setup/SRLSessionConfigurationScrollView.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationView.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"
#include "Stridelo/Setup/tests/GoalConfigTestSupport.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Quantity.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using goaltest::GoalConfigTest;
using kestros::health::Quantity;
using kestros::health::Workout;
namespace ui = kestros::ui;

// Start instant shared by the saved workouts. The end is this plus the seconds passed in, so a
// test's length in seconds is also the workout's duration.
constexpr double kStart = 820000000.0;

// Builds an outdoor type unless told otherwise. The flag matters to the pages: 13 with indoor set
// gets no distance page.
SRLSessionActivityTypePtr type(uint32_t identifier, bool indoor = false) {
    return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(identifier, indoor);
}

// Keeps the completion calls in arrival order, so a test can check how many came, which kind, with
// which goal and when.
struct RecordingDelegate : SRLSessionGoalConfigurationDelegate {
    struct Call {
        // False for the "will complete" call made at the tap, true for the "did complete" call
        // made once the start animation has run.
        bool did;
        // Held as the shared pointer received, which lets a test compare the two calls by object
        // identity and not just by value.
        SRLSessionActivityGoalPtr goal;
        // Clock reading at the moment of the call, compared with now() to measure the gap between
        // tap and completion.
        double at;
    };
    std::vector<Call> calls;
    void configurationViewControllerWillCompleteWithActivityType(SRLSessionGoalConfigurationViewController&,
                                                                 const SRLSessionActivityTypePtr&,
                                                                 const SRLSessionActivityGoalPtr& goal) override {
        calls.push_back({false, goal, kestros::time::absoluteTime()});
    }
    void configurationViewControllerDidCompleteWithActivityType(SRLSessionGoalConfigurationViewController&,
                                                                const SRLSessionActivityTypePtr&,
                                                                const SRLSessionActivityGoalPtr& goal) override {
        calls.push_back({true, goal, kestros::time::absoluteTime()});
    }
};

// Common ground for the screen's tests: a way to put a workout in the store, a way to bring the
// screen up, and a recording delegate. Answers and animations advance when a test calls drain() or
// runFor(), so a check placed before such a call sees the state in between.
class GoalConfigControllerTest : public GoalConfigTest {
protected:
    // Saves one workout and waits until the store has confirmed it, so a controller created
    // afterwards can find it. Mind the argument order: distance comes first here, while the
    // Workout factory takes energy before distance.
    void saveLastWorkout(uint32_t activity, double meters, double seconds, double kilocalories) {
        auto workout = Workout::workoutWithActivityType(
            activity, kStart, kStart + seconds, {}, Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, kilocalories),
            Quantity::quantityWithUnit(kestros::health::kUnitMeter, meters), kestros::plist::Value::dictionary({}));
        // The save callback writes to this local by reference, so the drain below must finish
        // before the function returns.
        bool done = false;
        kestros::health::HealthStore::create()->saveObject(workout, [&](bool ok, const std::optional<kestros::Error>&) {
            EXPECT_TRUE(ok);
            done = true;
        });
        drain();
        // A failed ASSERT in a helper leaves the helper only; the calling test would carry on.
        ASSERT_TRUE(done);
    }
    // Loads, lays out and shows the screen; no snapshot: the start button appears at once.
    std::shared_ptr<SRLSessionGoalConfigurationViewController> show(SRLSessionActivityTypePtr t,
                                                                    SRLSessionActivityGoalPtr goal = nullptr,
                                                                    bool skipEntrance = true) {
        auto vc = SRLSessionGoalConfigurationViewController::create(std::move(t), std::move(goal));
        // The delegate is in place before the screen appears, so no completion call can be missed.
        vc->setDelegate(delegate);
        vc->view();
        // The start frame goes in after the view is loaded and before layout and appearance. The
        // null snapshot means there is nothing to morph.
        if (skipEntrance) vc->setStartButtonStartFrame({10, 40, 136, 44}, nullptr);
        vc->view()->setNeedsLayout();
        vc->view()->layoutIfNeeded();
        // This is where the controller waits for the last workout. It must follow the layout, and
        // viewDidAppear must follow it, as in a real presentation.
        vc->viewWillAppear(false);
        vc->viewDidAppear(false);
        // Lets answers still under way arrive, so tests begin with settled page values.
        drain();
        return vc;
    }
    // Reads the amount behind the page's label, not its text. It is in the goal's base unit:
    // kilocalories, seconds or metres, whatever unit the wearer sees.
    static double value(const SRLSessionGoalConfigurationView& v) {
        return v.goalConfiguration()->labelDataBinding()->currentValue();
    }
    // Slides to a page and proves that the move ended: the completion ran exactly once and the
    // page is dominant. Half a second is enough for the slide, and the counter it captures by
    // reference stays alive for that time.
    void goToPage(SRLSessionGoalConfigurationViewController& vc, int64_t page) {
        int runs = 0;
        vc.animateToPageIndex(page, [&] { ++runs; });
        runFor(0.5);
        ASSERT_EQ(runs, 1);
        ASSERT_EQ(vc.dominantPage(), page);
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(GoalConfigControllerTest, PagesFollowTheSupportedMetrics) {
    struct Case {
        uint32_t activity;
        bool indoor;
        // Goal type identifiers in page order, not page indices. Time has identifier 2 but sits at
        // index 1; other tests address pages by index.
        std::vector<uint32_t> pages;
    };
    const Case cases[] = {
        {37, false, {3, 2, 1, 0}},  // outdoor run: energy, time, distance, open
        {13, true, {3, 2, 0}},      // indoor cycling measures no distance
        {3000, false, {3, 2, 0}},
    };
    for (const auto& c : cases) {
        auto t = type(c.activity, c.indoor);
        auto vc = SRLSessionGoalConfigurationViewController::create(t, nullptr);
        EXPECT_EQ(vc->goalTypes(), c.pages) << c.activity;
        EXPECT_EQ(vc->title(), t->localizedName()) << c.activity;
    }
    // At least one line per controller made above. The count is a lower bound, so further logging
    // of the same line does no harm.
    EXPECT_GE(logCount("[WRKT] Metrics reported as supported in config are: "), 3u);
}

TEST_F(GoalConfigControllerTest, StartPageFromTheLastUsedGoalType) {
    SRLSmartGoalStore store;
    // Nothing has been stored for this activity yet, so the first page is the fallback.
    auto vc = show(type(37));
    EXPECT_EQ(vc->dominantPage(), 0);

    store.setLastUsedGoalType(SRLSessionGoalTypeDistance, *type(37));
    // The stored type is read when a screen is set up, so a new controller is needed to see the
    // change.
    vc = show(type(37));
    EXPECT_EQ(vc->dominantPage(), 2);
    // The start button starts in that page's colours, under that page.
    EXPECT_EQ(vc->startButton()->backgroundColor(), vc->_goalConfigurationForPage(2)->colors()->nonGradientTextColor);
    // The button lives in the scrolled content, so its x includes the page offset: two pages of
    // 156 points plus the 1 point margin give 313.
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->frame().origin.x, 2 * 156 + 1);

    // Indoor cycling has no distance page: the first page.
    store.setLastUsedGoalType(SRLSessionGoalTypeDistance, *type(13, true));
    vc = show(type(13, true));
    EXPECT_EQ(vc->dominantPage(), 0);
}

TEST_F(GoalConfigControllerTest, PreconfiguredGoalOpensItsPageWithoutFetching) {
    // 1800 seconds is half an hour. The page value must come out as exactly that, with no
    // conversion on the way.
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
        SRLSessionGoalTypeTime, Quantity::quantityWithUnit(kestros::health::kUnitSecond, 1800));
    auto vc = show(type(37), goal);
    // With a goal handed in there is nothing to wait for, so the appearance neither blocks nor
    // logs a time-out.
    EXPECT_FALSE(vc->isWaitingForLastWorkout());
    EXPECT_EQ(vc->dominantPage(), 1);
    EXPECT_DOUBLE_EQ(value(*vc->currentConfigurationView()), 1800);
    EXPECT_EQ(logCount("Last workout semaphore timed out"), 0u);
}

TEST_F(GoalConfigControllerTest, PreconfiguredGoalOfAnAbsentPageOpensTheOpenPageWithoutValue) {
    // 5 km for indoor cycling, which has no distance page: never 5000 kcal on the energy page.
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
        SRLSessionGoalTypeDistance, Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5000));
    auto vc = show(type(13, true), goal);
    // Indoor cycling has the pages energy, time and open, so index 2 is the open page here, though
    // it is distance for an outdoor run.
    EXPECT_EQ(vc->dominantPage(), 2);
    EXPECT_EQ(vc->currentConfigurationView()->goalConfiguration()->goal()->goalTypeIdentifier(), SRLSessionGoalTypeOpen);
    // The 5000 must not leak into another page either; energy stays at its initial zero.
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(0)), 0);
    vc->_startButtonTapped();
    ASSERT_FALSE(delegate->calls.empty());
    EXPECT_EQ(delegate->calls[0].goal->goalTypeIdentifier(), SRLSessionGoalTypeOpen);
    // An open goal carries no quantity at all: its value is null, not a quantity of zero.
    EXPECT_EQ(delegate->calls[0].goal->value(), nullptr);
}

TEST_F(GoalConfigControllerTest, LastWorkoutFillsThePagesAndTheWaitRepeats) {
    // Each figure is chosen to lie between two display steps, so flooring can be told from
    // rounding: 412.6 would round up to 413, and 1830 seconds is 30.5 minutes.
    saveLastWorkout(37, 5123.4, 1830, 412.6);
    auto vc = show(type(37));
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(0)), 412);   // floored to whole kilocalories
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(1)), 1800);  // floored to whole minutes
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(2)), 5120);  // floored to 10 m
    // The unrounded distance is kept beside the floored 5120. The crown's dead band is worked out
    // from this raw figure.
    EXPECT_DOUBLE_EQ(vc->_configurationViewForPage(2)->goalValueFromLastWorkout(), 5123.4);
    EXPECT_EQ(logCount("Last workout semaphore timed out"), 0u);

    // Kept as designed: every later appearance waits the full 200 ms and logs the time-out.
    const double before = now();
    // The one fetch has already been answered and its signal used up, so nothing ends this second
    // wait before its limit.
    vc->viewWillAppear(false);
    EXPECT_NEAR(now() - before, 0.2, 0.011);
    EXPECT_EQ(logCount("[WRKT] Last workout semaphore timed out"), 1u);
}

TEST_F(GoalConfigControllerTest, FailedLastWorkoutFetchIsLoggedAndEndsTheWait) {
    // A usable workout is in the store, so the zeros checked at the end can only come from the
    // failed fetch and not from an empty store.
    saveLastWorkout(37, 5000, 1800, 400);
    // The failure is armed before the controller exists, so that its own query meets it.
    kestros::health::HealthService::shared().failNext(
        kestros::health::HealthOperation::SampleQuery,
        kestros::health::healthError(kestros::health::kHealthErrorDatabaseInaccessible, "locked"));
    auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
    // Delivers the failure before the clock is read. The wait then finds its signal already given
    // and returns at once.
    drain();
    const double before = now();
    vc->view();
    vc->viewWillAppear(false);
    EXPECT_LT(now() - before, 0.01) << "the failed fetch signalled the wait";
    drain();
    EXPECT_EQ(logCount("[WRKT] Fetching last workout of type failed: "), 1u);
    EXPECT_EQ(logCount("Last workout semaphore timed out"), 0u);
    // Energy, time and distance keep their initial zero: a failed fetch leaves the pages as they
    // were.
    for (int64_t page = 0; page < 3; ++page) EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(page)), 0) << page;
}

// The first appearance waits 200 ms for a slow store, then shows the pages without the last
// workout's values; they arrive with the store's late answer, except on a page the wearer changed.
TEST_F(GoalConfigControllerTest, SlowLastWorkoutArrivesAfterTheTimedOutWait) {
    saveLastWorkout(37, 5000, 1800, 400);
    for (bool wearerChanged : {false, true}) {
        // The log keeps growing over the two passes, so each pass compares with the count at its
        // own start.
        const size_t timeOuts = logCount("[WRKT] Last workout semaphore timed out");
        auto answers = kestros::health::HealthService::shared().answerQueue();
        // With the queue suspended before the controller is created, the store cannot answer and
        // the appearance has to run into its time limit.
        answers->suspend();
        auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
        vc->setDelegate(delegate);
        vc->view();
        vc->setStartButtonStartFrame({10, 40, 136, 44}, nullptr);
        vc->view()->layoutIfNeeded();
        const double before = now();
        vc->viewWillAppear(false);
        // The wait blocks inside viewWillAppear, so the clock readings on either side of the call
        // measure it directly.
        EXPECT_NEAR(now() - before, 0.2, 0.011) << wearerChanged;
        vc->viewDidAppear(false);
        drain();
        EXPECT_EQ(logCount("[WRKT] Last workout semaphore timed out"), timeOuts + 1) << wearerChanged;
        auto time = vc->_configurationViewForPage(1);
        EXPECT_DOUBLE_EQ(value(*time), 0) << wearerChanged;
        if (wearerChanged) {
            // Stands in for the wearer's edit: a new value together with the flag that marks the
            // page as changed.
            time->setGoalValue(600);
            time->setDidUserUpdateGoalValue(true);
        }
        // Releases the held answer now that the screen is showing and, in the second pass, edited.
        answers->resume();
        drain();
        // The late 1800 fills an untouched time page but leaves the wearer's 600 alone.
        EXPECT_DOUBLE_EQ(value(*time), wearerChanged ? 600 : 1800) << wearerChanged;
        // Protection is per page: the energy page was not edited, so it takes its 400 in both
        // passes.
        EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(0)), 400) << wearerChanged;
    }
}

TEST_F(GoalConfigControllerTest, ValuesChangedByTheWearerAreNotOverwritten) {
    saveLastWorkout(37, 5000, 1800, 400);
    auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
    vc->view();
    auto energy = vc->_configurationViewForPage(0);
    // The edit falls between loading the view and the first appearance, the window in which the
    // last workout's values could still overwrite it.
    energy->setGoalValue(250);
    energy->setDidUserUpdateGoalValue(true);
    vc->viewWillAppear(false);
    drain();
    EXPECT_DOUBLE_EQ(value(*energy), 250);
    // The untouched time page is still filled, which shows that the fetch did succeed and only the
    // edited page was passed over.
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(1)), 1800);
}

TEST_F(GoalConfigControllerTest, StoreDemoIgnoresTheLastWorkoutAndUsesDemoBests) {
    saveLastWorkout(37, 5000, 1800, 400);
    // Set before the screen is created, because the mode decides where its values come from. The
    // saved workout above must then have no effect.
    SRLSmartGoalStore::setStoreDemoModeForTesting(true);
    // A demo best of 45 minutes, in seconds, put in the app's own preferences domain.
    kestros::prefs::UserDefaults(kSRLStrideloPreferencesDomain).setObject(kestros::plist::Value(2700.0), "fakeBestTime");
    auto vc = show(type(37));
    // The best value reaches the page separately from the current one: the demo supplies 2700 as
    // best while the page still starts at 0.
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(1)), 0);
    EXPECT_DOUBLE_EQ(vc->_configurationViewForPage(1)->bestGoalValue(), 2700);
    EXPECT_DOUBLE_EQ(vc->_configurationViewForPage(0)->bestGoalValue(), 0);  // no demo best for energy
}

TEST_F(GoalConfigControllerTest, BestValueFromTheStoreBecomesTheMotivationLine) {
    saveLastWorkout(37, 8000, 2400, 500);
    auto vc = show(type(37));
    // Asks for all four page views before draining, so that each one exists when the store's
    // answers are delivered.
    for (int64_t page = 0; page < 4; ++page) vc->_configurationViewForPage(page);
    drain();
    // The only workout saved is both the last and the best, so the best equals its full 8000 m.
    EXPECT_DOUBLE_EQ(vc->_configurationViewForPage(2)->bestGoalValue(), 8000);
    EXPECT_TRUE(vc->_configurationViewForPage(2)->goalMotivationButton()->isEnabled());
    // An open goal has no amount to beat, so its button stays disabled whatever the store holds.
    EXPECT_FALSE(vc->_configurationViewForPage(3)->goalMotivationButton()->isEnabled());
}

TEST_F(GoalConfigControllerTest, StartButtonFollowsThePageValue) {
    auto vc = show(type(37));
    goToPage(*vc, 1);  // time at 0 s
    // Touch handling changes at once while the dimming is animated. That is why the alpha is read
    // only after more time has run.
    EXPECT_FALSE(vc->startButtonContainer()->isUserInteractionEnabled());
    runFor(0.5);
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->alpha(), 0.2);
    // One minute is enough to allow a start. The button reacts to the value itself, with no page
    // change or new appearance needed.
    vc->currentConfigurationView()->setGoalValue(60);
    EXPECT_TRUE(vc->startButtonContainer()->isUserInteractionEnabled());
    runFor(0.3);
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->alpha(), 1);
    goToPage(*vc, 3);  // open: always
    EXPECT_TRUE(vc->startButtonContainer()->isUserInteractionEnabled());
    EXPECT_EQ(vc->startButton()->backgroundColor(),
              vc->_goalConfigurationForPage(3)->colors()->nonGradientTextColor);
}

TEST_F(GoalConfigControllerTest, StartDeliversTheGoalTwiceWithTheSameObject) {
    auto vc = show(type(37));
    goToPage(*vc, 2);
    vc->currentConfigurationView()->setGoalValue(5000);
    // 5000 m is shown as 5.00 because the label is in kilometres here; the goal delivered below
    // stays in metres.
    EXPECT_EQ(vc->currentConfigurationView()->goalValueLabelView()->text(), "5.00");
    const double dotsY = vc->pageControl()->center().y;
    const double tap = now();
    vc->_startButtonTapped();
    // The first call is made inside the tap itself, before any animation time has passed.
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_FALSE(delegate->calls[0].did);
    auto goal = delegate->calls[0].goal;
    EXPECT_EQ(goal->goalTypeIdentifier(), SRLSessionGoalTypeDistance);
    EXPECT_DOUBLE_EQ(goal->doubleValue(), 5000);
    // Touches are cut off for the whole view, so nothing can change the goal while the start
    // animates.
    EXPECT_FALSE(vc->view()->isUserInteractionEnabled());
    // The type is remembered at the tap already, not when the animation ends.
    EXPECT_EQ(SRLSmartGoalStore().lastUsedGoalTypeForActivityType(*type(37)), SRLSessionGoalTypeDistance);

    runFor(0.45);
    // The page dots slid 100 points down.
    EXPECT_DOUBLE_EQ(vc->pageControl()->center().y, dotsY + 100);
    // 0.45 + 0.29 is 0.74 seconds after the tap, just short of the 0.75 at which the second call
    // is due; the next 0.03 crosses it.
    runFor(0.29);
    EXPECT_EQ(delegate->calls.size(), 1u);
    runFor(0.03);
    ASSERT_EQ(delegate->calls.size(), 2u);
    EXPECT_TRUE(delegate->calls[1].did);
    // This compares pointers: the goal is built once at the tap and handed over again, so a
    // receiver may rely on identity.
    EXPECT_EQ(delegate->calls[1].goal, goal);
    EXPECT_NEAR(delegate->calls[1].at - tap, 0.75, 0.011);
    // The screen still counts as animating after the second call, which is what makes the later
    // tap a no-op.
    EXPECT_TRUE(vc->isAnimating());

    // The start button became the countdown's start point (larger device: (78, 172.75), r 5.75).
    const ui::Rect f = vc->startButtonContainer()->frame();
    EXPECT_NEAR(f.midX(), 78, 0.26);
    EXPECT_NEAR(f.midY(), 172.75, 0.26);
    // Twice the 5.75 radius, so the shrunken button is a full circle.
    EXPECT_DOUBLE_EQ(f.width(), 11.5);
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->cornerRadius(), 5.75);
    // The button has left the scroll view for the root view, so its frame is now in screen
    // coordinates without a page offset.
    EXPECT_EQ(vc->startButtonContainer()->superview(), vc->view());
    EXPECT_EQ(vc->startButton()->title(), "");
    // After turning white it took the distance page's colour.
    const ui::Color pageColour = vc->_goalConfigurationForPage(2)->colors()->nonGradientTextColor;
    EXPECT_EQ(vc->startButton()->backgroundColor(), pageColour);
    EXPECT_EQ(vc->candidateStartButton()->backgroundColor(), pageColour);

    // A second tap does nothing.
    vc->_startButtonTapped();
    runFor(1);
    EXPECT_EQ(delegate->calls.size(), 2u);
}

TEST_F(GoalConfigControllerTest, DemonstrationDataDecidesTheGoal) {
    kestros::prefs::UserDefaults defaults(kSRLStrideloPreferencesDomain);
    defaults.setObject(kestros::plist::Value(true), "showFakeData");
    defaults.setObject(kestros::plist::Value(std::string("distance")), "goalType");
    defaults.setObject(kestros::plist::Value(3000.0), "goal");
    // The switches are cached, so the defaults written above take effect only once the cache is
    // dropped.
    SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
    auto vc = show(type(37));
    EXPECT_EQ(vc->dominantPage(), 0);  // energy shown
    vc->_startButtonTapped();
    ASSERT_FALSE(delegate->calls.empty());
    // The demonstration goal wins over the page on show: the screen stands on energy at 0, yet a
    // distance of 3000 m is delivered.
    EXPECT_EQ(delegate->calls[0].goal->goalTypeIdentifier(), SRLSessionGoalTypeDistance);
    EXPECT_DOUBLE_EQ(delegate->calls[0].goal->doubleValue(), 3000);
    // What is remembered is the type that was delivered, not that of the visible page.
    EXPECT_EQ(SRLSmartGoalStore().lastUsedGoalTypeForActivityType(*type(37)), SRLSessionGoalTypeDistance);
    // The cache outlives this controller. Left filled, it would carry the demonstration switches
    // into later tests.
    SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
}

TEST_F(GoalConfigControllerTest, StepAdjustmentRoundingModes) {
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeDistance, *type(37));
    auto vc = show(type(37));
    // The expected figures below are multiples of this 50 m step, so a different step would make
    // them meaningless.
    ASSERT_DOUBLE_EQ(vc->currentConfigurationView()->goalConfiguration()->crownStepGoalValueIncrement(), 50);
    struct Case {
        double raw;
        int64_t mode;
        double expected;
    };
    // 5123.4 / 50 is 102.468. Mode 1 goes down to 102 steps (5100), mode 0 up to 103 (5150) and
    // mode 4 to the nearest (5100). 5125 is exactly 102.5 steps, and mode 4 takes the half upwards
    // to 5150.
    for (const Case& c : {Case{5123.4, 1, 5100}, Case{5123.4, 0, 5150}, Case{5123.4, 4, 5100}, Case{5125, 4, 5150}})
        EXPECT_DOUBLE_EQ(vc->_stepAdjustedValueForRawValue(c.raw, c.mode), c.expected) << c.raw << " " << c.mode;
}

TEST_F(GoalConfigControllerTest, CrownKeepsTheLastWorkoutValueInsideItsDeadBand) {
    saveLastWorkout(37, 5123.4, 1800, 400);
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeDistance, *type(37));
    auto vc = show(type(37));
    auto page = vc->currentConfigurationView();
    // The raw 5123.4 lies between the 50 m steps 5100 and 5150. Between those two steps the crown
    // leaves the displayed 5120 alone.
    ASSERT_DOUBLE_EQ(page->goalValueFromLastWorkout(), 5123.4);
    auto& crown = vc->crownInputSequencer();
    // Without the dead band each of these offsets would snap to a whole step and the last
    // workout's 5120 would be lost at the slightest touch.
    for (double raw : {5101.0, 5140.0, 5149.9}) {
        crown.setOffset(raw);
        vc->crownInputSequencerOffsetDidChange(crown);
        EXPECT_DOUBLE_EQ(value(*page), 5120) << raw;
        EXPECT_FALSE(page->didUserUpdateGoalValue()) << raw;
    }
    // Reaching the upper step ends the dead band. The page now counts as changed by the wearer, so
    // a late last-workout answer would no longer replace its value.
    crown.setOffset(5150);
    vc->crownInputSequencerOffsetDidChange(crown);
    EXPECT_TRUE(page->didUserUpdateGoalValue());
    EXPECT_DOUBLE_EQ(crown.offset(), 5150);
    EXPECT_DOUBLE_EQ(value(*page), 5120);  // the value follows on the next change
    // Outside the band the normal steps apply: 5212 / 50 is 104.24, so the value is 104 steps,
    // 5200.
    crown.setOffset(5212);
    vc->crownInputSequencerOffsetDidChange(crown);
    EXPECT_DOUBLE_EQ(value(*page), 5200);
}

TEST_F(GoalConfigControllerTest, SmallTurnsComingToRestKeepTheLastWorkoutValue) {
    saveLastWorkout(37, 5123.4, 1800, 400);
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeDistance, *type(37));
    auto vc = show(type(37));
    auto page = vc->currentConfigurationView();
    ASSERT_DOUBLE_EQ(value(*page), 5120);
    // Two nudges up, each left to come to rest: the rest keeps the dead band, so the goal never
    // drops to the step below and the page still counts as the last workout's.
    for (int nudge = 0; nudge < 2; ++nudge) {
        // 0.005 of a turn at 750 m per turn is 3.75 m. Both nudges together add 7.5 m, far from
        // the 5150 that would end the dead band.
        vc->crownRotated({0.005, 0.1, ui::mediaTime()});
        runFor(0.2);
        // Coming to rest normally moves the crown to a whole step, which from here would be 5100
        // and so below the starting value.
        EXPECT_GE(value(*page), 5120) << nudge;
        EXPECT_FALSE(page->didUserUpdateGoalValue()) << nudge;
        const double offset = vc->crownInputSequencer().offset();
        EXPECT_GT(offset, 5100) << nudge;
        EXPECT_LT(offset, 5150) << nudge;
    }
}

TEST_F(GoalConfigControllerTest, CrownTurnsComeToRestOnAWholeStep) {
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeTime, *type(37));
    auto vc = show(type(37));
    // One turn is 20 minutes on the time page.
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offsetPerRevolution(), 1200);
    // 0.11 of a turn is 132 seconds, which the page shows as 120.
    vc->crownRotated({0.11, 1, ui::mediaTime()});
    EXPECT_DOUBLE_EQ(value(*vc->currentConfigurationView()), 120);
    runFor(0.2);
    // While turning, the offset may lie between steps; at rest it has been pulled from 132 to the
    // value shown.
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offset(), 120);
    // Buttons move the idle crown along.
    vc->currentConfigurationView()->setGoalValue(900);
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offset(), 900);
    // A turning crown keeps its own offset; a page not shown moves neither the crown nor the
    // start button.
    vc->crownRotated({0.05, 1, ui::mediaTime()});
    // Read straight after the turn, before the crown has come to rest. The new value set next must
    // not pull it away under the wearer's finger.
    const double turning = vc->crownInputSequencer().offset();
    vc->currentConfigurationView()->setGoalValue(300);
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offset(), turning);
    runFor(0.2);
    const double rested = vc->crownInputSequencer().offset();
    // Zero on a hidden page would disable the start button, and 5000 on another would move the
    // crown, if either page were taken for the shown one.
    vc->_configurationViewForPage(0)->setGoalValue(0);
    vc->_configurationViewForPage(2)->setGoalValue(5000);
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offset(), rested);
    EXPECT_TRUE(vc->startButtonContainer()->isUserInteractionEnabled());
}

// A turn sent while the pages still slide belongs to the page that has become dominant: its
// value moves by its own crown steps, and the page left behind keeps its value.
TEST_F(GoalConfigControllerTest, CrownTurnedWhileThePagesSlideMovesTheDominantPage) {
    auto vc = show(type(37));
    ASSERT_EQ(vc->dominantPage(), 0);  // energy
    // A value other than zero, so that a turn wrongly applied to the page left behind would show
    // up.
    vc->currentConfigurationView()->setGoalValue(300);
    int settled = 0;
    vc->animateToPageIndex(2, [&] { ++settled; });
    // Advances in steps of 10 ms, for one second at most, and stops as soon as the target page is
    // dominant. A single longer run could overshoot the end of the slide.
    for (int i = 0; i < 100 && vc->dominantPage() != 2; ++i) runFor(0.01);
    ASSERT_EQ(vc->dominantPage(), 2);
    ASSERT_EQ(settled, 0) << "the pages must still be sliding";
    // Second guard besides the completion count: the content has not reached its final offset, so
    // the turn below really comes in mid-slide.
    ASSERT_NE(vc->pagingController()->scrollView()->contentOffset().x, 2 * vc->pagingController()->pageSize().width);
    // One turn is 750 m on the distance page.
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offsetPerRevolution(), 750);
    // 20/3 turns at 750 m each make 5000 m. With the energy page's own turn size the result would
    // differ.
    vc->crownRotated({20.0 / 3.0, 1, ui::mediaTime()});
    EXPECT_DOUBLE_EQ(value(*vc->currentConfigurationView()), 5000);
    // The end of the slide must not reset the crown or move the value to another page, so
    // everything is checked again after it.
    runFor(0.7);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(vc->currentConfigurationView(), vc->_configurationViewForPage(2));
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(2)), 5000);
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(0)), 300);
    // The time page is passed on the way from energy to distance and must not pick up any of the
    // turn.
    EXPECT_DOUBLE_EQ(value(*vc->_configurationViewForPage(1)), 0);
    EXPECT_DOUBLE_EQ(vc->crownInputSequencer().offset(), 5000);
}

TEST_F(GoalConfigControllerTest, CrownOnTheOpenPageStaysFinite) {
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeOpen, *type(37));
    auto vc = show(type(37));
    ASSERT_EQ(vc->dominantPage(), 3);
    // One and a half turns in total on a page that has no amount to step. The offset must not
    // become infinite or NaN.
    for (int i = 0; i < 5; ++i) vc->crownRotated({0.3, 2, ui::mediaTime()});
    runFor(0.2);
    EXPECT_TRUE(std::isfinite(vc->crownInputSequencer().offset()));
    // The callback may rewrite its target through the reference. On the open page it has no step
    // to snap to, so this arbitrary figure must come back unchanged.
    double target = 17;
    vc->crownInputSequencerWillBecomeIdle(vc->crownInputSequencer(), 0, target);
    EXPECT_DOUBLE_EQ(target, 17);
    EXPECT_DOUBLE_EQ(value(*vc->currentConfigurationView()), 0);
}

TEST_F(GoalConfigControllerTest, AnimateToPageRunsTheLatestCompletionOnce) {
    auto vc = show(type(37));
    int first = 0, second = 0;
    vc->animateToPageIndex(1, [&] { ++first; });
    // Replaces the request above before it has settled, so the first completion is dropped and
    // never runs. Index 7 is beyond the four pages and is clamped to the last, 3.
    vc->animateToPageIndex(7, [&] { ++second; });
    runFor(1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(vc->dominantPage(), 3);
    // More time passes to show that the completion is cleared after use and does not fire a second
    // time.
    runFor(1);
    EXPECT_EQ(second, 1);
    // The page already shown still settles once.
    int same = 0;
    // No movement is needed, yet the completion still runs. Callers may therefore wait for it
    // without first checking which page is shown.
    vc->animateToPageIndex(3, [&] { ++same; });
    runFor(1);
    EXPECT_EQ(same, 1);
    // A page before the first means the first.
    int toFirst = 0;
    vc->animateToPageIndex(-3, [&] { ++toFirst; });
    runFor(1);
    EXPECT_EQ(toFirst, 1);
    EXPECT_EQ(vc->dominantPage(), 0);
}

TEST_F(GoalConfigControllerTest, UnitMenuOnDistanceAndEnergyPagesOnly) {
    auto vc = show(type(37));
    EXPECT_TRUE(vc->canProvideActionController());  // energy
    auto menu = vc->actionController();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actionGroup()->items().size(), 2u);
    EXPECT_EQ(menu->actionGroup()->items()[0].title, "Calories");
    EXPECT_EQ(menu->actionGroup()->items()[1].title, "Kilojoules");

    // Kilojoules on the energy page: that page's texts follow.
    auto energy = vc->currentConfigurationView();
    // Gives the page a motivation text whose first line names the unit, so that the effect of a
    // unit change can be read from it.
    energy->setMotivationTextWithBestGoalValue(400);
    ASSERT_TRUE(menu->selectItemAtIndex(1));
    // The page texts follow the changed unit only once the pending work has run.
    drain();
    EXPECT_EQ(kestros::fitness::userEnergyUnit(), kestros::fitness::EnergyUnit::Kilojoules);
    const std::string kilojouleText = energy->goalMotivationButton()->titleLabel()->text();
    // rfind with position 0 returns 0 exactly when the text starts with the prefix. The rest of
    // the text, with its amount, is left open.
    EXPECT_EQ(kilojouleText.rfind("ACTIVE KILOJOULES\n", 0), 0u) << kilojouleText;
    ASSERT_TRUE(menu->selectItemAtIndex(0));
    drain();
    EXPECT_EQ(kestros::fitness::userEnergyUnit(), kestros::fitness::EnergyUnit::Kilocalories);
    const std::string calorieText = energy->goalMotivationButton()->titleLabel()->text();
    EXPECT_EQ(calorieText.rfind("ACTIVE CALORIES\n", 0), 0u) << calorieText;

    goToPage(*vc, 1);
    EXPECT_FALSE(vc->canProvideActionController());
    // No menu object is built where none can be offered; callers get null.
    EXPECT_EQ(vc->actionController(), nullptr);
    goToPage(*vc, 2);
    // The menu is fetched again because its entries depend on the page: distance units here,
    // energy units before.
    menu = vc->actionController();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actionGroup()->items()[0].title, "Miles");
    EXPECT_EQ(menu->actionGroup()->items()[1].title, "Kilometers");
    EXPECT_TRUE(menu->actionGroup()->items()[0].image);

    auto distance = vc->currentConfigurationView();
    distance->setGoalValue(5000);
    ASSERT_TRUE(menu->selectItemAtIndex(0));  // miles
    drain();
    EXPECT_EQ(kestros::fitness::userDistanceUnit(kestros::fitness::DistanceType::WalkingRunning),
              kestros::fitness::DistanceUnit::Miles);
    // With miles chosen, a button step is a tenth of a mile: 1609.344 / 10 metres. The goal itself
    // stays in metres.
    EXPECT_NEAR(distance->goalConfiguration()->buttonStepGoalValueIncrement(), 160.9344, 1e-9);
    EXPECT_EQ(distance->goalMotivationButton()->titleLabel()->text().rfind("MILES", 0), 0u);

    // A unit change while the distance page is shown leaves the energy page as it is.
    kestros::fitness::UnitManager::shared().setEnergyUnit(kestros::fitness::EnergyUnit::Kilojoules);
    drain();
    EXPECT_EQ(energy->goalMotivationButton()->titleLabel()->text(), calorieText);
    goToPage(*vc, 3);
    EXPECT_FALSE(vc->canProvideActionController());
}

// The energy names of the menu come from the app's table, in the wearer's language.
TEST_F(GoalConfigControllerTest, EnergyMenuTitlesFollowTheLanguage) {
    const auto german = root() / "Applications" / "Stridelo.app" / "de.lproj";
    std::filesystem::create_directories(german);
    // The table has to be on disk before the language is chosen and the screen created. The
    // temporary stream closes at the end of the statement, so the text is complete by then.
    std::ofstream(german / "Localizable.strings")
        << "\"WORKOUT_QUASS_CALORIES\" = \"Kalorien\";\n\"WORKOUT_QUASS_KILOJOULES\" = \"Kilojoule\";\n";
    kestros::bundle::setPreferredLanguages({"de"});
    auto vc = show(type(37));
    auto menu = vc->actionController();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actionGroup()->items()[0].title, "Kalorien");
    EXPECT_EQ(menu->actionGroup()->items()[1].title, "Kilojoule");
}

TEST_F(GoalConfigControllerTest, StatusBarTitleTakesThePageColour) {
    auto vc = show(type(37));
    auto item = vc->applicationStatusBarItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->committedState().titleColor, vc->_goalConfigurationForPage(0)->colors()->nonGradientTextColor);
    goToPage(*vc, 1);
    // Asked for again after the page change, so the check does not depend on whether the same item
    // is kept.
    item = vc->applicationStatusBarItem();
    EXPECT_EQ(item->committedState().titleColor, vc->_goalConfigurationForPage(1)->colors()->nonGradientTextColor);
    EXPECT_FALSE(item->commits().empty());
    EXPECT_FALSE(item->commits().back());
}

TEST_F(GoalConfigControllerTest, LayoutOfTheStartButtonAndPages) {
    auto vc = show(type(37));
    const ui::Rect start = vc->_startButtonFrame();
    // On the 156 x 195 screen the button is 40 points high and ends 23 above the bottom, so y is
    // 132 and its lower edge 172.
    EXPECT_EQ(start, (ui::Rect{1, 195 - 40 - 23, 154, 40}));
    EXPECT_EQ(vc->startButtonContainer()->frame(), start);
    // The pages reach down to the button's lower edge, so the button lies inside the scroll view
    // and can get touches there.
    EXPECT_EQ(vc->scrollView()->View::frame(), (ui::Rect{0, 0, 156, start.maxY()}));
    EXPECT_EQ(vc->pagingController()->pageSize(), (ui::Size{156, start.maxY()}));
    EXPECT_DOUBLE_EQ(vc->pageControl()->center().y, 195 - vc->pageControl()->bounds().height() / 4);
    EXPECT_EQ(vc->pageControl()->numberOfPages(), 4);
    // The dots only show the position; they take no touches of their own.
    EXPECT_FALSE(vc->pageControl()->isEnabled());
    goToPage(*vc, 2);
    EXPECT_EQ(vc->pageControl()->currentPage(), 2);
    goToPage(*vc, 0);
    // The start button keeps its place on screen while the pages move under it.
    vc->scrollView()->setContentOffset({100, 0});
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->frame().origin.x, 101);
}

TEST_F(GoalConfigControllerTest, RightToLeftDotsFollowThePages) {
    // The locale has to be set before the screen is created, because the paging direction is taken
    // up during set-up.
    ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(std::string("ar_EG")),
                                            kestros::prefs::kAnyApplication));
    auto vc = show(type(37));
    ASSERT_TRUE(vc->pagingController()->isLayoutRightToLeft());
    // The highlighted dot sits at the end of the row where the shown page sits among the pages.
    auto highlightedDotIsAt = [&](bool rightmost) {
        auto& dots = *vc->pageControl();
        // Dot frames are valid only after a layout, which the page change before may have left
        // pending.
        dots.layoutIfNeeded();
        const auto& views = dots.dotViews();
        ASSERT_EQ(views.size(), 4u);
        const double x = views[size_t(dots.currentPage())]->frame().origin.x;
        EXPECT_EQ(views[size_t(dots.currentPage())]->backgroundColor(), dots.currentPageIndicatorTintColor());
        for (const auto& v : views) {
            if (v == views[size_t(dots.currentPage())]) continue;
            EXPECT_TRUE(rightmost ? v->frame().origin.x < x : v->frame().origin.x > x) << v->frame().origin.x << " " << x;
        }
    };
    ASSERT_EQ(vc->dominantPage(), 0);
    // Right to left, the first page is the rightmost one, so its dot must be too.
    highlightedDotIsAt(true);
    goToPage(*vc, 3);
    highlightedDotIsAt(false);
}

TEST_F(GoalConfigControllerTest, NilSnapshotShowsEverythingAtOnce) {
    auto vc = show(type(37));
    EXPECT_TRUE(vc->didPresentStartingViews());
    // Nothing was animated, so the screen is ready for layout and touches straight away.
    EXPECT_FALSE(vc->isAnimating());
    EXPECT_EQ(vc->scrollView()->alpha(), 1);
    EXPECT_EQ(vc->pageControl()->alpha(), 1);
    EXPECT_EQ(vc->startButtonContainer()->superview(), vc->scrollView());
    EXPECT_EQ(vc->view()->subviews().size(), 2u);  // dots and pages, no temporary views
}

// Pushed without a start frame (the named scroll tests do so): the animated appearance has no
// snapshot to morph and shows everything at once.
TEST_F(GoalConfigControllerTest, AppearingWithoutAStartFrameShowsEverythingAtOnce) {
    auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
    vc->view();
    vc->view()->layoutIfNeeded();
    // An animated appearance is asked for on purpose: without a snapshot it still has to end in
    // the final state at once, as no time is run before the checks.
    vc->viewWillAppear(true);
    vc->viewDidAppear(true);
    EXPECT_TRUE(vc->didPresentStartingViews());
    EXPECT_FALSE(vc->isAnimating());
    EXPECT_EQ(vc->startButtonContainer()->superview(), vc->scrollView());
    EXPECT_EQ(vc->scrollView()->alpha(), 1);
    EXPECT_EQ(vc->pageControl()->alpha(), 1);
    EXPECT_EQ(vc->view()->subviews().size(), 2u);  // no temporary views
}

TEST_F(GoalConfigControllerTest, EntranceMorphsThePickedRowIntoTheStartButton) {
    auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
    vc->view();
    // The same size as the start frame, as a picture of the tapped row would be.
    auto snapshot = ui::View::create({0, 0, 136, 44});
    vc->setStartButtonStartFrame({10, 40, 136, 44}, snapshot);
    EXPECT_FALSE(vc->didPresentStartingViews());
    vc->view()->layoutIfNeeded();
    vc->viewWillAppear(false);
    // The animated flag together with the snapshot is what starts the entrance.
    vc->viewDidAppear(true);
    ASSERT_TRUE(vc->isAnimating());
    const auto& subviews = vc->view()->subviews();
    // Dots and pages, then three temporary views on top of them: the gradient, the button and the
    // snapshot.
    ASSERT_EQ(subviews.size(), 5u);
    EXPECT_EQ(subviews.back(), snapshot);  // on top
    // The energy page at 0 allows no start: the temporary gradient and button are dimmed too.
    EXPECT_DOUBLE_EQ(subviews[2]->alpha(), 0.2);
    auto temporaryButton = std::dynamic_pointer_cast<ui::ButtonView>(subviews[3]);
    ASSERT_TRUE(temporaryButton);
    EXPECT_EQ(temporaryButton->titleColor(ui::ControlState::Normal),
              vc->_goalConfigurationForPage(0)->colors()->buttonDisabledTextColor);
    // The real button is out of the view tree during the morph, otherwise it would be seen twice.
    EXPECT_EQ(vc->startButtonContainer()->superview(), nullptr);

    // A layout request during the entrance changes nothing.
    const ui::Rect scrollFrame = vc->scrollView()->View::frame();
    // Layout would normally give the pages a new frame for the smaller bounds, and that would pull
    // them away from the running animation.
    vc->view()->setBounds({0, 0, 150, 190});
    vc->view()->layoutIfNeeded();
    EXPECT_EQ(vc->scrollView()->View::frame(), scrollFrame);
    // Puts the size back before the entrance ends, since the final frames are compared with the
    // full-size layout.
    vc->view()->setBounds({0, 0, 156, 195});

    runFor(0.5);
    EXPECT_FALSE(vc->isAnimating());
    EXPECT_EQ(vc->view()->subviews().size(), 2u);
    EXPECT_EQ(vc->startButtonContainer()->superview(), vc->scrollView());
    EXPECT_EQ(vc->startButtonContainer()->frame(), vc->_startButtonFrame());
    EXPECT_DOUBLE_EQ(vc->startButtonContainer()->alpha(), 0.2);
    EXPECT_EQ(vc->scrollView()->alpha(), 1);
    EXPECT_EQ(snapshot->superview(), nullptr);
    // Played once.
    vc->viewDidAppear(true);
    EXPECT_EQ(vc->view()->subviews().size(), 2u);
}

TEST_F(GoalConfigControllerTest, SmallerDeviceShrinksToItsStartPoint) {
    // The variant is set before the controller is made, so that all its measures come from the
    // smaller screen.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    auto vc = show(type(37));
    // Here the button's y is 112.5: 170 less its height of 37.5 and a gap of 20.
    EXPECT_EQ(vc->_startButtonFrame(), (ui::Rect{1, 170 - 37.5 - 20, 134, 37.5}));
    // The open page can always be started, so no value has to be set first.
    goToPage(*vc, 3);
    vc->_startButtonTapped();
    // Long enough for both delegate calls, the second of which comes 0.75 seconds after the tap.
    runFor(0.8);
    ASSERT_EQ(delegate->calls.size(), 2u);
    const ui::Rect f = vc->startButtonContainer()->frame();
    EXPECT_NEAR(f.midX(), 68, 0.26);
    EXPECT_NEAR(f.midY(), 150.5, 0.26);
    EXPECT_DOUBLE_EQ(f.width(), 10);
}

TEST_F(GoalConfigControllerTest, InAWindowTheCrownReachesTheScreenAndItDraws) {
    SRLSmartGoalStore().setLastUsedGoalType(SRLSessionGoalTypeTime, *type(37));
    auto window = ui::Window::create();
    auto vc = SRLSessionGoalConfigurationViewController::create(type(37), nullptr);
    vc->setStartButtonStartFrame({10, 40, 136, 44}, nullptr);
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    drain();
    window->layoutIfNeeded();
    vc->viewDidAppear(false);
    // Crown turns sent to the window go to the first responder, so the controller must hold that
    // role for the next step to work.
    ASSERT_EQ(window->firstResponder().get(), static_cast<ui::Responder*>(vc.get()));
    // 0.25 of a turn at 1200 seconds per turn gives the 300 seconds checked below.
    EXPECT_TRUE(window->sendCrownRotation(0.25));  // a quarter turn: 5 minutes
    EXPECT_DOUBLE_EQ(value(*vc->currentConfigurationView()), 300);
    // The value has just left 0, so the button is still fading from 0.2 to full alpha. Rendered
    // too early, its colour would be mixed with the background.
    runFor(0.3);

    // The screen as drawn: the start button in the time page's colour, the value text above it.
    auto surface = ui::renderView(*vc->view());
    ASSERT_TRUE(surface.ok()) << surface.error().description();
    const ui::Color colour = vc->_goalConfigurationForPage(1)->colors()->nonGradientTextColor;
    // The surface has two pixels per point, so this samples point (10, 135). The button spans y
    // 132 to 172, which puts the sample near its upper left, away from the centred title.
    const uint32_t pixel = surface.value().at(2 * 10, 2 * 135);
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in the lowest eight. The tolerance of 2
    // in 255 allows for rounding in the drawing.
    EXPECT_NEAR(double((pixel >> 16) & 0xff), colour.red * 255, 2);
    EXPECT_NEAR(double((pixel >> 8) & 0xff), colour.green * 255, 2);
    EXPECT_NEAR(double(pixel & 0xff), colour.blue * 255, 2);
    // Leaves the drawn screen as a picture in the test's own root folder and checks that PNG
    // output works as well.
    ASSERT_TRUE(ui::renderViewToPNG(*vc->view(), root() / "goal-time-page.png").ok());
}

}  // namespace
}  // namespace stridelo

// The in-session page controller: pages by supported metrics, the starting page and alternative
// metric, the 8 s settle rule, the control page's actions, the start sequence (countdown or a
// recovered workout's direct fade-in and its timings), the paused and GPS presentation, the other
// session states, value updates, layout and preferences.

#include <gtest/gtest.h>

#include <algorithm>

#include "PagesTestSupport.h"
#include "Stridelo/InSession/SRLPageControl.h"
#include "Stridelo/InSession/SRLSessionControlInfoView.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionNotificationInfoLabelView.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"

namespace stridelo {
namespace {

using pagestest::PagesTest;
namespace ui = kestros::ui;
namespace fitness = kestros::fitness;

// Reduces a list of options to its metric numbers in the same order, so that one vector comparison
// checks both which options exist and how they are ordered, and a failure prints plain numbers.
std::vector<uint32_t> metricsOf(const std::vector<SRLSessionInfoOptionPtr>& options) {
    std::vector<uint32_t> out;
    for (const auto& o : options) out.push_back(o->metricType());
    return out;
}

// Adds nothing to PagesTest except a suite name of its own. The session, controller, window and
// actions objects, and the helpers makeController, show, runFor and drain, are all inherited.
class PagesInfoControllerTest : public PagesTest {};

TEST_F(PagesInfoControllerTest, PagesFollowTheActivityTypesSupportedMetricsInFixedOrder) {
    // Both lists hold metric numbers, in order. The other tests tie them to their options: 3 is
    // elapsed time, 4 current pace, 1 distance, 5 heart rate and 6 the clock. The clock has no
    // page, so it turns up only among the alternatives.
    struct Case {
        uint32_t activity;
        bool indoor;
        bool heartRateEnabled;
        std::vector<uint32_t> pages;
        std::vector<uint32_t> altMetrics;
    } cases[] = {
        {kSRLActivityTypeRunning, false, true, {3, 4, 1, 2, 7, 5}, {6, 4, 3}},
        // Indoor cycling measures no distance: no distance or pace page, no pace alternative.
        {kSRLActivityTypeCycling, true, true, {3, 2, 7, 5}, {6, 3}},
        // Heart rate switched off: no heart-rate page.
        {kSRLActivityTypeWalking, false, false, {3, 4, 1, 2, 7}, {6, 4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.activity) + (c.indoor ? " indoor" : ""));
        // The switch is set before the controller is built, because both the page list and the
        // session's heart-rate accumulator are expected to reflect it straight after construction.
        fitness::setHeartRateEnabled(c.heartRateEnabled);
        // makeController works with a session that is already set, which the recovered-workout
        // tests depend on. Clearing it here gives each case a session of its own activity type
        // instead of the previous one.
        session.reset();
        makeController(type(c.activity, c.indoor));
        EXPECT_EQ(metricsOf(controller->infoOptions()), c.pages);
        EXPECT_EQ(session->heartRateAccumulator()->disabledForSession(), !c.heartRateEnabled);
        controller->view();  // viewDidLoad builds the alternative metric list
        EXPECT_EQ(metricsOf(controller->altMetricInfoOptions()), c.altMetrics);
        // Page 0 is the control page, so there is one page more than there are metrics: six
        // metrics for outdoor running make seven pages, four for indoor cycling make five.
        EXPECT_EQ(controller->transitionController()->numberOfPages(), int32_t(c.pages.size() + 1));
        EXPECT_EQ(controller->title(), type(c.activity, c.indoor)->localizedName());
    }
}

TEST_F(PagesInfoControllerTest, PageOptionsCarryTheirDescriptions) {
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Kilometers);
    makeController();
    EXPECT_EQ(controller->distanceInfoOption()->longDescription(), "DISTANCE");
    EXPECT_EQ(controller->distanceInfoOption()->shortDescription(), "KM");
    EXPECT_EQ(controller->durationInfoOption()->longDescription(), "ELAPSED TIME");
    EXPECT_EQ(controller->durationInfoOption()->shortDescription(), "");
    EXPECT_EQ(controller->heartRateInfoOption()->shortDescription(), "BPM");
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->longDescription(), "ACTIVE CALORIES");
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->shortDescription(), "KCAL");
    EXPECT_EQ(controller->totalEnergyBurnedInfoOption()->longDescription(), "TOTAL CALORIES");
    EXPECT_EQ(controller->paceInfoOption()->longDescription(), "CURRENT PACE");
    // Alternative metrics have no descriptions.
    EXPECT_FALSE(controller->altPaceInfoOption()->shortDescription());
    EXPECT_FALSE(controller->altDurationInfoOption()->longDescription());
    // Only a lower bound is checked, since the descriptions may be set up more than once for the
    // same option.
    EXPECT_GE(logCount("[WRKT] Setting up descriptions for Info Option, metricType=1"), 1u);

    // Kilojoules and miles after a unit change.
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilojoules);
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Miles);
    // The labels are read only after the queued work has run, so the controller has had its chance
    // to hear of both unit changes.
    drain();
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->longDescription(), "ACTIVE KILOJOULES");
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->shortDescription(), "KJ");
    EXPECT_EQ(controller->distanceInfoOption()->shortDescription(), "MI");
}

TEST_F(PagesInfoControllerTest, CyclingPaceIsASpeed) {
    // Units are kept per distance type. Cycling has its own setting, separate from the
    // WalkingRunning one that the running tests change.
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::Cycling, fitness::DistanceUnit::Kilometers);
    makeController(type(kSRLActivityTypeCycling, false));
    EXPECT_EQ(controller->paceInfoOption()->longDescription(), "CURRENT SPEED");
    EXPECT_EQ(controller->paceInfoOption()->shortDescription(), "km/h");
}

TEST_F(PagesInfoControllerTest, DistanceUnitChangesRelabelTheDistanceViewsAndAnInvalidUnitIsLogged) {
    makeController();
    auto view = controller->distanceInfoOption()->primaryView();
    controller->_updateDistanceLabelForUnit(int64_t(fitness::DistanceUnit::Meters));
    EXPECT_EQ(view->shortDescription(), "M");
    // The handler takes a raw integer, so a number outside the enumeration can reach it. The label
    // must then keep its last valid text, here still M, and the bad number is logged once.
    controller->_updateDistanceLabelForUnit(9);
    EXPECT_EQ(view->shortDescription(), "M");
    EXPECT_EQ(logCount("Attempting to update to invalid distance unit: 9"), 1u);
}

TEST_F(PagesInfoControllerTest, StartingPageFollowsTheRememberedMetricOrTheGoal) {
    // Page numbers count from 1 for metrics because 0 is the control page. With the running order
    // 3, 4, 1, 2, 7, 5, a distance goal opens metric 1 on page 3 and an energy goal metric 2 on
    // page 4. A remembered metric beats the goal: heart rate, number 5, opens page 6 despite the
    // distance goal. Indoor cycling has no distance page, so a remembered 1 falls back to page 1.
    struct Case {
        const char* name;
        uint64_t remembered;
        uint32_t goalType;
        bool pro;
        uint32_t activity;
        bool indoor;
        int64_t page;
    } cases[] = {
        {"nothing remembered, open goal", 0, SRLSessionGoalTypeOpen, false, kSRLActivityTypeRunning, false, 1},
        {"nothing remembered, distance goal", 0, SRLSessionGoalTypeDistance, false, kSRLActivityTypeRunning, false, 3},
        {"nothing remembered, energy goal", 0, SRLSessionGoalTypeEnergy, false, kSRLActivityTypeRunning, false, 4},
        {"pro setting, open goal", 0, SRLSessionGoalTypeOpen, true, kSRLActivityTypeRunning, false, 4},
        {"pro setting, distance goal", 0, SRLSessionGoalTypeDistance, true, kSRLActivityTypeRunning, false, 1},
        {"remembered heart rate", 5, SRLSessionGoalTypeDistance, false, kSRLActivityTypeRunning, false, 6},
        {"remembered metric without a page", 1, SRLSessionGoalTypeOpen, false, kSRLActivityTypeCycling, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fitness::setProSettingEnabled(c.pro);
        SRLSmartGoalStore store(nullptr);
        // The remembered value is kept per activity type and has to be in place before the
        // controller is built. Writing 0 also matters: it overwrites what an earlier case stored,
        // which would otherwise decide the starting page.
        store.setLastViewedMetric(c.remembered, *type(c.activity, c.indoor));
        session.reset();
        makeController(type(c.activity, c.indoor), goal(c.goalType, 1000));
        controller->view();
        EXPECT_EQ(controller->currentPage(), c.page);
        EXPECT_EQ(controller->transitionController()->currentPage(), int32_t(c.page));
        // The options list leaves out the control page, so an option's index is its page number
        // less one: page 6 is infoOptions()[5].
        EXPECT_EQ(controller->currentPageInfoOption(), controller->infoOptions()[size_t(c.page - 1)]);
    }
}

TEST_F(PagesInfoControllerTest, StartingAlternativeMetricIsTheRememberedOneOrTheClock) {
    // A remembered 0 means nothing was stored and gives the clock. A remembered 1 also gives the
    // clock, because distance has a page but is not among the alternative metrics 6, 4 and 3.
    struct Case {
        uint64_t remembered;
        uint32_t shown;
    } cases[] = {{0, 6}, {3, 3}, {4, 4}, {1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        SRLSmartGoalStore store(nullptr);
        store.setLastViewedAltMetric(c.remembered, *type());
        session.reset();
        makeController();
        controller->view();
        ASSERT_TRUE(controller->currentAltMetricInfoOption());
        EXPECT_EQ(controller->currentAltMetricInfoOption()->metricType(), c.shown);
        EXPECT_EQ(controller->altMetricView()->currentInfoLabelView(), controller->currentAltMetricInfoOption()->primaryView());
        EXPECT_TRUE(controller->currentAltMetricInfoOption()->primaryView()->isMinimized());
    }
}

TEST_F(PagesInfoControllerTest, DuplicateAlternativeMetricFallsBackToTheClockEightSecondsAfterTheLastChange) {
    struct Case {
        const char* name;
        // These are metric numbers, not page positions. For example 4 is the pace metric, which
        // sits on page 2 for running, and 2 is an energy metric, which sits on page 4.
        uint64_t page, alt;
        uint32_t goalType;
        bool pro;
        bool duplicate;
    } cases[] = {
        {"pace page, pace alternative", 4, 4, SRLSessionGoalTypeOpen, false, true},
        {"elapsed time page, elapsed time alternative", 3, 3, SRLSessionGoalTypeOpen, false, true},
        // The open goal's pro metric is the elapsed time, shown by the pro-setting view.
        {"pro setting, alternative shows the pro metric", 2, 3, SRLSessionGoalTypeOpen, true, true},
        {"pro setting off, same alternative", 2, 3, SRLSessionGoalTypeOpen, false, false},
        {"pro setting, alternative is not the pro metric", 2, 4, SRLSessionGoalTypeOpen, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fitness::setProSettingEnabled(c.pro);
        SRLSmartGoalStore store(nullptr);
        store.setLastViewedMetric(c.page, *type());
        store.setLastViewedAltMetric(c.alt, *type());
        session.reset();
        makeController(type(), goal(c.goalType));
        show();
        ASSERT_TRUE(controller->currentPageInfoOption());
        ASSERT_EQ(controller->currentPageInfoOption()->metricType(), c.page);
        ASSERT_EQ(controller->currentPageInfoOption()->infoOptionType(), uint32_t(SRLSessionInfoOptionTypePage));
        const auto alt = controller->currentAltMetricInfoOption();
        ASSERT_EQ(alt->metricType(), c.alt);
        controller->_infoOptionDidChange();
        runFor(5);
        // Another change restarts the wait.
        controller->_infoOptionDidChange();
        // Timeline from the first change: the second change comes at 5 s and this check at 12.5 s.
        // A wait that had not been restarted would have run out at 8 s and already swapped the
        // metric. One more second makes 8.5 s since the last change, just past the limit.
        runFor(7.5);
        EXPECT_EQ(controller->currentAltMetricInfoOption(), alt);
        runFor(1);
        EXPECT_EQ(controller->currentAltMetricInfoOption(), c.duplicate ? controller->clockInfoOption() : alt);
        EXPECT_EQ(controller->altMetricView()->currentInfoLabelView(),
                  controller->currentAltMetricInfoOption()->primaryView());
        // The settle step also saves what is on screen. After a fallback the store holds 6, the
        // clock, so the duplicate does not return with the next workout; otherwise the alternative
        // is stored unchanged. The page metric is kept in both cases.
        EXPECT_EQ(store.lastViewedAltMetricForActivityType(*type()), c.duplicate ? 6u : c.alt);
        EXPECT_EQ(store.lastViewedMetricForActivityType(*type()), c.page);
        // Taking the controller off the window makes its pages disappear before the next case
        // installs another controller.
        window->setRootViewController(nullptr);
    }
}

TEST_F(PagesInfoControllerTest, DifferentMetricsStayAndTheControlPageIsNotRemembered) {
    SRLSmartGoalStore store(nullptr);
    store.setLastViewedMetric(1, *type());
    store.setLastViewedAltMetric(3, *type());
    makeController();
    show();
    controller->transitionController()->setCurrentPage(0, false);
    controller->pagingTransitionControllerDidTransitionToPage(*controller->transitionController(), 0);
    EXPECT_TRUE(controller->sessionControlsVisible());
    // The control page has no metric, so there is no current option while it shows. The settle
    // rule therefore has nothing to compare with the alternative metric and nothing to record.
    EXPECT_FALSE(controller->currentPageInfoOption());
    // This value is a marker, written after the move to the control page and different from the 1
    // stored earlier. If the settle step recorded anything for the control page, the 5 would be
    // overwritten.
    store.setLastViewedMetric(5, *type());
    runFor(8.5);
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->altDurationInfoOption());
    EXPECT_EQ(store.lastViewedMetricForActivityType(*type()), 5u) << "the control page was recorded";
}

TEST_F(PagesInfoControllerTest, PagingRecordsThePageAndItsMetricOnceSettled) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    // Six seconds are enough for the countdown and the fade-in to finish, so the paging below
    // starts from a running session. Other tests use the same wait for the same reason.
    runFor(6);
    SRLSmartGoalStore store(nullptr);
    ASSERT_EQ(controller->currentPage(), 3);
    controller->transitionController()->setCurrentPage(2, true);
    runFor(1);
    EXPECT_EQ(controller->currentPage(), 2);
    EXPECT_EQ(controller->currentPageInfoOption(), controller->paceInfoOption());
    EXPECT_FALSE(controller->paceInfoOption()->primaryView()->isShowingLargeDescription());
    EXPECT_TRUE(controller->isDuplicateAltInfoOptionCheckPending());
    // The settle wait begins when the transition ends, not when it is requested. Together with the
    // second above, nine seconds pass, which leaves up to one second for the animated scroll
    // before the eight seconds start.
    runFor(8);
    EXPECT_EQ(store.lastViewedMetricForActivityType(*type()), 4u);

    // To the control page: the ring stands aside and stays there.
    controller->transitionController()->setCurrentPage(0, true);
    runFor(1);
    EXPECT_TRUE(controller->sessionControlsVisible());
    // The ring is moved by a translation of one full view width, which puts it out of sight
    // without touching its frame. Returning to a metric page must restore the identity transform.
    EXPECT_NEAR(controller->ringsVC()->view()->transform().tx, controller->view()->bounds().width(), 1e-6);
    controller->transitionController()->setCurrentPage(1, true);
    runFor(1);
    EXPECT_FALSE(controller->sessionControlsVisible());
    EXPECT_EQ(controller->ringsVC()->view()->transform(), ui::AffineTransform::identity());
}

TEST_F(PagesInfoControllerTest, TapOnTheAlternativeMetricCyclesPastTheCurrentOne) {
    makeController();
    show();
    ASSERT_EQ(controller->currentAltMetricInfoOption(), controller->clockInfoOption());
    // The hit rectangle is in the alternative metric view's own coordinates, while the handler
    // takes points in the controller's view, so it is converted once and used for both the miss
    // and the hits.
    const auto hit = controller->altMetricView()->convertRectTo(controller->altMetricView()->tapHitRect(),
                                                                controller->view().get());
    // Outside the hit rectangle nothing happens.
    controller->_handleAltMetricTapAtPoint({hit.origin.x, hit.maxY() + 30});
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->clockInfoOption());
    const ui::Point inside{hit.midX(), hit.midY()};
    controller->_handleAltMetricTapAtPoint(inside);
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->altPaceInfoOption());
    // The swap is animated. Each one is given a second to finish before the next tap, so that the
    // taps step through the alternatives 6, 4, 3 in list order and then wrap round to the clock.
    runFor(1);
    controller->_handleAltMetricTapAtPoint(inside);
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->altDurationInfoOption());
    runFor(1);
    controller->_handleAltMetricTapAtPoint(inside);
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->clockInfoOption());
    EXPECT_TRUE(controller->isDuplicateAltInfoOptionCheckPending()) << "a finished swap runs the settle rule";
}

TEST_F(PagesInfoControllerTest, AWindowTapOnTheAlternativeMetricCyclesIt) {
    // The wearer's tap comes through the window to the container's recogniser, not the handler.
    makeController();
    show();
    runFor(6);
    layout();
    ASSERT_FALSE(controller->sessionControlsVisible());
    ASSERT_EQ(controller->currentAltMetricInfoOption(), controller->clockInfoOption());
    // Converted to window coordinates this time, since the tap enters at the window and has to
    // find its target by hit testing. The controls must not be showing, which is asserted above.
    const auto hit = controller->altMetricView()->convertRectTo(controller->altMetricView()->tapHitRect(),
                                                                window.get());
    window->tap({hit.midX(), hit.midY()});
    drain();
    EXPECT_EQ(controller->currentAltMetricInfoOption(), controller->altPaceInfoOption());
}

TEST_F(PagesInfoControllerTest, ControlPageActionsReachTheUserActionDelegate) {
    makeController();
    show();
    auto control = controller->_sessionControlInfoView();
    EXPECT_EQ(controller->pagingTransitionControllerViewForPage(*controller->transitionController(), 0), control);
    EXPECT_EQ(controller->pagingTransitionControllerViewForPage(*controller->transitionController(), 1),
              controller->infoOptions()[0]->primaryView());
    control->endButton()->sendActions();
    control->pauseButton()->sendActions();
    // The same button serves both directions. Once the control view is told that the workout is
    // paused, pressing it sends resume instead of pause.
    control->setPaused(true);
    control->pauseButton()->sendActions();
    // An action number that the controller does not know must not reach the delegate. The list of
    // calls below therefore has three entries for four attempts.
    controller->_userInitiatedSessionControlAction(7);
    EXPECT_EQ(actions->calls, (std::vector<std::string>{"end", "pause", "resume"}));
}

TEST_F(PagesInfoControllerTest, TapsOnTheControlPageButtonsReachTheDelegateThroughTheWindow) {
    // The alternative metric's tap recogniser sits on the container above the buttons: it must
    // leave their touches alone, or the buttons hear a cancel instead of the touch-up.
    makeController();
    show();
    runFor(6);
    controller->transitionController()->setCurrentPage(0, false);
    layout();
    ASSERT_TRUE(controller->sessionControlsVisible());
    auto control = controller->_sessionControlInfoView();
    // Finds a button's centre from its bounds, not its frame, because the conversion starts in the
    // button's own coordinate space. A frame's origin would add the button's position in its
    // parent a second time.
    auto centreInWindow = [&](const ui::View& button) {
        return button.convertPointTo({button.bounds().midX(), button.bounds().midY()}, window.get());
    };
    // Each tap is followed by a drain, so the first button's action has been delivered before the
    // second tap begins and the recorded order is the order of the taps.
    window->tap(centreInWindow(*control->pauseButton()));
    drain();
    window->tap(centreInWindow(*control->endButton()));
    drain();
    EXPECT_EQ(actions->calls, (std::vector<std::string>{"pause", "end"}));
}

TEST_F(PagesInfoControllerTest, NewWorkoutCountsDownAndStartsTheSessionWhenTheInfoViewsHaveFadedIn) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    ASSERT_TRUE(controller->countdownView());
    EXPECT_EQ(controller->infoViewContainer()->alpha(), 0);
    EXPECT_TRUE(controller->countdownViewShouldUnwind(*controller->countdownView()) == false);
    EXPECT_EQ(controller->countdownViewOffsetForFinalArc(*controller->countdownView()), (ui::Point{4.0, 64.5}));
    // Showing the controller must not start the session. It starts only after the countdown, when
    // the information views have faded in, so time spent counting down is not part of the workout.
    EXPECT_EQ(session->state(), SRLSessionActivityStateNotStarted);
    EXPECT_FALSE(ui::VUKPressForce::isPressForceGestureEnabled(*window)) << "the menu is on during the countdown";
    runFor(6);
    EXPECT_TRUE(ui::VUKPressForce::isPressForceGestureEnabled(*window));
    EXPECT_EQ(controller->infoViewContainer()->alpha(), 1);
    EXPECT_FALSE(controller->countdownView()) << "the countdown stays after the fade-in";
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    ASSERT_TRUE(controller->ringsVC());
    EXPECT_EQ(controller->ringsVC()->view()->alpha(), 1.0);
}

TEST_F(PagesInfoControllerTest, RecoveredWorkoutFadesInAtOnceWithoutCountdownAndIsNotRestarted) {
    // A workout paused before the relaunch: the recovered session must stay paused.
    session = SRLSessionActivity::create(type(), goal(SRLSessionGoalTypeOpen));
    session->resumeTracking();
    drain();
    session->pauseTracking();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStatePaused);
    // The count is taken after the session has been set up and compared with the count at the end,
    // so messages logged during the preparation cannot affect the result.
    const size_t resumes = logCount("[WRKT] Resuming paused workout");
    makeController(type(), goal(SRLSessionGoalTypeOpen), true);
    show();
    EXPECT_FALSE(controller->countdownView());
    // Half a second is far too short for a countdown, so a fully opaque container here shows that
    // the recovered workout went directly to the fade-in.
    runFor(0.5);
    EXPECT_EQ(controller->infoViewContainer()->alpha(), 1);
    EXPECT_EQ(session->state(), SRLSessionActivityStatePaused);
    EXPECT_EQ(logCount("[WRKT] Resuming paused workout"), resumes) << "the recovered session was resumed";
    EXPECT_TRUE(controller->countdownViewShouldUnwind(*SRLStartCountdownView::create({})));
}

TEST_F(PagesInfoControllerTest, SessionStillRecoveringIsNotStartedByTheFadeIn) {
    // A session archived while it re-attached after a relaunch: state Recovering.
    SRLSessionActivity::registerArchiveClasses();
    auto running = SRLSessionActivity::create(type(), goal(SRLSessionGoalTypeOpen));
    running->resumeTracking();
    drain();
    // Re-attaching a running session is what puts it into Recovering. The archive round trip below
    // then checks that this state survives, which gives the controller a session that is neither
    // running nor paused.
    running->reactivateActivityWithDate(kestros::time::absoluteTime(), {});
    ASSERT_EQ(running->state(), SRLSessionActivityStateRecovering);
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(running));
    ASSERT_TRUE(data);
    auto restored = kestros::plist::unarchive<SRLSessionActivity>(*data, SRLSessionActivity::archiveClassNames());
    ASSERT_TRUE(restored);
    session = *restored;
    // The fade-in may start a session that has not started yet, but it must leave this one alone:
    // it has still to finish recovering, and resuming it would cut that short.
    ASSERT_EQ(session->state(), SRLSessionActivityStateRecovering);
    const size_t resumes = logCount("[WRKT] Resuming");
    makeController(type(), goal(SRLSessionGoalTypeOpen), true);
    show();
    runFor(0.5);
    EXPECT_EQ(controller->infoViewContainer()->alpha(), 1);
    EXPECT_EQ(session->state(), SRLSessionActivityStateRecovering);
    EXPECT_EQ(logCount("[WRKT] Resuming"), resumes);
}

TEST_F(PagesInfoControllerTest, PausedPresentationDimsPagesButNotTheClock) {
    makeController(type(), goal(SRLSessionGoalTypeTime, 1800));
    show();
    runFor(6);
    auto control = controller->_sessionControlInfoView();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    session->pauseTracking();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStatePaused);
    // The test reports the change to the controller itself, naming the old and the new state. The
    // session is paused for real beforehand, so whatever the controller reads from it agrees with
    // the report.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStatePaused);
    // The dimming is animated, so the alpha values are read only once 0.3 s have passed.
    runFor(0.3);
    EXPECT_EQ(controller->title(), "Paused");
    for (const auto& option : controller->infoOptions()) EXPECT_DOUBLE_EQ(option->primaryView()->alpha(), 0.5);
    EXPECT_FLOAT_EQ(controller->altDurationInfoOption()->primaryView()->visibleAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(controller->altPaceInfoOption()->primaryView()->visibleAlpha(), 0.5f);
    // The clock shows the time of day, which goes on during a pause, so it stays at full strength
    // while the workout's own values are dimmed to half.
    EXPECT_DOUBLE_EQ(controller->clockInfoOption()->primaryView()->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), 0.5);
    EXPECT_TRUE(control->paused());
    EXPECT_FALSE(controller->elapsedTimeSource()->isRunning());

    session->resumeTracking();
    drain();
    // The duration is read before the controller hears of the resumption. The elapsed time source
    // must continue from this total; starting again from zero would drop the time worked out
    // before the pause.
    const double accumulated = session->duration();
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStatePaused, SRLSessionActivityStateRunning);
    runFor(0.3);
    EXPECT_EQ(controller->title(), session->activityType()->localizedName());
    for (const auto& option : controller->infoOptions()) EXPECT_DOUBLE_EQ(option->primaryView()->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), 1.0);
    EXPECT_FALSE(control->paused());
    EXPECT_TRUE(controller->elapsedTimeSource()->isRunning());
    EXPECT_NEAR(controller->elapsedTimeSource()->accumulatedDuration(), accumulated, 1e-6);
}

TEST_F(PagesInfoControllerTest, GpsLossDimsOnlyADistanceGoalsRing) {
    struct Case {
        uint32_t goalType;
        double alpha;
    } cases[] = {{SRLSessionGoalTypeDistance, 0.5}, {SRLSessionGoalTypeTime, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goalType);
        session.reset();
        makeController(type(), goal(c.goalType, 1000));
        show();
        runFor(6);
        controller->activityDidUpdateIsGPSAvailable(*session, false);
        EXPECT_TRUE(controller->gpsUnavailable());
        EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), c.alpha);
        // The distance text turns to dashes for both goals. Only the ring depends on the goal,
        // because a time goal's progress does not come from the distance.
        EXPECT_EQ(controller->distanceInfoOption()->primaryView()->text(), "--.--");
        controller->activityDidUpdateIsGPSAvailable(*session, true);
        EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), 1.0);
        window->setRootViewController(nullptr);
    }
    // Checked after the loop: each of the two cases reports the loss once, and the reports of GPS
    // coming back do not match this text.
    EXPECT_EQ(logCount("[WRKT] GPS Reported as available:NO"), 2u);
}

TEST_F(PagesInfoControllerTest, LayoutPlacesPagesDotsAndTheAlternativeMetric) {
    struct Case {
        ui::DeviceVariant variant;
        double padding;
        double altY;
    } cases[] = {{ui::DeviceVariant::Regular, 61.5, 29.5}, {ui::DeviceVariant::Compact, 53.0, 20.0}};
    for (const auto& c : cases) {
        // The screen variant is set before the controller is built, so that the first layout
        // already uses the padding and offsets of that device.
        ui::Screen::main().setVariant(c.variant);
        session.reset();
        makeController();
        show();
        const auto b = controller->view()->bounds();
        const double W = b.width(), H = b.height();
        EXPECT_EQ(static_cast<ui::View&>(*controller->scrollView()).frame(), (ui::Rect{0, 0, W, H - 15}));
        // The pages end 15 points above the bottom edge. For the regular device the padding is H -
        // 15 - 61.5, that is H - 76.5, and for the compact one H - 68. The dots fill the last 10
        // points, which leaves a gap of 5 below the pages.
        EXPECT_DOUBLE_EQ(controller->transitionController()->topPadding(), (H - 15) - c.padding);
        EXPECT_EQ(controller->transitionController()->pageSize(), (ui::Size{W, H - 15}));
        EXPECT_EQ(controller->pageControl()->frame(), (ui::Rect{0, H - 10, W, 10}));
        EXPECT_EQ(controller->altMetricView()->frame(), (ui::Rect{0, c.altY, W, 50}));
        window->setRootViewController(nullptr);
    }
}

TEST_F(PagesInfoControllerTest, ForcedRightToLeftHoldsForThePagingTheDotsAndTheCountdown) {
    makeController(type(), goal(SRLSessionGoalTypeTime, 1800));
    // The direction is set before the controller is shown, so the starting page is placed in
    // mirrored order by the first layout and no later correction is needed.
    controller->setLayoutRightToLeft(true);
    show();
    const double W = controller->view()->bounds().width();
    const int32_t n = controller->transitionController()->numberOfPages();
    const int64_t page = controller->currentPage();
    ASSERT_GE(page, 1);
    // Page p rests at layout slot n - 1 - p: the control page at the far right.
    const double slotX = double(n - 1 - page) * W;
    // With seven pages, page 1 rests at slot 7 - 1 - 1 = 5, so the scroll view starts five widths
    // in, while page 0 would be at slot 6. The offset and the page's own frame must agree, or the
    // wrong page would be in view.
    EXPECT_NEAR(controller->scrollView()->contentOffset().x, slotX, 1e-6);
    EXPECT_NEAR(controller->infoOptions()[size_t(page - 1)]->primaryView()->frame().origin.x, slotX, 1e-6);
    const auto& dots = controller->pageControl()->dotLayers();
    ASSERT_GE(dots.size(), size_t(n));
    EXPECT_GT(dots[0]->frame().origin.x, dots[1]->frame().origin.x) << "the dots run left to right";
    // The countdown's last numeral goes to the ring, at the trailing edge.
    auto countdown = controller->countdownView();
    ASSERT_TRUE(countdown);
    // The countdown pointer was taken before this wait because the controller drops its countdown
    // view after the fade-in. The local pointer keeps the view alive, so the final position of its
    // label can still be read.
    runFor(6);
    EXPECT_GT(countdown->oneLabel()->center().x, W / 2);
    EXPECT_GT(controller->ringsVC()->view()->frame().origin.x, W / 2);
}

TEST_F(PagesInfoControllerTest, BannerShowsOneEventAtATimeAndLeavesTheLayoutAlone) {
    auto g = goal(SRLSessionGoalTypeDistance, 5000);
    makeController(type(), g);
    show();
    runFor(6);
    // Builds an event for the shared goal with a fixed value of 2500, halfway to 5000. The
    // completion event below reuses the same value, since this test looks only at the banner and
    // the layout.
    auto event = [&](int32_t progressType) {
        return SRLSessionActivityProgressEvent::sessionActivityProgressEventWithGoal(
            g, fitness::DistanceType::WalkingRunning, progressType, 2500);
    };
    // The undisturbed frame is kept for two later comparisons: the pages must have left it while
    // the banner shows and be back on it exactly once the banner is gone.
    const auto scrollFrame = static_cast<ui::View&>(*controller->scrollView()).frame();
    controller->displayProgressEvent(event(SRLSessionActivityProgressTypeHalfway));
    ASSERT_TRUE(controller->isDisplayingProgressEvent());
    auto banner = controller->progressEventView();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->superview(), controller->infoViewContainer());
    runFor(1);
    layout();
    EXPECT_NE(static_cast<ui::View&>(*controller->scrollView()).frame(), scrollFrame)
        << "the layout put the pages back under the banner";
    // This event arrives while the first is still displayed. It is expected to leave the existing
    // banner in place, neither replacing it nor adding another.
    controller->displayProgressEvent(event(SRLSessionActivityProgressTypeCompletion));
    EXPECT_EQ(controller->progressEventView(), banner) << "a second event replaced the banner";
    runFor(3);
    EXPECT_FALSE(controller->isDisplayingProgressEvent());
    EXPECT_FALSE(banner->superview());
    EXPECT_EQ(static_cast<ui::View&>(*controller->scrollView()).frame(), scrollFrame);
    // A further layout after the banner has gone must not move the pages again, which would happen
    // if some of the banner's offset were still remembered.
    layout();
    EXPECT_EQ(static_cast<ui::View&>(*controller->scrollView()).frame(), scrollFrame);
}

TEST_F(PagesInfoControllerTest, ValuesReachTheirBindings) {
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Kilometers);
    makeController();
    controller->view();
    controller->updateEnergyBurnedWithActiveCalories(100, 20);
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->primaryView()->text(), "100");
    // The call takes active and resting energy separately, and the total page shows their sum: 100
    // + 20 = 120.
    EXPECT_EQ(controller->totalEnergyBurnedInfoOption()->primaryView()->text(), "120");
    controller->updateDistance(5000);
    EXPECT_EQ(controller->distanceInfoOption()->primaryView()->text(), "5.00");
}

TEST_F(PagesInfoControllerTest, WorkoutSettingsChangeSwitchesThePaceMetric) {
    makeController();
    controller->view();
    fitness::setSelectedPaceMetric(fitness::WorkoutMetric::AveragePace);
    drain();
    // The change reaches a controller that already exists. Both the page option and the
    // alternative option take the average pace metric, 8, in place of 4, so the two can still be
    // recognised as duplicates.
    EXPECT_EQ(controller->paceInfoOption()->metricType(), 8u);
    EXPECT_EQ(controller->altPaceInfoOption()->metricType(), 8u);
    EXPECT_EQ(controller->paceInfoOption()->longDescription(), "AVERAGE PACE");
}

// A page view that writes down when its page is shown or hidden.
class RecordingLabelView : public SRLSessionInfoLabelView {
public:
    // Creates the view, runs setUp as for an ordinary label view, and only then attaches the name
    // and the log. Several views can share one log, which makes the order of calls between them
    // visible. The log is not owned and must outlive the view's last show or hide.
    static std::shared_ptr<RecordingLabelView> make(std::string name, std::vector<std::string>& log) {
        auto v = ui::makeView<RecordingLabelView>(ui::Rect{}, fitness::MetricColors::distanceColors());
        v->setUp();
        v->name_ = std::move(name);
        v->log_ = &log;
        return v;
    }
    RecordingLabelView(const ui::Rect& frame, fitness::MetricColorsPtr colors)
        : SRLSessionInfoLabelView(frame, std::move(colors)) {}
    // Both overrides only write to the log and do not call the base class. They dereference log_
    // without a check, so they may run only on views created through make.
    void viewDidShow() override { log_->push_back("show " + name_); }
    void viewDidHide() override { log_->push_back("hide " + name_); }

private:
    std::string name_;
    std::vector<std::string>* log_ = nullptr;
};

class PagesPresentationTest : public PagesTest {
protected:
    // Returns the opacity animation attached to the view's layer, or null if there is none, so
    // callers assert the pointer before reading its times.
    ui::AnimationPtr opacityAnimation(const ui::View& view) { return view.layer()->animation(ui::keys::kOpacity); }
    // What the elapsed-time page shows.
    std::string elapsedText() {
        auto view = std::dynamic_pointer_cast<SRLSessionElapsedTimeInfoLabelView>(
            controller->durationInfoOption()->primaryView());
        // If the page is not an elapsed-time view, the returned text matches no expected time, so
        // the comparison fails with a readable message instead of a null dereference.
        return view ? view->mainTimeLabel()->text() : "no elapsed-time view";
    }
};

TEST_F(PagesPresentationTest, ValueUpdatesReachTheirPages) {
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Kilometers);
    makeController();
    show();  // the elapsed-time page draws only while on screen
    // The views exist once their page is asked for; values before that are the views' to drop.
    for (const auto& o : controller->infoOptions()) o->primaryView();
    auto text = [](const SRLSessionInfoOptionPtr& o) { return o->primaryView()->text(); };

    controller->updateDuration(65);
    EXPECT_EQ(elapsedText(), "01:05");
    // The same page is fed by two routes, a direct duration update and the elapsed time source's
    // callback. Different times, 65 s and then 125 s, show that the second route redraws it too.
    controller->elapsedTimeSourceUpdatedDuration(*controller->elapsedTimeSource(), 125);
    EXPECT_EQ(elapsedText(), "02:05");

    // The current pace in seconds per metre: 5 minutes a kilometre.
    controller->updatePace(0.3);
    // 0.3 seconds per metre times 1000 metres is 300 seconds per kilometre, shown as five minutes.
    EXPECT_EQ(text(controller->paceInfoOption()), "5'00\"");

    controller->updateHeartRate(142);
    EXPECT_EQ(text(controller->heartRateInfoOption()), "142");
    controller->setHeartRateUpdatesSuspended(true);
    auto heart = std::static_pointer_cast<SRLSessionHeartRateInfoOption>(controller->heartRateInfoOption());
    EXPECT_TRUE(heart->heartRateInfoView()->updatesSuspended());
    // A reading that arrives during suspension must leave the shown value alone. The same 150 is
    // sent again after the suspension is lifted, and only then is it expected on the page.
    controller->updateHeartRate(150);
    EXPECT_EQ(text(controller->heartRateInfoOption()), "142") << "a suspended heart rate took a reading";
    controller->setHeartRateUpdatesSuspended(false);
    controller->updateHeartRate(150);
    EXPECT_EQ(text(controller->heartRateInfoOption()), "150");
}

TEST_F(PagesPresentationTest, TheAveragePaceFollowsDistanceAndDuration) {
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Kilometers);
    fitness::setSelectedPaceMetric(fitness::WorkoutMetric::AveragePace);
    makeController();
    controller->view();
    controller->updateDistance(2000);
    controller->updateDuration(720);
    // The average comes from the two totals, not from a pace reading: 720 s over 2 km is 360 s per
    // kilometre, or six minutes. Neither update alone would be enough.
    EXPECT_EQ(controller->paceInfoOption()->primaryView()->text(), "6'00\"");
}

TEST_F(PagesPresentationTest, OnlyTheShownPagesObserveTheElapsedTime) {
    makeController();
    auto view = std::dynamic_pointer_cast<SRLSessionElapsedTimeInfoLabelView>(
        controller->durationInfoOption()->primaryView());
    ASSERT_TRUE(view);
    auto& source = *controller->elapsedTimeSource();
    // Stopping the source with a total gives it an exact time without letting a clock run, so the
    // values 7, 42 and 99 tell precisely which updates the view received.
    source.stopWithTotalDuration(7);
    EXPECT_EQ(view->lastDuration(), 0) << "observed before the pages appeared";
    show();
    EXPECT_EQ(view->lastDuration(), 7) << "an observer added is handed the last time at once";
    EXPECT_EQ(elapsedText(), "00:07");
    source.stopWithTotalDuration(42);
    EXPECT_EQ(elapsedText(), "00:42");
    window->setRootViewController(nullptr);  // disappears
    drain();
    source.stopWithTotalDuration(99);
    // The view keeps 42 and never sees 99. The observer has to be removed when the pages
    // disappear, so that pages out of sight are not redrawn with each tick.
    EXPECT_EQ(view->lastDuration(), 42) << "the pages still observe the time after they disappeared";
}

TEST_F(PagesPresentationTest, BackInTheForegroundTheElapsedTimeIsRedrawnAtOnce) {
    makeController();
    controller->durationInfoOption()->primaryView();
    show();
    controller->elapsedTimeSource()->stopWithTotalDuration(42);
    // The source stands at 42 while the page is told 10 directly. This deliberate difference makes
    // a redraw visible: the text changes to 00:42 only when the page is refreshed from the source.
    controller->updateDuration(10);
    // An unchanged value does nothing.
    controller->setRunningInBackground(false);
    EXPECT_EQ(elapsedText(), "00:10");
    controller->setRunningInBackground(true);
    EXPECT_EQ(elapsedText(), "00:10");
    // Only the step from background to foreground redraws. Setting false when it is already false,
    // or going into the background, leaves 00:10 on the page.
    controller->setRunningInBackground(false);
    EXPECT_EQ(elapsedText(), "00:42");
}

TEST_F(PagesPresentationTest, SpinTimesTheFadeInThePagePresentationAndTheAlternativeMetric) {
    makeController(type(), goal(SRLSessionGoalTypeTime, 1800));
    show();
    ASSERT_TRUE(controller->countdownView());
    ASSERT_TRUE(controller->ringsVC());
    auto page = controller->infoOptions()[size_t(controller->currentPage() - 1)]->primaryView();
    // The page starts with its large description, so that the switch to the small one at the start
    // of the spin can be observed.
    page->setDisplayLargeLongDescription(true, false);
    const double d = 1.0;
    controller->countdownViewWillBeginSpinWithDuration(*controller->countdownView(), d);
    const double now = ui::mediaTime();

    // The ring is hidden as the spin begins, while the countdown still occupies its place.
    EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), 0);
    auto container = opacityAnimation(*controller->infoViewContainer());
    ASSERT_TRUE(container);
    EXPECT_NEAR(container->duration, d, 1e-9);
    EXPECT_NEAR(container->beginTime, now, 1e-9);

    // The page's first presentation: small long description at once, then the value slides in
    // over the last 0.4 s of the spin.
    EXPECT_FALSE(page->isShowingLargeDescription());
    auto value = opacityAnimation(*page->valueLabelView());
    ASSERT_TRUE(value);
    // With a spin of 1 s the value starts at 0.6 s and runs for 0.4 s, so it ends together with
    // the spin and with the container's fade.
    EXPECT_NEAR(value->beginTime - now, d - 0.4, 1e-9);
    EXPECT_NEAR(value->duration, 0.4, 1e-9);

    // The alternative metric fades in over the last 0.15 s, linearly.
    auto alt = opacityAnimation(*controller->altMetricView());
    ASSERT_TRUE(alt);
    // The alternative metric starts at 0.85 s and also ends at 1.0 s. The delay is derived from
    // the spin's duration, so a longer spin moves the start and keeps the common end.
    EXPECT_NEAR(alt->beginTime - now, d - 0.15, 1e-9);
    EXPECT_NEAR(alt->duration, 0.15, 1e-9);
    // A quarter of the way through the time, a linear curve has covered a quarter of the change.
    // An easing curve would give a different value here.
    EXPECT_NEAR(alt->timing.evaluate(0.25), 0.25, 1e-6);
}

TEST_F(PagesPresentationTest, PagesAboutToShowAreUnminimisedWithTheirLargeDescription) {
    makeController();
    show();
    auto& paging = *controller->transitionController();
    auto view = controller->distanceInfoOption()->primaryView();
    view->setMinimized(true);
    // The view is first put into the opposite of the expected state, so both expectations can pass
    // only if the call changes it. The last check requires the change to be immediate, as the page
    // is about to come into view.
    view->setDisplayLargeLongDescription(false, false);
    controller->pagingTransitionControllerWillDisplayPageView(paging, view);
    EXPECT_FALSE(view->isMinimized());
    EXPECT_TRUE(view->isShowingLargeDescription());
    EXPECT_FALSE(view->isPerformingAnimation());
    // The control page is no label view: left alone.
    controller->pagingTransitionControllerWillDisplayPageView(paging, controller->_sessionControlInfoView());
}

TEST_F(PagesPresentationTest, AFinishedTransitionHidesAndShowsOnlyWhenThePageChanged) {
    makeController();
    show();
    auto& paging = *controller->transitionController();
    // Declared before the two recording views, so it is destroyed after them and their pointers to
    // it stay valid.
    std::vector<std::string> log;
    auto a = RecordingLabelView::make("a", log), b = RecordingLabelView::make("b", log);
    struct Case {
        const char* name;
        ui::ViewPtr from, to;
        bool animated;
        // The order matters: the page being left is hidden before the new one is shown. The
        // control page is no label view and gets no hide call, and a transition that ends where it
        // began makes no calls at all.
        std::vector<std::string> calls;
        // An animated transition ends with the small description, even when it returns to the same
        // page. Without animation the large description stays.
        bool largeAfter;
    } cases[] = {
        {"to another page, animated", a, b, true, {"hide a", "show b"}, false},
        {"to another page, not animated", a, b, false, {"hide a", "show b"}, true},
        {"the same page", b, b, true, {}, false},
        {"from the control page", controller->_sessionControlInfoView(), a, false, {"show a"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto to = std::dynamic_pointer_cast<SRLSessionInfoLabelView>(c.to);
        // The views are shared between cases, so each case starts again from the large
        // description; otherwise the result of the previous one could satisfy the check.
        to->setDisplayLargeLongDescription(true, false);
        controller->pagingTransitionControllerDidFinishTransitionFromView(paging, c.from, c.to, 1, c.animated);
        EXPECT_EQ(log, c.calls);
        EXPECT_EQ(to->isShowingLargeDescription(), c.largeAfter);
        EXPECT_TRUE(controller->isDuplicateAltInfoOptionCheckPending());
    }
}

TEST_F(PagesPresentationTest, EndedAndOtherStatesSetTheTitleAndTheClock) {
    struct Case {
        const char* name;
        SRLSessionActivityState from, to;
        bool clockRunsAfter;
    } cases[] = {
        {"running to ended: the clock stops at the session's time", SRLSessionActivityStateRunning,
         SRLSessionActivityStateEnded, false},
        {"paused to ended", SRLSessionActivityStatePaused, SRLSessionActivityStateEnded, false},
        {"another state: the title only", SRLSessionActivityStateRunning, SRLSessionActivityStateRecovering, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        makeController();
        show();
        runFor(6);
        ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
        // The paused case first takes the controller through its paused presentation, so that
        // there is dimming to undo. Only the controller is told; the session itself keeps running.
        if (c.from == SRLSessionActivityStatePaused)
            controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning,
                                                          SRLSessionActivityStatePaused);
        controller->elapsedTimeSource()->startWithStartDate(kestros::time::absoluteTime(), 0);
        // The placeholder makes sure that the title checked below was set by this state change and
        // is not left over from an earlier one.
        controller->setTitle("x");
        const double total = session->duration();
        controller->activityDidChangeFromStateToState(*session, c.from, c.to);
        runFor(0.3);
        EXPECT_EQ(controller->title(), session->activityType()->localizedName());
        EXPECT_EQ(controller->elapsedTimeSource()->isRunning(), c.clockRunsAfter);
        if (!c.clockRunsAfter) {
            // On ending, the source must take over the session's own duration as the final time,
            // not the value its own run since the restart above would give.
            EXPECT_DOUBLE_EQ(controller->elapsedTimeSource()->lastDuration(), total);
        }
        // Leaving paused switches the paused presentation off.
        for (const auto& option : controller->infoOptions()) EXPECT_DOUBLE_EQ(option->primaryView()->alpha(), 1.0);
        window->setRootViewController(nullptr);
    }
}

TEST_F(PagesPresentationTest, UnitChangesRedrawTheValues) {
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilocalories);
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Kilometers);
    makeController();
    controller->view();
    for (const auto& o : controller->infoOptions()) o->primaryView();
    // The values are sent once, before the units change, and not repeated. The controller
    // therefore has to keep them in base units and convert them again for the new labels.
    controller->updateDistance(5000);
    controller->updateEnergyBurnedWithActiveCalories(100, 20);
    fitness::UnitManager::shared().setDistanceUnit(fitness::DistanceType::WalkingRunning, fitness::DistanceUnit::Miles);
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilojoules);
    drain();
    // 5000 m is about 3.107 miles and is shown as 3.10: the distance is cut off after two
    // decimals, not rounded up to 3.11.
    EXPECT_EQ(controller->distanceInfoOption()->primaryView()->text(), "3.10");
    // One kilocalorie is 4.184 kJ, so 100 becomes 418.4 and is shown as 418. The total is
    // converted from 120 kcal, giving 502.08 and the text 502.
    EXPECT_EQ(controller->activeEnergyBurnedInfoOption()->primaryView()->text(), "418");
    EXPECT_EQ(controller->totalEnergyBurnedInfoOption()->primaryView()->text(), "502");
}

TEST_F(PagesPresentationTest, SupportedMetricsAreLoggedAndTheCountdownWearsTheGoalsColours) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    const auto& messages = logs().messages();
    // The whole message has to match and may appear only once. The logged list is in a different
    // order from the pages and includes both pace metrics, 4 and 8, although the pages show only
    // the selected one.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[WRKT] Supported metrics: (3, 2, 7, 1, 4, 8, 5)"), 1);
    ASSERT_TRUE(controller->countdownView());
    EXPECT_EQ(controller->countdownView()->colors()->gradientLightColor,
              fitness::MetricColors::colorsForGoalType(SRLSessionGoalTypeDistance)->gradientLightColor);
    // The control page is as tall as the container.
    auto control = controller->_sessionControlInfoView();
    layout();
    EXPECT_DOUBLE_EQ(control->preferredHeight(), controller->infoViewContainer()->bounds().height());
    // Guards the comparison above, which would also hold if the layout had not run and both
    // heights were zero.
    EXPECT_GT(control->preferredHeight(), 0);
}

}  // namespace
}  // namespace stridelo

// The root controller's children and the end of a workout: which child shows when, the decision
// between summary, save and discard, the summary's buttons, the fade from the pages, the
// voice-assistant start and a recovered workout.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/App/tests/RootTestSupport.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Quantity.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/wlx/WLXSBacklight.h"

namespace stridelo::roottest {
namespace {

using Kind = int;
// Small names for what is on screen, so that the table of endings can state its expected child.
// presentedKind() returns -1 when none of the three is presented.
constexpr Kind kSummary = 0, kPages = 1, kConfiguration = 2;

// Compares by identity with the root's own children. The test for null comes first for a reason:
// with nothing presented and no summary made, both pointers are null, and a bare comparison would
// report a summary.
Kind presentedKind(SRLStrideloViewController& c) {
    const auto& p = c.presentedChildViewController();
    if (p && p == c.summaryViewController()) return kSummary;
    if (p && p == c.infoViewController()) return kPages;
    if (p && p == c.configurationNavigationController()) return kConfiguration;
    return -1;
}

TEST_F(RootTest, ConfigurationCompletionReplacesTheSessionAndShowsThePages) {
    makeController();
    controller->presentActivityConfiguration();
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    auto nav = controller->configurationNavigationController();
    EXPECT_EQ(controller->childViewControllers().size(), 1u);

    auto session = startSessionFromConfiguration();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state(), SRLSessionActivityStateNotStarted);
    // The delegate is held as an interface, so the root is cast to that interface before the
    // addresses are compared.
    EXPECT_EQ(session->delegate().get(), static_cast<SRLSessionActivityDelegate*>(controller.get()));
    // The owner hears the session's saves (through the root, which waits for their answers).
    ASSERT_TRUE(session->savingDelegate());
    // The saving callbacks are called by hand. The root stands between session and owner here, so
    // the owner's trace proves that it passes both on, including the success flag.
    session->savingDelegate()->activityWillSaveWorkout(*session, nullptr);
    session->savingDelegate()->activityDidSaveWorkout(*session, nullptr, true);
    EXPECT_TRUE(owner->saw("will save"));
    EXPECT_TRUE(owner->saw("did save YES"));
    EXPECT_TRUE(owner->saw("state 0"));
    EXPECT_EQ(presentedKind(*controller), kPages);
    EXPECT_FALSE(controller->infoViewController()->didRecoverWorkout());
    // The configuration has left the hierarchy and the pages are the one remaining child. A
    // replaced child that stayed behind would show up as a count of 2.
    EXPECT_EQ(controller->childViewControllers().size(), 1u);
    EXPECT_EQ(controller->infoViewController()->view()->frame(), controller->view()->bounds());
    EXPECT_EQ(ui::VUKApplicationStatusBar::shared().statusBarKeyController(), controller->infoViewController());

    // Presenting the configuration while it shows goes back to its list instead of a new one.
    controller->presentActivityConfiguration();
    auto again = controller->configurationNavigationController();
    EXPECT_NE(again, nav);
    controller->presentActivityConfiguration();
    EXPECT_EQ(controller->configurationNavigationController(), again);
    EXPECT_EQ(again->viewControllers().size(), 1u);
}

TEST_F(RootTest, AReplacedRunningSessionEndsWithReasonReplaced) {
    makeController();
    auto first = startSessionFromConfiguration();
    first->resumeTracking();
    drain();
    ASSERT_EQ(first->state(), SRLSessionActivityStateRunning);
    auto second = startSessionFromConfiguration();
    drain();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->state(), SRLSessionActivityStateEnded);
    // The root lets go of the replaced session's delegate, so the late end of the first workout
    // cannot be taken for the end of the second. The completion factor starts again at 0 for the
    // same reason.
    EXPECT_EQ(first->delegate(), nullptr);
    EXPECT_EQ(controller->goalCompletionFactor(), 0);
}

// One row of the table: how the workout ended, and what must be on screen and in the owner's trace
// afterwards. A row without a limit removes the preference, so the built-in default applies.
struct EndCase {
    const char* name;
    SRLSessionActivityEndReason reason;
    double duration;  // < 0: no workout
    bool background;
    std::optional<double> limit;
    Kind shown;
    bool saved, delayed, discarded, sessionKept;
};

// Without a preference the limit is 60 s, and it is the shortest length that is kept: 59 s is
// discarded, 60 s gets a summary. A valid limit replaces it both ways, so 100 s falls below 120
// and is discarded while 30 s passes a limit of 10. With -5 the default returns, and 30 s is
// discarded again.
TEST_F(RootTest, TheEndDecision) {
    // The reason changes the outcome. An end from another app ignores the limit, so even 5 s get a
    // summary, or in the background a save with the summary put off. Failed and replaced workouts
    // do obey it, but from the limit on they are saved without a summary and the list shows.
    // Without a workout object there is nothing to keep and the session is discarded.
    const EndCase cases[] = {
        {"user 59 s", SRLSessionActivityEndReasonUser, 59, false, {}, kConfiguration, false, false, true, false},
        {"user 60 s", SRLSessionActivityEndReasonUser, 60, false, {}, kSummary, false, false, false, true},
        {"user without a workout", SRLSessionActivityEndReasonUser, -1, false, {}, kConfiguration, false, false, true, false},
        {"user 100 s, limit 120", SRLSessionActivityEndReasonUser, 100, false, 120, kConfiguration, false, false, true, false},
        {"user 30 s, limit 10", SRLSessionActivityEndReasonUser, 30, false, 10, kSummary, false, false, false, true},
        // A limit that is no number of seconds counts as the default.
        {"user 600 s, limit NaN", SRLSessionActivityEndReasonUser, 600, false, std::nan(""), kSummary, false, false, false, true},
        {"user 600 s, limit infinite", SRLSessionActivityEndReasonUser, 600, false, INFINITY, kSummary, false, false, false, true},
        {"user 30 s, limit -5", SRLSessionActivityEndReasonUser, 30, false, -5, kConfiguration, false, false, true, false},
        {"other app 5 s, foreground", SRLSessionActivityEndReasonServerInitiated, 5, false, {}, kSummary, false, false, false, true},
        {"other app 5 s, background", SRLSessionActivityEndReasonServerInitiated, 5, true, {}, kPages, true, true, false, true},
        {"other app, no workout", SRLSessionActivityEndReasonServerInitiated, -1, false, {}, kConfiguration, false, false, true, false},
        {"failed 30 s", SRLSessionActivityEndReasonFailed, 30, false, {}, kConfiguration, false, false, true, false},
        {"failed 120 s", SRLSessionActivityEndReasonFailed, 120, false, {}, kConfiguration, true, false, false, true},
        // No replacement follows here: the ended pages give way to the list.
        {"replaced 30 s", SRLSessionActivityEndReasonReplaced, 30, false, {}, kConfiguration, false, false, true, false},
        {"replaced 120 s", SRLSessionActivityEndReasonReplaced, 120, false, {}, kConfiguration, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limit) appDefaults().setObject(kestros::plist::Value(*c.limit), kSRLAutoDiscardDurationLimitKey);
        else appDefaults().removeObject(kSRLAutoDiscardDurationLimitKey);
        // The owner is shared by the rows and has to be emptied, while the root is made anew for
        // each, so that no child or session of the previous row is left over.
        owner->trace.clear();
        owner->delayed.clear();
        makeController();
        auto session = startSessionFromConfiguration();
        // Set once the session exists and before it completes, because the root looks at it when
        // it decides about the end.
        controller->setRunningInBackground(c.background);
        auto workout = c.duration < 0 ? nullptr : workoutOfDuration(c.duration);
        controller->activityDidCompleteWorkout(*session, workout, c.reason);
        drain();
        EXPECT_EQ(presentedKind(*controller), c.shown);
        EXPECT_EQ(owner->saw("will save"), c.saved);
        EXPECT_EQ(owner->saw("delay summary"), c.delayed);
        if (c.delayed) {
            // The owner must receive the very workout that ended, since it hands it back later
            // when the summary is finally shown.
            EXPECT_EQ(owner->delayed.at(0), workout);
        }
        EXPECT_EQ(owner->saw("discard"), c.discarded);
        // Tells a kept session from a dropped one. The list on screen does not settle it: after a
        // failed 120 s the list shows while the root still holds the session whose save it
        // started.
        EXPECT_EQ(controller->sessionActivity() == session, c.sessionKept);
        if (c.shown == kSummary && controller->summaryViewController()) {
            EXPECT_EQ(controller->summaryViewController()->workout(), workout);
            EXPECT_FALSE(controller->summaryViewController()->didAutosaveWorkout());
            EXPECT_EQ(controller->infoViewController(), nullptr);
        }
    }
}

TEST_F(RootTest, SummaryButtons) {
    makeController();
    // Save: the session saves; once the store said so, the confirmation shows for 1 s and, as it
    // fades, the list returns.
    auto session = runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    controller->summaryTableViewControllerSavePressed(*summary);
    EXPECT_TRUE(owner->saw("will save"));
    // The save has been announced but not answered. The confirmation may come only after the
    // store's answer, which the drain delivers.
    EXPECT_TRUE(confirmations.empty());
    drain();
    EXPECT_TRUE(owner->saw("did save YES"));
    EXPECT_EQ(confirmations, std::vector<double>{1.0});
    EXPECT_EQ(presentedKind(*controller), kSummary);
    ASSERT_TRUE(confirmationDismissed);
    // Plays the end of the confirmation by hand. Until then the summary stays in place beneath it,
    // and only this step lets the session and the summary go.
    confirmationDismissed();
    drain();
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    EXPECT_EQ(controller->sessionActivity(), nullptr);
    EXPECT_EQ(controller->summaryViewController(), nullptr);
    // A late second completion of the same summary changes nothing.
    auto list = controller->configurationNavigationController();
    // The same callback a second time. The list must be the same object afterwards, because a
    // second completion would build a new one and throw away whatever the wearer had done in it.
    confirmationDismissed();
    EXPECT_EQ(controller->configurationNavigationController(), list);

    // Discard: the owner hears of it and the list returns.
    owner->trace.clear();
    session = startSessionFromConfiguration();
    // The completion is called directly with a finished workout of 600 s, so the summary is there
    // without running the clock.
    controller->activityDidCompleteWorkout(*session, workoutOfDuration(600), SRLSessionActivityEndReasonUser);
    controller->summaryTableViewControllerDiscardPressed(*controller->summaryViewController());
    EXPECT_TRUE(logs().contains("[WRKT] Workout discarded from summary button"));
    EXPECT_TRUE(owner->saw("discard"));
    EXPECT_FALSE(owner->saw("will save"));
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    EXPECT_EQ(controller->sessionActivity(), nullptr);

    // Done (an already saved workout): no save, no discard.
    owner->trace.clear();
    // The true marks the workout as already saved, which is the case in which the summary offers
    // Done. The empty trace below shows that leaving it neither saves nor discards.
    controller->presentSummaryViewControllerWithWorkout(workoutOfDuration(600), true);
    EXPECT_TRUE(controller->summaryViewController()->didAutosaveWorkout());
    controller->summaryTableViewControllerDonePressed(*controller->summaryViewController());
    EXPECT_TRUE(logs().contains("[WRKT] Workout dismissed from summary button"));
    EXPECT_TRUE(owner->trace.empty());
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
}

TEST_F(RootTest, TheDiscardSheetIsKeptAndDismissed) {
    makeController();
    auto session = startSessionFromConfiguration();
    controller->activityDidCompleteWorkout(*session, workoutOfDuration(600), SRLSessionActivityEndReasonUser);
    auto summary = controller->summaryViewController();
    auto sheet = ui::ViewController::create();
    // Any view controller will do as the sheet, since the root only presents, remembers and
    // dismisses it.
    controller->summaryTableViewControllerPresentAlertController(*summary, sheet);
    EXPECT_EQ(controller->summaryAlertController(), sheet);
    EXPECT_EQ(controller->presentedViewController(), sheet);
    controller->summaryTableViewControllerDismissAlertController(*summary);
    // The dismissal is animated, so time has to pass before the root lets go of the sheet.
    advance(1s);
    EXPECT_EQ(controller->summaryAlertController(), nullptr);
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    // Completing with the sheet up dismisses it over the summary and then drops it.
    controller->summaryTableViewControllerPresentAlertController(*summary, sheet);
    controller->summaryTableViewControllerDiscardPressed(*summary);
    // The list is the presented child at once, while the sheet is still sliding away. Only after
    // the animation are the sheet and the old summary's view gone.
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    advance(1s);
    EXPECT_EQ(controller->summaryAlertController(), nullptr);
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_FALSE(summary->view()->superview());
}

TEST_F(RootTest, SuspendedWhileAnUnsavedSummaryShowsAutosaves) {
    makeController();
    auto session = startSessionFromConfiguration();
    controller->activityDidCompleteWorkout(*session, workoutOfDuration(600), SRLSessionActivityEndReasonUser);
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationSuspendedNotification);
    EXPECT_TRUE(logs().contains("[WRKT] App suspended while displaying unsaved summary"));
    EXPECT_TRUE(logs().contains("[WRKT] Initiating autosave"));
    EXPECT_TRUE(owner->saw("will save"));
    // Set as soon as the autosave begins, without waiting for the store. It is this mark that
    // keeps the second suspension from saving the same workout twice.
    EXPECT_TRUE(controller->summaryViewController()->didAutosaveWorkout());
    // Once autosaved, a second suspension saves nothing more.
    owner->trace.clear();
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationSuspendedNotification);
    EXPECT_FALSE(owner->saw("will save"));
}

TEST_F(RootTest, AWorkoutEndedFromThePagesFadesIntoItsSummary) {
    makeController();
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    // Long enough to pass the 60 s limit; below it the end would discard the workout and there
    // would be no summary to fade to.
    runFor(65s, 1s);
    auto pages = controller->infoViewController();
    controller->userInitiatedSessionEndInInfoViewController(*pages);
    EXPECT_TRUE(logs().contains("[WRKT] User initiated session end from in-sessionUI"));
    drain();
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    // Both are children while the summary fades in over the pages.
    EXPECT_EQ(controller->presentedChildViewController(), pages);
    EXPECT_EQ(controller->childViewControllers().size(), 2u);
    // The flag has done its work once the fade has been chosen. If it stayed set, the next end
    // would be taken for one made from the pages.
    EXPECT_FALSE(controller->userInitatedSessionEndFromInSessionUI());
    // Enough for the fade to run out. The pages are then released and removed from the view tree,
    // and the summary is fully opaque.
    runFor(300ms, 50ms);
    EXPECT_EQ(controller->presentedChildViewController(), summary);
    EXPECT_EQ(controller->infoViewController(), nullptr);
    EXPECT_EQ(controller->childViewControllers().size(), 1u);
    EXPECT_DOUBLE_EQ(summary->view()->alpha(), 1.0);
    EXPECT_FALSE(pages->view()->superview());
}

TEST_F(RootTest, VoiceAssistantStart) {
    makeController();
    // Without a session nothing is reset.
    controller->resetForVeloraStartWorkout();
    EXPECT_FALSE(logs().contains("Velora"));

    // A running session is ended as replaced.
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    // The reset ends the running workout, but its end arrives through the queue, so the session is
    // checked after the drain.
    controller->resetForVeloraStartWorkout();
    drain();
    EXPECT_TRUE(logs().contains(
        "[WRKT] Attempting to start workout from Velora while another session is active, saving current session."));
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);

    // No first-use alert: the workout starts at once.
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    ASSERT_TRUE(controller->sessionActivity());
    EXPECT_EQ(controller->sessionActivity()->activityType()->identifier(), kSRLActivityTypeWalking);
    EXPECT_EQ(presentedKind(*controller), kPages);

    // With one, the alert shows and only its okay button starts the workout.
    auto before = controller->sessionActivity();
    firstUseAlert = ui::ViewController::create();
    // With the alert in the way the current session must stay untouched. Nothing is replaced until
    // the okay callback has been called.
    controller->startWorkoutFromVeloraWithActivityType(outdoorRun(), openGoal());
    EXPECT_EQ(controller->presentedViewController(), firstUseAlert);
    EXPECT_EQ(controller->sessionActivity(), before);
    ASSERT_TRUE(alertOkay);
    alertOkay();
    EXPECT_NE(controller->sessionActivity(), before);
    EXPECT_EQ(controller->sessionActivity()->activityType()->identifier(), kSRLActivityTypeRunning);
    controller->dismissViewController(false);
    advance(1s);
}

TEST_F(RootTest, VoiceAssistantStartAboveAnUnsavedSummaryAutosavesIt) {
    makeController();
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    // One second past the limit, so the wearer's end leaves an unsaved summary on screen for the
    // voice start to find.
    runFor(61s, 1s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    ASSERT_EQ(presentedKind(*controller), kSummary);
    owner->trace.clear();
    // The voice start is about to take the summary's place, so the workout has to be saved now
    // without asking. The mark is set right away, as with a suspension.
    controller->resetForVeloraStartWorkout();
    EXPECT_TRUE(logs().contains("[WRKT] Starting workout with Velora above summary view"));
    EXPECT_TRUE(owner->saw("will save"));
    EXPECT_TRUE(controller->summaryViewController()->didAutosaveWorkout());
}

TEST_F(RootTest, RunningInBackgroundHoldsTheRingUntilForeground) {
    makeController();
    auto session = startSessionFromConfiguration();
    controller->setRunningInBackground(true);
    EXPECT_TRUE(controller->infoViewController()->isRunningInBackground());
    // The root takes in the new value at once, while the pages still report 0. In the background
    // the factor is stored and not passed on.
    controller->activityDidProgressTowardsGoal(*session, session->goal(), 0.25);
    EXPECT_EQ(controller->goalCompletionFactor(), 0.25);
    // The line names the session (its class, address and states), then the factor.
    const std::string named = fmt::format("[WRKT] Activity <SRLSessionActivity: {}; {}> updated completion to 0.250000",
                                          static_cast<const void*>(session.get()), session->stateDescription());
    EXPECT_TRUE(logs().contains(named)) << named;
    EXPECT_FLOAT_EQ(controller->infoViewController()->lastCompletionFactorReceived(), 0.0f);
    // Coming back hands the stored factor to the pages without a new progress event, so the ring
    // does not wait for the next one.
    controller->setRunningInBackground(false);
    EXPECT_FALSE(controller->infoViewController()->isRunningInBackground());
    EXPECT_FLOAT_EQ(controller->infoViewController()->lastCompletionFactorReceived(), 0.25f);
}

TEST_F(RootTest, StatusBarItemIsThePresentedChilds) {
    makeController();
    // With no child presented the root falls back on the item it would inherit. Once the list
    // shows, the list's own item is passed up instead.
    EXPECT_EQ(controller->applicationStatusBarItem(), ui::VUKApplicationStatusBar::shared().inheritedItemFor(*controller));
    controller->presentActivityConfiguration();
    EXPECT_EQ(controller->applicationStatusBarItem(), controller->configurationNavigationController()->applicationStatusBarItem());
    EXPECT_EQ(ui::VUKApplicationStatusBar::shared().defaultItem()->committedState().layoutBehavior, 2);
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

TEST_F(RootTest, AReducedListCarriesTheVoiceGoal) {
    makeController();
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
        SRLSessionGoalTypeDistance, health::Quantity::quantityWithUnit(health::kUnitMeter, 5000));
    controller->presentActivityConfigurationWithReducedActivityTypes({walk, outdoorRun()}, goal);
    auto nav = controller->configurationNavigationController();
    ASSERT_TRUE(nav);
    EXPECT_EQ(controller->presentedChildViewController(), nav);
    // The goal is compared by pointer: the list carries the very object that was handed in, not an
    // equal one.
    EXPECT_EQ(nav->preconfiguredGoal(), goal);
    const auto& reduced = nav->activityListViewController()->reducedActivityTypes();
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->size(), 2u);
}

TEST_F(RootTest, TheShellsBacklightReachesTheRootOnTheMainQueue) {
    makeController();
    EXPECT_EQ(controller->lastBacklightStatus(), 3);
    auto& backlight = kestros::wlx::WLXSBacklight::sharedBacklight();
    // The report goes in through the shared backlight object, as the shell would make it, and
    // reaches the root with the drain. Off arrives as 1 and on as 3, the same numbers the direct
    // calls in the milestone tests use.
    backlight.serviceReportedState(kestros::wlx::kWLXSBacklightStateOff);
    drain();
    EXPECT_EQ(controller->lastBacklightStatus(), 1);
    backlight.serviceReportedState(kestros::wlx::kWLXSBacklightStateOn);
    drain();
    EXPECT_EQ(controller->lastBacklightStatus(), 3);
    EXPECT_TRUE(logs().contains("[WRKT] Backlight change old:1 new:3"));
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

TEST_F(RootTest, ARepeatedEndOfOneSessionIsDecidedOnce) {
    makeController();
    auto session = startSessionFromConfiguration();
    auto workout = workoutOfDuration(600);
    // A failed workout of 600 s is saved without a summary. The same session is then reported
    // again with a reason that would bring up a summary, so a second decision would be plain to
    // see in the trace and on screen.
    controller->activityDidCompleteWorkout(*session, workout, SRLSessionActivityEndReasonFailed);
    EXPECT_TRUE(owner->saw("will save"));
    owner->trace.clear();
    controller->activityDidCompleteWorkout(*session, workout, SRLSessionActivityEndReasonUser);
    EXPECT_TRUE(owner->trace.empty());
    EXPECT_EQ(controller->summaryViewController(), nullptr);
    EXPECT_TRUE(logs().contains("[WRKT] Ignoring repeated completion"));
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

// A summary left over from the last workout never acts on the next one.
TEST_F(RootTest, ALateConfirmationOfTheLastSummaryLeavesTheNextWorkoutAlone) {
    makeController();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    controller->summaryTableViewControllerSavePressed(*summary);
    // Delivers the store's answer, so the workout is saved and the confirmation is up. Its
    // callback is left uncalled for now and comes too late further down.
    drain();
    ASSERT_TRUE(confirmationDismissed);
    // The first save is already in the trace. Emptying it lets the check below speak about a
    // second save alone.
    owner->trace.clear();

    // A voice start within the confirmation's second: the saved workout is not saved again.
    controller->resetForVeloraStartWorkout();
    EXPECT_FALSE(owner->saw("will save"));
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    auto walking = controller->sessionActivity();
    ASSERT_TRUE(walking);
    EXPECT_EQ(controller->summaryViewController(), nullptr);

    // The old confirmation ends while the walk is on screen. It must find that its summary is gone
    // and do nothing; otherwise it would complete the walk, drop its session and bring up the
    // list.
    confirmationDismissed();
    drain();
    EXPECT_EQ(controller->sessionActivity(), walking);
    EXPECT_EQ(presentedKind(*controller), kPages);
    EXPECT_EQ(controller->infoViewController()->sessionActivity(), walking);
    EXPECT_FALSE(owner->saw("discard"));
}

TEST_F(RootTest, ASaveAnsweredAfterTheNextStartShowsNoConfirmation) {
    makeController();
    runAndEndByUser(61s);
    // There is no drain after this on purpose. The store's answer stays queued until the walk has
    // begun.
    controller->summaryTableViewControllerSavePressed(*controller->summaryViewController());
    // The voice start comes before the store answered.
    controller->resetForVeloraStartWorkout();
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    auto walking = controller->sessionActivity();
    // Now the answer for the first workout arrives. The owner still hears of it, because the
    // workout was saved, but a confirmation would cover the pages of the walk.
    drain();
    EXPECT_TRUE(owner->saw("did save YES"));
    EXPECT_TRUE(confirmations.empty());
    EXPECT_EQ(controller->sessionActivity(), walking);
    EXPECT_EQ(presentedKind(*controller), kPages);
}

TEST_F(RootTest, TheLastSummarysDiscardSheetNeverDiscardsTheNextWorkout) {
    makeController();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    auto sheet = ui::ViewController::create();
    controller->summaryTableViewControllerPresentAlertController(*summary, sheet);
    ASSERT_EQ(controller->presentedViewController(), sheet);
    owner->trace.clear();

    controller->resetForVeloraStartWorkout();
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    auto walking = controller->sessionActivity();
    ASSERT_TRUE(walking);
    // The sheet went with its summary.
    EXPECT_EQ(controller->summaryAlertController(), nullptr);
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    // Its late answer changes nothing.
    controller->summaryTableViewControllerDiscardPressed(*summary);
    // Both late calls come from a summary the root no longer holds. The root has to compare the
    // caller with its current summary, since the session it holds by now is the walk and a discard
    // would hit that one.
    controller->summaryTableViewControllerDismissAlertController(*summary);
    drain();
    EXPECT_FALSE(owner->saw("discard"));
    EXPECT_EQ(controller->sessionActivity(), walking);
    EXPECT_NE(walking->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(presentedKind(*controller), kPages);
    advance(1s);
}

TEST_F(RootTest, AVoiceStartOverTheDiscardSheetStillOffersItsFirstUseAlert) {
    makeController();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    // The sheet is up when the voice start comes. If it were still presented at that point, the
    // first-use alert could not take its place, and the workout would have no way to start.
    controller->summaryTableViewControllerPresentAlertController(*summary, ui::ViewController::create());
    controller->resetForVeloraStartWorkout();
    firstUseAlert = ui::ViewController::create();
    controller->startWorkoutFromVeloraWithActivityType(outdoorRun(), openGoal());
    EXPECT_EQ(controller->presentedViewController(), firstUseAlert);
    ASSERT_TRUE(alertOkay);
    alertOkay();
    EXPECT_EQ(presentedKind(*controller), kPages);
    controller->dismissViewController(false);
    advance(1s);
}

// A failed save is not reported as saved: no confirmation, back to the list.
TEST_F(RootTest, AFailedSaveShowsNoConfirmation) {
    makeController();
    runAndEndByUser(600s, 10s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    // Makes the next save fail, so it has to be set before the button is pressed.
    health::HealthService::shared().failNext(health::HealthOperation::Save, kestros::Error("test", 1, "store refused"));
    controller->summaryTableViewControllerSavePressed(*summary);
    drain();
    EXPECT_TRUE(owner->saw("did save NO"));
    // The failed save must not leave the summary marked as saved. The root goes back to the list
    // all the same and lets the session go, instead of waiting for a confirmation that will not
    // come.
    EXPECT_FALSE(summary->didAutosaveWorkout());
    EXPECT_TRUE(confirmations.empty());
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    EXPECT_EQ(controller->sessionActivity(), nullptr);
    EXPECT_TRUE(logs().contains("[WRKT] Summary save failed, returning to the activity list"));
}

// Once the store has the workout, the summary shows it as saved (Done and the saved footer under
// the confirmation), and nothing saves it again.
TEST_F(RootTest, ASavedSummaryShowsAsSavedAndIsNotSavedAgain) {
    makeController();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    controller->summaryTableViewControllerSavePressed(*summary);
    // Not before the store answered: a failed save must not read as saved.
    EXPECT_FALSE(summary->didAutosaveWorkout());
    drain();
    ASSERT_TRUE(owner->saw("did save YES"));
    EXPECT_TRUE(summary->didAutosaveWorkout());
    EXPECT_EQ(summary->titleForFooterInSection(0), SRLLocalizedString("SUMMARY_AUTOSAVED"));
    const auto& rows = summary->rowTypesForTableRowIndex();
    // The saved summary has traded its Save row for a single Done row. Checking both counts rules
    // out a table that merely gained a row.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), SRLSummaryRowTypeSave), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), SRLSummaryRowTypeDone), 1);
    owner->trace.clear();
    // Tries both ways into an autosave, the suspension and the voice start. Neither may save a
    // workout the store already has.
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationSuspendedNotification);
    controller->resetForVeloraStartWorkout();
    EXPECT_FALSE(owner->saw("will save"));
    EXPECT_FALSE(logs().contains("[WRKT] Initiating autosave"));
}

TEST_F(RootTest, ASaveWithoutAnswerGivesUpOnTheConfirmation) {
    makeController();
    // The session never reached the store (no platform workout): its save is never answered.
    auto session = startSessionFromConfiguration();
    controller->activityDidCompleteWorkout(*session, workoutOfDuration(600), SRLSessionActivityEndReasonUser);
    controller->summaryTableViewControllerSavePressed(*controller->summaryViewController());
    // The root waits 10 s in all. After 9 s the summary is still there, and the tenth second makes
    // it give up and show the list without claiming that anything was saved.
    advance(9s);
    EXPECT_EQ(presentedKind(*controller), kSummary);
    advance(1s);
    drain();
    EXPECT_TRUE(confirmations.empty());
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
}

// A replaced workout's pages never stay when nothing replaces them.
TEST_F(RootTest, ADeclinedFirstUseAlertAfterAVoiceResetShowsTheList) {
    makeController();
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    // Twice the 60 s limit, so the replaced workout is one that gets saved and not discarded.
    runFor(120s, 1s);
    controller->resetForVeloraStartWorkout();
    firstUseAlert = ui::ViewController::create();
    controller->startWorkoutFromVeloraWithActivityType(outdoorRun(), openGoal());
    // The end of the replaced workout arrives while the alert is open. The root must not switch to
    // the list yet, since an okay would bring new pages right after it.
    drain();
    // The sheet is waiting for an answer: the pages stay under it.
    EXPECT_EQ(presentedKind(*controller), kPages);
    ASSERT_TRUE(alertCancel);
    advance(1s);
    controller->dismissViewController(false);
    // The answer is no, so nothing will replace the ended workout. It is this callback that has to
    // bring the list, because the end itself has already been dealt with.
    alertCancel();
    drain();
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
}

TEST_F(RootTest, AVoiceResetWithoutAStartShowsTheList) {
    makeController();
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    runFor(30s, 1s);
    // The voice request had no possible type: reset, and nothing started.
    controller->resetForVeloraStartWorkout();
    // The end arrives with no new session and no alert waiting, so the root goes to the list by
    // itself. Pages of an ended workout would otherwise stay on screen for good.
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
}

// Autosaved (the app was suspended) while the discard sheet asks: the sheet goes, and a late tap
// on its Discard throws nothing away.
TEST_F(RootTest, AnAutosaveWhileTheDiscardSheetAsksClosesIt) {
    makeController();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    // Uses the summary's own discard button, so the sheet is the real one and its Discard button
    // can be pressed later.
    summary->_onDiscardButton();
    drain();
    auto sheet = std::dynamic_pointer_cast<ui::VUKSideBySideButtonsAlertSheet>(controller->summaryAlertController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(controller->presentedViewController(), controller->summaryAlertController());
    owner->trace.clear();

    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationSuspendedNotification);
    drain();
    EXPECT_TRUE(owner->saw("will save"));
    EXPECT_TRUE(summary->didAutosaveWorkout());
    EXPECT_FALSE(controller->summaryAlertController());
    EXPECT_FALSE(controller->presentedViewController());

    // The sheet is closed, but the test still holds it and presses its button. The summary stays
    // silent because it is autosaved by now, which is why the root's log line must be missing
    // here.
    sheet->buttonsView()->primaryButton()->sendActions();
    drain();
    EXPECT_FALSE(logs().contains("[WRKT] Ignoring discard of an autosaved workout"));  // the summary said nothing
    // The same request sent straight to the root, past the summary. The root refuses it on its own
    // account, so the saved workout is protected at both places.
    controller->summaryTableViewControllerDiscardPressed(*summary);  // however it comes
    EXPECT_TRUE(logs().contains("[WRKT] Ignoring discard of an autosaved workout"));
    drain();
    EXPECT_FALSE(owner->saw("discard"));
    EXPECT_TRUE(owner->saw("did save YES"));
    EXPECT_EQ(presentedKind(*controller), kSummary);
    advance(1s);  // the sheet's slide, cut short, runs out
}

// The summary of a workout saved in the background, shown when the app comes back after a voice
// start began the next one: the running workout and its pages stay.
TEST_F(RootTest, ADelayedSummaryNeverTakesOverALiveWorkout) {
    makeController();
    auto first = startSessionFromConfiguration();
    first->resumeTracking();
    drain();
    runFor(120s, 1s);
    // Set before the end, because an end from another app puts off its summary only in the
    // background. The owner then keeps the workout for later.
    controller->setRunningInBackground(true);
    first->endTrackingWithEndReason(SRLSessionActivityEndReasonServerInitiated);
    drain();
    ASSERT_EQ(owner->delayed.size(), 1u);

    controller->resetForVeloraStartWorkout();
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    auto walking = controller->sessionActivity();
    ASSERT_TRUE(walking);
    walking->resumeTracking();
    drain();
    ASSERT_EQ(walking->state(), SRLSessionActivityStateRunning);

    controller->setRunningInBackground(false);
    controller->presentSummaryViewControllerWithWorkout(owner->delayed[0], true);
    // Holds whether or not the root puts up a summary here: if there is one, its Done is pressed
    // as well, and even that must leave the running walk alone.
    if (auto summary = controller->summaryViewController()) controller->summaryTableViewControllerDonePressed(*summary);
    drain();
    EXPECT_EQ(controller->sessionActivity(), walking);
    EXPECT_EQ(walking->state(), SRLSessionActivityStateRunning);
    EXPECT_EQ(presentedKind(*controller), kPages);
    EXPECT_EQ(controller->infoViewController()->sessionActivity(), walking);
    walking->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
    drain();
}

// In the store demo nothing is stored and nothing answers: Save shows "saved" at once.
TEST_F(RootTest, InTheStoreDemoSaveConfirmsAtOnce) {
    makeController();
    auto session = startSessionFromConfiguration();
    controller->activityDidCompleteWorkout(*session, workoutOfDuration(600), SRLSessionActivityEndReasonUser);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    // The switch is global and is turned off again at the end, so that later tests get a store
    // that answers.
    kestros::retaildemo::setStoreDemoModeForTesting(true);
    controller->summaryTableViewControllerSavePressed(*summary);
    // There is no drain before this check: with nothing to wait for, the confirmation comes within
    // the press, and the summary is marked as saved at the same time.
    EXPECT_EQ(confirmations, std::vector<double>{1.0});
    EXPECT_TRUE(summary->didAutosaveWorkout());
    ASSERT_TRUE(confirmationDismissed);
    confirmationDismissed();
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    kestros::retaildemo::setStoreDemoModeForTesting(false);
}

// A voice start above a summary that offers several types: the list takes the summary's place
// and the ended workout goes with it (it was autosaved), as when the summary completes.
TEST_F(RootTest, AReducedListAboveASummaryDropsItsEndedWorkout) {
    makeController();
    auto session = runAndEndByUser(61s);
    ASSERT_EQ(presentedKind(*controller), kSummary);
    // Autosaves the workout behind the summary. Its answer is still outstanding when the list
    // takes over, and the drain below must still bring it to the owner even though the root has
    // dropped the session.
    controller->resetForVeloraStartWorkout();
    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    controller->presentActivityConfigurationWithReducedActivityTypes({walk, outdoorRun()}, openGoal());
    drain();
    EXPECT_EQ(presentedKind(*controller), kConfiguration);
    EXPECT_EQ(controller->summaryViewController(), nullptr);
    EXPECT_EQ(controller->sessionActivity(), nullptr);
    EXPECT_TRUE(owner->saw("did save YES"));
    // Dropping the ended session must not look like a discard to the owner, as the workout has
    // been saved.
    EXPECT_FALSE(owner->saw("discard"));
}

}  // namespace
}  // namespace stridelo::roottest

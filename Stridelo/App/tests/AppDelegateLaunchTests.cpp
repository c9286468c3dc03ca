// The delegate's launch and crash recovery, recovery points, saving, and the privacy and
// store-demo notifications, on the manual clock.

#include "Stridelo/App/tests/AppDelegateTestSupport.h"

#include <filesystem>

#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/ui/Window.h"
#include "kestros/fitness/FitnessTracking.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/health/HealthError.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/ui/AppOnWake.h"
#include "kestros/ui/StatusBarItem.h"

namespace stridelo::apptest {
namespace {

namespace fs = std::filesystem;
using kestros::prefs::UserDefaults;

// Drives the app delegate through launches, session state changes, saves and system notifications,
// with a fake root controller that records what it is told. Much turns on the stored recovery
// point: a launch either resumes it or saves it as a workout, a successful save clears it, and a
// failed one keeps it for the next launch. The recovery file, the user defaults and the health
// service outlast a delegate, so a second launch within a test finds what the first one left. Work
// that finishes later needs drain, runFor or advance before it can be checked.
fs::path recoveryFile() { return kestros::root::path("/var/mobile/Library/Workout/recovery.data"); }

TEST_F(AppDelegateTest, LaunchWithoutPointShowsTheListAndStartsTheTimer) {
    launch();
    EXPECT_EQ(delegate->window()->rootViewController(), root);
    EXPECT_TRUE(root->has("background YES"));
    EXPECT_TRUE(root->has("configuration"));
    EXPECT_TRUE(delegate->hasRecoveryStoreTimer());
    EXPECT_EQ(delegate->application(), application);
    // The trace codes are compared as a whole list, so launch must record begin and then end, each
    // once, and no other trace point.
    std::vector<uint32_t> codes;
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint)) codes.push_back(r.metricId);
    EXPECT_EQ(codes, (std::vector<uint32_t>{kSRLTraceLaunchBegin, kSRLTraceLaunchEnd}));
}

// With tracking off, the launch stops at the disabled screen: the usual controller gets no call at
// all and no recovery timer runs.
TEST_F(AppDelegateTest, FitnessTrackingOffShowsTheDisabledScreenOnly) {
    trackingEnabled = false;
    launch();
    EXPECT_FALSE(delegate->sessionViewController());
    EXPECT_TRUE(root->calls.empty());
    EXPECT_EQ(delegate->window()->rootViewController()->className(), "FitnessTrackingDisabledViewController");
    EXPECT_FALSE(delegate->hasRecoveryStoreTimer());
}

// A point is resumed if it is young enough, the battery is not charging or full (unless the
// charger setting is on) and the launch is not from the voice assistant. Otherwise it is saved as
// a workout. With the default maximum, 59 minutes (3540 s) resumes and 61 minutes (3660 s) does
// not.
TEST_F(AppDelegateTest, RecoveryResumesOnlyYoungRunningPointsOnBattery) {
    struct Case {
        const char* name;
        double age;
        // The rows use 0 for undetermined, 1 for unplugged, 2 for charging and 3 for full.
        // Undetermined is treated like unplugged.
        int32_t battery;
        bool onCharger;
        // Replaces the default maximum age when present. The stored number is used as it stands:
        // with 10, a point of 11 s is too old, and with -5 no age can be small enough.
        std::optional<double> fakeMax;
        bool voiceLaunch;
        bool resumes;
    };
    const Case cases[] = {
        {"59 min unplugged", 59 * 60, 1, false, std::nullopt, false, true},
        {"59 min undetermined", 59 * 60, 0, false, std::nullopt, false, true},
        {"61 min", 61 * 60, 1, false, std::nullopt, false, false},
        {"charging", 60, 2, false, std::nullopt, false, false},
        {"full", 60, 3, false, std::nullopt, false, false},
        {"charging, recovery on charger", 60, 2, true, std::nullopt, false, true},
        {"fake maximum 10, 11 s", 11, 1, false, 10.0, false, false},
        {"fake maximum -5: the number stored, every point is old", 59 * 60, 1, false, -5.0, false, false},
        {"voice-assistant launch", 60, 1, false, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        // A new fake root for each row, so the calls checked below are this launch's own.
        root = std::make_shared<FakeRoot>();
        logs().clear();
        battery = c.battery;
        // Written in both directions, because the defaults carry over from row to row; the maximum
        // below is removed for the same reason when a row has none.
        UserDefaults::standard().setBool(c.onCharger, kSRLShouldRecoverWorkoutsOnChargerKey);
        if (c.fakeMax) UserDefaults::standard().setObject(kestros::plist::Value(*c.fakeMax), kSRLFakeMaxRecoveryTimeIntervalKey);
        else UserDefaults::standard().removeObject(kSRLFakeMaxRecoveryTimeIntervalKey);
        storeRunningPoint(c.age);
        // The health service is shared and gathers the saves of earlier rows, so the check is for
        // one more than before and not for a fixed number.
        const size_t savedBefore = kestros::health::HealthService::shared().savedWorkouts().size();
        // Built for every row but handed over only in the voice-assistant row; the others launch
        // with empty options.
        kestros::af::AFStartWorkoutRequest request;
        request.setWorkoutActivityType(kestros::af::kAFWorkoutActivityTypeRunning);
        request.setWorkoutLocationType(kestros::af::kAFWorkoutLocationTypeOutdoor);
        request.setSkipActivitySetup(true);
        launch(c.voiceLaunch ? voiceLaunchOptions(request) : kestros::plist::Value::dictionary({}));
        if (c.resumes) {
            EXPECT_TRUE(logs().contains("[WRKT] Resuming recovered workout, state=2"));
            ASSERT_TRUE(root->resumed);
            EXPECT_EQ(root->resumed->state(), SRLSessionActivityStateRunning);
            // A resumed workout takes the place of the start list, so the root must not be asked
            // for its configuration.
            EXPECT_FALSE(root->has("configuration"));
        } else {
            EXPECT_TRUE(logs().contains("[WRKT] Saving recovered workout, state=2"));
            EXPECT_FALSE(root->resumed);
            // The save finishes some time after launch. The point may be looked for only then,
            // since it is cleared on success.
            runFor(5s);
            EXPECT_EQ(kestros::health::HealthService::shared().savedWorkouts().size(), savedBefore + 1);
            EXPECT_FALSE(fs::exists(recoveryFile()));
            EXPECT_FALSE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
            // A voice launch brings a workout request of its own, so the start list is expected
            // only in the other rows.
            if (!c.voiceLaunch) {
                EXPECT_TRUE(root->has("configuration"));
            }
            // A recovered workout is saved quietly, without the summary shown after a normal end.
            EXPECT_FALSE(root->has("summary saved"));
        }
        // Released before the next row changes the defaults and stores its point, so the old
        // delegate takes no part in that.
        delegate.reset();
    }
}

// Resuming uses the point up. Nothing is saved or discarded between the two launches, yet the
// second one shows the start list.
TEST_F(AppDelegateTest, APointIsOfferedOnce) {
    storeRunningPoint(60);
    launch();
    ASSERT_TRUE(root->resumed);
    root = std::make_shared<FakeRoot>();
    launch();
    EXPECT_FALSE(root->resumed);
    EXPECT_TRUE(root->has("configuration"));
}

TEST_F(AppDelegateTest, BatteryMonitoringIsOnOnlyWhileRead) {
    storeRunningPoint(60);
    launch();
    // One switch on and one off, in that order, so monitoring does not stay on after launch has
    // read the state.
    EXPECT_EQ(monitoring, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs().contains("[WRKT] Current battery state=1"));
}

TEST_F(AppDelegateTest, AFailedSaveOfARecoveredWorkoutKeepsThePointAndShowsAnError) {
    // Two hours is past the default maximum, so this launch saves the point and does not resume
    // it.
    storeRunningPoint(2 * 3600);
    // Fails one save only, which is why the second launch below can succeed without the failure
    // being taken back.
    kestros::health::HealthService::shared().failNext(kestros::health::HealthOperation::Save,
                                                      kestros::Error("HealthErrorDomain", 3, "disk full"));
    launch();
    // The save fails within the first second; the notice then holds for its 3 s.
    runFor(1s);
    EXPECT_TRUE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
    EXPECT_TRUE(fs::exists(recoveryFile()));
    EXPECT_TRUE(logs().contains("[WRKT] Workout save failed, keeping recovery point"));
    // The wearer sees it: the interaction notice in a window at the status bar's level.
    std::shared_ptr<SRLSessionInteractionAlertView> notice;
    // The notice is in a window of its own and not under the root controller, so the visible
    // windows are searched for it.
    for (const auto& w : kestros::ui::Window::visibleWindows()) {
        if (w->level() != kestros::ui::WindowLevel::kStatusBar || !w->rootViewController()) continue;
        std::vector<kestros::ui::ViewPtr> views{w->rootViewController()->view()};
        // Goes through the view tree level by level. The list grows inside the loop, so it is
        // walked by index; the bound of 1000 stops a very large tree.
        for (size_t i = 0; i < views.size() && i < 1000 && !notice; ++i) {
            notice = std::dynamic_pointer_cast<SRLSessionInteractionAlertView>(views[i]);
            for (const auto& sub : views[i]->subviews()) views.push_back(sub);
        }
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->titleLabel()->text(), SRLLocalizedString("WORKOUT_SAVE_FAILED_TITLE"));
    EXPECT_FALSE(notice->titleLabel()->text().empty());
    runFor(4s);
    // Looked at after the notice's time is over: a failed save must not leave its workout as the
    // last one done.
    EXPECT_FALSE(root->goalStore()->cachedLastWorkout());
    // The next launch tries again and succeeds.
    root = std::make_shared<FakeRoot>();
    // The point kept by the failed save is all the second launch has to work from; success clears
    // it and sets the last workout.
    launch();
    runFor(5s);
    EXPECT_FALSE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
    EXPECT_TRUE(root->goalStore()->cachedLastWorkout());
}

// A workout this app ended and failed to save is saved again by the next launch, never resumed,
// however young its point and whatever the battery then says.
TEST_F(AppDelegateTest, AWorkoutWhoseSaveFailedIsSavedAgainNotResumed) {
    // At 60 s the point is young enough to be resumed, so the charging battery is what sends the
    // first launch to the save.
    storeRunningPoint(60);
    battery = 2;  // charging: the save path
    kestros::health::HealthService::shared().failNext(kestros::health::HealthOperation::Save,
                                                      kestros::Error("HealthErrorDomain", 3, "disk full"));
    launch();
    runFor(5s);
    ASSERT_TRUE(logs().contains("[WRKT] Workout save failed, keeping recovery point"));
    ASSERT_TRUE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
    // Emptied so that the checks on saving and resuming below read the second launch only.
    logs().clear();
    // Unplugged, not forced, the point younger than the maximum.
    battery = 1;
    // Dropping the delegate stands for the end of the process: what the next launch knows has to
    // come from stored data.
    delegate.reset();
    root = std::make_shared<FakeRoot>();
    launch();
    runFor(5s);
    EXPECT_TRUE(logs().contains("[WRKT] Saving recovered workout"));
    EXPECT_FALSE(logs().contains("[WRKT] Resuming recovered workout"));
    EXPECT_FALSE(root->resumed);
    EXPECT_FALSE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
    // The pending-save entry must go together with the point once the save succeeds.
    EXPECT_FALSE(kestros::prefs::UserDefaults::standard().objectForKey(kSRLRecoveryPointPendingSaveKey));
    EXPECT_TRUE(root->goalStore()->cachedLastWorkout());
}

TEST_F(AppDelegateTest, SaveAssertionIsKeyedByUUIDAndAWorkoutCountsOnce) {
    launch();
    startRunning();
    // The root is given the same session that the delegate is told about, as the app's own
    // controller would hold it.
    root->session = session;
    auto workout = session->activeWorkout();
    ASSERT_TRUE(workout);
    delegate->activityWillSaveWorkout(*session, workout);
    // The assertions are kept by the workout's UUID string, so will-save and did-save for the same
    // workout meet at the same entry.
    ASSERT_EQ(delegate->saveTaskIdentifiersForActivities().count(workout->uuid().string()), 1u);
    // Held here as well, so it can still be asked for its state after the delegate has replaced
    // it.
    auto assertion = delegate->saveTaskIdentifiersForActivities().at(workout->uuid().string());
    EXPECT_EQ(assertion->assertion()->name(), "WorkoutBackgroundSave");
    EXPECT_TRUE(logs().contains("[WRKT] Grabbed assertion for background save"));
    // A second will-save replaces it (the first is invalidated).
    delegate->activityWillSaveWorkout(*session, workout);
    EXPECT_TRUE(assertion->isInvalidated());
    EXPECT_TRUE(logs().contains("already taken (will be invalidated)"));
    // Nothing is cached or counted before the save's answer.
    EXPECT_FALSE(root->goalStore()->cachedLastWorkout());
    delegate->activityDidSaveWorkout(*session, workout, true);
    // Sent a second time on purpose. The first answer has already removed the assertion and
    // counted the workout, so the repeat must change nothing.
    delegate->activityDidSaveWorkout(*session, workout, true);
    EXPECT_TRUE(delegate->saveTaskIdentifiersForActivities().empty());
    ASSERT_TRUE(root->goalStore()->cachedLastWorkout());
    EXPECT_EQ(root->goalStore()->cachedLastWorkout()->uuid(), workout->uuid());
    int64_t total = 0;
    // Adds up the counts of all kinds, so a repeat entered under another key would show too.
    for (const auto& [key, count] : root->goalStore()->_workoutOccurenceDict()) total += count;
    EXPECT_EQ(total, 1);
}

TEST_F(AppDelegateTest, SaveAssertionTimesOutAfter180Seconds) {
    launch();
    startRunning();
    auto workout = session->activeWorkout();
    delegate->activityWillSaveWorkout(*session, workout);
    // Still held at 179 s. At 181 s the 180 s time-out has passed, and the entry itself must be
    // gone from the map, not just invalidated.
    advance(179s);
    EXPECT_EQ(delegate->saveTaskIdentifiersForActivities().size(), 1u);
    advance(2s);
    EXPECT_TRUE(delegate->saveTaskIdentifiersForActivities().empty());
}

TEST_F(AppDelegateTest, AWorkoutWithoutUUIDStoresNoAssertion) {
    launch();
    makeSession();
    // Without a workout there is no UUID to serve as key, so nothing is stored and the log line is
    // the only sign.
    delegate->activityWillSaveWorkout(*session, nullptr);
    EXPECT_TRUE(delegate->saveTaskIdentifiersForActivities().empty());
    EXPECT_TRUE(logs().contains("[WRKT] Trying to grab task completion for workout with nil UUID, please file a vorrel!"));
}

// Takes one session from not begun through running and paused to ended, telling the delegate after
// each change. The order matters, because each step checks what the one before it left held.
TEST_F(AppDelegateTest, StateChangesDriveTimerAssertionsBacklightAndAppOnWake) {
    launch();
    makeSession();
    root->session = session;
    root->background = true;
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    EXPECT_TRUE(logs().contains("[WRKT] Creating new backlight assertion"));
    ASSERT_TRUE(delegate->backlightAssertion());
    EXPECT_TRUE(delegate->appOnWakeIdentifier());
    // The same state again, with the backlight assertion still held: it is prolonged and no second
    // one is made.
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    EXPECT_TRUE(logs().contains("[WRKT] Tickling backlight assertion"));

    startRunning();
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    ASSERT_TRUE(delegate->backgroundAssertion());
    // The assertion for a running workout has flags 3 and the app's name, unlike the one for a
    // save, which has flags 1 and a name of its own.
    EXPECT_EQ(delegate->backgroundAssertion()->flags(), 3u);
    EXPECT_EQ(delegate->backgroundAssertion()->reason(), 10004);
    EXPECT_EQ(delegate->backgroundAssertion()->name(), "com.quillon.Stridelo");
    EXPECT_TRUE(delegate->hasRecoveryStoreTimer());
    EXPECT_TRUE(logs().contains("[WRKT] Storing recovery point, state=2"));
    EXPECT_TRUE(kestros::ui::VUKApplicationStatusBar::shared().currentItem()->committedState().timeHidden);
    // The backlight assertion runs out with time alone, without another state change.
    advance(3s);
    EXPECT_FALSE(delegate->backlightAssertion());
    EXPECT_TRUE(logs().contains("[WRKT] Releasing backlight assertion"));

    // A paused workout needs neither the recovery timer nor the background assertion, so both go
    // while the session still exists.
    session->pauseTracking();
    drain();
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    EXPECT_FALSE(delegate->hasRecoveryStoreTimer());
    EXPECT_FALSE(delegate->backgroundAssertion());

    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateEnded);
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    // Ending undoes what the earlier steps set up: the app no longer comes up on wake and the
    // status bar shows the time again.
    EXPECT_FALSE(delegate->appOnWakeIdentifier());
    EXPECT_FALSE(kestros::ui::VUKAppOnWake::shared().isAppOnWake());
    EXPECT_FALSE(kestros::ui::VUKApplicationStatusBar::shared().currentItem()->committedState().timeHidden);
    EXPECT_TRUE(logs().contains("[WRKT] Session reported to be in non-active state"));
}

// Points are kept for a workout in session or ended, never one not yet begun; a lock change
// stores one; a discarded workout's point goes.
TEST_F(AppDelegateTest, RecoveryPointsFollowTheStateTheLockAndADiscard) {
    launch();
    makeSession();
    root->session = session;
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    // The session exists but has not begun, so neither a log line nor a file may appear.
    EXPECT_FALSE(logs().contains("[WRKT] Storing recovery point"));
    EXPECT_FALSE(fs::exists(recoveryFile()));
    startRunning();
    // Set to agree with the callback's argument, since the delegate is given both the controller
    // and the new value.
    root->locked = true;
    delegate->strideloViewControllerDidChangeScreenToLocked(*root, true);
    EXPECT_TRUE(logs().contains("Session UI locked state changed - triggering new recovery point"));
    EXPECT_TRUE(logs().contains("[WRKT] Storing recovery point, state=2"));
    ASSERT_TRUE(fs::exists(recoveryFile()));
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // Emptied so that the line with state=3 must come from the state change that follows.
    logs().clear();
    delegate->strideloViewControllerDidChangeStateForActivity(*root, session);
    EXPECT_TRUE(logs().contains("[WRKT] Storing recovery point, state=3"));
    // An ended workout still has its point until it is saved or discarded. Discarding removes the
    // file and also the store's record of an active point.
    delegate->activityDidDiscardWorkout(*session, session->activeWorkout());
    EXPECT_TRUE(logs().contains("[WRKT] Clearing recovery point"));
    EXPECT_FALSE(fs::exists(recoveryFile()));
    EXPECT_FALSE(SRLSessionActivityRecoveryStore().hasActiveRecoveryPoint());
}

TEST_F(AppDelegateTest, RecoveryPointsEvery15SecondsWhileRunningButNotInStoreDemo) {
    launch();
    startRunning();
    root->session = session;
    // Emptied after the start, so the counts below hold only what the timer stores.
    logs().clear();
    runFor(15s);
    EXPECT_EQ(logs().count("[WRKT] Storing recovery point, state=2"), 1u);
    runFor(15s);
    EXPECT_EQ(logs().count("[WRKT] Storing recovery point, state=2"), 2u);
    // Switched on while the timer is already running: its next turn stores nothing, so the mode
    // counts at each turn and not just at launch.
    storeDemo = true;
    runFor(15s);
    EXPECT_EQ(logs().count("[WRKT] Storing recovery point, state=2"), 2u);
}

TEST_F(AppDelegateTest, ResignWhileRunningTakesTheAppAssertionAndBecomingActiveDropsIt) {
    launch();
    startRunning();
    root->session = session;
    delegate->applicationWillResignActive(*application);
    EXPECT_TRUE(root->background);
    ASSERT_TRUE(delegate->backgroundAssertion());
    // A reference of the test's own shows that the delegate invalidates the assertion and does not
    // merely let go of it.
    auto held = delegate->backgroundAssertion();
    EXPECT_TRUE(held->isValid());
    EXPECT_TRUE(logs().contains("[WRKT] Obtained background assertion"));
    delegate->applicationDidBecomeActive(*application);
    EXPECT_FALSE(root->background);
    EXPECT_FALSE(delegate->backgroundAssertion());
    EXPECT_FALSE(held->isValid());
    EXPECT_TRUE(logs().contains("[WRKT] didBecomeActive - invalidating background assertion"));
    // The user activity is looked at only after pending work has run.
    drain();
    ASSERT_TRUE(delegate->userActivity());
    EXPECT_TRUE(delegate->userActivity()->isCurrent());
}

// "Obtained" is the log of a granted assertion only.
TEST_F(AppDelegateTest, ARefusedAppAssertionIsNotLoggedAsObtained) {
    launch();
    startRunning();
    root->session = session;
    kestros::scene::ProcessAssertion::setRefuseAcquisitionForTests(true);
    delegate->applicationWillResignActive(*application);
    // Lifted straight after the one call under test, because the refusal is static and would apply
    // to later acquisitions.
    kestros::scene::ProcessAssertion::reset_();
    EXPECT_TRUE(logs().contains("[WRKT] Failed to acquire background assertion"));
    EXPECT_FALSE(logs().contains("[WRKT] Obtained background assertion"));
}

TEST_F(AppDelegateTest, DelayedSummaryIsShownWhenTheAppBecomesActive) {
    launch();
    // Without a workout there is nothing to show later, so the flag stays off.
    delegate->strideloViewControllerDelaySummaryForWorkout(*root, nullptr);
    EXPECT_FALSE(delegate->shouldPresentSummaryWhenActive());
    startRunning();
    // The running session supplies a workout with an end date, so the delayed summary has
    // something to show without the session being ended.
    auto workout = session->_workoutCopyForSummaryWithEndDate(kestros::time::absoluteTime());
    delegate->strideloViewControllerDelaySummaryForWorkout(*root, workout);
    EXPECT_TRUE(delegate->shouldPresentSummaryWhenActive());
    delegate->applicationDidBecomeActive(*application);
    EXPECT_TRUE(root->has("summary saved"));
    // The flag is cleared once the summary is shown, or each later activation would bring it up
    // again.
    EXPECT_FALSE(delegate->shouldPresentSummaryWhenActive());
}

// The same notification is posted twice and only the poster's entitlement differs. The first post
// is logged and ignored, the second ends the app with status 0.
TEST_F(AppDelegateTest, OnlyAnEntitledPosterEndsTheAppOnAPrivacyChange) {
    launch();
    kestros::notify::SystemCenter::shared().post(kSRLHealthPrivacyPreferencesChangedNotification);
    drain();
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(logs().contains("unentitled poster"));
    entitledPoster = kSRLHealthPrivacyPosterEntitlement;
    kestros::notify::SystemCenter::shared().post(kSRLHealthPrivacyPreferencesChangedNotification);
    drain();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(logs().contains("[WRKT] Privacy preferences changed, killing app"));
}

// The mode is on but no notification name can be had. The launch logs this and goes on to the
// start list.
TEST_F(AppDelegateTest, AMissingStoreDemoLibraryIsLoggedNotAnAbort) {
    storeDemo = true;
    launch();
    EXPECT_TRUE(logs().contains("[WRKT] Running in Store Demo Mode"));
    EXPECT_TRUE(logs().contains("[WRKT] Cannot load the store demo notification name: no such library"));
    EXPECT_TRUE(root->has("configuration"));
}

TEST_F(AppDelegateTest, StoreDemoNotificationResetsTheSessionOnlyFromItsPoster) {
    storeDemo = true;
    storeDemoName = "com.quillon.storedemo.startplayingdemomovie";
    std::vector<int> exited;
    // Takes the place of the real process exit, so the reset can be seen as a recorded status
    // while the test goes on.
    SRLSessionActivity::setProcessExitHandler([&](int status) { exited.push_back(status); });
    launch();
    startRunning();
    root->session = session;
    kestros::notify::SystemCenter::shared().post(*storeDemoName);
    drain();
    EXPECT_TRUE(exited.empty());
    entitledPoster = kSRLStoreDemoPosterEntitlement;
    kestros::notify::SystemCenter::shared().post(*storeDemoName);
    // The reset ends the process only after some time, so the clock runs on before the status is
    // checked.
    runFor(3s);
    EXPECT_EQ(exited, std::vector<int>{0});
}

// The store-demo support library root install places: its name reaches the delegate, and an
// entitled post of it resets the running session.
TEST_F(AppDelegateTest, TheInstalledStoreDemoLibraryNamesTheNotificationThatResetsTheSession) {
    const std::filesystem::path library = kestros::root::path(kSRLStoreDemoSupportLibraryPath);
    std::filesystem::create_directories(library.parent_path());
    // The library goes to its device path under the test's root, where the delegate looks for it.
    // overwrite_existing lets the copy succeed if a file is already there.
    std::filesystem::copy_file(STRIDELO_STORE_DEMO_LIBRARY, library, std::filesystem::copy_options::overwrite_existing);
    storeDemo = true;
    std::vector<int> exited;
    SRLSessionActivity::setProcessExitHandler([&](int status) { exited.push_back(status); });
    auto p = platform();
    p.storeDemoNotificationName = nullptr;  // the platform's: the library at its device path
    // Built by hand and not through launch, because this delegate needs the changed platform.
    delegate = std::make_shared<SRLStrideloDelegate>(p);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(*application, kestros::plist::Value::dictionary({})));
    drain();
    EXPECT_TRUE(logs().contains("[WRKT] Running in Store Demo Mode"));
    EXPECT_FALSE(logs().contains("[WRKT] Cannot load the store demo notification name"));
    startRunning();
    root->session = session;
    entitledPoster = kSRLStoreDemoPosterEntitlement;
    // The test never tells the delegate this name. If the library gave another one, the post would
    // reach nobody and no exit would be recorded.
    kestros::notify::SystemCenter::shared().post("com.quillon.retaildemo.startPlayingDemoMovie");
    runFor(3s);
    EXPECT_EQ(exited, std::vector<int>{0});
}

}  // namespace
}  // namespace stridelo::apptest

// The root controller while a workout runs: milestones held while the screen is dark, haptics,
// the press-force menu, the hardware button, the screen lock, the activity alert suppression and
// the status bar's pulse while paused.

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/App/tests/RootTestSupport.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/wlx/WLXSButtonListener.h"

namespace stridelo::roottest {
namespace {

// The date is left to the caller because the root judges an event by its age once the screen
// lights up. Passing absoluteTime() makes the event brand new, and the test can then age it with
// advance().
std::shared_ptr<SRLSessionActivityProgressEvent> event(int32_t type, double value, double date) {
    return std::make_shared<SRLSessionActivityProgressEvent>(nullptr, kestros::fitness::DistanceType::WalkingRunning, type,
                                                             value, date);
}

class RootRunningTest : public RootTest {
protected:
    // A root with the pages of a running outdoor run.
    void startRunning() {
        // The order matters: the root must exist before the configuration can hand it a session,
        // and resumeTracking() only asks for the start. The state reads Running after drain() has
        // let the queued work arrive, so a test that skipped the drain would act on a workout that
        // is not yet under way.
        makeController();
        session = startSessionFromConfiguration();
        session->resumeTracking();
        drain();
        ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    }
    // The fixture holds its own reference so that a test can still look at the session after the
    // root has been destroyed, as the last test on this fixture does.
    std::shared_ptr<SRLSessionActivity> session;
};

// Walks one pending slot through its rules: shown at once while lit, replaced by a later event of
// the same type, kept against a less important type, and emptied when the screen comes back. The
// root holds a single event rather than a queue, so whichever one wins here is the one the wearer
// gets to see.
TEST_F(RootRunningTest, MilestonesWhileTheScreenIsDarkWaitForIt) {
    startRunning();
    auto pages = controller->infoViewController();
    const double now = kestros::time::absoluteTime();

    // Screen on: shown at once, with the progress haptic.
    controller->activityDidReachProgressEvent(*session, event(SRLSessionActivityProgressTypeDistance, 1000, now), nullptr);
    EXPECT_TRUE(pages->isDisplayingProgressEvent());
    EXPECT_EQ(soundsStarted(), std::vector<SystemSoundID>{1431});
    // Gives the first milestone time to leave the pages. Otherwise the checks further down that
    // nothing is being displayed would see this one instead of the held one.
    advance(10s);
    runFor(1s);

    // Screen off: two of one type keep the later; a less important one is dropped.
    controller->backlightDidChange(3, 1);
    EXPECT_EQ(controller->lastBacklightStatus(), 1);
    auto first = event(SRLSessionActivityProgressTypeHalfway, 2500, kestros::time::absoluteTime());
    controller->activityDidReachProgressEvent(*session, first, nullptr);
    advance(1s);
    // Same type and same value as the first, so only the pointer tells them apart. The comparison
    // below therefore proves that the object itself was swapped and not merely kept because it
    // looks equal.
    auto later = event(SRLSessionActivityProgressTypeHalfway, 2500, kestros::time::absoluteTime());
    controller->activityDidReachProgressEvent(*session, later, nullptr);
    EXPECT_EQ(controller->pendingProgressEvent(), later);
    // This one is newer than the pending event and still loses: between different types importance
    // decides, and a distance ranks below the halfway mark. The sound and the log are unaffected
    // by what the slot keeps, so the refusal is checked through its log line.
    controller->activityDidReachProgressEvent(*session, event(SRLSessionActivityProgressTypeDistance, 2000,
                                                              kestros::time::absoluteTime()), nullptr);
    EXPECT_EQ(controller->pendingProgressEvent(), later);
    EXPECT_TRUE(logs().contains("[WRKT] Ignoring less important progress event"));
    EXPECT_FALSE(pages->isDisplayingProgressEvent());

    // On within 15 s: shown 200 ms later.
    advance(5s);
    controller->backlightDidChange(1, 3);
    EXPECT_TRUE(logs().contains("[WRKT] Backlight went from off to on"));
    EXPECT_EQ(controller->pendingProgressEvent(), nullptr);
    advance(199ms);
    EXPECT_FALSE(pages->isDisplayingProgressEvent());
    advance(1ms);
    EXPECT_TRUE(pages->isDisplayingProgressEvent());
}

TEST_F(RootRunningTest, AMilestoneOlderThan15sIsNeverShown) {
    startRunning();
    auto pages = controller->infoViewController();
    controller->backlightDidChange(3, 1);
    controller->activityDidReachProgressEvent(
        *session, event(SRLSessionActivityProgressTypeCompletion, 5000, kestros::time::absoluteTime()), nullptr);
    // The haptic is not held back with the picture: the completion sound has started although the
    // screen is dark. Only the display waits for the light.
    EXPECT_EQ(soundsStarted(), std::vector<SystemSoundID>{1430});
    // One second past the limit: 16 s against 15 s. The event must be thrown away and not merely
    // skipped, or it would come up at some later lighting, which is why the empty slot is checked
    // as well.
    advance(16s);
    // Status 2 counts as on too, since the change from 1 to 2 consumes the pending event just as 1
    // to 3 does. The following second is far longer than the 200 ms delay, so a display that was
    // still scheduled would have appeared by then.
    controller->backlightDidChange(1, 2);
    advance(1s);
    EXPECT_FALSE(pages->isDisplayingProgressEvent());
    EXPECT_EQ(controller->pendingProgressEvent(), nullptr);

    // A change that is not off-to-on leaves a pending event alone.
    controller->backlightDidChange(2, 1);
    auto pending = event(SRLSessionActivityProgressTypeDistance, 1000, kestros::time::absoluteTime());
    controller->activityDidReachProgressEvent(*session, pending, nullptr);
    controller->backlightDidChange(0, 1);
    EXPECT_EQ(controller->pendingProgressEvent(), pending);
}

// Calls the haptic step directly, without a milestone being displayed. Types 1 and 2 share one
// sound and type 3 has its own, while 0 and 7 stand for types without a haptic and must start
// nothing at all.
TEST_F(RootRunningTest, HapticsByProgressType) {
    startRunning();
    struct Case {
        int32_t type;
        std::vector<SystemSoundID> sounds;
    } cases[] = {{1, {1431}}, {2, {1431}}, {3, {1430}}, {0, {}}, {7, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The recorder adds up sounds across calls, so without clearing it the second case would
        // find its own sound behind that of the first.
        kestros::audio::clearRecordedSounds();
        controller->_performHapticAlertWithProgressEvent(event(c.type, 1, kestros::time::absoluteTime()));
        EXPECT_EQ(soundsStarted(), c.sounds);
    }
}

// Keeps the menu's order, because the tests select items by index and the position of a title is
// part of what they check.
std::vector<std::string> titles(const ui::VUKActionController& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu.actionGroup()->items()) out.push_back(i.title);
    return out;
}

// Follows one workout through its menu: pause, lock, resume, end. A menu describes the moment it
// was built, so after a change of state the test asks the root for a new one instead of reading
// the old one again.
TEST_F(RootRunningTest, TheMenuListsEndPauseOrResumeAndLock) {
    startRunning();
    kestros::metrics::recorder().clear();
    auto menu = controller->actionController();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{SRLLocalizedString("WORKOUT_QUASS_END"), SRLLocalizedString("WORKOUT_QUASS_PAUSE"),
                                                       SRLLocalizedString("WORKOUT_QUASS_LOCK")}));
    // A reference into the group that menu owns. It is good only as long as menu keeps that group
    // alive, so it is not used after menu is assigned again below.
    const auto& items = menu->actionGroup()->items();
    EXPECT_EQ(items[0].tag, kSRLMenuStopActionTag);
    EXPECT_EQ(items[0].imageName, "stop");
    EXPECT_EQ(items[1].imageName, "pause");
    EXPECT_EQ(items[2].imageName, "lock");
    // Each display's own glyphs: the smaller display's "-compact" pictures, the larger's the
    // shared ones (it has no "-regular" of its own).
    struct Case {
        ui::DeviceVariant variant;
        ui::Size size;
    } cases[] = {{ui::DeviceVariant::Compact, {28, 28}}, {ui::DeviceVariant::Regular, {32, 32}}};
    // The main screen is shared by the whole process. Its variant is remembered here and put back
    // after the loop, or the tests that run later would get the last case's display.
    const auto variant = ui::Screen::main().variant();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        ui::Screen::main().setVariant(c.variant);
        // The menu is built anew after the variant has been set, so that its pictures are looked
        // up for that display. The sizes tell the two sets apart: 28 points square on the compact
        // one and 32 on the regular one.
        auto shown = controller->actionController();
        ASSERT_TRUE(shown);
        for (const auto& i : shown->actionGroup()->items()) {
            ASSERT_TRUE(i.image) << i.imageName;
            EXPECT_EQ(i.image->size(), c.size) << i.imageName;
        }
    }
    ui::Screen::main().setVariant(variant);
    // The menus built in the loop have left their own traces. Clearing them makes the comparison
    // below cover exactly one call of actionController().
    kestros::metrics::recorder().clear();
    menu = controller->actionController();
    EXPECT_EQ(menu->actionGroup()->actionStyle(), 0);
    // Asked directly, the root traces the build first and the permission check second, so the
    // check is made from inside the build. On a real press, tested further down, the check is
    // traced first because the press asks for permission before it asks for a menu.
    EXPECT_EQ(traceCodes(), (std::vector<uint32_t>{kSRLTraceMenuBuilt, kSRLTraceMenuCanProvide}));
    EXPECT_TRUE(logs().contains("[WRKT] canProvideActionController returning YES for state 2, displaying UI session controls NO"));

    // Pause from the menu; the menu then offers resume; lock makes it offer unlock.
    menu->selectItemAtIndex(1);
    drain();
    EXPECT_TRUE(logs().contains("[WRKT] User initiated pausing"));
    EXPECT_EQ(session->state(), SRLSessionActivityStatePaused);
    menu = controller->actionController();
    // Locking takes effect within the selection, without a drain. Index 2 is the lock item in both
    // states; only its title changes with the lock, as index 1 changes with the pause.
    menu->selectItemAtIndex(2);
    EXPECT_TRUE(controller->isScreenLocked());
    EXPECT_EQ(titles(*controller->actionController())[1], SRLLocalizedString("WORKOUT_QUASS_RESUME"));
    EXPECT_EQ(titles(*controller->actionController())[2], SRLLocalizedString("WORKOUT_QUASS_UNLOCK"));
    // The screen is still locked here. The lock keeps touches off the pages but does not take the
    // menu away, so the workout can be resumed without unlocking first.
    controller->actionController()->selectItemAtIndex(1);
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);

    // End: the action traces at once, the end itself runs on the next main-queue turn.
    menu = controller->actionController();
    kestros::metrics::recorder().clear();
    menu->selectItemAtIndex(0);
    // Before the drain only the tap itself has been traced and the workout is still running. After
    // it the begin and end traces follow in order. A change that ended the session inside the
    // selection would fail on the first of these two lists.
    EXPECT_EQ(traceCodes(), std::vector<uint32_t>{kSRLTraceMenuStopAction});
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    drain();
    EXPECT_EQ(traceCodes(), (std::vector<uint32_t>{kSRLTraceMenuStopAction, kSRLTraceMenuStopSessionBegin, kSRLTraceMenuStopSessionEnd}));
    EXPECT_TRUE(logs().contains("[WRKT] Stopping session activity from willSelectActionItem"));
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    // No workout runs now: no menu.
    EXPECT_FALSE(controller->canProvideActionController());
    EXPECT_EQ(controller->actionController(), nullptr);

    menu = nullptr;
    // The cancel callback gets an empty menu that the root did not build, so the log line cannot
    // depend on the root recognising its own menu.
    controller->actionControllerDidCancel(*ui::VUKActionController::create(ui::VUKActionGroup::create({})));
    EXPECT_TRUE(logs().contains("[WRKT] User cancelled QUASS"));
}

TEST_F(RootRunningTest, TheMenuIsRefusedWhileThePagesShowTheirControls) {
    startRunning();
    auto pages = controller->infoViewController();
    // Drives the paging callback by hand, as if the wearer had swiped to page 0, which is where
    // the session controls are. The assertion after it matters: the workout is running, so the
    // visible controls are the one reason left for the refusal.
    pages->pagingTransitionControllerDidTransitionToPage(*pages->transitionController(), 0);
    ASSERT_TRUE(pages->sessionControlsVisible());
    EXPECT_FALSE(controller->canProvideActionController());
    EXPECT_EQ(controller->actionController(), nullptr);
    EXPECT_TRUE(logs().contains("displaying UI session controls YES"));
}

// A session alone is not enough. The first check has no session, the second has one that was
// configured but not started, and both refuse the menu.
TEST_F(RootTest, TheMenuIsRefusedWithoutAWorkout) {
    makeController();
    EXPECT_FALSE(controller->canProvideActionController());
    auto session = startSessionFromConfiguration();
    EXPECT_FALSE(controller->canProvideActionController());  // NotStarted
}

TEST_F(RootTest, HardwareButtonTapPausesAndResumes) {
    // The preference has to be set before the root is made, because the root reads it while
    // setting up and registers its handlers then. The long-press control has a preference of its
    // own, so its handler must be absent here.
    appDefaults().setBool(true, kSRLHardwareButtonPauseEnabledKey);
    makeController();
    EXPECT_TRUE(logs().contains("[WRKT] Enabling hardware button pause control"));
    EXPECT_FALSE(logs().contains("screen lock control"));
    ASSERT_TRUE(controller->physicalButtonListener());
    EXPECT_TRUE(controller->physicalButtonListener()->hasHandler(2, 2));
    EXPECT_FALSE(controller->physicalButtonListener()->hasHandler(2, 6));

    // Collects what the root tells the button service for each tap: true leaves the tap to the
    // system, false means the root has used it.
    std::vector<bool> answers;
    auto tap = [&] {
        kestros::wlx::WLXSButtonListener::deliverButtonEvent(2, 2, [&](bool left) { answers.push_back(left); });
        drain();
    };
    tap();  // no session: left to the system
    auto session = startSessionFromConfiguration();
    session->resumeTracking();
    drain();
    tap();
    EXPECT_EQ(session->state(), SRLSessionActivityStatePaused);
    tap();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The taps before this one have already flashed, so the count is taken here to show that the
    // tap after the end adds nothing.
    const auto flashesBefore = flashes.size();
    tap();  // ended: nothing happens
    EXPECT_EQ(flashes.size(), flashesBefore);
    // One answer per tap, in order: no session gives true, the pause and the resume give false,
    // and the ended workout gives true again.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true}));
    ASSERT_GE(flashes.size(), 2u);
    EXPECT_EQ(flashes[0], (Flash{SRLLocalizedString("WORKOUT_PAUSED_FLASH_TITLE"), "", 3}));
    EXPECT_EQ(flashes[1], (Flash{SRLLocalizedString("WORKOUT_RESUMED_FLASH_TITLE"), "", 3}));
}

// With the control switched off there is no listener at all, rather than a listener without
// handlers, so the root does not take part in the button's delivery.
TEST_F(RootTest, HardwareButtonIsLeftAloneWithoutThePreferences) {
    appDefaults().setBool(false, kSRLHardwareButtonPauseEnabledKey);
    makeController();
    EXPECT_EQ(controller->physicalButtonListener(), nullptr);
    EXPECT_FALSE(logs().contains("Enabling hardware button"));
}

TEST_F(RootTest, HardwareButtonLongPressTogglesTheLock) {
    appDefaults().setBool(true, kSRLHardwareButtonScreenLockEnabledKey);
    makeController();
    EXPECT_TRUE(logs().contains("[WRKT] Enabling hardware button screen lock control"));
    std::vector<bool> answers;
    auto press = [&] {
        kestros::wlx::WLXSButtonListener::deliverButtonEvent(2, 6, [&](bool left) { answers.push_back(left); });
        drain();
    };
    press();  // no session
    // The session is configured but not started, and that is enough for the lock: unlike the menu,
    // the long press does not ask for a running workout.
    startSessionFromConfiguration();
    auto pages = controller->infoViewController();
    press();
    EXPECT_TRUE(controller->isScreenLocked());
    // Interaction is switched off on the pages' view, not on the root's own view. The root must go
    // on receiving touches, because its recognisers answer them while the screen is locked.
    EXPECT_FALSE(pages->view()->isUserInteractionEnabled());
    press();
    EXPECT_FALSE(controller->isScreenLocked());
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    // The two notices differ on purpose in this check: locking brings a title and a message for 3,
    // unlocking a title without a message for 1.
    EXPECT_EQ(flashes, (std::vector<Flash>{
                           {SRLLocalizedString("SCREEN_LOCKED_FLASH_TITLE"), SRLLocalizedString("SCREEN_LOCKED_FLASH_MESSAGE"), 3},
                           {SRLLocalizedString("SCREEN_UNLOCKED_FLASH_TITLE"), "", 1}}));
    EXPECT_TRUE(owner->saw("locked YES"));
    EXPECT_TRUE(owner->saw("locked NO"));
}

TEST_F(RootTest, TheScreenLock) {
    makeController();
    auto session = startSessionFromConfiguration();
    auto pages = controller->infoViewController();
    owner->trace.clear();
    // With false as the second argument the lock comes without a flash, so the flashes counted
    // later can be put down to the steps that caused them.
    controller->_setScreenLocked(true, false);
    ASSERT_TRUE(controller->lockedScreenTapRecognizer());
    ASSERT_TRUE(controller->lockedScreenSwipeRecognizer());
    auto swipe = std::dynamic_pointer_cast<ui::SwipeGestureRecognizer>(controller->lockedScreenSwipeRecognizer());
    ASSERT_TRUE(swipe);
    // One recogniser covers the four directions through a bit mask, so a swipe either way counts
    // as touching the locked screen. Together with the tap recogniser that makes the two expected
    // on the root's view.
    EXPECT_EQ(swipe->direction, uint32_t{ui::kSwipeLeft | ui::kSwipeRight | ui::kSwipeUp | ui::kSwipeDown});
    EXPECT_EQ(controller->view()->gestureRecognizers().size(), 2u);
    // Locking again does nothing and tells nobody.
    controller->_setScreenLocked(true, true);
    EXPECT_EQ(owner->trace, std::vector<std::string>{"locked YES"});
    EXPECT_TRUE(flashes.empty());
    // A touch on the locked screen flashes the notice again.
    controller->_userInteractedWithScreenWhileLocked();
    EXPECT_EQ(flashes.size(), 1u);
    // The workout's end unlocks without a notice and takes the recognisers away.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStateEnded);
    EXPECT_FALSE(controller->isScreenLocked());
    EXPECT_TRUE(pages->view()->isUserInteractionEnabled());
    EXPECT_TRUE(controller->view()->gestureRecognizers().empty());
    EXPECT_EQ(flashes.size(), 1u);
    EXPECT_EQ(owner->trace, (std::vector<std::string>{"locked YES", "state 0", "locked NO"}));
    // An ended workout cannot be locked from the wearer's side.
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // True has the same meaning as for the button: the root did not use the gesture. The session
    // must really have ended for this, which is why it is ended above instead of faking one more
    // callback.
    EXPECT_TRUE(controller->_toggleLockedScreenFromUserInteraction());
    EXPECT_FALSE(controller->isScreenLocked());
}

TEST_F(RootTest, ARecoveredWorkoutGoesOnLockedWithoutANotice) {
    makeController();
    // A running workout, archived as a recovery point and read back as after a relaunch.
    const auto run = recoverRunAfter(30s);
    ASSERT_TRUE(run.wasRunning);
    ASSERT_TRUE(run.recovered);
    auto session = run.recovered;

    // With true as the last argument the pages come up locked. The lock, the pages and the session
    // are checked before the drain as well, because they must already be in place while the
    // session is still being attached again.
    controller->resumeWithRecoveredActivity(session, kestros::time::absoluteTime(), true);
    EXPECT_EQ(controller->sessionActivity(), session);
    ASSERT_TRUE(controller->infoViewController());
    EXPECT_TRUE(controller->infoViewController()->didRecoverWorkout());
    EXPECT_EQ(controller->presentedChildViewController(), controller->infoViewController());
    EXPECT_TRUE(controller->isScreenLocked());
    EXPECT_TRUE(flashes.empty());
    EXPECT_TRUE(owner->saw("locked YES"));
    // The re-attachment finishes here and the state turns to Running. That change must not undo
    // the lock or swap the session, so both are checked a second time.
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    EXPECT_EQ(controller->sessionActivity(), session);
    EXPECT_TRUE(controller->isScreenLocked());
}

TEST_F(RootTest, ActivityAlertsStaySuppressedWhileRunning) {
    makeController();
    auto session = startSessionFromConfiguration();
    // Read before the callback, on a clock that moves only when the test moves it. This is what
    // allows the exact comparison with start + 3600 below.
    const double start = kestros::time::absoluteTime();
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateNotStarted, SRLSessionActivityStateRunning);
    EXPECT_TRUE(logs().contains("[WRKT] Start an activity alert suppression timer."));
    auto requests = health::ActivityAlertSuppression::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (health::ActivityAlertSuppressionRequest{"com.quillon.Stridelo", false, 0, start + 3600}));
    // A second start keeps the one timer.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStatePaused, SRLSessionActivityStateRunning);
    EXPECT_TRUE(logs().contains("[WRKT] Activity alert suppression timer already exists."));
    EXPECT_EQ(health::ActivityAlertSuppression::requests().size(), 1u);

    // Renewed every 600 s; a refusal is logged and the timer goes on.
    runFor(600s, 10s);
    requests = health::ActivityAlertSuppression::requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NEAR(requests[1].untilDate, start + 600 + 3600, 0.5);
    // The refused request still counts, which brings the total to 3. What matters is that the
    // timer survives the refusal, since a single failure would otherwise end the suppression for
    // the rest of the workout.
    health::ActivityAlertSuppression::setFailureForTesting(kestros::Error("test", 5, "refused"));
    runFor(600s, 10s);
    EXPECT_TRUE(logs().contains("[WRKT] Failed to suppress Activity alerts with error"));
    EXPECT_EQ(health::ActivityAlertSuppression::requests().size(), 3u);
    EXPECT_TRUE(controller->activityAlertSuppressionTimer());
    health::ActivityAlertSuppression::setFailureForTesting(std::nullopt);

    // The end stops the timer.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStateEnded);
    EXPECT_EQ(controller->activityAlertSuppressionTimer(), nullptr);
    // Two full periods of 600 s. A timer that had only been forgotten but still fired would have
    // added two requests by now.
    runFor(1200s, 100s);
    EXPECT_EQ(health::ActivityAlertSuppression::requests().size(), 3u);
}

TEST_F(RootTest, EnteringTheBackgroundSuppressesOrStopsByState) {
    makeController();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.post(kSRLApplicationDidEnterBackgroundNotification);  // no session: nothing
    EXPECT_TRUE(health::ActivityAlertSuppression::requests().empty());
    auto session = startSessionFromConfiguration();
    center.post(kSRLApplicationDidEnterBackgroundNotification);  // NotStarted: stop suppressing
    session->resumeTracking();
    drain();
    // The start of the workout makes a suppression request of its own through the state change.
    // Clearing the list leaves only the one that the move to the background adds.
    health::ActivityAlertSuppression::resetForTesting();
    center.post(kSRLApplicationDidEnterBackgroundNotification);  // Running: once more
    auto requests = health::ActivityAlertSuppression::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].invalidate);

    kestros::metrics::recorder().clear();
    center.post(kSRLApplicationWillEnterForegroundNotification);
    EXPECT_EQ(traceCodes(), std::vector<uint32_t>{kSRLTraceWillEnterForeground});
}

TEST_F(RootTest, EnteringTheBackgroundBeforeTheStartStopsSuppressing) {
    makeController();
    startSessionFromConfiguration();
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationDidEnterBackgroundNotification);
    auto requests = health::ActivityAlertSuppression::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].invalidate);
    health::ActivityAlertSuppression::setFailureForTesting(kestros::Error("test", 6, "refused"));
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(logs().contains("[WRKT] Failed to invalidate suppressing Activity alerts with error"));
}

TEST_F(RootTest, TheStatusBarPulsesWhilePaused) {
    makeController();
    auto session = startSessionFromConfiguration();
    auto bar = ui::VUKApplicationStatusBar::shared().view();
    // Reads the opacity as it is on screen in the middle of an animation. The layer's own value
    // would not show the pulse's course.
    auto opacity = [&] { return bar->layer()->presentation().opacity; };
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStatePaused);
    EXPECT_TRUE(controller->shouldPulseStatusBar());
    // One second down and one second up: 1.0 at the start, 0.4 after 1 s, 1.0 after 2 s and 0.4
    // after 3 s. The third second proves that the pulse repeats, and it leaves the bar at its
    // dimmest for the resume that follows.
    EXPECT_NEAR(opacity(), 1.0, 1e-6);
    advance(1s);
    EXPECT_NEAR(opacity(), 0.4, 1e-6);
    advance(1s);
    EXPECT_NEAR(opacity(), 1.0, 1e-6);
    advance(1s);
    EXPECT_NEAR(opacity(), 0.4, 1e-6);

    // Resumed at 0.4: back to 1 over (1 - 0.4) / 0.6 = 1 s.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStatePaused, SRLSessionActivityStateRunning);
    EXPECT_FALSE(controller->shouldPulseStatusBar());
    EXPECT_NEAR(opacity(), 0.4, 1e-6);
    advance(500ms);
    // Halfway through only the bounds are checked, because the exact value depends on the timing
    // curve.
    EXPECT_GT(opacity(), 0.4);
    EXPECT_LT(opacity(), 1.0);
    advance(500ms);
    EXPECT_NEAR(opacity(), 1.0, 1e-6);
    advance(2s);
    EXPECT_NEAR(opacity(), 1.0, 1e-6);
    EXPECT_FALSE(bar->layer()->hasAnimations());

    // Paused again and resumed at once: from 1 there is nothing left to animate.
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStatePaused);
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStatePaused, SRLSessionActivityStateRunning);
    EXPECT_NEAR(opacity(), 1.0, 1e-6);
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

TEST_F(RootTest, ThePulseFollowsTheAnimationDragCoefficient) {
    makeController();
    auto session = startSessionFromConfiguration();
    auto bar = ui::VUKApplicationStatusBar::shared().view();
    // A coefficient of 2 stretches the one-second fade to two. After 1 s the opacity must still be
    // above 0.41, where an unstretched pulse would already be at 0.4, and after the second one it
    // gets there. The setting is global, so it goes back to 1 at the end.
    ui::Settings::setAnimationDragCoefficient(2);
    controller->activityDidChangeFromStateToState(*session, SRLSessionActivityStateRunning, SRLSessionActivityStatePaused);
    advance(1s);
    EXPECT_GT(bar->layer()->presentation().opacity, 0.41);
    advance(1s);
    EXPECT_NEAR(bar->layer()->presentation().opacity, 0.4, 1e-6);
    ui::Settings::setAnimationDragCoefficient(1);
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

TEST_F(RootTest, ARecoveredWorkoutThatCannotGoOnLeavesTheListUnlocked) {
    makeController();
    // No platform workout to re-attach: the session fails at once and is thrown away.
    auto session = SRLSessionActivity::create(outdoorRun(), openGoal(), controller->healthStore());
    // The lock is asked for although this session is about to fail. Root and owner must both end
    // up clean: a lock or a recogniser left behind would block the activity list that takes the
    // pages' place.
    controller->resumeWithRecoveredActivity(session, kestros::time::absoluteTime(), true);
    drain();
    EXPECT_EQ(controller->sessionActivity(), nullptr);
    ASSERT_TRUE(controller->configurationNavigationController());
    // The presented child is held as a plain view controller and the list as its own type, so both
    // are brought to the same pointer type before they are compared.
    EXPECT_EQ(controller->presentedChildViewController().get(),
              static_cast<ui::ViewController*>(controller->configurationNavigationController().get()));
    EXPECT_FALSE(controller->isScreenLocked());
    EXPECT_TRUE(controller->view()->gestureRecognizers().empty());
    EXPECT_TRUE(owner->saw("discard"));
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

TEST_F(RootTest, ATapOnTheLockedPagesFlashesTheLockedNotice) {
    makeController();
    // A tap delivered through a window has to find its view by position. That needs the root on a
    // window and, before the middle is computed, a finished layout.
    showOnWindow();
    startSessionFromConfiguration();
    // The pages appear with the countdown; it runs out and the workout starts.
    runFor(6s, 50ms);
    controller->view()->layoutIfNeeded();
    controller->_setScreenLocked(true, false);
    const ui::Point middle{controller->view()->bounds().size.width / 2, controller->view()->bounds().size.height / 2};
    // The pages under this point do not take touches while locked, so the tap ends up with the
    // root's recogniser. This covers the whole path that the direct call in the lock test leaves
    // out.
    window->tap(middle);
    drain();
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(flashes[0].title, SRLLocalizedString("SCREEN_LOCKED_FLASH_TITLE"));
    EXPECT_EQ(flashes[0].duration, 3);
    // Unlocked, a tap reaches the pages and flashes nothing.
    controller->_setScreenLocked(false, false);
    window->tap(middle);
    drain();
    EXPECT_EQ(flashes.size(), 1u);
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

// The wearer's hard press on the running workout's screen reaches the root's menu, and its end
// item ends the workout.
TEST_F(RootTest, AHardPressOnTheRunningWorkoutOffersTheMenuAndItsEndEndsIt) {
    makeController();
    showOnWindow();
    auto session = startSessionFromConfiguration();
    runFor(6s, 50ms);
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    // Checked beforehand because visible controls would refuse the menu and the press would then
    // fail for a reason this test is not about.
    ASSERT_FALSE(controller->infoViewController()->sessionControlsVisible());
    kestros::metrics::recorder().clear();

    const ui::Point middle{controller->view()->bounds().size.width / 2, controller->view()->bounds().size.height / 2};
    ui::sendTouchWithForce(*window, 1, ui::TouchPhase::Began, middle, 0.3);
    // The finger comes down lightly at 0.3 and presses harder in place. The rise to 1.0 happens
    // during the touch and not at its start, as with a real finger.
    ui::sendTouchWithForce(*window, 1, ui::TouchPhase::Moved, middle, 1.0);
    ui::sendTouchWithForce(*window, 1, ui::TouchPhase::Ended, middle, 0);
    auto menu = ui::VUKPressForce::shownActionController(*window);
    ASSERT_TRUE(menu);
    // The size is asserted before the two codes are read. At least two are expected, not exactly
    // two, since the press may trace more than the first check and the build.
    auto codes = traceCodes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], kSRLTraceMenuCanProvide);
    EXPECT_EQ(codes[1], kSRLTraceMenuBuilt);
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{SRLLocalizedString("WORKOUT_QUASS_END"), SRLLocalizedString("WORKOUT_QUASS_PAUSE"),
                                                       SRLLocalizedString("WORKOUT_QUASS_LOCK")}));
    EXPECT_TRUE(menu->selectItemAtIndex(0));
    drain();
    EXPECT_TRUE(logs().contains("[WRKT] Stopping session activity from willSelectActionItem"));
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
}

}  // namespace
}  // namespace stridelo::roottest

namespace stridelo::roottest {
namespace {

// The wearer's pause and resume buttons on the control page.
TEST_F(RootRunningTest, ThePagesPauseAndResumeButtons) {
    startRunning();
    auto pages = controller->infoViewController();
    struct Case {
        bool pause;
        const char* log;
        SRLSessionActivityState state;
    } cases[] = {{true, "[WRKT] User initiated pause from in-sessionUI", SRLSessionActivityStatePaused},
                 {false, "[WRKT] User initiated resume from in-sessionUI", SRLSessionActivityStateRunning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        if (c.pause) controller->userInitiatedPausedInInfoViewController(*pages);
        else controller->userInitiatedResumeInInfoViewController(*pages);
        drain();
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_EQ(session->state(), c.state);
    }
}

// A state change reaches the pages before the owner: the owner already sees the paused pages.
TEST_F(RootRunningTest, AStateChangeIsLoggedAndReachesThePagesBeforeTheOwner) {
    // An owner that notes, at the moment it is called, the session's state together with the title
    // the pages show. Reading the title after the test would prove nothing, because by then the
    // pages have been updated whatever the order was.
    struct TitleOwner final : SRLStrideloViewControllerDelegate {
        void strideloViewControllerDidChangeStateForActivity(SRLStrideloViewController& c,
                                                             const std::shared_ptr<SRLSessionActivity>& a) override {
            if (a && c.infoViewController()) titles.push_back({a->state(), c.infoViewController()->title()});
        }
        std::vector<std::pair<SRLSessionActivityState, std::string>> titles;
    };
    startRunning();
    auto titles = std::make_shared<TitleOwner>();
    controller->setSessionDelegate(titles, owner);
    session->pauseTracking();
    drain();
    EXPECT_TRUE(logs().contains("[WRKT] SRLStrideloViewController. Processing state change from 2 to 1"));
    ASSERT_FALSE(titles->titles.empty());
    // The pages already carry the paused title when the owner is told of the pause. If the owner
    // were called first, this pair would still hold the title of the running workout.
    EXPECT_EQ(titles->titles.back(),
              (std::pair<SRLSessionActivityState, std::string>{SRLSessionActivityStatePaused,
                                                                SRLLocalizedString("WORKOUT_TITLE_PAUSED")}));
}

// The activity alerts when the app goes to the background, by the session's state: kept
// suppressed while the workout is under way, given back otherwise.
TEST_F(RootTest, EnteringTheBackgroundInEveryState) {
    makeController();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // An empty result means that no request was made, which is different from a request to
    // suppress (false) or to give the alerts back (true).
    auto lastRequestInvalidates = [] {
        auto requests = health::ActivityAlertSuppression::requests();
        return requests.empty() ? std::optional<bool>() : std::optional<bool>(requests.back().invalidate);
    };
    auto enterBackground = [&] {
        // Cleared right before the notification, so the last request can only come from this move
        // to the background and not from the suppression timer or an earlier state.
        health::ActivityAlertSuppression::resetForTesting();
        center.post(kSRLApplicationDidEnterBackgroundNotification);
        return lastRequestInvalidates();
    };

    // Recovering: a relaunched run while it is being reattached.
    const auto run = recoverRunAfter(30s);
    ASSERT_TRUE(run.recovered);
    // The run that served as the source of the recovery is a session of its own and still running.
    // It is kept at hand so that it can be ended at the bottom of the test.
    const auto& running = run.original;
    controller->resumeWithRecoveredActivity(run.recovered, kestros::time::absoluteTime(), false);
    // This state lasts only until the next drain, so the background check has to come before it.
    ASSERT_EQ(run.recovered->state(), SRLSessionActivityStateRecovering);
    EXPECT_EQ(enterBackground(), std::optional<bool>(false));
    drain();

    // Paused, then Ended.
    auto session = controller->sessionActivity();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    session->pauseTracking();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStatePaused);
    EXPECT_EQ(enterBackground(), std::optional<bool>(false));
    // Ended by the wearer: its summary shows and the session stays until the summary is done.
    session->resumeTracking();
    drain();
    // Brings the workout past 60 s. A shorter one ended by the wearer could be discarded, and the
    // session would then be gone instead of staying Ended behind its summary.
    runFor(61s, 1s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateEnded);
    ASSERT_EQ(controller->sessionActivity(), session);
    EXPECT_EQ(enterBackground(), std::optional<bool>(true));
    drain();
    running->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
    drain();
}

// Once the root is gone, the session, the notifications and the shell's backlight no longer
// reach it.
TEST_F(RootRunningTest, AGoneRootLetsGoOfTheSessionAndTheNotifications) {
    startRunning();
    std::weak_ptr<SRLStrideloViewController> weak = controller;
    // The fixture gives up its reference, and after the drain the weak pointer must be empty. This
    // also shows that neither the session nor a queued block nor an observer keeps the root alive.
    controller.reset();
    drain();
    ASSERT_FALSE(weak.lock());
    EXPECT_FALSE(session->delegate());
    logs().clear();
    // Counted after the root has gone, so an increase could only come from a notification that
    // still finds a receiver.
    const auto requestsBefore = health::ActivityAlertSuppression::requests().size();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {kSRLApplicationDidEnterBackgroundNotification, kSRLApplicationWillEnterForegroundNotification,
                             kSRLApplicationSuspendedNotification})
        center.post(name);
    kestros::wlx::WLXSBacklight::sharedBacklight().serviceReportedState(kestros::wlx::kWLXSBacklightStateOff);
    drain();
    EXPECT_FALSE(logs().contains("[WRKT] Backlight change"));
    EXPECT_EQ(health::ActivityAlertSuppression::requests().size(), requestsBefore);
    // The backlight object is shared between tests. It is reported on again, and the session that
    // outlived its root is ended, so that the next test does not start with a dark screen or a
    // running workout.
    kestros::wlx::WLXSBacklight::sharedBacklight().serviceReportedState(kestros::wlx::kWLXSBacklightStateOn);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
    drain();
}

}  // namespace
}  // namespace stridelo::roottest

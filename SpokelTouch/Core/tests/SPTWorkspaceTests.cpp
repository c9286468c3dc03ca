/*
 * Drives a whole workspace through its life on a simulated device: creation, greeting, settings,
 * buttons, loss of the system connection, and the ways it stops. Time is a manual clock moved by
 * advance, and drain runs what was queued for the main thread, so a test acts, drains or advances,
 * and then reads state, logs or stored preferences. Work on the element manager's and output
 * threads is real and has to be waited for separately. Much of the state is shared by the process,
 * such as preferences, the output manager and system-wide requests, which is why the fixtures
 * reset it around each test. The last tests cover output shutdown and the application cache
 * without a workspace.
 */
#include "SpokelTouch/Core/SPTWorkspace.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <kestros/accessibility/AXEventServer.h>
#include <kestros/accessibility/AXFixtureApplication.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/AccessibilityDomain.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/device/DeviceInfo.h>
#include <kestros/device/PowerSource.h>
#include <kestros/device/ScreenReader.h>
#include <kestros/notify/NotificationCenter.h>
#include <kestros/notify/Notify.h>
#include <kestros/prefs/Preferences.h>
#include <kestros/testing/DeviceTest.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTConstants.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspaceAppCache.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTOutputComponent.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

// Defined beside the workspace's other test hooks: what the registration set as the system-wide
// element's rotation capability.

// The item chooser's flag, which the workspace's answer of the focused applications follows.
struct SPTElementManagerTestAccess {
    // The flag is written on the element manager's own thread, and the call waits for it, so the
    // write does not race with the manager's work and is in place when the caller goes on.
    static void setItemChooserVisible(SPTElementManager& m, bool visible) {
        m.elementManagerThread()->runAndWait([&] { m.itemChooserVisible_ = visible; });
    }
};

namespace {

namespace ax = kestros::accessibility;
namespace plist = kestros::plist;
using namespace std::chrono_literals;

// A speech component that never finishes what it is given: the announcement never ends.
class SilentComponent : public SPTOutputComponent {
public:
    // The runner is ignored, so completion is not reported. Tests of the five-second fall-back
    // need this, as otherwise the end of speech could stop the run loop first.
    void performAction(const SPTOutputActionPtr&, const std::shared_ptr<SPTOutputRequestRunner>&) override {}
};

// Tests keep their workspace through start() or workspace_. The fixture's copy outlives the test
// body's, so the workspace is torn down in TearDown, before the shared state it uses is reset.
class SPTWorkspaceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ax::AXPreferences::setAccessibilityEnabled(true);
        kestros::device::setScreenReaderEnabled(true);
        // Use confirmed, so that the 30 s check does not stop the screen reader under a test that
        // moves the clock further; the tests of the confirmation take it back.
        ax::AXPreferences::setScreenReaderUsageConfirmed(true);
        // The switch's own announcement of the set-up is heard before any workspace listens, so
        // that it cannot reach a workspace as a change made under the test.
        ax::AXPreferences::startInProcessRelay();
        drain();
        // Records the status instead of ending the process, so a test can go on after an exit and
        // look at what was cleaned up.
        SPTWorkspace::setExitHandlerForTests([this](int status) { exits_.push_back(status); });
        // The event tap's registration is the event factory's; here it is granted.
        SPTWorkspace::setEventRegistrationForTests([] { return true; });
        ax::resetSystemWideRequestsForTests();
    }
    void TearDown() override {
        // Goes first, because the workspace uses the output manager, the hooks and the settings
        // that are reset below.
        workspace_.reset();
        // Work the output threads were given finishes before the manager and the process go.
        kestros::accessibility::SRThreadKeys::settleForTests();
        SPTOutputManager::resetForTests();
        // Settled a second time because resetting the output manager may itself hand work to the
        // threads.
        kestros::accessibility::SRThreadKeys::settleForTests();
        // The handler captures this fixture, so it has to be gone before the fixture is.
        SPTWorkspace::setExitHandlerForTests(nullptr);
        SPTWorkspace::setEventRegistrationForTests(nullptr);
        ax::resetSystemWideRequestsForTests();
        SPTWorkspace::setPreUnlockEnvironmentForTests(false);
        SPTWorkspace::setPhoneticsDirectoryForTests(std::nullopt);
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        DeviceTest::TearDown();
    }
    // Brings a workspace up as far as a running one. The run loop is enabled before initialize,
    // because initialize may stop the workspace at once, and enabling afterwards would undo that.
    std::shared_ptr<SPTWorkspace> start() {
        workspace_ = SPTWorkspace::create();
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The null check that follows takes over its role.
        EXPECT_NE(workspace_, nullptr);
        if (workspace_) {
            workspace_->enableRunLoop();
            workspace_->initialize();
        }
        drain();
        return workspace_;
    }
    // Gives an empty optional for an absent key. Many tests rely on that difference, as a clean
    // end removes the running key instead of storing false.
    static std::optional<plist::Value> pref(const char* key) { return ax::copyAccessibilityValue(key); }

    std::shared_ptr<SPTWorkspace> workspace_;
    std::vector<int> exits_;
};

// With the accessibility switch off no workspace is made, and the shared one stays null as well,
// so callers have to check the result of create.
TEST_F(SPTWorkspaceTest, AccessibilityOffAnswersNoneAndLogsTheWayToEnableIt) {
    ax::AXPreferences::setAccessibilityEnabled(false);
    EXPECT_EQ(SPTWorkspace::create(), nullptr);
    EXPECT_EQ(SPTWorkspace::sharedWorkspace(), nullptr);
    EXPECT_TRUE(logs().contains(kSPTAccessibilityNotEnabledMessage));
}

TEST_F(SPTWorkspaceTest, AccessibilityOffInInspectorModeLogsNothing) {
    ax::AXPreferences::setAccessibilityEnabled(false);
    // The argument selects inspector mode, in which the refusal is silent.
    EXPECT_EQ(SPTWorkspace::create(true), nullptr);
    EXPECT_FALSE(logs().contains("SpokelTouch exiting because"));
}

TEST_F(SPTWorkspaceTest, CreateIsShared) {
    auto a = SPTWorkspace::create();
    auto b = SPTWorkspace::create();
    EXPECT_EQ(a, b);
    EXPECT_EQ(SPTWorkspace::sharedWorkspace(), a);
    EXPECT_DOUBLE_EQ(a->lastHomeButtonPress(), kSPTTimeNever);
    EXPECT_DOUBLE_EQ(a->screenOffTime(), kSPTTimeNever);
    // The shared workspace is not kept alive by the class itself. Once both owners let go,
    // sharedWorkspace answers null, so somebody has to hold the pointer for as long as the
    // workspace is needed.
    a.reset();
    b.reset();
    EXPECT_EQ(SPTWorkspace::sharedWorkspace(), nullptr);
}

TEST_F(SPTWorkspaceTest, PunctuationAbsentOrZeroIsTwoAndWrittenBack) {
    auto ws = SPTWorkspace::create();
    EXPECT_EQ(ws->punctuationLevel(), 2);
    // The default is stored as well as used, so later readers of the preference see 2 too.
    ASSERT_TRUE(pref(kSPTPunctuationKey));
    EXPECT_EQ(ax::integerValue(*pref(kSPTPunctuationKey)), 2);
}

TEST_F(SPTWorkspaceTest, PunctuationStoredIsKept) {
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTPunctuationKey, plist::Value::integer(int64_t(3))));
    auto ws = SPTWorkspace::create();
    EXPECT_EQ(ws->punctuationLevel(), 3);
}

TEST_F(SPTWorkspaceTest, CleanStartGreetsAndMarksTheRun) {
    auto ws = start();
    EXPECT_EQ(ws->lastGreeting(), "welcome.message");
    // The key doubles as the mark of an unclean end: it is set while running and removed by an
    // orderly stop, so finding it at the next start means that the last run was cut short.
    ASSERT_TRUE(pref(kSPTIsRunningKey));
    EXPECT_TRUE(pref(kSPTIsRunningKey)->boolValue());
}

// The elements of one process share their application, asked of the runtime once.
TEST_F(SPTWorkspaceTest, TheElementsOfOneProcessShareTheirApplication) {
    auto fixture = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.shared", "frame": [0, 0, 156, 195],
            "elements": [{"id": 1, "label": "One", "frame": [0, 0, 156, 40]},
                         {"id": 2, "label": "Two", "frame": [0, 50, 156, 40]}]})");
    ASSERT_TRUE(fixture.ok());
    (*fixture)->registerInProcess();
    auto ws = start();
    // The fixture names no pid and is registered in this process, so its elements are addressed by
    // the test's own process id and by the ids in the JSON.
    auto one = SPTElement::initWithUIElement(ax::AXUIElement::create(ax::AXElementRef{getpid(), 1}));
    auto two = SPTElement::initWithUIElement(ax::AXUIElement::create(ax::AXElementRef{getpid(), 2}));
    auto app = ws->applicationForElement(one);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->isApplication());
    EXPECT_EQ(app->pid(), getpid());
    // Compares pointers, not contents: the second element must get the very object that was found
    // for the first.
    EXPECT_EQ(ws->applicationForElement(two), app) << "the second element of the process asked again";
    EXPECT_EQ(one->application(), app);
    (*fixture)->unregisterInProcess();
}

// Nothing is said over the voice assistant or voice control, as the shell reports them.
TEST_F(SPTWorkspaceTest, TheGreetingIsNotSpokenOverTheVoiceAssistantOrVoiceControl) {
    // The two attributes are tried one at a time, so that each is shown to silence the greeting by
    // itself.
    for (const char* attribute : {"1502", "1501"}) {
        auto shell = ax::AXFixtureApplication::fromJSON(std::string(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031,
            "frame": [0, 0, 156, 195], "applicationAttributes": {")") + attribute + R"(": true}, "elements": []})");
        ASSERT_TRUE(shell.ok()) << shell.error().localizedDescription();
        (*shell)->registerInProcess();
        // The system application element is remembered between uses. Without the reset the
        // workspace could go on asking the shell of the previous pass.
        SPTElement::resetSystemAppElement();
        auto ws = start();
        EXPECT_EQ(ws->lastGreeting(), "") << attribute;
        workspace_.reset();
        SPTOutputManager::resetForTests();
        // The workspace was dropped without a stop, so the running key is still there. Left in
        // place, it would make the second pass look like a start after an unclean end, which is
        // silent too, and the test would pass for the wrong reason.
        ASSERT_TRUE(ax::setAccessibilityValue(kSPTIsRunningKey, std::nullopt));
        (*shell)->unregisterInProcess();
        SPTElement::resetSystemAppElement();
    }
}

TEST_F(SPTWorkspaceTest, AfterAnUncleanEndNothingIsSaidOnAnOrdinaryInstall) {
    // Set before the start, this makes the last run look unfinished. An ordinary install then says
    // nothing at all, not even the usual greeting.
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTIsRunningKey, plist::Value(true)));
    auto ws = start();
    EXPECT_EQ(ws->lastGreeting(), "");
}

TEST_F(SPTWorkspaceTest, AfterAnUncleanEndAnInternalInstallSaysItCrashed) {
    kestros::device::setAnswerForTests("InternalBuild", plist::Value(true));
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTIsRunningKey, plist::Value(true)));
    // Gives the device more than 25 seconds since boot before the start, which the assertion below
    // confirms. Boot time and now are both read through the workspace's own clock functions.
    advance(30s);
    auto boot = SPTWorkspace::systemBootTime();
    ASSERT_TRUE(boot);
    ASSERT_GT(SPTWorkspace::now() - *boot, 25);
    auto ws = start();
    EXPECT_EQ(ws->lastGreeting(), "welcome.message, Crashed");
    // The answer set above is shared by the process and would turn later tests into internal
    // installs.
    kestros::device::clearAnswersForTests();
}

TEST_F(SPTWorkspaceTest, BothSwitchesOffAtStartStopsAtOnceWithoutGreeting) {
    // Accessibility stays on, so create still succeeds. It is initialize that finds the switch off
    // and stops.
    kestros::device::setScreenReaderEnabled(false);
    auto ws = SPTWorkspace::create();
    ws->enableRunLoop();
    ws->initialize();
    drain();
    EXPECT_EQ(ws->lastGreeting(), "");
    // Immediately: the counter goes to 2, then one more.
    EXPECT_EQ(ws->stopCount(), 3);
    EXPECT_FALSE(ws->isRunLoopEnabled());
    // The stop comes before the element manager is made, so code that runs after such a start has
    // to allow for null here.
    EXPECT_EQ(ws->elementManager(), nullptr);
}

TEST_F(SPTWorkspaceTest, StopEndsWhenTheAnnouncementHasBeenSpoken) {
    auto ws = start();
    ws->stop(false);
    EXPECT_TRUE(ws->isRunLoopEnabled());
    EXPECT_TRUE(logs().contains("spokel.off"));
    // The speech is timed on the manual clock and the output threads are real ones: the clock
    // moves in steps, each followed by a wait for those threads, short of the 5 s fall-back.
    for (int i = 0; i < 45 && ws->isRunLoopEnabled(); ++i) {
        advance(100ms);
        for (int j = 0; j < 20 && ws->isRunLoopEnabled(); ++j) {
            kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
            // Real time, not the manual clock: it gives the output threads a chance to post their
            // result, which drain then delivers on the main thread.
            std::this_thread::sleep_for(5ms);
            drain();
        }
    }
    EXPECT_FALSE(ws->isRunLoopEnabled());
}

TEST_F(SPTWorkspaceTest, StopSpeaksThenFallsBackAfterFiveSeconds) {
    // Put in before the start, so the speech of this workspace goes to the silent component from
    // the beginning.
    SPTOutputManager::outputManager().setComponentForType(SPTOutputComponentSpeech, std::make_shared<SilentComponent>());
    auto ws = start();
    // As run sets it.
    ASSERT_TRUE(pref(kSPTIsRunningKey));
    ws->stop(false);
    EXPECT_EQ(ws->stopCount(), 1);
    // The running key goes as soon as the stop is asked for, while the loop still runs for the
    // announcement. A process that ends during the announcement therefore still counts as cleanly
    // ended.
    EXPECT_FALSE(pref(kSPTIsRunningKey));
    EXPECT_TRUE(logs().contains("spokel.off"));
    EXPECT_TRUE(ws->isRunLoopEnabled());
    // The two steps bracket the limit: at 4.9 s the loop still runs, at 5.1 s it has been ended.
    advance(4900ms);
    EXPECT_TRUE(ws->isRunLoopEnabled());
    advance(200ms);
    EXPECT_FALSE(ws->isRunLoopEnabled());
}

TEST_F(SPTWorkspaceTest, StopFallBackIsArmedOnlyOnce) {
    SPTOutputManager::outputManager().setComponentForType(SPTOutputComponentSpeech, std::make_shared<SilentComponent>());
    auto ws = start();
    ws->stop(false);
    ws->stop(false);
    // Two requests raise the count to 2 and leave the loop running for the announcement. The loop
    // then ends by the timer, with no third request.
    EXPECT_EQ(ws->stopCount(), 2);
    EXPECT_TRUE(ws->isRunLoopEnabled());
    advance(5s);
    EXPECT_FALSE(ws->isRunLoopEnabled());
}

// The count is what forces the end: 1 and 2 wait for the announcement, 3 does not. The clock is
// not moved here, so the fall-back timer plays no part.
TEST_F(SPTWorkspaceTest, ThirdStopEndsAtOnce) {
    SPTOutputManager::outputManager().setComponentForType(SPTOutputComponentSpeech, std::make_shared<SilentComponent>());
    auto ws = start();
    // A run loop flag as run sets it: stop must clear it.
    ws->stop(false);
    ws->stop(false);
    drain();
    EXPECT_TRUE(ws->isRunLoopEnabled());
    ws->stop(false);
    EXPECT_FALSE(ws->isRunLoopEnabled());
}

TEST_F(SPTWorkspaceTest, ImmediateStopEndsAtOnceWithoutTheAnnouncement) {
    auto ws = start();
    ws->stop(true);
    EXPECT_FALSE(ws->isRunLoopEnabled());
    // An immediate stop sets the count to 2 and then adds its own step, giving 3, the same value
    // at which a third ordinary stop ends the loop.
    EXPECT_EQ(ws->stopCount(), 3);
    EXPECT_FALSE(logs().contains("spokel.off"));
    EXPECT_FALSE(pref(kSPTIsRunningKey));
}

TEST_F(SPTWorkspaceTest, SwitchingTheScreenReaderOffStopsWithTheAnnouncement) {
    auto ws = start();
    kestros::device::setScreenReaderEnabled(false);
    // The change of the switch arrives as a notification on the main thread, so nothing has
    // stopped until the queue is run.
    drain();
    EXPECT_TRUE(logs().contains("*** SpokelTouch received status pref change"));
    EXPECT_EQ(ws->stopCount(), 1);
    EXPECT_TRUE(logs().contains("spokel.off"));
    advance(5s);
    EXPECT_FALSE(ws->isRunLoopEnabled());
}

TEST_F(SPTWorkspaceTest, SwitchStillOnOnChangeDoesNotStop) {
    auto ws = start();
    // The handler reads the switch again instead of taking the notification as an order to stop.
    // Here it is still on, so the call has no effect.
    ws->spokelTouchEnabledChange(ax::kAXScreenReaderEnabledNotification);
    EXPECT_EQ(ws->stopCount(), 0);
}

TEST_F(SPTWorkspaceTest, LanguageChangeExitsWithOneAfterTwoSecondsAndCleansTheRunningKey) {
    auto ws = start();
    ASSERT_TRUE(pref(kSPTIsRunningKey));
    kestros::notify::notify_post("com.quillon.language.changed");
    // Delivers the notification and so starts the two-second wait. Without the drain the clock
    // would move before the timer exists.
    drain();
    // At 1.9 s nothing has happened, at 2.1 s the exit handler has been called once with status 1.
    advance(1900ms);
    EXPECT_TRUE(exits_.empty());
    advance(200ms);
    ASSERT_EQ(exits_, std::vector<int>{1});
    // Without the key the next start greets.
    EXPECT_FALSE(pref(kSPTIsRunningKey));
}

TEST_F(SPTWorkspaceTest, TheLanguageResetOfTheSetUpAssistantStopsTheRunLoopAndCleansTheRunningKey) {
    auto ws = start();
    ASSERT_TRUE(pref(kSPTIsRunningKey));
    kestros::notify::notify_post("com.quillon.ambrelguidel.LanguageResetReady");
    drain();
    advance(2100ms);
    // Unlike the ordinary language change, this one ends the run loop and leaves the process to
    // finish by itself, so no exit status is recorded.
    EXPECT_FALSE(ws->isRunLoopEnabled());
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(pref(kSPTIsRunningKey));
}

TEST_F(SPTWorkspaceTest, PreUnlockEndExitsWithZeroAndCleansTheRunningKey) {
    SPTWorkspace::setPreUnlockEnvironmentForTests(true);
    auto ws = start();
    ASSERT_TRUE(pref(kSPTIsRunningKey));
    // The device is still in the pre-unlock environment, so this call does nothing. The handler
    // acts on the state it finds, not on the fact of being called.
    ws->preUnlockEnvironmentChanged();
    EXPECT_TRUE(exits_.empty());
    SPTWorkspace::setPreUnlockEnvironmentForTests(false);
    ws->preUnlockEnvironmentChanged();
    ASSERT_EQ(exits_, std::vector<int>{0});
    EXPECT_FALSE(pref(kSPTIsRunningKey));
}

TEST_F(SPTWorkspaceTest, RetryAfterDeathsFarApartIsHalfASecond) {
    auto ws = start();
    ws->handleSystemWideServerDied();
    EXPECT_FALSE(ws->isSystemWideServerAlive());
    EXPECT_DOUBLE_EQ(ws->retryState().delay, 0.5);
    advance(500ms);
    EXPECT_TRUE(ws->isSystemWideServerAlive());
    // More than a minute without a death ends the burst. The next death is counted as the first
    // again, so the count is 1 and the delay is back at half a second.
    advance(61s);
    ws->handleSystemWideServerDied();
    EXPECT_DOUBLE_EQ(ws->retryState().delay, 0.5);
    EXPECT_EQ(ws->retryState().count, 1u);
}

TEST_F(SPTWorkspaceTest, TenthRetryInABurstWaitsOneSecond) {
    auto ws = start();
    std::vector<double> delays;
    // Deaths one second apart belong to one burst. The 1st to 9th wait 0.5 s, the 10th to 19th 1
    // s, and the 20th, at index 19, 2 s.
    for (int i = 0; i < 25; ++i) {
        ws->handleSystemWideServerDied();
        delays.push_back(ws->retryState().delay);
        advance(1s);
    }
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(delays[i], 0.5) << i;
    for (int i = 9; i < 19; ++i) EXPECT_DOUBLE_EQ(delays[i], 1.0) << i;
    EXPECT_DOUBLE_EQ(delays[19], 2.0);
}

TEST_F(SPTWorkspaceTest, RetryDelayNeverExceedsFiveSeconds) {
    auto ws = start();
    // Sixty deaths in a burst would take a delay that grows with the count past the limit, so the
    // last value shows the cap of 5 s.
    for (int i = 0; i < 60; ++i) {
        ws->handleSystemWideServerDied();
        advance(100ms);
    }
    EXPECT_DOUBLE_EQ(ws->retryState().delay, 5.0);
}

// The system routes events to the reader after the registration's pause, in the inspector's
// mode when it inspects; a stop gives the events back.
TEST_F(SPTWorkspaceTest, RegistrationTakesTheEventsAfterItsPauseAndAStopGivesThemBack) {
    struct Case {
        bool inspector;
        std::chrono::milliseconds pause;
        int64_t mode;
    };
    for (const Case c : {Case{false, 250ms, 1}, Case{true, 1000ms, 2}}) {
        // The capture mode is kept for the whole process, so the second case would otherwise start
        // with the mode left by the first.
        ax::resetSystemWideRequestsForTests();
        workspace_ = SPTWorkspace::create(c.inspector);
        ASSERT_NE(workspace_, nullptr);
        workspace_->setInspectorModeEnabled(c.inspector);
        workspace_->enableRunLoop();
        workspace_->initialize();
        drain();
        // Stops 10 ms short of the pause, so that the next 10 ms decide: at 240 ms for the reader
        // and 990 ms for the inspector the system still has the events.
        advance(c.pause - 10ms);
        EXPECT_EQ(ax::systemWideEventCaptureMode(), 0) << "not before the pause is over: " << c.inspector;
        advance(10ms);
        EXPECT_EQ(ax::systemWideEventCaptureMode(), c.mode) << c.inspector;
        if (!c.inspector) {
            workspace_->stop(false);
            EXPECT_EQ(ax::systemWideEventCaptureMode(), 0);
        }
        // create hands out the workspace that already exists, so the old one has to be gone before
        // the next pass asks for one in the other mode.
        workspace_.reset();
        kestros::accessibility::SRThreadKeys::settleForTests();
    }
}

// A stop within the pause leaves the events with the system.
TEST_F(SPTWorkspaceTest, AStopWithinTheRegistrationsPauseKeepsTheEventsWithTheSystem) {
    auto ws = start();
    ws->stop(false);
    // Well past the reader's pause of 250 ms. A registration that still went ahead after the stop
    // would show here as a capture mode other than 0.
    advance(1s);
    EXPECT_EQ(ax::systemWideEventCaptureMode(), 0);
}

TEST_F(SPTWorkspaceTest, RefusedRegistrationLeavesTheConnectionDownUntilTheNextDeath) {
    bool granted = false;
    SPTWorkspace::setEventRegistrationForTests([&] { return granted; });
    auto ws = start();
    ws->handleSystemWideServerDied();
    // Past the first retry delay of half a second, so the refused attempt has been made by now.
    advance(1s);
    EXPECT_FALSE(ws->isSystemWideServerAlive());
    // A refusal does not plan another attempt, however long one waits. It takes a new death report
    // to start a retry, which succeeds below because the registration is granted by then.
    advance(60s);
    EXPECT_FALSE(ws->isSystemWideServerAlive());
    granted = true;
    ws->handleSystemWideServerDied();
    advance(1s);
    EXPECT_TRUE(ws->isSystemWideServerAlive());
}

TEST_F(SPTWorkspaceTest, ReRegistrationTellsTheElementManagerOnlyWhenItWasConnected) {
    auto ws = start();
    auto manager = ws->elementManager();
    ASSERT_NE(manager, nullptr);
    manager->waitUntilIdle();
    auto count = [&] {
        // Records are added on the manager's own thread, so counting before it is idle could miss
        // the latest one.
        manager->waitUntilIdle();
        size_t n = 0;
        for (const auto& r : manager->records()) n += r.kind == SPTElementManagerRecord::Kind::RegisteredWithSystem;
        return n;
    };
    EXPECT_EQ(count(), 1u);  // the start-up registration
    ws->handleSystemWideServerDied();
    advance(500ms);
    // The retry has gone through by now, yet the manager gets no second registration record,
    // because the connection was down when it was made. What it does get is one record of the
    // death, counted below.
    EXPECT_EQ(count(), 1u);
    size_t died = 0;
    for (const auto& r : manager->records()) died += r.kind == SPTElementManagerRecord::Kind::SystemServerDied;
    EXPECT_EQ(died, 1u);
}

// The inspector hears of the registration once more when its events start, a second later; the
// wearer's reader does not.
TEST_F(SPTWorkspaceTest, TheInspectorHearsOfTheRegistrationAgainWhenItsEventsStart) {
    for (const bool inspector : {false, true}) {
        ax::resetSystemWideRequestsForTests();
        workspace_ = SPTWorkspace::create(inspector);
        ASSERT_NE(workspace_, nullptr);
        workspace_->setInspectorModeEnabled(inspector);
        workspace_->enableRunLoop();
        workspace_->initialize();
        drain();
        auto manager = workspace_->elementManager();
        ASSERT_NE(manager, nullptr);
        auto count = [&] {
            manager->waitUntilIdle();
            size_t n = 0;
            for (const auto& r : manager->records()) n += r.kind == SPTElementManagerRecord::Kind::RegisteredWithSystem;
            return n;
        };
        // Taken as a base so that the test depends on what the pause adds and not on how many
        // records the start itself produces.
        const size_t atStart = count();
        // Together with the next 10 ms this brackets the inspector's one-second pause. For the
        // reader, whose pause is shorter, the whole second passes without a further record.
        advance(990ms);
        EXPECT_EQ(count(), atStart) << inspector;
        advance(10ms);
        EXPECT_EQ(count(), atStart + (inspector ? 1 : 0)) << inspector;
        workspace_.reset();
        kestros::accessibility::SRThreadKeys::settleForTests();
    }
}

// The touch-cancel records the event server was handed.
size_t postedTouchCancels() {
    size_t n = 0;
    // Not every posted record describes a hand, so the hand information is tested for presence
    // before its type is read. The boolean adds 1 or 0 to the sum.
    for (const auto& posted : ax::AXEventServer::shared().postedEvents())
        n += posted.record.handInfo && posted.record.handInfo->eventType == ax::kAXHandEventCancel;
    return n;
}

TEST_F(SPTWorkspaceTest, TheStartAndTheStopEachEndTheTouchesInFlight) {
    // The event server is shared by the process, and events posted by earlier tests would be
    // counted too.
    ax::AXEventServer::resetForTests();
    auto ws = start();
    EXPECT_EQ(postedTouchCancels(), 1u);
    ws->stop(true);
    EXPECT_EQ(postedTouchCancels(), 2u);
    ax::AXEventServer::resetForTests();
}

TEST_F(SPTWorkspaceTest, RegistrationAppliesTheWearersStoredRotationLock) {
    auto ws = start();
    // Three states are told apart: no stored value leaves the system untouched, while a stored
    // false and a stored true are both passed on.
    EXPECT_EQ(ax::systemWideRotationCapability(), std::nullopt);  // never toggled: the system's own default stays
    for (const bool stored : {false, true}) {
        // Back to "nothing asked", so that the answer below can only come from this pass's
        // registration.
        ax::resetSystemWideRequestsForTests();
        ASSERT_TRUE(ax::setAccessibilityValue(kSPTDeviceRotationKey, plist::Value(stored)));
        ws->registerWithSystem();
        drain();
        EXPECT_EQ(ax::systemWideRotationCapability(), std::optional<bool>(stored)) << stored;
    }
}

TEST_F(SPTWorkspaceTest, OnlyAnInternalInstallStopsTheSpeechServerByATripleFourFingerTap) {
    // Three four-finger taps on the workspace's own event factory, as the event tap hands them over.
    auto tripleFourFingerTap = [this](SPTEventFactory& factory) {
        // One tap is a touch held for 60 ms and a gap of 100 ms, so the three take 480 ms together
        // and stay close enough to count as one gesture.
        for (int tap = 0; tap < 3; ++tap) {
            for (const bool down : {true, false}) {
                std::vector<ax::AXHandPath> paths;
                // The loop runs for the touch alone. A lift is sent with an empty list of paths,
                // as no finger is on the screen then. The fingers sit side by side at x 0.35, 0.5,
                // 0.65 and 0.8.
                for (uint32_t finger = 1; down && finger <= 4; ++finger) {
                    ax::AXHandPath path;
                    path.index = finger;
                    path.location = {0.2 + 0.15 * finger, 0.5};
                    path.pressure = 0.25;
                    paths.push_back(path);
                }
                auto record = ax::AXEventRecord::hand(down ? 1u : 6u, paths, kestros::time::ticks());
                record.normalized = true;
                factory.processGestureEvent(SPTGestureEvent::gestureEventWithEventRepresentation(record, {200, 200}));
                advance(down ? 60ms : 100ms);
            }
        }
        // Lets anything that the taps scheduled for later run before the log is read.
        advance(1s);
    };
    // The ordinary install comes first because the answer set for the second pass stays until it
    // is cleared after the loop.
    for (const bool internal : {false, true}) {
        if (internal) kestros::device::setAnswerForTests("InternalBuild", plist::Value(true));
        auto ws = start();
        ASSERT_EQ(ws->isInternalInstall(), internal);
        // Drops what the start and the previous pass logged, so that a match can come from these
        // taps alone.
        logs().clear();
        tripleFourFingerTap(*ws->eventFactory());
        EXPECT_EQ(logs().contains("stopping job com.quillon.sonterad"), internal) << internal;
        ws->stop(true);
        // Both owners have to let go before the next pass, or create would return this same
        // workspace with its old idea of the install.
        ws.reset();
        workspace_.reset();
        kestros::accessibility::SRThreadKeys::settleForTests();
    }
    kestros::device::clearAnswersForTests();
}

TEST_F(SPTWorkspaceTest, SelectingTheSameLanguageTwicePostsOnce) {
    auto ws = start();
    int posts = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kSPTSelectedLanguageChangedNotification, nullptr, [&](const kestros::notify::Notification&) { ++posts; });
    ws->setSelectedLanguage("fr-FR");
    // The second call brings no change, so it must neither write the preference again as a change
    // nor post. Observers may rely on a post meaning a new language.
    ws->setSelectedLanguage("fr-FR");
    drain();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(ws->selectedLanguage(), "fr-FR");
    ASSERT_TRUE(pref(kSPTSelectedLanguageKey));
    EXPECT_EQ(pref(kSPTSelectedLanguageKey)->stringValue(), "fr-FR");
    // Going back to no selected language is a change of its own: it posts, and removes the stored
    // key instead of storing an empty text.
    ws->setSelectedLanguage(std::nullopt);
    drain();
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(pref(kSPTSelectedLanguageKey));
    // The observer refers to the local counter and would outlive it in the shared notification
    // center.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SPTWorkspaceTest, LanguageCodesThatCannotNameAFileAreRefused) {
    auto ws = start();
    // The code becomes part of the name of a phonetics file, so path separators must not get
    // through the setter.
    ws->setSelectedLanguage("../../etc/passwd");
    EXPECT_EQ(ws->selectedLanguage(), std::nullopt);
    // The same rule for a value that arrives through the stored preference and does not pass the
    // setter.
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTSelectedLanguageKey, plist::Value("fr/../x")));
    ws->updateSelectedLanguage();
    EXPECT_EQ(ws->selectedLanguage(), std::nullopt);
    // An underscore is accepted and turned into a hyphen, so de_DE and de-DE name the same
    // language and the same file.
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTSelectedLanguageKey, plist::Value("de_DE")));
    ws->updateSelectedLanguage();
    EXPECT_EQ(ws->selectedLanguage(), "de-DE");
}

class SPTWorkspacePhoneticsTest : public SPTWorkspaceTest {
protected:
    // Writes a property list with a single entry. Letter and word go into the XML as they are, so
    // callers must pass text without markup characters.
    void write(const std::string& name, const std::string& letter, const std::string& word) {
        std::filesystem::create_directories(dir());
        std::ofstream(dir() / (name + ".plist")) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" << letter
                                                 << "</key><string>" << word << "</string></dict></plist>";
    }
    // Lies below the test's device root, so the files do not touch a real installation.
    std::filesystem::path dir() const { return root() / "SPTPhonetics"; }
};

TEST_F(SPTWorkspacePhoneticsTest, RegionalCodeFallsBackToItsLanguage) {
    write("de", "a", "Anton");
    // Named before the workspace is made, so that no table is read from another directory in the
    // meantime.
    SPTWorkspace::setPhoneticsDirectoryForTests(dir());
    auto ws = start();
    ws->setSelectedLanguage("de-AT");
    drain();
    // There is a file for de but none for de-AT, so the lookup falls back from the regional code
    // to the language alone.
    EXPECT_EQ(ws->phoneticsTable(), (std::map<std::string, std::string>{{"a", "Anton"}}));
}

TEST_F(SPTWorkspacePhoneticsTest, TwoLetterCodeTakesItsOwnCountryAndEscapeIsRestored) {
    write("fr-FR", "b", "_ESC_Bernard");
    SPTWorkspace::setPhoneticsDirectoryForTests(dir());
    auto ws = start();
    ws->setSelectedLanguage("fr");
    drain();
    // The literal is split after the escape because B is a hexadecimal digit: written in one
    // piece, the compiler would read it as part of the \x sequence. The file holds the marker
    // _ESC_ in place of the control character, which XML 1.0 does not allow.
    EXPECT_EQ(ws->phoneticsTable(), (std::map<std::string, std::string>{{"b", "\x1b" "Bernard"}}));
}

TEST_F(SPTWorkspacePhoneticsTest, MissingFileLeavesTheTableEmpty) {
    write("de", "a", "Anton");
    SPTWorkspace::setPhoneticsDirectoryForTests(dir());
    auto ws = start();
    ws->setSelectedLanguage("de-AT");
    drain();
    // A table was loaded for de-AT just before, so the empty result shows that changing to a
    // language without a file drops the old entries.
    ws->setSelectedLanguage("it-IT");
    drain();
    EXPECT_TRUE(ws->phoneticsTable().empty());
}

TEST_F(SPTWorkspaceTest, OnlyTheDefaultLanguageItemMeansNoItems) {
    auto ws = start();
    EXPECT_TRUE(ws->languageRotorItems().empty());
    ws->setAdditionalLanguageRotorItem("ja-JP");
    auto items = ws->languageRotorItems();
    // With no enabled items in the settings, the additional language is returned by itself,
    // without the default item in front of it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].getString("RotorItem"), "ja-JP");
}

TEST_F(SPTWorkspaceTest, EnabledLanguageItemsFollowTheDefaultItem) {
    ax::AXPreferences::setLanguageRotorItems(plist::Value::array({
        plist::Value::dictionary({{"RotorItem", plist::Value("fr-FR")}, {"Enabled", plist::Value(true)}}),
        plist::Value::dictionary({{"RotorItem", plist::Value("de-DE")}, {"Enabled", plist::Value(false)}}),
    }));
    auto ws = start();
    auto items = ws->languageRotorItems();
    // Two entries, though both languages are in the settings: the disabled one is left out and the
    // default item is put in front. Callers can tell the default by its "Default" flag.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].getBool("Default"), true);
    EXPECT_EQ(items[1].getString("RotorItem"), "fr-FR");
}

// The command line's hints flag outlives the set-up's reading of the setting and its later changes.
TEST_F(SPTWorkspaceTest, HintsAskedForOnTheCommandLineStayOnWithTheSettingOff) {
    ax::AXSettings::shared().setSpeakHintsEnabled(false);
    drain();
    workspace_ = SPTWorkspace::create();
    ASSERT_NE(workspace_, nullptr);
    // Set before initialize, which reads the setting and would otherwise turn the hints off again.
    workspace_->setHintsRequestedOnCommandLine(true);
    workspace_->setHintsEnabled(true);
    workspace_->enableRunLoop();
    workspace_->initialize();
    drain();
    EXPECT_TRUE(workspace_->hintsEnabled());
    // The setting was already off, so it is first switched on to make the switch back a real
    // change that the listener hears.
    ax::AXSettings::shared().setSpeakHintsEnabled(true);
    ax::AXSettings::shared().setSpeakHintsEnabled(false);
    drain();
    EXPECT_TRUE(workspace_->hintsEnabled());
}

TEST_F(SPTWorkspaceTest, SettingsListenersMirrorChanges) {
    auto ws = start();
    EXPECT_FALSE(ws->useCompactVoice());
    EXPECT_TRUE(ws->hintsEnabled());
    EXPECT_EQ(ws->swTypingFeedback(), 2);
    ax::AXSettings::shared().setCompactVoiceEnabled(true);
    ax::AXSettings::shared().setSpeakHintsEnabled(false);
    ax::AXSettings::shared().setHardwareTypingFeedback(1);
    // The listeners run from the main queue. Until it is drained the workspace still shows its old
    // values.
    drain();
    EXPECT_TRUE(ws->useCompactVoice());
    EXPECT_FALSE(ws->hintsEnabled());
    EXPECT_EQ(ws->hwTypingFeedback(), 1);
    // Left false until the setting first changes.
    EXPECT_FALSE(ws->speakAutocorrectionsEnabled());
    // Written in both directions so that at least one write is a change, whatever the setting held
    // before.
    ax::AXSettings::shared().setSpeakCorrectionsEnabled(false);
    ax::AXSettings::shared().setSpeakCorrectionsEnabled(true);
    drain();
    EXPECT_TRUE(ws->speakAutocorrectionsEnabled());
}

TEST_F(SPTWorkspaceTest, TypingModeIsWrittenOnlyWhenItChanges) {
    auto ws = start();
    ws->setTypingMode(1);
    EXPECT_EQ(ax::AXPreferences::typingMode(), 1);
    // Changes the preference behind the workspace's back. The call that follows makes it read the
    // value again.
    ax::AXPreferences::setTypingMode(2);
    ws->preferencesTypingModeChanged();
    EXPECT_EQ(ws->typingMode(), 2);
}

TEST_F(SPTWorkspaceTest, OldTypingModeKeyIsMigrated) {
    // Written to the reader's own preferences domain, where the old key lived. The start moves the
    // value to the shared accessibility preferences and removes the old key, so a later start does
    // not bring an outdated value back.
    ASSERT_TRUE(kestros::prefs::setAppValue(kSPTSpokelTypingModeKey, plist::Value::integer(int64_t(1)), kSPTPreferencesDomain));
    ASSERT_TRUE(kestros::prefs::appSynchronize(kSPTPreferencesDomain));
    auto ws = start();
    EXPECT_EQ(ax::AXPreferences::typingMode(), 1);
    EXPECT_FALSE(kestros::prefs::copyAppValue(kSPTSpokelTypingModeKey, kSPTPreferencesDomain));
    EXPECT_EQ(ws->typingMode(), 1);
}

TEST_F(SPTWorkspaceTest, MutingBeforeConfirmationHasNoEffect) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(false);
    auto ws = start();
    // Without a confirmation a muted reader could not be heard by somebody who had switched it on
    // by mistake. The request is dropped, not kept for later: after confirming, the mute has to be
    // asked for again.
    ws->setSpokelMuted(true);
    EXPECT_FALSE(ws->spokelMuted());
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    ws->setSpokelMuted(true);
    EXPECT_TRUE(ws->spokelMuted());
    EXPECT_TRUE(ws->speechMuted());
}

TEST_F(SPTWorkspaceTest, UnconfirmedUseSwitchesTheScreenReaderOffAfterThirtySeconds) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(false);
    auto ws = start();
    // Brackets the thirty-second check: still on at 29 s, off at 31 s.
    advance(29s);
    EXPECT_TRUE(kestros::device::screenReaderEnabled());
    advance(2s);
    EXPECT_FALSE(kestros::device::screenReaderEnabled());
    drain();
    // The switch going off stops the screen reader with the announcement.
    EXPECT_EQ(ws->stopCount(), 1);
}

TEST_F(SPTWorkspaceTest, ConfirmationCancelsThePendingCheck) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(false);
    auto ws = start();
    // Confirming after the start takes back a check that is already running. At 31 s, when it
    // would have switched the reader off, nothing happens.
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    drain();
    advance(31s);
    EXPECT_TRUE(kestros::device::screenReaderEnabled());
}

TEST_F(SPTWorkspaceTest, HomePressBeforeConfirmationSwitchesOff) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(false);
    auto ws = start();
    // While the use is unconfirmed, a single press is enough and nothing has to be waited for.
    ws->handleMenuButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    EXPECT_FALSE(kestros::device::screenReaderEnabled());
}

TEST_F(SPTWorkspaceTest, BrailleRefreshReachesTheElementManager) {
    auto ws = start();
    auto manager = ws->elementManager();
    ws->refreshBraille(true, std::nullopt);
    // The refresh is handed to the manager's thread, so the record appears only after that thread
    // has caught up.
    manager->waitUntilIdle();
    auto records = manager->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().command, "SPTEventCommandBrailleRefreshBrailleLine");
}

TEST_F(SPTWorkspaceTest, FiveFastSidePressesStopTheRunLoop) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    auto ws = start();
    for (int i = 0; i < 4; ++i) {
        // Four presses 100 ms apart are only counted. The fifth triggers the restart and sets the
        // count back to 0, so a sixth would begin a new series.
        ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
        advance(100ms);
    }
    EXPECT_EQ(ws->lockButtonPressCount(), 4);
    ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    EXPECT_EQ(ws->lockButtonPressCount(), 0);
    EXPECT_TRUE(logs().contains("SpokelTouch self-destruct"));
    // The run loop stops once the restarts were handed to the launcher (none serves this root).
    drain();
    EXPECT_FALSE(ws->isRunLoopEnabled());
    EXPECT_FALSE(pref(kSPTIsRunningKey));
}

TEST_F(SPTWorkspaceTest, VolumePressPlaysTheVolumeSoundWhenNothingIsSpoken) {
    // Test mode: no greeting is being spoken.
    workspace_ = SPTWorkspace::create();
    // Has to come before initialize, which speaks the greeting otherwise. The volume sound is held
    // back while something is being spoken.
    workspace_->setInUnitTestMode(true);
    workspace_->initialize();
    drain();
    SPTOutputManager::clearPreviousSoundsPlayed();
    ASSERT_FALSE(SPTOutputManager::outputManager().isSpeaking());
    workspace_->handleVolumeButtonPress(ax::AXEventRecord::button(ax::AXEventType(1007)));
    auto sounds = SPTOutputManager::previousSoundsPlayed();
    ASSERT_FALSE(sounds.empty());
    EXPECT_NE(sounds.back().find("Volume.aiff"), std::string::npos);
}

TEST_F(SPTWorkspaceTest, SlowSidePressesStartTheCountAgain) {
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    auto ws = start();
    ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    advance(100ms);
    ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    // The pause of 600 ms breaks the series, so the third press counts as the first of a new one:
    // the count is 1 and not 3.
    advance(600ms);
    ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    EXPECT_EQ(ws->lockButtonPressCount(), 1);
}

TEST_F(SPTWorkspaceTest, UnknownAfterPortraitChangesNothingAndAForcedOrientationWins) {
    auto ws = start();
    EXPECT_EQ(ws->deviceOrientation(), 1);
    // An unknown orientation, 0, does not replace a known one, so the workspace keeps the last
    // orientation it could use.
    ws->setDeviceOrientation(0, false, false);
    EXPECT_EQ(ws->deviceOrientation(), 1);
    ws->handleSetForcedOrientation(3, false);
    EXPECT_EQ(ws->deviceOrientation(), 3);
    // Forcing 0 is ignored as well and does not lift the force. That takes the call for unsetting,
    // after which the orientation from before, 1, applies again.
    ws->handleSetForcedOrientation(0, false);
    EXPECT_EQ(ws->forcedOrientation(), 3);
    ws->handleUnsetForcedOrientationAndAnnounce(false);
    EXPECT_EQ(ws->forcedOrientation(), 0);
    EXPECT_EQ(ws->deviceOrientation(), 1);
}

TEST_F(SPTWorkspaceTest, IdleAfterAMinuteOnlyOnExternalPower) {
    ax::AXSettings::shared().setSpeakTimeOnWake(true);
    auto ws = start();
    ws->userEventOccured();
    // Past the one-minute limit, but on battery that does not make the reader idle.
    advance(61s);
    EXPECT_FALSE(ws->spokelIsIdle());  // on battery
    ASSERT_TRUE(kestros::device::writeSimulatedPowerSource(kestros::device::plugCharger({})));
    // Checked again only after 15 s while on battery.
    EXPECT_FALSE(ws->spokelIsIdle());
    // The power source is not read at each question: after an answer on battery it is looked at
    // again only once 15 s have gone by. Code that plugs in the charger therefore sees the old
    // answer for a while.
    advance(16s);
    EXPECT_TRUE(ws->spokelIsIdle());
    ws->userEventOccured();
    EXPECT_FALSE(ws->spokelIsIdle());
}

TEST_F(SPTWorkspaceTest, IdleWhileTheScreenIsOff) {
    auto ws = start();
    ws->userEventOccured();
    ws->setScreenOn(false, false);
    // With the screen off the limit is about a second instead of a minute, and no charger is
    // needed: not idle at 0.5 s, idle at 1.1 s.
    advance(500ms);
    EXPECT_FALSE(ws->spokelIsIdle());
    advance(600ms);
    EXPECT_TRUE(ws->spokelIsIdle());
    EXPECT_TRUE(ws->outputDisabled());
}

TEST_F(SPTWorkspaceTest, RecentUnlockIsFourSecondsAfterAButton) {
    auto ws = start();
    // Before any press the time of the last one is "never", which must not be taken for a recent
    // one.
    EXPECT_FALSE(ws->userRecentlyUnlockedDevice());
    ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1000)));
    advance(3s);
    EXPECT_TRUE(ws->userRecentlyUnlockedDevice());
    advance(2s);
    EXPECT_FALSE(ws->userRecentlyUnlockedDevice());
}

TEST_F(SPTWorkspaceTest, MuteKeyReleaseAloneDoesNothingAndItsPressSpeaksMuted) {
    ax::SRLogSetMask(ax::kSRLogAll);
    auto ws = start();
    auto key = ax::AXEventRecord::button(ax::AXEventType(1023));
    key.subtype = 226;
    // The key-up alone is sent first and given a full second, far more than the delay seen below,
    // to show that it starts nothing.
    ws->handleMediaKeyPress(key);
    advance(1s);
    EXPECT_FALSE(logs().contains("system.muted"));
    key.type = ax::AXEventType(1022);
    ws->handleMediaKeyPress(key);
    // The state is spoken about half a second after the press: silent at 400 ms, spoken at 600 ms.
    advance(400ms);
    EXPECT_FALSE(logs().contains("system.muted"));
    advance(200ms);
    EXPECT_TRUE(logs().contains("system.muted"));
    ax::SRLogSetMask(0);
}

// ---- Buttons, keys and orientation with the element model --------------------------------------------

class SPTWorkspaceButtonsTest : public SPTWorkspaceTest {
protected:
    void TearDown() override {
        ax::SRLogSetMask(0);
        // The remembered shell and the registered fixtures belong to the process. They are taken
        // away before the base class drops the workspace and resets the rest.
        SPTElement::setSystemAppApplication(nullptr);
        for (auto& app : apps_) app->unregisterInProcess();
        apps_.clear();
        SPTElement::resetSystemAppElement();
        SPTWorkspaceTest::TearDown();
    }
    // Test mode: no greeting is spoken, so the volume sound is not held back.
    std::shared_ptr<SPTWorkspace> startQuietly() {
        // The run loop is not enabled here, unlike in start(), so tests that ask about the run
        // loop need start() instead.
        workspace_ = SPTWorkspace::create();
        workspace_->setInUnitTestMode(true);
        workspace_->initialize();
        drain();
        return workspace_;
    }
    // Registers an application in this process and keeps it for TearDown to unregister. Gives null
    // when the JSON is not accepted, after recording the failure.
    ax::AXFixtureApplicationPtr serve(const std::string& json) {
        auto app = ax::AXFixtureApplication::fromJSON(json);
        EXPECT_TRUE(app.ok()) << app.error().localizedDescription();
        if (!app.ok()) return nullptr;
        (*app)->registerInProcess();
        apps_.push_back(*app);
        return *app;
    }
    static std::vector<ax::AXPostedEvent> postedSince(size_t from) {
        auto all = ax::AXEventServer::shared().postedEvents();
        // The start is limited to the size of the list, so a position noted before the event
        // server was reset gives an empty result instead of an invalid range.
        return std::vector<ax::AXPostedEvent>(all.begin() + std::min(from, all.size()), all.end());
    }
    static size_t volumeSounds() {
        size_t n = 0;
        for (const auto& s : SPTOutputManager::previousSoundsPlayed()) n += s.find("Volume.aiff") != std::string::npos;
        return n;
    }
    std::vector<ax::AXFixtureApplicationPtr> apps_;
};

TEST_F(SPTWorkspaceButtonsTest, PressesOnTheWearersBehalfReachTheEventServerAsSystemButtons) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop drive the three different presses.
        void (SPTWorkspace::*press)();
        ax::AXEventType down, up;
        bool shutterOpen;
        size_t sounds;  // after the release was handled
    };
    // An open camera shutter silences only volume up: that tells which release was handled.
    const Case cases[] = {
        {"home", &SPTWorkspace::performHomeButtonPress, 1000, 1001, false, 0},
        {"volume up", &SPTWorkspace::performVolumeUpButtonPress, 1006, 1007, false, 1},
        {"volume down", &SPTWorkspace::performVolumeDownButtonPress, 1008, 1009, false, 1},
        {"volume up, shutter open", &SPTWorkspace::performVolumeUpButtonPress, 1006, 1007, true, 0},
        {"volume down, shutter open", &SPTWorkspace::performVolumeDownButtonPress, 1008, 1009, true, 1},
    };
    auto ws = startQuietly();
    for (const auto& c : cases) {
        auto lens = serve(std::string(R"({"bundleIdentifier": "com.kestros.test.lens", "frame": [0, 0, 156, 195],
            "applicationAttributes": {"3008": )") + (c.shutterOpen ? "true" : "false") + R"(},
            "elements": [{"id": 1, "label": "Shutter", "traits": ["button"], "frame": [50, 150, 56, 40]}]})");
        ASSERT_NE(lens, nullptr);
        // Makes an element of this application the current one, which is how the workspace comes
        // to the application whose shutter state matters.
        ws->eventFactory()->currentElementDidUpdate(
            SPTElement::initWithUIElement(ax::AXUIElement::create(ax::AXElementRef{getpid(), 1})));
        SPTOutputManager::clearPreviousSoundsPlayed();
        const size_t before = ax::AXEventServer::shared().postedEvents().size();
        ((*ws).*c.press)();
        auto posted = postedSince(before);
        // Exactly one press and one release, in that order. An unpaired event would leave a button
        // held down for the system.
        ASSERT_EQ(posted.size(), 2u) << c.name;
        EXPECT_EQ(posted[0].kind, ax::AXPostedEvent::Kind::SystemEvent) << c.name;
        EXPECT_EQ(posted[0].record.type, c.down) << c.name;
        EXPECT_EQ(posted[1].kind, ax::AXPostedEvent::Kind::SystemEvent) << c.name;
        EXPECT_EQ(posted[1].record.type, c.up) << c.name;
        // The release is handled as the wearer's own press, on the main thread, not in the call.
        EXPECT_EQ(volumeSounds(), 0u) << c.name;
        drain();
        EXPECT_EQ(volumeSounds(), c.sounds) << c.name;
        // Each pass serves an application under the same process id, so the old one has to go
        // before the next is registered.
        lens->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTWorkspaceButtonsTest, VolumeUpIsSilentWhileTheCameraShutterIsOpen) {
    struct Case {
        ax::AXEventType type;
        bool shutterOpen;
        bool sound;
    };
    // 1007 is the release of volume up and 1009 that of volume down. With the shutter open the
    // first is silent and the second still sounds; with it closed the first sounds as well.
    const Case cases[] = {{1007, true, false}, {1009, true, true}, {1007, false, true}};
    auto ws = startQuietly();
    for (const auto& c : cases) {
        auto app = serve(std::string(R"({"bundleIdentifier": "com.kestros.test.lens", "frame": [0, 0, 156, 195],
            "applicationAttributes": {"3008": )") + (c.shutterOpen ? "true" : "false") + R"(},
            "elements": [{"id": 1, "label": "Shutter", "traits": ["button"], "frame": [50, 150, 56, 40]}]})");
        ASSERT_NE(app, nullptr);
        ws->eventFactory()->currentElementDidUpdate(
            SPTElement::initWithUIElement(ax::AXUIElement::create(ax::AXElementRef{getpid(), 1})));
        SPTOutputManager::clearPreviousSoundsPlayed();
        // The release is handed to the handler directly, so its sound is recorded when the call
        // returns and no drain is needed.
        ws->handleVolumeButtonPress(ax::AXEventRecord::button(c.type));
        EXPECT_EQ(volumeSounds(), c.sound ? 1u : 0u) << c.type << " open " << c.shutterOpen;
        app->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTWorkspaceButtonsTest, EjectGoesToTheFocusedApplicationAndIsDroppedWithoutAKeyboardManager) {
    serve(R"({"bundleIdentifier": "com.kestros.test.player", "frame": [0, 0, 156, 195],
              "elements": [{"id": 1, "label": "Play", "traits": ["button"], "frame": [0, 0, 156, 40]}]})");
    ax::SRLogSetMask(ax::kSRLogAll);
    auto ws = startQuietly();
    ws->performEjectButtonPress();
    EXPECT_FALSE(logs().contains("event 1029")) << "handed to the main thread, not run in the call";
    drain();
    // Key down, then key up, each once, both for the player.
    std::vector<std::string> dropped;
    // Cuts off whatever the log puts in front of the message, so the comparison below is exact in
    // text, number and order.
    for (const auto& m : logs().messages())
        if (auto at = m.find("no keyboard manager: "); at != std::string::npos) dropped.push_back(m.substr(at));
    EXPECT_EQ(dropped, (std::vector<std::string>{"no keyboard manager: event 1029 for \"com.kestros.test.player\" dropped",
                                                 "no keyboard manager: event 1030 for \"com.kestros.test.player\" dropped"}));
}

TEST_F(SPTWorkspaceButtonsTest, FocusedApplicationsAreAskedAfreshOfTheSystem) {
    serve(R"({"bundleIdentifier": "com.kestros.test.first", "elements": []})");
    auto ws = startQuietly();
    auto focused = ws->focusedApplications();
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0]->bundleIdentifier(), std::optional<std::string>("com.kestros.test.first"));
    // Another application comes to the front: the answer follows it at once.
    serve(R"({"bundleIdentifier": "com.kestros.test.second", "pid": 40077, "elements": []})");
    // Nothing is reset in between: had the first answer been kept, it would still name the first
    // application.
    focused = ws->focusedApplications();
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0]->bundleIdentifier(), std::optional<std::string>("com.kestros.test.second"));
}

TEST_F(SPTWorkspaceButtonsTest, WhileTheItemChooserShowsOnlyTheShellHasTheFocus) {
    auto shell = serve(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031, "elements": []})");
    serve(R"({"bundleIdentifier": "com.kestros.test.front", "elements": []})");
    auto ws = startQuietly();
    auto manager = ws->elementManager();
    ASSERT_NE(manager, nullptr);
    // Tells the element model which process is the shell. That is the application the workspace
    // names while the chooser is visible.
    SPTElement::setSystemAppApplication(SPTElement::initWithUIElement(ax::AXUIElement::application(40031)));
    auto bundles = [&] {
        std::vector<std::string> out;
        for (const auto& app : ws->focusedApplications()) out.push_back(app->bundleIdentifier().value_or("?"));
        return out;
    };
    EXPECT_EQ(bundles(), std::vector<std::string>{"com.kestros.test.front"});
    // The flag alone switches the answer to the shell, and clearing it brings back the front
    // application, although neither application has changed.
    SPTElementManagerTestAccess::setItemChooserVisible(*manager, true);
    EXPECT_EQ(bundles(), std::vector<std::string>{"com.quillon.Whirlex"});
    SPTElementManagerTestAccess::setItemChooserVisible(*manager, false);
    EXPECT_EQ(bundles(), std::vector<std::string>{"com.kestros.test.front"});
}

TEST_F(SPTWorkspaceButtonsTest, RotationAsksTheSystemWideElementForTheNextOrientation) {
    struct Case {
        int from;
        bool clockwise;
        int to;  // 0: nothing asked
    };
    // Clockwise the orientations follow 1, 4, 2, 3 and back to 1; the other way round it is 1, 3,
    // 2, 4. Unknown, 0, is treated like 1. For 7 there is no next orientation, so nothing is
    // asked.
    const Case cases[] = {{0, true, 4}, {1, true, 4}, {1, false, 3}, {2, true, 3}, {2, false, 4},
                          {3, true, 1}, {3, false, 2}, {4, true, 2}, {4, false, 1}, {7, true, 0}};
    ax::SRLogSetMask(ax::kSRLogAll);
    auto ws = startQuietly();
    for (const auto& c : cases) {
        auto shell = serve(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031, "applicationAttributes": {"1503": )" +
                           std::to_string(c.from) + R"(}, "elements": []})");
        ASSERT_NE(shell, nullptr);
        SPTElement::setSystemAppApplication(SPTElement::initWithUIElement(ax::AXUIElement::application(40031)));
        // The log is searched for "device orientation" in general when nothing may be asked, so
        // text from the pass before must not be left in it.
        logs().clear();
        ws->rotateDeviceOrientation(c.clockwise);
        const std::string asked = "device orientation " + std::to_string(c.to) + " asked for (from " + std::to_string(c.from) + ")";
        if (c.to != 0) EXPECT_TRUE(logs().contains(asked)) << c.from << " " << c.clockwise;
        else EXPECT_FALSE(logs().contains("device orientation")) << c.from;
        // What the system-wide element was asked (nothing for an orientation it does not know).
        EXPECT_EQ(ax::systemWideRequestedDeviceOrientation(), c.to) << c.from << " " << c.clockwise;
        // Otherwise the orientation asked for in this pass would be found again by a later one
        // that asks for nothing.
        ax::resetSystemWideRequestsForTests();
        SPTElement::setSystemAppApplication(nullptr);
        shell->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTWorkspaceButtonsTest, FiveFastSidePressesDoNothingDuringAGuidedSession) {
    ax::AXSettings::shared().setGuidedAccessAvailability(6);
    ax::SRLogSetMask(0);
    auto ws = start();
    for (int i = 0; i < 5; ++i) {
        ws->handleLockButtonPress(ax::AXEventRecord::button(ax::AXEventType(1011)));
        advance(100ms);
    }
    // The presses are not counted at all during the session, so they cannot add up with presses
    // made after it.
    EXPECT_EQ(ws->lockButtonPressCount(), 0);
    drain();
    EXPECT_FALSE(logs().contains("SpokelTouch self-destruct"));
    // Nothing happens, so nothing is said about it either unless the log is asked for.
    EXPECT_FALSE(logs().contains("side-button presses")) << ::testing::PrintToString(logs().messages());
    EXPECT_TRUE(ws->isRunLoopEnabled());
}

// The running program: the factory asks the element manager the workspace gave it.
TEST_F(SPTWorkspaceButtonsTest, TheCrownIsTheScreenReadersOnlyWithCrownNavigationOnAndNoEdgeActivates) {
    auto ws = start();
    auto factory = ws->eventFactory();
    auto manager = ws->elementManager();
    ASSERT_NE(factory, nullptr);
    ASSERT_NE(manager, nullptr);
    // Builds a new record at each call, so that two turns carry different times once the clock has
    // moved between them.
    auto crown = [] { return ax::AXEventRecord::crown(30, 1, kestros::time::ticks()); };
    auto crownCommands = [&] {
        manager->waitUntilIdle();
        size_t n = 0;
        for (const auto& r : manager->records()) n += r.command == SPTEventCommandPreviousElement;
        return n;
    };
    // The filter's answer decides who gets the event: false leaves it with the system, true takes
    // it for the screen reader.
    EXPECT_FALSE(factory->eventTapFilter(crown())) << "the system keeps the crown";
    advance(100ms);
    EXPECT_FALSE(factory->eventTapFilter(crown()));
    drain();
    EXPECT_EQ(crownCommands(), 0u);

    manager->handleEvent(SPTEvent::internalEventWithCommand(kSPTEventCommandToggleCrownNaviation));
    manager->waitUntilIdle();
    // Leaves a clear distance between the turns sent before the toggle and the ones that follow.
    advance(1s);
    EXPECT_TRUE(factory->eventTapFilter(crown()));
    advance(100ms);
    EXPECT_TRUE(factory->eventTapFilter(crown()));
    drain();
    // Both turns are taken from the system, but together they lead to one step to the previous
    // element, not two.
    EXPECT_EQ(crownCommands(), 1u);

    // The manager of this device allows no screen-edge command.
    const SPTScreenMetrics screen = SPTGetScreenMetrics();
    // Points at the middle of the left edge and near the top. The answer 0 means that neither
    // counts as a control position.
    EXPECT_EQ(factory->systemControlPosition({10, screen.height / 2}, 1), 0);
    EXPECT_EQ(factory->systemControlPosition({screen.width / 2, 5}, 2), 0);
}

TEST_F(SPTWorkspaceButtonsTest, TheLanguageChangeDoesNotEndTheProcessInTheSetUpAssistant) {
    struct Case {
        const char* bundle;
        int32_t pid;
        // The exit statuses expected after the call. An empty list means that the process goes on.
        std::vector<int> exits;
    };
    // The setup assistant as the shell launches it; any other application ends the process.
    const Case cases[] = {{"com.quillon.PeltoGuidel", 40090, {}}, {"com.kestros.test.clock", 40091, {1}}};
    auto ws = start();
    auto manager = ws->elementManager();
    for (const auto& c : cases) {
        auto app = serve(std::string(R"({"bundleIdentifier": ")") + c.bundle + R"(", "pid": )" + std::to_string(c.pid) +
                         R"(, "frame": [0, 0, 156, 195],
              "elements": [{"id": 1, "label": "Continue", "traits": ["button"], "frame": [0, 150, 156, 40]}]})");
        ASSERT_NE(app, nullptr);
        // The workspace finds the application in front through the manager's current element, so
        // that has to be set, and the manager idle, before the call.
        manager->setCurrentElement(SPTElement::initWithUIElement(ax::AXUIElement::create(ax::AXElementRef{c.pid, 1})));
        manager->waitUntilIdle();
        exits_.clear();
        // Called directly, the change acts at once. The two-second delay belongs to the
        // notification that normally leads here.
        ws->languageChanged();
        EXPECT_EQ(exits_, c.exits) << c.bundle;
        // Cleared while the application is still registered, so the manager is not left with an
        // element whose application is gone.
        manager->setCurrentElement(nullptr);
        manager->waitUntilIdle();
        app->unregisterInProcess();
        apps_.clear();
    }
}

TEST_F(SPTWorkspaceButtonsTest, TheShellsLowBatteryStateIsMirroredAndRedrawsTheBrailleLine) {
    auto ws = start();
    auto manager = ws->elementManager();
    auto refreshes = [&] {
        manager->waitUntilIdle();
        size_t n = 0;
        for (const auto& r : manager->records()) n += r.command == "SPTEventCommandBrailleRefreshBrailleLine";
        return n;
    };
    const size_t before = refreshes();
    // The second true repeats the state, so of the three updates only the first and the third are
    // changes.
    for (bool low : {true, true, false}) {
        auto shell = serve(std::string(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031, "applicationAttributes": {"1504": )") +
                           (low ? "true" : "false") + R"(}, "elements": []})");
        ASSERT_NE(shell, nullptr);
        // Each pass registers a new shell, and the remembered element would still lead to the one
        // before.
        SPTElement::resetSystemAppElement();
        ws->resetSystemBatteryLowState();
        EXPECT_EQ(ws->isSystemBatteryLow(), low);
        shell->unregisterInProcess();
        apps_.clear();
    }
    // Only the two changes redraw.
    EXPECT_EQ(refreshes(), before + 2);
}

TEST_F(SPTWorkspaceButtonsTest, KeyboardPreferencesChangedByHandwritingAreRestoredByTheShell) {
    // The action listed here is the one the shell accepts. The restore is asked of it during the
    // start, so shell and flag have to be in place before start().
    auto shell = serve(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031, "actions": [5015], "elements": []})");
    ax::AXSettings::shared().setKeyboardChangedByHandwriting(true);
    ax::SRLogSetMask(ax::kSRLogAll);
    auto ws = start();
    EXPECT_TRUE(logs().contains("Spk detected user keyboard prefs were changed by handwriting. Restoring them now"));
    const auto log = shell->actionLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.find("action 5015 element 0") != std::string::npos && l.ends_with(" ok"); }))
        << ::testing::PrintToString(log);
    // The flag is cleared once the shell has carried out the restore, so the next start does not
    // repeat it.
    EXPECT_FALSE(ax::AXSettings::shared().keyboardChangedByHandwriting());
}

TEST_F(SPTWorkspaceButtonsTest, KeyboardPreferencesNotRestoredAreTriedAgainAtTheNextStart) {
    // A shell that does not take the restore, then no shell at all.
    auto shell = serve(R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40031, "actions": [], "elements": []})");
    ax::AXSettings::shared().setKeyboardChangedByHandwriting(true);
    auto ws = start();
    const auto log = shell->actionLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.find("action 5015") != std::string::npos && l.ends_with(" refused"); }))
        << ::testing::PrintToString(log);
    // Refused, the flag stays set. It is the only record that a restore is still due.
    EXPECT_TRUE(ax::AXSettings::shared().keyboardChangedByHandwriting());
    shell->unregisterInProcess();
    apps_.clear();
    // Forces a new lookup, which now finds no shell at all. This second kind of failure has to
    // keep the flag as well.
    SPTElement::resetSystemAppElement();
    ws->restoreUserPreferencesChangedByHandwritingIfNeeded();
    EXPECT_TRUE(ax::AXSettings::shared().keyboardChangedByHandwriting());
}

// ---- Output shutdown -------------------------------------------------------------------------------

class SPTOutputShutdownTest : public kestros::testing::DeviceTest {
protected:
    // The threads are settled while the device root still exists, because their work may use it.
    void TearDown() override {
        kestros::accessibility::SRThreadKeys::settleForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(SPTOutputShutdownTest, ShutdownWaitsForWhatTheComponentThreadsWereGivenAndClosesThem) {
    auto speech = SPTOutputManager::outputManager().componentForType(SPTOutputComponentSpeech);
    ASSERT_NE(speech, nullptr);
    auto thread = speech->componentThread();
    ASSERT_NE(thread, nullptr);
    // Atomic, because it is written on the component's thread and read here.
    std::atomic<bool> ran{false};
    thread->perform([&ran] {
        // Long enough that a shutdown which did not wait would return before the flag is set.
        std::this_thread::sleep_for(50ms);
        ran = true;
    });
    SPTOutputManager::resetForTests();
    EXPECT_TRUE(ran.load());
    // A pointer to the thread may outlive the manager. It is still usable for asking, but the
    // thread itself has been closed.
    EXPECT_FALSE(thread->isValid());
}

// ---- Application cache -----------------------------------------------------------------------------

struct FakeApp {
    int id;
};

TEST(SPTWorkspaceAppCacheTest, TwoElementsOfOneProcessFetchOnce) {
    // The cache is given a function that answers the start time of a process. It is constant here,
    // so number 100 stays the same process for both lookups.
    SPTWorkspaceAppCache<std::shared_ptr<FakeApp>> cache([](pid_t) { return std::optional<int64_t>(7); });
    int fetches = 0;
    auto fetch = [&] {
        ++fetches;
        return std::make_shared<FakeApp>(FakeApp{fetches});
    };
    // Decides after a fetch whether the result may be stored for this process.
    auto keep = [](const std::shared_ptr<FakeApp>&) { return true; };
    auto a = cache.lookup(100, fetch, keep);
    auto b = cache.lookup(100, fetch, keep);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(a, b);
}

TEST(SPTWorkspaceAppCacheTest, AProcessNumberReusedByAnotherProcessIsFetchedAgain) {
    int64_t startTime = 7;
    // The start time is read through a reference, so the test can replace the process behind
    // number 100 by changing one variable.
    SPTWorkspaceAppCache<std::shared_ptr<FakeApp>> cache([&](pid_t) { return std::optional<int64_t>(startTime); });
    int fetches = 0;
    auto fetch = [&] { return std::make_shared<FakeApp>(FakeApp{++fetches}); };
    auto keep = [](const std::shared_ptr<FakeApp>&) { return true; };
    cache.lookup(100, fetch, keep);
    startTime = 8;  // the application was started again under the same number
    auto again = cache.lookup(100, fetch, keep);
    // An entry is valid only together with the start time it was stored with. 7 was stored and 8
    // is found, so the old application is not handed out for the new process.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(again->id, 2);
}

TEST(SPTWorkspaceAppCacheTest, EndedProcessesAreNotKeptAndTheCacheIsBounded) {
    SPTWorkspaceAppCache<std::shared_ptr<FakeApp>> cache([](pid_t pid) {
        // No start time means that the process has ended. The caller still gets what was fetched,
        // but nothing is stored, as there would be no way to notice a reuse of the number.
        return pid == 1 ? std::nullopt : std::optional<int64_t>(pid);
    });
    auto fetch = [] { return std::make_shared<FakeApp>(FakeApp{0}); };
    auto keep = [](const std::shared_ptr<FakeApp>&) { return true; };
    cache.lookup(1, fetch, keep);
    EXPECT_EQ(cache.size(), 0u);
    // Asks for 198 different processes, numbers 2 to 199, which is more than the cache holds. Its
    // size then stays at the capacity.
    for (pid_t pid = 2; pid < 200; ++pid) cache.lookup(pid, fetch, keep);
    EXPECT_EQ(cache.size(), SPTWorkspaceAppCache<std::shared_ptr<FakeApp>>::kCapacity);
}

TEST(SPTWorkspaceAppCacheTest, AnApplicationOfAnotherProcessIsNotCachedUnlessKept) {
    SPTWorkspaceAppCache<std::shared_ptr<FakeApp>> cache([](pid_t) { return std::optional<int64_t>(1); });
    int fetches = 0;
    auto fetch = [&] { return std::make_shared<FakeApp>(FakeApp{++fetches}); };
    // Refuses storage, so the second lookup of the same process has to fetch again.
    auto keep = [](const std::shared_ptr<FakeApp>&) { return false; };
    cache.lookup(5, fetch, keep);
    cache.lookup(5, fetch, keep);
    EXPECT_EQ(fetches, 2);
}

}  // namespace
}  // namespace spokeltouch

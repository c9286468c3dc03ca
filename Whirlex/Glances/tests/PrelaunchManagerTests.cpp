// The prelaunch manager: one timer for the earliest provider, at most one provider per firing,
// never while the screen will be on, during setup, before the first unlock or when switched off.
// And the prelaunch of one app: its scene, once up, is sent a snapshot action whose failure is
// logged.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Glances/WLXPrelaunchManager.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Answers the date it is given, relative to the time it is asked.
struct FakeProvider : WLXPrelaunchScheduleProvider {
    explicit FakeProvider(const char* name) : name(name) {}
    const char* providerName() const override { return name; }
    std::optional<double> nextScheduledDate() override {
        // Counted before the check for a date, so that even a call answered with nothing shows
        // that the provider was asked.
        ++asked;
        if (!offset) return std::nullopt;
        // The distant future is passed on unchanged because it is a marker and not a time to add
        // to. Any other offset is added to the present moment, so the date moves along with the
        // clock: 0 is always due now and -100 is always 100 s overdue.
        return *offset == kWLXDistantFuture ? kWLXDistantFuture : time::absoluteTime() + *offset;
    }
    void execute() override {
        ++executions;
        // The new offset shows up the next time the date is asked. Without afterExecute the old
        // offset stays, and a provider that was due is due again right after it ran.
        if (afterExecute) offset = afterExecute;
    }
    void resume() override { ++resumes; }
    // Lets a test report a new schedule. Setting offset alone tells the manager nothing until it
    // next asks for the date.
    void changed() { tellScheduleChanged(); }
    const char* name;
    std::optional<double> offset = kWLXDistantFuture;
    std::optional<double> afterExecute;
    int asked = 0, executions = 0, resumes = 0;
};

// Gives each test the shared manager in a state where it is willing to plan: the keybag is
// unlocked, and all logging categories are on because many tests recognise a refusal by its log
// line.
class PrelaunchManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        keychain::keybag::setLocked(false);
    }
    void TearDown() override {
        // The query is static and would outlive the test; left in place it could make the manager
        // of a later test believe that setup is running.
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Registers a provider and lets the manager plan for it. The offset is set first, because the
    // manager asks for the date while it handles the registration, and the drain lets that queued
    // work finish before the caller looks at the timer.
    std::shared_ptr<FakeProvider> add(const char* name, std::optional<double> offset) {
        auto p = std::make_shared<FakeProvider>(name);
        p->offset = offset;
        manager()->addScheduleProvider(p);
        drain();
        return p;
    }
    // The backlight after its start-up screen-on time: dark, and nothing of its own pending.
    std::shared_ptr<HDRSHLBacklight> settledBacklight() {
        auto b = HDRSHLBacklight::sharedInstance();
        advance(300s);
        EXPECT_FALSE(b->willBeOn());
        return b;
    }
    std::shared_ptr<WLXPrelaunchManager> manager() { return WLXPrelaunchManager::sharedInstance(); }
    bool timerSet() { return manager()->timer()->isScheduled(); }
    // Seconds from now until the firing, so the value shrinks as a test advances the clock. It has
    // a meaning only while timerSet() is true.
    double timerIn() { return manager()->timer()->fireDate() - time::absoluteTime(); }
};

TEST_F(PrelaunchManagerTest, AProviderWhoseDateHasPassedRunsFiveSecondsLater) {
    auto p = add("past", -100);
    EXPECT_EQ(p->resumes, 1);
    ASSERT_TRUE(timerSet());
    // A date 100 s in the past does not fire the timer at once: the firing is put 5 s ahead. The
    // checks after 4.9 s and 5.1 s close in on that moment from both sides.
    EXPECT_NEAR(timerIn(), 5, 0.01);
    EXPECT_TRUE(logs().contains("Starting prelaunch timer to fire at"));
    advance(4900ms);
    EXPECT_EQ(p->executions, 0);
    // Set before the firing so that the provider has nothing more to do afterwards; with its
    // offset still at -100 it would be planned again for 5 s later.
    p->afterExecute = kWLXDistantFuture;
    advance(200ms);
    EXPECT_EQ(p->executions, 1);
    EXPECT_TRUE(timerSet()) << "re-planned after the firing, even with nothing to do";
}

TEST_F(PrelaunchManagerTest, OnEqualDatesTheEarlierRegisteredRunsFirstAndTheOtherAtTheNextFiring) {
    auto first = add("first", 0);
    auto second = add("second", 0);
    // After its run the first provider drops out of the tie, which leaves the second as the
    // earliest at the next firing. With its offset still 0 it would win the tie again.
    first->afterExecute = kWLXDistantFuture;
    advance(5s);
    EXPECT_EQ(first->executions, 1);
    EXPECT_EQ(second->executions, 0) << "one provider per firing";
    advance(5s);
    EXPECT_EQ(second->executions, 1);
    EXPECT_EQ(first->executions, 1);
}

TEST_F(PrelaunchManagerTest, ADateTwentyMinutesAwaySetsTheTimerForThatDateAndRunsOnlyThen) {
    auto p = add("later", 1200);
    EXPECT_NEAR(timerIn(), 1200, 0.01);
    // The provider's date moves on as time passes, so a firing is always 1200 s early and runs
    // nothing: the date stays beyond the execution window and the timer is planned again.
    advance(1200s);
    EXPECT_EQ(p->executions, 0);
    EXPECT_TRUE(timerSet());
    // The timer is now set 599 s ahead. When it fires, the provider again answers a date 599 s
    // away, and that lies inside the 600 s window, so it runs.
    p->offset = 599;
    p->changed();
    drain();
    advance(599s);
    EXPECT_EQ(p->executions, 1) << "within 600 s of its date it runs";
}

TEST_F(PrelaunchManagerTest, AProviderWithNoDateOrTheDistantFutureIsNeverRun) {
    auto none = add("none", std::nullopt);
    auto never = add("never", kWLXDistantFuture);
    advance(3600s);
    EXPECT_EQ(none->executions + never->executions, 0);
    // With no provider to run the manager still keeps a timer, so its absence in other tests means
    // that planning was refused and not that there was nothing to do.
    EXPECT_TRUE(timerSet());
}

TEST_F(PrelaunchManagerTest, TheScreenTurningOnCancelsTheTimerAndTurningItOffPlansItAgain) {
    auto backlight = settledBacklight();
    auto p = add("soon", 0);
    // The flag and the notification are separate: the notification makes the manager cancel its
    // timer, while planning and firing look at the flag. Here both are given, the flag first.
    backlight->setWillBeOn(true);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightWillTurnOn);
    drain();
    EXPECT_FALSE(timerSet());
    EXPECT_TRUE(logs().contains("Prelaunch timer canceled because screen turning on"));
    advance(60s);
    EXPECT_EQ(p->executions, 0);
    // A changed schedule normally leads to a new plan; here it gets as far as the check of the
    // flag and is turned down there.
    p->changed();
    drain();
    EXPECT_FALSE(timerSet()) << "no planning while the screen will be on";
    EXPECT_TRUE(logs().contains("Not starting initial preheat timer as screen will be on"));
    // The flag is cleared before the notification goes out, because the planning that follows
    // reads it and would refuse again.
    backlight->setWillBeOn(false);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    drain();
    ASSERT_TRUE(timerSet());
    p->afterExecute = kWLXDistantFuture;
    advance(5s);
    EXPECT_EQ(p->executions, 1);
}

TEST_F(PrelaunchManagerTest, AFiringWhileTheScreenWillBeOnRunsNothingAndPlansNothing) {
    auto backlight = settledBacklight();
    auto p = add("soon", 0);
    // No notification is posted this time, so the timer set by the registration survives and fires
    // after 5 s. That reaches the check made at the firing itself, which the cancelling of the
    // timer would otherwise hide.
    backlight->setWillBeOn(true);
    advance(5s);
    EXPECT_EQ(p->executions, 0);
    EXPECT_TRUE(logs().contains("Aborting prelaunching because screen will be on"));
    EXPECT_FALSE(timerSet());
}

TEST_F(PrelaunchManagerTest, RefusingConditionsSetNoTimerButProvidersAreStillAccepted) {
    // Each case sets up one condition under which the manager refuses to plan, together with the
    // log line that names it. The line matters because a missing timer alone would not tell which
    // condition was met.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"disabled", [] { ASSERT_TRUE(prefs::setAppValue(kWLXPrelauncherDisabledKey, prefs::Value(true), "com.quillon.Whirlex").ok()); },
         "Not scheduling timer because DisablePrelauncher default is set"},
        {"setup", [] { WLXNavigationHandler::setSetupRunningQuery([] { return true; }); },
         "Not scheduling timer because setup running"},
        {"first unlock", [] { keychain::keybag::simulateBoot(); },
         "Not scheduling timer because we are waiting for first unlock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new manager, which is why exactly one provider is expected below
        // in every round. The settings made in SetUp are made again after the reset.
        kestros::resetSingletonsForTests();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        keychain::keybag::setLocked(false);
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        // A sink for each round keeps a line logged in an earlier round from satisfying the check.
        auto sink = log::CaptureSink::install();
        // The condition has to hold before the provider is added, since adding is what sets off
        // the planning.
        c.arrange();
        auto p = add("soon", 0);
        EXPECT_FALSE(timerSet());
        EXPECT_TRUE(sink->contains(c.logged));
        sink->uninstall();
        // A refusal concerns the timer alone: the provider stays registered and can be planned for
        // once the condition is gone.
        EXPECT_EQ(manager()->scheduleProviders().size(), 1u);
        advance(60s);
        EXPECT_EQ(p->executions, 0);
        // The preference is removed at the end of each round so that the next case is refused for
        // its own reason and not for this one.
        prefs::setAppValue(kWLXPrelauncherDisabledKey, std::nullopt, "com.quillon.Whirlex");
    }
}

TEST_F(PrelaunchManagerTest, TheFirstBacklightOffAfterTheFirstUnlockPlansTheTimer) {
    keychain::keybag::simulateBoot();
    auto p = add("soon", 0);
    EXPECT_FALSE(timerSet());
    keychain::keybag::setLocked(false);
    // The provider was registered before the unlock and is not added again; the backlight going
    // off is enough to have it planned.
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    drain();
    EXPECT_TRUE(timerSet());
}

TEST_F(PrelaunchManagerTest, ARemovedProviderIsNoLongerAskedOrRun) {
    auto p = add("gone", 0);
    manager()->removeScheduleProvider(p);
    drain();
    EXPECT_TRUE(manager()->scheduleProviders().empty());
    // Removal also cuts the link back to the manager, so later schedule changes of this provider
    // have nowhere to go.
    EXPECT_EQ(p->delegate(), nullptr);
    // Registration already asked for the date, so the test compares with the count after the
    // removal instead of with zero.
    const int asked = p->asked;
    advance(60s);
    EXPECT_EQ(p->asked, asked);
    EXPECT_EQ(p->executions, 0);
}

// Runs the prelauncher against the workspace fixture, which installs apps and starts the shell,
// with all logging categories on because the outcomes are read from the log.
class AppPrelauncherTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    }
    void TearDown() override {
        wlx::WLXLoggingSetMaskForTests(0);
        WorkspaceTest::TearDown();
    }
};

TEST_F(AppPrelauncherTest, ThePrelaunchedAppsSceneIsSentASnapshotActionWhoseFailureIsLogged) {
    installApp("com.example.weather", false, "", "Weather");
    startShell(true);
    enum Answer { kCarriedOut, kRefused, kAppEnded };
    // One way for the snapshot action to end, with the log line that is expected to follow.
    struct Case {
        const char* name;
        Answer answer;
        const char* logged;  // nullptr: nothing
    } cases[] = {
        {"carried out", kCarriedOut, nullptr},
        {"refused", kRefused, "Error sending snapshot action Error Domain=kestros.scene.action Code=4 \"no room\""},
        {"the app ended first", kAppEnded, "Error sending snapshot action Error Domain=kestros.scene.action Code=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one log, and the first case expects no error in it at all.
        logs().clear();
        ASSERT_TRUE(WLXAppPrelauncher().prelaunchAppWithBundleID("com.example.weather", kWLXPrelaunchReasonGlance));
        // A true result means only that the prelaunch was accepted. The process and its scene come
        // up in queued work, so the drain has to come before they are looked at.
        drain();
        auto process = app("com.example.weather")->process();
        ASSERT_TRUE(process);
        auto scenes = scene::SceneManager::sharedInstance().scenesForBundleIdentifier("com.example.weather");
        ASSERT_EQ(scenes.size(), 1u);
        std::vector<scene::SceneActionPtr> snapshots;
        // Other kinds of action may be sent to the process as well, so the list is filtered before
        // it is counted.
        for (auto& a : scene::ProcessWorkspace::forProcess(process)->sentActions())
            if (a->kind == scene::SceneAction::Kind::Snapshot) snapshots.push_back(a);
        ASSERT_EQ(snapshots.size(), 1u) << "one snapshot action per prelaunch";
        const auto& asked = snapshots[0]->info["snapshots"];
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].getDouble("expirationInterval"), kWLXPrelaunchSnapshotExpiration);
        // Index 2 of the frame is its width, compared here with the width in the settings of the
        // scene that was just brought up.
        EXPECT_EQ(asked[0]["frame"].getDouble(2), scenes[0]->settings().frame.width) << "under the scene's settings";
        // Without a response to wait for, neither the answers given below nor the end of the app
        // could come back as an error.
        EXPECT_TRUE(snapshots[0]->awaitsResponse());
        // An empty answer means success, and an error is handed over as it is, so its code 4 and
        // its text turn up in the log line. In the third case nothing is answered and the action
        // is still open when the app exits.
        switch (c.answer) {
            case kCarriedOut: snapshots[0]->respond(std::nullopt); break;
            case kRefused:
                snapshots[0]->respond(Error(scene::kSceneActionErrorDomain, scene::kSceneActionErrorFailed, "no room"));
                break;
            case kAppEnded: break;
        }
        // Each round ends with the app gone, so that the next prelaunch starts it afresh.
        scene::ProcessManager::sharedInstance().simulateExit(process->pid(), scene::ExitContext{});
        drain();
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        } else {
            // Searches for the beginning of the message only, so that a failure with whatever code
            // would be noticed.
            EXPECT_FALSE(logs().contains("Error sending snapshot action"));
        }
    }
}

TEST_F(AppPrelauncherTest, ARunningOrUnknownAppIsRefusedWithoutATransaction) {
    installApp("com.example.weather", false, "", "Weather");
    startShell(true);
    // The first prelaunch succeeds and leaves the app running, which is the state that the
    // refusals below depend on.
    ASSERT_TRUE(WLXAppPrelauncher().prelaunchAppWithBundleID("com.example.weather", kWLXPrelaunchReasonGlance));
    drain();
    auto weather = app("com.example.weather");
    auto process = weather->process();
    ASSERT_TRUE(process);
    ASSERT_TRUE(weather->isRunning());
    // Counts the snapshot actions sent to the process of the first prelaunch; each comparison adds
    // 0 or 1.
    auto snapshots = [&] {
        size_t n = 0;
        for (auto& a : scene::ProcessWorkspace::forProcess(process)->sentActions())
            n += a->kind == scene::SceneAction::Kind::Snapshot;
        return n;
    };
    ASSERT_EQ(snapshots(), 1u);
    // A running app, an app that is not installed and an empty identifier all get the same
    // refusal. With the empty one the expected message has two spaces in a row after "launching".
    for (const char* id : {"com.example.weather", "com.example.nowhere", ""}) {
        SCOPED_TRACE(id);
        logs().clear();
        // Cleared before each attempt, so settings found afterwards could only come from the call
        // that was refused.
        weather->clearActivationSettings();
        EXPECT_FALSE(WLXAppPrelauncher().prelaunchAppWithBundleID(id, kWLXPrelaunchReasonGlance));
        drain();
        EXPECT_TRUE(logs().contains(std::string("Not launching ") + id + " because already running or invalid bundle ID"));
        EXPECT_EQ(weather->activationSettings(), nullptr) << "the running app's settings are left alone";
        EXPECT_EQ(snapshots(), 1u) << "no new prelaunch transaction";
        // The same process object shows that the app was not started anew either.
        EXPECT_EQ(weather->process(), process);
    }
}

}  // namespace
}  // namespace whirlex

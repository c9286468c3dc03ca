// The workspace's context switches and activations: what departs, what enters, and the one result
// code each reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "WorkspaceTestSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationTerminationAssertionManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/root/Root.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/ui/Screen.h"

namespace {

namespace scene = kestros::scene;

// Shared helpers for the tests below. They drive transactions in two ways, and both need drain()
// before a result is read: activate() hands back the code at once, while run() serves tests that
// create the transaction themselves in order to inspect it.
class TransactionsTest : public WorkspaceTest {
protected:
    // Looks the scene up by identifier on each call instead of holding one, so it answers what the
    // scene manager knows now. The result can be null, which is why several tests assert on it
    // before they read settings().
    scene::ScenePtr sceneOf(const HDRSHLApplicationPtr& a) {
        return scene::SceneManager::sharedInstance().sceneWithIdentifier(a->mainSceneID());
    }
    // Compares record pointers, not bundle identifiers. The list is kept in a local so that
    // begin() and end() come from the same container.
    bool inFront(const HDRSHLApplicationPtr& a) {
        auto fg = workspace->foregroundApplications();
        return std::find(fg.begin(), fg.end(), a) != fg.end();
    }
    // Runs a transaction made by the caller to its end and answers its code (-1: none reported).
    int64_t run(const std::shared_ptr<HDRSHLContextSwitchTransaction>& t, const std::shared_ptr<int64_t>& code) {
        // The cell passed in must be the one the transaction's callback writes to. The call may
        // leave work queued, so the code is read only after drain(); a callback that did not fire
        // leaves the caller's initial -1 in place. Sharing the cell keeps it alive for as long as
        // the callback holds it.
        workspace->executeOrAppendTransaction(t, "Test");
        drain();
        return *code;
    }
};

TEST_F(TransactionsTest, BackgroundLaunchLeavesTheAppInFrontActiveAndItsSceneInFront) {
    installApp("com.example.front");
    installApp("com.example.back");
    startShell(true);
    auto front = app("com.example.front");
    auto back = app("com.example.back");
    ASSERT_EQ(activate(front), 0);
    ASSERT_TRUE(sceneOf(front));

    // The kind of launch is a setting on the application record, not an argument of create(), so
    // it has to be set before the transaction is made.
    back->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(back, {}, [code](int64_t c) { *code = c; });
    ASSERT_TRUE(t);
    EXPECT_EQ(run(t, code), 0);
    // The departing scenes sit behind a pointer: null would mean they were not worked out, an
    // empty set that nothing leaves. Both are checked, because only the second is the right answer
    // here.
    ASSERT_TRUE(t->fromApplicationScenes());
    EXPECT_TRUE(t->fromApplicationScenes()->empty()) << "a launch into the background departs nothing";
    EXPECT_EQ(workspace->topActiveApplication(), front);
    EXPECT_EQ(front->activationState(), kHDRSHLActivationStateActivated);
    EXPECT_FALSE(sceneOf(front)->settings().backgrounded);
    EXPECT_TRUE(inFront(front));
    // Without this check the test would also pass for a launch that did nothing, since the other
    // expectations describe an unchanged front application.
    EXPECT_TRUE(back->process()) << "the background launch started the process";
    EXPECT_FALSE(inFront(back));
}

// The same application is both in front and entering. If it were counted among the departing ones,
// the switch would send to the background the very scene it brings forward.
TEST_F(TransactionsTest, ActivatingTheAppAlreadyInFrontKeepsItsSceneInFront) {
    installApp("com.example.front");
    startShell(true);
    auto front = app("com.example.front");
    ASSERT_EQ(activate(front), 0);
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(front, {}, [code](int64_t c) { *code = c; });
    ASSERT_TRUE(t);
    EXPECT_EQ(run(t, code), 0);
    ASSERT_TRUE(t->fromApplicationScenes());
    EXPECT_TRUE(t->fromApplicationScenes()->empty()) << "the entering application is not part of the departing context";
    EXPECT_FALSE(sceneOf(front)->settings().backgrounded);
    EXPECT_EQ(workspace->topActiveApplication(), front);
}

TEST_F(TransactionsTest, ForegroundActivationSendsTheAppInFrontToTheBackground) {
    installApp("com.example.first");
    installApp("com.example.second");
    startShell(true);
    auto first = app("com.example.first");
    auto second = app("com.example.second");
    ASSERT_EQ(activate(first), 0);
    // Nothing suspends the first application explicitly; its move to the background has to come
    // from this second activation alone.
    ASSERT_EQ(activate(second), 0);
    EXPECT_TRUE(sceneOf(first)->settings().backgrounded);
    EXPECT_FALSE(sceneOf(second)->settings().backgrounded);
    EXPECT_EQ(workspace->topActiveApplication(), second);
    auto screen = kestros::ui::Screen::main().bounds();
    EXPECT_EQ(sceneOf(second)->settings().frame, (scene::SceneRect{0, 0, screen.size.width, screen.size.height}))
        << "an application's scene fills the screen";
}

// A background launch of an application whose scene is still there keeps that scene's settings;
// one in front builds them anew.
TEST_F(TransactionsTest, ABackgroundLaunchKeepsTheSettingsOfTheSceneStillThere) {
    installApp("com.example.kept");
    startShell(true);
    auto a = app("com.example.kept");
    ASSERT_EQ(activate(a), 0);
    // Suspending leaves the scene in existence, which this case depends on: terminating the
    // application could take the scene with it, and there would be no settings left to keep.
    ASSERT_TRUE(workspace->suspendApplication(a));
    drain();
    auto s = sceneOf(a);
    ASSERT_TRUE(s);
    // This is a copy, so the changes below reach the scene only through updateSceneWithIdentifier.
    auto odd = s->settings();
    // The size 50 by 60 is chosen to differ from the full-screen frame that a foreground
    // activation builds, so kept settings can be told from rebuilt ones.
    odd.frame = {0, 0, 50, 60};
    odd.interfaceOrientation = 3;
    scene::SceneManager::sharedInstance().updateSceneWithIdentifier(s->identifier(), odd);
    drain();
    ASSERT_TRUE(workspace->activateApplicationSuspended(a));
    drain();
    ASSERT_TRUE(sceneOf(a));
    EXPECT_EQ(sceneOf(a)->settings().frame, (scene::SceneRect{0, 0, 50, 60}));
    EXPECT_EQ(sceneOf(a)->settings().interfaceOrientation, 3);
    EXPECT_TRUE(sceneOf(a)->settings().backgrounded);
    // The same scene, now brought to the front: the 50 by 60 frame has to give way to the full
    // screen bounds.
    ASSERT_EQ(activate(a), 0);
    auto screen = kestros::ui::Screen::main().bounds();
    EXPECT_EQ(sceneOf(a)->settings().frame, (scene::SceneRect{0, 0, screen.size.width, screen.size.height}));
}

// A record that changed between creation and begin: nothing is activated and the code says why.
struct BeginCase {
    const char* name;
    // Applied after create() and before the run. Whatever must stay alive while the transaction
    // begins goes into keep, which the loop holds until the end of the case.
    std::function<void(const HDRSHLApplicationPtr&, std::shared_ptr<void>& keep)> change;
    // A removed record gives 4; one being uninstalled or held by a termination assertion gives 6.
    int64_t expected;
};

TEST_F(TransactionsTest, ActivationOfARecordGoneUninstalledOrHeldDownAtBeginReportsItsCode) {
    const BeginCase cases[] = {
        {"record gone",
         [](const HDRSHLApplicationPtr& a, std::shared_ptr<void>&) {
             auto& m = HDRSHLApplicationsManager::sharedInstance();
             m.applicationsRemoved({m.applicationInfoWithBundleIdentifier(a->bundleIdentifier())});
         },
         4},
        {"uninstalled", [](const HDRSHLApplicationPtr& a, std::shared_ptr<void>&) { a->prepareForUninstallation(); }, 6},
        {"termination assertion",
         [](const HDRSHLApplicationPtr& a, std::shared_ptr<void>& keep) {
             // The assertion counts only while somebody holds it, so it is handed out through
             // keep; a local here would release it before the transaction begins.
             keep = HDRSHLApplicationTerminationAssertionManager::sharedInstance().acquireTerminationAssertionForPresentationId(
                 a->bundleIdentifier(), 255);
             // Inside a lambda a failed ASSERT leaves only the lambda, so the loop would still go
             // on to run the transaction.
             ASSERT_TRUE(keep);
         },
         6},
    };
    // Each case spoils its record, so each gets an application of its own. The number matches n in
    // the loop below: the case at index 0 works on com.example.changed0.
    for (size_t i = 0; i < std::size(cases); ++i) installApp("com.example.changed" + std::to_string(i));
    startShell(true);
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = app("com.example.changed" + std::to_string(n++));
        ASSERT_TRUE(a);
        auto code = std::make_shared<int64_t>(-1);
        // Created while the record is still in order, so creation succeeds and the refusal has to
        // come from the check at begin.
        auto t = HDRSHLActivateAppTransaction::create(a, {}, [code](int64_t x) { *code = x; });
        ASSERT_TRUE(t);
        std::shared_ptr<void> keep;
        c.change(a, keep);
        // Lets the effects of the change settle, so that the transaction begins against the
        // changed record.
        drain();
        EXPECT_EQ(run(t, code), c.expected);
        EXPECT_FALSE(a->process()) << "nothing was launched";
        // A refused transaction must still finish; if it stayed current, the transactions queued
        // behind it would wait.
        EXPECT_EQ(workspace->currentTransaction(), nullptr) << "the workspace moved on";
    }
}

TEST_F(TransactionsTest, ARefusedLaunchReportsTheChecksCodeAndClearsTheSettings) {
    installApp("com.example.restricted");
    startShell(true);
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.restricted", true);
    auto a = app("com.example.restricted");
    a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate);
    a->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingWaitForDebugger);
    int64_t code = -1;
    int calls = 0;
    // The refusal is reported before create() returns, so the callback can capture plain locals by
    // reference, and the code can be read without draining. The caller gets a null transaction and
    // exactly one call with 5.
    EXPECT_FALSE(HDRSHLActivateAppTransaction::create(a, {}, [&](int64_t c) { code = c, ++calls; }));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(calls, 1);
    // The settings were meant for the launch that was refused. Left in place, they would shape the
    // next launch of the same application, so both kinds go back to not set, which is a different
    // value from an explicit no.
    EXPECT_EQ(a->flagForActivationSetting(kHDRSHLActivationSettingNoAnimate), kHDRSHLFlagNotSet);
    EXPECT_EQ(a->flagForStateSetting(kHDRSHLStateSettingWaitForDebugger), kHDRSHLFlagNotSet);
}

TEST_F(TransactionsTest, AContextSwitchReportsOnlyItsFirstCodeAndFailureWhenDroppedUnreported) {
    startShell(true);
    std::vector<int64_t> codes;
    {
        // The inner block ends the transaction's life before the codes are compared, so a further
        // report from its destructor would show up as well.
        auto t = std::make_shared<HDRSHLActivateShellTransaction>([&](int64_t c) { codes.push_back(c); });
        t->_fireAndClearResultBlockIfNecessaryForErrorCode(6);
        t->_fireAndClearResultBlockIfNecessaryForSuccess();
        t->_fireAndClearResultBlockIfNecessaryForFailure();
    }
    // The callback is given up as it fires: 6 gets through, and the success, the failure and the
    // destruction that follow find nothing left to call.
    EXPECT_EQ(codes, std::vector<int64_t>{6});
    codes.clear();
    { auto t = std::make_shared<HDRSHLActivateShellTransaction>([&](int64_t c) { codes.push_back(c); }); }
    // This transaction was neither run nor told a result. Its destructor answers 1, so a caller
    // waiting for a code gets one even if the switch is thrown away.
    EXPECT_EQ(codes, std::vector<int64_t>{1}) << "destroyed while it still held the callback";
}

TEST_F(TransactionsTest, ActivationReasonComesFromTheSettingOrTheKindOfLaunch) {
    installApp("com.example.reason");
    startShell(true);
    auto a = app("com.example.reason");
    struct Case {
        const char* name;
        bool suspended;
        // No value means the setting is left unset, which is not the same as storing 0: the
        // default of the launch kind applies only when nothing is stored.
        std::optional<uint64_t> reason;
        // A stored reason wins for both kinds of launch, as with 7 and 3. Otherwise a background
        // launch gets 1000 and a foreground one 0.
        uint32_t expected;
    } cases[] = {
        {"background with a stored reason", true, 7, 7},
        {"background without one", true, std::nullopt, 1000},
        {"foreground without one", false, std::nullopt, 0},
        {"foreground with a stored reason", false, 3, 3},
    };
    for (auto& c : cases) {
        // The cases share one record and these transactions are not run, so the settings are
        // cleared here; the 7 of the first case would otherwise turn up in the second, which
        // expects 1000.
        a->clearActivationSettings();
        if (c.suspended) a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
        if (c.reason) a->setObjectForActivationSetting(kestros::plist::Value(*c.reason), kHDRSHLActivationSettingReason);
        auto t = HDRSHLActivateAppTransaction::create(a);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->reason(), c.expected) << c.name;
        EXPECT_EQ(t->activatingSuspended(), c.suspended) << c.name;
        // No case sets this value, so finding it shows that create() itself wrote it to the
        // record.
        EXPECT_TRUE(a->objectForActivationSetting(42)) << c.name << ": the user launch time is marked";
    }
    a->clearActivationSettings();
}

TEST_F(TransactionsTest, TheSetupApplicationGetsTheSetupActivationAndRelaunch) {
    installApp("com.example.setup");
    installApp("com.example.plain");
    startShell(true);
    // The shell has to say both that there is a setup application and which one it is; the
    // factories then choose the class by the application they are given.
    shell->hasSetupAppValue = true;
    shell->setupID = "com.example.setup";
    auto setup = app("com.example.setup");
    auto t = HDRSHLActivateAppTransaction::create(setup);
    ASSERT_TRUE(t);
    // create() answers with the general type, so the cast is what reveals the class that was
    // built.
    EXPECT_TRUE(std::dynamic_pointer_cast<HDRSHLActivateGuidelTransaction>(t));
    EXPECT_FALSE(std::dynamic_pointer_cast<HDRSHLActivateGuidelTransaction>(HDRSHLActivateAppTransaction::create(app("com.example.plain"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<HDRSHLRelaunchGuidelTransaction>(HDRSHLRelaunchTransaction::create(setup)));
    EXPECT_FALSE(std::dynamic_pointer_cast<HDRSHLRelaunchGuidelTransaction>(HDRSHLRelaunchTransaction::create(app("com.example.plain"))));
}

TEST_F(TransactionsTest, AURLGetsOneOpenURLActionOnly) {
    installApp("com.example.url");
    startShell(true);
    auto a = app("com.example.url");
    auto open = std::make_shared<scene::SceneAction>();
    open->kind = scene::SceneAction::Kind::OpenURL;
    open->url = "example://given";
    struct Case {
        const char* name;
        HDRSHLActionSet actions;
        std::vector<std::string> expected;
    } cases[] = {
        {"no action", {}, {"example://stored"}},
        {"an open-URL action already", {open}, {"example://given"}},
    };
    for (auto& c : cases) {
        a->setObjectForActivationSetting(kestros::plist::Value("example://stored"), kHDRSHLActivationSettingURL);
        auto code = std::make_shared<int64_t>(-1);
        auto t = HDRSHLActivateAppTransaction::create(a, c.actions, [code](int64_t x) { *code = x; });
        ASSERT_TRUE(t) << c.name;
        workspace->executeOrAppendTransaction(t, "Test");
        // Read before drain(): the workspace is idle, so the transaction begins within the call
        // above, and its scene update with the actions already exists while the launch is still
        // under way.
        ASSERT_TRUE(t->updateTransaction()) << c.name;
        std::vector<std::string> urls;
        for (auto& x : t->updateTransaction()->actions())
            if (x->kind == scene::SceneAction::Kind::OpenURL) urls.push_back(x->url);
        EXPECT_EQ(urls, c.expected) << c.name;
        drain();
        EXPECT_EQ(*code, 0) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(TransactionsTest, AnActivationKeepsTheDeviceFromIdleSleepUntilItCompletes) {
    installApp("com.example.awake");
    startShell(true);
    auto a = app("com.example.awake");
    // Answers the type of the power assertion held under this application's name, or an empty
    // string when there is none. The name ends in the bundle identifier, so an activation of
    // another application would not match.
    auto named = [] {
        for (auto& p : kestros::device::powerAssertions())
            if (p.name == "com.quillon.Whirlex.activateApplicationTransaction.com.example.awake") return p.type;
        return std::string();
    };
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(a, {}, [code](int64_t x) { *code = x; });
    ASSERT_TRUE(t);
    EXPECT_EQ(named(), "") << "taken when the transaction begins, not at creation";
    // Begins at once but cannot finish before the queue is drained. That leaves a window in which
    // the assertion can be seen, and the check for not being complete confirms the window is open.
    workspace->executeOrAppendTransaction(t, "Test");
    ASSERT_FALSE(t->isComplete());
    EXPECT_EQ(named(), kestros::device::kPowerAssertionNoIdleSleep);
    drain();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(named(), "") << "released at completion";
}

}  // namespace

namespace {

// Writes the animation decision back into the settings before the scene update is built.
TEST_F(TransactionsTest, AnimationFollowsTheKindOfLaunchAndTheSettingsThatForbidIt) {
    installApp("com.example.anim");
    startShell(true);
    auto a = app("com.example.anim");
    struct Case {
        const char* name;
        // Runs on cleared settings and before create(), so each case differs from the plain launch
        // by this one change. An explicit no for relaunching after exit behaves like the plain
        // launch.
        std::function<void(HDRSHLApplication&)> set;
        bool animate;
    } cases[] = {
        {"plain", [](HDRSHLApplication&) {}, true},
        {"relaunch after exiting no", [](HDRSHLApplication& x) { x.setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingRelaunchAfterExiting); }, true},
        {"noAnimate", [](HDRSHLApplication& x) { x.setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate); }, false},
        {"setting 3", [](HDRSHLApplication& x) { x.setFlagForActivationSetting(kHDRSHLFlagYes, 3); }, false},
        {"system gesture", [](HDRSHLApplication& x) { x.setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingLaunchedViaSystemGesture); }, false},
        {"relaunch after exiting", [](HDRSHLApplication& x) { x.setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingRelaunchAfterExiting); }, false},
        {"suspended", [](HDRSHLApplication& x) { x.setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended); }, false},
    };
    for (auto& c : cases) {
        // Both kinds of settings go, because a launch writes its animation decision back into them
        // and the next case would start from that.
        a->clearActivationSettings();
        a->clearStateSettings();
        c.set(*a);
        auto t = HDRSHLActivateAppTransaction::create(a);
        ASSERT_TRUE(t) << c.name;
        bool suspended = t->activatingSuspended();
        workspace->executeOrAppendTransaction(t, "Test");
        if (!suspended) {  // a background launch clears them at its scene commit
            // The two flags are written as a pair. A plain launch ends with Animate yes and
            // NoAnimate no. The setting 3 case ends with Animate not set, rather than no, and
            // NoAnimate yes, although the case itself did not touch NoAnimate.
            EXPECT_EQ(a->flagForStateSetting(kHDRSHLStateSettingAnimate), c.animate ? kHDRSHLFlagYes : kHDRSHLFlagNotSet) << c.name;
            EXPECT_EQ(a->flagForActivationSetting(kHDRSHLActivationSettingNoAnimate), c.animate ? kHDRSHLFlagNo : kHDRSHLFlagYes)
                << c.name;
            // A foreground launch writes an explicit no here, so the flag reads as decided and not
            // as missing.
            EXPECT_EQ(a->flagForActivationSetting(kHDRSHLActivationSettingSuspended), kHDRSHLFlagNo) << c.name;
        }
        drain();
        if (suspended) {
            EXPECT_EQ(a->flagForStateSetting(kHDRSHLStateSettingAnimate), kHDRSHLFlagNotSet) << c.name;
            // No settings object and an empty one both count as cleared.
            EXPECT_TRUE(a->activationSettings() == nullptr || a->activationSettings()->isEmpty()) << c.name;
        }
        // Takes the application out of front so that the next case is again a real launch. It also
        // succeeds after the suspended case, where the application was already in the background.
        ASSERT_TRUE(workspace->suspendApplication(a));
        drain();
    }
}

TEST_F(TransactionsTest, AForegroundActivationBringsTheScenesInFrontUnderTheWorkspacesLock) {
    installApp("com.example.locked");
    startShell(true);
    auto a = app("com.example.locked");
    // Set before the activation, since the scene's settings are filled in from the workspace's
    // state when it is brought forward.
    workspace->setUnderLock(true);
    ASSERT_EQ(activate(a), 0);
    ASSERT_TRUE(sceneOf(a));
    EXPECT_TRUE(sceneOf(a)->settings().underLock);
}

// Watches without interfering: each method that is offered a transaction returns the same one, so
// the workspace goes on as planned. Offers and announcements go into separate lists because a
// launch can be announced without having been offered.
struct RecordingDelegate : HDRSHLWorkspaceUIDelegate {
    // Announcements in the order they came: "app" and the bundle identifier, with " suspended"
    // added for a background launch, or "shell" for the system application.
    std::vector<std::string> calls;
    kestros::scene::TransactionPtr transactionForActivateAppTransaction(const std::shared_ptr<HDRSHLActivateAppTransaction>& t) override {
        offered.push_back(t->activatingApplication() ? t->activatingApplication()->bundleIdentifier() : std::string("(none)"));
        return t;
    }
    std::vector<std::string> offered;
    kestros::scene::TransactionPtr transactionForActivateShellTransaction(const std::shared_ptr<HDRSHLActivateShellTransaction>& t) override {
        return t;
    }
    kestros::scene::TransactionPtr transactionForSuspendAppTransaction(const std::shared_ptr<HDRSHLSuspendAppTransaction>& t) override {
        return t;
    }
    kestros::scene::TransactionPtr transactionForAppExitedTransaction(const std::shared_ptr<HDRSHLAppExitedTransaction>& t) override {
        // The text is taken at the moment of the offer, so the test does not need to keep the
        // transaction to read it afterwards.
        exitedDescriptions.push_back(t->description());
        return t;
    }
    std::vector<std::string> exitedDescriptions;
    void workspaceWillActivateApplication(HDRSHLWorkspace&, const HDRSHLApplicationPtr& a, kestros::scene::Transaction&,
                                          bool suspended) override {
        calls.push_back("app " + (a ? a->bundleIdentifier() : std::string("(none)")) + (suspended ? " suspended" : ""));
    }
    void workspaceWillActivateSystemApplicationWithTransaction(HDRSHLWorkspace&, kestros::scene::Transaction&) override {
        calls.push_back("shell");
    }
};

TEST_F(TransactionsTest, TheUIDelegateHearsOfEveryActivationThatRanAndOfNoneThatWasRefusedAtBegin) {
    installApp("com.example.told");
    installApp("com.example.gone");
    startShell(true);
    auto previous = workspace->delegate();
    auto d = std::make_shared<RecordingDelegate>();
    workspace->setDelegate(d);
    auto told = app("com.example.told");
    ASSERT_EQ(activate(told), 0);
    told->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    auto code = std::make_shared<int64_t>(-1);
    auto back = HDRSHLActivateAppTransaction::create(app("com.example.gone"), {}, [code](int64_t c) { *code = c; });
    // The flag was set on the application already in front, while the transaction concerns the
    // other one; it is cleared again before anything runs.
    told->clearActivationSettings();
    ASSERT_TRUE(back);
    // Comes after create(), so the refusal happens at begin. That is the point at which the
    // delegate must not yet have been told.
    app("com.example.gone")->prepareForUninstallation();
    EXPECT_EQ(run(back, code), 6);
    EXPECT_EQ(d->calls, std::vector<std::string>{"app com.example.told"});
    workspace->setDelegate(previous);
}

// The clean-up after the application in front exited knows why it exited.
TEST_F(TransactionsTest, TheCleanUpAfterAnExitNamesTheExitsReasons) {
    installApp("com.example.gone");
    startShell(true);
    auto previous = workspace->delegate();
    auto d = std::make_shared<RecordingDelegate>();
    workspace->setDelegate(d);
    auto a = app("com.example.gone");
    ASSERT_EQ(activate(a), 0);
    scene::ExitContext c;
    c.flags = scene::ExitContext::kTerminatedBySystem;
    c.terminationReason = scene::kTerminationReasonWatchdog;
    c.description = "ended by a test";
    // Only the process is ended here. The workspace notices the exit and makes the clean-up
    // transaction on its own, and the delegate receives it during the drain.
    scene::ProcessManager::sharedInstance().simulateExit(a->pid(), c);
    drain();
    // One exit must lead to one clean-up; the assertion also guards the index used below.
    ASSERT_EQ(d->exitedDescriptions.size(), 1u);
    EXPECT_NE(d->exitedDescriptions[0].find("Exit Reason = ended by a test"), std::string::npos) << d->exitedDescriptions[0];
    workspace->setDelegate(previous);
}

// A launch into the background is no navigation: the UI delegate is not offered it, while a launch
// in front is; both still announce the activation.
TEST_F(TransactionsTest, ABackgroundLaunchThroughTheWorkspaceIsNeverOfferedToTheUIDelegate) {
    installApp("com.example.front");
    installApp("com.example.back");
    startShell(true);
    auto previous = workspace->delegate();
    auto d = std::make_shared<RecordingDelegate>();
    workspace->setDelegate(d);
    auto front = app("com.example.front");
    auto back = app("com.example.back");
    ASSERT_TRUE(workspace->activateApplication(front));
    drain();
    EXPECT_EQ(d->offered, std::vector<std::string>{"com.example.front"});
    ASSERT_TRUE(workspace->activateApplicationSuspended(back));
    drain();
    EXPECT_EQ(d->offered, std::vector<std::string>{"com.example.front"}) << "the background launch was offered for navigation";
    // The unchanged list of offers would prove nothing if the launch had not happened, so the
    // process is checked too.
    EXPECT_TRUE(back->process()) << "the background launch ran";
    EXPECT_EQ(workspace->topActiveApplication(), front);
    EXPECT_EQ(d->calls, (std::vector<std::string>{"app com.example.front", "app com.example.back suspended"}));
    workspace->setDelegate(previous);
}

}  // namespace

namespace {

TEST_F(TransactionsTest, ABackgroundedStatusAssertionEndsExactlyOnce) {
    startShell(true);
    int calls = 0;
    // The scene list is empty because only the ending of the assertion matters here, not its
    // effect on scenes.
    auto a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(std::vector<scene::ScenePtr>{}, [&] { ++calls; });
    a->invalidate();
    // The first call ends the assertion and uses up the callback. Repeating it, or dropping the
    // object afterwards, must not call it again.
    a->invalidate();
    a.reset();
    drain();
    EXPECT_EQ(calls, 1) << "invalidated twice, then dropped";

    calls = 0;
    a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(std::vector<scene::ScenePtr>{}, [&] { ++calls; });
    // Dropping without invalidating still ends the assertion, but the callback is put on the main
    // queue instead of running inside the destructor. That is why the count is 0 before the drain
    // and 1 after it.
    a.reset();
    EXPECT_EQ(calls, 0) << "a dropped assertion ends later, on the main queue";
    drain();
    EXPECT_EQ(calls, 1);

    // The callback is optional. There is nothing to count, so the check is that ending an
    // assertion without one passes quietly.
    a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(std::vector<scene::ScenePtr>{}, nullptr);
    a->invalidate();
    a.reset();
    drain();
}

// While a context switch runs, the departing scenes already count as background; afterwards they are
// background for real.
TEST_F(TransactionsTest, DepartingScenesCountAsBackgroundWhileTheSwitchRuns) {
    installApp("com.example.leaving");
    installApp("com.example.coming");
    startShell(true);
    auto leaving = app("com.example.leaving");
    ASSERT_EQ(activate(leaving), 0);
    auto s = sceneOf(leaving);
    auto& sm = *HDRSHLSceneManager::sharedInstance();
    EXPECT_FALSE(sm.isAssertedBackground(s.get()));
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(app("com.example.coming"), {}, [code](int64_t c) { *code = c; });
    ASSERT_TRUE(t);
    // The switch has begun but its scene update is not yet done; the checks before the drain look
    // at this state in between.
    workspace->executeOrAppendTransaction(t, "Test");
    ASSERT_FALSE(t->isComplete());
    // Two separate sources answer whether a scene is in the background: the assertion held by the
    // running switch says yes already, the scene's own settings still say no. After the drain they
    // have swapped.
    EXPECT_TRUE(sm.isAssertedBackground(s.get()));
    EXPECT_FALSE(s->settings().backgrounded) << "not yet sent to the background";
    drain();
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(sm.isAssertedBackground(s.get())) << "the assertion ended with the switch";
    EXPECT_TRUE(s->settings().backgrounded);
}

TEST_F(TransactionsTest, TerminationAssertionsAreGrantedByReasonAndState) {
    installApp("com.example.front");
    installApp("com.example.idle");
    startShell(true);
    ASSERT_EQ(activate(app("com.example.front")), 0);
    auto& m = HDRSHLApplicationTerminationAssertionManager::sharedInstance();
    struct Case {
        const char* id;
        uint8_t reason;
        // The error written by the manager, where 0 means the assertion was granted. The answer
        // depends on reason and state together: without a record, reason 0 is granted while reason
        // 1 is refused with 2.
        uint8_t expected;
    } cases[] = {
        {"com.example.front", 0, 1},   // installing over the app in front
        {"com.example.idle", 0, 0},    // no process
        {"com.example.none", 0, 0},    // no record
        {"com.example.idle", 1, 0},    // cache cleaning without a process
        {"com.example.none", 1, 2},    // cache cleaning without a record
        {"com.example.idle", 7, 1},    // unknown reason
        {"com.example.none", 255, 0},
    };
    for (auto& c : cases) {
        // Starts at a value that no case expects, so a 0 afterwards shows that the error is also
        // written on success.
        uint8_t error = 99;
        auto a = m.acquireTerminationAssertionForPresentationId(c.id, c.reason, &error);
        EXPECT_EQ(error, c.expected) << c.id << " " << int(c.reason);
        EXPECT_EQ(a != nullptr, c.expected == 0) << c.id << " " << int(c.reason);
        if (a) {
            EXPECT_TRUE(m.terminationAssertionsForPresentationIdWithReason(c.id, c.reason));
            // The sum is worked out as an int, so 255 becomes 256 before it is converted for the
            // call; either way it is not the reason that was just granted.
            EXPECT_FALSE(m.terminationAssertionsForPresentationIdWithReason(c.id, c.reason + 1)) << "none, not an empty list";
        }
        // Releases the only holder. For refused cases this does nothing, and the lookup must come
        // back empty all the same.
        a.reset();
        EXPECT_FALSE(m.terminationAssertionsForPresentationId(c.id)) << "the entry went with the last assertion";
    }
}

}  // namespace

namespace {

TEST_F(TransactionsTest, TheExitCleanUpWaitsOnlyForTheTopApplicationsPendingExit) {
    installApp("com.example.top");
    installApp("com.example.behind");
    startShell(true);
    auto top = app("com.example.top");
    auto behind = app("com.example.behind");
    behind->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    // Launched into the background first, so it has a live process without being on top once the
    // other application is activated.
    ASSERT_TRUE(workspace->activateApplication(behind));
    drain();
    ASSERT_EQ(activate(top), 0);
    ASSERT_EQ(workspace->topActiveApplication(), top);

    auto notOnTop = std::make_shared<HDRSHLAppExitedTransaction>(behind, nullptr);
    // Turned on before begin(), because the lines of interest are written while the transaction
    // begins.
    notOnTop->setBuildAuditHistory(true);
    notOnTop->begin();
    EXPECT_TRUE(notOnTop->childTransactions().empty());
    // For an application that is not on top, the question of waiting does not come up, so there is
    // no line about skipping it either.
    for (auto& line : notOnTop->auditHistory()) EXPECT_EQ(line.find("Skip waiting"), std::string::npos) << line;

    auto running = std::make_shared<HDRSHLAppExitedTransaction>(top, nullptr);
    running->setBuildAuditHistory(true);
    // This application is on top but its process is still running. No child transaction is added
    // to wait for the scene, and the history says why.
    running->begin();
    EXPECT_TRUE(running->childTransactions().empty());
    bool skipped = false;
    for (auto& line : running->auditHistory())
        skipped |= line.find("Skip waiting for scene destruction because com.example.top is not pending exit") != std::string::npos;
    EXPECT_TRUE(skipped);
    drain();

    auto d = std::make_shared<HDRSHLAppExitedTransaction>(top, nullptr)->description();
    EXPECT_NE(d.find("Exiting Application = com.example.top"), std::string::npos) << d;
    EXPECT_EQ(d.find("Exit Reason"), std::string::npos) << "the process has not exited";

    // Once the process has exited, the description names why.
    auto process = top->process();
    ASSERT_TRUE(process);
    scene::ExitContext c;
    c.flags = scene::ExitContext::kTerminatedBySystem;
    c.terminationReason = scene::kTerminationReasonWatchdog;
    c.description = "ended by a test";
    scene::ProcessManager::sharedInstance().simulateExit(process->pid(), c);
    drain();
    auto exited = std::make_shared<HDRSHLAppExitedTransaction>(top, nullptr);
    // The process was fetched before it ended and is handed over here, so the description can read
    // the exit details from it.
    exited->setExitedProcess(process);
    d = exited->description();
    EXPECT_NE(d.find("Exit Reason = ended by a test"), std::string::npos) << d;
    EXPECT_NE(d.find(std::string("Termination Reason = ") + scene::terminationReasonDescription(scene::kTerminationReasonWatchdog)),
              std::string::npos)
        << d;
}

TEST_F(TransactionsTest, ARelaunchIntoTheBackgroundLeavesNoActivationSettingsAndSaysSo) {
    installApp("com.example.again");
    startShell(true);
    auto a = app("com.example.again");
    a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLRelaunchTransaction::create(a, [code](int64_t c) { *code = c; });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->relaunchSuspended());
    EXPECT_NE(t->debugDescriptionText().find("relaunchSuspended = YES; keepWorkspaceSuspended = NO"), std::string::npos);
    // Cleared between creation and the run: the relaunch took note of the background flag when it
    // was made, and must still go there without the record's help.
    a->clearActivationSettings();
    EXPECT_EQ(run(t, code), 0);
    EXPECT_TRUE(a->activationSettings() == nullptr || a->activationSettings()->isEmpty());
    EXPECT_TRUE(a->process()) << "relaunched";
    EXPECT_FALSE(inFront(a)) << "into the background";
}

}  // namespace

namespace {

// A launch whose process cannot start reports failure, in front or in the background, and still
// lets the workspace move on.
TEST_F(TransactionsTest, ALaunchThatCannotStartReportsFailureAndCompletes) {
    installApp("com.example.broken");
    // Removes the executable after installing, so the record is there and passes the launch check,
    // but starting the process fails. The error therefore comes while the transaction runs, not
    // from create().
    std::filesystem::remove(kestros::root::path("/Applications/com.example.broken.app/FakeApp"));
    startShell();
    auto a = app("com.example.broken");
    ASSERT_TRUE(a);
    // Both rounds use the same application and workspace, so the second also shows that the first
    // failure left nothing blocking.
    for (bool background : {true, false}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        if (background) a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
        auto code = std::make_shared<int64_t>(-1);
        auto t = HDRSHLActivateAppTransaction::create(a, {}, [code](int64_t c) { *code = c; });
        ASSERT_TRUE(t);
        EXPECT_EQ(run(t, code), 1);
        EXPECT_TRUE(t->isComplete());
        // Without a process there will be no identifier to wait for. The milestone has to be given
        // up, or the transaction would stay open.
        EXPECT_FALSE(t->isWaitingForMilestone("processHasPIDMilestone"));
        EXPECT_EQ(workspace->currentTransaction(), nullptr);
        // The event queue is locked during a switch; a lock that outlived the failure would hold
        // back the events that come later.
        EXPECT_FALSE(scene::WorkspaceEventQueue::sharedInstance().isLocked());
        a->clearActivationSettings();
    }
}

}  // namespace

namespace {

// A context switch that is failed while it runs (the wearer cancels with a button) answers failure,
// not the success its completion would report.
TEST_F(TransactionsTest, AContextSwitchFailedWhileItRunsReportsFailure) {
    startShell(true);
    auto code = std::make_shared<int64_t>(-1);
    auto t = std::make_shared<HDRSHLActivateShellTransaction>([code](int64_t c) { *code = c; });
    // Nothing in the test satisfies this milestone, so it keeps the transaction open and current
    // until it is failed.
    t->addMilestone("held");
    workspace->executeOrAppendTransaction(t, "Test");
    ASSERT_EQ(workspace->currentTransaction(), t);
    workspace->failCurrentTransactionAfterUserCanceledLaunch();
    drain();
    // Failing also ends the transaction, and the code must be settled as failure before completion
    // gets to report 0.
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(t->failureReason(), "UserAbortedApplicationLaunchWithButtonPress");
    EXPECT_EQ(workspace->currentTransaction(), nullptr);
}

TEST_F(TransactionsTest, ACompletedContextSwitchUpdatesWhoReceivesOrientationEvents) {
    startShell(true);
    // Supplies the answers for the system application's side: who receives the events and whether
    // it wants them. The transaction's completion has to pick them up without a call from the
    // test.
    whirlex::HDRSHLSystem::setSystemAppOrientationAnswersForTests(std::pair<std::string, bool>{"com.example.shellside", true});
    auto code = std::make_shared<int64_t>(-1);
    auto t = std::make_shared<HDRSHLActivateShellTransaction>([code](int64_t c) { *code = c; });
    EXPECT_EQ(run(t, code), 0);
    EXPECT_EQ(whirlex::HDRSHLSystem::orientationClient(), std::optional<std::string>("com.example.shellside"));
    EXPECT_TRUE(whirlex::HDRSHLSystem::orientationClientWantsEvents());
    // The orientation state is static and outlives this test. The override goes first and the
    // update follows, so that the state is worked out again without the test's answers.
    whirlex::HDRSHLSystem::setSystemAppOrientationAnswersForTests(std::nullopt);
    whirlex::HDRSHLSystem::updateOrientationDetectionSettings();
}

}  // namespace

namespace {

// Copies the matching trace points, so a list already taken stays valid when more are recorded.
std::vector<kestros::metrics::Record> tracePoints(uint32_t code) {
    std::vector<kestros::metrics::Record> out;
    for (auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
        if (r.metricId == code) out.push_back(r);
    return out;
}

TEST_F(TransactionsTest, ANamedTestsLaunchIsTracedOnceAndAForegroundActivationMarksItsCleanUp) {
    installApp("com.example.traced");
    startShell(true);
    // Cleared after the shell has started, so trace points from start-up do not enter the counts.
    kestros::metrics::recorder().clear();
    auto a = app("com.example.traced");
    a->currentTestName = "ScrollTest";
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(a, {}, [code](int64_t c) { *code = c; });
    ASSERT_TRUE(t);
    // Read before the transaction runs, because the named launch is traced by create().
    auto named = tracePoints(0x24000005);
    ASSERT_EQ(named.size(), 1u);
    ASSERT_EQ(named[0].args.size(), 2u);
    // The second argument is the length of the name, 10 for ScrollTest.
    EXPECT_EQ(named[0].args[1], std::string("ScrollTest").size());
    EXPECT_TRUE(a->currentTestName.empty()) << "the test name is used once";
    // The name was emptied by the first creation, so this one has nothing to trace and the count
    // stays at 1.
    EXPECT_TRUE(HDRSHLActivateAppTransaction::create(a));
    EXPECT_EQ(tracePoints(0x24000005).size(), 1u);
    EXPECT_EQ(run(t, code), 0);
    EXPECT_EQ(tracePoints(0x2BB80018).size(), 1u) << "foreground activation cleaned up";
}

}  // namespace

namespace {

// Callers that build the activation themselves still meet the launch check, when it begins.
TEST_F(TransactionsTest, AnActivationBuiltDirectlyMeetsTheLaunchCheckAtBegin) {
    installApp("com.example.restricted");
    installApp("com.example.fine");
    startShell(true);
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.restricted", true);
    struct Case {
        const char* id;
        int64_t expected;
    } cases[] = {{"com.example.restricted", 5}, {"com.example.fine", 0}};
    for (auto& c : cases) {
        auto code = std::make_shared<int64_t>(-1);
        // Going round create() means no check has happened yet. The restricted application
        // therefore yields a transaction all the same, and its 5 arrives through the callback once
        // it begins.
        auto t = std::make_shared<HDRSHLActivateAppTransaction>(app(c.id), HDRSHLActionSet{}, [code](int64_t x) { *code = x; });
        EXPECT_EQ(run(t, code), c.expected) << c.id;
        EXPECT_EQ(app(c.id)->process() != nullptr, c.expected == 0) << c.id;
    }
    // Checked once: a transaction made by create() is not checked again at begin.
    auto fine = app("com.example.fine");
    auto code = std::make_shared<int64_t>(-1);
    auto t = HDRSHLActivateAppTransaction::create(fine, {}, [code](int64_t x) { *code = x; });
    ASSERT_TRUE(t);
    // The restriction comes after create() has already checked. The code 0 shows that begin relies
    // on that check, unlike the record's removal or uninstallation, which are looked at again when
    // it begins.
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.fine", true);
    EXPECT_EQ(run(t, code), 0);
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.fine", false);
}

}  // namespace

namespace {

TEST_F(TransactionsTest, OnlyTheSetupActivationFinishesTheSetupLaunchAfterALanguageChange) {
    installApp("com.example.setup");
    installApp("com.example.plain");
    startShell(true);
    shell->hasSetupAppValue = true;
    shell->setupID = "com.example.setup";
    // Resolved through the root helper, like the application paths. The directory may not exist
    // yet, so it is created before the file is written.
    auto marker = kestros::root::path("/var/run/WLXDrawPersistentScreenSnapshot");
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker) << "1";
    // The marker has to survive this activation, otherwise its absence after the next one would
    // not show which application removed it.
    ASSERT_EQ(activate(app("com.example.plain")), 0);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "another application leaves the setup picture";
    ASSERT_EQ(activate(app("com.example.setup")), 0);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the setup application's activation removed it";

    // A plain activation that a caller built itself for the setup application ends the same way.
    ASSERT_EQ(activate(app("com.example.plain")), 0);
    // The plain application was brought forward just before, so the setup application enters anew.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // transaction runs.
    std::ofstream(marker) << "1";
    auto code = std::make_shared<int64_t>(-1);
    // Built as the general class and not the setup one that create() would choose, so the clean-up
    // has to follow from the application being activated and not from the transaction's type.
    auto direct = std::make_shared<HDRSHLActivateAppTransaction>(app("com.example.setup"), HDRSHLActionSet{},
                                                                 [code](int64_t c) { *code = c; });
    EXPECT_EQ(run(direct, code), 0);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a directly built activation of the setup application removed it";
}

}  // namespace

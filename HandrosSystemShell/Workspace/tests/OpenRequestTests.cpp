// Open-application and open-URL requests of other processes: each refusal's code and log line,
// the settings a request leaves in the application, and when a request runs.

#include <gtest/gtest.h>

#include "WorkspaceTestSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/scene/WorkspaceEventQueue.h"

namespace {

namespace scene = kestros::scene;
using kestros::plist::Value;

// The tests give the debugging entitlement to this process only. Requests from kOtherPID come from
// a process without entitlements, unless a test case grants one.
constexpr int32_t kDebuggerPID = 4301;
constexpr int32_t kOtherPID = 4302;

// Sends requests through the system service, as another process would, and turns the asynchronous
// answer into a return value that a test can compare.
class OpenRequestTest : public WorkspaceTest {
protected:
    // Has to run before startShell() in the tests that use it. The three applications are an
    // ordinary target, the one named as the setup application, and one that may not be launched
    // suspended.
    void installAll() {
        installApp("com.example.plain");
        installApp("com.example.setup");
        installApp("com.example.exits", false, "<key>UIApplicationExitsOnSuspend</key><true/>");
    }
    int64_t open(const std::string& bundle, const Value& options, int32_t pid = kOtherPID) {
        scene::RequestClient client;
        client.pid = pid;
        // The callback shares ownership of the code, so an answer arriving after this method has
        // returned still writes to live memory. A result of -1 means that no answer came while the
        // queue was drained.
        auto code = std::make_shared<int64_t>(-1);
        scene::SystemService::sharedInstance().openApplication(bundle, options, client, [code](int64_t c) { *code = c; });
        drain();
        return *code;
    }
    // Wraps the entries in the nested debugging dictionary. Cases that need another option beside
    // it, such as a URL, write out the whole dictionary themselves.
    static Value debugging(std::initializer_list<kestros::plist::Entry> e) {
        return Value::dictionary({{scene::kOpenApplicationOptionDebuggingOptions, Value::dictionary(e)}});
    }
};

TEST_F(OpenRequestTest, EachRefusalOfAnOpenApplicationRequestAnswersItsCodeAndLine) {
    // A null logLine means that no line is checked, and launched tells whether the application
    // must have a process afterwards.
    struct Case {
        const char* name;
        const char* bundle;
        Value options;
        std::function<void(TestShellApplication&)> prepare;
        int64_t expected;
        const char* logLine;
        bool launched;
    };
    // The three cases answered with 2 combine __DebugOnNextLaunch with something that contradicts
    // it: a URL to open, a cancel, or a suspended start. The busy and passcode cases come in pairs
    // that differ only in the ActivateSuspended option: in front they get 6 and 7, in the
    // background both get 0 and the process exists.
    const Case cases[] = {
        {"setup not complete", "com.example.plain", Value::dictionary({}),
         [](TestShellApplication& t) {
             // Setup counts as unfinished, and the request names an application other than the
             // setup application.
             t.hasSetupAppValue = t.inSetupMode = true;
             t.setupID = "com.example.setup";
         },
         7, "Device setup is not yet complete.", false},
        {"debug next launch with a URL", "com.example.plain",
         Value::dictionary({{scene::kOpenApplicationOptionDebuggingOptions, Value::dictionary({{"__DebugOnNextLaunch", Value(true)}})},
                            {scene::kOpenApplicationOptionPayloadURL, Value("plain://x")}}),
         nullptr, 2, "Invalid debugging arguments were passed.", false},
        {"debug and cancel debug together", "com.example.plain",
         debugging({{"__DebugOnNextLaunch", Value(true)}, {"__CancelDebugOnNextLaunch", Value(true)}}), nullptr, 2,
         "Invalid debugging arguments were passed.", false},
        {"debug next launch, suspended", "com.example.plain",
         Value::dictionary({{scene::kOpenApplicationOptionDebuggingOptions, Value::dictionary({{"__DebugOnNextLaunch", Value(true)}})},
                            {scene::kOpenApplicationOptionActivateSuspended, Value(true)}}),
         nullptr, 2, "Invalid debugging arguments were passed.", false},
        {"in front while the workspace is busy", "com.example.plain", Value::dictionary({}),
         [](TestShellApplication&) { HDRSHLWorkspace::setFinishedBoot(false); }, 6, nullptr, false},
        {"in the background while the workspace is busy", "com.example.plain",
         Value::dictionary({{scene::kOpenApplicationOptionActivateSuspended, Value(true)}}),
         [](TestShellApplication&) { HDRSHLWorkspace::setFinishedBoot(false); }, 0, nullptr, true},
        {"suspended but exits on suspension", "com.example.exits",
         Value::dictionary({{scene::kOpenApplicationOptionActivateSuspended, Value(true)}}), nullptr, 5,
         "Unable to launch com.example.exits suspended because this app declares UIApplicationExitsOnSuspend.", false},
        {"disabled", "com.example.plain", Value::dictionary({}), [](TestShellApplication& t) { HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier("com.example.plain")->setEnabled(false); },
         5, "Unable to launch com.example.plain because it is disabled or restricted.", false},
        {"in front over the passcode lock", "com.example.plain", Value::dictionary({}),
         [](TestShellApplication& t) { t.passcodeLocked = true; }, 7,
         "Can't launch com.example.plain when device is locked, passcode locked or blocked.", false},
        {"in the background under the passcode lock", "com.example.plain",
         Value::dictionary({{scene::kOpenApplicationOptionActivateSuspended, Value(true)}}),
         [](TestShellApplication& t) { t.passcodeLocked = true; }, 0, nullptr, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already called SetUp() for the first case and will call
        // TearDown() after the last, so the calls here keep the pairs balanced. Comparing
        // addresses works because the loop variable is a reference into the array.
        if (&c != &cases[0]) {  // each case on a fresh device
            TearDown();
            SetUp();
        }
        installAll();
        startShell(true);
        // This flag is set through a static call and two cases turn it off, so each case first
        // turns it on again. prepare has to come later, or its change would be overwritten here.
        HDRSHLWorkspace::setFinishedBoot(true);
        // The caller holds the debugging entitlement in each case, so an answer of 2 is about the
        // arguments and not about a missing right.
        HDRSHLWorkspace::setEntitlementsForPIDForTests(kDebuggerPID,
                                                       Value::dictionary({{kHDRSHLLaunchDebuggingEntitlement, Value(true)}}));
        // Runs on the started shell, because the cases change the state of the live shell object
        // or of an application record that exists by then.
        if (c.prepare) c.prepare(*shell);
        EXPECT_EQ(open(c.bundle, c.options, kDebuggerPID), c.expected);
        if (c.logLine) {
            EXPECT_TRUE(logs().contains(c.logLine));
        }
        // Checks both directions: a refused request must leave no process behind, and an accepted
        // background launch must have created one.
        EXPECT_EQ(app(c.bundle)->process() != nullptr, c.launched);
    }
}

// Whether an app can be opened now answers as a launch in front would: unknown, restricted, or
// refused over the lock.
TEST_F(OpenRequestTest, CanActivateAnswersAsALaunchInFrontWould) {
    struct Case {
        const char* name;
        const char* bundle;
        std::function<void(TestShellApplication&)> prepare;
        int64_t expected;
    };
    // An empty name is answered with 2, whereas a proper name without an installed application
    // gives 4. The question carries no options, so the exception for suspended launches cannot
    // apply and the passcode lock gives 7.
    const Case cases[] = {
        {"openable", "com.example.plain", nullptr, 0},
        {"no name", "", nullptr, 2},
        {"not installed", "com.example.absent", nullptr, 4},
        {"over the passcode lock", "com.example.plain", [](TestShellApplication& t) { t.passcodeLocked = true; }, 7},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        installAll();
        startShell(true);
        if (c.prepare) c.prepare(*shell);
        scene::RequestClient client;
        client.pid = kOtherPID;
        auto code = std::make_shared<int64_t>(-1);
        scene::SystemService::sharedInstance().canActivateApplication(c.bundle, client, [code](int64_t r) { *code = r; });
        drain();
        EXPECT_EQ(*code, c.expected);
    }
}

// Debugging set up for the next launch stays in the application; a cancel takes it out again.
TEST_F(OpenRequestTest, DebugOnNextLaunchOnlySetsUpAndCancelClearsIt) {
    installAll();
    startShell(true);
    // Both requests below come from this process, so their debugging options are judged with the
    // entitlement in place.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(kDebuggerPID, Value::dictionary({{kHDRSHLLaunchDebuggingEntitlement, Value(true)}}));
    auto a = app("com.example.plain");
    // The answer is 1, not the 0 of a launch, because the request only stores settings for later.
    EXPECT_EQ(open("com.example.plain",
                   debugging({{"__DebugOnNextLaunch", Value(true)},
                              {scene::kDebugOptionArguments, Value::array({Value("-trace")})},
                              {scene::kDebugOptionWaitForDebugger, Value(true)}}),
                   kDebuggerPID),
              1);
    EXPECT_FALSE(a->process()) << "set up, not activated";
    ASSERT_TRUE(a->objectForStateSetting(kHDRSHLStateSettingArguments));
    EXPECT_EQ(a->flagForStateSetting(kHDRSHLStateSettingWaitForDebugger), kHDRSHLFlagYes);
    // The cancel has to be sent alone; combined with __DebugOnNextLaunch it would be refused with
    // 2.
    EXPECT_EQ(open("com.example.plain", debugging({{"__CancelDebugOnNextLaunch", Value(true)}}), kDebuggerPID), 1);
    EXPECT_FALSE(a->process());
    EXPECT_FALSE(a->objectForStateSetting(kHDRSHLStateSettingArguments));
    // Cancelling returns the flag to "not set" rather than to "no", so nothing of the request is
    // left for the next launch to find.
    EXPECT_EQ(a->flagForStateSetting(kHDRSHLStateSettingWaitForDebugger), kHDRSHLFlagNotSet);
}

// The reason a request gives its activation: a complication in front, a background launch, or a
// plain one; read from the activation while it waits for the application's first picture.
TEST_F(OpenRequestTest, TheActivationReasonFollowsTheKindOfRequest) {
    installAll();
    startShell(true);
    // An option present with the value false counts as absent: "complication off" gives the same
    // reason 3 as the plain request, and only true gives 5.
    struct Case {
        const char* name;
        Value options;
        uint32_t reason;
    } cases[] = {
        {"plain", Value::dictionary({}), 3},
        {"complication", Value::dictionary({{"kHDRSHLOpenApplicationOptionLaunchIntentForegroundComplication", Value(true)}}), 5},
        {"complication off", Value::dictionary({{"kHDRSHLOpenApplicationOptionLaunchIntentForegroundComplication", Value(false)}}), 3},
    };
    auto a = app("com.example.plain");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the request. Otherwise drain() could carry the activation to its
        // end, and there would be no current transaction to read the reason from.
        scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
        scene::RequestClient client;
        client.pid = kOtherPID;
        scene::SystemService::sharedInstance().openApplication("com.example.plain", c.options, client, nullptr);
        drain();
        // The cast gives null if there is no current transaction or it is of another kind, and the
        // assertion then stops before t is used.
        auto t = std::dynamic_pointer_cast<HDRSHLBasicActivateAppTransaction>(workspace->currentTransaction());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->reason(), c.reason);
        // Lets the held activation finish, then sends the application to the background, so that
        // the next case starts a new activation instead of meeting an application already in
        // front.
        scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
        drain();
        ASSERT_TRUE(workspace->suspendApplication(a));
        drain();
    }
}

// A suspended request runs at once, even behind a current transaction; one in front waits for it.
TEST_F(OpenRequestTest, ASuspendedRequestRunsAtOnceAndOneInFrontWaits) {
    installApp("com.example.busy");
    installApp("com.example.back");
    installApp("com.example.front");
    startShell(true);
    // Keeps the activation of com.example.busy from finishing, so that it is still the current
    // transaction when the two requests arrive.
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
    workspace->activateApplication(app("com.example.busy"));
    drain();
    auto current = workspace->currentTransaction();
    ASSERT_TRUE(current);
    scene::RequestClient client;
    client.pid = kOtherPID;
    // There is no drain() between these two requests and the checks after them. Whatever the
    // checks see must have happened during the calls themselves.
    scene::SystemService::sharedInstance().openApplication(
        "com.example.back", Value::dictionary({{scene::kOpenApplicationOptionActivateSuspended, Value(true)}}), client, nullptr);
    scene::SystemService::sharedInstance().openApplication("com.example.front", Value::dictionary({}), client, nullptr);
    EXPECT_EQ(app("com.example.back")->flagForActivationSetting(kHDRSHLActivationSettingSuspended), kHDRSHLFlagYes)
        << "the suspended request was handled at once";
    // Waiting requests appear in the queue under a name that ends in the bundle identifier, so
    // presence and absence can be checked for each application.
    auto pending = scene::WorkspaceEventQueue::sharedInstance().pendingEventNames();
    EXPECT_NE(std::find(pending.begin(), pending.end(), "OpenApplicationRequest = com.example.front"), pending.end())
        << "the request in front waits behind the current transaction";
    EXPECT_EQ(std::find(pending.begin(), pending.end(), "OpenApplicationRequest = com.example.back"), pending.end());
    EXPECT_FALSE(app("com.example.front")->process());
    // Lets the busy activation complete, after which the waiting request gets its turn. The
    // suspended application then runs without being in front, and com.example.front is on top
    // although it was asked for last.
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
    drain();
    EXPECT_TRUE(app("com.example.back")->process());
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.front"));
}

TEST_F(OpenRequestTest, TheSceneServerLogNamesTheRequestingProcess) {
    installApp("com.example.asker");
    installApp("com.example.plain");
    startShell(true);
    auto asker = app("com.example.asker");
    // Started in the background only to obtain a real process: the log line needs a process
    // identifier that the workspace can trace back to an application.
    ASSERT_TRUE(workspace->activateApplicationSuspended(asker));
    drain();
    ASSERT_TRUE(asker->process());
    EXPECT_EQ(open("com.example.plain", Value::dictionary({}), asker->pid()), 0);
    bool named = false;
    // The whole line is compared, and one match among the recent lines is enough, whatever else
    // was logged around it.
    for (auto& l : HDRSHLSceneServerWorkspaceLogRecentLines())
        named |= l == fmt::format("Open application request for com.example.plain from com.example.asker (pid {})", asker->pid());
    EXPECT_TRUE(named);
}

TEST_F(OpenRequestTest, ARequestWithoutABundleIdentifierBringsTheShellForward) {
    installApp("com.example.plain");
    startShell(true);
    ASSERT_EQ(activate(app("com.example.plain")), 0);
    ASSERT_EQ(workspace->topActiveApplication(), app("com.example.plain"));
    // An empty identifier is a valid request here and gets 0, while the question whether an
    // application can be activated answers 2 for it. No application is on top afterwards.
    EXPECT_EQ(open("", Value::dictionary({})), 0);
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
}

TEST_F(OpenRequestTest, TheCanActivateQuestionAnswersByRecordAndRestriction) {
    installApp("com.example.plain");
    installApp("com.example.restricted");
    startShell(true);
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.restricted", true);
    // The answers separate the stages: no name gives 2, a name without a record 4, a record that
    // is restricted 5. All the questions go to one running shell, with no new start between them.
    struct Case {
        const char* bundle;
        int64_t expected;
    } cases[] = {{"", 2}, {"com.example.none", 4}, {"com.example.restricted", 5}, {"com.example.plain", 0}};
    for (auto& c : cases) {
        int64_t code = -1;
        // The client is left at its defaults, so the answer does not depend on who asks. Capturing
        // code by reference is enough because the queue is drained before it goes out of scope.
        scene::SystemService::sharedInstance().canActivateApplication(c.bundle, scene::RequestClient{}, [&](int64_t r) { code = r; });
        drain();
        EXPECT_EQ(code, c.expected) << c.bundle;
    }
}

TEST_F(OpenRequestTest, EachRefusalOfAnOpenURLRequestAnswersItsCode) {
    const char* target =
        "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>tgt</string></array></dict></array>";
    struct Case {
        const char* name;
        const char* url;
        Value options;
        std::function<void(TestShellApplication&)> prepare;
        int64_t expected;
        const char* logLine;
    };
    // The lock cases differ in one setting: a passcode together with a lock screen gives 7, a
    // passcode alone gives 3. Likewise the sensitive address gives 3 without its entitlement and 0
    // with it.
    const Case cases[] = {
        {"sensitive without its entitlement", "tgt://x", Value::dictionary({{"__IsSensitiveURL", Value(true)}}), nullptr, 3,
         "Entitlement com.quillon.leapdeck.opensensitiveurl required to open private URLs."},
        {"sensitive with its entitlement", "tgt://x", Value::dictionary({{"__IsSensitiveURL", Value(true)}}),
         [](TestShellApplication&) {
             HDRSHLWorkspace::setEntitlementsForPIDForTests(kOtherPID,
                                                            Value::dictionary({{kHDRSHLOpenSensitiveURLEntitlement, Value(true)}}));
         },
         0, nullptr},
        {"locked", "tgt://x", Value::dictionary({}),
         [](TestShellApplication& t) {
             t.lockScreen = true;
             t.passcodeLocked = true;
         },
         7, nullptr},
        {"passcode on a device without a lock screen", "tgt://x", Value::dictionary({}),
         [](TestShellApplication& t) { t.passcodeLocked = true; }, 3, nullptr},
        {"no application for the scheme", "nobody://x", Value::dictionary({}), nullptr, 4, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        installApp("com.example.target", false, target);
        startShell(true);
        // Logging is switched on for the length of the case and set back to 0 at its end, since
        // the check for a locked device reads the workspace's own recent lines.
        HDRSHLWorkspaceSetLoggingType(1);
        if (c.prepare) c.prepare(*shell);
        scene::RequestClient client;
        client.pid = kOtherPID;
        int64_t code = -1;
        scene::SystemService::sharedInstance().openURL(c.url, c.options, client, [&](int64_t r) { code = r; });
        drain();
        EXPECT_EQ(code, c.expected);
        if (c.logLine) {
            EXPECT_TRUE(logs().contains(c.logLine));
        }
        // The refusal for a locked device is looked for in the workspace log and not in logs(),
        // which is why that case has a null logLine and is recognised by its code.
        if (c.expected == 7) {
            auto lines = HDRSHLWorkspaceLogRecentLines();
            ASSERT_TRUE(lines);
            EXPECT_NE(std::find_if(lines->begin(), lines->end(),
                                   [](auto& l) { return l.find("Unable to open URLs while locked.") != std::string::npos; }),
                      lines->end());
        }
        // Compares two truth values, so it fails both when an accepted address does not bring the
        // target forward and when a refused one does.
        EXPECT_EQ(workspace->topActiveApplication() == app("com.example.target"), c.expected == 0);
        HDRSHLWorkspaceSetLoggingType(0);
    }
}

TEST_F(OpenRequestTest, TheApplicationForAURLIsRefusedWhenRestrictedOrUnknown) {
    installApp("com.example.target");
    startShell(true);
    int64_t error = 0;
    // In a search address the bundle identifier stands in the host's place. One that is not
    // installed gives no application and the error -1.
    EXPECT_FALSE(HDRSHLWorkspace::applicationForURL("search://com.example.none/q", false, &error));
    EXPECT_EQ(error, -1);
    std::string used;
    // The scheme matches in capitals as well, and the address reported back keeps its original
    // spelling. The error was -1 from the call before, so reading 0 shows that success overwrites
    // it.
    EXPECT_EQ(HDRSHLWorkspace::applicationForURL("SEARCH://com.example.target", false, &error, &used), app("com.example.target"));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(used, "SEARCH://com.example.target");
    // The application stays installed, so the error changes to -4 and the refusal is logged with
    // the full address.
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.target", true);
    EXPECT_FALSE(HDRSHLWorkspace::applicationForURL("search://com.example.target/q", false, &error));
    EXPECT_EQ(error, -4);
    EXPECT_TRUE(logs().contains("Unable to launch url search://com.example.target/q due to restrictions on com.example.target"));
}

TEST_F(OpenRequestTest, RemovingASuppressionNeverAddedStillAnnouncesTheEmptyList) {
    startShell(true);
    int released = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLNotificationApplicationLaunchSuppressionReleased, nullptr, [&](auto&) { ++released; });
    // The list is empty before and after this call, yet the release is announced. Observers must
    // therefore not take the notification as proof that something had been suppressed.
    workspace->removeApplicationLaunchSupressionAssertion("never");
    EXPECT_EQ(released, 0) << "changed on the main queue after the call";
    drain();
    EXPECT_EQ(released, 1);
    // One entry stays in the list after the other removal, so no second announcement follows and
    // the count remains 1.
    workspace->addApplicationLaunchSupressionAssertion("kept");
    workspace->removeApplicationLaunchSupressionAssertion("other");
    drain();
    EXPECT_EQ(released, 1) << "the list is not empty";
    EXPECT_TRUE(workspace->hasApplicationLaunchSupressionAssertion());
    // The observer writes to a local variable, so it has to be removed before the test returns.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace

/*
 * Checks one application record at a time, built with HDRSHLApplication::create from a hand-made
 * information object, by calling its methods in order and reading back its state, its posts and
 * its stored values. The last fixture differs: it starts the shell and sends an activation through
 * it, to see what reaches the scene. Notifications, stored defaults, processes, metrics and the
 * testing mark live in objects shared by the whole process. For that reason observers are tied to
 * one record and each test uses bundle identifiers of its own. Time moves by advance and queued
 * work runs in drain, except in the test that starts real processes and waits for them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "WorkspaceTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/root/Root.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace scene = kestros::scene;

// Type 2 stands for a user application and type 1 for a system one, as the later tests that
// compare the two show. The extended information and the bundle path are not filled in here; a
// test that depends on them sets them before it creates the record.
std::shared_ptr<scene::ApplicationInfo> info(const std::string& id, Value dict = Value::dictionary({}), int64_t type = 2) {
    auto i = std::make_shared<scene::ApplicationInfo>();
    i->bundleIdentifier = id;
    i->type = type;
    i->displayName = id;
    i->infoDictionary = dict;
    // Background modes are kept both in the dictionary and in a list of their own, so they are
    // copied across here. With the default empty dictionary the key is missing, which has to read
    // as no elements.
    for (auto& e : dict["UIBackgroundModes"].elements()) i->backgroundModes.push_back(e.stringValue());
    return i;
}

class ApplicationTest : public kestros::testing::DeviceTest {};

// The EO operations pass true for events only, the plain ones pass false. DidActivateToken
// completes with the transaction that is current and DidActivateOther with a different one.
enum Op { WillActivate, DidActivateToken, DidActivateOther, DidFail, WillDeactivateEO, WillDeactivate, DidDeactivateEO, DidDeactivate };

// The running flag is the one in force when the operation is called. The state it starts from is
// reached with the process marked running.
struct Transition {
    int32_t from;
    Op op;
    bool running;
    int32_t to;
};

// Drives a record into a state through accepted steps only.
void driveTo(HDRSHLApplication& a, int32_t state) {
    // Running has to be on before the first step. With it off, a full deactivation from 3 ends in
    // 0, as the table below shows, so states 6 and 7 could not be reached.
    a.setRunning(true);
    // The record has to be fresh, in state 0, because each case builds on the one it calls. State
    // 2 has the longest way: 0, 1, 3, 4, 5 and then 2. A number without a case leaves the record
    // where it is, and the caller's check of the state catches that.
    switch (state) {
        case 0: return;
        case 1: a.willActivate(); return;
        // The transaction has to be set before the completion and carry the same number, or the
        // completion is refused and the record stays in state 1.
        case 3: a.willActivate(); a.setActivateTransactionID(9); a.didActivateWithTransactionID(9); return;
        case 4: driveTo(a, 3); a.willDeactivateForEventsOnly(true); return;
        case 5: driveTo(a, 4); a.didDeactivateForEventsOnly(true); return;
        case 2: driveTo(a, 5); a.willActivate(); return;
        case 6: driveTo(a, 3); a.willDeactivateForEventsOnly(false); return;
        case 7: driveTo(a, 6); a.didDeactivateForEventsOnly(false); return;
    }
}

TEST_F(ApplicationTest, ActivationMachineFollowsItsTransitionTable) {
    // The rows worth knowing: a new activation leads from 5 to 2 but from 7 to 1, so the record
    // remembers whether it had left for events only. A failure counts while activating (1 to 7)
    // and is ignored once active (3 stays 3). An events-only completion does not finish a full
    // deactivation (6 stays 6). Without a running process, a deactivation goes straight from 3 to
    // 0, and its completion from 6 to 0.
    const Transition table[] = {
        {0, WillActivate, true, 1},       {7, WillActivate, true, 1},      {5, WillActivate, true, 2},
        {3, WillActivate, true, 3},       {1, DidActivateToken, true, 3},  {2, DidActivateToken, true, 3},
        {1, DidActivateOther, true, 1},   {1, DidFail, true, 7},           {3, DidFail, true, 3},
        {3, WillDeactivateEO, true, 4},   {3, WillDeactivate, true, 6},    {3, WillDeactivate, false, 0},
        {4, WillDeactivateEO, true, 4},   {6, WillDeactivate, true, 6},    {4, DidDeactivateEO, true, 5},
        {6, DidDeactivate, true, 7},      {6, DidDeactivateEO, true, 6},   {6, DidDeactivate, false, 0},
        {0, DidDeactivate, true, 7},      {5, WillDeactivate, true, 6},
    };
    for (auto& t : table) {
        auto a = HDRSHLApplication::create(info("com.example.m"));
        driveTo(*a, t.from);
        // Stops here when the setup itself went wrong, so that a broken path is not reported as a
        // wrong transition of the row.
        ASSERT_EQ(a->activationState(), t.from) << "setup for " << t.from;
        // Comes after driveTo, which turns running on. The row from 6 with running off, for
        // instance, needs the record brought to 6 first and its process marked as gone afterwards.
        a->setRunning(t.running);
        // Replaces the 9 that driveTo may have left as the current transaction. Against 42 the
        // completion with 42 matches and the one with 43 does not.
        a->setActivateTransactionID(42);
        switch (t.op) {
            case WillActivate: a->willActivate(); break;
            case DidActivateToken: a->didActivateWithTransactionID(42); break;
            case DidActivateOther: a->didActivateWithTransactionID(43); break;
            case DidFail: a->didFailToActivate(); break;
            case WillDeactivateEO: a->willDeactivateForEventsOnly(true); break;
            case WillDeactivate: a->willDeactivateForEventsOnly(false); break;
            case DidDeactivateEO: a->didDeactivateForEventsOnly(true); break;
            case DidDeactivate: a->didDeactivateForEventsOnly(false); break;
        }
        EXPECT_EQ(a->activationState(), t.to) << "from " << t.from << " op " << t.op << " running " << t.running;
    }
}

// A system-provisioning application keeps its standing only when the process the shell launched
// for it runs an installed program entitled to it: the check goes by the pid and the start time
// the shell took at the launch (no test entitlements here: the device's own table decides).
TEST_F(ApplicationTest, SystemProvisioningIsCheckedOnTheLaunchedProcessByItsStartTime) {
    namespace fs = std::filesystem;
    // Entitlements are looked up by program name, in one property list per program:
    // demo-provisioner.plist holds system-provisioning as true, demo-plain.plist holds it as
    // false. Both lists exist, so the second case covers a false entry and not a missing table.
    const fs::path tables = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(tables);
    const fs::path bin = kestros::root::path("/usr/libexec");
    fs::create_directories(bin);
    struct Case {
        const char* program;
        bool entitled;
    };
    for (const Case c : {Case{"demo-provisioner", true}, Case{"demo-plain", false}}) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(kestros::plist::writeFile(tables / (std::string(c.program) + ".plist"),
                                              Value::dictionary({{"system-provisioning", c.entitled}}),
                                              kestros::plist::Format::Xml));
        // The path is made canonical because the exe link in /proc names the file with its links
        // resolved. Without this the comparison in the waiting loop could fail for a process that
        // does run the right file.
        const fs::path place = fs::canonical(bin) / c.program;
        // A copy under the program's own name gives the process an executable path that matches
        // its entitlement table. With the argument 60 it sleeps for a minute, long enough to still
        // be alive when the check looks at it.
        fs::copy_file("/bin/sleep", place, fs::copy_options::overwrite_existing);
        auto& pm = scene::ProcessManager::sharedInstance();
        // The check needs a real pid and a real /proc entry, so simulation is switched off before
        // the process is created.
        pm.setSimulated(false);
        scene::ExecutionContext ctx;
        ctx.executablePath = place.string();
        ctx.arguments = {"60"};
        const std::string id = std::string("com.example.") + c.program;
        auto process = pm.createApplicationProcess(id, ctx);
        ASSERT_TRUE(process);
        EXPECT_NE(process->startTime(), 0u);
        // Until it runs the installed file (another process: bounded real time).
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            std::error_code ec;
            // Until the new process has executed the copied program, its link names another file,
            // and a check made that early would judge the wrong program. The error code overload
            // keeps an unreadable link from throwing: it gives an empty path, which does not
            // match, and the loop goes on.
            if (fs::read_symlink("/proc/" + std::to_string(process->pid()) + "/exe", ec) == place) break;
            std::this_thread::yield();
        }
        auto a = HDRSHLApplication::create(info(id, Value::dictionary({{"UISystemProvisioning", Value(true)}}), 1));
        // The information alone gives the standing at first. This has to hold before the launch,
        // or the comparison after it would say nothing about the entitlement.
        ASSERT_TRUE(a->isSystemProvisioningApplication());
        // Counted before the check: the shell kills the unentitled process itself, and its exit
        // may be seen before the check returns.
        const size_t exits = pm.exitsSeen();
        // The record receives the launched process first and is then brought to state 3. By the
        // end of the two steps the entitled program has kept its standing, and the other has lost
        // it and left the log line with its own identifier.
        a->processWillLaunch(process);
        driveTo(*a, 3);
        EXPECT_EQ(a->isSystemProvisioningApplication(), c.entitled);
        EXPECT_EQ(logs().contains("'system-provisioning' entitlement not found for " + id), !c.entitled);
        // The entitled process is still asleep, so the test ends it. In the other case the shell
        // has done so, which makes one more exit to wait for on both paths.
        if (c.entitled) pm.killProcess(process, 0, "test");
        ASSERT_TRUE(pm.waitForExits(exits + 1, 20s));
        // Runs the work queued by the exit before the next case starts with the same process
        // manager.
        drain();
    }
}

TEST_F(ApplicationTest, ActivationClearsTheURLEvenWhenRefused) {
    auto a = HDRSHLApplication::create(info("com.example.u"));
    a->setObjectForActivationSetting(Value("u://x"), kHDRSHLActivationSettingURL);
    // The record is still in state 0 and no activation was started, so the completion is refused.
    // The URL has to go all the same, or it would be carried into a later activation.
    EXPECT_FALSE(a->didActivateWithTransactionID(1));
    EXPECT_FALSE(a->url());
}

TEST_F(ApplicationTest, FailureCountersStopAtTheirTop) {
    auto a = HDRSHLApplication::create(info("com.example.c"));
    // 300 is chosen to pass the top of an eight-bit counter: one that wrapped would read 300 - 256
    // = 44 here, and not 255.
    for (int i = 0; i < 300; ++i) a->didExitWithType(kHDRSHLExitTypeCrash, 0);
    EXPECT_EQ(a->failedLaunchCount(), 255) << "a wrap to 0 would make it relaunchable again";
    for (int i = 0; i < 300; ++i) a->terminationAssertionAddedWithReason(255);
    // Holds are counted by their additions, so one removal after 300 additions leaves the
    // assertion held.
    a->terminationAssertionRemovedWithReason(255);
    EXPECT_TRUE(a->isAnyTerminationAssertionHeld());
}

// A null single value or an empty list means that the key is left out of the dictionary, not that
// it is written empty.
struct OrientationCase {
    const char* single;              // UIInterfaceOrientation, or nullptr
    std::vector<const char*> list;   // UISupportedInterfaceOrientations
    int requested;
    int expected;
};

TEST_F(ApplicationTest, LaunchingOrientationFollowsTheSupportedList) {
    // A single orientation wins over the request: landscape right gives 3 whether 1 or 4 was asked
    // for. With a list, a request found in it is granted (3 gives 3), and one that is not gets the
    // first entry (1 gives 4, landscape left). Portrait alone answers a request for 2 with 1. With
    // neither key the answer is 1, even when 3 was requested.
    const OrientationCase cases[] = {
        {"UIInterfaceOrientationLandscapeRight", {}, 1, 3},
        {"UIInterfaceOrientationLandscapeRight", {}, 4, 3},
        {nullptr, {"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"}, 1, 4},
        {nullptr, {"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"}, 3, 3},
        {nullptr, {"UIInterfaceOrientationPortrait"}, 2, 1},
        {nullptr, {}, 3, 1},
    };
    for (auto& c : cases) {
        kestros::plist::Dictionary d;
        if (c.single) d.set("UIInterfaceOrientation", Value(c.single));
        if (!c.list.empty()) {
            std::vector<Value> v;
            for (auto* s : c.list) v.emplace_back(s);
            d.set("UISupportedInterfaceOrientations", Value::array(v));
        }
        auto a = HDRSHLApplication::create(info("com.example.o", d));
        EXPECT_EQ(a->launchingInterfaceOrientationForOrientation(c.requested), c.expected)
            << (c.single ? c.single : "-") << " requested " << c.requested;
    }
}

// Requests to show progress are counted, and an observer hears about it when the answer turns
// between no and yes, not at each call.
TEST_F(ApplicationTest, ProgressNotifiesOnlyWhenItsAnswerChanges) {
    auto a = HDRSHLApplication::create(info("com.example.p"));
    int posts = 0;
    // The observer writes to a local counter by reference, so it has to be removed before the test
    // returns. Passing the record as the object keeps posts by other records out of the count.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationShowsProgressChangedNotification, a.get(), [&](auto&) { ++posts; });
    // Traced through the count: false at 0 stays at 0, true makes 1 and posts, true makes 2, false
    // makes 1. The record therefore still shows progress at the end, after a single post. Had the
    // first false gone down to -1, the last one would have ended at 0.
    a->setShowsProgress(false);
    a->setShowsProgress(true);
    a->setShowsProgress(true);
    a->setShowsProgress(false);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(a->showsProgress());
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ApplicationTest, TransientResumesShareOneAssertionAndExtendTheirTimer) {
    auto a = HDRSHLApplication::create(info("com.example.r"));
    a->setRunning(true);
    a->resumeForContentAvailable();
    // The record was marked running, so there is a process to hold and the resume takes an
    // assertion named after its reason.
    auto first = a->transientProcessAssertion();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "ContentAvailable");
    advance(3s);
    // The second resume joins the first under the one assertion, with the newer reason put in
    // front of the older. The size check below makes sure that no second assertion was taken.
    a->resumeToQuit();
    ASSERT_TRUE(a->transientProcessAssertion());
    EXPECT_EQ(a->transientProcessAssertion()->name(), "Quit, ContentAvailable");
    EXPECT_EQ(scene::ProcessAssertion::assertionsForBundleIdentifier("com.example.r").size(), 1u);
    // This is 12 s after the content resume and 9 s after the quit resume. The content resume by
    // itself is over within 6 s, as the next test shows, so the assertion is still here because
    // the quit resume extended the timer.
    advance(9s);
    EXPECT_TRUE(a->transientProcessAssertion()) << "the quit resume lasts 10 s from its start";
    // Now 11 s after the quit resume, past its 10 s: the assertion has to be gone from the record
    // and from the list kept by bundle identifier.
    advance(2s);
    EXPECT_FALSE(a->transientProcessAssertion());
    EXPECT_TRUE(scene::ProcessAssertion::assertionsForBundleIdentifier("com.example.r").empty());
}

TEST_F(ApplicationTest, ResumeOfAStoppedAppArmsTheTimerWithoutAnAssertion) {
    auto a = HDRSHLApplication::create(info("com.example.n"));
    // The record was not marked running, so there is no process to hold. The resume is still
    // remembered by its name, and the timer has to clear that name too, or it would show up in the
    // next resume.
    a->resumeForContentAvailable();
    EXPECT_FALSE(a->transientProcessAssertion());
    EXPECT_EQ(a->_transientIdentifier(), "ContentAvailable");
    advance(6s);
    EXPECT_EQ(a->_transientIdentifier(), "") << "the timer dropped the resume";
}

TEST_F(ApplicationTest, ContextStackRestoresActivationButNotStateSettings) {
    auto a = HDRSHLApplication::create(info("com.example.s"));
    a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    // Saves the activation settings, with suspended set. The state setting is made after this
    // push, so it is missing at the time of the save: if the pop restored state settings as well,
    // it would be lost.
    a->pushActivationContext();
    a->clearActivationSettings();
    a->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingAnimate);
    a->popActivationContext();
    EXPECT_TRUE(a->boolForActivationSetting(kHDRSHLActivationSettingSuspended));
    EXPECT_TRUE(a->boolForStateSetting(kHDRSHLStateSettingAnimate));
    a->popActivationContext();  // empty: logged and ignored
    EXPECT_EQ(a->activationContextStackSize(), 0u);
}

TEST_F(ApplicationTest, PerPresentationDefaultsPreferShippedSchemeEntriesAndStoredValues) {
    // Shipped entries are keyed by the bundle identifier, or by the identifier, a hyphen and the
    // URL scheme. The order that the reads below establish is the shipped entry for the scheme
    // (2), then the stored value (3), then the shipped entry without a scheme (1).
    HDRSHLApplication::setShippedDefaultsForTests(Value::dictionary(
        {{"com.example.d", Value::dictionary({{kHDRSHLDefaultStatusBarStyleKey, Value(1)}})},
         {"com.example.d-maps", Value::dictionary({{kHDRSHLDefaultStatusBarStyleKey, Value(2)}})}}));
    HDRSHLApplication::setDefaultValue(Value(3), kHDRSHLDefaultStatusBarStyleKey, "com.example.d");
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::string("maps"))->asInt64(), 2);
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::nullopt)->asInt64(), 3);
    // Storing no value removes the stored entry, which lets the shipped 1 show through again.
    HDRSHLApplication::setDefaultValue(std::nullopt, kHDRSHLDefaultStatusBarStyleKey, "com.example.d");
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::nullopt)->asInt64(), 1);
    // Identifiers never leave the store's folder.
    HDRSHLApplication::setDefaultValue(Value(1), "k", "../escape");
    // An identifier with a parent step in it would name a place outside the folder. The write
    // before this has to leave nothing that a read can find, and the read has to come back empty
    // without failing.
    EXPECT_FALSE(HDRSHLApplication::defaultValueForKey("k", "../escape", std::nullopt));
}

// Records every post of one notification by one record, with its user info.
struct Posts {
    // The observer keeps a pointer to this object, so a Posts has to stay where it was made: a
    // copy would not receive the posts, and its destructor would remove the same token.
    explicit Posts(const char* name, const void* object) {
        token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            name, object, [this](const kestros::notify::Notification& n) { infos.push_back(n.userInfo); });
    }
    // Ends the observation with the scope, so that no later post is written into a list that is
    // gone. The blocks of the next test rely on this to count only their own posts.
    ~Posts() { kestros::notify::NotificationCenter::defaultCenter().removeObserver(token); }
    std::vector<Value> infos;
    kestros::notify::ObserverToken token;
};

// The blocks build on each other and cannot be reordered: the record is in state 0 at first, in 1
// after the second block, in 3 after the third and in 6 after the fourth.
TEST_F(ApplicationTest, NamedEventsArePostedWithTheirUserInfo) {
    auto a = HDRSHLApplication::create(info("com.example.events"));
    a->setRunning(true);
    {
        Posts p(kHDRSHLApplicationProcessStateDidChange, a.get());
        // Three updates give two posts. The first has no earlier state to report, the second
        // repeats it and is dropped, and the third differs in one flag and carries the state
        // before the change.
        a->updateProcessState({10, true, false, false});
        a->updateProcessState({10, true, false, false});
        a->updateProcessState({10, true, true, false});
        ASSERT_EQ(p.infos.size(), 2u) << "an unchanged state is not posted";
        EXPECT_TRUE(p.infos[0].isNull()) << "the first state has no previous one";
        EXPECT_EQ(p.infos[1][kHDRSHLNotificationKeyPreviousProcessState]["foreground"], Value(false));
    }
    {
        Posts will(kHDRSHLPresentationWillActivateNotification, a.get());
        Posts changed(kHDRSHLApplicationActivationStateDidChange, a.get());
        a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
        a->willActivate();
        a->willActivate();  // ignored in state 1
        ASSERT_EQ(will.infos.size(), 1u);
        EXPECT_EQ(will.infos[0][kHDRSHLNotificationKeyPresentationIdentifier], Value("com.example.events"));
        EXPECT_EQ(will.infos[0][kHDRSHLNotificationKeyPresentationSuspended], Value(true));
        EXPECT_EQ(changed.infos.size(), 1u);
    }
    {
        Posts launched(kHDRSHLPresentationDidLaunchNotification, a.get());
        a->setActivateTransactionID(5);
        // The current transaction is 5, so 6 is refused without a post and without leaving state
        // 1. If the refusal had changed the state, the right completion after it could not
        // succeed.
        EXPECT_FALSE(a->didActivateWithTransactionID(6)) << "another update's completion";
        EXPECT_TRUE(a->didActivateWithTransactionID(5));
        ASSERT_EQ(launched.infos.size(), 1u);
        // The activation began with the suspended setting on, yet a launch that reached the front
        // is reported as not suspended. The value true is seen for the background launch further
        // down.
        EXPECT_EQ(launched.infos[0][kHDRSHLNotificationKeyPresentationSuspended], Value(false));
        EXPECT_TRUE(a->hasBeenFrontMost());
    }
    {
        Posts deactivated(kHDRSHLPresentationDidDeactivateNotification, a.get());
        // The post comes when the full deactivation begins, from 3 to 6, and does not wait for its
        // completion. Its user info carries the identifier but no suspended entry.
        a->willDeactivateForEventsOnly(false);
        a->willDeactivateForEventsOnly(false);  // ignored in state 6
        ASSERT_EQ(deactivated.infos.size(), 1u);
        EXPECT_EQ(deactivated.infos[0][kHDRSHLNotificationKeyPresentationIdentifier], Value("com.example.events"));
        EXPECT_FALSE(deactivated.infos[0].get(kHDRSHLNotificationKeyPresentationSuspended));
    }
    {
        Posts launched(kHDRSHLPresentationDidLaunchNotification, a.get());
        // A launch can be reported without a process object. The record is in state 6 by now and
        // no activation is under way, so the post says suspended.
        a->processDidLaunch(nullptr);
        ASSERT_EQ(launched.infos.size(), 1u) << "a launch in the background";
        EXPECT_EQ(launched.infos[0][kHDRSHLNotificationKeyPresentationSuspended], Value(true));
    }
    {
        Posts debug(kHDRSHLApplicationDebugStateChangedNotification, a.get());
        // Only a change is posted: on, the same again, off makes three calls and two posts.
        a->setBeingDebugged(true);
        a->setBeingDebugged(true);
        a->setBeingDebugged(false);
        EXPECT_EQ(debug.infos.size(), 2u);
    }
    {
        Posts opened(kHDRSHLApplicationURLDidOpenNotification, a.get());
        a->noteDidOpenURL(std::string("events:x"));
        // Opening without a URL is still posted. Its user info is an empty dictionary, without
        // even the identifier, and not null as in the first process state post.
        a->noteDidOpenURL(std::nullopt);
        ASSERT_EQ(opened.infos.size(), 2u);
        EXPECT_EQ(opened.infos[0][kHDRSHLNotificationKeyApplicationURL], Value("events:x"));
        EXPECT_EQ(opened.infos[0][kHDRSHLNotificationKeyPresentationIdentifier], Value("com.example.events"));
        EXPECT_TRUE(opened.infos[1].isDictionary());
        EXPECT_EQ(opened.infos[1].size(), 0u) << "no URL, no user info entries";
    }
    {
        Posts icon(kHDRSHLApplicationIconDataSourceDidChange, a.get());
        // Adding the assertion and removing it each post an icon change, which makes the two
        // counted below. Reason 1 is the one that reads as cache cleaning.
        a->terminationAssertionAddedWithReason(1);
        EXPECT_TRUE(a->isCacheCleaningTerminationAssertionHeld());
        a->terminationAssertionRemovedWithReason(1);
        EXPECT_FALSE(a->isAnyTerminationAssertionHeld());
        EXPECT_EQ(icon.infos.size(), 2u);
    }
}

TEST_F(ApplicationTest, AUserLaunchIsTimedFromTheReferenceDateAndANamedTestsStartIsTracedOnce) {
    auto a = HDRSHLApplication::create(info("com.example.timed"));
    // Counts the trace points of this one metric, since the recorder may hold others of the same
    // kind.
    auto traced = [] {
        size_t n = 0;
        for (auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
            if (r.metricId == 0x24000005) ++n;
        return n;
    };
    // Empties the shared recorder, so that trace points left from earlier work do not enter the
    // counts.
    kestros::metrics::recorder().clear();
    a->markUserLaunchInitiationTime();
    auto t = a->objectForActivationSetting(kHDRSHLActivationSettingUserLaunchTime);
    ASSERT_TRUE(t && t->isNumber());
    // The mark stores seconds on the same scale as absoluteTime. Five seconds of tolerance leave
    // room for a slow machine, while a time taken from another starting date would be far outside.
    EXPECT_NEAR(t->asDouble(), kestros::time::absoluteTime(), 5.0);
    EXPECT_EQ(traced(), 0u) << "no named test, no trace";
    // The name is used up by the next mark: that call traces once and empties it, so the third
    // call finds no name and the count stays at 1.
    a->currentTestName = "CrownScroll";
    a->markUserLaunchInitiationTime();
    EXPECT_EQ(traced(), 1u);
    EXPECT_TRUE(a->currentTestName.empty());
    a->markUserLaunchInitiationTime();
    EXPECT_EQ(traced(), 1u);
}

TEST_F(ApplicationTest, ActivationStatesHaveTheirNames) {
    const std::pair<int32_t, const char*> names[] = {
        {0, "NOT RUNNING"}, {1, "ACTIVATING"}, {2, "ACTIVATING_EVENTS_ONLY"}, {3, "ACTIVATED"},
        {4, "DEACTIVATING_EVENTS_ONLY"}, {5, "DEACTIVATED_EVENTS_ONLY"}, {6, "DEACTIVATING"}, {7, "DEACTIVATED"},
    };
    for (auto& [state, name] : names) {
        ASSERT_TRUE(HDRSHLApplication::_stringForActivationState(state)) << state;
        EXPECT_STREQ(HDRSHLApplication::_stringForActivationState(state), name) << state;
    }
    // The names cover 0 to 7. A state on either side of that range gives a null pointer, which a
    // caller has to check before printing it.
    EXPECT_EQ(HDRSHLApplication::_stringForActivationState(8), nullptr);
    EXPECT_EQ(HDRSHLApplication::_stringForActivationState(-1), nullptr);
    // States 2 to 6 have contexts. State 1 does not, although it is an activating state like 2:
    // state 2 is reached from an events-only deactivation, 1 from a full one or from not running.
    for (int32_t s = 0; s <= 7; ++s)
        EXPECT_EQ(HDRSHLApplication::shouldHaveContextsForActivationState(s), s >= 2 && s <= 6) << s;
}

TEST_F(ApplicationTest, ExitTypesDecideWhatTheNextLaunchStillUses) {
    // One row per kind of exit. A clean exit keeps everything and counts no failure. A graceful
    // termination counts one and drops the archive unless the reason is 6, but keeps the defaults.
    // A crash drops the status bar defaults in both rows and keeps the launch image name only
    // where an archive exists. The failed launch, which has no archive, behaves like the crash
    // without one.
    struct Case {
        const char* what;
        int32_t exitType;
        int64_t reason;
        bool archive;            // a state-restoration archive exists before the exit
        bool archiveAfter;       // it is still there after
        bool statusDefaultsKept;  // status-bar style and hidden defaults
        bool imageNameKept;       // the remembered launch image name
        uint8_t failures;
    } cases[] = {
        {"a clean exit", kHDRSHLExitTypeNormal, 0, true, true, true, true, 0},
        {"a graceful termination drops the archive", kHDRSHLExitTypeGracefulTermination, 0, true, false, true, true, 1},
        {"a graceful termination for reason 6 keeps it", kHDRSHLExitTypeGracefulTermination, 6, true, true, true, true, 1},
        {"a crash with an archive keeps the image name", kHDRSHLExitTypeCrash, 0, true, true, false, true, 1},
        {"a crash without an archive drops the image name", kHDRSHLExitTypeCrash, 0, false, false, false, false, 1},
        {"a failed launch", kHDRSHLExitTypeFailed, 5, false, false, false, false, 1},
    };
    int n = 0;
    for (auto& c : cases) {
        // Each case needs its own identifier, because the archive and the stored defaults are kept
        // under it and would otherwise carry over into the next case.
        std::string id = "com.example.exit" + std::to_string(n++);
        auto a = HDRSHLApplication::create(info(id));
        // The archive lies two steps up from the caches path, in a folder named after the
        // identifier, such as com.example.exit0.savedState.
        std::filesystem::path archive = HDRSHLApplicationCachesPath(id).parent_path().parent_path() /
                                        "Saved Application State" / (id + ".savedState");
        if (c.archive) {
            std::filesystem::create_directories(archive);
            // The stream is a temporary, so the file is written and closed at the end of this
            // statement, before the exit is handled.
            std::ofstream(archive / "data.data") << "saved";
        }
        // All three defaults are stored in each case. A value that is missing afterwards was
        // therefore removed by the exit and not simply absent.
        for (auto* key : {kHDRSHLDefaultStatusBarStyleKey, kHDRSHLDefaultStatusBarHiddenKey, kLDDefaultPNGNameKey})
            HDRSHLApplication::setDefaultValue(Value(1), key, id);
        a->didExitWithType(c.exitType, c.reason);
        EXPECT_EQ(std::filesystem::exists(archive / "data.data"), c.archiveAfter) << c.what;
        EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, id, std::nullopt).has_value(),
                  c.statusDefaultsKept) << c.what;
        EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarHiddenKey, id, std::nullopt).has_value(),
                  c.statusDefaultsKept) << c.what;
        EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kLDDefaultPNGNameKey, id, std::nullopt).has_value(), c.imageNameKept)
            << c.what;
        EXPECT_EQ(a->failedLaunchCount(), c.failures) << c.what;
        EXPECT_EQ(a->lastExitType(), c.exitType) << c.what;
        EXPECT_EQ(a->activationState(), 0) << c.what;
    }
}

// Building the transition context is what uses up the mark. A call made just to look at the
// context would take it away from the real launch.
TEST_F(ApplicationTest, TheForTestingMarkGoesWithTheNextLaunchOnly) {
    auto a = HDRSHLApplication::create(info("com.example.mark"));
    EXPECT_EQ(a->transitionContext().info["forTesting"], Value(false));
    whirlex::WLXSetNextActivationIsForTesting(true);
    // Asking once with the mark set gives true and clears it, so the same question right after
    // gives false again.
    EXPECT_EQ(a->transitionContext().info["forTesting"], Value(true));
    EXPECT_FALSE(whirlex::WLXNextActivationIsForTesting()) << "the launch consumed the mark";
    EXPECT_EQ(a->transitionContext().info["forTesting"], Value(false));
}

TEST_F(ApplicationTest, TransitionContextCarriesTheLaunchOptions) {
    auto a = HDRSHLApplication::create(info("com.example.options"));
    // Taken before any setting is made, this shows the defaults: the payload is left out, while
    // the watchdog flag and the launch time are present as false and 0.0.
    auto empty = a->transitionContext().info;
    EXPECT_FALSE(empty.get("payload")) << "no payload without entries";
    EXPECT_EQ(empty["runWatchdogIndependently"], Value(false));
    EXPECT_EQ(empty["userLaunchEventTime"], Value(0.0));

    a->setObjectForActivationSetting(Value("com.example.source"), kHDRSHLActivationSettingOriginatingURLPresentationIdentifier);
    a->setObjectForActivationSetting(Value("options:open"), kHDRSHLActivationSettingURL);
    a->setObjectForActivationSetting(Value("note"), kHDRSHLActivationSettingAnnotation);
    // The explicit options are laid over the entries made from single settings. The annotation
    // note is replaced by wins, and extra, which matches no setting, passes through unchanged.
    a->setObjectForActivationSetting(
        Value::dictionary({{"UIApplicationLaunchOptionsAnnotationKey", Value("wins")}, {"extra", Value(1)}}),
        kHDRSHLActivationSettingLaunchOptions);
    a->setObjectForActivationSetting(Value(12.5), kHDRSHLActivationSettingUserLaunchTime);
    a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    auto c = a->transitionContext().info;
    EXPECT_EQ(c["payload"]["UIApplicationLaunchOptionsSourceApplicationKey"], Value("com.example.source"));
    EXPECT_EQ(c["payload"]["UIApplicationLaunchOptionsURLKey"], Value("options:open"));
    EXPECT_EQ(c["payload"]["UIApplicationLaunchOptionsAnnotationKey"], Value("wins")) << "explicit options come last";
    EXPECT_EQ(c["payload"]["extra"], Value(1));
    EXPECT_EQ(c["userLaunchEventTime"], Value(12.5));
    EXPECT_EQ(c["runWatchdogIndependently"], Value(false)) << "suspended alone";
    // Suspended was already set and left the flag false. Adding setting 45 to it turns the flag
    // true.
    a->setFlagForActivationSetting(kHDRSHLFlagYes, 45);
    EXPECT_EQ(a->transitionContext().info["runWatchdogIndependently"], Value(true));
}

TEST_F(ApplicationTest, RecordRegistersTheInformationKeysItReads) {
    // A key is listed with the class its value must have, and the manager drops a value of another
    // class, as the next test shows with a string given for a number. True and false pass as
    // numbers. A key the record reads has to be registered with the right class, or its value does
    // not come through.
    const std::pair<const char*, HDRSHLInfoValueClass> keys[] = {
        {"UISystemProvisioning", HDRSHLInfoValueClass::Number},   {"LDIsLaunchableDuringSetup", HDRSHLInfoValueClass::Number},
        {"UILaunchImageFile", HDRSHLInfoValueClass::Any},         {"LDPrefersSavedSnapshots", HDRSHLInfoValueClass::Number},
        {"disabled", HDRSHLInfoValueClass::Number},               {"UIInterfaceOrientation", HDRSHLInfoValueClass::String},
        {"UISupportedInterfaceOrientations", HDRSHLInfoValueClass::Array},
        {"LDGlintraIcons", HDRSHLInfoValueClass::Dictionary},     {"LDMatchingApplicationGenres", HDRSHLInfoValueClass::Array},
        {"MRNSearchDomainLaunchInfo", HDRSHLInfoValueClass::Dictionary},
        {"UIBackgroundModes", HDRSHLInfoValueClass::Array},       {"UIApplicationExitsOnSuspend", HDRSHLInfoValueClass::Number},
        {"UIRequiredDeviceCapabilities", HDRSHLInfoValueClass::Any},
        {"TQDisplayBrightnessAbsoluteOverride", HDRSHLInfoValueClass::Number},
        {"LDDomainsToPreheat", HDRSHLInfoValueClass::Array},      {"LDAppUsesLocalNotifications", HDRSHLInfoValueClass::Number},
        {"VNKVantleKitApp", HDRSHLInfoValueClass::Number},        {"UILaunchImages", HDRSHLInfoValueClass::Array},
    };
    auto* registered = HDRSHLApplicationsManagerGetAdditionalKeys();
    ASSERT_TRUE(registered);
    for (auto& [key, valueClass] : keys) {
        // Looks up the listed keys one by one, so further keys registered elsewhere do not disturb
        // the test. The assertion comes before the iterator is used, because end must not be
        // dereferenced.
        auto it = registered->find(key);
        ASSERT_NE(it, registered->end()) << key;
        EXPECT_EQ(it->second, valueClass) << key;
    }
}

TEST_F(ApplicationTest, InformationFlagsComeFromTheExtendedInformation) {
    // One list with valid, wrong and mixed values serves both application types. The differences
    // seen below therefore come from the type and not from the information.
    Value list = Value::dictionary({
        {"UISystemProvisioning", Value(true)},
        {"LDIsLaunchableDuringSetup", Value("yes")},  // wrong class: dropped by the manager
        {"LDMatchingApplicationGenres", Value::array({Value("Games"), Value(3), Value("Tools")})},
        {"MRNSearchDomainLaunchInfo", Value::dictionary({{"mail", Value::dictionary({})}})},
        {"LDDomainsToPreheat", Value::array({Value("mail")})},
        {"TQDisplayBrightnessAbsoluteOverride", Value(0.25)},
        {"VNKVantleKitApp", Value(true)},
        {"UIBackgroundModes", Value::array({Value("continuous"), Value("unboundedTaskCompletion")})},
    });
    struct Case {
        int64_t type;
        bool system;
    } cases[] = {{1, true}, {2, false}};
    for (auto& c : cases) {
        auto i = info("com.example.flags", list, c.type);
        // The extended information is what passes the class check, so the string given for
        // LDIsLaunchableDuringSetup is gone from it and the flag reads false.
        i->extendedInfo = HDRSHLApplicationsManagerExtendedInfo(list);
        auto a = HDRSHLApplication::create(i);
        EXPECT_TRUE(a->isSystemProvisioningApplication());
        EXPECT_FALSE(a->isLaunchableDuringSetup());
        EXPECT_TRUE(a->isVantleKitApplication());
        EXPECT_EQ(a->vantleKitApplicationVersion(), 1);
        EXPECT_TRUE(a->_searchDomainLaunchInfo()) << "a non-empty table";
        // Genres become folder names for the system type alone. The number 3 in the list is
        // skipped, which leaves Games and Tools, and the first of them is the fallback.
        EXPECT_EQ(a->folderNames(), c.system ? std::vector<std::string>({"Games", "Tools"}) : std::vector<std::string>{});
        EXPECT_EQ(a->fallbackFolderName(), c.system ? std::optional<std::string>("Games") : std::nullopt);
        EXPECT_EQ(a->domainsToPreheat().has_value(), c.system);
        // The same holds for the values that affect the device: the brightness of 0.25, the
        // domains to preheat and both background modes are honoured for type 1, while type 2 reads
        // 0, none and false.
        EXPECT_DOUBLE_EQ(a->minimumBrightnessLevel(), c.system ? 0.25 : 0);
        EXPECT_EQ(a->supportsContinuousBackgroundMode(), c.system);
        EXPECT_EQ(a->wantsUnboundedTaskCompletionAssertions(), c.system);
        // The names of the system type have to survive the purge. For type 2 the list was empty
        // beforehand and has to stay so.
        a->purgeAllCaches();
        EXPECT_EQ(a->folderNames().empty(), !c.system) << "only user applications drop their genre names";
    }
    auto plain = HDRSHLApplication::create(info("com.example.flags2", Value::dictionary(
                                                    {{"MRNSearchDomainLaunchInfo", Value::dictionary({})}})));
    EXPECT_FALSE(plain->_searchDomainLaunchInfo()) << "an empty table counts as none";
}

TEST_F(ApplicationTest, RecordTakesTheIconSizeOfFormatZero) {
    auto a = HDRSHLApplication::create(info("com.example.icon"));
    EXPECT_GE(a->iconImageSize().width, 1);
    EXPECT_EQ(a->iconImageSize(), HDRSHLIconImageSizeForFormat(0));
    // Read after the first record exists, because that one may have to compute the size. The
    // second record must leave the count where it is.
    int before = HDRSHLIconImageSizeComputations();
    auto again = HDRSHLApplication::create(info("com.example.icon2"));
    EXPECT_EQ(again->iconImageSize(), a->iconImageSize());
    EXPECT_EQ(HDRSHLIconImageSizeComputations(), before) << "the second record is answered from the table";
}

TEST_F(ApplicationTest, DisplayQualificationPrefersTheVoiceAssistantRequest) {
    auto a = HDRSHLApplication::create(info("com.example.velora"));
    // Without a URL or a request there is no qualification at all.
    EXPECT_FALSE(a->_additionalDisplayQualification());
    // From a URL the scheme alone is taken, so maps:home gives maps.
    a->setObjectForActivationSetting(Value("maps:home"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(a->_additionalDisplayQualification(), "maps");
    // The URL is still set at this point. The request identifier wins over it and is answered as a
    // whole URL, not as a scheme.
    a->setObjectForActivationSetting(Value("A1B2"), kHDRSHLActivationSettingVeloraRequestIdentifier);
    EXPECT_EQ(a->veloraRequestURL(), "veloraRequest://A1B2");
    EXPECT_EQ(a->_additionalDisplayQualification(), "veloraRequest://A1B2");
}

TEST_F(ApplicationTest, StatusBarFallsBackToThePerPresentationDefaults) {
    auto a = HDRSHLApplication::create(info("com.example.bar", Value::dictionary({{"UIStatusBarHidden", Value(true)}})));
    EXPECT_EQ(a->statusBarStyle(), 0);
    EXPECT_TRUE(a->statusBarHidden()) << "the information's value without any default";
    HDRSHLApplication::setDefaultValue(Value(2), kHDRSHLDefaultStatusBarStyleKey, "com.example.bar");
    // A stored false has to override the true from the information. That requires telling a stored
    // false from a value that was never stored.
    HDRSHLApplication::setDefaultValue(Value(false), kHDRSHLDefaultStatusBarHiddenKey, "com.example.bar");
    EXPECT_EQ(a->statusBarStyle(), 2);
    EXPECT_FALSE(a->statusBarHidden());
    // The scheme here is bar, and no entry was shipped for it, so the lookup goes on to the stored
    // value.
    a->setObjectForActivationSetting(Value("bar:x"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(a->statusBarStyle(), 2) << "with a scheme and no shipped entry, the stored value";
    // Made while the URL is still set, the state setting is kept but not used. Once the URL is
    // cleared, it takes effect and beats the stored 2.
    a->setObjectForStateSetting(Value(int64_t(1)), kHDRSHLStateSettingStatusBarStyle);
    EXPECT_EQ(a->statusBarStyle(), 2) << "the state setting is not used while a URL scheme is in play";
    a->setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingURL);
    EXPECT_EQ(a->statusBarStyle(), 1);
}

TEST_F(ApplicationTest, InstallationBadgeAndVoIPMarksLiveInTheBackedUpStore) {
    auto a = HDRSHLApplication::create(info("com.example.store", Value::dictionary({{"UIBackgroundModes", Value::array({Value("voip")})}})));
    EXPECT_FALSE(a->newlyInstalled());
    a->_setNewlyInstalled(true);
    EXPECT_FALSE(a->badgeHasBeenSetLocally());
    a->noteBadgeSetLocally();
    a->_setAutoLaunchForVoIP(true);
    // Runs the queued work before a second record with the same identifier is made, which then has
    // to read the marks from the store and not from the first record.
    drain();
    auto again = HDRSHLApplication::create(info("com.example.store", Value::dictionary({{"UIBackgroundModes", Value::array({Value("voip")})}})));
    EXPECT_TRUE(again->newlyInstalled());
    EXPECT_TRUE(again->badgeHasBeenSetLocally());
    EXPECT_TRUE(again->_shouldAutoLaunchForVoIP());
    Posts icon(kHDRSHLApplicationIconDataSourceDidChange, again.get());
    // The first launch clears the mark of a new installation, which changes the icon and posts
    // once. The second call finds the mark already cleared and posts nothing.
    again->_setHasBeenLaunched();
    EXPECT_FALSE(again->newlyInstalled());
    EXPECT_EQ(icon.infos.size(), 1u);
    again->_setHasBeenLaunched();
    EXPECT_EQ(icon.infos.size(), 1u) << "only the first launch changes the icon";
    auto system = HDRSHLApplication::create(info("com.example.store", Value::dictionary({}), 1));
    EXPECT_FALSE(system->newlyInstalled()) << "system applications are never new";
}

TEST_F(ApplicationTest, SnapshotWorkQueuesAreSharedSerialBackgroundQueues) {
    auto a = HDRSHLApplication::create(info("com.example.snapq"));
    // The main scene has one queue and other scenes use the alternate one. Both belong to the
    // class of records and not to one record, which the comparison with a second record confirms
    // further down.
    auto& main = a->_snapshotCreationDeletionQueueForSceneID(a->mainSceneID());
    auto& other = a->_snapshotCreationDeletionQueueForSceneID("com.example.snapq - external");
    ASSERT_TRUE(main);
    ASSERT_TRUE(other);
    EXPECT_EQ(main->label(), "mainSnapshotQueue");
    EXPECT_EQ(other->label(), "alternateSnapshotQueue");
    EXPECT_EQ(main->kind(), kestros::dispatch::QueueKind::Serial);
    EXPECT_EQ(other->kind(), kestros::dispatch::QueueKind::Serial);
    EXPECT_EQ(main->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    EXPECT_EQ(other->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    auto b = HDRSHLApplication::create(info("com.example.snapq2"));
    EXPECT_EQ(b->_snapshotCreationDeletionQueueForSceneID(b->mainSceneID()), main) << "one queue for all records";
    std::vector<int> order;
    // The blocks write to a local vector by reference, so drain has to run them before the test
    // returns. The serial queue keeps them in the order they were added.
    main->async([&] { order.push_back(1); });
    main->async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "the work is queued, not run inline";
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The main scene stands for the main screen. The identifier of an external scene gives a null
    // pointer here, which callers have to expect.
    EXPECT_EQ(a->_screenFromSceneID(a->mainSceneID()), &kestros::ui::Screen::main());
    EXPECT_EQ(a->_screenFromSceneID("com.example.snapq - external"), nullptr);
}

// The scene updates the scene server is asked for, with their transition contexts.
struct SceneUpdates : scene::SceneManagerObserver {
    std::vector<Value> infos;
    void sceneManagerWillUpdateScene(const scene::ScenePtr&, const scene::SceneSettings&,
                                     const scene::SceneTransitionContext& context) override {
        infos.push_back(context.info);
    }
};

class ApplicationLaunchTest : public WorkspaceTest {};

TEST_F(ApplicationLaunchTest, TheLaunchAfterTheTestMarkCarriesItToTheSceneServer) {
    installApp("com.example.marked");
    startShell(true);
    auto updates = std::make_shared<SceneUpdates>();
    scene::SceneManager::sharedInstance().addObserver(updates);
    auto a = app("com.example.marked");
    ASSERT_TRUE(a);
    // The mark is set after the shell has started and right before the activation, so that nothing
    // done during the start can use it up.
    whirlex::WLXSetNextActivationIsForTesting(true);
    a->setObjectForActivationSetting(Value("marked:go"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(activate(a), 0);
    auto scene = a->mainScene();
    ASSERT_TRUE(scene);
    // The first launch creates the scene, so its context is read from the scene itself. The
    // observer is there for the second launch, which updates a scene that exists.
    EXPECT_EQ(scene->lastTransitionInfo()["forTesting"], Value(true)) << "the new scene was made with the launch's context";
    EXPECT_EQ(scene->lastTransitionInfo()["payload"]["UIApplicationLaunchOptionsURLKey"], Value("marked:go"));
    EXPECT_FALSE(whirlex::WLXNextActivationIsForTesting());

    // The application has to leave the front first, or the second activation would not be a new
    // launch with a context of its own.
    ASSERT_TRUE(workspace->suspendApplication(a));
    drain();
    EXPECT_EQ(activate(a), 0);
    scene::SceneManager::sharedInstance().removeObserver(updates.get());
    ASSERT_FALSE(updates->infos.empty());
    // The last update is the one that belongs to the second activation; the suspension may have
    // added others before it.
    EXPECT_EQ(updates->infos.back()["forTesting"], Value(false)) << "only the first launch after the mark carries it";
}

TEST_F(ApplicationTest, BundleAndMetadataAreReadFromTheApplicationsFolders) {
    std::filesystem::path container = root() / "containers" / "Bundle" / "X1";
    // The metadata file belongs in the container beside the application folder, not inside it.
    std::filesystem::path app = container / "Meta.app";
    std::filesystem::create_directories(app);
    ASSERT_TRUE(kestros::plist::writeFile(app / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.example.meta")}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto i = info("com.example.meta");
    i->bundlePath = app;
    auto a = HDRSHLApplication::create(i);
    EXPECT_FALSE(a->_copyApplicationMetadata()) << "no metadata file";
    // The same record is asked three times: with no file, with a broken one and with a good one.
    // Having found nothing must not be remembered, or the last answer would still be empty.
    std::ofstream(container / "MelodelMetadata.plist") << "not a property list";
    EXPECT_FALSE(a->_copyApplicationMetadata()) << "an unreadable file";
    ASSERT_TRUE(kestros::plist::writeFile(container / "MelodelMetadata.plist", Value::dictionary({{"itemName", Value("Meta")}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    ASSERT_TRUE(a->_copyApplicationMetadata());
    EXPECT_EQ((*a->_copyApplicationMetadata())["itemName"], Value("Meta"));
    auto first = a->bundle();
    ASSERT_TRUE(first);
    EXPECT_EQ(a->bundle(), first) << "cached";
    a->didExitWithType(kHDRSHLExitTypeNormal, 0);
    EXPECT_FALSE(a->hasCachedBundle()) << "an exit drops the cached bundle";
    // Asking again loads the bundle back into the cache. Without this the check after
    // prepareForUninstallation would hold because of the exit and prove nothing about the
    // uninstallation.
    EXPECT_TRUE(a->bundle());
    a->prepareForUninstallation();
    EXPECT_TRUE(a->isUninstalled());
    EXPECT_FALSE(a->hasCachedBundle());
    EXPECT_EQ(HDRSHLApplication::goToSafeModeAfterCount(), 3);
    EXPECT_EQ(HDRSHLApplication::maxRelaunchCountSystem(), 10);
    EXPECT_EQ(HDRSHLApplication::maxRelaunchCountUser(), 5);
}

TEST_F(ApplicationTest, ScenesAreNamedByDisplay) {
    auto a = HDRSHLApplication::create(info("com.example.display"));
    // Without a display the scene is named by the bundle identifier alone, and that is the main
    // scene. A named display is added after a spaced hyphen.
    EXPECT_EQ(a->sceneIdentifierForDisplay(std::nullopt), "com.example.display");
    EXPECT_EQ(a->sceneIdentifierForDisplay(std::string("external")), "com.example.display - external");
    EXPECT_TRUE(a->_isMainSceneID("com.example.display"));
    EXPECT_FALSE(a->_isMainSceneID("com.example.display - external"));
    EXPECT_TRUE(a->allowsEventOnlySuspension());
    EXPECT_EQ(a->autoDimTime(), -1);
}

TEST_F(ApplicationTest, AKitApplicationWithTheKitPluginIsOfTheSecondKind) {
    Value list = Value::dictionary({{"VNKVantleKitApp", Value(true)}});
    struct Case {
        std::vector<std::string> protocols;
        // The plugin protocol may stand anywhere in the list: in the third case it comes second
        // and still gives version 2. No protocols, or only foreign ones, give 1.
        int version;
    } cases[] = {{{}, 1}, {{"com.example.other"}, 1}, {{"com.example.other", "com.quillon.vantlekit"}, 2}};
    for (auto& c : cases) {
        auto i = info("com.example.kit", list);
        i->pluginProtocols = c.protocols;
        auto a = HDRSHLApplication::create(i);
        EXPECT_TRUE(a->isVantleKitApplication());
        EXPECT_EQ(a->vantleKitApplicationVersion(), c.version) << c.protocols.size();
    }
    auto i = info("com.example.nokit");
    // The protocol without the kit key in the information gives 0, so the key is what decides
    // first and the protocol only raises 1 to 2.
    i->pluginProtocols = {"com.quillon.vantlekit"};
    EXPECT_EQ(HDRSHLApplication::create(i)->vantleKitApplicationVersion(), 0) << "only kit applications have a kind";
}

}  // namespace

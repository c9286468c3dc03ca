/*
 * Exercises the shell's workspace from outside: a test installs fake applications, starts the
 * shell, makes a request and then checks result codes, event names, log lines, metrics and process
 * state. Requests become events on one queue, and the transaction an event starts holds that queue
 * until it completes, so most checks come after a drain() or an advance() of the manual clock.
 * Where real child processes are used, a test also waits for their launch or exit before draining.
 * Much of the state is shared by the whole process, so observers, handlers and test answers that
 * capture locals are taken back before the test returns. Tests that run a table of cases rebuild
 * the fixture between cases for the same reason.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "WorkspaceTestSupport.h"
#include "HandrosSystemShell/Workspace/WLXSceneMonitor.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationTerminationAssertionManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLBackgroundMultitaskingManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/scene/Application.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/Registry.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace scene = kestros::scene;

// Matches a part of a line, so a caller can leave out the varying end of an event name, as with
// "ActivateApplication = com.example.fake-0x", where the text after 0x is left open.
bool contains(const std::vector<std::string>& lines, const std::string& needle) {
    for (auto& l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// Follows one real process through front, suspended and front again. The checks before the first
// drain() see the transaction in flight: the event has been executed, the queue carries the single
// lock reason "CurrentTransaction", and the result code has not been looked at yet. After the
// drain the same facts are checked the other way round.
TEST_F(WorkspaceTest, AnInstalledAppIsLaunchedInFrontAsOneTransactionThenSuspended) {
    installApp("com.example.fake");
    startShell();
    auto a = app("com.example.fake");
    ASSERT_TRUE(a);
    // Captured by reference, which holds up because the drain() below delivers the result while
    // this frame is alive. The -1 tells a result that did not arrive from the expected 0.
    int64_t code = -1;
    ASSERT_TRUE(workspace->activateApplicationWithResult(a, [&](int64_t c) { code = c; }));
    // The event ran at once and its transaction holds the queue until the scene commit arrives.
    ASSERT_TRUE(workspace->currentTransaction());
    EXPECT_EQ(scene::WorkspaceEventQueue::sharedInstance().lockReasons(), std::vector<std::string>{"CurrentTransaction"});
    EXPECT_TRUE(contains(scene::WorkspaceEventQueue::sharedInstance().executedEventNames(), "ActivateApplication = com.example.fake-0x"));
    drain();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(workspace->currentTransaction(), nullptr);
    EXPECT_FALSE(scene::WorkspaceEventQueue::sharedInstance().isLocked());
    EXPECT_EQ(a->activationState(), kHDRSHLActivationStateActivated);
    EXPECT_EQ(workspace->topActiveApplication(), a);
    ASSERT_TRUE(a->process());
    int pid = a->pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(a->process()->isForeground());
    // The activation has its result before the child is known to have finished launching. Waiting
    // for the real launch here, and draining what it reports, keeps the suspension below from
    // meeting a process that is still starting.
    ASSERT_TRUE(scene::ProcessManager::sharedInstance().waitForLaunches(1, 20s));
    drain();

    ASSERT_TRUE(workspace->suspendApplication(a));
    drain();
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_EQ(a->activationState(), kHDRSHLActivationStateDeactivated);
    EXPECT_TRUE(waitForProcessState(pid, 'T')) << "a backgrounded app without assertions is stopped";

    // Back to the front: the process continues.
    EXPECT_EQ(activate(a), 0);
    EXPECT_EQ(a->activationState(), kHDRSHLActivationStateActivated);
    // A continued process may be asleep or running at the moment it is sampled, so either letter
    // will do. The first call polls for up to 30 s for 'S', and 'R' is tried after that has
    // failed.
    EXPECT_TRUE(waitForProcessState(pid, 'S') || waitForProcessState(pid, 'R'));
}

// Holding scene commits freezes the first transaction, which makes the queueing visible. While a
// is current, b stays a pending event and drain() cannot move it. Once commits flow again a ends
// with 0, then b starts and ends with 0, giving "a0", "b0". b is then on top and a has been
// deactivated by b's activation.
TEST_F(WorkspaceTest, TransactionsRunOneAtATimeInQueueOrder) {
    installApp("com.example.a");
    installApp("com.example.b");
    startShell(true);
    // Must come before the first activation, or its commit could arrive in a drain() and the
    // transaction would end before the second request is compared with it.
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
    std::vector<std::string> results;
    workspace->activateApplicationWithResult(app("com.example.a"), [&](int64_t c) { results.push_back("a" + std::to_string(c)); });
    auto first = workspace->currentTransaction();
    workspace->activateApplicationWithResult(app("com.example.b"), [&](int64_t c) { results.push_back("b" + std::to_string(c)); });
    drain();
    EXPECT_EQ(workspace->currentTransaction(), first) << "the second waits behind the first";
    EXPECT_EQ(scene::WorkspaceEventQueue::sharedInstance().pendingEventNames().size(), 1u);
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
    drain();
    EXPECT_EQ(results, (std::vector<std::string>{"a0", "b0"}));
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.b"));
    EXPECT_EQ(app("com.example.a")->activationState(), kHDRSHLActivationStateDeactivated);
}

// Walks the time line of a transaction whose scene commit does not come: nothing at 59 s, the
// watchdog fires at 60 s and is counted, and the raise handler is called at 65 s. When the commit
// is released the transaction still completes, and a separate counter notes the recovery.
TEST_F(WorkspaceTest, WatchdogFiresOnAStuckTransactionAndTheHandlerNamesWhatItWaitedFor) {
    installApp("com.example.stuck");
    startShell(true);
    std::vector<int> raised;
    // Replaces the raise step with a recorder, so the test process lives on. The lambda holds
    // references to locals of this test, which is why the handler is set back to null at the end.
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests([&](int routine, const std::string& reason) {
        raised.push_back(routine);
        EXPECT_EQ(reason.rfind("Transaction watchdog fired.", 0), 0u);
    });
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);  // the client never draws
    // The answer is dropped, since it is -1 while the commit is held. The real result arrives
    // during the last drain(), into the shared cell that activate() made for it.
    activate(app("com.example.stuck"));
    auto stuck = workspace->currentTransaction();
    ASSERT_TRUE(stuck);
    advance(59s);
    EXPECT_FALSE(workspace->transactionWatchdog()->hasFired());
    advance(1s);
    EXPECT_TRUE(workspace->transactionWatchdog()->hasFired());
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.Whirlex.transactionWatchdogFired"], 1);
    EXPECT_TRUE(raised.empty()) << "the handler waits 5 s more";
    advance(5s);
    // A single entry proves two things at once: the handler was called one time, and the routine
    // it named was 1.
    EXPECT_EQ(raised, std::vector<int>{1}) << "stuck waiting for the scene commit";
    // It recovers when the commit finally comes.
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
    drain();
    EXPECT_EQ(workspace->currentTransaction(), nullptr);
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.Whirlex.transactionWatchdogRecovered"], 1);
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests(nullptr);
}

// What a fired watchdog leads to: the internal-install answer, a debugged shell, and a
// transaction that completes within the 5 s grace.
TEST_F(WorkspaceTest, AFiredWatchdogEndsTheShellOrShowsTheDialogAsTheInstallAsks) {
    // The first three flags are the input: install type, debugger on the shell, and whether the
    // commit arrives between 60 s and 65 s. The other five are the outcome. The customer install
    // raises, the internal one shows a dialog and takes a stackshot instead, a debugged shell does
    // neither and is not counted, and a transaction that ends within the grace is counted but not
    // raised.
    struct Case {
        const char* name;
        bool internal, shellDebugged, completesInGrace;
        bool raised, dialog, stackshot, counted, transactionLog;
    } cases[] = {
        {"customer install", false, false, false, true, false, false, true, false},
        {"internal install", true, false, false, false, true, true, true, true},
        {"shell being debugged", false, true, false, false, false, false, false, false},
        {"completes in the grace", false, false, true, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {  // each case on a fresh device
            // googletest sets the fixture up once for the whole test body, so the loop does it by
            // hand. Without this, metrics, logs and the shared workspace of one case would show up
            // in the checks of the next.
            TearDown();
            SetUp();
        }
        kestros::device::setAnswerForTests("quillon-internal-install", Value(c.internal));
        // Comes after the install type answer is set and before the shell starts. In the other
        // order the logger could keep the category of the case before.
        HDRSHLTransactionLogger::shared().reset_();  // the category follows the install type
        installApp("com.example.stuck");
        startShell(true);
        scene::ProcessManager::sharedInstance().setSystemApplicationIsBeingDebugged(c.shellDebugged);
        int raised = 0;
        HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests([&](int, const std::string&) { ++raised; });
        scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
        activate(app("com.example.stuck"));
        ASSERT_TRUE(workspace->currentTransaction());
        // Reaches the moment of firing but not yet the 5 s that follow. This is the gap in which
        // the grace case lets its commit through; the other cases go on with the transaction still
        // stuck.
        advance(60s);
        if (c.completesInGrace) {
            scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
            drain();
            // The transaction has ended at 60 s, so the check at 65 s finds nothing stuck: raised
            // stays 0 while the fired counter already stands at 1.
            EXPECT_EQ(workspace->currentTransaction(), nullptr);
        }
        advance(5s);
        EXPECT_EQ(raised, c.raised ? 1 : 0);
        EXPECT_EQ(workspace->watchdogHandler()->hasDialog(), c.dialog);
        EXPECT_EQ(!kestros::metrics::recorder().ofKind(kestros::metrics::Kind::Stackshot).empty(), c.stackshot);
        EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.Whirlex.transactionWatchdogFired"], c.counted ? 1 : 0);
        if (c.shellDebugged) {
            EXPECT_TRUE(logs().contains("The system application was being debugged when a watchdog fired."));
        }
        // The scene server's workspace lines go to the console and to a file for the report.
        EXPECT_TRUE(logs().contains("Dumping Scenard workspace logs: "));
        EXPECT_TRUE(logs().contains("Please include workspace logs also written to file: \"" + kestros::root::path("/tmp").string() +
                                    "/ScenardWorkspaceLogs-"));
        // The stuck transaction ends at last: the dialog goes with it and the recovery is noted.
        scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
        drain();
        EXPECT_EQ(workspace->currentTransaction(), nullptr);
        EXPECT_FALSE(workspace->watchdogHandler()->hasDialog());
        // Where no log file was written the stream does not open and the text is empty. Both
        // searches then find nothing, which is the outcome expected for the cases whose
        // transactionLog is false.
        std::ifstream in(HDRSHLTransactionLogger::shared().logPath() + "/HDRSHLTransactionLog.log");
        std::string file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(file.find("*** dumping relevant transaction objects...") != std::string::npos, c.transactionLog) << file;
        EXPECT_EQ(file.find("We recovered from a \"stuck\" transaction") != std::string::npos, c.transactionLog) << file;
        // These switches belong to shared objects, not to the fixture, so each round puts them
        // back itself. The raise handler also refers to this round's counter, which goes out of
        // scope here.
        HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests(nullptr);
        scene::ProcessManager::sharedInstance().setSystemApplicationIsBeingDebugged(false);
        kestros::device::setAnswerForTests("quillon-internal-install", std::nullopt);
    }
}

// While the application behind a stuck transaction is being debugged, the watchdog declines to
// fire and starts over. The 125 s cover two full periods of 60 s and the handler's 5 s, so a
// watchdog that declined once and then fired at 120 s would also be caught.
TEST_F(WorkspaceTest, WatchdogOfADebuggedAppIsDeclinedAndRearmed) {
    installApp("com.example.debugged");
    startShell(true);
    int raised = 0;
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests([&](int, const std::string&) { ++raised; });
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
    auto a = app("com.example.debugged");
    activate(a);
    // The process exists although the scene commit is held: the launch comes before the step the
    // transaction is stuck in. That gives the test a process to mark as debugged.
    ASSERT_TRUE(a->process());
    int debugChanges = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLWorkspaceApplicationDebugStateChangedNotification, nullptr, [&](auto&) { ++debugChanges; });
    scene::ProcessManager::sharedInstance().setBeingDebugged(a->process(), true);
    EXPECT_TRUE(a->isBeingDebugged()) << "the record follows the process at once";
    // Checked without a drain() in between, so the notification has to be posted within the call
    // that changes the state.
    EXPECT_EQ(debugChanges, 1);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    advance(125s);
    EXPECT_EQ(raised, 0);
    EXPECT_FALSE(workspace->transactionWatchdog()->hasFired());
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(),
                         "Watchdog was declined for reason: \"com.example.debugged\" is being debugged."));
    // Lets the stuck transaction finish while the raise handler is still installed, as that
    // handler refers to the local counter.
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
    drain();
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests(nullptr);
}

// Uses real crashes to check the limit on relaunches. Each failed launch adds to failedLaunchCount
// and, below five, leads to a new background launch; at five the workspace gives up and logs it.
// The voip background mode in the Info.plist and the auto-launch flag on the record are both set
// up for this.
TEST_F(WorkspaceTest, VoIPAppThatCrashesWhileLaunchingIsRelaunchedUntilItHasFailedFiveTimes) {
    installApp("com.example.voip", true, "<key>UIBackgroundModes</key><array><string>voip</string></array>");
    startShell();
    auto a = app("com.example.voip");
    a->_setAutoLaunchForVoIP(true);
    // Every start of the application crashes before it finishes launching.
    std::filesystem::create_directories(kestros::root::path("/tmp/kestros-fakeapp"));
    // The marker has to be in place before the first start, because the first launch must already
    // fail for the counts below to add up.
    std::ofstream(kestros::root::path("/tmp/kestros-fakeapp/com.example.voip.launch-crash")) << "1";
    ASSERT_TRUE(workspace->activateApplicationSuspended(a));
    drain();
    // The next start may crash while the last exit is still being handled, so each round sees at
    // least its own failures.
    for (size_t crash = 1; crash <= 5; ++crash) {
        // The argument is the total number of exits since the start, not the number since the last
        // wait. In round 2 it therefore returns at once if two processes have already gone.
        waitForExits(crash);
        EXPECT_EQ(a->lastExitType(), kHDRSHLExitTypeFailed);
        // Read once and kept, so the three checks speak of the same moment. In round 1 the count
        // may already be 2 if the relaunched process crashed during the wait, hence a range from
        // crash to 5 instead of an exact number.
        const size_t failed = a->failedLaunchCount();
        EXPECT_GE(failed, crash);
        EXPECT_LE(failed, 5u);
        if (failed < 5) {
            ASSERT_TRUE(a->process()) << "relaunched in the background after crash " << failed;
        }
    }
    EXPECT_EQ(a->failedLaunchCount(), 5u);
    EXPECT_FALSE(a->process()) << "no relaunch after the fifth failure";
    EXPECT_TRUE(logs().contains("Application 'com.example.voip' has failed to launch too many times. Not relaunching."));
}

// A launch failure can be noticed from two sides, by the exit of the process and by the activation
// that was under way. The test has both present and expects one notification, one counted failure
// and a queue that is unlocked again.
TEST_F(WorkspaceTest, ALaunchThatFailsWhileActivatingIsCleanedUpOnce) {
    installApp("com.example.crasher", true);
    startShell(true);
    auto a = app("com.example.crasher");
    int failed = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLWorkspaceApplicationDidFailToLaunchNotification, nullptr, [&](auto&) { ++failed; });
    ASSERT_TRUE(workspace->activateApplicationSuspended(a));
    drain();
    ASSERT_TRUE(a->process());
    // Puts the record into the activating state by hand. The background launch before it has
    // already completed, so without this call the exit would not meet an activation in progress.
    a->willActivate();  // its scene is coming up when the process dies
    ASSERT_TRUE(a->isActivating());
    scene::ExitContext c;
    c.flags = scene::ExitContext::kCrashed;
    // This flag separates a failed launch from a plain crash: with kCrashed alone the exit type is
    // kHDRSHLExitTypeCrash, as another test here shows, and with it the type is
    // kHDRSHLExitTypeFailed.
    c.launchFailed = true;
    scene::ProcessManager::sharedInstance().simulateExit(a->pid(), c);
    drain();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(a->lastExitType(), kHDRSHLExitTypeFailed);
    EXPECT_EQ(a->failedLaunchCount(), 1u) << "one failure, counted once";
    EXPECT_TRUE(contains(scene::WorkspaceEventQueue::sharedInstance().executedEventNames(), "CleanupLaunchFailure = com.example.crasher"));
    EXPECT_EQ(workspace->currentTransaction(), nullptr);
    EXPECT_FALSE(scene::WorkspaceEventQueue::sharedInstance().isLocked());
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// Process callbacks may come in on a foreign thread, and the workspace must hand them to the main
// queue instead of posting notifications there and then. It must also keep their order, so "start"
// is expected before "finish".
TEST_F(WorkspaceTest, ProcessCallbacksFromAnotherThreadWaitForTheMainQueue) {
    installApp("com.example.worker", true);
    startShell(true);
    auto a = app("com.example.worker");
    ASSERT_TRUE(workspace->activateApplicationSuspended(a));
    drain();
    auto p = a->process();
    ASSERT_TRUE(p);
    std::vector<std::string> seen;
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto t1 = nc.addObserver(kHDRSHLWorkspaceApplicationDidStartLaunchingNotification, nullptr, [&](auto&) { seen.push_back("start"); });
    auto t2 = nc.addObserver(kHDRSHLWorkspaceApplicationDidFinishLaunchingNotification, nullptr, [&](auto&) { seen.push_back("finish"); });
    // The join ends both calls before seen is read, so there is no race on the vector. A callback
    // that posted directly on the worker thread would have left an entry by then and the next
    // check would fail.
    std::thread([&] {
        workspace->processManagerWillLaunchProcess(p);
        workspace->processDidFinishLaunching(p);
    }).join();
    EXPECT_TRUE(seen.empty()) << "nothing touched off the main queue";
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "finish"}));
    nc.removeObserver(t1);
    nc.removeObserver(t2);
}

// Restrictions are enforced on applications that already run, not just at launch. kids is running
// when it becomes restricted and must be ended; other is restricted too but has no process, so no
// kill may be logged for it.
TEST_F(WorkspaceTest, AnAppThatBecomesRestrictedWhileRunningIsKilled) {
    installApp("com.example.kids", true);
    installApp("com.example.other", true);
    startShell(true);
    auto kids = app("com.example.kids"), other = app("com.example.other");
    ASSERT_TRUE(workspace->activateApplicationSuspended(kids));
    drain();
    ASSERT_TRUE(kids->process());
    auto& manager = HDRSHLApplicationsManager::sharedInstance();
    manager.setApplicationRestricted("com.example.kids", true);
    manager.setApplicationRestricted("com.example.other", true);  // not running: nothing to kill
    // The installed set changes: the tracker asks the manager again and the workspace acts.
    kestros::notify::NotificationCenter::defaultCenter().post(
        kHDRSHLInstalledApplicationsDidChangeNotification, &manager,
        Value::dictionary({{kHDRSHLInstalledApplicationsModifiedBundleIDsKey, Value::array({Value("com.example.kids")})}}));
    drain();
    EXPECT_FALSE(kids->process()) << "a running application that became restricted is ended";
    EXPECT_TRUE(logs().contains("Killing com.example.kids due to restrictions change"));
    EXPECT_FALSE(logs().contains("Killing com.example.other"));
    // Lifting the restriction ends nothing.
    manager.setApplicationRestricted("com.example.other", false);
    // This launch needs the restriction to be lifted first, since a restricted application is
    // refused. The second notification then checks that a change in that direction leaves a
    // running process alone.
    ASSERT_TRUE(workspace->activateApplicationSuspended(other));
    drain();
    ASSERT_TRUE(other->process());
    kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLInstalledApplicationsDidChangeNotification, &manager,
                                                              Value::dictionary({}));
    drain();
    EXPECT_TRUE(other->process());
}

// The counterpart of the launch failure test: here the process finishes launching and dies later.
// The exit is a crash and not a failed launch, one relaunch follows, and the finished second
// launch leaves the failure count at 0.
TEST_F(WorkspaceTest, VoIPAppThatCrashesAfterLaunchingIsRelaunched) {
    installApp("com.example.voip", true, "<key>UIBackgroundModes</key><array><string>voip</string></array>");
    startShell();
    auto a = app("com.example.voip");
    a->_setAutoLaunchForVoIP(true);
    ASSERT_TRUE(workspace->activateApplicationSuspended(a));
    drain();
    // Without this wait the signal could hit the process before it has finished launching, and the
    // exit would be a failed launch, with another exit type and a raised count.
    ASSERT_TRUE(scene::ProcessManager::sharedInstance().waitForLaunches(1, 20s));
    drain();
    ASSERT_TRUE(a->process());
    int first = a->pid();
    // A stopped process does not act on SIGUSR1; the signal would stay pending until the process
    // is continued. It is therefore resumed first, or the wait for the exit would run into its 60
    // s bound.
    scene::ProcessManager::sharedInstance().resume(a->process());  // launched in the background: stopped
    ::kill(first, SIGUSR1);
    waitForExits(1);
    EXPECT_EQ(a->lastExitType(), kHDRSHLExitTypeCrash);
    ASSERT_TRUE(a->process());
    EXPECT_NE(a->pid(), first);
    // Launches are counted in total, so 2 means the relaunched process, the first launch having
    // been counted above.
    ASSERT_TRUE(scene::ProcessManager::sharedInstance().waitForLaunches(2, 20s));
    drain();
    EXPECT_EQ(a->failedLaunchCount(), 0) << "a launch that finished clears the count";
}

// Goes through four exits and what the workspace makes of them: an early death in front brings one
// relaunch, a second early death brings none, a memory kill brings a memory warning to the shell,
// and a crash behind needs no transaction. One simulated application plays the first three roles,
// so the flags on its record are adjusted between the steps.
TEST_F(WorkspaceTest, ExitsDecideOnARelaunchOnceAndTellTheShellOfMemoryKills) {
    installApp("com.example.front", true);
    installApp("com.example.behind", true);
    startShell(true);
    auto& pm = scene::ProcessManager::sharedInstance();
    int memoryWarnings = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        "UIApplicationDidReceiveMemoryWarningNotification", nullptr, [&](auto&) { ++memoryWarnings; });
    auto front = app("com.example.front");
    // The pid is read when the lambda runs, so after a relaunch it hits the new process. The first
    // drain() handles the exit before the scenes are removed, and the second one handles their
    // removal.
    auto exitFront = [&](uint32_t flags) {
        scene::ExitContext c;
        c.flags = flags;
        pm.simulateExit(front->pid(), c);
        drain();
        // A simulated process leaves its scenes; the server takes them down as for a real exit.
        scene::SceneManager::sharedInstance().destroyScenesForBundleIdentifier("com.example.front");
        drain();
    };

    // Died in front before it finished coming to the front: relaunched in front, once.
    EXPECT_EQ(activate(front), 0);
    // activate() ran to its end, so the application counts as having come to the front. Clearing
    // the flag makes the following exit look like a death before that point, which is the
    // condition for a relaunch in front.
    front->setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    int firstPid = front->pid();
    exitFront(scene::ExitContext::kExitedVoluntarily);
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), "Flagging com.example.front for relaunch"));
    ASSERT_TRUE(front->process());
    EXPECT_NE(front->pid(), firstPid);
    // The relaunch was granted and the application has not come to the front since: no second one.
    front->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingRelaunchAfterExiting);
    front->setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    pm.setForeground(front->process(), true);
    drain();
    exitFront(scene::ExitContext::kExitedVoluntarily);
    EXPECT_FALSE(front->process()) << "the relaunch after an early death is a one-shot";
    EXPECT_EQ(memoryWarnings, 0);

    // Killed for memory in front: a normal exit, no relaunch, and the shell hears of the memory need.
    EXPECT_EQ(activate(front), 0);
    // Cleared again so that the conditions for an early-death relaunch are met. That the process
    // is still absent afterwards is then due to the memory kill and not to a finished launch.
    front->setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    exitFront(scene::ExitContext::kExitedVoluntarily | scene::ExitContext::kMemoryKill);
    // The memory bit does not turn a voluntary exit into a crash. The counter was 0 before this
    // exit and is 1 after it, so the earlier deaths did not send the warning.
    EXPECT_EQ(front->lastExitType(), kHDRSHLExitTypeNormal);
    EXPECT_FALSE(front->process());
    EXPECT_EQ(memoryWarnings, 1);

    // An application behind that exits needs nothing done.
    auto behind = app("com.example.behind");
    ASSERT_TRUE(workspace->activateApplicationSuspended(behind));
    drain();
    ASSERT_TRUE(behind->process());
    scene::ExitContext crash;
    crash.flags = scene::ExitContext::kCrashed;
    pm.simulateExit(behind->pid(), crash);
    drain();
    EXPECT_EQ(behind->lastExitType(), kHDRSHLExitTypeCrash);
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), "No transaction needed for exiting app."));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The same crash is played twice, with the setup mode as the one difference. While it is on, the
// setup application returns under a new pid and nothing is announced; once it is off, the
// application stays down and the completion is posted one time.
TEST_F(WorkspaceTest, TheSetupApplicationComesBackWhileSetupRunsAndIsAnnouncedDoneAfter) {
    installApp("com.example.setup");
    startShell(true);
    // The shell's answers are switched after startShell, because the object they belong to is
    // created there. All three are needed: there is a setup application, it is this one, and setup
    // is running.
    shell->hasSetupAppValue = true;
    shell->setupID = "com.example.setup";
    shell->inSetupMode = true;
    auto& pm = scene::ProcessManager::sharedInstance();
    int completed = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(kHDRSHLNotificationSetupAppCompleted, nullptr,
                                                                                  [&](auto&) { ++completed; });
    auto setup = app("com.example.setup");
    auto exitSetup = [&] {
        scene::ExitContext c;
        c.flags = scene::ExitContext::kCrashed;
        pm.simulateExit(setup->pid(), c);
        drain();
        scene::SceneManager::sharedInstance().destroyScenesForBundleIdentifier("com.example.setup");
        drain();
    };
    EXPECT_EQ(activate(setup), 0);
    int first = setup->pid();
    exitSetup();
    ASSERT_TRUE(setup->process()) << "relaunched while the device is still in setup";
    EXPECT_NE(setup->pid(), first);
    EXPECT_EQ(completed, 0);
    drain();
    // Changed before the exit, since the decision to relaunch or to announce completion is made
    // while the exit is handled.
    shell->inSetupMode = false;
    exitSetup();
    EXPECT_FALSE(setup->process());
    EXPECT_EQ(completed, 1);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// Compares the three group terminations by the processes they reach and the reason each exit
// carries: killActiveApps ends the front application with 1, killAllApps gives 5 and
// terminateAllApps gives 6. An observer on the process manager notes the reasons as the exits are
// reported.
TEST_F(WorkspaceTest, GroupTerminationsEndTheActiveOrAllApplicationsWithTheirReasons) {
    installApp("com.example.front");
    installApp("com.example.behind");
    startShell(true);
    struct ReasonLog : scene::ProcessManagerObserver {
        std::vector<std::string> seen;
        void processDidExit(const scene::ApplicationProcessPtr& p, const scene::ExitContext& c) override {
            seen.push_back(p->bundleIdentifier() + " " + std::to_string(c.terminationReason));
        }
    };
    // Held by the test as well, so the entries can still be read after the observer has been
    // registered.
    auto log = std::make_shared<ReasonLog>();
    scene::ProcessManager::sharedInstance().addObserver(log);
    // Brings up one application in front and one behind. An ASSERT inside a lambda returns from
    // the lambda and not from the test, so a failure here is recorded while the test goes on. The
    // log is cleared last, to start without exits from the setup.
    auto start = [&] {
        EXPECT_EQ(activate(app("com.example.front")), 0);
        ASSERT_TRUE(workspace->activateApplicationSuspended(app("com.example.behind")));
        drain();
        log->seen.clear();
    };
    start();
    workspace->killActiveApps(true, false);
    drain();
    EXPECT_EQ(log->seen, std::vector<std::string>{"com.example.front 1"}) << "force quit of the active application only";
    // The front application is already gone, so this adds a single entry, for the one behind. The
    // list is not cleared in between, which also shows that front does not exit a second time.
    workspace->killAllApps(false);
    drain();
    EXPECT_EQ(log->seen, (std::vector<std::string>{"com.example.front 1", "com.example.behind 5"}));
    // A simulated process leaves its scene behind. It is removed before front is activated again,
    // so the second round starts like the first.
    scene::SceneManager::sharedInstance().destroyScenesForBundleIdentifier("com.example.front");
    drain();
    start();
    workspace->terminateAllApps();
    drain();
    // The order in which the two processes end is not part of what is checked. Sorted by text,
    // "behind" comes before "front" whatever order they were reported in.
    std::sort(log->seen.begin(), log->seen.end());
    EXPECT_EQ(log->seen, (std::vector<std::string>{"com.example.behind 6", "com.example.front 6"}));
    for (const char* name : {"KillActiveApps", "KillAllApps", "TerminateAllApps"})
        EXPECT_TRUE(contains(scene::WorkspaceEventQueue::sharedInstance().executedEventNames(), name)) << name;
}

// A front application ends itself, with a real process. The exit must be classed as normal, the
// record must return to not running, and the event queue must have gone through an
// ApplicationExited event without leaving a transaction behind.
TEST_F(WorkspaceTest, ForegroundAppExitLeavesTheShellInFrontAfterItsSceneIsGone) {
    installApp("com.example.exit");
    startShell();
    auto a = app("com.example.exit");
    ASSERT_EQ(activate(a), 0);
    // The default action of SIGUSR2 ends a process by signal. Sent before the handler is in place,
    // it would give a signal death instead of the voluntary exit this test expects.
    ASSERT_TRUE(scene::ProcessManager::sharedInstance().waitForLaunches(1, 20s));  // its signal handlers are set
    drain();
    ::kill(a->pid(), SIGUSR2);  // exits by itself
    waitForExits(1);
    EXPECT_EQ(a->lastExitType(), kHDRSHLExitTypeNormal);
    EXPECT_EQ(a->activationState(), kHDRSHLActivationStateNotRunning);
    EXPECT_TRUE(contains(scene::WorkspaceEventQueue::sharedInstance().executedEventNames(), "ApplicationExited = com.example.exit"));
    EXPECT_EQ(workspace->currentTransaction(), nullptr);
}

// One row of the table below: a label for failure output, the application to open, the options of
// the request and the result code it must produce.
struct OpenCase {
    const char* name;
    const char* bundle;
    Value options;
    int64_t expected;
};

// Sends open requests through the system service and compares the codes: 4 for an unknown
// application, 5 for a restricted one, 1 or 2 for one under a termination assertion, 3 for
// requests that are not permitted, 0 for success. The successful row stands last, so the
// application it opens has been through three refusals first.
TEST_F(WorkspaceTest, OpenApplicationRequestsAnswerTheirCodes) {
    installApp("com.example.open");
    installApp("com.example.restricted");
    installApp("com.example.held");
    startShell(true);
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.restricted", true);
    // The assertion lasts as long as this handle. It stays in scope for the whole test, so every
    // row for com.example.held meets it; without options the answer is 1, and with the suspended
    // flag or a URL it is 2.
    auto hold = HDRSHLApplicationTerminationAssertionManager::sharedInstance().acquireTerminationAssertionForPresentationId(
        "com.example.held", 255);
    ASSERT_TRUE(hold);
    auto dict = [](std::initializer_list<kestros::plist::Entry> e) { return Value::dictionary(e); };
    const OpenCase cases[] = {
        {"unknown", "com.example.none", dict({}), 4},
        {"restricted", "com.example.restricted", dict({}), 5},
        {"termination assertion: set up only", "com.example.held", dict({}), 1},
        {"termination assertion, suspended", "com.example.held", dict({{scene::kOpenApplicationOptionActivateSuspended, Value(true)}}), 2},
        {"termination assertion with a URL", "com.example.held", dict({{scene::kOpenApplicationOptionPayloadURL, Value("held://x")}}), 2},
        {"launch image outside the bundle", "com.example.open", dict({{scene::kOpenApplicationOptionLaunchImageName, Value("../../etc/x")}}), 3},
        {"launch image with a slash", "com.example.open", dict({{scene::kOpenApplicationOptionLaunchImageName, Value("a/b")}}), 3},
        {"debugging without entitlement", "com.example.open",
         dict({{scene::kOpenApplicationOptionDebuggingOptions,
                dict({{scene::kDebugOptionEnvironment, dict({{"LD_PRELOAD", Value("/tmp/x.so")}})}})}}),
         3},
        {"plain", "com.example.open", dict({}), 0},
    };
    scene::RequestClient client;
    // No entitlement is registered for this pid in the test, so the row with debugging options is
    // refused with 3. A later test sends such options with an entitled pid and gets 0.
    client.pid = 4242;
    for (auto& c : cases) {
        // Starts anew at -1 for each row, so a request that never answers fails its row instead of
        // passing with the code of the row before.
        int64_t code = -1;
        scene::SystemService::sharedInstance().openApplication(c.bundle, c.options, client, [&](int64_t r) { code = r; });
        drain();
        EXPECT_EQ(code, c.expected) << c.name;
    }
    // The refused debugging options must leave no trace: the "plain" launch after them succeeded,
    // and an environment kept on the record would have reached that process.
    EXPECT_FALSE(app("com.example.open")->objectForStateSetting(kHDRSHLStateSettingEnvironment));
    EXPECT_FALSE(app("com.example.held")->process()) << "a held application is not launched";
}

// The UI delegate's view of the activations it is offered.
struct ActionRecorder : HDRSHLWorkspaceUIDelegate {
    std::vector<HDRSHLActionSet> offered;
    scene::TransactionPtr transactionForActivateAppTransaction(const std::shared_ptr<HDRSHLActivateAppTransaction>& t) override {
        offered.push_back(t->actions());
        return nullptr;
    }
    scene::TransactionPtr transactionForActivateShellTransaction(const std::shared_ptr<HDRSHLActivateShellTransaction>&) override {
        return nullptr;
    }
    scene::TransactionPtr transactionForSuspendAppTransaction(const std::shared_ptr<HDRSHLSuspendAppTransaction>&) override {
        return nullptr;
    }
    scene::TransactionPtr transactionForAppExitedTransaction(const std::shared_ptr<HDRSHLAppExitedTransaction>&) override {
        return nullptr;
    }
    void workspaceWillActivateApplication(HDRSHLWorkspace&, const HDRSHLApplicationPtr&, scene::Transaction&, bool) override {}
    void workspaceWillActivateSystemApplicationWithTransaction(HDRSHLWorkspace&, scene::Transaction&) override {}
};

// Opens the same application four times and looks at the action attached to each activation. Three
// points are checked: which notification is used, whether the action expects an answer, and
// whether giving that answer posts the finished notification. The application is started by the
// first row and is there for the others.
TEST_F(WorkspaceTest, ANotificationLaunchCarriesItsActionAndTellsWhenTheActionIsDone) {
    installApp("com.example.notes");
    startShell(true);
    auto recorder = std::make_shared<ActionRecorder>();
    workspace->setDelegate(recorder);
    int finished = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationFinishedBackgroundNotificationAction, nullptr, [&](auto&) { ++finished; });
    // The option for a local notification carries an encoded dictionary as bytes, not the
    // dictionary itself. The last row uses the bytes 1, 2, 3, which do not decode, and expects the
    // open to succeed with no action and a log line.
    auto encoded = kestros::plist::encodeBinary(Value::dictionary({{"alertBody", Value("Lunch at noon")}}));
    ASSERT_TRUE(encoded.ok());
    struct Case {
        const char* name;
        Value options;
        int actions;
        bool answers;
    } cases[] = {
        {"local notification with an action", Value::dictionary({{scene::kOpenApplicationOptionLocalNotification, Value::data(*encoded)},
                                                                 {kHDRSHLOpenApplicationOptionNotificationAction, Value("reply")}}),
         1, true},
        {"local notification alone", Value::dictionary({{scene::kOpenApplicationOptionLocalNotification, Value::data(*encoded)}}), 1, false},
        {"remote notification wins", Value::dictionary({{"__RemoteNotification", Value::dictionary({{"aps", Value("x")}})},
                                                        {scene::kOpenApplicationOptionLocalNotification, Value::data(*encoded)},
                                                        {kHDRSHLOpenApplicationOptionNotificationAction, Value("reply")}}),
         1, true},
        {"local notification that does not decode", Value::dictionary({{scene::kOpenApplicationOptionLocalNotification,
                                                                        Value::data(kestros::plist::Bytes{1, 2, 3})}}),
         0, false},
    };
    scene::RequestClient client;
    client.pid = 4242;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->offered.clear();
        finished = 0;
        int64_t code = -1;
        scene::SystemService::sharedInstance().openApplication("com.example.notes", c.options, client, [&](int64_t r) { code = r; });
        drain();
        EXPECT_EQ(code, 0);
        // One activation is offered for each request. The size is asserted first because the next
        // lines index into the vector, and an empty one would make that undefined.
        ASSERT_EQ(recorder->offered.size(), 1u);
        // For the row with both a remote and a local notification this is 1 and not 2: the local
        // one is dropped, not added as a second action.
        ASSERT_EQ(recorder->offered[0].size(), size_t(c.actions));
        // With no action there is nothing to index or answer, so the row ends here.
        if (c.actions == 0) continue;
        auto& action = recorder->offered[0][0];
        EXPECT_EQ(bool(action->response), c.answers);
        // Stands in for the delegate reporting that it is done with the action. The response
        // exists for the two rows that name the action "reply"; for the others finished must stay
        // 0.
        if (action->response) action->response(0);
        EXPECT_EQ(finished, c.answers ? 1 : 0);
    }
    EXPECT_TRUE(logs().contains("Ignoring a local notification that is not an encoded dictionary."));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The launch check: first match wins; a refusal writes its code.
TEST_F(WorkspaceTest, TheLaunchCheckAnswersEachRefusalWithItsCode) {
    struct Case {
        const char* name;
        const char* bundle;  // none: no application
        bool background;
        std::optional<std::string> url;
        std::function<void(HDRSHLWorkspace&, TestShellApplication&)> prepare;
        bool allowed;
        int64_t code;
        const char* logLine;
    };
    // Keeps the assertion taken by the "termination assertion" row alive until the check has run.
    // It lives outside the table because a handle local to the lambda would be released as soon as
    // prepare returned.
    std::shared_ptr<void> hold;
    const Case cases[] = {
        {"plain", "com.example.plain", false, std::nullopt, nullptr, true, -1, nullptr},
        {"always suspended in the background, even while suppressed", "com.example.always", true, std::nullopt,
         [](HDRSHLWorkspace& w, TestShellApplication&) { w.addApplicationLaunchSupressionAssertion("x"); }, true, -1, nullptr},
        {"suppressed in front", "com.example.plain", false, std::nullopt,
         [](HDRSHLWorkspace& w, TestShellApplication&) { w.addApplicationLaunchSupressionAssertion("x"); }, false, 7, nullptr},
        {"during setup", "com.example.plain", false, std::nullopt,
         [](HDRSHLWorkspace&, TestShellApplication& s) {
             // The two setup rows differ in the background argument alone. In front the launch is
             // refused with 7, while in the background and without a URL it goes through, although
             // the application is not the setup one.
             s.hasSetupAppValue = s.inSetupMode = true;
             s.setupID = "com.example.setup";
         },
         false, 7, "Cannot open URL in com.example.plain while running setup."},
        {"during setup in the background without a URL", "com.example.plain", true, std::nullopt,
         [](HDRSHLWorkspace&, TestShellApplication& s) {
             s.hasSetupAppValue = s.inSetupMode = true;
             s.setupID = "com.example.setup";
         },
         true, -1, nullptr},
        {"no application", nullptr, false, std::nullopt, nullptr, false, 6, nullptr},
        {"shutting down", "com.example.plain", false, std::nullopt,
         [](HDRSHLWorkspace&, TestShellApplication&) { HDRSHLWorkspace::shutDownWhenFinishedTerminating(true); }, false, 6, nullptr},
        {"termination assertion", "com.example.plain", false, std::nullopt,
         [&hold](HDRSHLWorkspace&, TestShellApplication&) {
             hold = HDRSHLApplicationTerminationAssertionManager::sharedInstance().acquireTerminationAssertionForPresentationId(
                 "com.example.plain", 255);
         },
         false, 6, "Cannot launch com.example.plain while a termination assertion is held on it"},
        {"being uninstalled", "com.example.plain", false, std::nullopt,
         [](HDRSHLWorkspace&, TestShellApplication&) {
             HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier("com.example.plain")->prepareForUninstallation();
         }, false, 6,
         "Cannot launch com.example.plain because it is being uninstalled"},
        {"restricted", "com.example.plain", false, std::nullopt,
         [](HDRSHLWorkspace&, TestShellApplication&) {
             HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.plain", true);
         },
         false, 5, "Attempted to launch restricted application com.example.plain"},
        {"suspended but exits on suspension", "com.example.exits", true, std::nullopt, nullptr, false, 1,
         "Attempted to launch application com.example.exits suspended, but it declares UIApplicationExitsOnSuspend"},
        {"over the lock", "com.example.plain", false, std::string("plain://x"),
         [](HDRSHLWorkspace&, TestShellApplication& s) { s.passcodeLocked = true; }, false, 3,
         "Attempted to activate application com.example.plain while device locked"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {  // each case on a fresh device
            // Releases the assertion while the device of that row still exists, before TearDown
            // takes it away.
            hold.reset();
            TearDown();
            SetUp();
        }
        installApp("com.example.plain");
        installApp("com.example.setup");
        installApp("com.example.exits", false, "<key>UIApplicationExitsOnSuspend</key><true/>");
        installApp("com.example.always", false,
                   "<key>UIApplicationExitsOnSuspend</key><true/><key>LDShouldLaunchSuspendedAlways</key><true/>");
        startShell(true);
        // Runs after startShell because it works on the workspace and the shell object made there.
        // Rows given nullptr have an empty function, which tests false.
        if (c.prepare) c.prepare(*workspace, *shell);
        drain();
        int64_t code = -1;
        // A row without a bundle passes a null application on purpose; that must give 6 and not a
        // crash.
        EXPECT_EQ(workspace->canLaunchApplication(c.bundle ? app(c.bundle) : nullptr, c.background, c.url, &code), c.allowed);
        EXPECT_EQ(code, c.code);
        if (c.logLine) {
            EXPECT_TRUE(logs().contains(c.logLine));
        }
        // Without an out-parameter the answer is the same.
        EXPECT_EQ(workspace->canLaunchApplication(c.bundle ? app(c.bundle) : nullptr, c.background, c.url, nullptr), c.allowed);
        // Code 7 is shared by suppression and setup. The setup row brings its own log line, so a 7
        // without one means suppression, whose message goes to the scene server's workspace log
        // instead.
        if (c.code == 7 && !c.logLine) {
            EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(),
                                 "Preventing foreground application launch due to held applicationLaunchSupressionAssertions"));
        }
    }
    hold.reset();
}

// The permitted side of the debugging options: with the entitlement registered for the requester,
// arguments and environment arrive unchanged in the execution context of the new process.
TEST_F(WorkspaceTest, EntitledRequesterPassesDebuggingOptionsToTheLaunch) {
    installApp("com.example.debug");
    startShell(true);
    // Assigns the entitlement to a bare number, so no process with this pid has to exist. It must
    // match client.pid below, as the request is judged by that pid.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(4243, Value::dictionary({{kHDRSHLLaunchDebuggingEntitlement, Value(true)}}));
    scene::RequestClient client;
    client.pid = 4243;
    auto options = Value::dictionary(
        {{scene::kOpenApplicationOptionDebuggingOptions,
          Value::dictionary({{scene::kDebugOptionArguments, Value::array({Value("-v")})},
                             {scene::kDebugOptionEnvironment, Value::dictionary({{"MODE", Value("test")}})}})}});
    int64_t code = -1;
    scene::SystemService::sharedInstance().openApplication("com.example.debug", options, client, [&](int64_t r) { code = r; });
    drain();
    EXPECT_EQ(code, 0);
    auto p = scene::ProcessManager::sharedInstance().applicationProcessForBundleIdentifier("com.example.debug");
    // The lookup gives null when nothing was launched, and the next lines dereference the result,
    // so the test has to stop here in that case.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->executionContext().arguments, std::vector<std::string>{"-v"});
    EXPECT_EQ(p->executionContext().environment.at("MODE"), "test");
}

// Options meant for the application travel as text in one environment variable. The test sends a
// string and a number, reads the variable from the launched process and decodes it again; harbour
// and 12 must come back, so both the packing and the text form are covered.
TEST_F(WorkspaceTest, OpenOptionsReachTheLaunchedProcessAsItsLaunchOptions) {
    installApp("com.example.opts");
    startShell(true);
    auto options = Value::dictionary(
        {{"__PayloadOptions", Value::dictionary({{"searchQuery", Value("harbour")}, {"zoom", Value(int64_t(12))}})}});
    int64_t code = -1;
    scene::SystemService::sharedInstance().openApplication("com.example.opts", options, scene::RequestClient{},
                                                           [&](int64_t r) { code = r; });
    drain();
    EXPECT_EQ(code, 0);
    auto p = scene::ProcessManager::sharedInstance().applicationProcessForBundleIdentifier("com.example.opts");
    ASSERT_TRUE(p);
    const auto& env = p->executionContext().environment;
    // Asserted before the read because at() throws for a missing key, which would hide the real
    // cause of the failure.
    ASSERT_TRUE(env.count(scene::kApplicationLaunchOptionsEnvironmentKey));
    auto given = scene::launchOptionsFromText(env.at(scene::kApplicationLaunchOptionsEnvironmentKey).c_str());
    // get() gives null for a missing key, so the pointer is checked before it is followed.
    ASSERT_TRUE(given.get("searchQuery"));
    EXPECT_EQ(given.get("searchQuery")->stringValue(), "harbour");
    EXPECT_EQ(given.get("zoom")->asInt64(), 12);
}

// The assistant opens an application that does not run with its task in the open options; the
// shell must hand the task to the new process as its launch options.
TEST_F(WorkspaceTest, AnAssistantTaskReachesTheOpenedProcessAsItsLaunchOptions) {
    installApp("com.example.opts");
    startShell(true);
    std::vector<int64_t> codes;
    // The launcher refers to the local codes, and both hooks are static. The reset at the end is
    // needed so that they do not outlive this frame.
    kestros::af::AFVeloraTaskmaster::setLauncher(
        [&](const std::string& bundle, const Value& options, std::function<void(std::optional<kestros::Error>)> done) {
            scene::SystemService::sharedInstance().openApplication(bundle, options, scene::RequestClient{}, [&codes, done](int64_t r) {
                codes.push_back(r);
                // Reports no error whatever the code is; the code itself is checked through the
                // list instead, where a single 0 is expected.
                done(std::nullopt);
            });
        });
    // The application runs no task service: the taskmaster opens it with the task.
    kestros::af::AFVeloraTaskmaster::setDeliverer(
        [](const std::string&, const Value&, const std::string&, std::function<void(bool, std::optional<kestros::Error>)> taken) {
            taken(false, std::nullopt);
        });
    auto master = kestros::af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.example.opts");
    master->setAwaitsTaskAnswers(true);
    const auto request = Value::dictionary({{"class", Value(kestros::af::kAFStartWorkoutRequestClass)}});
    // The reply block does nothing, since this test looks at the hand-over to the process and not
    // at the answer to the request.
    master->handleRequest(request, "R-1", [](auto, auto) {});
    drain();
    EXPECT_EQ(codes, std::vector<int64_t>{0});
    auto p = scene::ProcessManager::sharedInstance().applicationProcessForBundleIdentifier("com.example.opts");
    ASSERT_TRUE(p);
    const auto& env = p->executionContext().environment;
    ASSERT_TRUE(env.count(scene::kApplicationLaunchOptionsEnvironmentKey)) << "the process has no launch options";
    auto task = kestros::af::AFVeloraTask::fromLaunchOptions(
        scene::launchOptionsFromText(env.at(scene::kApplicationLaunchOptionsEnvironmentKey).c_str()));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->requestId(), "R-1");
    EXPECT_EQ(task->request(), request);
    kestros::af::AFVeloraTaskmaster::resetForTests();
}

// Suppression is counted by name. Adding "one" twice shows a single entry but needs two removals:
// the count goes 2, 1, 0, launches are refused with 7 at 2 and at 1, and the release is announced
// when it reaches 0. The following activation then succeeds.
TEST_F(WorkspaceTest, LaunchSuppressionRefusesForegroundLaunchesUntilReleased) {
    installApp("com.example.s");
    startShell(true);
    int released = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLNotificationApplicationLaunchSuppressionReleased, nullptr, [&](auto&) { ++released; });
    workspace->addApplicationLaunchSupressionAssertion("one");
    workspace->addApplicationLaunchSupressionAssertion("one");
    drain();
    EXPECT_EQ(workspace->applicationLaunchSupressionAssertions().size(), 1u);
    EXPECT_EQ(activate(app("com.example.s")), 7);
    workspace->removeApplicationLaunchSupressionAssertion("one");
    drain();
    EXPECT_EQ(released, 0) << "named twice, given back once: still held";
    EXPECT_EQ(activate(app("com.example.s")), 7);
    workspace->removeApplicationLaunchSupressionAssertion("one");
    drain();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(activate(app("com.example.s")), 0);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// Covers the life of termination assertions: refused requests first, then two accepted ones.
// Taking the first ends the running application, activation is refused with 6 while either is
// held, and after the second is released the application can start again.
TEST_F(WorkspaceTest, FirstTerminationAssertionEndsTheAppAndHoldsItDown) {
    installApp("com.example.t");
    startShell(true);
    auto a = app("com.example.t");
    ASSERT_EQ(activate(a), 0);
    auto& m = HDRSHLApplicationTerminationAssertionManager::sharedInstance();
    // Begins at 9, a value none of the checks expects, so the first check shows that the call
    // wrote its error. Later calls reuse the variable, and the one after the first expects 2 to
    // differ from the 1 before it.
    uint8_t error = 9;
    EXPECT_FALSE(m.acquireTerminationAssertionForPresentationId("com.example.t", 1, &error)) << "running: no cache cleaning";
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(m.acquireTerminationAssertionForPresentationId("com.example.none", 1, &error));
    EXPECT_EQ(error, 2);
    EXPECT_FALSE(m.acquireTerminationAssertionForPresentationId("com.example.t", 7, &error));
    EXPECT_EQ(error, 1);
    auto first = m.acquireTerminationAssertionForPresentationId("com.example.t", 255, &error);
    auto second = m.acquireTerminationAssertionForPresentationId("com.example.t", 255, &error);
    ASSERT_TRUE(first && second);
    drain();
    EXPECT_FALSE(a->process()) << "the first assertion terminated the app";
    EXPECT_TRUE(logs().contains("Killing com.example.t for termination assertion"));
    EXPECT_EQ(activate(a), 6);
    // Dropping the handle is what releases an assertion. One of two is left, so the application is
    // still held down; after the second reset the manager has no list for the bundle any more.
    first.reset();
    EXPECT_TRUE(a->isAnyTerminationAssertionHeld());
    second.reset();
    EXPECT_FALSE(a->isAnyTerminationAssertionHeld());
    EXPECT_FALSE(m.terminationAssertionsForPresentationId("com.example.t"));
    EXPECT_EQ(activate(a), 0);
}

// The number of held assertions has to survive the replacement of an application record. Two are
// taken, the record is replaced and one is released; the new record must still report one held and
// refuse activation with 6. A record that started counting from zero would let the application
// launch here.
TEST_F(WorkspaceTest, AnUpdatedAppsNewRecordStillCountsTheTerminationAssertionsHeldForIt) {
    installApp("com.example.held");
    startShell(true);
    ASSERT_TRUE(app("com.example.held"));
    auto& m = HDRSHLApplicationTerminationAssertionManager::sharedInstance();
    auto first = m.acquireTerminationAssertionForPresentationId("com.example.held", 255, nullptr);
    auto second = m.acquireTerminationAssertionForPresentationId("com.example.held", 255, nullptr);
    ASSERT_TRUE(first && second);
    drain();
    // An update drops the record; the assertions stay.
    HDRSHLApplicationsManager::sharedInstance().applicationsModified(
        {kestros::scene::ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier("com.example.held")});
    drain();
    // Released after the update on purpose, so the decrement meets the new record and not the one
    // that was counting when the assertion was taken.
    first.reset();
    auto fresh = app("com.example.held");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isAnyTerminationAssertionHeld()) << "the second assertion still holds it down";
    EXPECT_EQ(activate(fresh), 6);
    second.reset();
    EXPECT_FALSE(fresh->isAnyTerminationAssertionHeld());
    EXPECT_EQ(activate(fresh), 0);
}

// The second powerDown() must neither restart the delay nor add a request. Nothing has been asked
// for at 3 s; at 4 s there is one Shutdown request, and the notice was posted once.
TEST_F(WorkspaceTest, PowerDownRunsOnceAndShutsDownFourSecondsLater) {
    startShell(true);
    int token = 0;
    int posts = 0;
    kestros::notify::notify_register_dispatch(kHDRSHLDeviceWillShutDownKernixNotification, &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++posts; });
    shell->powerDown();
    shell->powerDown();
    advance(3s);
    EXPECT_TRUE(scene::SystemService::sharedInstance().requests().empty());
    advance(1s);
    EXPECT_EQ(scene::SystemService::sharedInstance().requests(), std::vector<scene::SystemService::Request>{scene::SystemService::Request::Shutdown});
    EXPECT_EQ(posts, 1);
    // The registration holds a reference to posts, so it is cancelled before that local goes away.
    kestros::notify::notify_cancel(token);
}

// A reboot uses the same 4 s delay but asks for Reboot and leaves the shutdown notice out, so
// listeners can tell the two apart.
TEST_F(WorkspaceTest, RebootPostsNoShutdownNotice) {
    startShell(true);
    int token = 0;
    int posts = 0;
    kestros::notify::notify_register_dispatch(kHDRSHLDeviceWillShutDownKernixNotification, &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++posts; });
    shell->reboot();
    advance(4s);
    EXPECT_EQ(scene::SystemService::sharedInstance().requests(), std::vector<scene::SystemService::Request>{scene::SystemService::Request::Reboot});
    EXPECT_EQ(posts, 0);
    kestros::notify::notify_cancel(token);
}

// The notification covers more than midnight, so the observer counts those whose user info says
// so. A span of 24 h holds one midnight, and the extra minute keeps the check off the boundary.
// Another 24 h must bring the second without anything in the test setting the timer again.
TEST_F(WorkspaceTest, MidnightTimerRearmsItselfEveryDay) {
    startShell(true);
    int midnights = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLSignificantTimeChangeNotification, nullptr, [&](const kestros::notify::Notification& n) {
            if (n.userInfo.getBool(kHDRSHLSignificantTimeChangeWasMidnightKey).value_or(false)) ++midnights;
        });
    advance(24h + 1min);
    EXPECT_EQ(midnights, 1);
    advance(24h);
    EXPECT_EQ(midnights, 2) << "the next midnight is armed without a wake from sleep";
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// Sends a warning and then a return to normal. After each one the shell's flag is compared, and
// the list at the end shows that each change gave one notification, in that order.
TEST_F(WorkspaceTest, MemoryPressurePostsOnlyNormalAndWarning) {
    startShell(true);
    std::vector<std::string> posts;
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    auto t1 = nc.addObserver(kHDRSHLNotificationMemoryPressureUnderPressure, nullptr, [&](auto&) { posts.push_back("warn"); });
    auto t2 = nc.addObserver(kHDRSHLNotificationMemoryPressureReturnedToNormal, nullptr, [&](auto&) { posts.push_back("normal"); });
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryWarning);
    drain();
    EXPECT_TRUE(shell->underMemoryPressure());
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryNormal);
    drain();
    EXPECT_FALSE(shell->underMemoryPressure());
    EXPECT_EQ(posts, (std::vector<std::string>{"warn", "normal"}));
    nc.removeObserver(t1);
    nc.removeObserver(t2);
}

// Separates the completion block from the life of a fetch task. The time-out runs the block but
// keeps the task; a finish report with the right sequence number removes the task without running
// the block again. Reports for an unknown number, or a second report for the same one, change
// nothing.
TEST_F(WorkspaceTest, BackgroundFetchCompletesOnceAndTimesOutOnItsQueue) {
    installApp("com.example.fetch");
    startShell(true);
    auto mgr = HDRSHLBackgroundMultitaskingManager::sharedInstance();
    // A time-out of 0 s still goes through the clock: the task is counted after the drain() and
    // the block has run after the advance by 1 s.
    mgr->setWatchdogTimeout(0);
    int second = 0;
    int32_t seq = HDRSHLBackgroundMultitaskingManager::nextSequenceNumber();
    mgr->_startBackgroundFetchTaskForApplication("com.example.fetch", seq, [&] { ++second; });
    drain();
    EXPECT_EQ(mgr->taskCountForApplication("com.example.fetch"), 1u);
    advance(1s);  // the time-out (0 s) fires on the manager's queue; the task keeps running
    EXPECT_EQ(second, 1);
    EXPECT_EQ(mgr->taskCountForApplication("com.example.fetch"), 1u);
    // seq + 1 belongs to no task, which shows that the bundle identifier alone is not enough to
    // end one.
    mgr->_appFinishedBackgroundUpdating("com.example.fetch", seq + 1, 0);  // no such task
    drain();
    EXPECT_EQ(mgr->taskCountForApplication("com.example.fetch"), 1u);
    mgr->_appFinishedBackgroundUpdating("com.example.fetch", seq, 1);
    mgr->_appFinishedBackgroundUpdating("com.example.fetch", seq, 1);
    drain();
    EXPECT_EQ(mgr->taskCountForApplication("com.example.fetch"), 0u);
    EXPECT_EQ(second, 1) << "the second completion runs once";
}

// A transaction of the shell that waits until it is interrupted.
struct WaitingTransaction : HDRSHLTransaction {
    int begins = 0;
    void _begin() override {
        ++begins;
        addMilestone("never");
    }
};

// Two properties are checked with one waiting transaction. Setting it as current again neither
// begins it twice nor replaces its watchdog. A shell activation that interrupts ends it and runs
// ahead of an application request that was queued earlier, and that request still runs afterwards.
TEST_F(WorkspaceTest, TheCurrentTransactionBeginsOnceAndAnInterruptibleOneGivesWayToTheShell) {
    installApp("com.example.next");
    startShell(true);
    auto waiting = std::make_shared<WaitingTransaction>();
    workspace->executeOrAppendTransaction(waiting, "Waiting");
    ASSERT_EQ(workspace->currentTransaction(), waiting);
    auto watchdog = workspace->transactionWatchdog();
    ASSERT_TRUE(watchdog);
    workspace->setCurrentTransaction(waiting);  // already current: nothing
    EXPECT_EQ(waiting->begins, 1);
    EXPECT_EQ(workspace->transactionWatchdog(), watchdog);
    // A request that was already waiting, then a shell activation that interrupts.
    workspace->activateApplication(app("com.example.next"));
    int64_t shellResult = -1;
    workspace->activateShellWithInterruptionResultBlock(true, [&](int64_t c) { shellResult = c; });
    EXPECT_TRUE(waiting->isInterrupted());
    drain();
    EXPECT_EQ(shellResult, 0);
    const auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    // Gives the position of the first event whose name starts with the prefix, or names.size()
    // when there is none. A missing event thus sorts last: the first comparison fails if the shell
    // event is absent, and the second one fails if the application event is.
    auto at = [&](const std::string& prefix) {
        return std::find_if(names.begin(), names.end(), [&](auto& n) { return n.rfind(prefix, 0) == 0; }) - names.begin();
    };
    EXPECT_LT(at("ActivateShell"), at("ActivateApplication = com.example.next")) << "the shell goes first";
    EXPECT_LT(at("ActivateApplication = com.example.next"), std::ptrdiff_t(names.size()));
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.next"));
}

// Ending the front application this way takes two events in a fixed order: the shell is brought
// forward, then the process is terminated. At the end there is neither a process nor a top
// application.
TEST_F(WorkspaceTest, AGracefulTerminationOfTheFrontApplicationBringsTheShellForwardFirst) {
    installApp("com.example.front");
    startShell(true);
    auto a = app("com.example.front");
    EXPECT_EQ(activate(a), 0);
    ASSERT_EQ(workspace->topActiveApplication(), a);
    workspace->terminateApplication(a, scene::kTerminationReasonUserInitiated, false, std::string("test"));
    drain();
    const auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    // This local iterator hides the fixture's member shell for the rest of the body.
    auto shell = std::find(names.begin(), names.end(), "ActivateShell");
    auto kill = std::find(names.begin(), names.end(), "TerminateApp: com.example.front (test)");
    // Both events must have been found before their positions are compared, as a missing one would
    // be end() and the order would mean nothing.
    ASSERT_NE(shell, names.end());
    ASSERT_NE(kill, names.end());
    EXPECT_LT(shell, kill);
    EXPECT_FALSE(a->process());
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
}

// The opposite of the waiting transaction above: an activation stuck on its scene commit is not
// interrupted. The request for the shell waits as a pending event and runs when the commit has
// come, so the application leaves the front in the end.
TEST_F(WorkspaceTest, ShellActivationWithInterruptionAppendsBehindAnUninterruptibleTransaction) {
    installApp("com.example.i");
    startShell(true);
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(true);
    activate(app("com.example.i"));
    auto current = workspace->currentTransaction();
    ASSERT_TRUE(current);
    workspace->suspendAllPresentations();
    drain();
    EXPECT_EQ(workspace->currentTransaction(), current) << "workspace transactions are not interrupted";
    EXPECT_EQ(scene::WorkspaceEventQueue::sharedInstance().pendingEventNames(), std::vector<std::string>{"ActivateShell"});
    scene::SceneManager::sharedInstance().setHoldsSceneCommits(false);
    drain();
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
}

}  // namespace

namespace {

// Blocks registered on an activation must run whether the application starts in front or behind,
// and get the application they belong to. Each round drains before the next, so the order of the
// list is the order of the loop.
TEST_F(WorkspaceTest, CallbacksAfterTheSceneUpdateRunForForegroundAndBackgroundLaunches) {
    installApp("com.example.front");
    installApp("com.example.back");
    startShell(true);
    std::vector<std::string> ran;
    for (auto* id : {"com.example.front", "com.example.back"}) {
        auto a = app(id);
        // This setting turns the activation into a background launch. It is put on the record
        // before the transaction is created from it.
        if (std::string(id) == "com.example.back") a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
        auto t = HDRSHLActivateAppTransaction::create(a);
        ASSERT_TRUE(t);
        t->peformBlockAfterSceneUpdate([&ran](const HDRSHLApplicationPtr& x) { ran.push_back(x->bundleIdentifier()); });
        // A null block is accepted and skipped; the final list has two entries for the four
        // registrations.
        t->peformBlockAfterSceneUpdate(nullptr);
        workspace->executeOrAppendTransaction(t, "Test");
        drain();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"com.example.front", "com.example.back"}));
}

}  // namespace

namespace {

// Loading must leave the saved values in place. The two loads in a row stand for two shells of
// which the first dies before it saves; the second still has to find about 100 s.
TEST_F(WorkspaceTest, SavedUsageTimesSurviveACrashBeforeTheNextSave) {
    startShell(true);
    HDRSHLWorkspace::resetBatteryUsageTimes();
    HDRSHLWorkspace::startUsageTimesIfNecessary();
    advance(100s);
    HDRSHLWorkspace::saveUsageTimes();
    double saved = HDRSHLWorkspace::getBatteryUsageTimeInSeconds();
    EXPECT_NEAR(saved, 100, 1);
    // A new shell loads them, then crashes before it saves again; the next one still has them.
    HDRSHLWorkspace::loadUsageTimes();
    HDRSHLWorkspace::loadUsageTimes();
    EXPECT_TRUE(HDRSHLWorkspace::areUsageTimesTrusted());
    EXPECT_NEAR(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), saved, 1);
}

// Every way the shell goes away saves the usage times and removes the shutdown cookie.
TEST_F(WorkspaceTest, ShutdownRebootExitAndRelaunchSaveTheUsageTimesAndRemoveTheCookie) {
    struct Case {
        const char* name;
        std::function<void(HDRSHLWorkspace&)> leave;
    } cases[] = {
        {"shut down", [](HDRSHLWorkspace& w) { w.shutDownNow(false); }},
        {"reboot", [](HDRSHLWorkspace& w) { w.shutDownNow(true); }},
        {"relaunch", [](HDRSHLWorkspace& w) { w.relaunchNow(); }},
        {"tear down", [](HDRSHLWorkspace& w) { w.tearDownNow(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {  // each case on a fresh device
            TearDown();
            SetUp();
        }
        startShell(true);
        HDRSHLWorkspace::resetBatteryUsageTimes();
        HDRSHLWorkspace::startUsageTimesIfNecessary();
        advance(42s);
        HDRSHLWorkspace::createShutdownCookie();
        ASSERT_TRUE(HDRSHLWorkspace::shutdownCookieExists());
        c.leave(*workspace);
        EXPECT_FALSE(HDRSHLWorkspace::shutdownCookieExists());
        // Reads the stored preference through a separate object after synchronizing. The
        // workspace's own getter would answer from its running counters and would not prove that
        // anything was saved.
        kestros::prefs::UserDefaults usage("com.quillon.leapdeck.usage");
        usage.synchronize();
        auto saved = usage.objectForKey("LDBatteryUsageTime");
        // Asserted because a missing key gives a null result, which the next line would
        // dereference.
        ASSERT_TRUE(saved);
        EXPECT_NEAR(saved->asDouble(), 42, 1);
    }
}

// Usage and standby time are accepted as a pair. With usage alone the load is declined, standby
// stays 0 and the lone key is left as it was. With both present they become the starting values,
// and 10 s later 500 and 900 have grown to 510 and 910.
TEST_F(WorkspaceTest, UsageTimesAreLoadedOnlyWhenBothAreSaved) {
    startShell(true);
    kestros::prefs::UserDefaults usage("com.quillon.leapdeck.usage");
    (void)usage.setObject(Value(500.0), "LDBatteryUsageTime");
    usage.synchronize();
    HDRSHLWorkspace::loadUsageTimes();
    EXPECT_FALSE(HDRSHLWorkspace::areUsageTimesTrusted());
    EXPECT_EQ(HDRSHLWorkspace::getBatteryStandbyTimeInSeconds(), 0) << "no standby counting before it started";
    EXPECT_TRUE(usage.objectForKey("LDBatteryUsageTime")) << "the lone key stays";
    (void)usage.setObject(Value(900.0), "LDStandByTime");
    (void)usage.setBool(true, "LDWHaveChargedPartially");
    usage.synchronize();
    HDRSHLWorkspace::loadUsageTimes();
    EXPECT_TRUE(HDRSHLWorkspace::areUsageTimesTrusted());
    EXPECT_TRUE(HDRSHLWorkspace::haveChargedPartially());
    advance(10s);
    EXPECT_NEAR(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 510, 1);
    EXPECT_NEAR(HDRSHLWorkspace::getBatteryStandbyTimeInSeconds(), 910, 1);
}

// Two counters run over 10 s awake, 1000 s asleep and 5 s awake. Usage leaves the sleep out and
// gives 10 + 5 = 15, while standby takes the whole span, 10 + 1000 + 5 = 1015. The wake must be
// announced once.
TEST_F(WorkspaceTest, SleepIsNotCountedAsUsageAndWakingIsAnnounced) {
    startShell(true);
    int wakes = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLWorkspaceDidWakeFromSleepNotification, nullptr, [&](auto&) { ++wakes; });
    HDRSHLWorkspace::resetBatteryUsageTimes();
    HDRSHLWorkspace::startUsageTimesIfNecessary();
    advance(10s);
    HDRSHLWorkspace::handleSystemPowerMessage(HDRSHLWorkspace::kSystemWillSleep);
    EXPECT_TRUE(HDRSHLWorkspace::isSleeping());
    advance(1000s);
    HDRSHLWorkspace::handleSystemPowerMessage(HDRSHLWorkspace::kSystemHasPoweredOn);
    advance(5s);
    EXPECT_NEAR(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 15, 1);
    EXPECT_NEAR(HDRSHLWorkspace::getBatteryStandbyTimeInSeconds(), 1015, 1);
    EXPECT_EQ(wakes, 1);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// Calls the usage log with almost no usage on the counter. The call with true is dropped for being
// under 60 s, the one with false is written, so the file holds a single line.
TEST_F(WorkspaceTest, UsageLogSkipsShortResetsButAlwaysNotesUnplugging) {
    startShell(true);
    HDRSHLWorkspace::resetBatteryUsageTimes();
    HDRSHLWorkspace::startUsageTimesIfNecessary();
    HDRSHLWorkspace::logUsage(true);   // under 60 s of usage: not written
    HDRSHLWorkspace::logUsage(false);  // unplugged: always written
    std::ifstream in(kestros::root::path("/var/mobile/Library/Logs/QuillonSupport/general.log"));
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    EXPECT_NE(all.find(",3,"), std::string::npos) << all;
    // With the shell's battery model installed its charge is the capacity, in whole percent.
    HDRSHLShellServices::shared().batteryCapacity = [] { return 0.567; };
    HDRSHLWorkspace::logUsage(false);
    HDRSHLShellServices::shared().batteryCapacity = nullptr;
    std::ifstream again(kestros::root::path("/var/mobile/Library/Logs/QuillonSupport/general.log"));
    std::string both((std::istreambuf_iterator<char>(again)), {});
    // The file is appended to, so cutting off the length of the first reading leaves what the last
    // call wrote. The search for ",56," cannot then match the earlier line.
    auto second = both.substr(all.size());
    EXPECT_NE(second.find(",56,"), std::string::npos) << second;
}

}  // namespace

namespace {

// Notes each callback with the scene's identifier, so one comparison covers which scenes were
// reported, how often and in what order.
struct MonitorLog : WLXSceneMonitorDelegate {
    std::vector<std::string> events;
    void sceneMonitorSceneWasCreated(WLXSceneMonitor&, const scene::ScenePtr& s) override { events.push_back("created " + s->identifier()); }
    void sceneMonitorSceneWasDestroyed(WLXSceneMonitor&, const scene::ScenePtr& s) override {
        events.push_back("destroyed " + s->identifier());
    }
};

// Needs no shell, as the monitor listens to the scene manager directly. Of four scene changes two
// are reported: the other scene has a different identifier, and the last creation comes after
// invalidate(). A monitor that kept listening would add a second "created com.example.m".
TEST_F(WorkspaceTest, SceneMonitorFollowsOneSceneUntilInvalidated) {
    auto& sm = scene::SceneManager::sharedInstance();
    auto monitor = WLXSceneMonitor::create("com.example.m");
    auto log = std::make_shared<MonitorLog>();
    monitor->setDelegate(log);
    sm.createSceneWithIdentifier("com.example.other", "com.example.other", 1, {});
    sm.createSceneWithIdentifier("com.example.m", "com.example.m", 1, {});
    EXPECT_TRUE(monitor->scene());
    sm.destroyScene("com.example.m");
    EXPECT_FALSE(monitor->scene());
    monitor->invalidate();
    sm.createSceneWithIdentifier("com.example.m", "com.example.m", 1, {});
    EXPECT_EQ(log->events, (std::vector<std::string>{"created com.example.m", "destroyed com.example.m"}));
}

}  // namespace

namespace {

// Two applications crash while memory is short and are put on a list instead of being relaunched.
// The 31 s leave room for two ticks of the 15 s timer, and both must pass without a launch. After
// memory returns to normal, each further 15 s starts one application in list order.
TEST_F(WorkspaceTest, RelaunchUnderMemoryPressureWaitsAndThenGoesOnePer15Seconds) {
    installApp("com.example.v1", true, "<key>UIBackgroundModes</key><array><string>voip</string></array>");
    installApp("com.example.v2", true, "<key>UIBackgroundModes</key><array><string>voip</string></array>");
    startShell(true);
    auto& pm = scene::ProcessManager::sharedInstance();
    std::vector<HDRSHLApplicationPtr> apps{app("com.example.v1"), app("com.example.v2")};
    for (auto& a : apps) {
        a->_setAutoLaunchForVoIP(true);
        ASSERT_TRUE(workspace->activateApplicationSuspended(a));
        drain();
        ASSERT_TRUE(a->process());
    }
    // The warning is handled before the processes die, because the choice between relaunching now
    // and waiting is made when the exits are handled.
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryWarning);
    drain();
    for (auto& a : apps) {
        scene::ExitContext crash;
        crash.flags = scene::ExitContext::kCrashed;
        pm.simulateExit(a->pid(), crash);
    }
    drain();
    ASSERT_TRUE(workspace->applicationsToRelaunch());
    EXPECT_EQ(workspace->applicationsToRelaunch()->size(), 2u);
    advance(31s);
    EXPECT_FALSE(apps[0]->process()) << "nothing launches while memory is short";
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryNormal);
    drain();
    advance(15s);
    EXPECT_TRUE(apps[0]->process());
    EXPECT_FALSE(apps[1]->process()) << "one per tick";
    advance(15s);
    EXPECT_TRUE(apps[1]->process());
    // When the last entry has been launched, the list is null again and the timer is gone, so
    // nothing keeps ticking without work.
    EXPECT_FALSE(workspace->applicationsToRelaunch());
    EXPECT_FALSE(workspace->hasRelaunchTimer());
}

// The same URL is opened twice by a requester that runs behind. Without the entitlement the answer
// is 3; with it the answer is 0 and the target comes to the front. The last checks ask directly
// which application belongs to a URL.
TEST_F(WorkspaceTest, OpenURLFromABackgroundRequesterNeedsItsEntitlement) {
    installApp("com.example.requester");
    installApp("com.example.target", false,
               "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>tgt</string></array></dict></array>");
    startShell(true);
    auto requester = app("com.example.requester");
    // Starts the requester in the background, since the entitlement matters for a requester that
    // is not in front.
    requester->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    ASSERT_TRUE(workspace->activateApplication(requester));
    drain();
    ASSERT_TRUE(requester->process());
    scene::RequestClient client;
    client.pid = requester->pid();
    int64_t code = -1;
    scene::SystemService::sharedInstance().openURL("tgt://x", Value::dictionary({}), client, [&](int64_t c) { code = c; });
    drain();
    EXPECT_EQ(code, 3);
    // Bound to the pid of the running requester, the same one the request carries. Nothing else
    // changes between the two calls, so the entitlement accounts for the different answer.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(client.pid,
                                                   Value::dictionary({{kHDRSHLOpenURLInBackgroundEntitlement, Value(true)}}));
    scene::SystemService::sharedInstance().openURL("tgt://x", Value::dictionary({}), client, [&](int64_t c) { code = c; });
    drain();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.target"));
    int64_t error = 0;
    // The two failures have codes of their own: -2 when the text has no scheme to split off, -3
    // when no application claims the scheme. A search URL is matched by its host instead, which is
    // the bundle identifier.
    EXPECT_FALSE(HDRSHLWorkspace::applicationForURL("nocolon", false, &error));
    EXPECT_EQ(error, -2);
    EXPECT_FALSE(HDRSHLWorkspace::applicationForURL("unknown://x", false, &error));
    EXPECT_EQ(error, -3);
    EXPECT_EQ(HDRSHLWorkspace::applicationForURL("search://com.example.target/q", false, &error), app("com.example.target"));
}

}  // namespace

namespace {

// Boot completion leaves marks in the registry and takes two power assertions. The one against
// idle sleep is dropped after 10 s, the one that enables it stays. Then a sleep and a wake are
// played through the power controller, and the shell has to acknowledge the sleep itself.
TEST_F(WorkspaceTest, BootCompletionMarksThePowerDomainHoldsItsAssertionsAndAnswersPowerMessages) {
    // Saved before the shell starts, so that the idle time is in place when boot completion copies
    // it to the power domain, where 30 is expected.
    kestros::prefs::UserDefaults("com.quillon.leapdeck.usage").setInteger(30, "SystemIdleSeconds");
    startShell(true);
    HDRSHLWorkspace::noteSystemBootComplete();
    auto& registry = kestros::device::Registry::shared();
    auto domain = registry.firstMatch("IOPMrootDomain");
    ASSERT_TRUE(domain);
    EXPECT_EQ(registry.copyProperty(domain, "System Boot Complete"), Value(true));
    EXPECT_EQ(registry.copyProperty(domain, "System Idle Seconds"), Value(int64_t(30)));
    EXPECT_TRUE(kestros::device::isPowerAssertionHeld(kestros::device::kPowerAssertionEnableIdleSleep));
    EXPECT_TRUE(kestros::device::isPowerAssertionHeld(kestros::device::kPowerAssertionNoIdleSleep));
    advance(std::chrono::seconds(10));
    EXPECT_FALSE(kestros::device::isPowerAssertionHeld(kestros::device::kPowerAssertionNoIdleSleep)) << "the boot hold ends after 10 s";
    EXPECT_TRUE(kestros::device::isPowerAssertionHeld(kestros::device::kPowerAssertionEnableIdleSleep)) << "kept for the process";

    std::optional<kestros::device::PowerChangeResult> result;
    kestros::device::PowerController::shared().simulateIdleSleep([&](auto r) { result = r; });
    drain();
    // Empty until the power controller reports how the change ended. A shell that failed to
    // acknowledge would either leave it empty or have timedOut set.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->completed) << "the shell acknowledges the sleep without the time-out";
    EXPECT_FALSE(result->timedOut);
    EXPECT_TRUE(HDRSHLWorkspace::isSleeping());
    kestros::device::PowerController::shared().simulatePowerOn();
    drain();
    EXPECT_FALSE(HDRSHLWorkspace::isSleeping());
}

}  // namespace

namespace {

// The application metrics of one bundle, in the order they were sent.
std::vector<kestros::metrics::Record> appMetrics(const std::string& bundleID) {
    std::vector<kestros::metrics::Record> out;
    for (auto& r : kestros::metrics::recorder().submissions())
        if (r.component == "57" && r.payload.isDictionary() && r.payload["bundleID"] == Value(bundleID)) out.push_back(r);
    return out;
}

// Builds the nested dictionary for an earlier launch as it appears inside a metric: how many
// seconds ago it was, and its reason.
Value elapsed(int64_t seconds, int64_t reason) {
    return Value::dictionary({{"elapsedTime", Value(seconds)}, {"reason", Value(reason)}});
}

// A launch in front sends one metric at once and the exit sends another. The exit metric refers
// back to the launch in previousActivation, where 4 is the time moved on the manual clock; the
// real time spent waiting for the child does not count.
TEST_F(WorkspaceTest, AnAppInFrontThatExitsSendsItsForegroundAndExitMetrics) {
    installApp("com.example.metrics");
    startShell();
    auto a = app("com.example.metrics");
    ASSERT_EQ(activate(a), 0);
    ASSERT_TRUE(scene::ProcessManager::sharedInstance().waitForLaunches(1, 20s));
    drain();
    advance(4s);
    ::kill(a->pid(), SIGUSR2);  // exits by itself
    waitForExits(1);

    auto m = appMetrics("com.example.metrics");
    // The count is asserted before the two entries are indexed. It also shows that neither metric
    // was sent twice.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].metricId, 3735552u);
    EXPECT_EQ(m[0].payload, Value::dictionary({{"bundleID", Value("com.example.metrics")},
                                               {"reason", Value(int64_t(0))},
                                               {"prewarms", Value::array({})}}));
    EXPECT_EQ(m[1].metricId, 3735553u);
    EXPECT_EQ(m[1].payload, Value::dictionary({{"bundleID", Value("com.example.metrics")},
                                               {"reason", Value(int64_t(0))},
                                               {"prewarms", Value::array({})},
                                               {"previousActivation", elapsed(4, 0)}}));
}

// Maps exit flags to the reason in the exit metric: 0 for a voluntary exit and also for a crash, 1
// for a termination by the system, 2 when the memory flag is added to that. The background launch
// sends no metric of its own; it appears in the exit metric's prewarms list with its age of 2 s.
TEST_F(WorkspaceTest, ExitMetricsCarryTheWorkspacesExitReason) {
    struct Case {
        const char* name;
        uint32_t flags;
        int64_t reason;
    };
    using EC = scene::ExitContext;
    const Case cases[] = {
        {"voluntary", EC::kExitedVoluntarily, 0},
        {"crash", EC::kCrashed, 0},
        {"killed", EC::kTerminatedBySystem, 1},
        {"memory", EC::kTerminatedBySystem | EC::kMemoryKill, 2},
    };
    for (auto& c : cases) installApp(std::string("com.example.exit.") + c.name);
    startShell(true);
    auto& pm = scene::ProcessManager::sharedInstance();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = std::string("com.example.exit.") + c.name;
        auto a = app(id);
        // A launch into the background is remembered and reported with the next metric.
        ASSERT_TRUE(workspace->activateApplicationSuspended(a));
        drain();
        ASSERT_TRUE(a->process());
        advance(2s);
        EC exit;
        exit.flags = c.flags;
        // Gives the exit a termination reason just for the rows ended by the system. The bit test
        // binds more tightly than the conditional, so this reads as (flags & kTerminatedBySystem)
        // ? 1 : none.
        exit.terminationReason = c.flags & EC::kTerminatedBySystem ? int64_t{1} : static_cast<int64_t>(scene::kTerminationReasonNone);
        pm.simulateExit(a->pid(), exit);
        drain();
        auto m = appMetrics(id);
        ASSERT_EQ(m.size(), 1u) << "a background launch alone sends nothing";
        EXPECT_EQ(m[0].metricId, 3735553u);
        EXPECT_EQ(m[0].payload, Value::dictionary({{"bundleID", Value(id)},
                                                   {"reason", Value(c.reason)},
                                                   {"prewarms", Value::array({elapsed(2, 0)})}}));
    }
}

}  // namespace

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a caller sees a missing file as one
// without the text it looks for.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Steps through the logging types: 0 stores nothing and names no file, 1 writes to a file and to a
// list of recent lines, 2 adds the system log, and going back to 0 stops new lines but keeps the
// list and the path.
TEST_F(WorkspaceTest, TheWorkspaceLogIsSilentUntilATypeIsSetThenKeepsItsFileAndLastHundredLines) {
    HDRSHLWorkspaceLogConfigureOnce();
    HDRSHLWorkspaceLog("line {}", 0);
    EXPECT_FALSE(HDRSHLWorkspaceLogRecentLines()) << "type 0 stores nothing";
    EXPECT_FALSE(HDRSHLWorkspaceLogFilePath()) << "and defines no file";

    HDRSHLWorkspaceSetLoggingType(1);
    HDRSHLWorkspaceSetLoggingType(1);  // the same type: nothing again
    EXPECT_EQ(logs().count("HDRSHLWorkspaceSetLoggingType 1"), 1u);
    auto path = HDRSHLWorkspaceLogFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), kestros::root::path("/var/mobile/Library/Logs/HandrosSystemShell"));
    EXPECT_TRUE(logs().contains("Logging workspace events to file: " + *path));
    for (int i = 1; i <= 101; ++i) HDRSHLWorkspaceLog("line {}", i);
    auto lines = HDRSHLWorkspaceLogRecentLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 100u);
    EXPECT_TRUE(lines->front().ends_with(": line 2")) << lines->front();
    EXPECT_TRUE(lines->back().ends_with(": line 101")) << lines->back();
    auto file = readAll(*path);
    EXPECT_NE(file.find(kestros::device::buildVersion()), std::string::npos) << "the file starts with the device header";
    EXPECT_NE(file.find(": line 101\n"), std::string::npos);
    EXPECT_FALSE(logs().contains("line 101")) << "type 1 keeps the lines out of the system log";

    HDRSHLWorkspaceSetLoggingType(2);
    HDRSHLWorkspaceLog("to both");
    EXPECT_TRUE(logs().contains("to both"));

    // Both places are checked after switching off. The list must still exist, and its last entry
    // must not be the new line.
    HDRSHLWorkspaceSetLoggingType(0);
    HDRSHLWorkspaceLog("after off");
    EXPECT_EQ(readAll(*path).find("after off"), std::string::npos);
    EXPECT_FALSE(HDRSHLWorkspaceLogRecentLines()->back().ends_with("after off"));
}

// Writes 66 * 7 = 462 lines of a little over 4000 bytes. As 66 * 4000 = 264000 is above 262144,
// this is enough to fill a file seven times. Six files must remain, the current one and those up
// to ".5", and the oldest must be gone.
TEST_F(WorkspaceTest, TheWorkspaceLogStartsANewFileWhenOneIsFullAndKeepsSix) {
    HDRSHLWorkspaceSetLoggingType(1);
    auto path = HDRSHLWorkspaceLogFilePath();
    ASSERT_TRUE(path);
    const std::string big(4000, 'x');
    for (int i = 0; i < 66 * 7; ++i) HDRSHLWorkspaceLog("{} {}", i, big);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(fs::path(*path).parent_path())) {
        ++files;
        // The extra 8192 bytes leave room for the line that carries a file over the limit, which
        // is about 4000 bytes long.
        EXPECT_LE(fs::file_size(e.path()), 262144u + 8192u) << e.path();
    }
    EXPECT_EQ(files, 6u);
    EXPECT_TRUE(fs::exists(*path + ".5"));
    // Each new file is announced under the same path, so this counts the files that were started,
    // including those deleted since.
    EXPECT_GE(logs().count("Logging workspace events to file: " + *path), 7u);
}

// Waits for a count to come down to zero, the reverse of a usual semaphore. The time-out of 0
// turns wait() into a plain question: true when never used, false at one decrement for two
// increments, true after the second.
TEST_F(WorkspaceTest, TheReverseSemaphoreWaitsUntilEveryIncrementIsMatched) {
    HDRSHLReverseCountedSemaphore idle;
    EXPECT_TRUE(idle.wait(0ns)) << "never incremented: at once";
    HDRSHLReverseCountedSemaphore s;
    s.increment();
    s.increment();
    s.decrement();
    EXPECT_FALSE(s.wait(0ns));
    s.decrement();
    EXPECT_TRUE(s.wait(0ns));
}

// The table entry of a program counts only for its installed file: once the root holds another file
// at this test program's place, this process (run from the build) is no longer entitled.
TEST_F(WorkspaceTest, EntitlementsOfAProcessNeedTheInstalledProgram) {
    namespace fs = std::filesystem;
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"),
                                          kestros::plist::Value::dictionary({{"com.kestros.test.granted", true}}),
                                          kestros::plist::Format::Xml));
    const auto pid = static_cast<int32_t>(::getpid());
    const uint64_t started = kestros::testing::processStartTime(pid);
    EXPECT_TRUE(HDRSHLWorkspace::entitlementsForPID(pid, started).get("com.kestros.test.granted") != nullptr) << "the installed program";
    // The test root holds this program as a link to its build file: another file takes its place
    // (the link goes first, so the build file itself is left alone).
    const fs::path other = kestros::root::path("/usr/libexec/" + self);
    fs::remove(other);
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "another program";
    // The pid and start time are the same as in the first lookup, and so is the table file. The
    // replaced program is the one difference, and the lookup must take it into account on this
    // second call.
    EXPECT_FALSE(HDRSHLWorkspace::entitlementsForPID(pid, started).get("com.kestros.test.granted") != nullptr) << "the root's program of that name is another file";
}

// A client's token names its process only with the pid version the connection took: the pid
// alone, or with another process's version, may name a process that came later under that pid.
TEST_F(WorkspaceTest, ATokenNamesItsProcessOnlyWithItsPidVersion) {
    namespace fs = std::filesystem;
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    const fs::path table = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(table);
    ASSERT_TRUE(kestros::plist::writeFile(table / (self + ".plist"),
                                          kestros::plist::Value::dictionary({{kHDRSHLLaunchDebuggingEntitlement, true}}),
                                          kestros::plist::Format::Xml));
    const auto pid = static_cast<int32_t>(::getpid());
    const uint64_t started = kestros::testing::processStartTime(pid);
    // A start time of 0 would mean that the process was not found, and the version checks below
    // would then prove nothing.
    ASSERT_NE(started, 0u);
    std::vector<uint32_t> token = HDRSHLWorkspace::auditTokenForPID(pid);
    EXPECT_FALSE(HDRSHLWorkspace::auditTokenHasEntitlement(token, kHDRSHLLaunchDebuggingEntitlement)) << "the pid alone";
    EXPECT_FALSE(HDRSHLWorkspace::entitlementsForPID(pid).get(kHDRSHLLaunchDebuggingEntitlement)) << "the pid alone";
    // Element 7 carries the pid version. One more than the real start time stands for a process
    // that took over the pid later, so the pid matches and the version does not.
    token[7] = static_cast<uint32_t>(started + 1);
    EXPECT_FALSE(HDRSHLWorkspace::auditTokenHasEntitlement(token, kHDRSHLLaunchDebuggingEntitlement)) << "a later process";
    token[7] = static_cast<uint32_t>(started);
    EXPECT_TRUE(HDRSHLWorkspace::auditTokenHasEntitlement(token, kHDRSHLLaunchDebuggingEntitlement));
    // Six elements leave out the one at index 7, so there is no version to compare. The token has
    // to be refused without reading past its end.
    EXPECT_FALSE(HDRSHLWorkspace::auditTokenHasEntitlement({token.begin(), token.begin() + 6},
                                                           kHDRSHLLaunchDebuggingEntitlement)) << "a short token";
}

}  // namespace

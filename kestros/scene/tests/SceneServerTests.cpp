/*
 * Drives the scene manager, process manager, application library, application service and process
 * assertions through their shared instances, and compares what their observers heard as lists of
 * short texts, so order counts as much as content. Processes are either simulated, ending when a
 * test calls simulateExit, or real runs of a fake app whose state is read from /proc and whose
 * output is read from a log under the device root. Exits are handed over on the main queue, so a
 * test drains it after an exit before it looks at the results. Scenes and assertions meet in the
 * later tests, where together they decide whether a process runs or is suspended.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ApplicationService.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SceneServerTest : public testing::DeviceTest {};

// Writes each callback as one text, with the scene's identifier in it, so a whole run can be
// compared with one expected list.
struct SceneLog : SceneManagerObserver {
    std::vector<std::string> events;
    void sceneManagerWillBeginSceneUpdateSynchronization() override { events.push_back("sync-begin"); }
    void sceneManagerDidEndSceneUpdateSynchronization() override { events.push_back("sync-end"); }
    void sceneManagerDidCreateScene(const ScenePtr& s) override { events.push_back("create " + s->identifier()); }
    void sceneManagerDidUpdateScene(const ScenePtr& s, const SceneSettings& old, const SceneTransitionContext&) override {
        // The new state comes first and the old one second: a scene brought to the front is
        // written as "update a fg was-bg".
        events.push_back(std::string("update ") + s->identifier() + (s->settings().foreground() ? " fg" : " bg") +
                         (old.foreground() ? " was-fg" : " was-bg"));
    }
    void sceneManagerClientSettingsDidChange(const ScenePtr& s, const SceneClientSettings&, const SceneClientSettingsDiff& d) override {
        // Three kinds of change have a word of their own. A call for any other field would still
        // leave a bare "client a" in the list, so an unwanted call cannot go unnoticed.
        events.push_back(std::string("client ") + s->identifier() + (d.defaultPNG ? " png" : "") + (d.statusBar ? " bar" : "") +
                         (d.occlusions ? " occlusions" : ""));
    }
    void sceneManagerDidDestroyScene(const ScenePtr& s) override { events.push_back("destroy " + s->identifier()); }
    void sceneManagerSceneDidReceiveActions(const ScenePtr& s, const std::vector<SceneActionPtr>& a) override {
        events.push_back("actions " + s->identifier() + " " + std::to_string(a.size()));
    }
};

TEST_F(SceneServerTest, ClientActionsReachObserversForKnownScenesOnly) {
    auto& sm = SceneManager::sharedInstance();
    auto log = std::make_shared<SceneLog>();
    sm.addObserver(log);
    sm.createSceneWithIdentifier("a", "com.example.a", 10, SceneSettings{});
    auto snapshot = std::make_shared<SceneAction>();
    snapshot->kind = SceneAction::Kind::SnapshotRequest;
    snapshot->snapshotType = 1;
    // The default-made action counts like the filled one, hence "actions a 2". For an unknown
    // scene the call returns false and no observer is told.
    EXPECT_TRUE(sm.receiveActionsFromClient("a", {snapshot, std::make_shared<SceneAction>()}));
    EXPECT_FALSE(sm.receiveActionsFromClient("none", {snapshot}));
    EXPECT_EQ(log->events, (std::vector<std::string>{"create a", "actions a 2"}));
}

TEST_F(SceneServerTest, SceneChangesInABatchReachObserversWhenItEnds) {
    auto& sm = SceneManager::sharedInstance();
    auto log = std::make_shared<SceneLog>();
    sm.addObserver(log);
    // Inside the batch the scene is created and updated at once, but observers have heard no more
    // than "sync-begin". The create and update calls follow in order when the function returns,
    // ahead of "sync-end".
    sm.synchronizeChanges([&] {
        SceneSettings s;
        sm.createSceneWithIdentifier("a", "com.example.a", 10, s);
        // Settings start out backgrounded, so this one change makes the update go from background
        // to foreground.
        s.backgrounded = false;
        sm.updateSceneWithIdentifier("a", s);
        EXPECT_EQ(log->events, std::vector<std::string>{"sync-begin"});
    });
    SceneClientSettings c;
    c.defaultPNGName = "Launch";
    sm.updateClientSettings("a", c);
    sm.updateClientSettings("a", c);  // no change, no call
    c.compatibilityMode = 2;
    c.backgroundStyle = 3;
    sm.updateClientSettings("a", c);  // kept, but no observer follows these fields
    EXPECT_EQ(sm.sceneWithIdentifier("a")->clientSettings().compatibilityMode, 2);
    EXPECT_EQ(sm.sceneWithIdentifier("a")->clientSettings().backgroundStyle, 3);
    // Scenes are destroyed here by their bundle identifier; the observer still hears the scene's
    // own identifier, and a later lookup finds nothing.
    sm.destroyScenesForBundleIdentifier("com.example.a");
    EXPECT_EQ(log->events, (std::vector<std::string>{"sync-begin", "create a", "update a fg was-bg", "sync-end",
                                                     "client a png", "destroy a"}));
    EXPECT_EQ(sm.sceneWithIdentifier("a"), nullptr);
}

TEST_F(SceneServerTest, AShellSceneStartsWithItsOwnClientSettingsAndOcclusionChangesAreHeard) {
    auto& sm = SceneManager::sharedInstance();
    auto log = std::make_shared<SceneLog>();
    sm.addObserver(log);
    SceneClientSettings c;
    c.occlusions = {{0, 0, 1, 1}};
    // Client settings given at creation are the scene's starting state, not a change: the log has
    // "create shell" and no "client" line for it.
    auto shell = sm.createSceneWithIdentifier("shell", "com.example.shell", 1, SceneSettings{}, c, /*external=*/false);
    ASSERT_TRUE(shell);
    EXPECT_FALSE(shell->isExternalApplicationScene());
    EXPECT_EQ(shell->clientSettings().occlusions, c.occlusions);
    // Settings and client settings each have their own occlusions; what the client supplied must
    // not show up in the scene's settings.
    EXPECT_TRUE(shell->settings().occlusions.empty());
    // An identifier already in use gives back the same scene. The empty client settings passed
    // here are ignored, and no second "create shell" is heard.
    EXPECT_EQ(sm.createSceneWithIdentifier("shell", "com.example.shell", 1, SceneSettings{}, SceneClientSettings{}), shell)
        << "an existing scene keeps its settings";
    EXPECT_EQ(shell->clientSettings().occlusions, c.occlusions);
    auto app = sm.createSceneWithIdentifier("app", "com.example.app", 2, SceneSettings{});
    EXPECT_TRUE(app->clientSettings().occlusions.empty());
    c.occlusions = {{0, 0, 10, 10}, {0, 10, 10, 10}};
    sm.updateClientSettings("app", c);
    EXPECT_EQ(log->events, (std::vector<std::string>{"create shell", "create app", "client app occlusions"}));
}

// Keeps the order of events and the context of the latest exit. A second exit overwrites the
// first, so the first has to be checked before another process is ended.
struct ProcessLog : ProcessManagerObserver {
    std::vector<std::string> events;
    std::optional<ExitContext> exit;
    void processManagerDidAddProcess(const ApplicationProcessPtr& p) override { events.push_back("add " + p->bundleIdentifier()); }
    void processStateDidChange(const ApplicationProcessPtr& p) override {
        // Suspension is looked at first, so a suspended process is written as "suspended" whether
        // or not it is in front.
        events.push_back(p->taskState() == ProcessTaskState::Suspended ? "suspended" : (p->isForeground() ? "foreground" : "background"));
    }
    void processDidExit(const ApplicationProcessPtr&, const ExitContext& c) override {
        exit = c;
        events.push_back("exit");
    }
    void processDebuggingStateDidChange(const ApplicationProcessPtr& p) override {
        events.push_back(p->isBeingDebugged() ? "debugged" : "not debugged");
    }
};

// Reads the one-letter state of a process, or '?' if its stat file is gone or too short. The
// program name stands in parentheses and may itself hold spaces or parentheses, so the search
// starts from the last one: in "12 (a) b) S 1" the letter two places after it is S.
char procState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Looks up to 2000 times with a 1 ms sleep between looks, so it allows at least two seconds, and
// returns false if the wanted state was never seen.
bool waitForProcState(int pid, char want) {
    // The kernel stops and continues the child asynchronously: bounded wait for it.
    for (int i = 0; i < 2000; ++i) {
        if (procState(pid) == want) return true;
        std::this_thread::yield();
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Returns everything the fake app has logged for this bundle, or an empty string when there is no
// log yet.
std::string fakeAppLog(const std::string& bundle) {
    std::ifstream in(root::path("/tmp/kestros-fakeapp/" + bundle + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(SceneServerTest, ScenesKeepTheTransitionInformationTheyWereCreatedOrUpdatedWith) {
    auto& sm = SceneManager::sharedInstance();
    SceneSettings s;
    auto scene = sm.createSceneWithIdentifier("t", "com.example.t", 10, s, true, plist::Value::dictionary({{"k", plist::Value(1)}}));
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->lastTransitionInfo()["k"], plist::Value(1)) << "a new scene's client reads its launch information";
    SceneTransitionContext context;
    context.info = plist::Value::dictionary({{"k", plist::Value(2)}});
    // The settings are the same as before; the update still replaces the stored information, so a
    // client reads the latest transition and not the one from its launch.
    sm.updateSceneWithIdentifier("t", s, context);
    EXPECT_EQ(scene->lastTransitionInfo()["k"], plist::Value(2));
    sm.destroyScenesForBundleIdentifier("com.example.t");
}

// A launched process keeps the start time the kernel gives it, so that with its pid it names that
// process to an entitlement check, never a later one given the same pid; a simulated one has none.
TEST_F(SceneServerTest, ALaunchedProcessKeepsItsStartTime) {
    auto& pm = ProcessManager::sharedInstance();
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    auto p = pm.createApplicationProcess("com.example.started", ctx);
    ASSERT_TRUE(p);
    std::ifstream in("/proc/" + std::to_string(p->pid()) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    // This starts at the space after the program name. Each step moves to the start of the next
    // field, so the round with i = 3 lands on the state letter and the round with i = 22 on the
    // start time, counted as /proc counts them. The number conversion then stops at the following
    // space.
    const char* field = line.c_str() + line.rfind(')') + 1;
    for (int i = 3; i <= 22; ++i) field = std::strchr(field, ' ') + 1;
    EXPECT_NE(p->startTime(), 0u);
    EXPECT_EQ(p->startTime(), std::strtoull(field, nullptr, 10));
    // The count is taken before the kill, so waiting for one more means this exit and not an
    // earlier one.
    const size_t exits = pm.exitsSeen();
    pm.killProcess(p, 0, "test");
    ASSERT_TRUE(pm.waitForExits(exits + 1, 20s));
    drain();
    pm.setSimulated(true);
    // The context is the one used for the real launch, so it is the simulated mode, not a missing
    // program, that leaves the start time at zero.
    auto simulated = pm.createApplicationProcess("com.example.simulated", ctx);
    ASSERT_TRUE(simulated);
    EXPECT_EQ(simulated->startTime(), 0u);
    pm.setSimulated(false);
}

TEST_F(SceneServerTest, RealProcessIsLaunchedSuspendedResumedAndSeenToCrash) {
    auto& pm = ProcessManager::sharedInstance();
    auto log = std::make_shared<ProcessLog>();
    pm.addObserver(log);
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    ctx.arguments = {"--hello"};
    ctx.environment = {{"FAKEAPP_MARKER", "m1"}};
    auto p = pm.createApplicationProcess("com.example.fake", ctx);
    ASSERT_TRUE(p);
    EXPECT_GT(p->pid(), 0);
    EXPECT_EQ(pm.applicationProcessForBundleIdentifier("com.example.fake"), p);
    pm.suspend(p);
    // 'T' is the kernel's letter for a stopped process, so this checks the process itself and not
    // just the manager's record of it.
    EXPECT_TRUE(waitForProcState(p->pid(), 'T'));
    pm.resume(p);
    // A resumed app normally sleeps while it waits for work. If 'S' is not seen in time, one look
    // for 'R' accepts an app that is busy.
    EXPECT_TRUE(waitForProcState(p->pid(), 'S') || procState(p->pid()) == 'R');
    ::kill(p->pid(), SIGUSR1);  // the app crashes by itself
    // The exit is first seen away from the main queue; the observer gets its context in the drain
    // that follows, so both steps are needed before the log is read.
    ASSERT_TRUE(pm.waitForExits(1, 20s));
    drain();
    ASSERT_TRUE(log->exit);
    EXPECT_TRUE(log->exit->crashed());
    // The signal sent was SIGUSR1, but the process ended by SIGABRT: it brought itself down, so
    // the exit counts as a crash and not as a kill by the system.
    EXPECT_EQ(log->exit->signal, SIGABRT);
    EXPECT_FALSE(log->exit->terminatedBySystem());
    // Once the exit is handled, the bundle identifier no longer leads to a process.
    EXPECT_EQ(pm.applicationProcessForBundleIdentifier("com.example.fake"), nullptr);
    EXPECT_EQ(log->events, (std::vector<std::string>{"add com.example.fake", "suspended", "background", "exit"}));
    auto text = fakeAppLog("com.example.fake");
    EXPECT_NE(text.find("--hello"), std::string::npos);
    EXPECT_NE(text.find("marker m1"), std::string::npos);
}

TEST_F(SceneServerTest, ExitContextTellsVoluntaryExitFromASystemKill) {
    auto& pm = ProcessManager::sharedInstance();
    auto log = std::make_shared<ProcessLog>();
    pm.addObserver(log);
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    // The app ends by itself at once with status 3, which must be reported as a voluntary exit
    // with that same status.
    ctx.arguments = {"--exit-after-ms", "0", "--status", "3"};
    auto a = pm.createApplicationProcess("com.example.exit", ctx);
    ASSERT_TRUE(a);
    ASSERT_TRUE(pm.waitForExits(1, 20s));
    drain();
    ASSERT_TRUE(log->exit);
    EXPECT_TRUE(log->exit->exitedVoluntarily());
    EXPECT_EQ(log->exit->exitStatus, 3);

    // Without the exit arguments the app does not end by itself in this run, so the exit that
    // follows is the manager's doing.
    ctx.arguments = {};
    auto b = pm.createApplicationProcess("com.example.kill", ctx);
    ASSERT_TRUE(b);
    pm.suspend(b);  // a suspended process is still killed
    pm.killProcess(b, kTerminationReasonMemory, "jetsam");
    // The kill is noted on the process at once, before the exit has been seen.
    EXPECT_TRUE(b->isPendingExit());
    // The number is a running total of exits, not a number still to come: the voluntary exit above
    // was the first, this one is the second.
    ASSERT_TRUE(pm.waitForExits(2, 20s));
    drain();
    EXPECT_TRUE(log->exit->terminatedBySystem());
    EXPECT_TRUE(log->exit->wasMemoryKill());
    // The reason given to killProcess comes back in the exit context, which is how a memory kill
    // can be told from other kills.
    EXPECT_EQ(log->exit->terminationReason, kTerminationReasonMemory);
    EXPECT_FALSE(log->exit->isGracefulTermination());
}

TEST_F(SceneServerTest, MissingExecutableFailsTheLaunch) {
    ExecutionContext ctx;
    ctx.executablePath = (root() / "no-such-program").string();
    std::string error;
    // A failed launch gives no process and puts the reason in the text passed by pointer.
    EXPECT_EQ(ProcessManager::sharedInstance().createApplicationProcess("com.example.none", ctx, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(SceneServerTest, ObserversHearWhenADebuggerAttachesOrDetaches) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto log = std::make_shared<ProcessLog>();
    auto p = pm.createApplicationProcess("com.example.debugme", {});
    ASSERT_TRUE(p);
    // The observer joins after the process was created, so the list holds the debugger changes and
    // no "add" line.
    pm.addObserver(log);
    pm.setBeingDebugged(p, true);
    pm.setBeingDebugged(p, true);  // no change: not told again
    pm.setBeingDebugged(p, false);
    EXPECT_EQ(log->events, (std::vector<std::string>{"debugged", "not debugged"}));
}

TEST_F(SceneServerTest, SimulatedProcessesEndWhenTheTestSays) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto log = std::make_shared<ProcessLog>();
    pm.addObserver(log);
    auto p = pm.createApplicationProcess("com.example.sim", {});
    ASSERT_TRUE(p);
    ExitContext c;
    c.flags = ExitContext::kCrashed;
    // The call only queues the exit: the process counts as running until the main queue is
    // drained.
    pm.simulateExit(p->pid(), c);
    EXPECT_TRUE(p->isRunning()) << "exits arrive on the main queue";
    drain();
    EXPECT_FALSE(p->isRunning());
    EXPECT_TRUE(log->exit->crashed());
}

TEST_F(SceneServerTest, TheApplicationStateServiceFollowsEveryProcessFromLaunchToExit) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto monitor = ApplicationStateMonitor::create(dispatch::Queue::main());
    std::vector<int64_t> states;
    monitor->setHandler([&](const plist::Value& r) {
        // Reports about other applications are passed over. One for this application without a
        // state is kept as -1, so it would spoil the comparison instead of vanishing.
        if (r.getString(kApplicationStateDisplayIDKey) == "com.example.state") states.push_back(r.getInt(kApplicationStateKey).value_or(-1));
    });
    ExecutionContext ctx;
    // Launched behind, the process is first reported as running in the background.
    ctx.foreground = false;
    auto p = pm.createApplicationProcess("com.example.state", ctx);
    ASSERT_TRUE(p);
    drain();
    // Four changes are made before the queue runs again, and all four must be reported, in order:
    // foreground, background, suspended, background. They may not be merged into the last one.
    pm.setForeground(p, true);
    pm.setForeground(p, false);
    pm.suspend(p);
    pm.resume(p);
    drain();
    ExitContext c;
    c.flags = ExitContext::kExitedVoluntarily;
    pm.simulateExit(p->pid(), c);
    drain();
    EXPECT_EQ(states, (std::vector<int64_t>{kApplicationStateBackgroundRunning, kApplicationStateForegroundRunning,
                                            kApplicationStateBackgroundRunning, kApplicationStateSuspended,
                                            kApplicationStateBackgroundRunning, kApplicationStateTerminated}));
    EXPECT_FALSE(ProcessTable::process(p->pid())) << "an ended process is forgotten";
}

TEST_F(SceneServerTest, TheApplicationServiceHandsRequestsToItsDelegateOnTheMainQueue) {
    struct Delegate : ApplicationServiceDelegate {
        std::vector<std::string> calls;
        bool onMain = true;
        void note(std::string c) {
            // Once a single call arrives off the main queue the flag stays false, so one check at
            // the end covers the calls before it.
            onMain = onMain && dispatch::Queue::main()->isCurrent();
            calls.push_back(std::move(c));
        }
        void applicationServiceSetBadgeValue(const plist::Value& v, const std::string& id) override {
            // A value that is not a number is written as -1, so it cannot be mistaken for the
            // badge that was sent.
            note("badge " + id + " " + std::to_string(v.isNumber() ? v.asInt64() : -1));
        }
        plist::Value applicationServiceBadgeValue(const std::string& id) override {
            note("ask " + id);
            return plist::Value(int64_t(7));
        }
        void applicationServiceDeleteAllSnapshots(const std::string& id) override { note("snapshots " + id); }
        void applicationServiceSuspendApplication(const std::string& id) override { note("suspend " + id); }
    };
    auto& service = ApplicationService::sharedInstance();
    std::vector<int64_t> answers;
    // With no delegate set, the question is still answered, with a null value noted here as -1; a
    // caller that waits for the answer is not left hanging.
    service.getBadgeValue("com.example.a", [&](const plist::Value& v) { answers.push_back(v.isNull() ? -1 : 1); });
    service.suspendApplication("com.example.a");
    drain();
    EXPECT_EQ(answers, (std::vector<int64_t>{-1})) << "without a delegate: none, and the rest dropped";
    auto d = std::make_shared<Delegate>();
    service.setDelegate(d);
    // The requests come from a thread of their own. After the join they have all been made, yet no
    // call has reached the delegate: that happens when the main queue is drained, in the order of
    // the requests.
    std::thread caller([&] {
        service.setBadgeValue(plist::Value(int64_t(2)), "com.example.a");
        service.getBadgeValue("com.example.a", [&](const plist::Value& v) { answers.push_back(v.isNumber() ? v.asInt64() : 0); });
        service.deleteAllSnapshots("com.example.a");
        service.suspendApplication("com.example.a");
    });
    caller.join();
    EXPECT_TRUE(d->calls.empty());
    drain();
    EXPECT_EQ(d->calls, (std::vector<std::string>{"badge com.example.a 2", "ask com.example.a", "snapshots com.example.a",
                                                  "suspend com.example.a"}));
    EXPECT_TRUE(d->onMain);
    // The -1 is left from the question asked before there was a delegate; the 7 is what the
    // delegate returned, passed back to the caller's handler.
    EXPECT_EQ(answers, (std::vector<int64_t>{-1, 7}));
}

// Writes the smallest bundle the library accepts: a folder with an information list. The texts go
// into the XML as they are, so they must not need escaping, and the extra text has to be whole key
// and value elements. Calling it again for the same folder replaces the list, which is how a test
// changes an installed application.
void writeApp(const fs::path& dir, const std::string& id, const std::string& name, const std::string& extra = "") {
    fs::create_directories(dir);
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
                                      << "<key>CFBundleDisplayName</key><string>" << name << "</string>"
                                      << "<key>CFBundleExecutable</key><string>App</string>" << extra
                                      << "</dict></plist>";
}

// Writes one text for each application in a call, so the list shows what changed whatever way the
// library groups its reports.
struct LibraryLog : ApplicationLibraryObserver {
    std::vector<std::string> events;
    void applicationsAdded(const std::vector<ApplicationInfoPtr>& a) override {
        for (auto& x : a) events.push_back("added " + x->bundleIdentifier);
    }
    void applicationsModified(const std::vector<ApplicationInfoPtr>& a) override {
        for (auto& x : a) events.push_back("modified " + x->bundleIdentifier);
    }
    void applicationsRemoved(const std::vector<ApplicationInfoPtr>& a) override {
        for (auto& x : a) events.push_back("removed " + x->bundleIdentifier);
    }
    void applicationPlaceholdersInstalled(const std::vector<ApplicationPlaceholder>& p) override {
        for (auto& x : p) events.push_back("installed " + x.bundleIdentifier);
    }
};

TEST_F(SceneServerTest, LibraryReadsThePluginProtocolsOfABundle) {
    fs::path app = root::path("/Applications/Kit.app");
    writeApp(app, "com.example.kit", "Kit");
    auto plugin = [&](const char* folder, const std::string& info) {
        fs::create_directories(app / "PlugIns" / folder);
        std::ofstream(app / "PlugIns" / folder / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << info << "</dict></plist>";
    };
    // B is written before A, but the protocols are expected in the order of A, then B, so the
    // result does not depend on when a plug-in was added.
    plugin("B.appex", "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key><string>com.example.two</string></dict>");
    plugin("A.appex", "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key><string>com.example.one</string></dict>");
    // An extension entry of the wrong type is passed over, and so is the folder without a list
    // below; neither keeps the rest of the bundle from being read.
    plugin("C.appex", "<key>NSExtension</key><string>not a dictionary</string>");
    fs::create_directories(app / "PlugIns" / "D.appex");  // no information list
    auto info = ApplicationLibrary::readBundle(app, kApplicationTypeSystem, nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pluginProtocols, (std::vector<std::string>{"com.example.one", "com.example.two"}));
    fs::remove_all(app / "PlugIns");
    EXPECT_TRUE(ApplicationLibrary::readBundle(app, kApplicationTypeSystem, nullptr)->pluginProtocols.empty());
}

TEST_F(SceneServerTest, LibraryReadsBundlesAndReportsChanges) {
    writeApp(root::path("/Applications/Clock.app"), "com.example.clock", "Clock",
             "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>clock</string></array></dict></array>");
    fs::create_directories(root::path("/Applications/Broken.app"));  // no information list: skipped
    auto& lib = ApplicationLibrary::sharedInstance();
    // The first reading happens before the observer is added, so Clock is known already and is not
    // heard as "added" later.
    auto all = lib.allInstalledApplications();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->type, kApplicationTypeSystem);
    EXPECT_EQ(all[0]->displayName, "Clock");
    EXPECT_EQ(all[0]->executablePath, root::path("/Applications/Clock.app/App"));
    // The bundle declares "clock" in small letters; the lookup does not mind the case.
    EXPECT_EQ(lib.applicationsForURLScheme("CLOCK").size(), 1u);

    auto log = std::make_shared<LibraryLog>();
    lib.addObserver(log);
    // The placeholder has the same identifier as the bundle written next. When the rescan finds
    // that bundle, it reports the placeholder as installed first and the application as added
    // after it.
    lib.addPlaceholder({"com.example.user", "User", 0.5});
    writeApp(root::path("/var/containers/Bundle/Application/U1/User.app"), "com.example.user", "User");
    // The bundle stays where it is and just its display name changes, which makes it modified
    // rather than removed and added.
    writeApp(root::path("/Applications/Clock.app"), "com.example.clock", "Clock 2");
    lib.rescan();
    EXPECT_EQ(log->events, (std::vector<std::string>{"installed com.example.user", "added com.example.user",
                                                     "modified com.example.clock"}));
    // The type follows from the folder: a bundle under /Applications is a system application, one
    // under the container folder belongs to the user.
    EXPECT_EQ(lib.applicationWithBundleIdentifier("com.example.user")->type, kApplicationTypeUser);

    // Starts as true, so the false below shows that the handler ran and was told of the refusal.
    bool done = true;
    lib.uninstallApplication("com.example.clock", [&](bool ok) { done = ok; });
    EXPECT_FALSE(done) << "system applications stay";
    lib.uninstallApplication("com.example.user", [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
    // Uninstalling takes the bundle off the disk as well as out of the library.
    EXPECT_FALSE(fs::exists(root::path("/var/containers/Bundle/Application/U1/User.app")));
    EXPECT_EQ(log->events.back(), "removed com.example.user");
}

TEST_F(SceneServerTest, SystemServiceWithoutDelegateAnswersFailure) {
    int64_t code = -1;
    // Without a delegate the answer comes before the call returns, so the code can be checked with
    // no drain.
    SystemService::sharedInstance().openApplication("x", plist::Value::dictionary({}), {}, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, kOpenApplicationErrorFailed);
    SystemService::sharedInstance().shutdownAndReboot(true);
    EXPECT_EQ(SystemService::sharedInstance().requests(), std::vector<SystemService::Request>{SystemService::Request::Reboot});
}

TEST_F(SceneServerTest, AssertionInvalidationRunsItsHandlerOnce) {
    int calls = 0;
    auto a = ProcessAssertion::create("com.example.a", kProcessAssertionPreventSuspend, 10002, "resume");
    a->setInvalidationHandler([&] { ++calls; });
    EXPECT_EQ(ProcessAssertion::assertionsForBundleIdentifier("com.example.a").size(), 1u);
    a->invalidate();
    // The second call finds the assertion already ended and does nothing; the handler has run once
    // and the registry no longer lists it.
    a->invalidate();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ProcessAssertion::assertionsForBundleIdentifier("com.example.a").empty());
    ProcessAssertion::setRefuseAcquisitionForTests(true);
    bool acquired = true;
    // The refusal is reported before create returns, and the caller still gets an object, not
    // null: one that is not valid.
    auto b = ProcessAssertion::create("com.example.a", 0, 1, "refused", [&](bool ok) { acquired = ok; });
    EXPECT_FALSE(acquired);
    EXPECT_FALSE(b->isValid());
}

// An assertion whose last owner lets go while another thread's lookup holds it for a moment: its
// destructor tells the observer, which must not wait for the lookup's lock. Long identifiers keep
// each lookup inside the lock for a while; before the mend this hung within a second or two.
TEST_F(SceneServerTest, AnAssertionLetGoDuringALookupOnAnotherThreadDoesNotHang) {
    const std::string held = std::string(20000, 'h') + ".held", other = std::string(20000, 'h') + ".other";
    std::atomic<bool> stop{false};
    std::thread looker([&] {
        while (!stop) (void)ProcessAssertion::assertionsForBundleIdentifier(other);
    });
    // Bounded in time as well, so that a loaded machine does not stretch it: the fixed code cannot
    // fail by stopping early.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // At most 300 rounds of 500 assertions are made, or as many rounds as fit in two seconds.
    for (int round = 0; round < 300 && std::chrono::steady_clock::now() < until; ++round) {
        std::vector<std::shared_ptr<ProcessAssertion>> assertions;
        for (int i = 0; i < 500; ++i) assertions.push_back(ProcessAssertion::create(held, kProcessAssertionPreventSuspend, 1, "held"));
        // Dropping the list destroys the assertions whose last owner it is. One that the other
        // thread's lookup holds at that moment is destroyed over there instead, which is the
        // situation this test is after.
        assertions.clear();  // let go while still valid, never invalidated
        ProcessAssertion::create("com.example.prune", kProcessAssertionPreventSuspend, 1, "prune")->invalidate();
    }
    // The flag has to be set before the join, since the lookup loop ends on nothing else.
    stop = true;
    looker.join();
    EXPECT_TRUE(ProcessAssertion::assertionsForBundleIdentifier(held).empty());
}

TEST_F(SceneServerTest, AnAssertionKeepsABackgroundAppRunningAndItsEndLetsTheAppBeSuspended) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto& sm = SceneManager::sharedInstance();
    auto p = pm.createApplicationProcess("com.example.a", ExecutionContext{});
    ASSERT_TRUE(p);
    drain();
    ASSERT_TRUE(p->hasFinishedLaunching());
    SceneSettings front;
    front.backgrounded = false;
    sm.createSceneWithIdentifier("a", "com.example.a", p->pid(), front);
    // The assertion is taken while the app is still in front, so there is no moment behind without
    // something to keep it running.
    auto fetch = ProcessAssertion::create("com.example.a", 33, 10006, "Background Content Fetching (1)");
    // Default settings are backgrounded, so this sends the scene behind.
    sm.updateSceneWithIdentifier("a", SceneSettings{});
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Running) << "the fetch keeps it running behind";
    // Ending the assertion sets off a fresh decision: the scene is behind and nothing holds the
    // process, so it is suspended once the queue has run.
    fetch->invalidate();
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Suspended) << "nothing keeps it running any more";

    // A short resume of the suspended app: it runs while the assertion lasts, even one dropped
    // without being invalidated.
    auto transient = ProcessAssertion::create("com.example.a", 7, 10002, "Quit");
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Running);
    // Letting go of the last reference counts as the end of the assertion, just as invalidate
    // does.
    transient.reset();
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Suspended);

    // An assertion that does not keep a process running wakes nothing.
    auto idle = ProcessAssertion::create("com.example.a", kProcessAssertionAllowIdleSleep, 1, "idle");
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Suspended);
    // In front again, the app runs whatever it holds.
    sm.updateSceneWithIdentifier("a", front);
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Running);
    // Ending an assertion suspends nothing while the app is in front.
    idle->invalidate();
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Running);
    pm.setSimulated(false);
}

// The extension host asks for its assertions by process: they count as the app's own.
TEST_F(SceneServerTest, AnAssertionOnTheProcessKeepsItRunningBehindUntilItEnds) {
    auto& pm = ProcessManager::sharedInstance();
    auto& sm = SceneManager::sharedInstance();
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    auto p = pm.createApplicationProcess("com.example.ext", ctx);
    ASSERT_TRUE(p);
    // A real launch finishes some time after the process is created. The wait sees it happen, and
    // the drain lets the process object take note.
    ASSERT_TRUE(pm.waitForLaunches(1, 20s));
    drain();
    ASSERT_TRUE(p->hasFinishedLaunching());
    SceneSettings front;
    front.backgrounded = false;
    sm.createSceneWithIdentifier("e", "com.example.ext", p->pid(), front);
    auto held = ProcessAssertion::createForProcess(p->pid(), 15, 9, "com.example.ext");
    std::optional<bool> granted;
    // For an assertion on a process the answer comes through the queue, so it is there after the
    // drain and not before.
    held->acquire([&](bool ok) { granted = ok; });
    drain();
    ASSERT_EQ(granted, true);
    sm.updateSceneWithIdentifier("e", SceneSettings{});
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Running);
    // The manager's record says the process runs; this asks the kernel too, so a process stopped
    // by mistake would show.
    EXPECT_NE(procState(p->pid()), 'T');
    held->invalidate();
    drain();
    EXPECT_EQ(p->taskState(), ProcessTaskState::Suspended);
    EXPECT_TRUE(waitForProcState(p->pid(), 'T'));
    const size_t exits = pm.exitsSeen();
    pm.killProcess(p, 0, "test");  // a stopped process is killed too
    ASSERT_TRUE(pm.waitForExits(exits + 1, 20s));
    drain();
    sm.destroyScenesForBundleIdentifier("com.example.ext");
}

// Each case asks for an assertion on a process and follows it from the request to the answer and
// on to its end. In the table, 0x7ffffff0 lies far above the highest pid Linux hands out, so no
// process can have it.
TEST_F(SceneServerTest, ProcessAssertionsAreAnsweredLaterByWhetherTheProcessExists) {
    struct Case {
        const char* name;
        int32_t pid;
        bool refuse;
        bool invalidateFirst;
        bool granted;
    };
    const int32_t self = static_cast<int32_t>(::getpid());
    const Case cases[] = {
        {"running process", self, false, false, true},
        {"no such process", 0x7ffffff0, false, false, false},
        {"pid 0", 0, false, false, false},
        {"refused", self, true, false, false},
        {"invalidated before the answer", self, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each round, so the refused case does not carry over into the next, and the
        // last round leaves it off.
        ProcessAssertion::setRefuseAcquisitionForTests(c.refuse);
        auto a = ProcessAssertion::createForProcess(c.pid, 15, 9, "com.example.ext");
        // Left empty at first, to tell "not answered yet" from a refusal.
        std::optional<bool> answer;
        a->acquire([&](bool ok) { answer = ok; });
        EXPECT_FALSE(answer.has_value());  // held at once, answered later
        // Ending the assertion early does not swallow the answer: the handler still runs in the
        // drain and is told false.
        if (c.invalidateFirst) a->invalidate();
        drain();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.granted);
        EXPECT_EQ(a->isValid(), c.granted);
        EXPECT_EQ(a->pid(), c.pid);
        // An assertion that was not granted leaves the registry by itself, so nothing is listed
        // for its process even before the invalidate below.
        EXPECT_EQ(ProcessAssertion::assertionsForProcess(c.pid).size(), c.granted ? 1u : 0u);
        a->invalidate();
        EXPECT_TRUE(ProcessAssertion::assertionsForProcess(c.pid).empty());
    }
}

}  // namespace
}  // namespace kestros::scene

#include "kestros/scene/EventFocus.h"

namespace {

TEST(EventFocusManager, KeepsWhatTheSystemApplicationSaidPerDisplay) {
    auto& f = kestros::scene::EventFocusManager::sharedInstance();
    EXPECT_FALSE(f.systemAppControlsFocusOnDisplay(7));
    f.setSystemAppControlsFocusOnDisplay(false, 7);
    EXPECT_EQ(f.systemAppControlsFocusOnDisplay(7), false);
    f.setSystemAppControlsFocusOnDisplay(true, 7);
    EXPECT_EQ(f.systemAppControlsFocusOnDisplay(7), true);
    // Nothing was said about this display, so what was said about display 7 must not show here.
    EXPECT_FALSE(f.systemAppControlsFocusOnDisplay(kestros::scene::kMainDisplayID + 100));
    kestros::resetSingletonsForTests();
    // The reference taken before the reset is read again, so the reset has to clear what the
    // manager holds while that reference stays usable.
    EXPECT_FALSE(f.systemAppControlsFocusOnDisplay(7));
}

}  // namespace

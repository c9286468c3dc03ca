// Exits that get no relaunch or no clean-up, and terminations the workspace refuses.

#include <gtest/gtest.h>

#include "WorkspaceTestSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/dispatch/Source.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/WorkspaceEventQueue.h"

namespace {

namespace scene = kestros::scene;

// Looks for a part of a line, so a test need not know what else the line contains.
bool contains(const std::vector<std::string>& lines, const std::string& needle) {
    for (auto& l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

class ProcessExitTest : public WorkspaceTest {
protected:
    // Takes the process identifier from the application, so it must still be running when this is
    // called. The exit is worked off first and the scenes are destroyed in a second step, each
    // followed by its own drain. The flags choose the kind of exit: voluntary, crash or memory
    // kill.
    void exit(const HDRSHLApplicationPtr& a, uint32_t flags) {
        scene::ExitContext c;
        c.flags = flags;
        scene::ProcessManager::sharedInstance().simulateExit(a->pid(), c);
        drain();
        scene::SceneManager::sharedInstance().destroyScenesForBundleIdentifier(a->bundleIdentifier());
        drain();
    }
};

// An application that died in front before it came fully forward would come back in front; not
// while the shell is stopping.
TEST_F(ProcessExitTest, AForegroundRelaunchIsDroppedWhileTheShellStops) {
    installApp("com.example.front");
    startShell(true);
    auto front = app("com.example.front");
    ASSERT_EQ(activate(front), 0);
    // The activation has completed, so the flag is put back by hand to make this look like a death
    // before the application was fully in front. That is what earns it the relaunch.
    front->setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingFinishedLaunchingFrontmost);
    // Has to be set before the exit, because the relaunch is first flagged and then dropped while
    // that exit is being handled.
    HDRSHLWorkspace::setRelaunching(true);
    exit(front, scene::ExitContext::kExitedVoluntarily);
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), "Flagging com.example.front for relaunch"));
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(),
                         "Not actually relaunching com.example.front because we are shutting down"));
    EXPECT_FALSE(front->process());
    // These are the names of events that have run. Neither the relaunch nor the clean-up may be
    // among them.
    auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "RelaunchAfterApplicationExited = com.example.front"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "ApplicationExited = com.example.front"), names.end())
        << "no clean-up either while stopping";
    EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), "No transaction needed for exiting app."));
    // Set through a static call, so it is turned off again before the test ends.
    HDRSHLWorkspace::setRelaunching(false);
}

// An auto-relaunching application that crashes twice under memory pressure before its turn waits in the list once.
TEST_F(ProcessExitTest, AnApplicationIsPendedForAutoLaunchOnlyOnce) {
    installApp("com.example.voip", true, "<key>UIBackgroundModes</key><array><string>voip</string></array>");
    startShell(true);
    auto a = app("com.example.voip");
    // The background mode in the property list and this setting together prepare the application
    // for automatic relaunch.
    a->_setAutoLaunchForVoIP(true);
    // Comes before the crashes, so that each relaunch is put off instead of being carried out.
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryWarning);
    drain();
    // The second round starts the application by hand, since its own relaunch is still waiting.
    // The second crash then finds it in the list already, and the size must stay 1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(workspace->activateApplicationSuspended(a));
        drain();
        ASSERT_TRUE(a->process());
        exit(a, scene::ExitContext::kCrashed);
    }
    ASSERT_TRUE(workspace->applicationsToRelaunch());
    EXPECT_EQ(workspace->applicationsToRelaunch()->size(), 1u);
    EXPECT_TRUE(logs().contains("Memory level is not normal or this app was killed by jetsam. Pending auto-relaunch of 'com.example.voip'."));
    // Normal memory and 15 s of test time bring the relaunch, which also removes the list and the
    // timer.
    kestros::dispatch::simulateMemoryPressure(kestros::dispatch::kMemoryNormal);
    drain();
    advance(std::chrono::seconds(15));
    EXPECT_TRUE(a->process());
    EXPECT_FALSE(workspace->applicationsToRelaunch()) << "the list goes with its last application";
    EXPECT_FALSE(workspace->hasRelaunchTimer());
}

// An application killed for memory makes the shell hear the memory warning, and the records it
// has built give back their cached bundles.
TEST_F(ProcessExitTest, AMemoryKillMakesTheBuiltRecordsDropTheirCaches) {
    installApp("com.example.big");
    installApp("com.example.other");
    startShell(true);
    auto big = app("com.example.big");
    auto other = app("com.example.other");
    // bundle() fills the cache and hasCachedBundle() reports on it, so the call comes first to
    // give the memory warning something to drop.
    ASSERT_TRUE(other->bundle());
    ASSERT_TRUE(other->hasCachedBundle());
    ASSERT_TRUE(workspace->activateApplicationSuspended(big));
    drain();
    // The crash serves as the comparison: the same application ends in the same way except for the
    // flag, and the cache of the other record survives.
    exit(big, scene::ExitContext::kCrashed);
    EXPECT_TRUE(other->hasCachedBundle()) << "a crash is no memory warning";
    // Started again because the crash ended its process and the next exit needs one.
    ASSERT_TRUE(workspace->activateApplicationSuspended(big));
    drain();
    exit(big, scene::ExitContext::kMemoryKill);
    EXPECT_FALSE(other->hasCachedBundle());
    EXPECT_TRUE(other->bundle()) << "made again on the next use";
}

TEST_F(ProcessExitTest, AnExitOfAProcessWithoutARecordIsOnlyLogged) {
    startShell(true);
    auto& pm = scene::ProcessManager::sharedInstance();
    // Created directly in the process manager without installing an application, so the workspace
    // has no record for it. The fixture's exit() cannot be used here, since it takes an
    // application.
    auto p = pm.createApplicationProcess("com.example.stranger", {});
    ASSERT_TRUE(p);
    int exits = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
                                                                                  [&](auto&) { ++exits; });
    pm.simulateExit(p->pid(), scene::ExitContext{});
    drain();
    EXPECT_TRUE(logs().contains("An application that system is not tracking with bundle identifier com.example.stranger just exited."));
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), "No transaction needed for exiting app."));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ProcessExitTest, TheShellItselfAndNoApplicationAreNeverTerminated) {
    installApp("com.quillon.Whirlex");
    startShell(true);
    auto shellRecord = app("com.quillon.Whirlex");
    ASSERT_TRUE(shellRecord);
    // Counts events that have already run, so the second reading is taken after drain(): a queued
    // termination would have run by then and raised the number.
    auto pending = [] { return scene::WorkspaceEventQueue::sharedInstance().executedEventNames().size(); };
    auto before = pending();
    // The caller's description has to reach the log even though the request is refused, which the
    // check for "by a test" shows.
    workspace->terminateApplication(shellRecord, scene::kTerminationReasonWatchdog, false, std::string("by a test"));
    workspace->terminateApplication(nullptr, scene::kTerminationReasonWatchdog, false, std::nullopt);
    drain();
    EXPECT_EQ(pending(), before) << "no termination event was queued";
    EXPECT_TRUE(logs().contains("The workspace was told to terminate the system application"));
    EXPECT_TRUE(logs().contains("by a test"));
    EXPECT_TRUE(logs().contains("The workspace was told to terminate a nil application"));
}

}  // namespace

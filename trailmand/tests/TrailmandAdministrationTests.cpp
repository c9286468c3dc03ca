// The administrative client against the daemon under the launcher, as an administrator meets them:
// who is refused, the status text, a fake received activity found as the best one, and the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kJobTemplate = "trailmand/jobs/com.quillon.trailmand.plist";
constexpr const char* kRefusal =
    "*** Attempt to access adminstrative interface fror process pid=";

using kestros::testing::ChildProcess;
using kestros::testing::ToolRun;

// Runs a tool to its end on the test's root, its standard error with its output; as a device user
// when uid is not 0.
ToolRun runProgram(const char* program, const fs::path& root, std::vector<std::string> args, uid_t uid = 0) {
    ChildProcess::Options options{.environment = {{"KESTROS_ROOT", root.string()}}, .mergeStandardError = true};
    if (uid != 0) options.user = uid;
    return ChildProcess::run(program, args, std::move(options));
}

class TrailmandAdministrationTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        auto job = kestros::testing::ProcessHarness::jobFromTemplate(kJobTemplate, TRAILMAND_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(harness.waitForOutput(kLabel, ": Starting up, ")) << harness.output(kLabel);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- trailmand ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        ThreadedDeviceTest::TearDown();
    }
    ToolRun tool(std::vector<std::string> args, uid_t uid = 0) {
        args.insert(args.begin(), {"--timeout", "20"});
        return runProgram(TRAILMANDCTL_BINARY, root(), std::move(args), uid);
    }
    kestros::testing::ProcessHarness harness;
};

TEST_F(TrailmandAdministrationTest, ADeviceUserWithoutTheEntitlementIsRefused) {
    // A device user must reach the root's sockets to be refused by the daemon rather than by the
    // file system.
    kestros::testing::openPathToOtherUsers(root());
    auto refused = tool({"status"}, 501);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.output.find("Manager status:"), std::string::npos) << refused.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, kRefusal)) << refused.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, "which doesn't have the com.quillon.private.basilane.lstrailmand.admininterface "
                                              "entitlement."));
}

TEST_F(TrailmandAdministrationTest, StatusAFakeActivityFoundAsTheBestAndTheEnd) {
    auto status = tool({"status"});
    ASSERT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(status.output.rfind("Manager status: pid=" + std::to_string(harness.pid(kLabel)), 0), 0u) << status.output;

    const std::string uuid = "CAFE0001-7E57-4A11-8000-00000000B357";
    auto injected = tool({"inject", uuid, "1", "com.quillon.notes.editing", "Harlow Quay", "0a0b0c", "0"});
    ASSERT_EQ(injected.status, 0) << injected.output;
    for (const char* best : {"best", "BEST"}) {
        auto found = tool({"find", best});
        EXPECT_EQ(found.status, 0) << found.output;
        EXPECT_EQ(found.output, uuid + "\n") << best;
    }
    auto echoed = tool({"nop", "still here"});
    EXPECT_EQ(echoed.output, "still here\n");

    const int pid = harness.pid(kLabel);
    auto ended = tool({"terminate"});
    EXPECT_EQ(ended.status, 0) << ended.output;
    ASSERT_TRUE(harness.launcher().waitUntil(
        [&] {
            auto job = harness.launcher().job(kLabel);
            return job && job->pid != pid && !job->lastExit.empty();
        },
        kestros::testing::ProcessHarness::kWait));
    auto job = harness.launcher().job(kLabel);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->lastExit, "exited 0");
    EXPECT_EQ(job->lastExitCode, 0);
}

TEST_F(TrailmandAdministrationTest, AnAdministratorsDebugSwitchTakesEffectWithoutARestart) {
    auto before = tool({"status"});
    ASSERT_EQ(before.status, 0) << before.output;
    EXPECT_EQ(before.output.find("\nLOGGING "), std::string::npos) << before.output;
    auto written = runProgram(KESTROSCTL_PROGRAM, root(),
                              {"defaults", "write", "com.quillon.basilane.trailmand", "EnableDebugging", "-bool",
                               "YES"});
    ASSERT_EQ(written.status, 0) << written.output;
    ASSERT_TRUE(harness.waitForOutput(kLabel, "configuration reloaded (debugging on")) << harness.output(kLabel);
    auto after = tool({"status"});
    EXPECT_NE(after.output.find("\nLOGGING "), std::string::npos) << after.output;
}

// The system's posters reach the handlers of the running daemon: the power controller's word that
// the user went idle or came back, the battery saver (heard on the main queue, which only the main
// run loop serves) and the shell's lock state; each shows in the status text.
TEST_F(TrailmandAdministrationTest, TheRunningDaemonHearsTheUserActivityTheBatterySaverAndTheLock) {
    struct Step {
        const char* what;
        std::vector<std::vector<std::string>> commands;  // kestrosctl command lines
        const char* text;
        bool shown;
    };
    constexpr const char* kSaver = "com.quillon.system.batterysavermode";
    constexpr const char* kLock = "com.quillon.leapdeck.lockstate";
    const Step steps[] = {
        {"the user goes idle", {{"power", "user", "idle"}}, "advertisements suspended=YES", true},
        {"the user comes back", {{"power", "user", "active"}}, "advertisements suspended=NO", true},
        {"battery saver on", {{"notify", "set-state", kSaver, "1"}, {"notify", "post", kSaver}}, " batterySaverMode:YES",
         true},
        {"battery saver off", {{"notify", "set-state", kSaver, "0"}, {"notify", "post", kSaver}}, " batterySaverMode:YES",
         false},
        {"locked", {{"notify", "set-state", kLock, "1"}, {"notify", "post", kLock}}, " locked:YES", true},
        {"unlocked", {{"notify", "set-state", kLock, "0"}, {"notify", "post", kLock}}, " locked:YES", false},
    };
    auto status = tool({"status"});
    ASSERT_EQ(status.status, 0) << status.output;
    ASSERT_NE(status.output.find("advertisements suspended=NO"), std::string::npos) << status.output;
    for (const auto& step : steps) {
        for (const auto& command : step.commands) {
            auto run = runProgram(KESTROSCTL_PROGRAM, root(), command);
            ASSERT_EQ(run.status, 0) << step.what << ": " << run.output;
        }
        // The handler runs in the daemon a little later; the status text says when it has.
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < until) {
            status = tool({"status"});
            seen = (status.output.find(step.text) != std::string::npos) == step.shown;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(seen) << step.what << "\n" << status.output;
    }
}

TEST_F(TrailmandAdministrationTest, BadUsageIsRefusedByTheToolItself) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"uuids", "-1"}, {"inject", "x", "1", "a.b", "t", "zz"}, {"start-ping", "soon"}}) {
        auto run = tool(args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("usage: trailmandctl"), std::string::npos) << run.output;
    }
}

// The shell's process table lives in another process: the daemon follows the front app from what
// that process publishes, as its status shows.
TEST_F(TrailmandAdministrationTest, TheFrontAppIsLearnedFromAnotherProcessesTable) {
    auto frontInStatus = [&](const std::string& front) {
        const auto deadline = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        std::string last;
        do {
            last = tool({"status"}).output;
            if (last.find("activities front:" + front + "\n") != std::string::npos) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "front is not " << front << ":\n" << last;
        return false;
    };
    ASSERT_TRUE(frontInStatus("-"));
    // Only a program with the right to publish the table is heard.
    ASSERT_TRUE(kestros::testing::entitle(
        APPSTATE_PUBLISHER_PROGRAM,
        kestros::plist::Value::dictionary({{"com.quillon.scene.publisher", kestros::plist::Value(true)}})));
    auto moved = runProgram(APPSTATE_PUBLISHER_PROGRAM, root(), {"7301=foreground:com.quillon.Notes"});
    ASSERT_EQ(moved.status, 0) << moved.output;
    EXPECT_TRUE(frontInStatus("com.quillon.Notes"));
    moved = runProgram(APPSTATE_PUBLISHER_PROGRAM, root(), {"7301=background:com.quillon.Notes"});
    ASSERT_EQ(moved.status, 0) << moved.output;
    EXPECT_TRUE(frontInStatus("-"));
}

}  // namespace


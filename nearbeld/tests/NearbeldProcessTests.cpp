// nearbeld under the launcher from its own job description, with a client process: the state
// feature's first answer, file logging switched on by the debug preference and a user signal,
// and a client whose death undoes its feature.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"
#include "NearbeldTestProgram.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kStateOn = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOn"})";

// A client process whose standard output the test reads line by line; its standard input stays
// open until it is stopped. The copy installed in the root when the test entitled it.
struct ClientProcess : nearbeld::testing::Program {
    ClientProcess(const fs::path& root, std::vector<std::string> args)
        : Program(kestros::testing::installedProgram(NEARBELDCTL_BINARY, root), std::move(args),
                  {{"KESTROS_ROOT", root.string()}}, SIGKILL) {}
};

using kestros::testing::waitForFileText;
// The daemon's log file so far.
std::string readFile(const fs::path& p) { return kestros::testing::readTextFile(p); }

class NearbeldUnderLauncherTest : public nearbeld::testing::NearbeldLauncherTest {
protected:
    void SetUp() override {
        NearbeldLauncherTest::SetUp();
        startDaemon();
    }
    fs::path logFile() const { return kestros::root::path("/var/mobile/Library/Logs/Bluetooth") / "nearbeld.log"; }
};

TEST_F(NearbeldUnderLauncherTest, AStateClientIsAnsweredAtOnceWithTheRadioOn) {
    ClientProcess client(root(), {"connect", "kNBRSTATE", "--name", "wristclient"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), kStateOn);
}

TEST_F(NearbeldUnderLauncherTest, ShouldLogAndTheUserSignalTurnFileLoggingOnAndAClientsDeathUndoesItsFeature) {
    {
        ClientProcess first(root(), {"connect", "kNBRSTATE", "--name", "firstclient"});
        ASSERT_EQ(first.readLine(), kStateOn);
    }
    EXPECT_EQ(readFile(logFile()).find("nearbeld logging began"), std::string::npos);

    ASSERT_TRUE(kestros::prefs::setValue("ShouldLog", kestros::plist::Value(true), "com.quillon.nearbeld.debug",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    const int daemon = harness.pid(kLabel);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGUSR1), 0);
    ASSERT_TRUE(waitForFileText(logFile(), "nearbeld logging began")) << readFile(logFile());
    EXPECT_EQ(harness.pid(kLabel), daemon) << "without a restart";

    ClientProcess client(root(), {"connect", "kNBRSTATE", "--name", "wristclient"});
    ASSERT_EQ(client.readLine(), kStateOn);
    ASSERT_TRUE(waitForFileText(logFile(), "Created NBRSTATE object for wristclient")) << readFile(logFile());
    client.kill(SIGKILL);
    EXPECT_TRUE(waitForFileText(logFile(), "Cancelling the connection (QPC_ERROR_CONNECTION_INVALID) for object: NBRStateTracker"))
        << readFile(logFile());
    EXPECT_TRUE(waitForFileText(logFile(), "QPC Connection from wristclient died")) << readFile(logFile());
    EXPECT_TRUE(waitForFileText(logFile(), "wristclient's NBRStateTracker going away")) << readFile(logFile());
}

// The tool's answer to arguments it cannot send: its exit status and what it wrote (its usage on
// standard error). No daemon is needed: nothing is sent.
struct ToolRun {
    int status = -1;
    std::string error;
};
ToolRun runTool(std::vector<std::string> args) {
    const auto run = kestros::testing::ChildProcess::run(NEARBELDCTL_BINARY, args, {.mergeStandardError = true});
    return {run.status, run.output};
}

TEST(NearbeldctlTest, ArgumentsItCannotSendAreRefusedWithUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"send", "n=99999999999999999999"}, "n: 99999999999999999999 does not fit a 64-bit integer"},
        {{"send", "n=-99999999999999999999"}, "does not fit a 64-bit integer"},
        {{"connect", "kNBRSTATE", "=1"}, "usage: nearbeldctl"},
        {{"send"}, "usage: nearbeldctl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto args = c.args;
        args.insert(args.begin(), {"--root", ::testing::TempDir()});
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 2) << run.error;
        EXPECT_NE(run.error.find(c.said), std::string::npos) << run.error;
    }
}

// An entitled accessory client hears the radio's state from its feature at once.
TEST_F(NearbeldUnderLauncherTest, AHomeAccessoryClientGetsThePowerStateFirst) {
    ASSERT_TRUE(kestros::testing::entitle(
        "nearbeldctl", kestros::plist::Value::dictionary({{"com.quillon.nearbeld-domilo", kestros::plist::Value(true)}})));
    ClientProcess client(root(), {"connect", "kNBRDOMILO", "--name", "porchapp"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
}

}  // namespace

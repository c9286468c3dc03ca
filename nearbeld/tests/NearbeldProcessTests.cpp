// nearbeld under the launcher from its own job description, with a client process: the state
// feature's first answer, file logging switched on by the debug preference and a user signal,
// and a client whose death undoes its feature.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::testing::ProcessHarness;

constexpr const char* kLabel = "com.quillon.nearbeld";
constexpr const char* kJobTemplate = "nearbeld/jobs/com.quillon.nearbeld.plist";
constexpr const char* kStateOn = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOn"})";

// A client process whose standard output the test reads line by line; its standard input stays
// open until it is stopped.
class ClientProcess {
public:
    ClientProcess(const fs::path& root, std::vector<std::string> args) {
        args.insert(args.begin(), NEARBELDCTL_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string rootVariable = "KESTROS_ROOT=" + root.string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
        env.push_back(rootVariable.data());
        env.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~ClientProcess() {
        kill(SIGKILL);
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
    }
    int pid() const { return pid_; }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() {
        const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return {};
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, size_t(n));
        }
        const auto end = buffer_.find('\n');
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1, in_ = -1;
    std::string buffer_;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls a file the daemon writes, on the real clock of the other process.
bool waitForFileText(const fs::path& p, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
    while (readFile(p).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class NearbeldUnderLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, NEARBELD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- nearbeld ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        ThreadedDeviceTest::TearDown();
    }
    fs::path logFile() const { return kestros::root::path("/var/mobile/Library/Logs/Bluetooth") / "nearbeld.log"; }
    ProcessHarness harness;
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

// The tool's answer to arguments it cannot send: its exit status and what it wrote on standard
// error. No daemon is needed: nothing is sent.
struct ToolRun {
    int status = -1;
    std::string error;
};
ToolRun runTool(std::vector<std::string> args) {
    args.insert(args.begin(), NEARBELDCTL_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun run;
    int err[2];
    if (pipe(err) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    char chunk[512];
    for (ssize_t n; spawned && (n = read(err[0], chunk, sizeof chunk)) > 0;) run.error.append(chunk, size_t(n));
    close(err[0]);
    int status = 0;
    if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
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
    fs::path entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/nearbeldctl.plist");
    fs::create_directories(entitlements.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        entitlements, kestros::plist::Value::dictionary({{"com.quillon.nearbeld-domilo", kestros::plist::Value(true)}}),
        kestros::plist::Format::Xml));
    ClientProcess client(root(), {"connect", "kNBRDOMILO", "--name", "porchapp"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
}

}  // namespace

// The hardware manager's client tool against the daemon under the launcher, run as a device user
// as a developer runs it: refused without the entitlement, the information with it, a
// field-detect session that hears the simulated field go on and off as another process sees it
// posted, a UICC session from start to end, and its usage errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;

constexpr const char* kLabel = "com.quillon.tapnard";
constexpr const char* kJobTemplate = "tapnard/jobs/com.quillon.tapnard.plist";
constexpr uid_t kDeviceUser = 501;

// A program on the test's root, as the device user when asked, whose standard output and error
// the test reads line by line and whose standard input it may close; stopped when the object goes.
class Program {
public:
    Program(const fs::path& root, const std::string& program, std::vector<std::string> args, bool asDeviceUser) {
        std::vector<std::string> command;
        if (asDeviceUser)
            command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kDeviceUser),
                       "--regid=" + std::to_string(kDeviceUser), "--clear-groups", "--"};
        command.push_back(program);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(a.data());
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
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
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
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        closeInput();
    }
    // setpriv runs the program in its own place, so that the signal reaches the program itself.
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() {
        const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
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
    // Everything it prints until it ends, and its exit status (-1 when it did not exit by itself).
    int finish(std::string* all) {
        for (std::string line = readLine(); !line.empty(); line = readLine()) *all += line + "\n";
        *all += buffer_;
        buffer_.clear();
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1, in_ = -1;
    std::string buffer_;
};

struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun runToEnd(const fs::path& root, const std::string& program, std::vector<std::string> args, bool asDeviceUser) {
    Program p(root, program, std::move(args), asDeviceUser);
    p.closeInput();
    ToolRun r;
    r.status = p.finish(&r.output);
    return r;
}

// Lines another process hears, in arrival order.
class Heard {
public:
    void add(const std::string& line) {
        std::lock_guard l(m_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    bool waitFor(const std::string& line) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, ProcessHarness::kWait,
                                 [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class TapnardctlProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The device user must reach the root's sockets and files to be judged by the daemon
        // rather than refused by the file system.
        for (fs::path p = root(); p != p.root_path(); p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
        }
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- tapnard ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        ThreadedDeviceTest::TearDown();
    }
    // The tool's entitlement, as root install gives it from the tool's own declaration.
    void entitleTool() {
        auto declared = kestros::plist::readFile(fs::path(TAPNARD_SOURCE_DIR) / "tools/tapnardctl.entitlements.plist");
        ASSERT_TRUE(declared) << declared.error().description();
        auto path = kestros::root::path("/System/Library/Kestros/Entitlements/tapnardctl.plist");
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, *declared, kestros::plist::Format::Xml));
        ::chmod(path.c_str(), 0644);
    }
    ToolRun kestrosctlNfc(std::vector<std::string> args) {
        args.insert(args.begin(), "nfc");
        return runToEnd(root(), KESTROSCTL_PROGRAM, std::move(args), false);
    }
    ProcessHarness harness;
};

TEST_F(TapnardctlProcessTest, WithoutTheEntitlementTheToolIsRefused) {
    auto refused = runToEnd(root(), TAPNARDCTL_PROGRAM, {"info"}, true);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.output.find("controller: silicon"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("tapnardctl: the daemon could not be reached, refused this tool or went away"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, " missing entitlement: com.quillon.tapnard.hwmanager"))
        << harness.output(kLabel);
}

TEST_F(TapnardctlProcessTest, InfoPrintsTheControllerBoosterAndSecureElementOneLineEach) {
    entitleTool();
    auto info = runToEnd(root(), TAPNARDCTL_PROGRAM, {"info"}, true);
    ASSERT_EQ(info.status, 0) << info.output << harness.output(kLabel);
    auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
    ASSERT_TRUE(scenario);
    char firmware[32];
    std::snprintf(firmware, sizeof firmware, " firmware 0x%x ", unsigned(scenario->controller.firmwareVersion));
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = info.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(info.output.substr(at, end - at));
    ASSERT_GE(lines.size(), 3u) << info.output;
    EXPECT_EQ(lines[0].rfind("controller: silicon ", 0), 0u) << info.output;
    EXPECT_NE(lines[0].find(firmware), std::string::npos) << info.output;
    EXPECT_EQ(lines[1].rfind("booster: ", 0), 0u) << info.output;
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("secure element", 0), 0u) << info.output;
}

TEST_F(TapnardctlProcessTest, AFieldDetectSessionPrintsTheFieldGoingOnAndOffAsAnotherProcessSeesItPosted) {
    entitleTool();
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    auto heard = std::make_shared<Heard>();
    auto queue = kestros::dispatch::Queue::createSerial("tapnardctl.tests.field");
    int onToken = -1, offToken = -1;
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.on", &onToken, queue,
                                                        [heard](int) { heard->add("posted on"); }),
              kestros::notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(kestros::notify::notify_register_dispatch("com.quillon.fjordel.field.off", &offToken, queue,
                                                        [heard](int) { heard->add("posted off"); }),
              kestros::notify::NOTIFY_STATUS_OK);

    Program tool(root(), TAPNARDCTL_PROGRAM, {"field-detect"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);
    auto on = kestrosctlNfc({"field", "on"});
    EXPECT_EQ(on.status, 0) << on.output;
    EXPECT_EQ(tool.readLine(), "field 1") << harness.output(kLabel);
    EXPECT_TRUE(heard->waitFor("posted on"));
    auto off = kestrosctlNfc({"field", "off"});
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(tool.readLine(), "field 0") << harness.output(kLabel);
    EXPECT_TRUE(heard->waitFor("posted off"));

    // Standard input closed: the tool ends its session and goes.
    tool.closeInput();
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
    EXPECT_EQ(rest, "ended\n");
    kestros::notify::notify_cancel(onToken);
    kestros::notify::notify_cancel(offToken);
}

TEST_F(TapnardctlProcessTest, AUICCSessionStartsAndEndsWhenTheToolIsStopped) {
    entitleTool();
    Program tool(root(), TAPNARDCTL_PROGRAM, {"uicc"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);
    ASSERT_TRUE(harness.waitForOutput(kLabel, "uicc = 2")) << harness.output(kLabel);
    // Told to stop rather than given end of input: the session still ends before the tool goes.
    tool.signal(SIGTERM);
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
    EXPECT_EQ(rest, "ended\n");
    // Its end gave the UICC's routing back.
    EXPECT_TRUE(harness.waitForOutput(kLabel, "uicc = 0")) << harness.output(kLabel);
}

TEST_F(TapnardctlProcessTest, BadUsageIsToldWithTheUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{}, "usage: tapnardctl"},
        {{"scan"}, "tapnardctl: unknown command scan"},
        {{"info", "now"}, "tapnardctl: info takes no arguments"},
        {{"--timeout", "soon", "info"}, "tapnardctl: --timeout wants a number of seconds above 0, not soon"},
        {{"--verbose", "1", "info"}, "tapnardctl: unknown option --verbose"},
        {{"--root"}, "usage: tapnardctl"},
    };
    for (const auto& c : cases) {
        auto run = runToEnd(root(), TAPNARDCTL_PROGRAM, c.args, false);
        SCOPED_TRACE(c.said);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("usage: tapnardctl"), std::string::npos) << run.output;
    }
}

}  // namespace

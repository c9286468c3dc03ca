// A payment terminal played by the simulated controller in front of the daemon under the
// launcher: the controller's transaction payloads reach the daemon's decoder, a payload too short
// for its header is dropped with a log line and nothing else, and the field the terminal brings
// is seen by a field-detect client in another process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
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

class TerminalProcessTest : public kestros::testing::ThreadedDeviceTest {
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

TEST_F(TerminalProcessTest, ATerminalsPaymentReachesTheDaemonsDecoderAndAShortPayloadIsDropped) {
    entitleTool();
    // A field-detect client keeps the controller open and hears the terminal's field.
    Program tool(root(), TAPNARDCTL_PROGRAM, {"field-detect"}, true);
    ASSERT_EQ(tool.readLine(), "started") << harness.output(kLabel);

    // Cut after its header's status: logged by its length and dropped; the daemon goes on.
    auto cut = kestrosctlNfc({"transaction", "A0000000041010", "020190"});
    EXPECT_EQ(cut.status, 0) << cut.output;
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Invalid length: {length = 3}")) << harness.output(kLabel);

    // An end without a type from the refund scheme, as such a terminal's applet reports it.
    auto pay = kestrosctlNfc({"pay", "A0000000031010", "2500", "978", "type=none", "result=0000", "informative=0100"});
    EXPECT_EQ(pay.status, 0) << pay.output;
    EXPECT_EQ(tool.readLine(), "field 1") << harness.output(kLabel);
    // Then the terminal's type A polling, and its field going once the loss is believed.
    EXPECT_EQ(tool.readLine(), "technology 0x1 mode 0x4") << harness.output(kLabel);
    EXPECT_EQ(tool.readLine(), "field 0") << harness.output(kLabel);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "Re-typing as refund...")) << harness.output(kLabel);

    tool.closeInput();
    std::string rest;
    EXPECT_EQ(tool.finish(&rest), 0) << rest;
}

}  // namespace

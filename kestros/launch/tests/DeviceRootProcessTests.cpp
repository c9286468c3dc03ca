// The whole device from a device root laid out by `kestrosctl root install`, with the build folder
// closed to the device's users (as a checkout in a 0700 home is): every program runs as its user
// from the root's own copy and serves.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/log/Log.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = testing::ProcessHarness::kWait;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The uid a running process has, from /proc.
int uidOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Uid:", 0) == 0) return std::atoi(line.c_str() + 4);
    return -1;
}

class DeviceRootProcessTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "starting programs as the device's users needs root";
        ::setenv("KESTROS_ROOT", root().c_str(), 1);
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        if (root::closedFolderAboveRoot()) GTEST_SKIP() << "the temporary root lies under a folder the device's users cannot pass";

        // A build folder only its owner may enter, holding the build's programs.
        std::string tmpl = (fs::temp_directory_path() / "kestros-private-build-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        build_ = tmpl;
        ASSERT_EQ(::chmod(build_.c_str(), 0700), 0);
        // Every program of the build, so that a job whose program the table does not name is seen too.
        for (const auto& e : fs::directory_iterator(KESTROS_BIN_DIR)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            ASSERT_TRUE(placeFile(e.path(), build_ / "bin" / name)) << name;
        }
    }
    void TearDown() override {
        std::error_code ec;
        if (!build_.empty()) fs::remove_all(build_, ec);
        ThreadedDeviceTest::TearDown();
    }

    // The real installer, as scripts/run calls it; its output.
    std::string rootInstall() {
        std::vector<std::string> args = {"kestrosctl", "--root", root().string(), "root", "install",
                                         "--build", build_.string(), "--source", KESTROS_SOURCE_DIR};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = root() / "install.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, KESTROS_CTL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        int status = 0;
        if (spawned == 0) ::waitpid(pid, &status, 0);
        std::string text = readFile(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return text;
    }

    fs::path build_;
};

TEST_F(DeviceRootProcessTest, EveryProgramRunsAsItsUserFromTheRootAndServes) {
    // The device's users cannot reach the build's programs at all.
    ASSERT_TRUE(root::whyCannotExecute(build_ / "bin/Telvane", 25, 25).has_value());

    // A root as scripts/run lays it out: root install writes no by-name marker, so only the
    // programs it installed are entitled by their names.
    const fs::path byName = root::path("/System/Library/Kestros/Entitlements/.by-name");
    fs::remove(byName);
    std::string installed = rootInstall();
    EXPECT_EQ(installed.find("warning"), std::string::npos) << installed;
    EXPECT_FALSE(fs::exists(byName));

    // Nothing in the root names the build folder or the source tree.
    auto jobs = loadJobDescriptions();
    ASSERT_FALSE(jobs.empty());
    std::map<std::string, JobDescription> byLabel;
    for (const auto& job : jobs) {
        byLabel[job.label] = job;
        std::string text = readFile(root::path("/System/Library/LaunchDaemons/" + job.label + ".plist"));
        EXPECT_EQ(text.find(build_.string()), std::string::npos) << job.label;
        EXPECT_EQ(text.find(KESTROS_BIN_DIR), std::string::npos) << job.label;
        EXPECT_EQ(text.find(KESTROS_SOURCE_DIR), std::string::npos) << job.label;
        EXPECT_TRUE(fs::is_regular_file(root::path(job.program))) << job.label << ": " << job.program;
    }

    testing::ProcessHarness harness;
    Launcher& launcher = harness.launcher();
    ASSERT_TRUE(harness.start());
    // What each program says once it serves; the IMS agent answers the telephony daemon's
    // registration, the installation helper comes up for the installation daemon's connection.
    struct Serving {
        const char* label;
        const char* text;
    };
    const Serving serving[] = {
        {"com.quillon.telvane", "Telvane Started."},
        {"com.quillon.telvane", "Received a reply to client registration request"},
        {"com.quillon.whirlex", "launch finished; serving"},
        {"com.quillon.placerd", "Listening on com.quillon.mobile.placerd"},
        {"com.quillon.PlaceronHelperService", "Serving com.quillon.PlaceronHelperService"},
        {"com.quillon.dialwick.ringwardd", "ringwardd launched"},
    };
    // The call daemon starts on demand: nothing asks for it on an idle device.
    if (byLabel.count("com.quillon.dialwick.ringwardd")) {
        ASSERT_TRUE(launcher.startJob("com.quillon.dialwick.ringwardd"));
    }
    for (const Serving& s : serving) {
        if (!byLabel.count(s.label)) continue;  // not part of this build
        EXPECT_TRUE(harness.waitForOutput(s.label, s.text)) << s.label << " never said \"" << s.text << "\":\n"
                                                           << harness.output(s.label);
    }

    // Every job started, as its user, from the root's copy; none was refused.
    for (const auto& job : jobs) {
        if (launcher.job(job.label)->starts == 0) {
            ASSERT_TRUE(launcher.startJob(job.label)) << job.label;
        }
        ASSERT_TRUE(launcher.waitUntil([&] { return launcher.job(job.label)->starts > 0; }, kWait)) << job.label;
        auto status = launcher.job(job.label);
        EXPECT_NE(status->lastExitCode, 126) << job.label;
        EXPECT_NE(status->lastExitCode, 127) << job.label;
        if (status->state != JobState::Running) continue;  // an idle exit since
        auto user = root::user(job.userName.empty() ? "root" : job.userName);
        ASSERT_TRUE(user) << job.label;
        EXPECT_EQ(uidOf(status->pid), int(user->uid)) << job.label;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(status->pid) + "/exe", ec), root::path(job.program))
            << job.label;
        // Its working folder is the device's "/", not this test's (the build folder).
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(status->pid) + "/cwd", ec), root()) << job.label;
    }
    EXPECT_FALSE(logs().contains("cannot start"));
    // No program of the device relied on being trusted by name.
    for (const auto& e : fs::directory_iterator(root::path("/var/log"))) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(readFile(e.path()).find("is not an installed program"), std::string::npos) << e.path();
    }
}

TEST_F(DeviceRootProcessTest, AJobWhoseUserCannotReachItsProgramIsToldOnceWithWhoWhyAndTheFix) {
    // A job that names the build's own program, which its user cannot reach.
    const fs::path program = build_ / "bin/fake-coex-server";
    ASSERT_TRUE(fs::is_regular_file(program));
    JobDescription job;
    job.label = "com.example.from-build";
    job.program = program.string();
    job.arguments = {"fake-coex-server"};
    job.userName = "_wireless";
    job.runAtLoad = true;
    job.keepAlive = true;
    testing::ProcessHarness harness;
    ASSERT_TRUE(harness.install(job));
    Launcher& launcher = harness.launcher();
    ASSERT_TRUE(harness.start());
    // The first try and two more after the back-off.
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 1 s"); }, kWait));
    clock().advance(1s);
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 2 s"); }, kWait));
    clock().advance(2s);
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 4 s"); }, kWait));

    auto messages = logs().messages();
    auto priorities = logs().priorities();
    std::vector<std::string> said;
    for (size_t i = 0; i < messages.size(); ++i)
        if (priorities[i] <= log::kErr && messages[i].find("cannot start com.example.from-build") != std::string::npos)
            said.push_back(messages[i]);
    ASSERT_EQ(said.size(), 1u);
    const std::string owner = std::to_string(::geteuid());
    for (const std::string& part :
         {program.string() + ": Permission denied", std::string("_wireless (uid 25): "),
          build_.string() + " (0700, owner uid " + owner + ") cannot be entered by uid 25",
          std::string("fix: run kestrosctl root install --build DIR")})
        EXPECT_NE(said[0].find(part), std::string::npos) << "no \"" << part << "\" in: " << said[0];
}

}  // namespace
}  // namespace kestros::launch

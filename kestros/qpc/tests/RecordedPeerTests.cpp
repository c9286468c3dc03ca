// A client of another user, whose executable link the kernel does not show to the server, is
// known by the launcher's record of what it runs: between real processes of two users (needs
// root to be either).

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/launch/Control.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::qpc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "com.kestros.test.granted";
constexpr uid_t kClientUid = 4201;  // the client's user
constexpr uid_t kServerUid = 4202;  // the user of the server judging it

// Starts program as uid with args; out (if not null) receives the read end of its stdout. Only
// async-signal-safe calls between fork and exec.
pid_t startAs(uid_t uid, const fs::path& program, std::vector<std::string> args, int* out = nullptr) {
    std::vector<char*> argv;
    args.insert(args.begin(), program.string());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (out) ::dup2(pipeFds[1], 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    if (out) {
        ::close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

class RecordedPeerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
        DeviceTest::SetUp();
        setEnvironment("KESTROS_ROOT", root().string());
        // The other users reach into the root; the test's temporary folder is closed to them.
        fs::permissions(root(), fs::perms(0755));
        auto tables = root::path("/System/Library/Kestros/Entitlements");
        ASSERT_TRUE(root::createDirectories(tables));
        ASSERT_TRUE(plist::writeFile(tables / "demo-sleeper.plist", plist::Value::dictionary({{kKey, true}}),
                                     plist::Format::Xml));
        const fs::path place = root::path("/usr/libexec/demo-sleeper");
        ASSERT_TRUE(root::createDirectories(place.parent_path()));
        fs::copy_file("/bin/sleep", place);
        installed_ = fs::canonical(place.parent_path()) / place.filename();
        // The checker is run from the root: the build folder may be closed to other users.
        checker_ = root::path("/usr/local/bin/PeerChecker");
        ASSERT_TRUE(root::createDirectories(checker_.parent_path()));
        fs::copy_file(KESTROS_QPC_PEER_CHECKER, checker_);
        // Sticky and open to all, as the device's /var/run is.
        ASSERT_TRUE(root::createDirectories(launch::jobStatePath().parent_path(), 01777));
    }
    void TearDown() override {
        if (client_ > 0) {
            ::kill(client_, SIGKILL);
            ::waitpid(client_, nullptr, 0);
        }
        if (::geteuid() == 0) DeviceTest::TearDown();
    }

    // The installed program run as the client's user, once it runs.
    bool startClient() {
        client_ = startAs(kClientUid, installed_, {"60"});
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(client_) + "/exe", ec) == installed_) return true;
        }
        return false;
    }

    // The record as the launcher writes it, the file found behind the link being `file`'s.
    void writeRecord(uint64_t startTime, fs::path file = {}, std::string executable = {}) {
        struct stat st {};
        ASSERT_EQ(::stat((file.empty() ? installed_ : file).c_str(), &st), 0);
        auto text = plist::encodeXml(plist::Value::dictionary(
            {{"BootID", launch::bootId()},
             {"Jobs", plist::Value::array({plist::Value::dictionary({{"Label", "com.quillon.demo-sleeper"},
                                                                     {"PID", int64_t(client_)},
                                                                     {"StartTime", startTime},
                                                                     {"Starts", int64_t(1)},
                                                                     {"Executable", executable.empty() ? installed_.string() : executable},
                                                                     {"Device", uint64_t(st.st_dev)},
                                                                     {"Inode", uint64_t(st.st_ino)}})})}}));
        ASSERT_TRUE(text.ok());
        std::ofstream(launch::jobStatePath(), std::ios::trunc) << *text;
        fs::permissions(launch::jobStatePath(), fs::perms(0644));
    }

    // What the checker, run as the server's user, says of the client.
    std::string judged(std::vector<std::string> extra = {}) {
        int out = -1;
        std::vector<std::string> args{std::to_string(client_), kKey};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t checker = startAs(kServerUid, checker_, args, &out);
        if (checker < 0) return "not started";
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        ::close(out);
        int status = 0;
        ::waitpid(checker, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "checker status " + std::to_string(status);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        return said;
    }

    fs::path installed_, checker_;
    pid_t client_ = -1;
};

TEST_F(RecordedPeerTest, AnotherUsersClientIsKnownByTheLaunchersRecordOnly) {
    ASSERT_TRUE(startClient());
    const uint64_t started = kestros::testing::processStartTime(client_);
    ASSERT_GT(started, 0u);

    EXPECT_EQ(judged(), "refused") << "no record: the kernel does not name another user's executable";

    writeRecord(started);
    EXPECT_EQ(judged(), "granted") << "the launcher's record";
    ASSERT_EQ(::chown(launch::jobStatePath().c_str(), kServerUid, kServerUid), 0);
    EXPECT_EQ(judged(), "refused") << "a record of the server's own user, which any of its processes could write";

    ASSERT_EQ(::chown(launch::jobStatePath().c_str(), kClientUid, kClientUid), 0);
    EXPECT_EQ(judged(), "refused") << "a record the client's user could have written";
    ASSERT_EQ(::chown(launch::jobStatePath().c_str(), 0, 0), 0);

    writeRecord(started + 1);
    EXPECT_EQ(judged(), "refused") << "a record of an earlier process of that pid";

    // Another file shown at the installed path (as a mount namespace of the client's own can).
    writeRecord(started, checker_);
    EXPECT_EQ(judged(), "refused") << "a record of another file at the installed path";
}

// A client whose executable was replaced since it started runs a file the kernel shows as
// deleted: only the launcher's note of the file it found (device and inode) can tell that it is
// the installed one.
TEST_F(RecordedPeerTest, ADeletedExecutableCountsOnlyWhenTheRecordedFileIsTheInstalledOne) {
    ASSERT_TRUE(startClient());
    const uint64_t started = kestros::testing::processStartTime(client_);
    const std::string deleted = installed_.string() + " (deleted)";
    // Held open, so that its device and inode are not given to the new file.
    const fs::path kept = installed_.parent_path() / ".demo-sleeper.old";
    fs::create_hard_link(installed_, kept);
    writeRecord(started, {}, deleted);
    EXPECT_EQ(judged(), "granted") << "the recorded file is the one installed";

    const fs::path fresh = installed_.parent_path() / ".demo-sleeper.new";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, installed_);
    writeRecord(started, kept, deleted);
    EXPECT_EQ(judged(), "refused") << "the client runs a file no longer installed";
}

// A connection's credentials say which user's process connected; a process of that pid now of
// another user (the pid taken, once the client ended, by a recorded job) is not named by the
// record.
TEST_F(RecordedPeerTest, TheRecordNamesAConnectionsPeerOnlyWhileItIsThatUsersProcess) {
    ASSERT_TRUE(startClient());
    writeRecord(kestros::testing::processStartTime(client_));
    EXPECT_EQ(judged({std::to_string(kClientUid)}), installed_.string());
    EXPECT_EQ(judged({"4203"}), "unnamed");
}

// A client the launcher did not start (a tool run by hand) is in no record: the launcher, asked
// what that process runs, reads the link the server may not follow.
TEST_F(RecordedPeerTest, AClientOutsideTheRecordIsNamedByTheLauncher) {
    ASSERT_TRUE(startClient());
    EXPECT_EQ(judged(), "refused") << "no record and no launcher";

    const fs::path launcherProgram = KESTROS_LAUNCHER;
    pid_t launcher = startAs(0, launcherProgram, {"--root", root().string()});
    ASSERT_GT(launcher, 0);
    bool up = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !up && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        up = launch::sendControlRequest(plist::Value::dictionary({{"command", "list"}})).ok();
    ASSERT_TRUE(up) << "the launcher did not come up";

    EXPECT_EQ(judged(), "granted");
    EXPECT_EQ(judged({std::to_string(kClientUid)}), installed_.string()) << "a connection's peer";

    // The installed file replaced since the client started: it runs a file no longer installed.
    const fs::path fresh = installed_.parent_path() / ".demo-sleeper.new";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, installed_);
    EXPECT_EQ(judged(), "refused");

    ::kill(launcher, SIGTERM);
    ::waitpid(launcher, nullptr, 0);
}

}  // namespace
}  // namespace kestros::qpc

// A client of another user, whose executable link the kernel does not show to the server, is
// known by the launcher's word on what one of its jobs runs now: between real processes of two
// users (needs root to be either).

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
constexpr uid_t kClientUid = 4201;  // the user of a client the launcher did not start
constexpr uid_t kJobUid = 25;       // _wireless, the user the launcher runs the job as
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
        for (const char* program : {"demo-sleeper", "demo-shell"})
            ASSERT_TRUE(plist::writeFile(tables / (std::string(program) + ".plist"),
                                         plist::Value::dictionary({{kKey, true}}), plist::Format::Xml));
        const fs::path place = root::path("/usr/libexec/demo-sleeper");
        ASSERT_TRUE(root::createDirectories(place.parent_path()));
        fs::copy_file("/bin/sleep", place);
        installed_ = fs::canonical(place.parent_path()) / place.filename();
        fs::copy_file("/bin/sh", root::path("/usr/libexec/demo-shell"));
        shell_ = installed_.parent_path() / "demo-shell";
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
        stopLauncher();
        if (::geteuid() == 0) DeviceTest::TearDown();
    }

    // A job the launcher runs as kJobUid.
    void describeJob(const std::string& label, const std::string& program, std::vector<std::string> args) {
        plist::Array arguments;
        for (auto& a : args) arguments.append(plist::Value(a));
        auto jobs = root::path("/System/Library/LaunchDaemons");
        ASSERT_TRUE(root::createDirectories(jobs));
        ASSERT_TRUE(plist::writeFile(jobs / (label + ".plist"),
                                     plist::Value::dictionary({{"Label", label},
                                                               {"Program", program},
                                                               {"ProgramArguments", std::move(arguments).freeze()},
                                                               {"UserName", "_wireless"},
                                                               {"RunAtLoad", true}}),
                                     plist::Format::Xml));
    }
    bool startLauncher() {
        launcher_ = startAs(0, KESTROS_LAUNCHER, {"--root", root().string()});
        if (launcher_ <= 0) return false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (launch::sendControlRequest(plist::Value::dictionary({{"command", "list"}})).ok()) return true;
        return false;
    }
    // Killed, as a crash would: its jobs run on, their record left behind.
    void stopLauncherKeepingJob() {
        ::kill(launcher_, SIGKILL);
        ::waitpid(launcher_, nullptr, 0);
        launcher_ = -1;
    }
    void stopLauncher() {
        if (launcher_ <= 0) return;
        ::kill(launcher_, SIGTERM);
        ::waitpid(launcher_, nullptr, 0);
        launcher_ = -1;
    }
    // The pid of the launcher's job once it runs `exe` (bounded real time: other processes).
    pid_t jobRunning(const std::string& label, const fs::path& exe) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            auto list = launch::sendControlRequest(plist::Value::dictionary({{"command", "list"}}));
            if (!list) continue;
            auto jobs = list->getArray("jobs");
            if (!jobs) continue;
            for (const auto& j : jobs->elements()) {
                const auto pid = j.getInt("PID").value_or(0);
                if (j.getString("Label") != label || pid <= 0) continue;
                std::error_code ec;
                if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) return pid_t(pid);
            }
        }
        return -1;
    }

    // The installed program run as kClientUid by the test itself (not by the launcher), once it runs.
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
    void writeRecord(pid_t pid, uint64_t startTime, fs::path file = {}) {
        struct stat st {};
        ASSERT_EQ(::stat((file.empty() ? installed_ : file).c_str(), &st), 0);
        auto text = plist::encodeXml(plist::Value::dictionary(
            {{"BootID", launch::bootId()},
             {"Jobs", plist::Value::array({plist::Value::dictionary({{"Label", "com.quillon.demo-sleeper"},
                                                                     {"PID", int64_t(pid)},
                                                                     {"StartTime", startTime},
                                                                     {"Starts", int64_t(1)},
                                                                     {"Executable", installed_.string()},
                                                                     {"Device", uint64_t(st.st_dev)},
                                                                     {"Inode", uint64_t(st.st_ino)}})})}}));
        ASSERT_TRUE(text.ok());
        std::ofstream(launch::jobStatePath(), std::ios::trunc) << *text;
        fs::permissions(launch::jobStatePath(), fs::perms(0644));
    }

    // What the checker, run as the server's user, says of `pid`.
    std::string judged(pid_t pid, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{std::to_string(pid), kKey};
        args.insert(args.end(), extra.begin(), extra.end());
        return check(args);
    }
    std::string check(std::vector<std::string> args) {
        int out = -1;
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

    fs::path installed_, shell_, checker_;
    pid_t client_ = -1, launcher_ = -1;
};

TEST_F(RecordedPeerTest, AnotherUsersClientIsKnownByTheLaunchersWordOnItsJob) {
    describeJob("com.quillon.demo-sleeper", "/usr/libexec/demo-sleeper", {"demo-sleeper", "60"});
    ASSERT_TRUE(startLauncher());
    const pid_t job = jobRunning("com.quillon.demo-sleeper", installed_);
    ASSERT_GT(job, 0);
    EXPECT_EQ(judged(job), "granted") << "the launcher's job, running the installed program";

    // The record alone says what the job was started as, not what it runs now.
    const auto text = plist::readFile(launch::jobStatePath());
    ASSERT_TRUE(text.ok()) << "the launcher records its jobs";
    stopLauncherKeepingJob();
    EXPECT_EQ(judged(job), "refused") << "a record nobody vouches for now";
    std::error_code ec;
    fs::remove(launch::jobStatePath(), ec);
    ASSERT_TRUE(startLauncher());
    EXPECT_EQ(judged(job), "refused") << "a process this launcher did not start";
    ::kill(job, SIGKILL);
}

// The job is named by what it runs when it is identified: a record written at its start names the
// program it was started as, which it may have left by an exec since.
TEST_F(RecordedPeerTest, AJobThatExecdAnotherProgramIsJudgedByWhatItRunsNow) {
    const fs::path other = root::path("/tmp/demo-shell");
    ASSERT_TRUE(root::createDirectories(other.parent_path(), 0755));
    fs::copy_file("/bin/sleep", other);
    const fs::path go = root::path("/tmp/go");
    describeJob("com.quillon.demo-shell", "/usr/libexec/demo-shell",
                {"demo-shell", "-c", "while [ ! -e " + go.string() + " ]; do /bin/sleep 0.02; done; exec " + other.string() + " 60"});
    ASSERT_TRUE(startLauncher());
    const pid_t job = jobRunning("com.quillon.demo-shell", shell_);
    ASSERT_GT(job, 0);
    EXPECT_EQ(judged(job), "granted");
    std::ofstream(go) << "";
    ASSERT_EQ(jobRunning("com.quillon.demo-shell", fs::canonical(other)), job);
    EXPECT_EQ(judged(job), "refused") << "now another program, though recorded as the installed one";
    EXPECT_EQ(launch::recordedExecutableOf(job, kestros::testing::processStartTime(job)), shell_.string())
        << "the record still names what it was started as";
}

// Between the job's exec and the launcher's record of it, the launcher already answers for it.
TEST_F(RecordedPeerTest, AJobIsNamedBeforeItsRecordIsWritten) {
    describeJob("com.quillon.demo-sleeper", "/usr/libexec/demo-sleeper", {"demo-sleeper", "60"});
    ASSERT_TRUE(startLauncher());
    const pid_t job = jobRunning("com.quillon.demo-sleeper", installed_);
    ASSERT_GT(job, 0);
    std::error_code ec;
    fs::remove(launch::jobStatePath(), ec);
    EXPECT_EQ(judged(job), "granted") << "no record of it";
}

// A client whose executable was replaced since it started runs a file the kernel shows as
// deleted: only the file the launcher finds behind the link can tell that it is the installed one.
TEST_F(RecordedPeerTest, AReplacedExecutableCountsOnlyWhileItIsTheInstalledOne) {
    describeJob("com.quillon.demo-sleeper", "/usr/libexec/demo-sleeper", {"demo-sleeper", "60"});
    ASSERT_TRUE(startLauncher());
    const pid_t job = jobRunning("com.quillon.demo-sleeper", installed_);
    ASSERT_GT(job, 0);
    EXPECT_EQ(judged(job), "granted");
    const fs::path fresh = installed_.parent_path() / ".demo-sleeper.new";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, installed_);
    EXPECT_EQ(judged(job), "refused") << "the job runs a file no longer installed";
}

// A connection's credentials say which user's process connected; a process of that pid now of
// another user (the pid taken, once the client ended, by a job) is not named by the launcher.
TEST_F(RecordedPeerTest, TheLauncherNamesAConnectionsPeerOnlyWhileItIsThatUsersProcess) {
    describeJob("com.quillon.demo-sleeper", "/usr/libexec/demo-sleeper", {"demo-sleeper", "60"});
    ASSERT_TRUE(startLauncher());
    const pid_t job = jobRunning("com.quillon.demo-sleeper", installed_);
    ASSERT_GT(job, 0);
    EXPECT_EQ(judged(job, {std::to_string(kJobUid)}), installed_.string());
    EXPECT_EQ(judged(job, {"4203"}), "unnamed");
}

// A tool the launcher did not start (one run by hand, by root or any user) is vouched for by no
// one: it has no entitlements, whatever program it runs, and a record naming it counts for nothing.
TEST_F(RecordedPeerTest, AClientTheLauncherDidNotStartIsNamedByNoOne) {
    ASSERT_TRUE(startClient());
    EXPECT_EQ(judged(client_), "refused") << "no launcher";
    ASSERT_TRUE(startLauncher());
    EXPECT_EQ(judged(client_), "refused") << "not the launcher's job";
    EXPECT_EQ(judged(client_, {std::to_string(kClientUid)}), "unnamed") << "a connection's peer";
    writeRecord(client_, kestros::testing::processStartTime(client_));
    EXPECT_EQ(judged(client_), "refused") << "a record of it, which the launcher does not confirm";
}

// A record is the launcher's only when written by root, or by the root's owner for a reader of
// another user: a reader running as the root's owner itself could have written it.
TEST_F(RecordedPeerTest, ARecordOfTheReadersOwnUserIsNotTheLaunchers) {
    ASSERT_TRUE(startClient());
    const uint64_t started = kestros::testing::processStartTime(client_);
    writeRecord(client_, started);
    const std::vector<std::string> ask{"record", std::to_string(client_), std::to_string(started)};
    EXPECT_EQ(check(ask), installed_.string()) << "root's record";
    ASSERT_EQ(::chown(launch::jobStatePath().c_str(), kServerUid, kServerUid), 0);
    EXPECT_EQ(check(ask), "") << "the reader's own, who does not own the root";
    ASSERT_EQ(::chown(root().c_str(), kServerUid, kServerUid), 0);
    EXPECT_EQ(check(ask), "") << "the reader's own, who owns the root";
    ASSERT_EQ(::chown(launch::jobStatePath().c_str(), 0, 0), 0);
    EXPECT_EQ(check(ask), installed_.string()) << "root's record, to the root's owner";
    ASSERT_EQ(::chown(root().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace kestros::qpc

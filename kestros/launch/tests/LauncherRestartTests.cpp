// A launcher killed (SIGKILL) and started again under running programs, between real processes:
// the launcher is its own program here, its job the test helper's notify mode (which uses only
// the notification APIs, as a program does).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/Control.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "GroupJob.h"
#include "ServiceClient.h"

extern char** environ;

namespace kestros::launch {
namespace {

using namespace std::chrono_literals;
using testsupport::ServiceClient;

constexpr auto kWait = 20s;
constexpr const char* kLabel = "t.listener";
constexpr const char* kService = "t.listener.svc";

using Clock = std::chrono::steady_clock;

// Waits (bounded) until pred holds; another process makes it true, so it is looked at again
// every few milliseconds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds within = kWait) {
    for (auto deadline = Clock::now() + within;;) {
        if (pred()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

pid_t spawn(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The job as the launcher's control socket lists it.
std::optional<plist::Value> listed(const std::string& label) {
    auto reply = sendControlRequest(plist::Value::dictionary({{"command", "list"}}), std::chrono::seconds(2));
    if (!reply) return std::nullopt;
    auto jobs = reply->getArray("jobs");
    if (!jobs) return std::nullopt;
    for (const auto& j : jobs->elements())
        if (j.getString("Label") == label) return j;
    return std::nullopt;
}

// One request to the job on a connection of its own (the helper serves one client at a time).
std::string ask(const std::string& request) {
    ServiceClient c(kService);
    return c.connected() ? c.exchange(request) : "";
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == ::getpid()) out.push_back(std::stoi(name));
    }
    return out;
}

class LauncherRestartTest : public testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The jobs a killed launcher leaves come to this process, which can then end them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        JobDescription job;
        job.label = kLabel;
        job.program = KESTROS_TEST_HELPER;
        job.arguments = {"helper", "notify", kService};
        job.services = {{ServiceKind::Qpc, kService}};
        job.runAtLoad = true;
        auto dir = root::path("/System/Library/LaunchDaemons");
        ASSERT_TRUE(root::createDirectories(dir));
        ASSERT_TRUE(plist::writeFile(dir / (job.label + ".plist"), job.toValue(), plist::Format::Xml));
    }

    void TearDown() override {
        for (pid_t p : launchers_) {
            // SIGTERM stops its jobs; a launcher that does not end in time is killed, and its
            // jobs below.
            ::kill(p, SIGTERM);
            int st;
            if (!eventually([&] { return ::waitpid(p, &st, WNOHANG) == p; }, 5s)) {
                ::kill(p, SIGKILL);
                ::waitpid(p, &st, 0);
            }
        }
        // Jobs of a killed launcher are children of this process now.
        for (pid_t p : childrenOfThisProcess()) {
            ::kill(p, SIGKILL);
            int st;
            ::waitpid(p, &st, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ThreadedDeviceTest::TearDown();
    }

    // Starts kestros-launcher on the test's root and waits until its control socket answers.
    pid_t startLauncher() {
        pid_t p = spawn(KESTROS_LAUNCHER, {"--root", root().string()});
        EXPECT_GT(p, 0);
        launchers_.push_back(p);
        EXPECT_TRUE(eventually([] { return bool(listed(kLabel)); }));
        return p;
    }

    void killLauncher(pid_t p) {
        ASSERT_EQ(::kill(p, SIGKILL), 0);
        int st;
        ASSERT_EQ(::waitpid(p, &st, 0), p);
        std::erase(launchers_, p);
    }

    std::string jobLog() const {
        std::ifstream in(root::path("/var/log/" + std::string(kLabel) + ".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::vector<pid_t> launchers_;
};

TEST_F(LauncherRestartTest, RunningJobIsTakenUpWithItsNotificationsStatesAndService) {
    pid_t first = startLauncher();
    std::string jobPid = ask("pid:");
    ASSERT_NE(jobPid, "");
    ASSERT_EQ(ask("listen:t.wake"), "ok");
    ASSERT_EQ(ask("set:t.held=42"), "ok");

    killLauncher(first);
    // The job still serves its name while no launcher runs.
    EXPECT_EQ(ask("pid:"), jobPid);

    startLauncher();
    auto up = Clock::now();
    // Taken up, not started again.
    auto entry = listed(kLabel);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getString("State"), "running");
    EXPECT_EQ(std::to_string(entry->getInt("PID").value_or(0)), jobPid);
    EXPECT_EQ(entry->getInt("Starts"), 1);
    EXPECT_EQ(occurrences(jobLog(), "serving " + std::string(kService)), 1u) << jobLog();

    // The job gives its state back when it reconnects (its registrations go first), within a
    // second of the launcher being back.
    auto observer = notify::SocketBroker::connect();
    ASSERT_TRUE(observer);
    ASSERT_TRUE(eventually([&] {
        auto st = (*observer)->getState("t.held");
        return st && *st == 42;
    }));
    EXPECT_LT(Clock::now() - up, 1500ms);
    auto posted = Clock::now();
    ASSERT_TRUE((*observer)->post("t.wake"));
    EXPECT_EQ(ask("heard:t.wake"), "heard 1");
    EXPECT_LT(Clock::now() - posted, 1s);
    EXPECT_EQ(occurrences(jobLog(), "lost the launcher's notification broker"), 1u) << jobLog();
    EXPECT_EQ(occurrences(jobLog(), "reconnected to the launcher's notification broker"), 1u) << jobLog();
    EXPECT_EQ(ask("pid:"), jobPid);

    // Once more: the launcher started again took up the job's socket and recorded it as the job's.
    killLauncher(launchers_.back());
    startLauncher();
    entry = listed(kLabel);
    ASSERT_TRUE(entry);
    EXPECT_EQ(std::to_string(entry->getInt("PID").value_or(0)), jobPid);
    EXPECT_EQ(entry->getInt("Starts"), 1);

    // The launcher holds the job's listening socket again: a client waiting in its backlog when
    // the job dies is served by the copy the launcher then starts for it. (The helper serves one
    // connection at a time: `busy` keeps it on one while `waiting` queues.)
    ServiceClient busy(kService);
    ASSERT_EQ(busy.exchange("pid:"), jobPid);
    ServiceClient waiting(kService);
    ASSERT_TRUE(waiting.connected());
    auto answer = std::async(std::launch::async, [&] { return waiting.exchange("pid:"); });
    ASSERT_EQ(::kill(std::stoi(jobPid), SIGKILL), 0);
    std::string nextPid = answer.get();
    EXPECT_NE(nextPid, "");
    EXPECT_NE(nextPid, jobPid);
    entry = listed(kLabel);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getString("LastExit"), "exited (status unknown)");
    EXPECT_EQ(entry->getInt("Starts"), 2);
    EXPECT_EQ(occurrences(jobLog(), "serving " + std::string(kService)), 2u) << jobLog();
}

// Jobs taken up by a launcher started again lead their process groups as before: one stopped gets
// both signals to its child (which outlives the first), and the child of one whose process is
// killed is killed with it.
TEST_F(LauncherRestartTest, NothingOfATakenUpJobsProcessGroupOutlivesIt) {
    const auto stoppedDir = root::path("/var/t.group.stopped"), killedDir = root::path("/var/t.group.killed");
    auto dir = root::path("/System/Library/LaunchDaemons");
    for (const auto& [label, folder] : {std::pair{"t.group.stopped", stoppedDir}, std::pair{"t.group.killed", killedDir}}) {
        auto job = testsupport::groupJob(label, folder, "stubborn");
        job.exitTimeOut = 1;
        ASSERT_TRUE(plist::writeFile(dir / (job.label + ".plist"), job.toValue(), plist::Format::Xml));
    }
    pid_t first = startLauncher();
    testsupport::GroupChild stoppedChild(stoppedDir), killedChild(killedDir);
    ASSERT_TRUE(stoppedChild.running());
    ASSERT_TRUE(killedChild.running());
    const int64_t stoppedPid = listed("t.group.stopped")->getInt("PID").value_or(0);
    const int64_t killedPid = listed("t.group.killed")->getInt("PID").value_or(0);
    ASSERT_GT(stoppedPid, 0);
    ASSERT_GT(killedPid, 0);

    killLauncher(first);
    startLauncher();
    for (const auto& [label, pid] : {std::pair{"t.group.stopped", stoppedPid}, std::pair{"t.group.killed", killedPid}}) {
        SCOPED_TRACE(label);
        auto entry = listed(label);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->getString("State"), "running");
        EXPECT_EQ(entry->getInt("PID"), pid);
        EXPECT_EQ(entry->getInt("Starts"), 1);
    }

    auto stop = sendControlRequest(plist::Value::dictionary({{"command", "stop"}, {"label", "t.group.stopped"}}),
                                   std::chrono::seconds(2));
    ASSERT_TRUE(stop && stop->getBool("ok").value_or(false));
    ASSERT_EQ(::kill(pid_t(killedPid), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(stoppedDir / "term"); })) << "no TERM for the child";
    EXPECT_TRUE(stoppedChild.ended(kWait)) << "the stopped job's child outlived it";
    EXPECT_TRUE(killedChild.ended(kWait)) << "the killed job's child outlived it";
    EXPECT_FALSE(std::filesystem::exists(killedDir / "term"));
    for (const char* label : {"t.group.stopped", "t.group.killed"})
        EXPECT_TRUE(eventually([&] {
            auto e = listed(label);
            return e && e->getString("State") == "idle";
        })) << label;
}

// Either stop signal ends the launcher promptly, after it stopped its job: nothing of it is left
// running. (A handler deferred by a sanitizer on a thread asleep in a futex once kept it running.)
TEST_F(LauncherRestartTest, AStopSignalEndsTheJobAndThenTheLauncher) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t launcher = startLauncher();
        std::string jobPid = ask("pid:");
        ASSERT_NE(jobPid, "");
        int jobFd = int(::syscall(SYS_pidfd_open, std::stoi(jobPid), 0));
        ASSERT_GE(jobFd, 0);
        ASSERT_EQ(::kill(launcher, sig), 0);
        int st = 0;
        bool ended = eventually([&] { return ::waitpid(launcher, &st, WNOHANG) == launcher; }, 10s);
        if (ended) std::erase(launchers_, launcher);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        pollfd p{jobFd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1) << "the job outlived its launcher";
        ::close(jobFd);
        EXPECT_TRUE(childrenOfThisProcess().empty());
        EXPECT_FALSE(std::filesystem::exists(root::path("/var/run/com.kestros.launcher.jobs.plist")));
    }
}

// The record names the executable each job runs, as the kernel reports it, in a file only its
// owner may write: what servers of another user name the job's process by. Its folder is open to
// all, so a link left at a name the launcher might write first is never written through.
TEST_F(LauncherRestartTest, TheRecordNamesTheExecutableOfEachJob) {
    const auto victim = root::path("/var/victim");
    ASSERT_TRUE(root::createDirectories(jobStatePath().parent_path(), 01777));
    std::ofstream(victim) << "untouched";
    std::filesystem::permissions(victim, std::filesystem::perms(0600));
    std::filesystem::create_symlink(victim, jobStatePath().string() + ".new");
    startLauncher();
    std::string jobPid = ask("pid:");
    ASSERT_NE(jobPid, "");
    const int pid = std::stoi(jobPid);
    const auto path = jobStatePath();
    std::optional<plist::Value> entry;
    ASSERT_TRUE(eventually([&] {
        auto v = plist::readFile(path);
        auto jobs = v ? v->getArray("Jobs") : std::nullopt;
        if (jobs)
            for (const auto& e : jobs->elements())
                if (e.getInt("PID") == pid) entry = e;
        return entry.has_value();
    }));
    const auto exe = std::filesystem::read_symlink("/proc/" + jobPid + "/exe");
    EXPECT_EQ(entry->getString("Executable"), exe.string());
    struct stat st;
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(entry->getUInt("Device"), uint64_t(st.st_dev));
    EXPECT_EQ(entry->getUInt("Inode"), uint64_t(st.st_ino));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(recordedExecutableOf(pid, entry->getUInt("StartTime").value_or(0)), exe.string());
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "untouched");
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// (here this test process) is not a job: nothing of it is taken up.
TEST_F(LauncherRestartTest, ARunningProcessOfAnotherProgramIsNotTakenUpAsTheJob) {
    auto path = root::path("/var/run/com.kestros.launcher.jobs.plist");
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    std::ifstream bootIdFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(bootIdFile, bootId);
    std::ifstream statFile("/proc/self/stat");
    std::string stat;
    std::getline(statFile, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) fields >> field;
    uint64_t startTime = 0;
    fields >> startTime;
    ASSERT_GT(startTime, 0u);
    auto recorded = plist::Value::dictionary(
        {{"BootID", bootId},
         {"Jobs", plist::Value::array({plist::Value::dictionary({{"Label", kLabel},
                                                                 {"PID", int64_t(::getpid())},
                                                                 {"StartTime", startTime},
                                                                 {"Starts", int64_t(1)}})})}});
    ASSERT_TRUE(plist::writeFile(path, recorded, plist::Format::Xml));
    startLauncher();
    ASSERT_TRUE(eventually([] {
        auto e = listed(kLabel);
        return e && e->getString("State") == "running" && e->getInt("PID").value_or(0) > 0;
    }));
    int pid = int(listed(kLabel)->getInt("PID").value_or(0));
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(ask("pid:"), std::to_string(pid));
}

TEST_F(LauncherRestartTest, AProcessWithTheRecordedPidButAnotherStartTimeIsNotTakenUp) {
    // What a launcher of an earlier run left: its job's pid is now this test process, started at
    // another time.
    auto path = root::path("/var/run/com.kestros.launcher.jobs.plist");
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    std::ifstream bootIdFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(bootIdFile, bootId);
    auto recorded = plist::Value::dictionary(
        {{"BootID", bootId},
         {"Jobs", plist::Value::array({plist::Value::dictionary({{"Label", kLabel},
                                                                 {"PID", int64_t(::getpid())},
                                                                 {"StartTime", uint64_t(1)},
                                                                 {"Starts", int64_t(1)}})})}});
    ASSERT_TRUE(plist::writeFile(path, recorded, plist::Format::Xml));
    startLauncher();
    ASSERT_TRUE(eventually([] {
        auto e = listed(kLabel);
        return e && e->getString("State") == "running" && e->getInt("PID").value_or(0) > 0;
    }));
    int pid = int(listed(kLabel)->getInt("PID").value_or(0));
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(ask("pid:"), std::to_string(pid));
}

// A job that ends while no launcher runs, after the state file recorded it: the launcher started
// again finds it gone (reaped) or ended but not yet reaped (a zombie, which still has its pid
// and start time), and either way serves its name with a new copy instead of a dead one.
TEST_F(LauncherRestartTest, AJobThatEndedWhileNoLauncherRanIsStartedAfresh) {
    for (bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "not reaped");
        pid_t launcher = startLauncher();
        std::string jobPid = ask("pid:");
        ASSERT_NE(jobPid, "");
        killLauncher(launcher);
        ASSERT_EQ(::kill(std::stoi(jobPid), SIGKILL), 0);
        int st;
        if (reaped) {
            ASSERT_EQ(::waitpid(std::stoi(jobPid), &st, 0), std::stoi(jobPid));
        } else {
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, id_t(std::stoi(jobPid)), &info, WEXITED | WNOWAIT), 0);
        }
        launcher = startLauncher();
        std::string next = ask("pid:");
        EXPECT_NE(next, "");
        EXPECT_NE(next, jobPid);
        ASSERT_TRUE(eventually([&] {
            auto e = listed(kLabel);
            return e && std::to_string(e->getInt("PID").value_or(0)) == next && e->getString("State") == "running";
        }));
        killLauncher(launcher);
        for (pid_t p : childrenOfThisProcess()) {
            ::kill(p, SIGKILL);
            ::waitpid(p, &st, 0);
        }
    }
}

// The state file is read back by a launcher that did not write it: whatever it holds, the
// launcher comes up, takes up nothing and starts its job afresh.
TEST_F(LauncherRestartTest, AStateFileOfAnyShapeIsReadWithoutTakingUpAnything) {
    auto path = root::path("/var/run/com.kestros.launcher.jobs.plist");
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    std::ifstream bootIdFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(bootIdFile, bootId);
    using plist::Value;
    auto withJobs = [&](Value jobs) { return Value::dictionary({{"BootID", bootId}, {"Jobs", std::move(jobs)}}); };
    auto entry = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"Label", kLabel}, {"StartTime", uint64_t(1)}};
        for (auto& x : extra) e.push_back(std::move(x));
        return Value::dictionary(std::move(e));
    };
    struct Case {
        const char* what;
        std::optional<Value> value;  // else `bytes`, written as they are
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"empty", std::nullopt, ""},
        {"not a property list", std::nullopt, std::string("\0\xff\x01 jobs", 9)},
        {"a cut binary list", std::nullopt, "bplist00\xd2\x01\x02"},
        {"an array", Value::array({Value(kLabel)}), ""},
        {"jobs of another type", withJobs(Value::dictionary({{kLabel, int64_t(1)}})), ""},
        {"entries of other types", withJobs(Value::array({Value("x"), Value(int64_t(3)), Value::array({})})), ""},
        {"bad pids", withJobs(Value::array({entry({{"PID", "12"}}), entry({{"PID", int64_t(-5)}}),
                                            entry({{"PID", int64_t(1) << 40}}), entry({{"PID", int64_t(0)}})})),
         ""},
        {"bad fields beside a pid of nobody",
         withJobs(Value::array({Value::dictionary({{"Label", int64_t(7)}, {"PID", int64_t(1)}}),
                                entry({{"PID", int64_t(0x7ffffff0)},
                                       {"Starts", int64_t(-9)},
                                       {"Sockets", Value::array({Value(int64_t(3))})}}),
                                entry({{"PID", int64_t(0x7ffffff1)},
                                       {"Sockets", Value::dictionary({{"qpc:" + std::string(kService), "three"},
                                                                      {"x", int64_t(1) << 40}})}})})),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) {
            ASSERT_TRUE(plist::writeFile(path, *c.value, plist::Format::Xml));
        } else {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        }
        pid_t launcher = startLauncher();
        ASSERT_TRUE(eventually([] {
            auto e = listed(kLabel);
            return e && e->getString("State") == "running" && e->getInt("PID").value_or(0) > 0;
        }));
        auto e = listed(kLabel);
        EXPECT_EQ(e->getInt("Starts"), 1);
        EXPECT_EQ(ask("pid:"), std::to_string(e->getInt("PID").value_or(0)));
        killLauncher(launcher);
        for (pid_t p : childrenOfThisProcess()) {
            ::kill(p, SIGKILL);
            int st;
            ::waitpid(p, &st, 0);
        }
    }
}

}  // namespace
}  // namespace kestros::launch

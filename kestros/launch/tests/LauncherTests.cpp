/*
 * Runs a launcher inside the test's own process and checks it through real child processes, Unix
 * sockets and a test clock moved by hand. A typical test hands job descriptions to startLauncher,
 * wakes a job by a connection, a post or a control request, and reads the outcome from the job's
 * status, the helper's replies or the log. Two kinds of time meet here: back-off and exit
 * time-outs follow clock().advance, while process starts, exits and socket traffic take real time
 * and are waited for. The order of steps therefore counts: wait until the launcher has reached a
 * state, then advance the clock, then check.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/launch/Control.h"
#include "kestros/launch/Launcher.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "GroupJob.h"
#include "ServiceClient.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/WorkersAtOnce.h"

extern char** environ;

namespace kestros::launch {
namespace {

using namespace std::chrono_literals;
using plist::Value;
namespace fs = std::filesystem;

// Used as real time by the condition variables, poll calls and steady_clock deadlines below;
// advancing the test clock does not shorten it.
constexpr auto kWait = 20s;

using testsupport::ServiceClient;

// A plain echo comes back as "1234:hi", from which this takes 1234. An empty reply would give 0,
// so callers check for one first. Replies to "env:" questions carry no pid and are not for this
// function.
int pidOf(const std::string& echoReply) { return std::atoi(echoReply.substr(0, echoReply.find(':')).c_str()); }

// The service name goes in twice: as an argument, so that the helper knows what to serve, and as a
// declared service, so that the launcher listens for it. With neither runAtLoad nor keepAlive set
// here, the job stays idle until something wakes it.
JobDescription echoJob(const std::string& label, const std::string& service, std::vector<std::string> extra = {}) {
    JobDescription job;
    job.label = label;
    job.program = KESTROS_TEST_HELPER;
    job.arguments = {"helper", "echo", service};
    for (auto& e : extra) job.arguments.push_back(e);
    job.services = {{ServiceKind::Qpc, service}};
    return job;
}

// Runs the helper directly (not as a job) and returns its exit status.
int runHelper(std::vector<std::string> args) {
    // posix_spawn wants writable, null-terminated strings and a null pointer at the end. The
    // pointers lead into name and into args, which is taken by value, so neither may change before
    // the spawn has returned.
    std::vector<char*> argv;
    std::string name = "helper";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // The child gets this process's environment, and with it the KESTROS_ROOT that the fixture
    // sets, so it looks for the same launcher. posix_spawn returns its error number instead of
    // setting errno.
    if (posix_spawn(&pid, KESTROS_TEST_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A helper killed by a signal has no exit status and also gives -1, so a comparison with 0
    // fails for a crash as well as for a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tests keep the launcher in a local variable, so it is destroyed when the test body ends, before
// the fixture is torn down.
class LauncherTest : public testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }

    std::unique_ptr<Launcher> startLauncher(std::vector<JobDescription> jobs) {
        Launcher::Options o;
        o.jobs = std::move(jobs);
        o.loadFromRoot = false;
        auto l = std::make_unique<Launcher>(o);
        auto s = l->start();
        // An EXPECT, because gtest's fatal assertions need a function returning void. After a
        // failed start the test therefore goes on with a launcher that is not running, and later
        // checks may fail as a consequence.
        EXPECT_TRUE(s) << (s ? "" : s.error().description());
        return l;
    }

    // Looks the job up anew for each check, so the predicate sees its current status. An unknown
    // label counts as "not yet", so a misspelled one shows up as a time-out rather than as an
    // error of its own.
    static bool waitJob(Launcher& l, const std::string& label, const std::function<bool(const JobStatus&)>& pred) {
        return l.waitUntil([&] {
            auto j = l.job(label);
            return j && pred(*j);
        }, kWait);
    }
};

TEST_F(LauncherTest, StartsJobOnFirstConnectionAndAgainAfterItIsKilled) {
    auto job = echoJob("t.echo", "t.echo.svc");
    job.environment["T_VALUE"] = "from the description";
    auto l = startLauncher({job});
    auto before = l->job("t.echo");
    ASSERT_TRUE(before);
    // Idle with pid 0 means that no process exists yet, though the connection below succeeds: it
    // is the launcher that holds the service's socket until the job runs.
    EXPECT_EQ(before->state, JobState::Idle);
    EXPECT_EQ(before->pid, 0);

    int firstPid;
    {
        ServiceClient c("t.echo.svc");
        ASSERT_TRUE(c.connected());
        std::string reply = c.exchange("hi");
        ASSERT_NE(reply, "");
        firstPid = pidOf(reply);
        EXPECT_EQ(reply, std::to_string(firstPid) + ":hi");
        // Shows what the launcher adds to a job's environment: its label, the description's own
        // variables, the root, and the list of passed descriptors, where the service appears with
        // its kind in front of its name.
        EXPECT_EQ(c.exchange("env:KESTROS_JOB_LABEL"), "t.echo");
        EXPECT_EQ(c.exchange("env:T_VALUE"), "from the description");
        EXPECT_EQ(c.exchange("env:KESTROS_ROOT"), root().string());
        EXPECT_NE(c.exchange("env:KESTROS_LISTEN_FDS").find("qpc:t.echo.svc="), std::string::npos);
    }
    // The client was closed at the end of the block above, yet the same process is still there:
    // losing its client does not end the job.
    auto running = l->job("t.echo");
    EXPECT_EQ(running->state, JobState::Running);
    EXPECT_EQ(running->pid, firstPid);

    ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
    // Without keepAlive a killed job goes back to Idle, not to Waiting, so the next connection
    // starts it at once and the clock need not move.
    ASSERT_TRUE(waitJob(*l, "t.echo", [](auto& j) { return j.state == JobState::Idle; }));
    EXPECT_EQ(l->job("t.echo")->lastExit, "signal 9");

    ServiceClient again("t.echo.svc");
    std::string reply = again.exchange("again");
    ASSERT_NE(reply, "");
    EXPECT_NE(pidOf(reply), firstPid);
    // The count runs over the job's whole time in the launcher: one start for each of the two
    // clients.
    EXPECT_EQ(l->job("t.echo")->starts, 2u);
}

TEST_F(LauncherTest, RestartsKeepAliveJobWithDoublingBackOff) {
    JobDescription job;
    job.label = "t.crash";
    job.program = KESTROS_TEST_HELPER;
    job.arguments = {"helper"};  // usage error: exits 2 at once
    job.keepAlive = true;
    auto l = startLauncher({job});

    // Asks for Waiting as well as the count. The count alone could already be right while the
    // process still runs, and clock time spent then would pass before the back-off has begun.
    auto waitStarts = [&](unsigned n) {
        return waitJob(*l, "t.crash", [n](auto& j) { return j.starts == n && j.state == JobState::Waiting; });
    };
    ASSERT_TRUE(waitStarts(1));
    EXPECT_EQ(l->job("t.crash")->lastExitCode, 2);
    // One millisecond short of the first back-off of 1 s, so no second start may happen; the next
    // millisecond completes it. The second back-off is probed in the same way with 1999 ms and 1
    // ms, which shows that it has doubled to 2 s.
    clock().advance(999ms);
    EXPECT_EQ(l->job("t.crash")->starts, 1u);
    clock().advance(1ms);
    ASSERT_TRUE(waitStarts(2));
    clock().advance(1999ms);
    EXPECT_EQ(l->job("t.crash")->starts, 2u);
    clock().advance(1ms);
    ASSERT_TRUE(waitStarts(3));
    // Stopping a waiting keep-alive job holds it.
    ASSERT_TRUE(l->stopJob("t.crash"));
    EXPECT_EQ(l->job("t.crash")->state, JobState::Idle);
    // By doubling, the third back-off would be 4 s, so 10 s is more than enough to expose a
    // restart that the stop had left pending.
    clock().advance(10s);
    EXPECT_EQ(l->job("t.crash")->starts, 3u);
}

TEST_F(LauncherTest, BacksOffInsteadOfSpinningWhenTheProgramCannotRun) {
    auto job = echoJob("t.missing", "t.missing.svc");
    job.program = (root() / "no-such-program").string();
    auto l = startLauncher({job});
    ServiceClient c("t.missing.svc");
    ASSERT_TRUE(c.connected());
    // The connection alone triggers the attempt to start. As the program is missing, the job goes
    // to Waiting, although it is not a keep-alive job, because its client is still there.
    ASSERT_TRUE(waitJob(*l, "t.missing", [](auto& j) { return j.state == JobState::Waiting; }));
    // 127 is the status a shell gives for a command it cannot find. The failed attempt is not
    // counted as a start, unlike that of a program that runs and then exits with an error.
    EXPECT_EQ(l->job("t.missing")->lastExitCode, 127);
    EXPECT_EQ(l->job("t.missing")->starts, 0u);
    // The waiting client makes it try again once the back-off is over, and wait longer.
    clock().advance(1s);
    // Watches the log, not the state: the job is Waiting both before and after the second attempt,
    // so its state could not show that the attempt was made.
    ASSERT_TRUE(l->waitUntil([&] { return logs().contains("restarting t.missing in 2 s"); }, kWait));
}

TEST_F(LauncherTest, RunsTheRootsOwnCopyOfADevicePath) {
    // root::path turns the device path into the matching place below the test's root. The job
    // keeps the device path, so the link read below shows whether the launcher made the same
    // translation.
    ASSERT_TRUE(placeFile(KESTROS_TEST_HELPER, root::path("/usr/libexec/helper")));
    auto job = echoJob("t.device", "t.device.svc");
    job.program = "/usr/libexec/helper";
    auto l = startLauncher({job});
    ServiceClient c("t.device.svc");
    std::string reply = c.exchange("hi");
    ASSERT_NE(reply, "");
    std::error_code ec;
    // With an error code passed, read_symlink returns an empty path on failure instead of
    // throwing, so a process that has gone shows up as a plain mismatch.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pidOf(reply)) + "/exe", ec), root::path("/usr/libexec/helper"));
    // It starts in the device's "/", not in the launcher's folder.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pidOf(reply)) + "/cwd", ec), root());
}

TEST_F(LauncherTest, SaysOnceWhyAProgramCannotRunAndHowToFixIt) {
    // Readable but not executable: refused to every user, root too.
    const fs::path program = root() / "usr/libexec/not-a-program";
    ASSERT_TRUE(root::createDirectories(program.parent_path()));
    ASSERT_TRUE(root::writeFileAtomically(program, "#!/bin/sh\n"));
    // Set explicitly, as the message checked below must quote exactly this mode.
    ASSERT_EQ(::chmod(program.c_str(), 0644), 0);
    JobDescription job;
    job.label = "t.noexec";
    job.program = "/usr/libexec/not-a-program";
    job.keepAlive = true;
    auto l = startLauncher({job});
    // Three tries: the first and two restarts after the back-off.
    ASSERT_TRUE(l->waitUntil([&] { return logs().contains("restarting t.noexec in 1 s"); }, kWait));
    // Each log line is awaited before the clock moves, so that the back-off it announces is
    // already running. The waits of 1 s and 2 s lead to the second and third attempts, and the
    // last line announces 4 s.
    clock().advance(1s);
    ASSERT_TRUE(l->waitUntil([&] { return logs().contains("restarting t.noexec in 2 s"); }, kWait));
    clock().advance(2s);
    ASSERT_TRUE(l->waitUntil([&] { return logs().contains("restarting t.noexec in 4 s"); }, kWait));
    EXPECT_EQ(l->job("t.noexec")->lastExitCode, 127);

    auto messages = logs().messages();
    auto priorities = logs().priorities();
    std::vector<std::string> errors;
    // The two lists run in parallel, one priority for each message. As in syslog, a lower number
    // is more severe, so this picks errors and anything worse.
    for (size_t i = 0; i < messages.size(); ++i)
        if (priorities[i] <= log::kErr && messages[i].find("cannot start t.noexec") != std::string::npos)
            errors.push_back(messages[i]);
    // Three attempts failed for the same reason, but the reason is reported at error level just
    // once; repeating it at each restart would flood the log.
    ASSERT_EQ(errors.size(), 1u);
    const std::string& said = errors[0];
    // This process created the file and also runs the launcher, so the owner and the user who is
    // refused are the same uid in the expected text.
    const std::string uid = std::to_string(::geteuid());
    EXPECT_NE(said.find(program.string() + ": Permission denied"), std::string::npos) << said;
    EXPECT_NE(said.find("(uid " + uid + "): " + program.string() + " (0644, owner uid " + uid +
                        ") is not executable by uid " + uid),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("fix: kestrosctl root install --build DIR"), std::string::npos) << said;
}

TEST_F(LauncherTest, StopSendsTermThenKillAfterExitTimeOut) {
    // This helper keeps running after SIGTERM, so only the kill at the end of exitTimeOut can stop
    // it.
    auto stubborn = echoJob("t.stubborn", "t.stubborn.svc", {"--ignore-term"});
    stubborn.exitTimeOut = 3;
    auto polite = echoJob("t.polite", "t.polite.svc");
    auto l = startLauncher({stubborn, polite});
    // A first exchange makes sure each has set up its signals.
    for (const char* svc : {"t.stubborn.svc", "t.polite.svc"}) {
        // The exchange starts the job and waits for its answer. A SIGTERM sent earlier could
        // arrive before the helper ignores it and end the stubborn job too soon.
        ServiceClient c(svc);
        ASSERT_NE(c.exchange("ready?"), "") << svc;
    }

    ASSERT_TRUE(l->stopJob("t.polite"));
    ASSERT_TRUE(waitJob(*l, "t.polite", [](auto& j) { return j.state == JobState::Idle; }));
    // The clock has not moved since the stop, so it was SIGTERM (15) that ended this job and not
    // the later SIGKILL.
    EXPECT_EQ(l->job("t.polite")->lastExit, "signal 15");

    ASSERT_TRUE(l->stopJob("t.stubborn"));
    EXPECT_EQ(l->job("t.stubborn")->state, JobState::Stopping);
    // With an exitTimeOut of 3 s, 2900 ms must leave the job in Stopping, and the further 100 ms
    // reach exactly 3000 ms, where SIGKILL (9) follows.
    clock().advance(2900ms);
    EXPECT_EQ(l->job("t.stubborn")->state, JobState::Stopping);
    clock().advance(100ms);
    ASSERT_TRUE(waitJob(*l, "t.stubborn", [](auto& j) { return j.state == JobState::Idle; }));
    EXPECT_EQ(l->job("t.stubborn")->lastExit, "signal 9");
}

// Nothing of a job's process group outlives it: stopped, both signals reach its child (which
// outlives the first); when its process dies or exits by itself, the rest of its group is killed.
TEST_F(LauncherTest, NothingOfAJobsProcessGroupOutlivesIt) {
    // Names who ends the job's main process: the launcher, a signal from outside, or the process
    // itself. The expected lastExit speaks of that process, not of its child.
    enum class End { Stopped, Killed, ExitedByItself };
    struct Case {
        const char* what;
        End end;
        const char* mode;
        const char* lastExit;
    };
    const Case cases[] = {
        {"stopped", End::Stopped, "stubborn", "signal 9"},
        {"its process killed", End::Killed, "stubborn", "signal 9"},
        {"exited by itself", End::ExitedByItself, "fifo", "exited 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The difference of the two addresses is the index of the case, which works because c is a
        // reference into the array. A folder for each case keeps one turn's "term" file from being
        // seen by the next.
        const fs::path dir = root() / ("group-" + std::to_string(&c - cases));
        auto job = testsupport::groupJob("t.group", dir, c.mode);
        job.exitTimeOut = 3;
        // Lives for one turn of the loop, since two launchers cannot run on the same root at the
        // same time.
        auto l = startLauncher({job});
        testsupport::GroupChild child(dir);
        ASSERT_TRUE(child.running());
        // Read while the job runs; once it has ended, the status no longer gives the pid.
        const int pid = l->job("t.group")->pid;
        switch (c.end) {
        case End::Stopped:
            ASSERT_TRUE(l->stopJob("t.group"));
            // The child writes this file when SIGTERM reaches it, which shows that the signal went
            // to the whole group and not just to the job's main process.
            ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(dir / "term"); })) << "no TERM for the child";
            // A wait of 0 ms only looks: the child must have survived the first signal, or the
            // kill after the time-out would prove nothing.
            EXPECT_FALSE(child.ended(0ms));
            EXPECT_EQ(l->job("t.group")->state, JobState::Stopping);
            clock().advance(3s);
            break;
        case End::Killed: ASSERT_EQ(::kill(pid, SIGKILL), 0); break;
        case End::ExitedByItself: ASSERT_TRUE(testsupport::releaseFifoJob(dir)); break;
        }
        ASSERT_TRUE(waitJob(*l, "t.group", [](auto& j) { return j.state == JobState::Idle; }));
        EXPECT_EQ(l->job("t.group")->lastExit, c.lastExit);
        EXPECT_TRUE(child.ended(kWait)) << "the job's child outlived it";
        // Here the launcher did not begin the end, and the rest of the group is killed outright. A
        // "term" file would mean that the child had first been sent SIGTERM.
        if (c.end != End::Stopped) {
            EXPECT_FALSE(fs::exists(dir / "term"));
        }
    }
}

TEST_F(LauncherTest, AStartSetsAsideAJobOutputFileThatGrewTooLarge) {
    struct Case { const char* label; off_t size; bool setAside; };
    // One size on each side of the launcher's limit: 1000 bytes must stay in place, 17 MiB
    // (17825792 bytes) must be moved away.
    const Case cases[] = {{"t.small", 1000, false}, {"t.large", 17 * 1024 * 1024, true}};
    std::vector<JobDescription> jobs;
    for (const auto& c : cases) {
        std::string path = root::path(std::string("/var/log/") + c.label + ".log").string();
        ASSERT_TRUE(root::createDirectories(root::path("/var/log")));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Gives the file its length without writing data, so the large case takes hardly any time
        // or disk space.
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        ::close(fd);
        jobs.push_back(echoJob(c.label, std::string(c.label) + ".svc"));
    }
    auto l = startLauncher(jobs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ServiceClient client(std::string(c.label) + ".svc");
        // The output file is dealt with when the job starts, and the reply proves that the start
        // is over and the helper is serving.
        ASSERT_NE(client.exchange("hi"), "");
        auto log = root::path(std::string("/var/log/") + c.label + ".log");
        auto old = std::filesystem::path(log.string() + ".1");
        std::error_code ec;
        EXPECT_EQ(std::filesystem::exists(old), c.setAside);
        if (c.setAside) {
            // The old file is moved whole to the name ending in ".1". The new one holds only what
            // this start has written, so it stays far below the old size.
            EXPECT_EQ(std::filesystem::file_size(old, ec), uintmax_t(c.size));
            EXPECT_LT(std::filesystem::file_size(log, ec), uintmax_t(4096));
        } else {
            EXPECT_GT(std::filesystem::file_size(log, ec), uintmax_t(c.size)) << "the start's output follows the old";
        }
        auto text = root::readFile(log);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text->find("serving " + std::string(c.label) + ".svc"), std::string::npos);
    }
}

TEST_F(LauncherTest, ShutdownStopsEveryJob) {
    auto a = echoJob("t.a", "t.a.svc");
    a.runAtLoad = true;
    auto l = startLauncher({a});
    ASSERT_TRUE(waitJob(*l, "t.a", [](auto& j) { return j.state == JobState::Running; }));
    // Kept from before the shutdown, because afterwards the status shows 0.
    int pid = l->job("t.a")->pid;
    l->shutdownAndWait();
    EXPECT_EQ(l->job("t.a")->pid, 0);
    // Signal 0 sends nothing and only asks whether the pid exists. A failure means that the
    // process has ended and been reaped, since an unreaped one would still be found.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(ServiceClient("t.a.svc").connected());
}

// While a job that ignores SIGTERM holds the shutdown up, the services of the jobs that will not
// run again are gone: a client that started one just before the shutdown, which stopped it before
// it took the client, is dropped, and a new client of it or of a job never started is refused,
// rather than each waiting for an answer that never comes.
TEST_F(LauncherTest, ShutdownTurnsAwayTheClientsOfJobsItWillNotRunAgain) {
    auto stubborn = echoJob("t.stubborn", "t.stubborn.svc", {"--ignore-term"});
    // Starts with the launcher. The exchange further down makes sure that it already ignores
    // SIGTERM when the shutdown begins.
    stubborn.runAtLoad = true;
    stubborn.exitTimeOut = 3;
    auto idle = echoJob("t.idle", "t.idle.svc");
    // Never takes its clients.
    JobDescription silent;
    silent.label = "t.silent";
    silent.program = "/bin/sleep";
    silent.arguments = {"sleep", "600"};
    silent.services = {{ServiceKind::Qpc, "t.silent.svc"}};
    auto l = startLauncher({stubborn, idle, silent});
    ASSERT_NE(ServiceClient("t.stubborn.svc").exchange("ready?"), "");
    ServiceClient waiting("t.silent.svc");
    // The connect succeeds although sleep never accepts it: the kernel queues the connection at
    // the listening socket, and that connection is also what starts the job.
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waitJob(*l, "t.silent", [](auto& j) { return j.state == JobState::Running; }));

    std::atomic<bool> finished{false};
    // Returns without waiting, unlike shutdownAndWait, so the test can look at the launcher
    // halfway through. The flag is atomic because the callback may run on another thread.
    l->shutdown([&finished] { finished.store(true); });
    ASSERT_TRUE(waitJob(*l, "t.silent", [](auto& j) { return j.state == JobState::Idle; }));
    // The condition under which the next checks mean something: the shutdown is still held up. If
    // it had finished, refused connections would show nothing about how clients are treated
    // meanwhile.
    EXPECT_EQ(l->job("t.stubborn")->state, JobState::Stopping);
    EXPECT_TRUE(waiting.droppedUnanswered("anyone?"));
    EXPECT_FALSE(ServiceClient("t.silent.svc").connected());
    EXPECT_FALSE(ServiceClient("t.idle.svc").connected());
    EXPECT_FALSE(finished.load());

    // Reaches the stubborn job's exitTimeOut of 3 s. Its kill removes the last obstacle, and only
    // then may the callback report the end.
    clock().advance(3s);
    EXPECT_TRUE(l->waitUntil([&] { return finished.load(); }, kWait));
    EXPECT_EQ(l->job("t.stubborn")->lastExit, "signal 9");
}

// A server that may not follow another user's executable link asks the launcher.
TEST_F(LauncherTest, TellsWhatAProcessRuns) {
    EXPECT_FALSE(executableVouchedByLauncher(::getpid()).has_value()) << "no launcher";
    auto l = startLauncher({});
    auto v = executableVouchedByLauncher(::getpid());
    ASSERT_TRUE(v.has_value());
    // stat follows the link to the program file itself, so device and inode identify the file even
    // if its path later leads to another one.
    struct stat self {};
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    EXPECT_EQ(v->executable, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(v->device, uint64_t(self.st_dev));
    EXPECT_EQ(v->inode, uint64_t(self.st_ino));
    // Pids are used again after a process ends; together with the start time the answer belongs to
    // one particular process.
    EXPECT_EQ(v->startTime, kestros::testing::processStartTime(::getpid()));

    // Reaped by waitpid before the question, so the pid really is free; a zombie would still have
    // its entry in /proc. The child leaves through _exit, so it does not flush buffers copied from
    // this process.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    EXPECT_FALSE(executableVouchedByLauncher(ended).has_value()) << "a process gone";
    // Each of these requests gets a proper answer with ok set to false, not a broken connection.
    // The last pid is 2 to the 40th, or 1099511627776: cut down to 32 bits it would become 0, so
    // the range has to be checked before any conversion.
    struct Case {
        const char* what;
        Value request;
    } cases[] = {
        {"no pid", Value::dictionary({{"command", "executable"}})},
        {"a pid not a number", Value::dictionary({{"command", "executable"}, {"pid", "1"}})},
        {"a negative pid", Value::dictionary({{"command", "executable"}, {"pid", int64_t(-1)}})},
        {"a pid out of range", Value::dictionary({{"command", "executable"}, {"pid", int64_t(1) << 40}})},
    };
    for (const auto& c : cases) {
        auto r = sendControlRequest(c.request);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r->getBool("ok"), std::optional<bool>(false)) << c.what;
        EXPECT_EQ(r->getString("error"), std::optional<std::string>("no such process")) << c.what;
    }
}

// Anyone may bind the control address while no launcher holds it: only root or the root's owner
// is believed about what a process runs.
TEST_F(LauncherTest, AnImpostorAtTheControlAddressIsNotBelieved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The start time is the true one of the process asked about, so the answer cannot be refused
    // as stale; what remains as a reason is who sent it.
    auto forged = plist::encodeBinary(Value::dictionary(
        {{"ok", true}, {"Executable", "/usr/libexec/forged"}, {"Device", uint64_t(1)}, {"Inode", uint64_t(2)},
         {"StartTime", kestros::testing::processStartTime(::getpid())}}));
    ASSERT_TRUE(forged.ok());
    const std::string address = controlAddress();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    // Counts just the bytes of the address and no closing zero, and memcpy also keeps zero bytes
    // within it, where a string copy would stop.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    // The child writes one byte once it listens. If it fails earlier, its write end closes with it
    // and, as the parent closes its own copy too, the read returns 0 and the test fails instead of
    // hanging.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Only system calls between fork and exit: the reply is encoded before.
    pid_t impostor = ::fork();
    if (impostor == 0) {
        ::close(ready[0]);
        // The group goes first: after giving up uid 0 the process could no longer change its gid.
        // Real, effective and saved ids all change, so nothing of root is left in the child.
        if (::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0) ::_exit(1);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        (void)::write(ready[1], "r", 1);
        // Serves one connection after another, since both requests below must reach it; the
        // SIGKILL at the end of the test is what stops it.
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) ::_exit(0);
            char buf[4096];
            if (::recv(c, buf, sizeof buf, 0) > 0) (void)::send(c, forged->data(), forged->size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Asked first without any check of the sender, to show that the impostor can be reached and
    // answers. Otherwise the refusal that follows could simply mean that nobody was there.
    auto answered = sendControlRequest(Value::dictionary({{"command", "executable"}, {"pid", int64_t(::getpid())}}));
    EXPECT_TRUE(answered.ok()) << "the impostor answers";
    EXPECT_FALSE(executableVouchedByLauncher(::getpid()).has_value());
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

// A launcher in this process answers from queue work. Every worker the pool may run asks it a
// question at once: a worker waiting for the answer counts as blocked, so that the pool starts
// another for the answer. Without that, each question ends at its time-out unanswered.
TEST_F(LauncherTest, WorkersWaitingForTheLaunchersAnswerLeaveThePoolAWorkerForIt) {
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 2.
    const int workers = int(std::max(2u, std::thread::hardware_concurrency()));
    auto answer = plist::encodeBinary(Value::dictionary({{"ok", true}}));
    ASSERT_TRUE(answer.ok());
    // Encoded once and shared by the answers, which run on pool threads and keep the bytes alive
    // for as long as they need them.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*answer));

    const std::string address = controlAddress();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), len), 0);
    // A long queue, so that questions sent at the same moment find room while the server thread
    // takes them one at a time.
    ASSERT_EQ(::listen(listenFd, 1024), 0);

    // The stand-in reads each question on a thread of its own and answers it from the pool.
    struct Connection {
        // Owns the descriptor, and is held through a shared_ptr by the queued answer, so the
        // socket closes only after the send. A copy would close the same descriptor twice, hence
        // the deleted copy operations.
        explicit Connection(int f) : fd(f) {}
        ~Connection() { ::close(fd); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        int fd;
    };
    std::thread server([listenFd, workers, bytes] {
        const auto until = std::chrono::steady_clock::now() + kWait;
        // Stops after the expected number of questions or at the deadline, so that the join below
        // always returns. The poll of 100 ms lets the loop look at the deadline even when nobody
        // connects.
        for (int served = 0; served < workers && std::chrono::steady_clock::now() < until;) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto c = std::make_shared<Connection>(fd);
            pollfd q{fd, POLLIN, 0};
            char buf[4096];
            // Leaving the turn here drops the only reference to the connection and so closes it; a
            // client that sent nothing is not counted as served.
            if (::poll(&q, 1, 5000) <= 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) continue;
            ++served;
            // Must go through the pool. Sent from this thread, the answers would arrive even with
            // every worker blocked, and the test could not fail.
            dispatch::Queue::global()->async(
                [c, bytes] { (void)::send(c->fd, bytes->data(), bytes->size(), MSG_NOSIGNAL); });
        }
    });

    // No worker is left over for the answers.
    auto r = testing::callOnWorkersAtOnce(workers, kWait, [] {
        // The 5 s end well before kWait, so a starved pool shows up as too few successes rather
        // than as workers that never finished.
        auto r = sendControlRequest(Value::dictionary({{"command", "list"}}), std::chrono::seconds(5));
        return r && r->getBool("ok").value_or(false);
    });
    EXPECT_TRUE(r.allFinished);
    EXPECT_EQ(r.succeeded, workers) << "the answers never got a worker";
    // The thread polls and accepts on listenFd until it ends, so the descriptor may only be closed
    // after the join.
    server.join();
    ::close(listenFd);
}

TEST_F(LauncherTest, RefusesASecondLauncherOnTheSameRoot) {
    auto first = startLauncher({});
    // Set up like the first, with no jobs and loadFromRoot off, so the root already being taken is
    // what makes start fail.
    Launcher second(Launcher::Options{{}, false});
    auto s = second.start();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(kLaunchErrorDomain, int64_t(LaunchError::AlreadyRunning)));
}

// Counts posts that arrive on another thread. Being a count and not a one-time signal, it also
// registers a post that comes before the test begins to wait.
class Posts {
public:
    notify::Broker::PostCallback callback() {
        return [this](notify::Broker::RegistrationId) {
            std::lock_guard l(m_);
            ++count_;
            cv_.notify_all();
        };
    }
    bool waitFor(int n) {
        std::unique_lock l(m_);
        // Compares with the total since the object was made, not with posts since this call, so
        // waitFor(1) returns at once if one has already come.
        return cv_.wait_for(l, kWait, [&] { return count_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
};

TEST_F(LauncherTest, BrokerKeepsStatesAndDeliversPostsAcrossProcesses) {
    auto l = startLauncher({});
    // The helper has exited by the time runHelper returns, so the value read below is kept by the
    // broker and does not depend on the connection that set it. It needs more than 32 bits, so a
    // shortened value would be noticed.
    EXPECT_EQ(runHelper({"set-state", "t.state", "0x1234567890abcdef"}), 0);
    auto b = notify::SocketBroker::connect();
    ASSERT_TRUE(b);
    auto state = (*b)->getState("t.state");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, 0x1234567890abcdefull);

    Posts posts;
    // Registered before the helper posts, as the test counts on being told of this very post. The
    // push travels on its own, so the helper's exit does not mean that it has arrived.
    auto id = (*b)->registerName("t.ping", posts.callback());
    ASSERT_TRUE(id);
    EXPECT_EQ(runHelper({"post", "t.ping"}), 0);
    EXPECT_TRUE(posts.waitFor(1));

    // A bad name is refused by the broker with its own error.
    auto bad = (*b)->setState(std::string(2000, 'x'), 1);
    ASSERT_FALSE(bad);
    // The domain tells a refusal by the broker apart from a failure to reach it.
    EXPECT_EQ(bad.error().domain(), notify::kBrokerErrorDomain);
    ASSERT_TRUE((*b)->cancel(*id));
}

// The launcher's own client loses the broker when the launcher stops: that is no lost launcher.
TEST_F(LauncherTest, AClientInTheLaunchersOwnProcessSeesItsStopAsNoLoss) {
    auto l = startLauncher({});
    auto b = notify::SocketBroker::connect();
    ASSERT_TRUE(b);
    l->shutdownAndWait();
    const auto limit = std::chrono::steady_clock::now() + kWait;
    // The client notices the closed connection on its own, possibly after shutdownAndWait has
    // returned, so the log is polled for up to kWait.
    while (!logs().contains("the notification broker this process served closed") &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(logs().contains("the notification broker this process served closed"));
    // Checked only after the other message has appeared: by then the client has dealt with the
    // loss, so the absence of this one means something.
    EXPECT_FALSE(logs().contains("lost the launcher's notification broker"));
}

// Each push names the process that posted, as the launcher saw its connection: another
// program, or this one, in the compact form and with a payload alike.
TEST_F(LauncherTest, BrokerPushesNameThePostersProcess) {
    auto l = startLauncher({});
    auto b = notify::SocketBroker::connect();
    ASSERT_TRUE(b);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> posters;
    auto id = (*b)->registerName("t.who", [&](notify::Broker::RegistrationId) {
        std::lock_guard lock(m);
        // The poster is known only while the callback runs, so it is saved here; the last check of
        // the test shows that outside a callback the answer is 0.
        posters.push_back(notify::currentPostPoster());
        cv.notify_all();
    });
    ASSERT_TRUE(id);
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return posters.size() >= n; });
    };
    EXPECT_EQ(runHelper({"post", "t.who"}), 0);
    // Waiting after each post keeps the order fixed: posters[0] belongs to the helper, [1] to the
    // compact post and [2] to the one with a payload.
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE((*b)->post("t.who"));
    ASSERT_TRUE(waitFor(2));
    ASSERT_TRUE((*b)->postWithPayload("t.who", plist::Value("p")));
    ASSERT_TRUE(waitFor(3));
    std::lock_guard lock(m);
    EXPECT_GT(posters[0], 0);
    EXPECT_NE(posters[0], int32_t(::getpid())) << "the helper program";
    EXPECT_EQ(posters[1], int32_t(::getpid()));
    EXPECT_EQ(posters[2], int32_t(::getpid()));
    EXPECT_EQ(notify::currentPostPoster(), 0);
}

// A dispatch handler whose queue is idle runs on the thread that read the post from the broker;
// from there it can still ask the broker and wait for the answer.
TEST_F(LauncherTest, DispatchHandlerRunOnTheBrokerReaderCanAskTheBroker) {
    auto l = startLauncher({});
    // Sets the broker for the whole process, so the test puts it back with setBroker(nullptr) at
    // its end.
    ASSERT_TRUE(notify::connectToSystemBroker());
    std::mutex m;
    std::condition_variable cv;
    std::optional<uint64_t> state;
    // 0 means that the handler has not run, 1 that its registration worked, 2 that it failed. With
    // the separate value for failure the wait below ends either way, and the check after it names
    // the fault.
    uint32_t registered = 0;
    std::string thread;
    auto queue = dispatch::Queue::createSerial("t.handler");
    int token;
    ASSERT_EQ(notify::notify_register_dispatch("t.ask", &token, queue, [&](int t) {
                  uint64_t v = 0;
                  uint32_t got = notify::notify_get_state(t, &v);
                  int second;
                  uint32_t reg = notify::notify_register_check("t.ask.more", &second);
                  // Linux limits a thread name to 15 characters and a closing zero. The expected
                  // "kestros.notifyc" has exactly 15, so it just fits.
                  char name[16] = {};
                  pthread_getname_np(pthread_self(), name, sizeof name);
                  // Taken only after the questions to the broker, so the mutex is not held while
                  // the handler waits for an answer.
                  std::lock_guard g(m);
                  if (got == notify::NOTIFY_STATUS_OK) state = v;
                  registered = reg == notify::NOTIFY_STATUS_OK ? 1 : 2;
                  thread = name;
                  cv.notify_all();
              }),
              notify::NOTIFY_STATUS_OK);
    // The state is set before the post, so the handler triggered by the post must read 5.
    EXPECT_EQ(runHelper({"set-state", "t.ask", "5"}), 0);
    EXPECT_EQ(runHelper({"post", "t.ask"}), 0);
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return registered != 0; }));
    EXPECT_EQ(state, std::optional<uint64_t>(5));
    EXPECT_EQ(registered, 1u);
    EXPECT_EQ(thread, "kestros.notifyc");
    // Released before the cancel, so that a handler wanting the mutex is not held up by this
    // thread.
    g.unlock();
    notify::notify_cancel(token);
    notify::setBroker(nullptr);
}

TEST_F(LauncherTest, ConnectsTheProcessBrokerOnlyWhenTheLauncherRuns) {
    EXPECT_FALSE(notify::connectToSystemBroker());
    auto l = startLauncher({});
    EXPECT_TRUE(notify::connectToSystemBroker());
    ASSERT_TRUE(notify::broker()->setState("t.via.process", 7));
    // A second connection reads the value that the first one set, which shows that the state sits
    // in the launcher's broker and not in this process's own client.
    auto other = notify::SocketBroker::connect();
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->getState("t.via.process").valueOr(0), 7u);
    notify::setBroker(nullptr);
}

TEST_F(LauncherTest, LaunchEventAndStartAnnouncement) {
    auto woken = echoJob("t.woken", "t.woken.svc");
    // Subscribes the job under the notification stream: "wake" is the name of the event, and the
    // entry's Notification is the post that starts the job.
    woken.launchEvents[kNotificationStream]["wake"] = Value::dictionary({{"Notification", "t.wake"}});
    woken.notifyOnStart = true;
    auto l = startLauncher({woken});
    auto b = notify::SocketBroker::connect();
    ASSERT_TRUE(b);
    Posts announced;
    // With notifyOnStart set, the start is announced as a post under the service's own name, which
    // is why that name is registered here.
    ASSERT_TRUE((*b)->registerName("t.woken.svc", announced.callback()));

    ASSERT_TRUE((*b)->post("t.other"));
    // No wait is needed even for something that must not happen: a job would be started before the
    // post is answered, so once the call has returned, Idle is final.
    EXPECT_EQ(l->job("t.woken")->state, JobState::Idle);
    ASSERT_TRUE((*b)->post("t.wake"));
    // The broker starts the job before it answers the post.
    EXPECT_EQ(l->job("t.woken")->state, JobState::Running);
    EXPECT_TRUE(announced.waitFor(1));
}

TEST_F(LauncherTest, ControlSocketListsStartsAndStopsJobs) {
    // With no launcher running the request fails as a whole, with an error of its own, and does
    // not yield an answer whose ok is false.
    auto none = sendControlRequest(Value::dictionary({{"command", "list"}}));
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(kLaunchErrorDomain, int64_t(LaunchError::NoLauncher)));

    auto l = startLauncher({echoJob("t.ctl", "t.ctl.svc")});
    // Leaves the label out when none is given. If the request itself fails, an empty value is
    // returned, so the following checks fail one by one instead of reading a missing result.
    auto request = [](const char* command, const char* label = nullptr) {
        plist::Dictionary d;
        d.set("command", command);
        if (label) d.set("label", label);
        auto r = sendControlRequest(d.freeze());
        EXPECT_TRUE(r) << command;
        return r ? *r : Value();
    };

    auto list = request("list");
    ASSERT_TRUE(list.getBool("ok").value_or(false));
    ASSERT_EQ(list["jobs"].size(), 1u);
    EXPECT_EQ(list["jobs"][0].getString("Label"), "t.ctl");
    EXPECT_EQ(list["jobs"][0].getInt("PID"), 0);
    EXPECT_EQ(list["jobs"][0].getString("State"), "idle");
    EXPECT_EQ(list["jobs"][0]["Services"][0].getString("Name"), "t.ctl.svc");

    EXPECT_TRUE(request("start", "t.ctl").getBool("ok").value_or(false));
    auto services = request("services");
    ASSERT_EQ(services["services"].size(), 1u);
    EXPECT_EQ(services["services"][0].getString("Label"), "t.ctl");
    EXPECT_EQ(services["services"][0].getString("Kind"), "qpc");
    EXPECT_EQ(services["services"][0].getBool("Running"), true);
    EXPECT_NE(request("list")["jobs"][0].getInt("PID").value_or(0), 0);

    // A running job reports its transactions; anyone else is refused.
    {
        ServiceClient job("t.ctl.svc");
        // Makes the helper report three open transactions. Its "ok" comes after the report, so the
        // status can be read straight away.
        EXPECT_EQ(job.exchange("tx:3"), "ok");
        EXPECT_EQ(l->job("t.ctl")->transactions, 3);
        EXPECT_EQ(request("list")["jobs"][0].getInt("Transactions"), 3);
    }
    // This process reaches the launcher but is not one of its jobs, so its report is refused.
    EXPECT_FALSE(reportTransactionCount(1));

    EXPECT_TRUE(request("stop", "t.ctl").getBool("ok").value_or(false));
    ASSERT_TRUE(waitJob(*l, "t.ctl", [](auto& j) { return j.state == JobState::Idle; }));

    // An unknown label and an unknown command are both answered with ok set to false; for the
    // label, the error also names what was asked for.
    auto unknown = request("start", "t.nothing");
    EXPECT_EQ(unknown.getBool("ok"), false);
    EXPECT_NE(unknown.getString("error").value_or("").find("t.nothing"), std::string::npos);
    EXPECT_EQ(request("reboot").getBool("ok"), false);
}

TEST_F(LauncherTest, SurvivesMalformedDatagrams) {
    auto l = startLauncher({});
    for (const std::string& address : {controlAddress(), notify::systemBrokerAddress()}) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), sa.sun_path);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())), 0);
        // Three ways to be wrong: a property-list header with rubbish behind it, a datagram of
        // 300000 bytes, and a single byte. The results of the sends are ignored, as the other side
        // may hang up at any point, and MSG_NOSIGNAL keeps that from killing the test.
        for (const std::string& junk : {std::string("bplist00garbage"), std::string(300000, 'x'), std::string("\x01", 1)})
            ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    auto r = sendControlRequest(Value::dictionary({{"command", "list"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getBool("ok"), true);
}

// A broker client seen from the socket, for what goes over the wire.
class RawBrokerClient {
public:
    RawBrokerClient() {
        std::string address = notify::systemBrokerAddress();
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), sa.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())) != 0) {
            ::close(fd_);
            // Marks the client as not connected, so the destructor does not close the descriptor a
            // second time.
            fd_ = -1;
        }
    }
    ~RawBrokerClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    void send(const std::vector<uint8_t>& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const Value& v) { send(*plist::encodeBinary(v)); }
    void sendCompact(notify::CompactDatagram::Op op, uint64_t number, std::string_view name) {
        // The buffer is made large enough for the header and the name, then cut to the length that
        // encode returns.
        std::vector<uint8_t> b(notify::CompactDatagram::kHeader + name.size());
        b.resize(notify::CompactDatagram::encode(op, number, name, b));
        send(b);
    }
    // The next datagram, or nothing within the deadline.
    std::optional<std::vector<uint8_t>> next() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) != 1) return std::nullopt;
        // A receive on this kind of socket takes exactly one datagram and discards what does not
        // fit, so the buffer has the largest size the broker uses.
        std::vector<uint8_t> b(notify::kMaxBrokerDatagram);
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        // A closed connection or an error looks the same to the caller as a time-out: nothing
        // came.
        if (n <= 0) return std::nullopt;
        b.resize(size_t(n));
        return b;
    }
    // The id the broker gave to a registration of `name`.
    uint64_t registerName(const std::string& name, bool compact) {
        // The form of the pushes is chosen here, when registering, and not by the poster. A result
        // of 0 stands for any failure, so callers check for it before they use the id.
        auto req = Value::dictionary({{"op", "register"}, {"name", name}, {"seq", int64_t(1)}});
        if (compact) req = Value::dictionary({{"op", "register"}, {"name", name}, {"seq", int64_t(1)}, {"compact", true}});
        send(req);
        auto reply = next();
        if (!reply) return 0;
        auto v = plist::decodeBinary(*reply);
        return v ? v->getUInt("id").value_or(0) : 0;
    }

private:
    int fd_ = -1;
};

// A post reaches each registration in the form its client asked for, whichever form the post
// came in; a compact post is answered in the compact form, a bad one dropped.
TEST_F(LauncherTest, BrokerTakesBothFormsOfAPostAndPushesEachClientItsOwnForm) {
    using Op = notify::CompactDatagram::Op;
    auto l = startLauncher({});
    RawBrokerClient plain, compact, poster;
    ASSERT_TRUE(plain.connected() && compact.connected() && poster.connected());
    uint64_t plainId = plain.registerName("t.both", false), compactId = compact.registerName("t.both", true);
    ASSERT_NE(plainId, 0u);
    ASSERT_NE(compactId, 0u);

    // Takes just the next datagram from each client. A push left over from one of the bad posts
    // would be read here in place of the expected one and be noticed.
    auto expectPushes = [&](const std::string& how) {
        auto p = plain.next();
        ASSERT_TRUE(p) << how;
        auto v = plist::decodeBinary(*p);
        ASSERT_TRUE(v) << how;
        EXPECT_EQ(v->getString("op"), "posted") << how;
        EXPECT_EQ(v->getUInt("id"), plainId) << how;
        auto c = compact.next();
        ASSERT_TRUE(c) << how;
        auto d = notify::CompactDatagram::decode(*c);
        ASSERT_TRUE(d) << how;
        EXPECT_EQ(d->op, Op::Posted) << how;
        EXPECT_EQ(d->number, compactId) << how;
    };

    // A bad compact post and one the broker does not take as a request come first: dropped, the
    // bad post answered with the broker's error when its sender waits.
    poster.sendCompact(Op::Post, 0, std::string("t.b\0th", 6));
    poster.sendCompact(Op::Posted, 9, "");
    // The name is built with its length of 6 because it contains a zero byte, at which a plain
    // literal would end after "t.b". The number 40 is not 0, so this sender is waiting for an
    // answer.
    poster.sendCompact(Op::Post, 40, std::string("t.b\0th", 6));
    auto refused = poster.next();
    ASSERT_TRUE(refused);
    auto why = plist::decodeBinary(*refused);
    ASSERT_TRUE(why);
    // Replies on one connection come in order, so finding 40 in the first one shows that the bad
    // posts with the numbers 0 and 9 were not answered.
    EXPECT_EQ(why->getUInt("seq"), 40u);
    EXPECT_EQ(why->getBool("ok"), false);
    EXPECT_EQ(why->getInt("code"), int64_t(notify::BrokerError::InvalidName));
    poster.sendCompact(Op::Post, 41, "t.both");
    auto reply = poster.next();
    ASSERT_TRUE(reply);
    auto d = notify::CompactDatagram::decode(*reply);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->op, Op::Replied);
    EXPECT_EQ(d->number, 41u);
    expectPushes("compact post");

    poster.send(Value::dictionary({{"op", "post"}, {"name", "t.both"}, {"seq", int64_t(42)}}));
    reply = poster.next();
    ASSERT_TRUE(reply);
    auto v = plist::decodeBinary(*reply);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getUInt("seq"), 42u);
    EXPECT_EQ(v->getBool("ok"), true);
    expectPushes("property-list post");

    // A post with a payload goes as a property list to everyone, payload and all.
    poster.send(Value::dictionary({{"op", "post"}, {"name", "t.both"}, {"seq", int64_t(0)}, {"payload", "p"}}));
    // The compact client gets a property list too, since the compact form has room for an
    // operation, a number and a name but not for a payload.
    for (auto* c : {&plain, &compact}) {
        auto p = c->next();
        ASSERT_TRUE(p);
        auto pushed = plist::decodeBinary(*p);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->getString("payload"), "p");
    }
}

}  // namespace
}  // namespace kestros::launch

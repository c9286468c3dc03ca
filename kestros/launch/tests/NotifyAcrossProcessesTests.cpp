// Named and distributed notifications between real processes: jobs the launcher starts (the test
// helper's notify mode, which uses only the notification APIs, as a program does) and kestrosctl.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/Launcher.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/DeviceTest.h"
#include "ServiceClient.h"

extern char** environ;

namespace kestros::launch {
namespace {

using namespace std::chrono_literals;
using testsupport::ServiceClient;

constexpr auto kWait = 20s;

// A child process with its standard output and error read to the end.
class Child {
public:
    // root, when given, is the child's KESTROS_ROOT, set in its own environment rather than in
    // this process's, which other threads may be reading.
    Child(const std::string& program, std::vector<std::string> args, const std::string& root = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        args.insert(args.begin(), program);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (root.empty() || std::string_view(*e).substr(0, 13) != "KESTROS_ROOT=") env.emplace_back(*e);
        if (!root.empty()) env.push_back("KESTROS_ROOT=" + root);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (pid_ > 0) pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            (void)wait(kWait);
        }
        for (int fd : {out_, err_, pidfd_})
            if (fd >= 0) ::close(fd);
    }

    bool exited(std::chrono::milliseconds within) {
        pollfd p{pidfd_, POLLIN, 0};
        return pidfd_ >= 0 && ::poll(&p, 1, int(within.count())) > 0;
    }
    // The exit status (-1 for a signal or a time-out); the output is read once it has exited.
    int wait(std::chrono::milliseconds within) {
        if (!status_) {
            if (!exited(within)) return -1;
            int st = 0;
            ::waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            stdout_ = drain(out_);
            stderr_ = drain(err_);
        }
        return *status_;
    }
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

private:
    static std::string drain(int fd) {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
        return s;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, pidfd_ = -1;
    std::optional<int> status_;
    std::string stdout_, stderr_;
};

int kestrosctl(std::vector<std::string> args, std::string* out = nullptr) {
    Child c(KESTROS_CTL, std::move(args));
    int status = c.wait(kWait);
    if (out) *out = c.out();
    return status;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class NotifyAcrossProcessesTest : public testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        JobDescription job;
        job.label = "t.notifier";
        job.program = KESTROS_TEST_HELPER;
        job.arguments = {"helper", "notify", "t.notifier.svc"};
        job.services = {{ServiceKind::Qpc, "t.notifier.svc"}};
        Launcher::Options o;
        o.jobs = {job};
        o.loadFromRoot = false;
        launcher_ = std::make_unique<Launcher>(o);
        auto s = launcher_->start();
        ASSERT_TRUE(s) << s.error().description();
        // The first datagram starts the job (launch on demand).
        job_ = std::make_unique<ServiceClient>("t.notifier.svc");
        ASSERT_TRUE(job_->connected());
    }
    void TearDown() override {
        job_.reset();
        launcher_.reset();
        ThreadedDeviceTest::TearDown();
    }

    std::string ask(const std::string& request) { return job_->exchange(request); }

    std::unique_ptr<Launcher> launcher_;
    std::unique_ptr<ServiceClient> job_;
};

TEST_F(NotifyAcrossProcessesTest, PostOfAJobEndsKestrosctlWait) {
    Child waiter(KESTROS_CTL, {"notify", "wait", "t.ready", "--timeout", "20"});
    // The waiter registers at some point after it starts; the job posts until it has seen one.
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < deadline && !waiter.exited(50ms);)
        ASSERT_EQ(ask("post:t.ready"), "ok");
    EXPECT_EQ(waiter.wait(kWait), 0) << waiter.err();
    EXPECT_EQ(occurrences(waiter.err(), "no launcher serves"), 0u) << waiter.err();
}

TEST_F(NotifyAcrossProcessesTest, KestrosctlPostReachesADispatchHandlerInAJob) {
    ASSERT_EQ(ask("listen:t.poke"), "ok");
    EXPECT_EQ(kestrosctl({"notify", "post", "t.poke"}), 0);
    EXPECT_EQ(ask("heard:t.poke"), "heard 1");
    // A name the job does not listen to does not reach it.
    ASSERT_EQ(ask("listen:t.other"), "ok");
    EXPECT_EQ(kestrosctl({"notify", "post", "t.poke"}), 0);
    EXPECT_EQ(ask("heard:t.poke"), "heard 2");
    EXPECT_EQ(ask("post:t.other"), "ok");
    EXPECT_EQ(ask("heard:t.other"), "heard 1");
}

TEST_F(NotifyAcrossProcessesTest, StatesSetOnOneSideReadOnTheOther) {
    EXPECT_EQ(kestrosctl({"notify", "set-state", "t.level", "0x1234567890abcdef"}), 0);
    EXPECT_EQ(ask("get:t.level"), "state " + std::to_string(0x1234567890abcdefull));
    EXPECT_EQ(ask("set:t.mode=77"), "ok");
    std::string out;
    EXPECT_EQ(kestrosctl({"notify", "get-state", "t.mode"}, &out), 0);
    EXPECT_EQ(out, "77\n");
    // The state stays with the launcher after the job that set it has gone.
    ASSERT_TRUE(launcher_->stopJob("t.notifier"));
    ASSERT_TRUE(launcher_->waitUntil([&] { return launcher_->job("t.notifier")->state == JobState::Idle; }, kWait));
    EXPECT_EQ(kestrosctl({"notify", "get-state", "t.mode"}, &out), 0);
    EXPECT_EQ(out, "77\n");
}

// A guarded state says what only an entitled program may say: the launcher sets it for a client
// its check names entitled (judged by pid and the start time read at the connection), and for
// nobody else, who is refused and changes nothing.
TEST_F(NotifyAcrossProcessesTest, AGuardedStateIsSetOnlyByAnEntitledClient) {
    const std::string name = "com.quillon.scene.t.guarded";
    ASSERT_EQ(entitlementForBrokerState(name), "com.quillon.scene.publisher");
    EXPECT_EQ(entitlementForBrokerState("t.level"), "");
    const int entitledPid = std::stoi(ask("pid:"));
    std::mutex m;
    std::vector<uint64_t> startTimes;  // of the clients judged
    setClientEntitlementCheck([&](int32_t pid, uint64_t startTime, const std::string& entitlement) {
        std::lock_guard l(m);
        startTimes.push_back(startTime);
        return pid == entitledPid && entitlement == "com.quillon.scene.publisher";
    });
    struct Reset {
        ~Reset() { setClientEntitlementCheck(nullptr); }
    } reset;
    std::string out;

    // Not entitled: refused, the state unchanged.
    EXPECT_NE(kestrosctl({"notify", "set-state", name, "5"}), 0);
    EXPECT_EQ(kestrosctl({"notify", "get-state", name}, &out), 0);
    EXPECT_EQ(out, "0\n");
    EXPECT_EQ(logs().count("may not set the state of " + name), 1u);

    // Entitled: set, and read by anyone.
    EXPECT_EQ(ask("set:" + name + "=9"), "ok");
    EXPECT_EQ(kestrosctl({"notify", "get-state", name}, &out), 0);
    EXPECT_EQ(out, "9\n");
    {
        std::lock_guard l(m);
        ASSERT_EQ(startTimes.size(), 2u);
        for (uint64_t t : startTimes) EXPECT_NE(t, 0u);
    }

    // With no check installed nobody else sets it; an unguarded name stays anyone's.
    setClientEntitlementCheck(nullptr);
    EXPECT_EQ(ask("set:" + name + "=10"), "status " + std::to_string(notify::NOTIFY_STATUS_NOT_AUTHORIZED));
    EXPECT_EQ(ask("get:" + name), "state 9");
    EXPECT_EQ(ask("set:t.level=10"), "ok");
}

TEST_F(NotifyAcrossProcessesTest, DistributedNotificationsKeepObjectAndUserInfoBothWays) {
    // This process reaches the launcher's broker the same way a program does, at first use.
    notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
    auto& center = notify::DistributedCenter::defaultCenter();

    ASSERT_EQ(ask("dlisten:t.dist"), "ok");
    ASSERT_TRUE(center.post("t.dist", "account-1", plist::Value::dictionary({{"k", "from-test"}})));
    EXPECT_EQ(ask("dheard:t.dist"), "t.dist|account-1|from-test");

    std::mutex m;
    std::condition_variable cv;
    std::vector<notify::DistributedNotification> heard;
    auto token = center.addImmediateObserver("t.back", "account-2", [&](const notify::DistributedNotification& n) {
        std::lock_guard l(m);
        heard.push_back(n);
        cv.notify_all();
    });
    ASSERT_TRUE(token);
    EXPECT_EQ(ask("dpost:t.back|account-3|skipped"), "ok");  // another object: not for this observer
    EXPECT_EQ(ask("dpost:t.back|account-2|from-job"), "ok");
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, kWait, [&] { return !heard.empty(); }));
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].name, "t.back");
        EXPECT_EQ(heard[0].object, "account-2");
        EXPECT_EQ(heard[0].userInfo.getString("k"), "from-job");
    }
    center.removeObserver(*token);
}

TEST_F(NotifyAcrossProcessesTest, PostFromAPostCallbackGoesOutWithoutWaiting) {
    std::mutex m;
    std::condition_variable cv;
    bool pong = false;
    auto connected = notify::SocketBroker::connect();
    ASSERT_TRUE(connected);
    auto b = *connected;
    // The ping callback runs on the connection's reader thread, which cannot wait for an answer.
    auto ping = b->registerName("t.ping", [&](notify::Broker::RegistrationId) { (void)b->post("t.pong"); });
    auto pongId = b->registerName("t.pong", [&](notify::Broker::RegistrationId) {
        std::lock_guard l(m);
        pong = true;
        cv.notify_all();
    });
    ASSERT_TRUE(ping && pongId);
    ASSERT_EQ(ask("post:t.ping"), "ok");
    {
        std::unique_lock l(m);
        EXPECT_TRUE(cv.wait_for(l, kWait, [&] { return pong; }));
    }
    (void)b->cancel(*ping);
    (void)b->cancel(*pongId);
}

TEST(NotifyWithoutLauncherTest, AProgramRunByHandFallsBackWithOneWarning) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-test-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    Child alone(KESTROS_TEST_HELPER, {"post-alone", "t.alone"}, tmpl);
    EXPECT_EQ(alone.wait(kWait), 0) << alone.err();
    EXPECT_EQ(occurrences(alone.err(), "no launcher serves the device root"), 1u) << alone.err();
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace kestros::launch

// The process table one process owns reaches the application-state monitors of another: every
// change in order, the table by pid while its publisher lives, and a publisher that starts again.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/Launcher.h"
#include "kestros/notify/Broker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Publication.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;  // only a hung program reaches it

// The publisher program, running; with hold it stays until its standard input is closed.
class Publisher {
public:
    explicit Publisher(std::vector<std::string> args, bool hold = false,
                       std::string program = kestros::testing::installedProgram(KESTROS_APPSTATE_PUBLISHER_PATH)) {
        if (hold) args.insert(args.begin(), "--hold");
        args.insert(args.begin(), std::move(program));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Publisher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
        closeInput();
        if (output_ >= 0) ::close(output_);
    }
    pid_t pid() const { return pid_; }
    // Waits (bounded) for the line a holding publisher prints when its changes are out.
    bool published() {
        std::string seen;
        char c;
        while (seen.find("published\n") == std::string::npos) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) <= 0 || ::read(output_, &c, 1) != 1)
                return false;
            seen += c;
        }
        return true;
    }
    // Lets a holding publisher end and waits (bounded) for it: its exit status, -1 for a signal or
    // a time-out.
    int finish() {
        closeInput();
        if (pid_ <= 0) return -1;
        int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd p{pidfd, POLLIN, 0};
        bool ended = pidfd >= 0 && ::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) > 0;
        if (!ended) ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        if (pidfd >= 0) ::close(pidfd);
        pid_ = -1;
        return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

class ApplicationStateProcessTest : public testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        launch::Launcher::Options o;
        o.loadFromRoot = false;
        launcher_ = std::make_unique<launch::Launcher>(o);
        auto s = launcher_->start();
        ASSERT_TRUE(s) << s.error().description();
        // Guarded broker states are judged as the device's launcher judges them.
        launch::setClientEntitlementCheck([](int32_t pid, uint64_t startTime, const std::string& entitlement) {
            return qpc::identifyProcess(pid, startTime).hasEntitlement(entitlement);
        });
        // Reach the launcher's broker as a program does.
        notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
        // The publisher program may publish, as the shell may: its copy installed in the root, as
        // on a device.
        ASSERT_TRUE(kestros::testing::entitle(KESTROS_APPSTATE_PUBLISHER_PATH,
                                              plist::Value::dictionary({{kScenePublisherEntitlement, plist::Value(true)}})));
    }
    void TearDown() override {
        launcher_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // A monitor whose reports (pid, state, display identifier) are collected.
    struct Heard {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::tuple<int64_t, int64_t, std::string>> reports;
        bool waitFor(size_t n) {
            std::unique_lock lock(m);
            return cv.wait_for(lock, kWait, [&] { return reports.size() >= n; });
        }
    };
    std::shared_ptr<ApplicationStateMonitor> monitor(Heard& heard) {
        auto m = ApplicationStateMonitor::create();
        m->setHandler([&heard](const plist::Value& r) {
            std::lock_guard lock(heard.m);
            heard.reports.emplace_back(r.getInt(kApplicationStateProcessIDKey).value_or(-1),
                                       r.getInt(kApplicationStateKey).value_or(-1),
                                       r.getString(kApplicationStateDisplayIDKey).value_or(""));
            heard.cv.notify_all();
        });
        return m;
    }
    static plist::Value info(ApplicationStateMonitor& m, int32_t pid) {
        std::promise<plist::Value> answer;
        m.applicationInfoForPID(pid, [&](const plist::Value& i) { answer.set_value(i); });
        auto f = answer.get_future();
        if (f.wait_for(kWait) != std::future_status::ready) return plist::Value();
        return f.get();
    }
    std::unique_ptr<launch::Launcher> launcher_;
};

TEST_F(ApplicationStateProcessTest, AMonitorHearsEveryChangeOfAnotherProcessInOrderAndReadsItsTable) {
    Heard heard;
    auto early = monitor(heard);
    // Apps coming to the front and leaving it, one after another.
    std::vector<std::string> changes;
    std::vector<std::tuple<int64_t, int64_t, std::string>> expected;
    for (int i = 0; i < 10; ++i) {
        const int32_t pid = 5000 + i;
        const std::string bundle = "com.example.trail" + std::to_string(i);
        changes.push_back(std::to_string(pid) + "=foreground:" + bundle);
        changes.push_back(std::to_string(pid) + "=background");
        expected.emplace_back(pid, kApplicationStateForegroundRunning, bundle);
        expected.emplace_back(pid, kApplicationStateBackgroundRunning, bundle);
    }
    changes.push_back("5003=foreground");
    expected.emplace_back(5003, kApplicationStateForegroundRunning, "com.example.trail3");

    Publisher publisher(changes, /*hold=*/true);
    ASSERT_GT(publisher.pid(), 0);
    ASSERT_TRUE(publisher.published());
    ASSERT_TRUE(heard.waitFor(expected.size())) << heard.reports.size();
    {
        std::lock_guard lock(heard.m);
        EXPECT_EQ(heard.reports, expected);
    }

    // By pid, for the monitor there before and for one made after the publisher.
    auto late = ApplicationStateMonitor::create();
    for (auto* m : {early.get(), late.get()}) {
        auto front = info(*m, 5003);
        EXPECT_EQ(front.getInt(kApplicationStateKey), kApplicationStateForegroundRunning);
        EXPECT_EQ(front.getString(kApplicationStateDisplayIDKey), "com.example.trail3");
        EXPECT_EQ(info(*m, 5009).getInt(kApplicationStateKey), kApplicationStateBackgroundRunning);
        EXPECT_FALSE(info(*m, 4999).contains(kApplicationStateKey));
    }

    // The publisher ends: its table no longer says what runs.
    EXPECT_EQ(publisher.finish(), 0);
    EXPECT_FALSE(info(*late, 5003).contains(kApplicationStateKey));

    // One started again begins its own order, and is heard from its first change.
    Publisher again({"6000=foreground:com.example.harbour"}, /*hold=*/true);
    ASSERT_TRUE(again.published());
    ASSERT_TRUE(heard.waitFor(expected.size() + 1));
    {
        std::lock_guard lock(heard.m);
        EXPECT_EQ(heard.reports.back(),
                  std::make_tuple(int64_t(6000), int64_t(kApplicationStateForegroundRunning), std::string("com.example.harbour")));
    }
    EXPECT_EQ(info(*late, 6000).getString(kApplicationStateDisplayIDKey), "com.example.harbour");
    EXPECT_FALSE(info(*late, 5003).contains(kApplicationStateKey));
    EXPECT_EQ(again.finish(), 0);
    early->invalidate();
    late->invalidate();
}

// This process publishes nothing: its process table is the one the other process publishes, for
// as long as that one lives.
TEST_F(ApplicationStateProcessTest, TheProcessTableIsTheOtherProcessesWhileItLives) {
    Publisher publisher({"5300=foreground:com.example.trail", "5301=suspended:com.example.harbour"}, /*hold=*/true);
    ASSERT_GT(publisher.pid(), 0);
    ASSERT_TRUE(publisher.published());
    std::vector<std::pair<int32_t, std::string>> seen;
    for (const auto& p : ProcessTable::processes()) seen.emplace_back(p.pid, p.bundleIdentifier);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{5300, "com.example.trail"},
                                                                  {5301, "com.example.harbour"}}));
    auto front = ProcessTable::process(5300);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->state, kApplicationStateForegroundRunning);
    EXPECT_FALSE(ProcessTable::process(5302));

    EXPECT_EQ(publisher.finish(), 0);
    EXPECT_TRUE(ProcessTable::processes().empty());
    EXPECT_FALSE(ProcessTable::process(5300));
}

// Another program does what the publisher does: its changes and its table are dropped, and the
// publisher's still arrive.
TEST_F(ApplicationStateProcessTest, AProcessWithoutTheRightToPublishIsNotHeard) {
    // The same code under a name the entitlement table does not grant.
    const auto forger = root() / "kestros-appstate-forger";
    std::filesystem::copy_file(KESTROS_APPSTATE_PUBLISHER_PATH, forger);
    Heard heard;
    auto m = monitor(heard);
    Publisher forged({"5100=foreground:com.example.forged"}, /*hold=*/true, forger.string());
    ASSERT_GT(forged.pid(), 0);
    ASSERT_TRUE(forged.published());
    EXPECT_FALSE(info(*m, 5100).contains(kApplicationStateKey));

    // The publisher's change comes after the forged one: once it is heard, the forged one was judged.
    Publisher publisher({"5200=foreground:com.example.trail"}, /*hold=*/true);
    ASSERT_TRUE(publisher.published());
    ASSERT_TRUE(heard.waitFor(1));
    {
        std::lock_guard lock(heard.m);
        EXPECT_EQ(heard.reports, (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                     {5200, kApplicationStateForegroundRunning, "com.example.trail"}}));
    }
    EXPECT_GE(logs().count("not entitled to publish"), 2u);  // its post and its table
    EXPECT_EQ(info(*m, 5200).getString(kApplicationStateDisplayIDKey), "com.example.trail");
    EXPECT_EQ(forged.finish(), 0);
    EXPECT_EQ(publisher.finish(), 0);
    m->invalidate();
}

// Every app runs as the publisher's user: another process may put a table of the right owner and
// mode, naming the publisher, in its place, or publish as the publisher does. Neither is taken,
// and neither changes what the publisher vouched for.
TEST_F(ApplicationStateProcessTest, AnotherProcessOfThePublishersUserCannotReplaceItsTable) {
    namespace fs = std::filesystem;
    Publisher publisher({"5400=foreground:com.example.trail"}, /*hold=*/true);
    ASSERT_GT(publisher.pid(), 0);
    ASSERT_TRUE(publisher.published());
    ASSERT_TRUE(ProcessTable::process(5400));
    const auto path = root::path(kApplicationStatesFile);
    const auto saved = root() / "saved-states.plist";
    fs::copy_file(path, saved);
    fs::permissions(saved, fs::perms(0644));
    auto move = [](const fs::path& from, const fs::path& to) {
        return Publisher({from.string(), to.string()}, /*hold=*/false, "/bin/mv").finish();
    };

    // A second process of the same user moves a table of its own, in the publisher's name, over it.
    Process forgedFront;
    forgedFront.pid = 5400;
    forgedFront.state = kApplicationStateForegroundRunning;
    forgedFront.bundleIdentifier = "com.example.forged";
    auto bytes = plist::encodeBinary(applicationStatesToValue({int32_t(publisher.pid()), 1, 99, {forgedFront}}));
    ASSERT_TRUE(bytes);
    const auto forged = root() / "forged-states.plist";
    ASSERT_TRUE(root::writeFileAtomically(forged, std::string(bytes->begin(), bytes->end())));
    fs::permissions(forged, fs::perms(0644));
    ASSERT_EQ(move(forged, path), 0);
    EXPECT_FALSE(ProcessTable::process(5400));
    auto late = ApplicationStateMonitor::create();
    EXPECT_FALSE(info(*late, 5400).contains(kApplicationStateKey));
    EXPECT_GE(logs().count("not the ones the publisher vouched for"), 2u);

    // A program without the right publishes as the publisher does: the broker refuses its vouching.
    const auto forgerProgram = root() / "kestros-appstate-forger";
    fs::copy_file(KESTROS_APPSTATE_PUBLISHER_PATH, forgerProgram);
    Publisher forger({"5401=foreground:com.example.forged"}, /*hold=*/true, forgerProgram.string());
    ASSERT_GT(forger.pid(), 0);
    ASSERT_TRUE(forger.published());
    EXPECT_GE(logs().count("may not set the state of com.quillon.scene.applicationstate.file"), 1u);
    EXPECT_FALSE(ProcessTable::process(5401));

    // What the publisher vouched for stands: its table put back is taken again.
    ASSERT_EQ(move(saved, path), 0);
    auto front = ProcessTable::process(5400);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleIdentifier, "com.example.trail");
    EXPECT_EQ(info(*late, 5400).getString(kApplicationStateDisplayIDKey), "com.example.trail");
    EXPECT_EQ(forger.finish(), 0);
    EXPECT_EQ(publisher.finish(), 0);
    late->invalidate();
}

TEST_F(ApplicationStateProcessTest, ThePublisherRefusesWhatIsNoChange) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"5000"}, {"5000=front"}, {"0=foreground"}, {"x=2"}, {"5000=8x"}}) {
        Publisher p(args);
        EXPECT_EQ(p.finish(), 2) << (args.empty() ? "" : args[0]);
    }
}

}  // namespace
}  // namespace kestros::scene

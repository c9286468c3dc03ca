// The layout published by one process reaches a monitor in another, every change in order.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/Launcher.h"
#include "kestros/notify/Broker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Publication.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;

// Runs the publisher program with the arguments; its exit status, -1 for a signal or a time-out.
int runPublisher(std::vector<std::string> args,
                 std::string program = kestros::testing::installedProgram(KESTROS_LAYOUT_PUBLISHER_PATH)) {
    args.insert(args.begin(), std::move(program));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) > 0;
    if (!ended) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (pidfd >= 0) ::close(pidfd);
    return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The publisher with --hold, running until destroyed: it stays the living publisher of its layouts.
struct HeldPublisher {
    explicit HeldPublisher(std::vector<std::string> args) {
        args.insert(args.begin(), {kestros::testing::installedProgram(KESTROS_LAYOUT_PUBLISHER_PATH), "--hold"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~HeldPublisher() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid > 0) {
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
    // Waits (bounded) for the line it prints when its layouts are out.
    bool published() {
        std::string seen;
        char c;
        while (seen.find("published\n") == std::string::npos) {
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) <= 0 || ::read(output, &c, 1) != 1)
                return false;
            seen += c;
        }
        return true;
    }
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

class DisplayLayoutProcessTest : public testing::ThreadedDeviceTest {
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
        ASSERT_TRUE(kestros::testing::entitle(KESTROS_LAYOUT_PUBLISHER_PATH,
                                              plist::Value::dictionary({{kScenePublisherEntitlement, plist::Value(true)}})));
    }
    void TearDown() override {
        launcher_.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::unique_ptr<launch::Launcher> launcher_;
};

TEST_F(DisplayLayoutProcessTest, AMonitorHearsEveryLayoutAnotherProcessPublishesInOrder) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> fronts;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) {
        std::lock_guard lock(m);
        fronts.push_back(l.elements.empty() ? "" : l.elements[0].bundleIdentifier.value_or("?"));
        cv.notify_all();
    });
    ASSERT_TRUE(monitor->isValid());
    std::vector<std::string> apps;
    for (int i = 0; i < 20; ++i) apps.push_back("com.example.trail" + std::to_string(i));
    ASSERT_EQ(runPublisher(apps), 0);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return fronts.size() >= apps.size(); })) << fronts.size();
        EXPECT_EQ(fronts, apps);
    }
    auto current = monitor->currentLayout();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->elements.at(0).bundleIdentifier, apps.back());
    monitor->invalidate();
}

// Another program does what the publisher does: its layout is dropped, the publisher's arrives.
TEST_F(DisplayLayoutProcessTest, AProcessWithoutTheRightToPublishIsNotHeard) {
    const auto forger = root() / "kestros-layout-forger";
    std::filesystem::copy_file(KESTROS_LAYOUT_PUBLISHER_PATH, forger);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> fronts;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) {
        std::lock_guard lock(m);
        fronts.push_back(l.elements.empty() ? "" : l.elements[0].bundleIdentifier.value_or("?"));
        cv.notify_all();
    });
    ASSERT_EQ(runPublisher({"com.example.forged"}, forger.string()), 0);
    // Posted after the forged one: once it is heard, the forged one was judged.
    HeldPublisher publisher({"com.example.trail"});
    ASSERT_GT(publisher.pid, 0);
    ASSERT_TRUE(publisher.published());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !fronts.empty(); }));
        EXPECT_EQ(fronts, std::vector<std::string>{"com.example.trail"});
    }
    monitor->invalidate();
}

// Every app runs as the publisher's user: another process may put a file of the right owner and
// mode in the layout's place, or publish as the publisher does. Neither is taken, and neither
// changes what the publisher vouched for.
TEST_F(DisplayLayoutProcessTest, AnotherProcessOfThePublishersUserCannotReplaceItsLayout) {
    namespace fs = std::filesystem;
    ASSERT_EQ(runPublisher({"com.quillon.Maps"}), 0);
    auto current = DisplayLayoutTable::layout(Display::Main);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->elements.at(0).bundleIdentifier, "com.quillon.Maps");
    const auto path = root::path(kDisplayLayoutFile);
    const auto saved = root() / "saved-layout.plist";
    fs::copy_file(path, saved);
    fs::permissions(saved, fs::perms(0644));

    // A second process of the same user moves a layout of its own over the file.
    DisplayElement e;
    e.identifier = "com.example.forged";
    e.bundleIdentifier = "com.example.forged";
    e.isApplication = true;
    e.layoutRole = kDisplayLayoutRolePrimary;
    auto bytes = plist::encodeBinary(displayLayoutToValue(DisplayLayout{{e}}));
    ASSERT_TRUE(bytes);
    const auto forged = root() / "forged-layout.plist";
    ASSERT_TRUE(root::writeFileAtomically(forged, std::string(bytes->begin(), bytes->end())));
    fs::permissions(forged, fs::perms(0644));
    ASSERT_EQ(runPublisher({forged.string(), path.string()}, "/bin/mv"), 0);
    EXPECT_FALSE(DisplayLayoutTable::layout(Display::Main));
    EXPECT_GE(logs().count("not the ones the publisher vouched for"), 1u);

    // A program without the right publishes as the publisher does: the broker refuses its vouching.
    const auto forger = root() / "kestros-layout-forger";
    fs::copy_file(KESTROS_LAYOUT_PUBLISHER_PATH, forger);
    ASSERT_EQ(runPublisher({"com.example.forged"}, forger.string()), 0);
    EXPECT_GE(logs().count("may not set the state of com.quillon.scene.displaylayout.file"), 1u);
    EXPECT_FALSE(DisplayLayoutTable::layout(Display::Main));

    // What the publisher vouched for stands: its file put back is its layout again.
    ASSERT_EQ(runPublisher({saved.string(), path.string()}, "/bin/mv"), 0);
    current = DisplayLayoutTable::layout(Display::Main);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->elements.at(0).bundleIdentifier, "com.quillon.Maps");
}

}  // namespace
}  // namespace kestros::scene

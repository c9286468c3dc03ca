// Bluetooth LE as another process of the device changes and sees it: `kestrosctl bt` in its own
// process flips the device-wide switch that the managers of this process follow, and lists what
// this process puts on air through the medium broker. A process of another device that only
// scans hears this one's advertiser through the same broker.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/MediumBroker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

using namespace kestros;
using namespace kestros::bt;

struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun runTool(const std::filesystem::path& root, const std::string& medium, std::vector<std::string> args) {
    std::vector<std::string> command{KESTROSCTL_PROGRAM, "bt"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rootVariable = "KESTROS_ROOT=" + root.string();
    std::string mediumVariable = std::string(kRadioMediumEnvironment) + "=" + medium;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("KESTROS_ROOT=", 0) != 0 && v.rfind("KESTROS_RADIO_MEDIUM=", 0) != 0) env.push_back(*e);
    }
    env.push_back(rootVariable.data());
    env.push_back(mediumVariable.data());
    env.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ToolRun run;
    char buffer[512];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The scanner program on its own device root, on the medium; its output is read line by line
// with a deadline, and it is stopped when the object goes.
class Scanner {
public:
    Scanner(const std::filesystem::path& root, const std::string& medium) {
        std::vector<std::string> command{LOW_ENERGY_SCANNER_PROGRAM};
        std::vector<char*> argv{command[0].data(), nullptr};
        std::string rootVariable = "KESTROS_ROOT=" + root.string();
        std::string mediumVariable = std::string(kRadioMediumEnvironment) + "=" + medium;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (v.rfind("KESTROS_ROOT=", 0) != 0 && v.rfind("KESTROS_RADIO_MEDIUM=", 0) != 0) env.push_back(*e);
        }
        env.push_back(rootVariable.data());
        env.push_back(mediumVariable.data());
        env.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0) return;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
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
    ~Scanner() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            // Closing its input ends it; a hung one is killed after the wait.
            const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= until) {
                    ::kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                pollfd p{out_, POLLIN, 0};
                if (poll(&p, 1, 10) > 0) readSome();
            }
        }
        if (out_ >= 0) close(out_);
    }
    int pid() const { return pid_; }
    // The next line that begins with prefix, within the harness's wait; empty when none came.
    std::string lineStartingWith(const std::string& prefix) {
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0 || out_ < 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left)) > 0 && !readSome()) return {};
        }
    }
    const std::string& output() const { return output_; }

private:
    bool readSome() {
        char buffer[512];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return false;
        }
        pending_.append(buffer, size_t(n));
        output_.append(buffer, size_t(n));
        return true;
    }
    pid_t pid_ = 0;
    int out_ = -1, in_ = -1;
    std::string pending_, output_;
};

struct States : CentralManagerDelegate, PeripheralManagerDelegate {
    std::mutex m;
    std::condition_variable cv;
    ManagerState central = ManagerState::Unknown, peripheral = ManagerState::Unknown;
    void centralManagerDidUpdateState(CentralManager& c) override {
        std::lock_guard l(m);
        central = c.state();
        cv.notify_all();
    }
    void peripheralManagerDidUpdateState(PeripheralManager& p) override {
        std::lock_guard l(m);
        peripheral = p.state();
        cv.notify_all();
    }
    bool waitFor(ManagerState s) {
        std::unique_lock l(m);
        return cv.wait_for(l, kestros::testing::ProcessHarness::kWait, [&] { return central == s && peripheral == s; });
    }
};

class LowEnergyProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The launcher hosts the device's notification broker; this process uses it as kestrosctl does.
        ASSERT_TRUE(harness.start().ok());
        ASSERT_TRUE(notify::connectToSystemBroker());
        socket = (root() / "radio.sock").string();
        auto listening = MediumBroker::listen(socket);
        ASSERT_TRUE(listening.ok());
        broker = std::move(*listening);
        serving = std::thread([this] { broker->run(); });
        setenv(kRadioMediumEnvironment, socket.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(kRadioMediumEnvironment);
        if (broker) broker->stop();
        if (serving.joinable()) serving.join();
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness;
    std::string socket;
    std::unique_ptr<MediumBroker> broker;
    std::thread serving;
};

TEST_F(LowEnergyProcessTest, TheSwitchFlippedByAnotherProcessReachesBothManagersAndTheAirIsListed) {
    auto states = std::make_shared<States>();
    auto queue = dispatch::Queue::createSerial("bt.process.test");
    auto central = CentralManager::create(states, queue, {false});
    auto peripheral = PeripheralManager::create(states, queue, {false});
    peripheral->startAdvertising({{0x5E, 0x0B, 0x0C, 0x02, 0x01, 0x02}, true, true});

    auto listed = runTool(root(), socket, {"list"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    const std::string mine = le_settings::localLowEnergyDevice().uniqueID;
    EXPECT_NE(listed.output.find(mine + " \"Wrist\" (this device)\n  advertiser 1 5e0b0c020102 privileged foreground\n"),
              std::string::npos)
        << listed.output;

    auto off = runTool(root(), socket, {"power", "off"});
    EXPECT_EQ(off.status, 0) << off.output;
    ASSERT_TRUE(states->waitFor(ManagerState::PoweredOff));
    EXPECT_EQ(central->state(), ManagerState::PoweredOff);
    EXPECT_EQ(peripheral->state(), ManagerState::PoweredOff);
    EXPECT_FALSE(peripheral->isAdvertising());
    auto stateText = runTool(root(), socket, {"power", "state"});
    EXPECT_EQ(stateText.output, "off\n");

    auto on = runTool(root(), socket, {"power", "on"});
    EXPECT_EQ(on.status, 0) << on.output;
    ASSERT_TRUE(states->waitFor(ManagerState::PoweredOn))
        << int(states->central) << " " << int(states->peripheral) << " " << int(central->state());
    EXPECT_EQ(central->state(), ManagerState::PoweredOn);
}

TEST_F(LowEnergyProcessTest, AProcessThatOnlyScansHearsAnAdvertiserOfAnotherProcess) {
    auto states = std::make_shared<States>();
    auto queue = dispatch::Queue::createSerial("bt.process.test");
    auto peripheral = PeripheralManager::create(states, queue, {false});
    peripheral->startAdvertising({{0x5E, 0x0B, 0x0C, 0x02, 0x07, 0x31}, false, false});

    // Another device, whose only use of the air is the scan.
    const auto otherRoot = root() / "other-device";
    std::filesystem::create_directories(otherRoot);
    Scanner scanner(otherRoot, socket);
    ASSERT_GT(scanner.pid(), 0);
    ASSERT_EQ(scanner.lineStartingWith("scanning"), "scanning") << scanner.output();
    const std::string mine = le_settings::localLowEnergyDevice().uniqueID;
    EXPECT_EQ(scanner.lineStartingWith("heard "), "heard " + mine + " 5e0b0c020731") << scanner.output();

    // What the advertiser changes reaches the scanner too.
    peripheral->stopAdvertising();
    peripheral->startAdvertising({{0x5E, 0x0B, 0x0C, 0x02, 0x07, 0x32}, false, false});
    EXPECT_EQ(scanner.lineStartingWith("heard "), "heard " + mine + " 5e0b0c020732") << scanner.output();
}

}  // namespace

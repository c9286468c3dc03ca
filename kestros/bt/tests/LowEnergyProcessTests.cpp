// Bluetooth LE as another process of the device changes and sees it: `kestrosctl bt` in its own
// process flips the device-wide switch that the managers of this process follow, and lists what
// this process puts on air through the medium broker. A process of another device that only
// scans hears this one's advertiser through the same broker.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/MediumBroker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;
using namespace kestros::bt;

using kestros::testing::ChildProcess;
using kestros::testing::ToolRun;

// A program of the device on the root and the medium given.
ChildProcess::Options onDevice(const std::filesystem::path& root, const std::string& medium,
                               bool mergeStandardError) {
    return {.environment = {{"KESTROS_ROOT", root.string()}, {kRadioMediumEnvironment, medium}},
            .mergeStandardError = mergeStandardError};
}

ToolRun runTool(const std::filesystem::path& root, const std::string& medium, std::vector<std::string> args) {
    args.insert(args.begin(), "bt");
    return ChildProcess::run(KESTROSCTL_PROGRAM, args, onDevice(root, medium, true));
}

// The scanner program on its own device root, on the medium; its output is read line by line
// with a deadline, and it is stopped when the object goes.
class Scanner {
public:
    Scanner(const std::filesystem::path& root, const std::string& medium)
        : child_(ChildProcess::spawn(LOW_ENERGY_SCANNER_PROGRAM, {}, onDevice(root, medium, false))) {}
    ~Scanner() {
        if (!child_) return;
        // Closing its input ends it; a hung one is killed after the wait.
        child_->closeInput();
        if (child_->waitForExit() < 0) child_->kill();
    }
    int pid() const { return child_ ? child_->pid() : 0; }
    // The next line that begins with prefix, within the harness's wait; empty when none came.
    std::string lineStartingWith(const std::string& prefix) {
        return child_ ? child_->lineStartingWith(prefix).value_or(std::string()) : std::string();
    }
    const std::string& output() const {
        static const std::string none;
        return child_ ? child_->output() : none;
    }

private:
    std::unique_ptr<ChildProcess> child_;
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
    // The medium listens and is named in the environment (which this process's managers and the
    // launcher's jobs read) before any thread runs: setenv may move the environment under a
    // thread reading it. Its own thread starts with the others, in SetUp.
    void beforeThreads() override {
        socket = (root() / "radio.sock").string();
        auto listening = MediumBroker::listen(socket);
        ASSERT_TRUE(listening.ok());
        broker = std::move(*listening);
        setEnvironment(kRadioMediumEnvironment, socket);
    }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(broker);
        serving = std::thread([this] { broker->run(); });
        // The launcher hosts the device's notification broker; this process uses it as kestrosctl does.
        ASSERT_TRUE(harness.start().ok());
        ASSERT_TRUE(notify::connectToSystemBroker());
    }
    void TearDown() override {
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

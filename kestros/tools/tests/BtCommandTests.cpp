// kestrosctl bt: the power switch every manager follows, the RSSI and MTU settings the LE layer
// reads, what it lists of the air, and how it refuses wrong words.
#include <gtest/gtest.h>

#include <thread>

#include "Commands.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/BluetoothManager.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/LowEnergyWire.h"
#include "kestros/bt/Medium.h"
#include "kestros/bt/MediumBroker.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;

// Runs the bt commands inside the test process and checks exit status, captured text and the state
// the bt library reports afterwards. The fixture is a template so that one run() serves both a
// plain device fixture and one with real threads. Each run replaces the text in err_, so a test
// has to read it before the next run. The listing fixture adds a broker in a fixed order: it
// listens, its socket is named in the environment, and only then does its thread serve.
template <class Fixture>
class BtCommandFixture : public Fixture {
protected:
    // Both streams are captured around the one call. Status and standard output come back as a
    // pair, so a test can compare them in a single expectation, while the error text goes to err_.
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runBt(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};
using BtCommandTest = BtCommandFixture<kestros::testing::DeviceTest>;

// The listing waits for the medium's answer on a queue of its own: real threads. The medium
// listens and is named in the environment before they start, as setenv may move the environment
// under a thread reading it; its own thread starts with them.
class BtListCommandTest : public BtCommandFixture<kestros::testing::ThreadedDeviceTest> {
protected:
    // A failed ASSERT here returns from this function only, not from the test. It leaves broker
    // null, which SetUp checks again before it starts the serving thread.
    void beforeThreads() override {
        socket = (root() / "radio.sock").string();
        auto listening = bt::MediumBroker::listen(socket);
        ASSERT_TRUE(listening.ok());
        broker = std::move(*listening);
        setEnvironment(bt::kRadioMediumEnvironment, socket);
    }
    void SetUp() override {
        BtCommandFixture::SetUp();
        ASSERT_TRUE(broker);
        // run() occupies this thread until TearDown calls stop(). The lambda uses broker through
        // this, so the thread must be joined before the fixture's members are destroyed.
        serving = std::thread([this] { broker->run(); });
    }
    void TearDown() override {
        // stop() must come before join(), as join() waits for run() to return. Both guards cover a
        // setup that ended early, when there may be no broker or no thread; destroying a thread
        // that is still joinable would end the process.
        if (broker) broker->stop();
        if (serving.joinable()) serving.join();
        BtCommandFixture::TearDown();
    }
    std::string socket;
    std::unique_ptr<bt::MediumBroker> broker;
    std::thread serving;
};

TEST_F(BtCommandTest, SwitchesThePowerEveryManagerFollows) {
    struct Recorder : bt::CentralManagerDelegate {
        std::vector<bt::ManagerState> states;
        void centralManagerDidUpdateState(bt::CentralManager& c) override { states.push_back(c.state()); }
    };
    auto recorder = std::make_shared<Recorder>();
    auto central = bt::CentralManager::create(recorder, nullptr, {false});
    EXPECT_EQ(run({"power", "state"}), (std::pair<int, std::string>{0, "on\n"}));
    EXPECT_EQ(run({"power", "off"}), (std::pair<int, std::string>{0, "Bluetooth off\n"}));
    // The delegate hears of the change through queued work, so the queue is drained before the
    // manager and the recorder are read.
    drain();
    EXPECT_EQ(central->state(), bt::ManagerState::PoweredOff);
    // The whole list is compared, not just its last entry: a report of the initial state, or a
    // second PoweredOff, would fail here.
    EXPECT_EQ(recorder->states, std::vector<bt::ManagerState>{bt::ManagerState::PoweredOff});
    EXPECT_EQ(run({"power", "state"}), (std::pair<int, std::string>{0, "off\n"}));
    EXPECT_EQ(run({"power", "on"}), (std::pair<int, std::string>{0, "Bluetooth on\n"}));
    drain();
    EXPECT_EQ(recorder->states.back(), bt::ManagerState::PoweredOn);
}

TEST_F(BtCommandTest, KeepsRSSIAndMTUUnderTheDeviceRoot) {
    const std::string peer = "0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47";
    // Read before any command, this shows that the -87 found later comes from the command and not
    // from a default.
    EXPECT_EQ(bt::le_settings::rssiFor(peer), bt::kDefaultRSSI);
    EXPECT_EQ(run({"rssi", peer, "-87"}), (std::pair<int, std::string>{0, peer + " heard at -87\n"}));
    EXPECT_EQ(run({"mtu", "23"}), (std::pair<int, std::string>{0, "ATT MTU 23\n"}));
    EXPECT_EQ(bt::le_settings::rssiFor(peer), -87);
    // The strength is kept per peer: setting one leaves every unnamed peer at the default.
    EXPECT_EQ(bt::le_settings::rssiFor("someone else"), bt::kDefaultRSSI);
    EXPECT_EQ(bt::le_settings::localMTU(), 23);
    // The refusal test below relies on this same path being absent, so the two must name the same
    // file.
    EXPECT_TRUE(std::filesystem::exists(root() / "var/db/bluetooth/le-settings"));
}

TEST_F(BtCommandTest, KeepsTheBondsAndTellsThisDevicesIdentifier) {
    const std::string peer = "0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47";
    EXPECT_FALSE(bt::le_settings::bondedWith(peer));
    EXPECT_EQ(run({"bond", peer}), (std::pair<int, std::string>{0, peer + " bonded\n"}));
    EXPECT_TRUE(bt::le_settings::bondedWith(peer));
    EXPECT_TRUE(bt::le_settings::bondedWith("0a6f3c1e-7b42-4d19-8e5a-2c9f61b03d47")) << "a UUID compares as one";
    EXPECT_EQ(run({"unbond", peer}), (std::pair<int, std::string>{0, peer + " not bonded\n"}));
    EXPECT_FALSE(bt::le_settings::bondedWith(peer));
    // The identifier is compared with what the library reports, since the test has no fixed value
    // for this device.
    EXPECT_EQ(run({"id"}), (std::pair<int, std::string>{0, bt::le_settings::localLowEnergyDevice().uniqueID + "\n"}));
}

TEST_F(BtCommandTest, RefusesWrongWordsAndChangesNothing) {
    // The numbers sit at the edges: 22 is one below the MTU of 23 that the test above sets with
    // success, and 518 is one above the ATT maximum of 517. "23x" begins with a good number, so
    // the whole word has to parse. "power on now" begins with a good command, so surplus words are
    // refused too.
    const kestrosctl::Args wrong[] = {
        {},
        {"radio"},
        {"power"},
        {"power", "dim"},
        {"power", "on", "now"},
        {"rssi", "PEER"},
        {"rssi", "PEER", "-128"},
        {"rssi", "PEER", "21"},
        {"rssi", "PEER", "loud"},
        {"rssi", "", "-50"},
        {"mtu"},
        {"mtu", "22"},
        {"mtu", "518"},
        {"mtu", "23x"},
        {"list", "all"},
        {"bond"},
        {"bond", ""},
        {"bond", "A", "B"},
        {"unbond"},
        {"id", "now"},
    };
    for (const auto& args : wrong) {
        auto [status, out] = run(args);
        // The first row has no words at all, so args[0] may be read only after the check for
        // empty.
        EXPECT_EQ(status, 1) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find("usage: kestrosctl bt"), std::string::npos) << err_;
    }
    // Checked once after the loop: had one refused rssi or mtu row stored its value, the settings
    // file would exist.
    EXPECT_FALSE(std::filesystem::exists(root() / "var/db/bluetooth/le-settings"));
    EXPECT_EQ(run({"power", "state"}).second, "on\n");
}

// No thread is needed to find that no medium is named.
TEST_F(BtCommandTest, ListingRefusesWhenNoMediumIsNamed) {
    auto [status, out] = run({"list"});
    EXPECT_EQ(status, 1) << "no medium named";
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err_.find("KESTROS_RADIO_MEDIUM is not set"), std::string::npos) << err_;
}

TEST_F(BtListCommandTest, ListsWhatIsOnAirAndMarksThisDevice) {
    auto peripheral = bt::PeripheralManager::create(std::weak_ptr<bt::PeripheralManagerDelegate>(), nullptr, {false});
    // The first flag is the one printed as "privileged", the second as "foreground"; the other
    // station below sets them the other way round, so the two expected lines differ.
    peripheral->startAdvertising({{0x5E, 0x0B, 0x0C, 0x01, 0x7F}, true, false});
    bt::DeviceRecord other{"9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin", "", "", ""};
    // The second device joins through the same socket, so the broker sees it as a station apart
    // from this process's own device.
    auto station = bt::Station::joinBroker(socket, other, dispatch::Queue::createSerial("other"));
    ASSERT_TRUE(station.ok());
    (*station)->advertise(bt::lewire::kAdvertisementService,
                          bt::lewire::encodeAdvertisement({{3, false, true, {0x5E, 0x0B, 0x02, 0x00}}}));
    (*station)->advertise("another.service", {1, 2, 3});
    // The other stations' changes reach the broker in order; the list's snapshot follows them.
    auto [status, out] = run({"list"});
    EXPECT_EQ(status, 0) << err_;
    const std::string mine = bt::le_settings::localLowEnergyDevice().uniqueID;
    // Heading and advertiser line are searched as one string, which ties the advertisement to its
    // device and not merely to the output. The bytes 5E 0B 0C 01 7F print as lower-case hex
    // without separators.
    EXPECT_NE(out.find(mine + " \"Wrist\" (this device)\n  advertiser 1 5e0b0c017f privileged\n"), std::string::npos) << out;
    EXPECT_NE(out.find(other.uniqueID + " \"Tamsin\"\n  advertiser 3 5e0b0200 foreground\n"), std::string::npos) << out;
    // The bytes 1, 2, 3 were advertised under another service name and would print as 010203 if
    // the list did not filter by service.
    EXPECT_EQ(out.find("010203"), std::string::npos) << "only LE advertisements";
    (*station)->leave();
}

}  // namespace

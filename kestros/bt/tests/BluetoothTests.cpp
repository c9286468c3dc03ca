// The simulated radio as the managers report it: power changes reach both kinds of manager, only
// a manager receiving system events hears connections, the queries answer what the radio holds,
// and nothing stays connected while it is off.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestros/base/Singleton.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/Simulator.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bt {
namespace {

// Delegate for both kinds of manager that keeps what it is told in plain vectors, with no lock.
// The callbacks run on queue, so a test reads the vectors after drain(). Set queue before a
// manager can call back, since the callbacks dereference it.
struct Recorder : CentralManagerDelegate, PeripheralManagerDelegate {
    dispatch::QueuePtr queue;
    std::vector<ManagerState> centralStates, peripheralStates;
    std::vector<std::string> connectionChanges;
    // Goes false at the first callback on another queue and stays false.
    bool allOnQueue = true;
    void centralManagerDidUpdateState(CentralManager& c) override {
        allOnQueue = allOnQueue && queue->isCurrent();
        centralStates.push_back(c.state());
    }
    void centralManagerDidUpdatePeripheralConnectionState(CentralManager&, const Peripheral& p) override {
        allOnQueue = allOnQueue && queue->isCurrent();
        connectionChanges.push_back(p.name);
    }
    void peripheralManagerDidUpdateState(PeripheralManager& p) override {
        allOnQueue = allOnQueue && queue->isCurrent();
        peripheralStates.push_back(p.state());
    }
};

// The services tell the two apart in the filter test: 180A for the phone, 180D for the band.
const Peripheral kPhone{*UUID::parse("6C1E0B1A-2F3D-4A5B-8C7D-9E0F1A2B3C4D"), "Harbour Phone", {"180A"}};
const Peripheral kBand{*UUID::parse("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"), "Trail Band", {"180D"}};

class BluetoothTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        recorder->queue = queue;
    }
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("bt.test");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(BluetoothTest, PowerChangesReachEveryManagerOnItsQueueAndDropTheConnections) {
    auto central = CentralManager::create(recorder, queue, {false, true});
    auto peripheral = PeripheralManager::create(recorder, queue, {false});
    EXPECT_EQ(central->state(), ManagerState::PoweredOn) << "the radio starts on";
    simulator::connect(kPhone);
    drain();
    simulator::setPowered(false);
    simulator::setPowered(false);
    drain();
    // The single entry also shows that creating the manager reported nothing: the PoweredOn it
    // started with is not in the list.
    EXPECT_EQ(recorder->centralStates, std::vector<ManagerState>{ManagerState::PoweredOff}) << "a repeat is no change";
    EXPECT_EQ(recorder->peripheralStates, std::vector<ManagerState>{ManagerState::PoweredOff});
    EXPECT_TRUE(central->retrieveConnectedPeripheralsWithServices({}, true).empty()) << "off drops every link";
    simulator::connect(kBand);
    EXPECT_TRUE(simulator::connectedPeripherals().empty()) << "nothing connects while off";
    simulator::setPowered(true);
    drain();
    EXPECT_EQ(recorder->centralStates.back(), ManagerState::PoweredOn);
    EXPECT_TRUE(recorder->allOnQueue);
}

TEST_F(BluetoothTest, OnlyAManagerReceivingSystemEventsHearsConnections) {
    auto quiet = std::make_shared<Recorder>();
    quiet->queue = queue;
    // The two managers differ in the second option: true asks for system events, false does not.
    auto system = CentralManager::create(recorder, queue, {false, true});
    auto own = CentralManager::create(quiet, queue, {false, false});
    simulator::connect(kPhone);
    simulator::connect(kPhone);
    simulator::disconnect(kPhone.identifier);
    simulator::disconnect(kBand.identifier);
    drain();
    // Four calls give two entries: the first connect and the phone's disconnect change something,
    // the repeated connect and the band's disconnect do not.
    EXPECT_EQ(recorder->connectionChanges, (std::vector<std::string>{"Harbour Phone", "Harbour Phone"}))
        << "connected once, gone once; the band was never there";
    EXPECT_TRUE(quiet->connectionChanges.empty());

    // A manager released with a change queued is not told; nor is a delegate that went.
    simulator::connect(kBand);
    // The band's change is queued but not yet delivered, so the order matters: a drain before this
    // reset would let the delegate hear of the band and make the count 3.
    system.reset();
    drain();
    EXPECT_EQ(recorder->connectionChanges.size(), 2u);
}

TEST_F(BluetoothTest, ConnectedPeripheralsAreFilteredByServiceUnlessAllAreAllowed) {
    auto central = CentralManager::create(recorder, queue, {});
    simulator::connect(kPhone);
    simulator::connect(kBand);
    struct Case {
        std::vector<std::string> services;
        bool allowAll;
        std::vector<std::string> expected;
    };
    // allowAll only matters for an empty list: {} gives every connected peer with true and none
    // with false. A list with entries takes a peer that offers any one of them, so {180D, 180A}
    // finds both, and {FFFF} finds none even with true.
    const Case cases[] = {
        {{}, true, {"Harbour Phone", "Trail Band"}},
        {{}, false, {}},
        {{"180D"}, false, {"Trail Band"}},
        {{"180D", "180A"}, true, {"Harbour Phone", "Trail Band"}},
        {{"FFFF"}, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (auto& p : central->retrieveConnectedPeripheralsWithServices(c.services, c.allowAll)) names.push_back(p.name);
        EXPECT_EQ(names, c.expected) << c.services.size() << " services, allowAll " << c.allowAll;
    }
}

TEST_F(BluetoothTest, ThePairingAgentListsPairedPeersOnceEach) {
    auto central = CentralManager::create(recorder, queue, {});
    auto agent = central->sharedPairingAgent();
    EXPECT_EQ(agent, central->sharedPairingAgent()) << "one agent for the manager's life";
    EXPECT_TRUE(agent->retrievePairedPeers().empty());
    simulator::pair({kPhone.identifier, "Harbour Phone"});
    // The same identifier again replaces the name and adds no second peer, so three calls leave
    // two.
    simulator::pair({kPhone.identifier, "Harbour Phone (renamed)"});
    simulator::pair({kBand.identifier, "Trail Band"});
    auto peers = agent->retrievePairedPeers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].name, "Harbour Phone (renamed)");
    simulator::unpair(kPhone.identifier);
    ASSERT_EQ(agent->retrievePairedPeers().size(), 1u);
    // The agent and the manager made before the reset must go on working against the fresh radio:
    // no paired peers, power on.
    kestros::resetSingletonsForTests();
    EXPECT_TRUE(agent->retrievePairedPeers().empty()) << "the radio is reset between tests";
    EXPECT_EQ(central->state(), ManagerState::PoweredOn);
}

class ThreadedBluetoothTest : public testing::ThreadedDeviceTest {};

// Nothing here checks the values read. The queries run while another thread changes the radio, so
// a crash, a deadlock or a race reported by a tool is what this test can show.
TEST_F(ThreadedBluetoothTest, QueriesFromOtherThreadsWhileTheRadioChanges) {
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = dispatch::Queue::createSerial("bt.threaded");
    auto central = CentralManager::create(recorder, recorder->queue, {false, true});
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)central->retrieveConnectedPeripheralsWithServices({}, true);
            (void)central->sharedPairingAgent()->retrievePairedPeers();
        }
    });
    for (int i = 0; i < 200; ++i) {
        simulator::pair({kPhone.identifier, "Harbour Phone"});
        simulator::connect(kPhone);
        // Even i turns the radio on and odd i off, so connect in the next round meets both states;
        // the last round, i = 199, leaves it off.
        simulator::setPowered(i % 2 == 0);
        simulator::unpair(kPhone.identifier);
    }
    stop = true;
    reader.join();
    // Waits until the callbacks already on the serial queue have run, before the delegate is
    // cleared and the locals go.
    recorder->queue->sync([] {});
    central->setDelegate({});
}

}  // namespace
}  // namespace kestros::bt

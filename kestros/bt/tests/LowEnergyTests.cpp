// Bluetooth LE between two devices of one process on one in-process medium: scans hear what the
// rules let through at the set RSSI, links carry discovery, subscription, writes and
// notifications, silences turn into lost reports, and the radio's power and the peers' leaving
// end what they must.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/BluetoothManager.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/bt/Simulator.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::bt;
using namespace std::chrono_literals;

namespace {

// The last three fields are the same for both devices, so the id and the name are what tell them
// apart.
DeviceRecord record(const std::string& id, const std::string& name) {
    return DeviceRecord{id, name, "Watch2,4", "Watch", "14V753"};
}
// A device's id is also the identifier its peer sees: parsed as a UUID it finds the peer in
// retrievePeripherals, and as text it is the key for the RSSI and bond settings.
const DeviceRecord kA = record("0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47", "Oriel");
const DeviceRecord kB = record("9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin");
const UUID kService = *UUID::parse("5B1C7E20-4A93-4D6F-9E02-7C41B8D3A615");
const UUID kCharacteristic = *UUID::parse("C3A90F42-18E7-4B5D-A6C1-2F84D07E9B3A");

// Maker's data: company 0x0B5E, one entry of type 12 with four payload bytes.
const Bytes kData = {0x5E, 0x0B, 0x0C, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};

// One recorder for all the delegate roles, so a test can give the same object to a central
// manager, a peripheral manager and a remote peripheral. Callbacks append to log or to a vector
// without a lock, and tests read them after drain(). Order between kinds of event is only kept
// inside log.
struct Events : CentralManagerDelegate, PeripheralManagerDelegate, RemotePeripheralDelegate {
    std::vector<ManagerState> centralStates, peripheralStates;
    struct Discovery {
        std::shared_ptr<RemotePeripheral> peripheral;
        AdvertisementData data;
        int rssi;
    };
    std::vector<Discovery> discovered;
    std::vector<std::string> log;
    // One entry per callback, and an empty optional means success: EXPECT_FALSE(writes[0]) checks
    // that the first write had no error.
    std::vector<std::optional<Error>> writes, advertisingStarts, addedServices;
    std::vector<ATTRequest> writeRequests, readRequests;
    // The errors of value updates that failed (a refused read).
    std::vector<Error> valueErrors;
    std::vector<std::pair<Bytes, Bytes>> zonesLost;
    // Holds notified values and the values of successful reads alike, since both arrive through
    // peripheralDidUpdateValue.
    std::vector<Bytes> notified;
    // The last central that subscribed. Unsubscribing does not clear it, so it shows that a
    // subscription happened, not that it still stands; subscribedCentrals() tells that.
    std::shared_ptr<RemoteCentral> subscriber;
    int ready = 0;

    void centralManagerDidUpdateState(CentralManager& c) override { centralStates.push_back(c.state()); }
    void peripheralManagerDidUpdateState(PeripheralManager& p) override { peripheralStates.push_back(p.state()); }
    void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>& p,
                                             const AdvertisementData& data, int rssi) override {
        discovered.push_back({p, data, rssi});
    }
    void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>&) override {
        log.push_back("connected");
    }
    void centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>&,
                                                  const Error& e) override {
        log.push_back("failed " + std::to_string(e.code()));
    }
    void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>&,
                                               const std::optional<Error>& e) override {
        // The bare word means a disconnect without an error, as when this side cancelled; a code
        // is added when the link was ended by something else, such as power off or the peer
        // leaving.
        log.push_back(e ? "disconnected " + std::to_string(e->code()) : "disconnected");
    }
    void centralManagerDidLosePeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>& p, uint8_t type) override {
        log.push_back("lost " + p->identifier().string() + " type " + std::to_string(type));
    }
    void centralManagerDidLoseZone(CentralManager&, const Bytes& pattern, const Bytes& mask) override {
        zonesLost.emplace_back(pattern, mask);
    }
    void peripheralManagerDidAddService(PeripheralManager&, const std::shared_ptr<MutableService>&,
                                        const std::optional<Error>& e) override {
        addedServices.push_back(e);
    }
    void peripheralManagerDidStartAdvertising(PeripheralManager&, const std::optional<Error>& e) override {
        advertisingStarts.push_back(e);
    }
    void peripheralManagerCentralDidSubscribe(PeripheralManager&, const std::shared_ptr<RemoteCentral>& c,
                                              const std::shared_ptr<MutableCharacteristic>&) override {
        subscriber = c;
        log.push_back("subscribed");
    }
    void peripheralManagerCentralDidUnsubscribe(PeripheralManager&, const std::shared_ptr<RemoteCentral>&,
                                                const std::shared_ptr<MutableCharacteristic>&) override {
        log.push_back("unsubscribed");
    }
    void peripheralManagerDidReceiveReadRequest(PeripheralManager&, const ATTRequest& r) override { readRequests.push_back(r); }
    void peripheralManagerDidReceiveWriteRequests(PeripheralManager&, const std::vector<ATTRequest>& r) override {
        writeRequests.insert(writeRequests.end(), r.begin(), r.end());
    }
    void peripheralManagerIsReadyToUpdateSubscribers(PeripheralManager&) override { ++ready; }
    void peripheralDidDiscoverServices(RemotePeripheral&, const std::optional<Error>& e) override {
        onQueue("services");
        log.push_back(e ? "services error " + std::to_string(e->code()) : "services");
    }
    void peripheralDidDiscoverCharacteristics(RemotePeripheral&, const std::shared_ptr<RemoteService>&,
                                              const std::optional<Error>& e) override {
        onQueue("characteristics");
        log.push_back(e ? "characteristics error " + std::to_string(e->code()) : "characteristics");
    }
    void peripheralDidUpdateNotificationState(RemotePeripheral&, const std::shared_ptr<RemoteCharacteristic>& c,
                                              const std::optional<Error>& e) override {
        onQueue("notification state");
        log.push_back(e ? "notify error " + std::to_string(e->code()) : (c->isNotifying() ? "notifying" : "not notifying"));
    }
    void peripheralDidWriteValue(RemotePeripheral&, const std::shared_ptr<RemoteCharacteristic>&,
                                 const std::optional<Error>& e) override {
        onQueue("write");
        writes.push_back(e);
    }
    void peripheralDidUpdateValue(RemotePeripheral&, const std::shared_ptr<RemoteCharacteristic>& c,
                                  const std::optional<Error>& e) override {
        onQueue("value");
        // A failed update records its error and returns before the hook below, so an error neither
        // adds a value nor uses up whileNotified.
        if (e) return valueErrors.push_back(*e);
        // The exchange empties the hook before it runs, so a notification delivered while it is
        // running, or later, does not run it a second time.
        if (auto run = std::exchange(whileNotified, nullptr)) run();
        // Read after the hook on purpose: if the next notification overwrote the value during the
        // hook, the wrong bytes would be recorded here.
        notified.push_back(c->value());
    }
    // Run once inside the next notification's delivery, before its value is read.
    std::function<void()> whileNotified;
    // When set: the peripheral callbacks that came on another queue.
    dispatch::QueuePtr expectedQueue;
    // Names are collected instead of failing inside the callback, so one comparison with an empty
    // list at the end shows every callback that strayed.
    std::vector<std::string> offQueue;
    void onQueue(const char* what) {
        if (expectedQueue && !expectedQueue->isCurrent()) offQueue.push_back(what);
    }
};

// Two stations on one medium in one process: A has a peripheral manager that reports to onA, B a
// central manager that reports to onB. Tests make a call, drain() so that requests, answers and
// callbacks run, then check the recorders. Time moves only when a test calls advance().
class LowEnergyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The two devices are paired: their links are encrypted unless a test says otherwise.
        ASSERT_TRUE(le_settings::save({kDefaultATTMTU, {}, {kA.uniqueID, kB.uniqueID}}).ok());
        medium = Medium::create();
        a = Station::join(medium, kA);
        b = Station::join(medium, kB);
        // The station in the options decides which device a manager belongs to: a for the
        // peripheral manager, b for the central manager.
        peripheral = PeripheralManager::create(onA, nullptr, {false, a});
        central = CentralManager::create(onB, nullptr, {false, false, b});
        drain();
    }
    void TearDown() override {
        // The managers are released while the stations and the medium still exist, and the drain
        // runs what that queued before the base fixture is torn down.
        central.reset();
        peripheral.reset();
        drain();
        DeviceTest::TearDown();
    }

    // Puts data on the air as privileged. It does not stop first: a call while already advertising
    // replaces the data on the air.
    void advertise(const Bytes& data) {
        peripheral->startAdvertising({data, true, false});
        drain();
    }
    // The bonds stay as they are.
    static void setSettings(uint16_t mtu, std::map<std::string, int> rssi = {}) {
        // Loading first keeps the fields not changed here. The RSSI map is replaced as a whole, so
        // a call without it clears the values set earlier.
        auto settings = le_settings::load();
        settings.mtu = mtu;
        settings.rssi = std::move(rssi);
        ASSERT_TRUE(le_settings::save(settings).ok());
    }
    // Call it before the link is opened: whether a link is encrypted goes with the link, so the
    // tests reconnect for a change of bond to show.
    static void bond(const DeviceRecord& peer, bool bonded) {
        auto settings = le_settings::load();
        if (bonded) settings.bonded.insert(peer.uniqueID);
        else settings.bonded.erase(peer.uniqueID);
        ASSERT_TRUE(le_settings::save(settings).ok());
    }

    // One direction of a link: a peripheral manager on one station, a central on the other.
    struct Direction {
        std::shared_ptr<PeripheralManager> peripheral;
        std::shared_ptr<Events> onPeripheral;
        std::shared_ptr<CentralManager> central;
        std::shared_ptr<Events> onCentral;
        // From here on the fields are filled in by open(); the four before must be set by the
        // caller.
        std::shared_ptr<MutableService> service{};
        std::shared_ptr<MutableCharacteristic> characteristic{};
        std::shared_ptr<RemotePeripheral> remote{};
        std::shared_ptr<RemoteCharacteristic> remoteCharacteristic{};
    };

    // The peripheral on the air with one dynamic writable, notifiable characteristic; the
    // central connected, the service and characteristic discovered and subscribed.
    void open(Direction& d, const DeviceRecord& peripheralStation) {
        // Every step below needs the result of the one before, so each is followed by a drain. A
        // failed ASSERT here returns from open() only, not from the test that called it.
        d.service = std::make_shared<MutableService>(kService, true);
        // There is no stored value, so writes go to the peripheral's delegate, and the writer
        // waits until respond() is called. The permission asks for an encrypted link, which the
        // bonds saved in SetUp provide.
        d.characteristic = std::make_shared<MutableCharacteristic>(
            kCharacteristic, characteristic_property::kWrite | characteristic_property::kNotify, std::nullopt,
            attribute_permission::kWriteEncryptionRequired);
        d.service->characteristics = {d.characteristic};
        d.peripheral->addService(d.service);
        drain();
        // Exactly one entry is expected, so the recorder must not have seen a service added
        // before: use a fresh Events for each Direction that is opened.
        ASSERT_EQ(d.onPeripheral->addedServices.size(), 1u);
        ASSERT_FALSE(d.onPeripheral->addedServices[0]);
        // The peer is found by its identifier alone; no scan has run at this point.
        auto found = d.central->retrievePeripherals({*UUID::parse(peripheralStation.uniqueID)});
        ASSERT_EQ(found.size(), 1u);
        d.remote = found[0];
        // Set before connecting, so that the discovery and subscription answers below have a
        // delegate to reach.
        d.remote->setDelegate(d.onCentral);
        d.central->connect(d.remote);
        drain();
        ASSERT_EQ(d.remote->state(), PeripheralState::Connected);
        d.remote->discoverServices({kService});
        drain();
        ASSERT_EQ(d.remote->services().size(), 1u);
        d.remote->discoverCharacteristics({}, d.remote->services()[0]);
        drain();
        auto chars = d.remote->services()[0]->characteristics();
        ASSERT_EQ(chars.size(), 1u);
        // Index 0 is enough, as the service was published with this one characteristic and the
        // size was just checked.
        d.remoteCharacteristic = chars[0];
        d.remote->setNotifyValue(true, d.remoteCharacteristic);
        drain();
        ASSERT_TRUE(d.remoteCharacteristic->isNotifying());
        ASSERT_TRUE(d.onPeripheral->subscriber);
    }

    // A's peripheral linked to B's central.
    void link() {
        Direction d{peripheral, onA, central, onB};
        open(d, kA);
        // d goes when link() returns, so the handles that open() made are kept in the fixture for
        // the tests.
        service = d.service;
        characteristic = d.characteristic;
        remote = d.remote;
        remoteCharacteristic = d.remoteCharacteristic;
    }

    std::shared_ptr<Medium> medium;
    std::shared_ptr<Station> a, b;
    std::shared_ptr<Events> onA = std::make_shared<Events>(), onB = std::make_shared<Events>();
    std::shared_ptr<PeripheralManager> peripheral;
    std::shared_ptr<CentralManager> central;
    std::shared_ptr<MutableService> service;
    std::shared_ptr<MutableCharacteristic> characteristic;
    std::shared_ptr<RemotePeripheral> remote;
    std::shared_ptr<RemoteCharacteristic> remoteCharacteristic;
};

TEST_F(LowEnergyTest, ManufacturerDataReachesTheScanOnlyWhenPatternAndMaskMatchAtTheSetRSSI) {
    const UUID idA = *UUID::parse(kA.uniqueID), idB = *UUID::parse(kB.uniqueID);
    struct Case {
        const char* name;
        MatchingRule rule;
        int rssi;
        bool heard;
    };
    // kData carries type 12 with the payload AA BB CC DD, which the patterns are compared with
    // from its first byte. A zero mask byte ignores its position, so AA 00 with mask FF 00 matches
    // AA BB. An empty pattern accepts any payload of the type, and an empty peer list any peer.
    // The threshold itself is still heard: -70 passes a limit of -70, while -50 fails one of -49.
    const Case cases[] = {
        {"pattern with its default mask", {12, -90, {0xAA, 0xBB}, {}, {}}, -50, true},
        {"mask leaves out the second byte", {12, -90, {0xAA, 0x00}, {0xFF, 0x00}, {}}, -50, true},
        {"pattern differs", {12, -90, {0xAA, 0xBC}, {0xFF, 0xFF}, {}}, -50, false},
        {"pattern longer than the payload", {12, -90, {0xAA, 0xBB, 0xCC, 0xDD, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}}, -50, false},
        {"another type", {13, -90, {}, {}, {}}, -50, false},
        {"heard weaker than the threshold", {12, -49, {}, {}, {}}, -50, false},
        {"heard at the threshold", {12, -70, {}, {}, {}}, -70, true},
        {"from a listed peer", {12, -90, {}, {}, {idA}}, -50, true},
        {"not from a listed peer", {12, -90, {}, {}, {idB}}, -50, false},
    };
    advertise(kData);
    ASSERT_EQ(onA->advertisingStarts.size(), 1u);
    EXPECT_FALSE(onA->advertisingStarts[0]);
    EXPECT_TRUE(peripheral->isAdvertising());
    for (const auto& c : cases) {
        // The RSSI is keyed by the advertiser's id: it is the strength at which A is heard, and it
        // is set before the scan that should see it.
        setSettings(kDefaultATTMTU, {{kA.uniqueID, c.rssi}});
        // The advertiser stays on the air for the whole loop. Each new scan call replaces the one
        // before and reports a matching peer afresh, so the list is emptied first and then holds
        // one entry or none.
        onB->discovered.clear();
        ScanOptions options;
        options.matchingRules = {c.rule};
        ASSERT_TRUE(central->scanForPeripherals({}, options).ok()) << c.name;
        drain();
        ASSERT_EQ(onB->discovered.size(), c.heard ? 1u : 0u) << c.name;
        if (!c.heard) continue;
        EXPECT_EQ(onB->discovered[0].data.manufacturerData, kData) << c.name;
        EXPECT_TRUE(onB->discovered[0].data.privileged) << c.name;
        EXPECT_EQ(onB->discovered[0].rssi, c.rssi) << c.name;
        EXPECT_EQ(onB->discovered[0].peripheral->identifier(), idA) << c.name;
    }

    // Without duplicates a repeat of the same bytes is not told again; a change is.
    ASSERT_TRUE(central->scanForPeripherals({}, {}).ok());
    drain();
    // Drops the first report of this new scan, so that only what comes after it is counted.
    onB->discovered.clear();
    advertise(kData);
    EXPECT_TRUE(onB->discovered.empty());
    // Same company and type, but a payload of one byte: changed bytes are told again even though
    // duplicates are left out.
    advertise({0x5E, 0x0B, 0x0C, 0x01, 0x01});
    EXPECT_EQ(onB->discovered.size(), 1u);
    central->stopScan();
    advertise(kData);
    EXPECT_EQ(onB->discovered.size(), 1u) << "a stopped scan hears nothing";
}

TEST_F(LowEnergyTest, OverLongDataAndPatternsAreRefused) {
    // 29 bytes is one more than fits; 28 are accepted further down. The refusal arrives as the
    // didStartAdvertising event, so it needs the drain.
    peripheral->startAdvertising({Bytes(29, 0x01)});
    drain();
    ASSERT_EQ(onA->advertisingStarts.size(), 1u);
    ASSERT_TRUE(onA->advertisingStarts[0]);
    EXPECT_EQ(onA->advertisingStarts[0]->code(), static_cast<int64_t>(LEError::InvalidParameters));
    EXPECT_FALSE(peripheral->isAdvertising());
    // A refused advertisement does not take the station off the medium; only its data is missing
    // from the air.
    EXPECT_TRUE(b->deviceInRange(kA.uniqueID)) << "still in range";
    ASSERT_TRUE(central->scanForPeripherals({}, {}).ok());
    drain();
    EXPECT_TRUE(onB->discovered.empty()) << "nothing went on air";

    // The scan started above is still running, so the valid data reaches it without a new call.
    advertise(Bytes(28, 0x02));
    ASSERT_EQ(onB->discovered.size(), 1u) << "28 bytes fit";
    EXPECT_EQ(onB->discovered[0].data.manufacturerData.size(), 28u);

    ScanOptions longPattern;
    // Patterns, masks and zone patterns are each limited to 22 bytes: 23 is refused for each of
    // the three, and 22 for pattern and mask together passes. Here the refusal is the scan call's
    // own result, so no drain is needed.
    longPattern.matchingRules = {{12, -90, Bytes(23, 1), {}, {}}};
    EXPECT_FALSE(central->scanForPeripherals({}, longPattern).ok());
    ScanOptions longMask;
    longMask.matchingRules = {{12, -90, {}, Bytes(23, 0xFF), {}}};
    EXPECT_FALSE(central->scanForPeripherals({}, longMask).ok());
    ScanOptions longZone;
    longZone.zonePatterns = {Bytes(23, 1)};
    EXPECT_FALSE(central->scanForPeripherals({}, longZone).ok());
    ScanOptions fits;
    fits.matchingRules = {{12, -90, Bytes(22, 2), Bytes(22, 0xFF), {}}};
    EXPECT_TRUE(central->scanForPeripherals({}, fits).ok());
}

TEST_F(LowEnergyTest, ALinkAtMTU23CarriesDiscoverySubscriptionWritesAndNotifications) {
    // Set before link(), because the two sides settle the MTU when the connection is made.
    setSettings(23);
    link();
    EXPECT_EQ(remote->attMTU(), 23);
    // An ATT write or notification spends 3 bytes on its opcode and handle, so an MTU of 23 leaves
    // 23 - 3 = 20 for the value.
    EXPECT_EQ(remote->maximumWriteValueLength(false), 20u);
    EXPECT_EQ(onA->subscriber->identifier(), *UUID::parse(kB.uniqueID)) << "one identifier in both roles";
    EXPECT_EQ(onA->subscriber->maximumUpdateValueLength(), 20u);
    EXPECT_EQ(characteristic->subscribedCentrals().size(), 1u);

    // A write waits for the peripheral's answer, and carries its ATT result back.
    Bytes twenty(20);
    // Twenty different bytes, 0 to 19, fill the MTU exactly, so a value cut short or out of order
    // would not compare equal.
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(i);
    remote->writeValue(twenty, remoteCharacteristic);
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 1u);
    EXPECT_EQ(onA->writeRequests[0].value, twenty);
    EXPECT_TRUE(onB->writes.empty()) << "no answer before the peripheral's";
    // The second answer contradicts the first on purpose: if it counted, there would be a second
    // entry in writes or an error in the first.
    peripheral->respond(onA->writeRequests[0], ATTResult::Success);
    peripheral->respond(onA->writeRequests[0], ATTResult::UnlikelyError);
    drain();
    ASSERT_EQ(onB->writes.size(), 1u) << "a second answer is ignored";
    EXPECT_FALSE(onB->writes[0]);

    remote->writeValue({0x01}, remoteCharacteristic);
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 2u);
    peripheral->respond(onA->writeRequests[1], ATTResult::InvalidAttributeValueLength);
    drain();
    ASSERT_EQ(onB->writes.size(), 2u);
    ASSERT_TRUE(onB->writes[1]);
    EXPECT_EQ(onB->writes[1]->domain(), kATTErrorDomain);
    // 0x0D is the ATT code for an invalid attribute value length, carried back unchanged from the
    // peripheral's answer.
    EXPECT_EQ(onB->writes[1]->code(), 0x0D);

    // The transmit queue fills, then the ready report follows once there is room.
    peripheral->setTransmitQueueCapacityForTesting(1);
    // With room for one, the first value takes the slot and the second is refused at once, as
    // nothing leaves before the drain. The drain frees the slot and brings one ready report. The
    // caller must send the refused value again itself, as is done with 0x12 below.
    EXPECT_TRUE(peripheral->updateValue({0x10, 0x11}, characteristic, {}));
    EXPECT_FALSE(peripheral->updateValue({0x12}, characteristic, {})) << "queue full";
    EXPECT_EQ(onA->ready, 0);
    drain();
    EXPECT_EQ(onB->notified, std::vector<Bytes>{Bytes({0x10, 0x11})}) << "the refused value was not sent";
    EXPECT_EQ(onA->ready, 1);
    EXPECT_TRUE(peripheral->updateValue({0x12}, characteristic, {}));
    drain();
    EXPECT_EQ(onB->notified.back(), Bytes{0x12});
    EXPECT_EQ(onA->ready, 1) << "ready only after a refusal";
    // Notifications sent back-to-back each arrive with their own value.
    peripheral->setTransmitQueueCapacityForTesting(4);
    onB->notified.clear();
    // All three values are queued before the first is delivered, within the capacity of 4. If
    // deliveries shared one stored value, the list would show 0x23 more than once.
    for (uint8_t v : {0x21, 0x22, 0x23}) EXPECT_TRUE(peripheral->updateValue({v}, characteristic, {}));
    drain();
    EXPECT_EQ(onB->notified, (std::vector<Bytes>{{0x21}, {0x22}, {0x23}}));

    // Notifications sent back to back each reach the central with their own value.
    peripheral->setTransmitQueueCapacityForTesting(8);
    onB->notified.clear();
    // The values differ in length as well, one byte and then two, so a value taken from the wrong
    // notification would show in its size too.
    EXPECT_TRUE(peripheral->updateValue({0x21}, characteristic, {}));
    EXPECT_TRUE(peripheral->updateValue({0x22, 0x23}, characteristic, {}));
    drain();
    EXPECT_EQ(onB->notified, (std::vector<Bytes>{Bytes{0x21}, Bytes{0x22, 0x23}}));

    // Unsubscribing comes before the disconnect, since the end of a link also unsubscribes; in the
    // other order the log entry would not show which of the two caused it.
    remote->setNotifyValue(false, remoteCharacteristic);
    drain();
    EXPECT_EQ(onA->log.back(), "unsubscribed");
    EXPECT_TRUE(characteristic->subscribedCentrals().empty());
    central->cancelPeripheralConnection(remote, true);
    drain();
    // No code follows, because the end was asked for on this side.
    EXPECT_EQ(onB->log.back(), "disconnected");
    EXPECT_EQ(remote->state(), PeripheralState::Disconnected);
}

// The server decides by the attribute's permissions and the link's encryption, whatever the
// characteristic says it offers: a refused request reaches no delegate and changes nothing.
TEST_F(LowEnergyTest, PermissionsAndTheLinksEncryptionDecideWritesAndSubscriptions) {
    using namespace characteristic_property;
    using namespace attribute_permission;
    // Three characteristics, each with a different gap between what it offers and what it permits,
    // share one service, so each refusal can be traced to its own attribute.
    const UUID kReadOnly = *UUID::parse("1F6B2D84-3C59-4E07-A8B2-95D0E4C71A36");
    const UUID kSecretWrite = *UUID::parse("7E2A91C5-04BD-4F38-9C6E-B15A3D8F2047");
    const UUID kSecretNotify = *UUID::parse("A4D07F3B-6E21-4C95-8B0A-2F7C9E16D583");
    // Offers a write, but its permissions give none.
    auto readOnly = std::make_shared<MutableCharacteristic>(kReadOnly, kWrite, std::nullopt, kReadable);
    // Writing needs an encrypted link, but subscribing does not, because the notify property is
    // the plain one.
    auto secretWrite = std::make_shared<MutableCharacteristic>(kSecretWrite, kWrite | kNotify, std::nullopt,
                                                               kWriteEncryptionRequired);
    // The reverse: any link may write, but subscribing needs encryption, asked for by the property
    // and not by a permission.
    auto secretNotify = std::make_shared<MutableCharacteristic>(kSecretNotify, kWrite | kNotifyEncryptionRequired,
                                                                std::nullopt, kWriteable);
    auto svc = std::make_shared<MutableService>(kService, true);
    svc->characteristics = {readOnly, secretWrite, secretNotify};
    peripheral->addService(svc);
    drain();
    ASSERT_EQ(onA->addedServices.size(), 1u);
    ASSERT_FALSE(onA->addedServices[0]);

    // B is not paired with A: the link it opens is not encrypted.
    bond(kB, false);
    auto found = central->retrievePeripherals({*UUID::parse(kA.uniqueID)});
    ASSERT_EQ(found.size(), 1u);
    remote = found[0];
    remote->setDelegate(onB);
    // Used once for each link. Discovery is repeated after reconnecting, and the tests take the
    // characteristics from the result of that discovery.
    auto openLink = [&] {
        central->connect(remote);
        drain();
        ASSERT_EQ(remote->state(), PeripheralState::Connected);
        remote->discoverServices({kService});
        drain();
        ASSERT_EQ(remote->services().size(), 1u);
        remote->discoverCharacteristics({}, remote->services()[0]);
        drain();
        ASSERT_EQ(remote->services()[0]->characteristics().size(), 3u);
    };
    // Looks the characteristic up on every call, so what it returns belongs to the present link,
    // not to one that has ended. Gives null when the service lacks it.
    auto remoteOf = [&](const UUID& uuid) {
        for (auto& c : remote->services()[0]->characteristics())
            if (c->uuid() == uuid) return c;
        return std::shared_ptr<RemoteCharacteristic>();
    };
    // 0 means that the last write succeeded, but also that none was answered yet, so a check for 0
    // only says something once an answer is known to have come.
    auto lastWriteCode = [&]() -> int64_t {
        if (onB->writes.empty() || !onB->writes.back()) return 0;
        EXPECT_EQ(onB->writes.back()->domain(), kATTErrorDomain);
        return onB->writes.back()->code();
    };
    openLink();
    // An ASSERT inside a lambda returns from the lambda only, so the test has to stop here itself;
    // going on would index services that may not have been discovered.
    if (HasFatalFailure()) return;

    remote->writeValue({0x01}, remoteOf(kReadOnly));
    drain();
    EXPECT_EQ(lastWriteCode(), static_cast<int64_t>(ATTResult::WriteNotPermitted));
    remote->writeValue({0x02}, remoteOf(kSecretWrite));
    drain();
    EXPECT_EQ(lastWriteCode(), static_cast<int64_t>(ATTResult::InsufficientEncryption));
    remote->setNotifyValue(true, remoteOf(kSecretNotify));
    drain();
    EXPECT_EQ(onB->log.back(), "notify error " + std::to_string(static_cast<int>(ATTResult::InsufficientEncryption)));
    EXPECT_FALSE(remoteOf(kSecretNotify)->isNotifying());
    EXPECT_TRUE(onA->writeRequests.empty()) << "no refused write reached the peripheral's delegate";
    // subscriber is never cleared, so this must be checked before the permitted subscription below
    // sets it.
    EXPECT_FALSE(onA->subscriber);
    EXPECT_TRUE(secretNotify->subscribedCentrals().empty());
    EXPECT_TRUE(logs().contains("refused " + kB.uniqueID + "'s write of " + kSecretWrite.string() + ": it needs an encrypted link"));
    // What needs no encryption is served on the same link.
    remote->setNotifyValue(true, remoteOf(kSecretWrite));
    drain();
    EXPECT_EQ(onB->log.back(), "notifying");
    // The write goes to the very characteristic whose subscription was refused: the two rights are
    // judged apart.
    remote->writeValue({0x03}, remoteOf(kSecretNotify));
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 1u);
    EXPECT_EQ(onA->writeRequests[0].value, Bytes{0x03});
    peripheral->respond(onA->writeRequests[0], ATTResult::Success);
    drain();
    EXPECT_EQ(lastWriteCode(), 0);

    // Paired, B's next link is encrypted.
    central->cancelPeripheralConnection(remote);
    drain();
    bond(kB, true);
    // Emptied so that the first request of the next link is at index 0 again.
    onA->writeRequests.clear();
    openLink();
    if (HasFatalFailure()) return;
    remote->writeValue({0x04}, remoteOf(kSecretWrite));
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 1u);
    EXPECT_EQ(onA->writeRequests[0].value, Bytes{0x04});
    // There is no drain before the subscription: the answer to the write and the subscribe request
    // are both handled by the drain that follows.
    peripheral->respond(onA->writeRequests[0], ATTResult::Success);
    remote->setNotifyValue(true, remoteOf(kSecretNotify));
    drain();
    EXPECT_EQ(lastWriteCode(), 0);
    EXPECT_EQ(onB->log.back(), "notifying");
    EXPECT_EQ(secretNotify->subscribedCentrals().size(), 1u);
    // Encryption gives no permission the attribute lacks.
    remote->writeValue({0x05}, remoteOf(kReadOnly));
    drain();
    EXPECT_EQ(lastWriteCode(), static_cast<int64_t>(ATTResult::WriteNotPermitted));
    // The one request is still the 0x04 from above: the write of 0x05 was refused before it
    // reached the delegate.
    EXPECT_EQ(onA->writeRequests.size(), 1u);
}

// A read is served as the attribute's permissions and the link's encryption allow, whatever the
// characteristic says it offers; a refused read reaches no delegate and answers no value.
TEST_F(LowEnergyTest, PermissionsAndTheLinksEncryptionDecideReads) {
    using namespace characteristic_property;
    using namespace attribute_permission;
    constexpr auto kOk = ATTResult::Success, kNotPermitted = ATTResult::ReadNotPermitted,
                   kNeedsEncryption = ATTResult::InsufficientEncryption;
    struct Case {
        const char* name;
        uint32_t properties;
        uint32_t permissions;
        ATTResult plain;      // over a link that is not encrypted
        ATTResult encrypted;  // over an encrypted link
    };
    // A read needs both the kRead property and a read permission: kReadable without kRead is not
    // permitted, and neither is kRead with write permissions only. When kReadable and
    // kReadEncryptionRequired are both set the stricter one holds, so a plain link gets
    // InsufficientEncryption.
    const Case cases[] = {
        {"no permission", kRead, 0, kNotPermitted, kNotPermitted},
        {"writeable only", kRead | kWrite, kWriteable | kWriteEncryptionRequired, kNotPermitted, kNotPermitted},
        {"readable", kRead, kReadable, kOk, kOk},
        {"readable with encryption", kRead, kReadEncryptionRequired, kNeedsEncryption, kOk},
        {"readable, and with encryption", kRead, kReadable | kReadEncryptionRequired, kNeedsEncryption, kOk},
        {"permitted but not offered", kWrite, kReadable, kNotPermitted, kNotPermitted},
    };
    auto svc = std::make_shared<MutableService>(kService, true);
    std::vector<UUID> uuids;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The last two digits are 10 + i, so the six cases end in 10 to 15. A hundredth digit
        // would break the format, so the table has to stay below 90 cases.
        uuids.push_back(*UUID::parse("2C8E41D7-5A03-4B6F-9D12-7E0A3C5B9F" + std::to_string(10 + i)));
        svc->characteristics.push_back(
            std::make_shared<MutableCharacteristic>(uuids[i], cases[i].properties, Bytes{uint8_t(0xA0 + i)}, cases[i].permissions));
    }
    // Dynamic: the delegate answers the reads the server lets through.
    const UUID kDynamicSecret = *UUID::parse("E71B3F0C-96A4-4D2E-B58C-0F3D7A21C694");
    // Its value is nullopt, so it has nothing stored to answer with and reads go to the delegate;
    // the characteristics in the table carry a stored byte instead, 0xA0 + i, different for each.
    svc->characteristics.push_back(std::make_shared<MutableCharacteristic>(kDynamicSecret, kRead, std::nullopt, kReadEncryptionRequired));
    peripheral->addService(svc);
    drain();
    ASSERT_EQ(onA->addedServices.size(), 1u);
    ASSERT_FALSE(onA->addedServices[0]);

    auto remoteOf = [&](const UUID& uuid) {
        for (auto& c : remote->services()[0]->characteristics())
            if (c->uuid() == uuid) return c;
        return std::shared_ptr<RemoteCharacteristic>();
    };
    // The ATT result of one read, and the value it brought.
    auto read = [&](const UUID& uuid) -> std::pair<ATTResult, std::optional<Bytes>> {
        // The vectors keep the entries of earlier reads, so the sizes from before the call tell
        // which of them this read added to.
        const size_t errors = onB->valueErrors.size(), values = onB->notified.size();
        remote->readValue(remoteOf(uuid));
        drain();
        if (onB->valueErrors.size() > errors) {
            EXPECT_EQ(onB->valueErrors.back().domain(), kATTErrorDomain);
            return {ATTResult(onB->valueErrors.back().code()), std::nullopt};
        }
        if (onB->notified.size() > values) return {kOk, onB->notified.back()};
        // ADD_FAILURE does not stop the test. The UnlikelyError returned after it is expected by
        // no case, so the caller's comparison fails too and names the case.
        ADD_FAILURE() << "no answer to the read of " << uuid.string();
        return {ATTResult::UnlikelyError, std::nullopt};
    };
    // The same service is read over a plain link and then over an encrypted one. The bond is set
    // before connecting, and each pass ends by cancelling the link, so the second pass opens a new
    // one under the new bond.
    for (bool bonded : {false, true}) {
        SCOPED_TRACE(bonded ? "encrypted link" : "link not encrypted");
        bond(kB, bonded);
        auto found = central->retrievePeripherals({*UUID::parse(kA.uniqueID)});
        ASSERT_EQ(found.size(), 1u);
        remote = found[0];
        remote->setDelegate(onB);
        central->connect(remote);
        drain();
        ASSERT_EQ(remote->state(), PeripheralState::Connected);
        remote->discoverServices({kService});
        drain();
        ASSERT_EQ(remote->services().size(), 1u);
        remote->discoverCharacteristics({}, remote->services()[0]);
        drain();
        // The extra one is the dynamic characteristic, which is not in the table.
        ASSERT_EQ(remote->services()[0]->characteristics().size(), std::size(cases) + 1);

        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const ATTResult expected = bonded ? c.encrypted : c.plain;
            auto [result, value] = read(uuids[i]);
            EXPECT_EQ(int(result), int(expected)) << c.name;
            if (expected == kOk) EXPECT_EQ(value, Bytes{uint8_t(0xA0 + i)}) << c.name;
            else EXPECT_FALSE(value) << c.name;
        }
        // Taken here so that the check is about this read alone; in the encrypted pass the list
        // must grow by exactly one.
        const size_t before = onA->readRequests.size();
        remote->readValue(remoteOf(kDynamicSecret));
        drain();
        if (!bonded) {
            EXPECT_EQ(onA->readRequests.size(), before) << "a refused read reached the peripheral's delegate";
            ASSERT_FALSE(onB->valueErrors.empty());
            EXPECT_EQ(onB->valueErrors.back().code(), int64_t(kNeedsEncryption));
            EXPECT_TRUE(logs().contains("refused " + kB.uniqueID + "'s read of " + kDynamicSecret.string() +
                                        ": it needs an encrypted link"));
        } else {
            ASSERT_EQ(onA->readRequests.size(), before + 1);
            // The answer travels in a copy of the request: the value placed in it is what the
            // reader receives, and the rest ties it to the read that is waiting.
            ATTRequest answer = onA->readRequests.back();
            answer.value = {0x5E, 0xC2};
            peripheral->respond(answer, ATTResult::Success);
            drain();
            EXPECT_EQ(onB->notified.back(), (Bytes{0x5E, 0xC2}));
            // The value is also kept on the characteristic, not only passed to the callback.
            EXPECT_EQ(remoteOf(kDynamicSecret)->value(), (Bytes{0x5E, 0xC2}));
        }
        central->cancelPeripheralConnection(remote);
        drain();
    }
    // The first case has no read permission, so it is refused on either link, and the log gives a
    // reason other than encryption.
    EXPECT_TRUE(logs().contains("refused " + kB.uniqueID + "'s read of " + uuids[0].string() + ": not readable"));
}

// The peer's answers arrive on the station's queue; a delegate that shares state with its
// manager's other callbacks must hear every one on the manager's queue.
TEST_F(LowEnergyTest, EveryAnswerOfTheLinkReachesTheDelegateOnItsManagersQueue) {
    // Replaces the fixture's central, which was made without a queue of its own, before link()
    // runs, so that the whole link belongs to a manager with its own serial queue.
    auto queue = dispatch::Queue::createSerial("b.central");
    central = CentralManager::create(onB, queue, {false, false, b});
    // Set before link(), so that the answers to discovery and subscription are checked as well as
    // those to the later calls.
    onB->expectedQueue = queue;
    drain();
    link();
    remote->writeValue({0x01, 0x02}, remoteCharacteristic);
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 1u);
    peripheral->respond(onA->writeRequests[0], ATTResult::Success);
    EXPECT_TRUE(peripheral->updateValue({0x03}, characteristic, {}));
    drain();
    remote->setNotifyValue(false, remoteCharacteristic);
    drain();
    ASSERT_EQ(onB->writes.size(), 1u);
    EXPECT_EQ(onB->notified.size(), 1u);
    EXPECT_EQ(onB->log.back(), "not notifying");
    // By now the link has brought services, characteristics, notification state, a write answer
    // and a value, which are the callbacks that call onQueue.
    EXPECT_EQ(onB->offQueue, std::vector<std::string>{});
}

TEST_F(LowEnergyTest, ANotificationKeepsItsValueWhenTheNextArrivesDuringItsDelivery) {
    link();
    // The central's station takes in the next notification while the first is being delivered,
    // as a station on its own thread does.
    onB->whileNotified = [this] {
        // Runs inside the delivery of 0x31. The sync on B's station queue makes B take in the
        // second notification before the first value is read. If the value were read from a place
        // that the next one overwrites, the first entry would be 32 33.
        EXPECT_TRUE(peripheral->updateValue({0x32, 0x33}, characteristic, {}));
        b->queue()->sync([] {});
    };
    EXPECT_TRUE(peripheral->updateValue({0x31}, characteristic, {}));
    drain();
    EXPECT_EQ(onB->notified, (std::vector<Bytes>{Bytes{0x31}, Bytes{0x32, 0x33}}));
}

TEST_F(LowEnergyTest, AnUnansweredWriteFailsAtTheWriterAfterTheTransactionTimeOut) {
    link();
    remote->writeValue({0x01, 0x02}, remoteCharacteristic);
    drain();
    ASSERT_EQ(onA->writeRequests.size(), 1u);
    // Stops one second short of the limit, where the writer must still be waiting. The two seconds
    // after it end one second past the limit, so the failure falls between the two checks.
    advance(kATTTransactionTimeout - 1s);
    EXPECT_TRUE(onB->writes.empty());
    advance(2s);
    ASSERT_EQ(onB->writes.size(), 1u);
    ASSERT_TRUE(onB->writes[0]) << "never a silent success";
    // The transaction is already closed, so the peripheral's answer must not add a second result
    // or turn the failure into a success.
    peripheral->respond(onA->writeRequests[0], ATTResult::Success);
    drain();
    EXPECT_EQ(onB->writes.size(), 1u) << "a late answer changes nothing";
}

TEST_F(LowEnergyTest, GattCallsOnUnknownHandlesFailCleanly) {
    link();
    // 999 is a handle that the peripheral never gave out, and the empty weak pointer leaves the
    // characteristic without a service.
    auto stranger = std::make_shared<RemoteCharacteristic>(kCharacteristic, characteristic_property::kWrite, 999,
                                                           std::weak_ptr<RemoteService>());
    auto strangeService = std::make_shared<RemoteService>(kService, true, 998);
    remote->writeValue({0x01}, stranger);
    remote->setNotifyValue(true, stranger);
    remote->discoverCharacteristics({}, strangeService);
    // A null characteristic is a case of its own and must end in the same InvalidHandle error as
    // an unknown one.
    remote->writeValue({0x01}, nullptr);
    drain();
    // Only the two writes report here; the failed subscription and discovery go to log, where they
    // are looked up by text because their place in it does not matter.
    ASSERT_EQ(onB->writes.size(), 2u);
    EXPECT_EQ(onB->writes[0]->code(), static_cast<int64_t>(LEError::InvalidHandle));
    EXPECT_EQ(onB->writes[1]->code(), static_cast<int64_t>(LEError::InvalidHandle));
    EXPECT_NE(std::find(onB->log.begin(), onB->log.end(), "notify error 2"), onB->log.end());
    EXPECT_NE(std::find(onB->log.begin(), onB->log.end(), "characteristics error 2"), onB->log.end());
    EXPECT_TRUE(onA->writeRequests.empty()) << "nothing reached the peripheral";

    // A handle the peripheral took down answers ATT Invalid Handle from the peer.
    peripheral->removeService(service);
    // B still holds the old handle, so this write does go out and A refuses it. That is why the
    // domain is ATT's here, while the failures above were found on B's side and carry an LEError
    // code.
    remote->writeValue({0x01}, remoteCharacteristic);
    drain();
    ASSERT_EQ(onB->writes.size(), 3u);
    EXPECT_EQ(onB->writes[2]->domain(), kATTErrorDomain);
    EXPECT_EQ(onB->writes[2]->code(), static_cast<int64_t>(ATTResult::InvalidHandle));

    // Over-long values never leave.
    remote->writeValue(Bytes(kMaxAttributeValueLength + 1), remoteCharacteristic);
    // kMaxAttributeValueLength + 1 is the shortest value over the limit; the error is B's own
    // InvalidParameters and not an answer from the peer.
    drain();
    EXPECT_EQ(onB->writes.back()->code(), static_cast<int64_t>(LEError::InvalidParameters));
}

TEST_F(LowEnergyTest, PowerOffGivesPoweredOffOnBothManagersAndEndsScansAdvertisingAndLinks) {
    link();
    // A link, an advertisement and a scan are all running before the switch goes off, so each of
    // them has something to end.
    advertise(kData);
    ASSERT_TRUE(central->scanForPeripherals({}, {}).ok());
    drain();
    ASSERT_TRUE(setBluetoothPowerSwitch(false).ok());
    drain();
    EXPECT_EQ(central->state(), ManagerState::PoweredOff);
    EXPECT_EQ(peripheral->state(), ManagerState::PoweredOff);
    ASSERT_FALSE(onB->centralStates.empty());
    EXPECT_EQ(onB->centralStates.back(), ManagerState::PoweredOff);
    ASSERT_FALSE(onA->peripheralStates.empty());
    EXPECT_EQ(onA->peripheralStates.back(), ManagerState::PoweredOff);
    EXPECT_FALSE(peripheral->isAdvertising());
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(remote->state(), PeripheralState::Disconnected);
    // The code names the power as the cause, which sets this apart from a peer that left or a
    // cancel from this side.
    EXPECT_EQ(onB->log.back(), "disconnected " + std::to_string(static_cast<int64_t>(LEError::PoweredOff)));
    // Being in range and being on the air are separate: A's station is still on the medium with
    // the power off, but its advertisement payload is empty.
    EXPECT_TRUE(b->deviceInRange(kA.uniqueID));
    EXPECT_TRUE(a->advertisedPayload("kestros.bt.le.advertisement").empty()) << "off the air";

    // Off: a connection fails with an event, a scan is refused, nothing can be published.
    central->connect(remote);
    peripheral->addService(std::make_shared<MutableService>(kService, true));
    drain();
    EXPECT_EQ(onB->log.back(), "failed " + std::to_string(static_cast<int64_t>(LEError::PoweredOff)));
    // The three calls refuse in different ways: connect and addService through their callbacks,
    // and the scan through its return value, which needs no drain.
    EXPECT_FALSE(central->scanForPeripherals({}, {}).ok());
    EXPECT_TRUE(onA->addedServices.back());

    ASSERT_TRUE(setBluetoothPowerSwitch(true).ok());
    drain();
    EXPECT_EQ(onB->centralStates.back(), ManagerState::PoweredOn);
    EXPECT_EQ(onA->peripheralStates.back(), ManagerState::PoweredOn);
}

TEST_F(LowEnergyTest, AManagerAskedToTellsItsFirstStateOnce) {
    auto told = std::make_shared<Events>();
    // The last option asks for the initial state. SetUp leaves it out for the fixture's managers,
    // which is why onB has heard nothing.
    auto c = CentralManager::create(told, nullptr, {false, false, b, true});
    auto p = PeripheralManager::create(told, nullptr, {false, a, true});
    drain();
    // Exactly one entry for each role: the state is told once, although nothing has changed.
    EXPECT_EQ(told->centralStates, std::vector<ManagerState>{ManagerState::PoweredOn});
    EXPECT_EQ(told->peripheralStates, std::vector<ManagerState>{ManagerState::PoweredOn});
    EXPECT_TRUE(onB->centralStates.empty()) << "not unless asked";
}

TEST_F(LowEnergyTest, APeerMatchingARuleIsLostForItsTypeAfterTheSetSilence) {
    advertise(kData);
    ScanOptions options;
    // The type in the lost report is taken from the rule that the peer matched, so a rule is
    // needed for the report and not only for the discovery.
    options.matchingRules = {{12, -90, {0xAA}, {}, {}}};
    options.lostAfter = 5s;
    ASSERT_TRUE(central->scanForPeripherals({}, options).ok());
    drain();
    ASSERT_EQ(onB->discovered.size(), 1u);

    // Back within the silence: nothing is lost.
    peripheral->stopAdvertising();
    drain();
    // Four silent seconds, then two more on the air: six seconds have gone by since the first
    // stop, over the limit of five, but the silence ended at four and so nothing is reported.
    advance(4s);
    advertise(kData);
    advance(2s);
    EXPECT_TRUE(onB->log.empty());

    peripheral->stopAdvertising();
    drain();
    // The silence is counted again from the second stop: 4.9 s is still within the limit, and 0.2
    // s more makes 5.1 s, which is past it.
    advance(4900ms);
    EXPECT_TRUE(onB->log.empty());
    advance(200ms);
    EXPECT_EQ(onB->log, std::vector<std::string>{"lost " + kA.uniqueID + " type 12"});
}

TEST_F(LowEnergyTest, AZoneNoPeerCarriesIsReportedLostWithPatternAndMask) {
    advertise(kData);
    ScanOptions options;
    // kData's payload begins with AA BB, so the first zone is carried from the start. Nobody
    // carries the second, and a zone that was never there cannot be lost.
    options.zonePatterns = {{0xAA, 0xBB}, {0x11}};
    options.lostAfter = 3s;
    ASSERT_TRUE(central->scanForPeripherals({}, options).ok());
    drain();
    ASSERT_EQ(onB->discovered.size(), 1u) << "the zone's carrier is heard";
    // A stays on the air, but its payload no longer begins with AA BB: a zone is lost when nobody
    // carries its pattern, even if the peer itself is still heard.
    advertise({0x5E, 0x0B, 0x0C, 0x04, 0x01, 0x02, 0x03, 0x04});
    advance(3s);
    ASSERT_EQ(onB->zonesLost.size(), 1u) << "only the zone that was carried is lost";
    // The report gives pattern and mask at the full 22 bytes. The two bytes of the pattern have FF
    // in the mask; the zeros that fill up the rest have a zero mask and so match anything.
    Bytes pattern(22, 0), mask(22, 0);
    pattern[0] = 0xAA;
    pattern[1] = 0xBB;
    mask[0] = mask[1] = 0xFF;
    EXPECT_EQ(onB->zonesLost[0].first, pattern);
    EXPECT_EQ(onB->zonesLost[0].second, mask);
}

TEST_F(LowEnergyTest, APeerLeavingTheAirEndsItsLinksOnBothSides) {
    link();
    // A leaves without cancelling the link, so B has to learn of it from the medium and reports it
    // with the PeerDisconnected code.
    a->leave();
    drain();
    EXPECT_EQ(remote->state(), PeripheralState::Disconnected);
    EXPECT_EQ(onB->log.back(), "disconnected " + std::to_string(static_cast<int64_t>(LEError::PeerDisconnected)));
    // A new station under A's id, to which no manager was attached: the peer is in range again,
    // but nothing on it answers a connection. It must stay alive until the attempt is over.
    auto back = Station::join(medium, kA);
    drain();
    central->connect(remote);
    drain();
    EXPECT_EQ(onB->log.back(), "failed " + std::to_string(static_cast<int64_t>(LEError::ConnectionFailed)))
        << "the new station has no LE host";
}

TEST_F(LowEnergyTest, TheLinkTakesTheSmallerMTUOfTheTwoSides) {
    setSettings(185);
    link();
    EXPECT_EQ(remote->attMTU(), 185);
    // 185 less the 3 bytes of the ATT header leaves 182.
    EXPECT_EQ(onA->subscriber->maximumUpdateValueLength(), 182u);

    // A central offering 23 to this peripheral of 185: the peripheral's side of that link is 23.
    auto ask = [&](const Bytes& body) {
        // The two layers keep two outcomes apart: an empty optional means that no answer came
        // during the drain, a Result holding an error that the request was answered with a
        // failure.
        std::optional<Result<Bytes>> answer;
        b->request(kA.uniqueID, "kestros.bt.le.gatt", body, [&](Result<Bytes> r) { answer = std::move(r); });
        drain();
        return answer;
    };
    // A connect request written out by hand, sent past B's central manager. It ends with the
    // offered MTU in two bytes, high byte first: 0, 23. The eight bytes before that hold link
    // number 99, which keeps it apart from the real link, number 1.
    auto connected = ask({2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 99, 0, 23});
    ASSERT_TRUE(connected && connected->ok());
    EXPECT_EQ(connected->value(), (Bytes{2, 0, 0, 185, 0})) << "success, and the peripheral's own 185";
    auto subscribed = ask({2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 99, 0, 2, 1});
    ASSERT_TRUE(subscribed && subscribed->ok());
    EXPECT_EQ(subscribed->value(), (Bytes{2, 0, 0, 0, 0}));
    auto centrals = characteristic->subscribedCentrals();
    // Two entries for one device: B subscribes once over the real link and once over link 99, and
    // each subscription counts for its own link. The second has the smaller of 23 and 185, so 23 -
    // 3 = 20 bytes fit.
    ASSERT_EQ(centrals.size(), 2u);
    EXPECT_EQ(centrals[1]->attMTU(), 23);
    EXPECT_EQ(centrals[1]->maximumUpdateValueLength(), 20u);
}

TEST_F(LowEnergyTest, MalformedBytesFromThePeerAreDroppedWithAnError) {
    link();
    // A GATT request that does not decode is answered with an error; the link stays.
    std::optional<Result<Bytes>> answer;
    // Only five bytes: the request ends inside the eight-byte link number that the complete
    // requests above carry, so it cannot be decoded.
    b->request(kA.uniqueID, "kestros.bt.le.gatt", {2, 4, 1, 0, 0}, [&](Result<Bytes> r) { answer = std::move(r); });
    drain();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().code(), static_cast<int64_t>(MediumError::Malformed));
    EXPECT_EQ(remote->state(), PeripheralState::Connected);

    // An advertisement that does not decode is dropped, and what was heard before stays.
    ASSERT_TRUE(central->scanForPeripherals({}, {}).ok());
    advertise(kData);
    const size_t heard = onB->discovered.size();
    // Exactly one report before the bad bytes, so that a second one could only come from them.
    ASSERT_EQ(heard, 1u);
    // Placed on the air through A's station directly, which goes round the peripheral manager and
    // its checks and lets bytes that do not decode reach B.
    a->advertise("kestros.bt.le.advertisement", {1, 1, 0, 1, 0, 200});
    drain();
    EXPECT_EQ(onB->discovered.size(), heard);
    EXPECT_TRUE(logs().contains("dropped an advertisement")) << "logged";
}

TEST_F(LowEnergyTest, ACentralThatGoesUnsubscribesAtThePeripheral) {
    link();
    // The central is released with its link open and no cancel, and that alone must end the
    // subscription at A.
    central.reset();
    drain();
    EXPECT_EQ(onA->log.back(), "unsubscribed");
    EXPECT_TRUE(characteristic->subscribedCentrals().empty());
}

TEST_F(LowEnergyTest, AForcedCancelEndsALinkThePeerOpenedOnBothSides) {
    link();
    // Gives A a central manager as well. Its own recorder keeps its events apart from those of A's
    // peripheral manager in onA.
    auto onACentral = std::make_shared<Events>();
    auto centralA = CentralManager::create(onACentral, nullptr, {false, false, a});
    drain();
    auto found = centralA->retrievePeripherals({*UUID::parse(kB.uniqueID)});
    ASSERT_EQ(found.size(), 1u);
    auto peerB = found[0];
    ASSERT_EQ(peerB->state(), PeripheralState::Disconnected) << "A never connected to B as central";

    // Not forced: nothing of A's own to cancel, and B's link to A stays.
    centralA->cancelPeripheralConnection(peerB, false);
    drain();
    EXPECT_EQ(remote->state(), PeripheralState::Connected);
    EXPECT_EQ(characteristic->subscribedCentrals().size(), 1u);
    EXPECT_EQ(onA->log.back(), "subscribed");

    // Forced: the link B opened ends; B's central hears the disconnect, A's peripheral manager
    // the unsubscription.
    centralA->cancelPeripheralConnection(peerB, true);
    drain();
    EXPECT_EQ(remote->state(), PeripheralState::Disconnected);
    EXPECT_EQ(onB->log.back(), "disconnected " + std::to_string(static_cast<int64_t>(LEError::PeerDisconnected)));
    // The characteristic object outlives the link, so its notifying flag has to be cleared when
    // the link ends.
    EXPECT_FALSE(remoteCharacteristic->isNotifying());
    EXPECT_EQ(onA->log.back(), "unsubscribed");
    EXPECT_TRUE(characteristic->subscribedCentrals().empty());
    EXPECT_TRUE(onACentral->log.empty()) << "A had no central-role link to report";

    // The link is gone at A too: a subscription over it (B's first link, handle 2) is refused.
    std::optional<Result<Bytes>> answer;
    b->request(kA.uniqueID, "kestros.bt.le.gatt", {2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 1},
               [&](Result<Bytes> r) { answer = std::move(r); });
    drain();
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), (Bytes{2, 0x0E, 0, 0, 0})) << "unlikely error: no such link";
    // Released by hand so that the drain runs what this queues while the test's locals still
    // exist.
    centralA.reset();
    drain();
}

// Each device numbers its links from 1, so two devices linked both ways hold links of one number
// in opposite directions. Ending one must leave the other carrying writes and notifications.
class LowEnergyBothWaysTest : public LowEnergyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LowEnergyBothWaysTest, EndingOneDirectionLeavesTheOtherUp) {
    const bool aCancels = GetParam();
    // Directions are named after the side that connects: bToA is B's central on A's peripheral,
    // made from the fixture's managers.
    Direction bToA{peripheral, onA, central, onB};
    open(bToA, kA);
    auto onBPeripheral = std::make_shared<Events>(), onACentral = std::make_shared<Events>();
    // A's central on B's peripheral, with recorders of its own, because open() expects an Events
    // that has seen no service yet and the log checks must not mix the two directions.
    Direction aToB{PeripheralManager::create(onBPeripheral, nullptr, {false, b}), onBPeripheral,
                   CentralManager::create(onACentral, nullptr, {false, false, a}), onACentral};
    drain();
    open(aToB, kB);
    // The condition that gives the test its point: both links have the same number, so a lookup by
    // number alone could end the wrong one.
    ASSERT_EQ(onA->subscriber->linkForSimulation(), onBPeripheral->subscriber->linkForSimulation())
        << "both directions carry the same link number";

    Direction& ended = aCancels ? aToB : bToA;
    Direction& kept = aCancels ? bToA : aToB;
    ended.central->cancelPeripheralConnection(ended.remote, false);
    drain();
    EXPECT_EQ(ended.remote->state(), PeripheralState::Disconnected);
    EXPECT_EQ(ended.onCentral->log.back(), "disconnected");
    // The peripheral's side of the ended direction hears of it as an unsubscription, as it has no
    // disconnect callback here.
    EXPECT_EQ(ended.onPeripheral->log.back(), "unsubscribed");
    EXPECT_TRUE(ended.characteristic->subscribedCentrals().empty());

    EXPECT_EQ(kept.remote->state(), PeripheralState::Connected);
    EXPECT_TRUE(kept.remoteCharacteristic->isNotifying());
    EXPECT_EQ(kept.characteristic->subscribedCentrals().size(), 1u);
    // Counts through the whole log and not just its last entry, so a false disconnect followed by
    // other events would still be found.
    EXPECT_EQ(std::count(kept.onCentral->log.begin(), kept.onCentral->log.end(), "disconnected " +
                         std::to_string(static_cast<int64_t>(LEError::PeerDisconnected))), 0);
    // State flags alone could be stale, so a write with its answer and a notification are sent
    // over the kept link in both directions.
    kept.remote->writeValue({0x41, 0x42}, kept.remoteCharacteristic);
    drain();
    ASSERT_EQ(kept.onPeripheral->writeRequests.size(), 1u);
    EXPECT_EQ(kept.onPeripheral->writeRequests[0].value, (Bytes{0x41, 0x42}));
    kept.peripheral->respond(kept.onPeripheral->writeRequests[0], ATTResult::Success);
    EXPECT_TRUE(kept.peripheral->updateValue({0x43}, kept.characteristic, {}));
    drain();
    ASSERT_EQ(kept.onCentral->writes.size(), 1u);
    EXPECT_FALSE(kept.onCentral->writes[0]);
    EXPECT_EQ(kept.onCentral->notified, std::vector<Bytes>{Bytes{0x43}});

    // These two managers belong to the test and not to the fixture, so they are released here and
    // the drain runs what follows before TearDown.
    aToB.central.reset();
    aToB.peripheral.reset();
    drain();
}

INSTANTIATE_TEST_SUITE_P(WhicheverSideCancels, LowEnergyBothWaysTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ACancels" : "BCancels"; });

TEST(LowEnergySettingsTest, ParsesTheSettingsFileAndRefusesWhatIsNotASetting) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The edges of the MTU are covered from both sides: 23 and 517 pass, 22 and 518 fail. For the
    // RSSI 127 passes although 21 is refused, so the accepted values are not one unbroken range.
    // Comments, blank lines and a CR before the line end are accepted; a missing or extra word, or
    // letters after a number, refuse the text.
    const Case cases[] = {
        {"", true},
        {"# comment\n\nmtu 23\n", true},
        {"mtu 517\nrssi 0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47 -70\r\n", true},
        {"rssi PEER 127\n", true},
        {"bond 9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258\n", true},
        {"bond\n", false},
        {"bond PEER OTHER\n", false},
        {"mtu 22\n", false},
        {"mtu 518\n", false},
        {"mtu\n", false},
        {"mtu 23 24\n", false},
        {"rssi PEER -128\n", false},
        {"rssi PEER 21\n", false},
        {"rssi PEER -5x\n", false},
        {"volume 3\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(le_settings::parse(c.text).ok(), c.ok) << c.text;
    // Formats and parses again, then compares the whole object. PEER appears both with an RSSI and
    // as a bond, so the two kinds of line must not be confused for the same peer.
    le_settings::Settings s{185, {{"PEER", -61}, {"OTHER", 127}}, {"PEER", "9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258"}};
    auto again = le_settings::parse(le_settings::format(s));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, s);
}

}  // namespace

// The shared owner on the LE radio: advertisers packed by priority into one structure and put on
// air, the notices to their owners, and what a second device's owner makes of the advertisement
// and of links to it. Two stations on an in-process medium stand for the two devices.
#include <gtest/gtest.h>

#include "kestros/bt/Medium.h"
#include "kestros/bt/Simulator.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

namespace bt = kestros::bt;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLo = kDBCompanyIdentifier & 0xFF;
constexpr uint8_t kHi = kDBCompanyIdentifier >> 8;

bt::DeviceRecord record(const std::string& id, const std::string& name) {
    return bt::DeviceRecord{id, name, "Watch3,1", "Watch", "15K204"};
}
const bt::DeviceRecord kA = record("3B81D0E6-52A4-4C7F-9D13-6E0A2F85C94B", "Briallen");
const bt::DeviceRecord kB = record("E47C2A19-0D5B-4863-A2F7-91B3C6D08E54", "Corwen");

Bytes filled(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

// One advertising notice as an owner receives it.
struct Notice {
    std::string name;
    int64_t status;
    int64_t type;
    std::string error;
    bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Notice& n) {
    return os << n.name << " status " << n.status << " type " << n.type << " '" << n.error << "'";
}

class RecordingPeripheral final : public bt::RemotePeripheralDelegate, public DBPeripheralConnectionDelegate {
public:
    void peripheralDidConnect(bt::RemotePeripheral&) override { events.push_back("connect"); }
    void peripheralDidDisconnect(bt::RemotePeripheral&, const std::optional<kestros::Error>&) override {
        events.push_back("disconnect");
    }
    void peripheralDidFailToConnect(bt::RemotePeripheral&, const kestros::Error&) override { events.push_back("fail"); }
    std::vector<std::string> events;
};

class DaemonBluetoothAdvertisingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(log);
        medium = bt::Medium::create();
        stationA = bt::Station::join(medium, kA);
        stationB = bt::Station::join(medium, kB);
        a = DaemonBluetooth::makeOnStation(stationA);
        b = DaemonBluetooth::makeOnStation(stationB);
        auto& center = kestros::notify::NotificationCenter::defaultCenter();
        observeA = center.addObserver("", a.get(), [this](const kestros::notify::Notification& n) { onA.push_back(n); });
        observeB = center.addObserver("", b.get(), [this](const kestros::notify::Notification& n) { onB.push_back(n); });
        drain();
        ASSERT_EQ(a->cbState(), DBPowerStateOn);
        ASSERT_EQ(b->cbState(), DBPowerStateOn);
        onA.clear();
        onB.clear();
    }
    void TearDown() override {
        auto& center = kestros::notify::NotificationCenter::defaultCenter();
        center.removeObserver(observeA);
        center.removeObserver(observeB);
        a.reset();
        b.reset();
        drain();
        stationA.reset();
        stationB.reset();
        kestros::log::removeSink(log);
        DeviceTest::TearDown();
    }

    // The advertising notices A's owner posted since the last call.
    std::vector<Notice> notices() {
        std::vector<Notice> out;
        for (const auto& n : onA) {
            const auto* status = n.userInfo.get(kAdvertiseStatus);
            if (!status) continue;
            const auto* error = n.userInfo.get(kAdvertiseError);
            out.push_back({n.name, status->asInt64(), n.userInfo.get(kDeviceType)->asInt64(),
                           error ? error->stringValue() : ""});
        }
        onA.clear();
        return out;
    }
    // What B's station hears of A's advertisement: the manufacturer data from the company on.
    std::optional<Bytes> heardFromA() {
        if (!b->centralManager()->isScanning()) {
            bt::ScanOptions everyAdvertiser;
            everyAdvertiser.allowDuplicates = true;
            EXPECT_TRUE(b->centralManager()->scanForPeripherals({}, everyAdvertiser).ok());
        }
        onB.clear();
        drain();
        std::optional<Bytes> heard;
        for (const auto& n : onB)
            if (const auto* data = n.userInfo.get(kDeviceAdvertisingData))
                heard = data->get("kDBAdvManufacturerData")->dataValue();
        return heard;
    }

    std::shared_ptr<testing::LogCapture> log = std::make_shared<testing::LogCapture>();
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> stationA, stationB;
    std::shared_ptr<DaemonBluetooth> a, b;
    std::vector<kestros::notify::Notification> onA, onB;
    kestros::notify::ObserverToken observeA, observeB;
};

TEST_F(DaemonBluetoothAdvertisingTest, PacksAdvertisersByPriorityIntoOneStructureAndTellsWhoDoesNotFit) {
    struct Add {
        int32_t type;
        Bytes data;
    };
    struct Case {
        const char* name;
        std::vector<Add> adds;
        Bytes structureHead;  // the structure up to and including the first entry's header
        size_t structureLength;
        std::set<int32_t> onAir;
        std::vector<Notice> pending;
    };
    const std::string seamlo = "nDBSeamloAdvertisingStarted", tetheringSource = "nDBTetheringSourceAdvertisingStarted",
                      swivra = "nDBSwivraAdvertisingStarted";
    const Case cases[] = {
        {"one 20-byte payload", {{12, filled(20, 1)}}, {25, 0xFF, kLo, kHi, 12, 20}, 26, {12}, {}},
        {"too long for the structure",
         {{14, filled(24, 1)}, {12, filled(4, 0x40)}},
         {9, 0xFF, kLo, kHi, 12, 4},
         10,
         {12},
         {{tetheringSource, 2, 14, "Can't fit adv data of length: 24 for type: 14, remaining length: 22"}}},
        // Type 11 was on air alone before type 14 filled the structure.
        {"full after the first",
         {{11, filled(1, 9)}, {14, filled(22, 1)}},
         {27, 0xFF, kLo, kHi, 14, 22},
         28,
         {14},
         {{swivra, 2, 11, "A client with a higher priorty is currently adveritsing"}}},
        {"one byte left",
         {{14, filled(21, 1)}, {11, {}}},
         {26, 0xFF, kLo, kHi, 14, 21},
         27,
         {14},
         {{swivra, 2, 11, "Can't fit adv data of length: 0 for type: 11, remaining length: -1"}}},
        {"priority order, not the order of adding",
         {{11, {0xA1}}, {2, {0xB1, 0xB2}}, {13, {0xC1}}},
         {13, 0xFF, kLo, kHi, 13, 1, 0xC1, 2, 2, 0xB1, 0xB2, 11, 1, 0xA1},
         14,
         {2, 11, 13},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Notice> pending;
        for (const auto& add : c.adds) {
            EXPECT_TRUE(a->addAdvertiserForType(add.type, add.data));
            for (auto& n : notices())
                if (n.status == DBAdvertisePending) pending.push_back(n);
        }
        // Only the evaluation after the last add counts: earlier ones packed fewer advertisers.
        ASSERT_TRUE(a->currentlyAdvertisingData());
        const Bytes& structure = *a->currentlyAdvertisingData();
        EXPECT_EQ(structure.size(), c.structureLength);
        ASSERT_GE(structure.size(), c.structureHead.size());
        EXPECT_EQ(Bytes(structure.begin(), structure.begin() + std::ptrdiff_t(c.structureHead.size())), c.structureHead);
        EXPECT_LE(structure.size(), kDBAdvertisementMaxLength);
        EXPECT_EQ(a->currentlyAdveritisingIndexSet(), c.onAir);
        if (!c.pending.empty()) {
            ASSERT_FALSE(pending.empty());
            EXPECT_EQ(pending.back(), c.pending.back());
        }
        for (const auto& n : pending) EXPECT_FALSE(c.onAir.contains(int32_t(n.type))) << n;
        if (std::string(c.name) == "too long for the structure") {
            EXPECT_TRUE(log->has("Can't fit adv data of length: 24 for type: 14, remaining length: 22"));
        }

        // On air as manufacturer data, and every packed owner told it started.
        EXPECT_EQ(heardFromA(), Bytes(structure.begin() + 2, structure.end()));
        std::set<int32_t> started;
        for (const auto& n : notices())
            if (n.status == DBAdvertiseStarted) started.insert(int32_t(n.type));
        EXPECT_EQ(started, c.onAir);
        for (const auto& add : c.adds) a->removeAdvertiserForType(add.type);
        EXPECT_FALSE(a->currentlyAdvertisingData());
        drain();
        EXPECT_FALSE(a->peripheralManager()->isAdvertising());
        notices();
    }
}

TEST_F(DaemonBluetoothAdvertisingTest, OwnersOnAirAreToldWhenAdvertisingStarted) {
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}));
    EXPECT_TRUE(a->addAdvertiserForType(14, filled(24, 1)));
    notices();
    drain();
    // Only the owner on air hears of the start; the one that did not fit heard pending already.
    EXPECT_EQ(notices(), (std::vector<Notice>{{"nDBSeamloAdvertisingStarted", 1, 12, ""}}));
}

TEST_F(DaemonBluetoothAdvertisingTest, AnAdvertiserGoneBeforeTheStartWasToldLeavesNothingOnAir) {
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}));
    a->removeAdvertiserForType(12);
    a->peripheralManagerDidStartAdvertising(std::nullopt);
    EXPECT_TRUE(log->has("client asked to stop advertising - Stop Advertising"));
    drain();
    EXPECT_FALSE(a->peripheralManager()->isAdvertising());
    EXPECT_EQ(heardFromA(), std::nullopt);
    for (const auto& n : notices()) EXPECT_NE(n.status, DBAdvertiseStarted) << n;
}

TEST_F(DaemonBluetoothAdvertisingTest, TheSamePayloadAgainDoesNotRestartAdvertising) {
    EXPECT_TRUE(a->addAdvertiserForType(12, filled(20, 1)));
    drain();
    ASSERT_TRUE(a->peripheralManager()->isAdvertising());
    ASSERT_EQ(log->count("Start Advertising:"), 1u);
    notices();

    EXPECT_TRUE(a->addAdvertiserForType(12, filled(20, 1)));
    drain();
    EXPECT_EQ(log->count("Start Advertising:"), 1u);
    EXPECT_TRUE(log->has("NO change in adv data, continue..."));
    EXPECT_EQ(log->count("Stopping current advertisement before restarting"), 0u);
    EXPECT_TRUE(notices().empty());

    // A new foreground wish is a change, also with the same bytes.
    EXPECT_TRUE(a->addAdvertiserForType(12, filled(20, 1), true));
    drain();
    EXPECT_EQ(log->count("Start Advertising:"), 2u);
    EXPECT_TRUE(log->has("Stopping current advertisement before restarting"));
    EXPECT_TRUE(a->currentFGInterval());
}

TEST_F(DaemonBluetoothAdvertisingTest, TheForegroundWishIsTheLastExaminedAdvertisersEvenWhenItDidNotFit) {
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}, false));
    EXPECT_FALSE(a->currentFGInterval());
    // Type 11 comes after 12 and is too long, yet its wish is the one handed on.
    EXPECT_TRUE(a->addAdvertiserForType(11, filled(23, 1), true));
    EXPECT_TRUE(a->currentFGInterval());
    EXPECT_EQ(a->currentlyAdveritisingIndexSet(), (std::set<int32_t>{12}));
}

TEST_F(DaemonBluetoothAdvertisingTest, EachOwnersAdvertiserOfATypeStandsOnItsOwn) {
    const Bytes first = {0x11, 0x12}, second = {0x21, 0x22, 0x23};
    EXPECT_TRUE(a->addAdvertiserForType(12, first, false, 1));
    EXPECT_TRUE(a->addAdvertiserForType(12, second, false, 2));
    EXPECT_EQ(a->currentAdvertisers().at(12).data, second);

    // The second owner stops: the first one's payload goes back on air.
    a->removeAdvertiserForType(12, 2);
    ASSERT_TRUE(a->currentAdvertisers().contains(12));
    EXPECT_EQ(a->currentAdvertisers().at(12).data, first);
    EXPECT_EQ(heardFromA(), (Bytes{kLo, kHi, 12, 2, 0x11, 0x12}));

    // An owner that never advertised the type changes nothing; the first owner going does.
    a->removeAdvertiserForType(12, 3);
    EXPECT_EQ(a->currentlyAdveritisingIndexSet(), (std::set<int32_t>{12}));
    EXPECT_TRUE(a->addAdvertiserForType(2, {0x31}, false, 1));
    a->removeAdvertisersOfOwner(1);
    EXPECT_TRUE(a->currentAdvertisers().empty());
    EXPECT_TRUE(a->currentAdverisersPriorityQueue().empty());
    EXPECT_FALSE(a->currentlyAdvertisingData());
    drain();
    EXPECT_FALSE(a->peripheralManager()->isAdvertising());
}

TEST_F(DaemonBluetoothAdvertisingTest, WithTheRadioOffAStopStillRemovesAndAStartFailsToItsOwners) {
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}));
    EXPECT_TRUE(a->addAdvertiserForType(2, {5}));
    drain();
    notices();

    bt::simulator::setPowered(false);
    drain();
    ASSERT_EQ(a->peripheralState(), DBPowerStateOff);
    a->removeAdvertiserForType(2);
    EXPECT_FALSE(a->currentAdvertisers().contains(2));
    EXPECT_EQ(a->currentAdverisersPriorityQueue(), (std::vector<int32_t>{12}));
    drain();
    // The radio refused the start: the owner on air hears the failure with the reason.
    auto told = notices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].name, "nDBSeamloAdvertisingStarted");
    EXPECT_EQ(told[0].status, DBAdvertiseFailed);
    EXPECT_FALSE(told[0].error.empty());

    // Back on, the same payload is put on air again; the removed one stays away.
    bt::simulator::setPowered(true);
    drain();
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}));
    EXPECT_EQ(heardFromA(), (Bytes{kLo, kHi, 12, 4, 1, 2, 3, 4}));

    // Off and on with nothing asked meanwhile: the radio dropped the advertisement, so the
    // owner's same payload must go on air again.
    bt::simulator::setPowered(false);
    drain();
    bt::simulator::setPowered(true);
    drain();
    ASSERT_FALSE(a->peripheralManager()->isAdvertising());
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2, 3, 4}));
    drain();
    EXPECT_TRUE(a->peripheralManager()->isAdvertising());
}

TEST_F(DaemonBluetoothAdvertisingTest, TypesOutsideThePriorityListAreRefusedWithoutHoldingUpOthers) {
    for (int32_t type : {0, 1, 3, 6, 7, 8, 15, -1}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(a->addAdvertiserForType(type, {1}));
        EXPECT_FALSE(a->currentAdvertisers().contains(type));
    }
    EXPECT_TRUE(a->addAdvertiserForType(5, {7, 7}));
    EXPECT_EQ(a->currentlyAdveritisingIndexSet(), (std::set<int32_t>{5}));
    EXPECT_FALSE(log->has("ERROR! Missing adding advertisers"));
    // The pending notice of a type without one is only logged.
    a->informClientsAdvertisingPending(8, "why");
    EXPECT_TRUE(log->has("Unknown Index: 8"));
    EXPECT_TRUE(notices().empty());
}

TEST_F(DaemonBluetoothAdvertisingTest, TheOtherDevicesOwnerPostsTheEntryItHeard) {
    const Bytes payload = {0x0A, 0x0B, 0x0C};
    EXPECT_TRUE(a->addAdvertiserForType(12, payload));
    ASSERT_TRUE(b->centralManager()->scanForPeripherals({}, {}).ok());
    onB.clear();
    drain();
    const kestros::notify::Notification* seen = nullptr;
    for (const auto& n : onB)
        if (n.name == "nDBDiscoveredActivity") seen = &n;
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->userInfo.get(kDeviceAdvertisingPacket)->dataValue(), (Bytes{kLo, kHi, 12, 3, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(seen->userInfo.get(kDevicePeripheral)->stringValue(), kestros::UUID::parse(kA.uniqueID)->string());
    EXPECT_EQ(seen->userInfo.get(kDeviceRSSI)->asInt64(), bt::kDefaultRSSI);
}

TEST_F(DaemonBluetoothAdvertisingTest, AQuietPeerOfAScannedTypeIsPostedLost) {
    EXPECT_TRUE(a->addAdvertiserForType(12, {1, 2}));
    bt::ScanOptions scan;
    bt::MatchingRule seamlo;
    seamlo.type = 12;
    scan.matchingRules = {seamlo};
    scan.lostAfter = std::chrono::seconds(2);
    ASSERT_TRUE(b->centralManager()->scanForPeripherals({}, scan).ok());
    drain();
    a->removeAdvertiserForType(12);
    onB.clear();
    advance(std::chrono::seconds(5));
    const kestros::notify::Notification* lost = nullptr;
    for (const auto& n : onB)
        if (n.name == "nDBLostDeviceSeamlo") lost = &n;
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->userInfo.get(kDeviceType)->asInt64(), 12);
    EXPECT_EQ(lost->userInfo.get(kDevicePeripheral)->stringValue(), kestros::UUID::parse(kA.uniqueID)->string());
}

TEST_F(DaemonBluetoothAdvertisingTest, LinkCallbacksReachThePeripheralsDelegate) {
    auto found = b->retrievePeripheralsWithIdentifiers({*kestros::UUID::parse(kA.uniqueID)});
    ASSERT_EQ(found.size(), 1u);
    auto delegate = std::make_shared<RecordingPeripheral>();
    found[0]->setDelegate(delegate);
    EXPECT_TRUE(b->connectPeripheral(found[0]));
    drain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connect"}));
    EXPECT_TRUE(log->has("Connected to peripheral " + found[0]->identifier().string()));
    b->disconnectPeripheral(found[0], true);
    drain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connect", "disconnect"}));

    // With the central off nothing is asked of the radio and the caller hears so.
    bt::simulator::setPowered(false);
    drain();
    log->clear();
    EXPECT_FALSE(b->connectPeripheral(found[0]));
    EXPECT_TRUE(log->has("Failed to connect to a peripheral: " + found[0]->identifier().string() +
                         ", central is not powered on: 4"));
    b->disconnectPeripheral(found[0], false);
    EXPECT_TRUE(log->has("Failed to disconnect a peripheral"));
    EXPECT_TRUE(b->retrievePeripheralsWithIdentifiers({found[0]->identifier()}).empty());
    EXPECT_TRUE(log->has("Failed to retrieve peripherals with identifiers - central is not powered on: 4"));
    drain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connect", "disconnect"}));
}

}  // namespace
}  // namespace nearbeld

// The shared owner's power bookkeeping, the device-type vocabulary and the split of received
// manufacturer data into the entries it posts.
#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DBManufacturerData.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::bt::ManagerState;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

// Manufacturer data starts with the company identifier low byte first, so the packets built below
// begin with kLo, then kHi.
constexpr uint8_t kLo = kDBCompanyIdentifier & 0xFF;
constexpr uint8_t kHi = kDBCompanyIdentifier >> 8;

// Records what the shared owner posts. The observer is registered for that one owner object and
// appends to posted in arrival order, so tests can compare exact sequences of names and not just
// their presence.
class DaemonBluetoothTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The sink goes in before the owner is fetched, so lines logged while the owner is being
        // made are captured too.
        kestros::log::addSink(log);
        owner = DaemonBluetooth::shared();
        observation = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            "", owner.get(), [this](const kestros::notify::Notification& n) { posted.push_back(n); });
    }
    void TearDown() override {
        // The observer's lambda captures the fixture, so it has to be removed before the fixture
        // and its posted vector are destroyed.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(observation);
        kestros::log::removeSink(log);
        owner.reset();
        DeviceTest::TearDown();
    }
    std::vector<std::string> postedNames() const {
        std::vector<std::string> names;
        for (const auto& n : posted) names.push_back(n.name);
        return names;
    }
    std::shared_ptr<testing::LogCapture> log = std::make_shared<testing::LogCapture>();
    std::shared_ptr<DaemonBluetooth> owner;
    std::vector<kestros::notify::Notification> posted;
    kestros::notify::ObserverToken observation;
};

TEST_F(DaemonBluetoothTest, PowerStatesFollowBothRolesAndEachUpdateIsPostedInOrder) {
    // The managers' first reports come with the main queue's first turn.
    EXPECT_EQ(owner->centralState(), 0);
    drain();
    EXPECT_EQ(owner->centralState(), 3);
    EXPECT_EQ(owner->peripheralState(), 3);
    EXPECT_EQ(owner->cbState(), 3);
    EXPECT_EQ(owner->aerolinkState(), 3);
    // Drops the posts caused by the managers' first reports; the steps below compare only their
    // own.
    posted.clear();

    // One update and the full state expected after it. Steps are cumulative: each starts from what
    // the previous one left, so their order matters.
    struct Step {
        bool central;
        ManagerState state;
        int32_t centralState, peripheralState, cbState;
        uint8_t aerolink;
        std::vector<std::string> posts;
    };
    const std::string A = kDBAerolinkStateChanged, C = kDBCentralStateChanged, P = kDBPeripheralStateChanged;
    // A role's state becomes 3 for PoweredOn, 2 for PoweredOff, Unauthorized or Unsupported and 1
    // for Resetting, while Unknown leaves it alone but still posts. aerolinkState is a bit pair, 1
    // for central on and 2 for peripheral on: central off with the peripheral on gives 2, both on
    // give 3. The fifth step, where cbState rises from 2 to 3, is the one that posts A twice.
    const Step steps[] = {
        {true, ManagerState::PoweredOff, 2, 3, 2, 2, {A, C}},
        // Central on while the peripheral is on again only later: cbState waits for both.
        {false, ManagerState::Resetting, 2, 1, 2, 0, {A, P}},
        {true, ManagerState::PoweredOn, 3, 1, 2, 1, {A, C}},
        {true, ManagerState::Unknown, 3, 1, 2, 1, {A, C}},
        {false, ManagerState::PoweredOn, 3, 3, 3, 3, {A, A, P}},
        {false, ManagerState::Unauthorized, 3, 2, 2, 1, {A, P}},
        {true, ManagerState::Unsupported, 2, 2, 2, 0, {A, C}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(int(s.state)) + (s.central ? " central" : " peripheral"));
        posted.clear();
        if (s.central)
            owner->centralManagerDidUpdateState(s.state);
        else
            owner->peripheralManagerDidUpdateState(s.state);
        EXPECT_EQ(owner->centralState(), s.centralState);
        EXPECT_EQ(owner->peripheralState(), s.peripheralState);
        EXPECT_EQ(owner->cbState(), s.cbState);
        EXPECT_EQ(owner->aerolinkState(), s.aerolink);
        EXPECT_EQ(postedNames(), s.posts);
    }
}

TEST_F(DaemonBluetoothTest, CentralOnBeforeThePeripheralLeavesCbStateAtItsStart) {
    // A separate instance starts from zero whatever state the shared owner is in. The queue is not
    // drained here, so the two direct calls are the only reports this object sees before the
    // checks.
    auto fresh = std::make_shared<DaemonBluetooth>(DaemonBluetooth::Private{});
    fresh->centralManagerDidUpdateState(ManagerState::PoweredOn);
    EXPECT_EQ(fresh->centralState(), 3);
    // centralState is already 3 and aerolinkState shows the central bit, 1, but cbState stays at 0
    // until the peripheral is on as well. The power-on line is held back with it and comes from
    // the role that completes the pair.
    EXPECT_EQ(fresh->cbState(), 0);
    EXPECT_EQ(fresh->aerolinkState(), 1);
    EXPECT_FALSE(log->has("Daemon Ccentral Sending POWER ON notification"));
    fresh->peripheralManagerDidUpdateState(ManagerState::PoweredOn);
    EXPECT_EQ(fresh->cbState(), 3);
    EXPECT_TRUE(log->has("Daemon Peripheral Sending POWER ON notification"));
}

// Other processes learn that the daemon (re)started from the launch notification, posted once
// when the owner is made.
using DaemonBluetoothLaunchTest = kestros::testing::DeviceTest;

TEST_F(DaemonBluetoothLaunchTest, MakingTheOwnerPostsTheLaunchNotificationOnce) {
    auto capture = std::make_shared<testing::LogCapture>();
    kestros::log::addSink(capture);
    int launches = 0;
    int token = 0;
    // Registered before the owner is made, because the launch notification is posted during its
    // making and a later registration would miss it.
    ASSERT_EQ(kestros::notify::notify_register_dispatch(kNearbelLaunchNotification, &token,
                                                        kestros::dispatch::Queue::main(), [&](int) { ++launches; }),
              kestros::notify::NOTIFY_STATUS_OK);
    auto owner = DaemonBluetooth::shared();
    // A second call has to return the same instance without making anything, which is why both log
    // lines below are counted exactly once.
    EXPECT_EQ(DaemonBluetooth::shared(), owner);
    // The handler is dispatched to the main queue, so launches only changes once that queue runs.
    drain();
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(capture->count("instantiating DaemonBluetooth singleton"), 1u);
    EXPECT_EQ(capture->count("made DaemonBluetooth"), 1u);
    // The handler refers to the local launches, so the registration must not outlive this test.
    kestros::notify::notify_cancel(token);
    kestros::log::removeSink(capture);
}

TEST(DBDeviceTypeTest, NamesAndNotificationsOfEachType) {
    EXPECT_EQ(deviceTypeAsString(0), "DBDeviceTypeUnknown");
    EXPECT_EQ(deviceTypeAsString(4), "DBDeviceTypeTelvistaSetup");
    EXPECT_EQ(deviceTypeAsString(12), "DBDeviceTypeSeamlo");
    EXPECT_EQ(deviceTypeAsString(14), "DBDeviceTypeTetheringSource");
    // The name lookup is bounded at both ends: 14 still has a name, while 15 and -1 give nullopt
    // and not a neighbouring entry.
    EXPECT_EQ(deviceTypeAsString(15), std::nullopt);
    EXPECT_EQ(deviceTypeAsString(-1), std::nullopt);
    // Notification names cannot be derived from the type's name: type 12 is Seamlo in the name
    // table but is announced as Activity. A valid type may also have no notification, as 8 has
    // none for discovery and 2 has none for loss.
    EXPECT_EQ(discoveredNotificationForType(12), "nDBDiscoveredActivity");
    EXPECT_EQ(discoveredNotificationForType(9), "nDBDiscoveredDeviceTelvistaRange");
    EXPECT_EQ(discoveredNotificationForType(8), std::nullopt);
    EXPECT_EQ(lostNotificationForType(10), "nDBLostDeviceTelvistaSourcePresence");
    EXPECT_EQ(lostNotificationForType(2), std::nullopt);
    EXPECT_EQ(advertisingStartedNotificationForType(11), "nDBSwivraAdvertisingStarted");
}

TEST(DBManufacturerDataTest, SplitsEntriesAndNeverReadsPastTheReceivedBytes) {
    auto capture = std::make_shared<testing::LogCapture>();
    kestros::log::addSink(capture);
    struct Case {
        const char* name;
        Bytes data;
        std::map<int32_t, Bytes> entries;
        const char* logged;  // nullptr: no log line at all
    };
    // 260 bytes taken modulo 256 leave a length of 4, so just the first four bytes are split and
    // the 0xEE filler is not looked at.
    Bytes wrapped{kLo, kHi, 2, 0};
    wrapped.resize(260, 0xEE);
    // After the two company bytes each entry is a type, a length byte and its payload. The low
    // five bits of the length byte are the length, so 0x23 means 3 payload bytes and the byte
    // itself is kept unchanged. Each result gets the company bytes put in front again. The logged
    // index is where the payload starts: in the over-long company entry the type is at 2, the
    // length at 3 and the payload at 4, and 5 received bytes leave an actualLen of 1.
    const Case cases[] = {
        {"a 4-byte company entry", {kLo, kHi, 2, 0}, {{2, {kLo, kHi, 2, 0}}}, nullptr},
        {"interval bits kept in the length byte", {kLo, kHi, 2, 0x23, 1, 2, 3}, {{2, {kLo, kHi, 2, 0x23, 1, 2, 3}}}, nullptr},
        {"two entries", {kLo, kHi, 12, 2, 0xA, 0xB, 5, 1, 9},
         {{5, {kLo, kHi, 5, 1, 9}}, {12, {kLo, kHi, 12, 2, 0xA, 0xB}}}, nullptr},
        {"a later entry of a type replaces the earlier", {kLo, kHi, 5, 1, 1, 5, 1, 2}, {{5, {kLo, kHi, 5, 1, 2}}}, nullptr},
        {"an over-long company entry", {kLo, kHi, 2, 9, 1}, {}, "Invalid len: 9 actualLen: 1 advInterval: 0 at index: 4 for type: 2"},
        {"an over-long type-4 entry is bounded too", {kLo, kHi, 5, 0, 4, 0x1F, 1, 2}, {{5, {kLo, kHi, 5, 0}}},
         "Invalid len: 31 actualLen: 2 advInterval: 0 at index: 6 for type: 4"},
        {"a first type of 1", {kLo, kHi, 1, 0, 0}, {}, nullptr},
        {"a first type of 0", {kLo, kHi, 0, 1, 5}, {}, "Invalid type: 0 with len: 1, current index: 2"},
        {"a first type of 15", {kLo, kHi, 15, 1, 5}, {}, "Invalid type: 15 with len: 1"},
        {"a type as the very last byte", {kLo, kHi, 2, 0, 5}, {{2, {kLo, kHi, 2, 0}}}, nullptr},
        {"another company", {0x34, 0x12, 2, 0}, {}, nullptr},
        {"too short", {kLo, kHi, 2}, {}, nullptr},
        {"the length is taken modulo 256", wrapped, {{2, {kLo, kHi, 2, 0}}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a logged line require an empty capture, so lines of the previous case must
        // go first.
        capture->clear();
        // Exactly the received bytes, so that a read past them is caught.
        auto exact = std::make_unique<uint8_t[]>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), exact.get());
        EXPECT_EQ(DBSplitManufacturerData({exact.get(), c.data.size()}), c.entries);
        if (c.logged)
            EXPECT_TRUE(capture->has(c.logged)) << (capture->lines().empty() ? "" : capture->lines().front());
        else
            EXPECT_TRUE(capture->lines().empty()) << capture->lines().front();
    }
    kestros::log::removeSink(capture);
}

TEST_F(DaemonBluetoothTest, AReceivedAdvertisementPostsOneNotificationPerEntryUpToAFloorEntry) {
    const auto peripheral = *kestros::UUID::parse("5E1F0A00-0000-4000-8000-00000000AB01");
    const Value advertisement = Value::dictionary({{"kind", Value("test")}});
    owner->didDiscoverPeripheral(peripheral, Bytes{kLo, kHi, 2, 0}, advertisement, -61);
    // An assertion that stops the test, since posted[0] is read next.
    ASSERT_EQ(postedNames(), (std::vector<std::string>{"nDBDiscoveredDeviceCompany"}));
    const auto& info = posted[0].userInfo;
    EXPECT_EQ(info.get(kDeviceAdvertisingPacket)->dataValue(), (Bytes{kLo, kHi, 2, 0}));
    EXPECT_EQ(info.get(kDeviceRSSI)->asInt64(), -61);
    EXPECT_EQ(info.get(kDevicePeripheral)->stringValue(), peripheral.string());
    EXPECT_EQ(*info.get(kDeviceAdvertisingData), advertisement);

    posted.clear();
    // Types 2, 8 and 12: the walk in type order ends at the type-8 entry.
    owner->didDiscoverPeripheral(peripheral, Bytes{kLo, kHi, 12, 1, 7, 8, 0, 2, 0}, advertisement, -70);
    // The entries arrive as 12, 8, 2 but are visited as 2, 8, 12. Type 12 has a discovery
    // notification, yet it is not posted because the walk has already ended at 8.
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"nDBDiscoveredDeviceCompany"}));
}

TEST_F(DaemonBluetoothTest, LostPeripheralsOfTrackedTypesArePosted) {
    const auto peripheral = *kestros::UUID::parse("5E1F0A00-0000-4000-8000-00000000AB02");
    owner->didLosePeripheral(peripheral, DBDeviceTypeCompany);
    // A type without a lost notification is passed over silently.
    EXPECT_TRUE(posted.empty());
    owner->didLosePeripheral(peripheral, DBDeviceTypeSeamlo);
    ASSERT_EQ(postedNames(), (std::vector<std::string>{"nDBLostDeviceSeamlo"}));
    EXPECT_EQ(posted[0].userInfo.get(kDeviceType)->asInt64(), 12);
    EXPECT_TRUE(log->has("didLosePeripheral: " + peripheral.string() + ", type: 12"));
    EXPECT_EQ(owner->startTrackingPeer(peripheral, DBDeviceTypeSeamlo), 5);
}

}  // namespace
}  // namespace nearbeld

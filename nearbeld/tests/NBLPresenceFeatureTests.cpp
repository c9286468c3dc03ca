// The generic beacon and the connectionless streaming presence, each made for a client of the
// service: beacon payloads handed to the shared owner, the registration and advertising events,
// scans and sightings, tracking answers, and what a client gone leaves behind.
#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLAdvertising.h"
#include "nearbeld/NBLCastrelSolo.h"
#include "nearbeld/NBLFeatureKinds.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
using Bytes = std::vector<uint8_t>;

const char* kBeaconUUID = "5F3A9C21-8B4D-4E07-A6C2-19D0E7B38F54";
const char* kPeer = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

// No connect kind makes these features; the tests lend them the state kind's connect message.
template <typename Feature>
class FeatureTest : public testing::ServiceTest {
protected:
    Client& featureClient() {
        NBLRegisterFeatureMaker(kNBRSTATE, [this](std::shared_ptr<QPCConnection> c, std::optional<std::string> n) {
            auto f = Feature::initWithConnection(std::move(c), std::move(n));
            made.push_back(f);
            return f;
        });
        Client& c = connectClient();
        c.sendConnect(kNBRSTATE);
        drain();
        return c;
    }
    static std::vector<std::string> events(Client& c) {
        std::vector<std::string> out;
        for (const auto& m : c.received) out.emplace_back(q::qpc_dictionary_get_string(m, "kEventType") ?: "");
        c.received.clear();
        return out;
    }
    void notice(int32_t type, int64_t status) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            *advertisingStartedNotificationForType(type), nullptr,
            Value::dictionary({{kAdvertiseStatus, Value::integer(status)}, {kDeviceType, Value::integer(int64_t(type))}}));
        drain();
    }
    std::optional<Bytes> advertised(int32_t type) {
        auto all = DaemonBluetooth::shared()->currentAdvertisers();
        if (!all.count(type)) return std::nullopt;
        return all[type].data;
    }
    std::vector<std::weak_ptr<QPCConnectionDelegate>> made;
};

using BeaconTest = FeatureTest<NBLAdvertising>;
using PresenceTest = FeatureTest<NBLCastrelSolo>;

q::qpc_object_t request(const char* eventType) {
    auto m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(m, "kEventType", eventType);
    return m;
}

void beaconRequest(const Client& c, const char* eventType, const q::qpc_object_t& values) {
    auto m = request(eventType);
    q::qpc_dictionary_set_value(m, "kAdvertiserValues", values);
    c.send(m);
}

q::qpc_object_t beaconValues(const char* type) {
    auto v = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(v, "NBRBeaconType", type);
    return v;
}

TEST_F(BeaconTest, ACompanyBeaconIsPackedFromItsValues) {
    Client& c = featureClient();
    EXPECT_EQ(events(c), std::vector<std::string>{"kNBLObjectPoweredOn"});
    const auto parsed = kestros::UUID::parse(kBeaconUUID)->bytes();
    const Bytes uuid(parsed.begin(), parsed.end());
    struct Case {
        const char* name;
        std::function<void(const q::qpc_object_t&)> fill;
        Bytes tail;  // bytes 16 to 20
        bool zeroUUID;
    };
    const Case cases[] = {
        {"all values",
         [](const q::qpc_object_t& v) {
             q::qpc_dictionary_set_string(v, "NBRBeaconTypeCompanyUUID", kBeaconUUID);
             q::qpc_dictionary_set_int64(v, "NBRBeaconTypeCompanyMajor", 1);
             q::qpc_dictionary_set_int64(v, "NBRBeaconTypeCompanyMinor", 2);
             q::qpc_dictionary_set_int64(v, "NBRBeaconTX", -59);
             q::qpc_dictionary_set_int64(v, "NBRBeaconAdvInterval", 100);
         },
         {0x00, 0x01, 0x00, 0x02, 0xC5}, false},
        {"minor without major",
         [](const q::qpc_object_t& v) {
             q::qpc_dictionary_set_string(v, "NBRBeaconTypeCompanyUUID", kBeaconUUID);
             q::qpc_dictionary_set_int64(v, "NBRBeaconTypeCompanyMinor", 7);
         },
         {0, 0, 0, 0, 0}, false},
        {"not a UUID, wide major",
         [](const q::qpc_object_t& v) {
             q::qpc_dictionary_set_string(v, "NBRBeaconTypeCompanyUUID", "not-a-uuid");
             q::qpc_dictionary_set_int64(v, "NBRBeaconTypeCompanyMajor", 0x12345);
         },
         {0x23, 0x45, 0, 0, 0}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto v = beaconValues("NBRBeaconTypeCompany");
        k.fill(v);
        beaconRequest(c, "kRegisterAdvertisingService", v);
        drain();
        auto data = advertised(DBDeviceTypeCompany);
        ASSERT_TRUE(data);
        Bytes expected = k.zeroUUID ? Bytes(16, 0) : uuid;
        expected.insert(expected.end(), k.tail.begin(), k.tail.end());
        EXPECT_EQ(*data, expected);
    }
    EXPECT_TRUE(log->has("uuidString: "));
}

TEST_F(BeaconTest, OtherBeaconsAndRefusals) {
    Client& c = featureClient();
    events(c);
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    drain();
    EXPECT_EQ(advertised(DBDeviceTypeTelvistaSetup), Bytes{});

    struct Case {
        const char* name;
        std::optional<Bytes> payload;
        std::optional<Bytes> advertised;
    };
    Bytes twenty(20);
    for (uint8_t i = 0; i < 20; ++i) twenty[i] = i + 1;
    const Case cases[] = {{"20 bytes", twenty, Bytes(twenty.begin(), twenty.begin() + 16)},
                          {"5 bytes", Bytes{9, 8, 7, 6, 5}, Bytes{9, 8, 7, 6, 5}},
                          {"absent", std::nullopt, Bytes{}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto v = beaconValues("NBRPuckQuillonTelvistaPresence");
        if (k.payload)
            q::qpc_dictionary_set_data(v, "NBRBeaconTypeCastrelTargetPresencePayload", k.payload->data(),
                                       k.payload->size());
        beaconRequest(c, "kRegisterAdvertisingService", v);
        drain();
        EXPECT_EQ(advertised(DBDeviceTypeCastrelRouting), k.advertised);
    }
    events(c);

    // Refused: an unknown beacon type, a presence payload or a major that is not of its kind.
    auto textPayload = beaconValues("NBRPuckQuillonTelvistaPresence");
    q::qpc_dictionary_set_string(textPayload, "NBRBeaconTypeCastrelTargetPresencePayload", "hello");
    auto textMajor = beaconValues("NBRBeaconTypeCompany");
    q::qpc_dictionary_set_string(textMajor, "NBRBeaconTypeCompanyMajor", "one");
    DaemonBluetooth::shared()->removeAdvertiserForType(DBDeviceTypeCompany, 0);
    for (const auto& v : {beaconValues("NBRBeaconTypeNone"), textPayload, textMajor}) {
        beaconRequest(c, "kRegisterAdvertisingService", v);
        drain();
        EXPECT_EQ(events(c), std::vector<std::string>{"kAdvertiserFailedToRegisterService"});
    }
    EXPECT_TRUE(log->has("Invalid beacon type: "));
    // Other requests are ignored without an answer.
    c.send(request("kSomethingElse"));
    drain();
    EXPECT_TRUE(events(c).empty());
}

TEST_F(BeaconTest, RegistrationEventsFollowTheAdvertisingNotices) {
    Client& c = featureClient();
    events(c);
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    drain();
    events(c);
    auto feature = std::static_pointer_cast<NBLAdvertising>(made.back().lock());
    ASSERT_TRUE(feature);

    // Pending names the waiting beacon's own type.
    notice(DBDeviceTypeTelvistaSetup, DBAdvertisePending);
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_STREQ(q::qpc_dictionary_get_string(c.received[0], "NBRBeaconType"), "NBRBeaconTypeTelvistaSetup");
    EXPECT_EQ(events(c), std::vector<std::string>{"kSeamloAdvertisingPendingOfType"});
    EXPECT_TRUE(feature->telvistaSetupPendingStatusSent());
    notice(DBDeviceTypeTelvistaSetup, DBAdvertiseStarted);
    EXPECT_EQ(events(c), std::vector<std::string>{"kAdvertiserDidRegisterService"});
    // A repacking that starts it again is not passed on.
    notice(DBDeviceTypeTelvistaSetup, DBAdvertiseStarted);
    EXPECT_TRUE(events(c).empty());
    EXPECT_EQ(feature->currentAdvertisersSet(), std::set<int32_t>{4});
    notice(DBDeviceTypeTelvistaSetup, 7);
    EXPECT_TRUE(log->has("**** Do Nothing"));
    notice(DBDeviceTypeTelvistaSetup, DBAdvertiseFailed);
    EXPECT_EQ(events(c), std::vector<std::string>{"kAdvertiserFailedToRegisterService"});
    EXPECT_FALSE(feature->isAdvertising());
    EXPECT_TRUE(log->has("ADV failed"));
}

TEST_F(BeaconTest, DeregistrationRemovesTheBeaconEvenIfNeverReported) {
    Client& c = featureClient();
    events(c);
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRPuckQuillonTelvistaPresence"));
    drain();
    notice(DBDeviceTypeCastrelRouting, DBAdvertisePending);
    ASSERT_TRUE(advertised(DBDeviceTypeTelvistaSetup));
    events(c);
    beaconRequest(c, "kDeregisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    drain();
    // The repacking that follows puts the pending presence beacon on air.
    EXPECT_EQ(events(c), (std::vector<std::string>{"kAdvertiserDidDeregisterService", "kAdvertiserDidRegisterService"}));
    EXPECT_FALSE(advertised(DBDeviceTypeTelvistaSetup));
    EXPECT_TRUE(advertised(DBDeviceTypeCastrelRouting));

    // Another client's beacon of the same type outlives this client.
    Client& other = featureClient();
    beaconRequest(other, "kRegisterAdvertisingService", beaconValues("NBRPuckQuillonTelvistaPresence"));
    drain();
    q::qpc_connection_cancel(c.connection);
    c.connection = nullptr;
    drain();
    EXPECT_TRUE(log->has("'s connectionDied"));
    EXPECT_TRUE(advertised(DBDeviceTypeCastrelRouting)) << "the other client's beacon stays";
    q::qpc_connection_cancel(other.connection);
    other.connection = nullptr;
    drain();
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting));
}

// ---- Streaming presence ----

void advertise(const Client& c, const char* puckType, const Bytes& payload) {
    auto m = request("kCastrelSoloStartConnectionlessAdvertising");
    auto v = q::qpc_dictionary_create();
    if (puckType) q::qpc_dictionary_set_string(v, "NBRPuckType", puckType);
    q::qpc_dictionary_set_data(v, "NBRPuckTypeCastrelSoloAdvertisingData", payload.data(), payload.size());
    q::qpc_dictionary_set_value(m, "kAdvertiserValues", v);
    c.send(m);
}

void withPuck(const Client& c, const char* eventType, const char* key, const char* puckType,
              const char* peer = nullptr) {
    auto m = request(eventType);
    if (key) {
        auto v = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(v, "NBRPuckType", puckType);
        q::qpc_dictionary_set_value(m, key, v);
    }
    if (peer) q::qpc_dictionary_set_string(m, "kPuckUUID", peer);
    c.send(m);
}

TEST_F(PresenceTest, PayloadsUpTo22BytesAreAdvertised) {
    Client& c = featureClient();
    events(c);
    advertise(c, kNBRPuckTypeCastrelSoloSourcePresence, Bytes(22, 0x5A));
    drain();
    EXPECT_EQ(advertised(DBDeviceTypeCastrelSolo), Bytes(22, 0x5A));
    events(c);
    advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes(23, 0x5A));
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloAdvertisingFailedToStart"});
    EXPECT_TRUE(log->has("Adv payload length is too big: 23"));
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting));
    advertise(c, "NBRPuckTypeNone", Bytes(3));
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloAdvertisingFailedToStart"});
    EXPECT_TRUE(log->has("Incorrect pucktype: NBRPuckTypeNone, canot start advertising"));
    c.send(request("kCastrelSoloStartConnectionlessAdvertising"));
    c.send(request("kCastrelSoloNothing"));
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloAdvertisingFailedToStart"});
    EXPECT_TRUE(log->has("Unknown message type: kCastrelSoloNothing"));

    c.send(request("kCastrelSoloStopConnectionlessAdvertising"));
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloAdvertisingStopped"});
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelSolo));

    // A start of the other type without a stop between: the stop takes both off the air.
    advertise(c, kNBRPuckTypeCastrelSoloSourcePresence, Bytes{7});
    advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes{8});
    drain();
    ASSERT_TRUE(advertised(DBDeviceTypeCastrelSolo));
    ASSERT_TRUE(advertised(DBDeviceTypeCastrelRouting));
    c.send(request("kCastrelSoloStopConnectionlessAdvertising"));
    drain();
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting));
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelSolo)) << "a stop answered stopped must leave nothing on air";
}

TEST_F(PresenceTest, StartedIsReportedOnlyAfterPending) {
    Client& c = featureClient();
    advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes{1, 2, 3});
    drain();
    events(c);
    notice(DBDeviceTypeCastrelRouting, DBAdvertiseStarted);
    notice(DBDeviceTypeCastrelRouting, DBAdvertiseStarted);
    EXPECT_TRUE(events(c).empty());
    notice(DBDeviceTypeCastrelRouting, DBAdvertisePending);
    notice(DBDeviceTypeCastrelRouting, DBAdvertisePending);
    notice(DBDeviceTypeCastrelRouting, DBAdvertiseStarted);
    notice(DBDeviceTypeCastrelRouting, DBAdvertiseStarted);
    EXPECT_EQ(events(c), (std::vector<std::string>{"kCastrelSoloAdvertisingPending", "kCastrelSoloAdvertisingStarted"}));
    notice(DBDeviceTypeCastrelRouting, DBAdvertiseFailed);
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloAdvertisingFailedToStart"});
    // Notices of the other type are not this client's.
    notice(DBDeviceTypeCastrelSolo, DBAdvertisePending);
    EXPECT_TRUE(events(c).empty());
}

TEST_F(PresenceTest, OneClientsAdvertisementIsFoundByAnothersScan) {
    Client& scanner = featureClient();
    Client& advertiser = featureClient();
    withPuck(scanner, "kCastrelSoloStartConnectionlessScanning", "kPuckScannerData",
             kNBRPuckTypeCastrelSoloSourcePresence);
    drain();
    EXPECT_EQ(events(scanner), (std::vector<std::string>{"kNBLObjectPoweredOn", "kCastrelSoloScanningStarted"}));
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeCastrelSolo));
    EXPECT_TRUE(DaemonBluetooth::shared()->hasDeviceScanRule(DBDeviceTypeCastrelSolo, static_cast<const void*>(dynamic_cast<NBLCastrelSolo*>(made.front().lock().get()))));

    advertise(advertiser, kNBRPuckTypeCastrelSoloSourcePresence, Bytes{0x11, 0x22, 0x33});
    drain();
    auto structure = DaemonBluetooth::shared()->currentlyAdvertisingData();
    ASSERT_TRUE(structure);
    // The structure as the air carries it: [length][0xFF] then the manufacturer data.
    Bytes manufacturer(structure->begin() + 2, structure->end());
    DaemonBluetooth::shared()->didDiscoverPeripheral(*kestros::UUID::parse(kPeer), manufacturer,
                                                     Value::dictionary({}), -61);
    drain();
    ASSERT_EQ(scanner.received.size(), 1u);
    auto outer = q::qpc_dictionary_get_dictionary(scanner.received[0], "kPuckAdvData");
    EXPECT_STREQ(q::qpc_dictionary_get_string(outer, "kPuckUUID"), kPeer);
    auto inner = q::qpc_dictionary_get_dictionary(outer, "kPuckAdvData");
    EXPECT_EQ(q::qpc_dictionary_get_int64(inner, "NBRPuckTypeCastrelSoloRSSI"), -61);
    size_t length = 0;
    auto data = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(inner, "NBRPuckTypeCastrelSoloAdvertisingData", &length));
    EXPECT_EQ(Bytes(data, data + length), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(events(scanner), std::vector<std::string>{"kCastrelSoloDiscoveredDevice"});
    EXPECT_TRUE(events(advertiser).size() >= 1);

    // A bare 4-byte entry is reported with empty data; a short one is dropped.
    DaemonBluetooth::shared()->didDiscoverPeripheral(
        *kestros::UUID::parse(kPeer), Bytes{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), 10, 0},
        Value::dictionary({}), -70);
    drain();
    ASSERT_EQ(scanner.received.size(), 1u);
    inner = q::qpc_dictionary_get_dictionary(q::qpc_dictionary_get_dictionary(scanner.received[0], "kPuckAdvData"), "kPuckAdvData");
    q::qpc_dictionary_get_data(inner, "NBRPuckTypeCastrelSoloAdvertisingData", &length);
    EXPECT_EQ(length, 0u);
    events(scanner);
    EXPECT_FALSE(NBLCastrelSolo::sightingFor(Bytes{1, 2, 3}, -50, kPeer));

    // Lost peers of the scanned type reach the client.
    DaemonBluetooth::shared()->didLosePeripheral(*kestros::UUID::parse(kPeer), DBDeviceTypeCastrelSolo);
    drain();
    ASSERT_EQ(scanner.received.size(), 1u);
    EXPECT_STREQ(q::qpc_dictionary_get_string(q::qpc_dictionary_get_dictionary(scanner.received[0], "kCastrelSoloData"),
                                              "NBRPuckType"),
                 kNBRPuckTypeCastrelSoloSourcePresence);
    EXPECT_EQ(events(scanner), std::vector<std::string>{"kCastrelSoloDidLosePeer"});

    withPuck(scanner, "kCastrelSoloStopConnectionlessScanning", "kPuckScannerData", kNBRPuckTypeCastrelSoloSourcePresence);
    withPuck(scanner, "kCastrelSoloStopConnectionlessScanning", nullptr, nullptr);
    drain();
    EXPECT_EQ(events(scanner), (std::vector<std::string>{"kCastrelSoloScanningStopped", "kCastrelSoloScanningStopped"}));
    EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeCastrelSolo));
    EXPECT_FALSE(DaemonBluetooth::shared()->hasDeviceScanRule(DBDeviceTypeCastrelSolo, static_cast<const void*>(dynamic_cast<NBLCastrelSolo*>(made.front().lock().get()))));
}

TEST_F(PresenceTest, TrackingAnswers) {
    Client& c = featureClient();
    events(c);
    withPuck(c, "kCastrelSoloStartTrackingPeer", "kCastrelSoloData", kNBRPuckTypeCastrelSoloTargetPresence, kPeer);
    drain();
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_STREQ(q::qpc_dictionary_get_string(c.received[0], "kError"), "Asking to track peer when it's not scanning");
    EXPECT_STREQ(q::qpc_dictionary_get_string(c.received[0], "kPuckUUID"), kPeer);
    events(c);
    withPuck(c, "kCastrelSoloStartConnectionlessScanning", "kPuckScannerData", kNBRPuckTypeCastrelSoloTargetPresence);
    drain();
    events(c);
    struct Case {
        const char* puckType;
        std::string error;
    };
    const Case cases[] = {
        {kNBRPuckTypeCastrelSoloTargetPresence,
         std::string("Failed to start tracking peer: ") + kPeer + " for type: 9 with code: 5"},
        {"NBRPuckTypeNone", "Asking to start tracking incorrect pucktype: NBRPuckTypeNone"},
    };
    for (const auto& k : cases) {
        withPuck(c, "kCastrelSoloStartTrackingPeer", "kCastrelSoloData", k.puckType, kPeer);
        drain();
        ASSERT_EQ(c.received.size(), 1u);
        EXPECT_STREQ(q::qpc_dictionary_get_string(c.received[0], "kError"), k.error.c_str());
        EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloTrackingStartedForPeer"});
    }
    withPuck(c, "kCastrelSoloStopTrackingPeer", "kCastrelSoloData", "NBRPuckTypeNone", kPeer);
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kCastrelSoloTrackingStoppedForPeer"});
    EXPECT_TRUE(log->has("Asking to stop tracking incorrect pucktype: NBRPuckTypeNone"));
}

TEST_F(PresenceTest, AClientGoneLeavesNoAdvertiserScanOrRate) {
    Client& c = featureClient();
    advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes{4, 5});
    withPuck(c, "kCastrelSoloStartConnectionlessScanning", "kPuckScannerData", kNBRPuckTypeCastrelSoloTargetPresence);
    drain();
    ASSERT_TRUE(advertised(DBDeviceTypeCastrelRouting));
    const void* owner = dynamic_cast<NBLCastrelSolo*>(made.back().lock().get());
    ASSERT_TRUE(DaemonBluetooth::shared()->hasDeviceScanRule(DBDeviceTypeCastrelRouting, owner));
    q::qpc_connection_cancel(c.connection);
    c.connection = nullptr;
    drain();
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting));
    EXPECT_FALSE(DaemonBluetooth::shared()->hasDeviceScanRule(DBDeviceTypeCastrelRouting, owner));
    EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeCastrel));
}

TEST_F(PresenceTest, AClientGoneAfterAnUnendedStopLeavesNoScanOrRate) {
    // Neither stop ends the rule: one is refused with the central off, the other names no puck type.
    struct Case {
        const char* name;
        bool centralOff;
        const char* stopPuckType;
    } cases[] = {{"central off", true, kNBRPuckTypeCastrelSoloTargetPresence}, {"unknown puck type", false, "NBRPuckTypeNone"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto shared = DaemonBluetooth::shared();
        Client& c = featureClient();
        withPuck(c, "kCastrelSoloStartConnectionlessScanning", "kPuckScannerData", kNBRPuckTypeCastrelSoloTargetPresence);
        drain();
        const void* owner = dynamic_cast<NBLCastrelSolo*>(made.back().lock().get());
        ASSERT_TRUE(shared->hasDeviceScanRule(DBDeviceTypeCastrelRouting, owner));
        if (k.centralOff) shared->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
        withPuck(c, "kCastrelSoloStopConnectionlessScanning", "kPuckScannerData", k.stopPuckType);
        drain();
        q::qpc_connection_cancel(c.connection);
        c.connection = nullptr;
        drain();
        if (k.centralOff) shared->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOn);
        drain();
        EXPECT_FALSE(shared->hasDeviceScanRule(DBDeviceTypeCastrelRouting, owner));
        EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeCastrel));
    }
}

TEST_F(PresenceTest, WithThePeripheralOffAdvertisingIsRefusedAndAStopLeavesNothingOnAir) {
    Client& c = featureClient();
    advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes{4, 5});
    drain();
    ASSERT_TRUE(advertised(DBDeviceTypeCastrelRouting));
    events(c);
    DaemonBluetooth::shared()->peripheralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    EXPECT_EQ(events(c), std::vector<std::string>{"kNBLObjectPoweredOff"});
    advertise(c, kNBRPuckTypeCastrelSoloSourcePresence, Bytes{6});
    c.send(request("kCastrelSoloStopConnectionlessAdvertising"));
    drain();
    EXPECT_EQ(events(c), (std::vector<std::string>{"kCastrelSoloAdvertisingFailedToStart", "kCastrelSoloAdvertisingStopped"}));
    EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting)) << "a stop answered stopped must not leave it on air";
}

TEST_F(PresenceTest, AFailedNoticeLeavesNoAdvertiserBehindAStopOrTheClient) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "client gone");
        Client& c = featureClient();
        advertise(c, kNBRPuckTypeCastrelSoloTargetPresence, Bytes{4, 5});
        drain();
        notice(DBDeviceTypeCastrelRouting, DBAdvertiseFailed);
        ASSERT_TRUE(advertised(DBDeviceTypeCastrelRouting)) << "the shared owner keeps a failed advertiser";
        if (stop) c.send(request("kCastrelSoloStopConnectionlessAdvertising"));
        q::qpc_connection_cancel(c.connection);
        c.connection = nullptr;
        drain();
        EXPECT_FALSE(advertised(DBDeviceTypeCastrelRouting));
    }
}

TEST_F(BeaconTest, ADeregistrationEndsABeaconNotReportedOrFailed) {
    for (bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "not yet reported");
        Client& c = featureClient();
        beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
        if (failed) {
            drain();
            notice(DBDeviceTypeTelvistaSetup, DBAdvertiseFailed);
        }
        beaconRequest(c, "kDeregisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
        drain();
        EXPECT_EQ(events(c).back(), "kAdvertiserDidDeregisterService");
        EXPECT_FALSE(advertised(DBDeviceTypeTelvistaSetup)) << "answered deregistered, it must be off the air";
    }
}

TEST_F(BeaconTest, AFailedNoticeLeavesNoBeaconBehindTheClient) {
    Client& c = featureClient();
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    drain();
    notice(DBDeviceTypeTelvistaSetup, DBAdvertiseFailed);
    EXPECT_EQ(events(c).back(), "kAdvertiserFailedToRegisterService");
    ASSERT_TRUE(advertised(DBDeviceTypeTelvistaSetup));
    q::qpc_connection_cancel(c.connection);
    c.connection = nullptr;
    drain();
    EXPECT_FALSE(advertised(DBDeviceTypeTelvistaSetup));
}

TEST_F(BeaconTest, WithThePeripheralOffRegistrationFailsAndDeregistrationAnswers) {
    Client& c = featureClient();
    DaemonBluetooth::shared()->peripheralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    events(c);
    beaconRequest(c, "kRegisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    beaconRequest(c, "kDeregisterAdvertisingService", beaconValues("NBRBeaconTypeTelvistaSetup"));
    drain();
    EXPECT_EQ(events(c), (std::vector<std::string>{"kAdvertiserFailedToRegisterService", "kAdvertiserDidDeregisterService"}));
    EXPECT_FALSE(advertised(DBDeviceTypeTelvistaSetup));
    EXPECT_EQ(log->count("Peripheral manager is not powered on"), 2u);
}

}  // namespace
}  // namespace nearbeld

// The device-discovery feature through the service: registering kinds of nearby devices, the
// scans that follow, the decoded entries sent to the client and the power-state reports.
#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLDevice.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
using Bytes = std::vector<uint8_t>;

// Every test connects a fake client with the scan entitlement, sends it messages as dictionaries
// and reads back what lands in its received list. Advertisements enter through the shared
// DaemonBluetooth, travel to the clients as notifications and come out as kDeviceFound messages.
// The central manager, the scanning rates and the log are shared by all clients of a test, so the
// tests check them as well as the messages. Work is queued, so a drain has to come between an
// action and the checks on it.
constexpr const char* kScanEntitlement = "com.quillon.nearbeld-scan";
const char* kPeripheral = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

class DeviceDiscoveryTest : public testing::ServiceTest {
protected:
    // The drain lets the first power-state report arrive before the client is returned, so tests
    // can read it straight away or must clear it first. One test holds two of these references at
    // once.
    Client& scanClient() {
        Client& c = connectClient(Value::dictionary({{kScanEntitlement, Value(true)}}));
        c.sendConnect(kNBRSCAN);
        drain();
        return c;
    }
    // Sends one request and waits for it to take effect. An empty list still sends an empty
    // kPuckTypes array, which is how kUnregisterAllDevices is sent here. Repeated strings are
    // passed on as they are.
    void sendPucks(const Client& c, const char* eventType, std::vector<const char*> pucks) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", eventType);
        auto list = q::qpc_array_create();
        for (auto p : pucks) q::qpc_array_append_value(list, q::qpc_string_create(p));
        q::qpc_dictionary_set_value(payload, "kPuckTypes", list);
        c.send(payload);
        drain();
    }
    // One advertisement with one entry of the type.
    void hear(uint8_t type, const Bytes& payload, int rssi = -55) {
        // The header is four bytes: the company identifier with its low byte first, the type, then
        // the payload length. The full 21-byte beacon so makes a packet of 25 bytes. The length is
        // one byte, so a payload must stay below 256 bytes.
        Bytes data{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), type, uint8_t(payload.size())};
        data.insert(data.end(), payload.begin(), payload.end());
        // There is deliberately no saturation item here, so a test can check that the sent entry
        // has none either.
        auto adv = Value::dictionary({{kAdvertisementChannel, Value::integer(int64_t(38))}, {kAdvertisementWlanOn, Value(true)}});
        DaemonBluetooth::shared()->didDiscoverPeripheral(*kestros::UUID::parse(kPeripheral), data, adv, rssi);
        drain();
    }
    // Collects the nested device data of the found messages in order of arrival. It reads
    // everything received so far, so a test must clear the list to count just the next
    // advertisement.
    static std::vector<q::qpc_object_t> found(const Client& c) {
        std::vector<q::qpc_object_t> out;
        // The fallback to an empty text matters because building a std::string from a null pointer
        // is undefined.
        for (const auto& m : c.received)
            if (std::string(q::qpc_dictionary_get_string(m, "kEventType") ?: "") == "kDeviceFound")
                out.push_back(q::qpc_dictionary_get_value(m, "kDeviceData"));
        return out;
    }
    static std::vector<std::string> puckTypes(const q::qpc_object_t& data) {
        std::vector<std::string> out;
        auto list = q::qpc_dictionary_get_value(data, "kPuckTypes");
        for (size_t i = 0; i < q::qpc_array_get_count(list); ++i)
            out.emplace_back(q::qpc_string_get_string_ptr(q::qpc_array_get_value(list, i)));
        return out;
    }
    // The result is empty when no scan is running, and otherwise keeps the order of the scan's own
    // rules.
    std::vector<int> scannedTypes() const {
        std::vector<int> types;
        if (auto s = DaemonBluetooth::shared()->centralManager()->currentScan())
            for (const auto& r : s->matchingRules) types.push_back(r.type);
        return types;
    }
    // Sixteen UUID bytes 0xA0 to 0xAF, then major 0x0102 and minor 0x8007 with the high byte
    // first, then the power byte. 0xC5 is 197, which read as a signed byte is 197 - 256 = -59.
    const Bytes beacon = [] {
        Bytes b;
        for (uint8_t i = 0; i < 16; ++i) b.push_back(0xA0 + i);
        b.insert(b.end(), {0x01, 0x02, 0x80, 0x07, 0xC5});
        return b;
    }();
};

TEST_F(DeviceDiscoveryTest, ACompanyBeaconIsDecodedAndSent) {
    Client& client = scanClient();
    // Stops the test here if the report is missing, since the next line reads element 0.
    ASSERT_FALSE(client.received.empty());
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kEventType"), "kNBLObjectPoweredOn");
    sendPucks(client, "kRegisterDevices", {kNBRPuckCompany});
    EXPECT_EQ(scannedTypes(), std::vector<int>{2});
    // Registering does two things, adding a rule to the scan and a rate type to the shared rates,
    // and both must be undone later.
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeRanging));
    EXPECT_TRUE(log->has("Added devices: {(NBRPuckCompany)}"));

    // Each case cuts the beacon to a length and lists what must still be decoded from it.
    struct Case {
        size_t length;
        int64_t major, minor, tx;
        bool uuid;
    };
    // A field counts only when all its bytes are there. 17 bytes hold the UUID and half of the
    // major, so the major is 0; 19 bytes complete the major but not the minor; 6 bytes do not fill
    // the UUID. The minor 0x8007 has its top bit set, so reading it as signed would give -32761
    // and fail.
    const Case cases[] = {{21, 0x0102, 0x8007, -59, true}, {17, 0, 0, 0, true}, {19, 0x0102, 0, 0, true},
                          {6, 0, 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        client.received.clear();
        hear(2, Bytes(beacon.begin(), beacon.begin() + c.length));
        auto all = found(client);
        ASSERT_EQ(all.size(), 1u);
        const auto& d = all[0];
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckCompanyMajor"), c.major);
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckCompanyMinor"), c.minor);
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckTx"), c.tx);
        // The UUID is present even when the payload is too short for it, and then its first and
        // last bytes are zero.
        const uint8_t* uuid = q::qpc_dictionary_get_uuid(d, "kPuckCompanyUUID");
        ASSERT_TRUE(uuid);
        EXPECT_EQ(uuid[0], c.uuid ? 0xA0 : 0);
        EXPECT_EQ(uuid[15], c.uuid ? 0xAF : 0);
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckRSSI"), -55);
        EXPECT_STREQ(q::qpc_dictionary_get_string(d, "kPuckID"), kPeripheral);
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckAdvertisingChannel"), 38);
        EXPECT_EQ(q::qpc_dictionary_get_int64(d, "kPuckWlanOn"), 1) << "booleans travel as numbers";
        EXPECT_FALSE(q::qpc_dictionary_get_value(d, "kPuckSaturated")) << "only items the advertisement has";
        EXPECT_EQ(puckTypes(d), std::vector<std::string>{kNBRPuckCompany});
    }
    // Entries of kinds the client did not register are not sent.
    client.received.clear();
    // The running scan has a rule for type 2 alone, but the test hands the advertisement in past
    // the scan, so it is the client's own choice of types that is checked.
    hear(9, Bytes{1, 2});
    EXPECT_TRUE(found(client).empty());
}

TEST_F(DeviceDiscoveryTest, TwoStringsOfOneDeviceTypeShareTheRuleUntilTheLastGoes) {
    Client& client = scanClient();
    // Both strings stand for type 2, and one of them is given twice in the same request.
    sendPucks(client, "kRegisterDevices", {kNBRPuckCompany, kNBRPuckBeaconNoRanging, kNBRPuckCompany});
    hear(2, beacon);
    ASSERT_EQ(found(client).size(), 1u);
    // One advertisement gives one message, not one per string, and the no-ranging string is the
    // one named while both are registered.
    EXPECT_EQ(puckTypes(found(client)[0]), std::vector<std::string>{kNBRPuckBeaconNoRanging});

    sendPucks(client, "kUnregisterDevices", {kNBRPuckBeaconNoRanging});
    // The other string still needs type 2, so the rule has to survive this removal.
    EXPECT_EQ(scannedTypes(), std::vector<int>{2});
    client.received.clear();
    hear(2, beacon);
    ASSERT_EQ(found(client).size(), 1u);
    EXPECT_EQ(puckTypes(found(client)[0]), std::vector<std::string>{kNBRPuckCompany});

    // A single removal is enough although the string was registered twice: registrations are a
    // set, not a count.
    sendPucks(client, "kUnregisterDevices", {kNBRPuckCompany});
    EXPECT_FALSE(DaemonBluetooth::shared()->centralManager()->isScanning());
    client.received.clear();
    hear(2, beacon);
    EXPECT_TRUE(found(client).empty());
}

TEST_F(DeviceDiscoveryTest, TwoClientsOfOneTypeKeepEachOthersEvents) {
    Client& first = scanClient();
    Client& second = scanClient();
    sendPucks(first, "kRegisterDevices", {kNBRPuckCompany});
    sendPucks(second, "kRegisterDevices", {kNBRPuckCompany});
    // The first client gives up everything while the second still wants the same type, so the
    // shared rule and rate type must stay.
    sendPucks(first, "kUnregisterAllDevices", {});
    EXPECT_TRUE(log->has("wristclient Removed all devices"));
    EXPECT_EQ(scannedTypes(), std::vector<int>{2});
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeRanging));
    first.received.clear();
    second.received.clear();
    hear(2, beacon);
    EXPECT_TRUE(found(first).empty());
    EXPECT_EQ(found(second).size(), 1u);

    // A client gone ends its own scans only when it was the last.
    q::qpc_connection_cancel(second.connection);
    // The test drops its own reference after the cancel, and the drain then lets the service
    // finish the teardown before the checks.
    second.connection = {};
    drain();
    EXPECT_FALSE(DaemonBluetooth::shared()->centralManager()->isScanning());
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().empty());
}

TEST_F(DeviceDiscoveryTest, AClientGoneWhileTheRadioIsOffLeavesNoRuleBehind) {
    Client& client = scanClient();
    sendPucks(client, "kRegisterDevices", {kNBRPuckQuillonTelvistaPresence});
    auto owner = DaemonBluetooth::shared();
    // The radio goes off before the client leaves, so the teardown meets a central that cannot
    // stop a scan. The 2 in the expected log text is the powered-off state.
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    q::qpc_connection_cancel(client.connection);
    client.connection = {};
    drain();
    EXPECT_TRUE(log->has("Failed to stop a scan - central is not powered on: 2"));
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOn);
    // Power is back and the scanner is refreshed, which would bring the rule to life again if the
    // teardown had left it in the owner's set.
    owner->updateScanner();
    EXPECT_TRUE(owner->scanningSet().empty());
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().empty());
}

TEST_F(DeviceDiscoveryTest, SetupPresenceAndAll) {
    Client& client = scanClient();
    sendPucks(client, "kRegisterDevices", {kNBRPuckAll});
    hear(2, beacon);
    EXPECT_TRUE(found(client).empty()) << "the catch-all string subscribes to nothing";
    EXPECT_TRUE(log->has("We don't handle NBRPuckAll yet, or it's a bad value"));

    sendPucks(client, "kRegisterDevices", {kNBRPuckQuillonTelvistaSetup, kNBRPuckQuillonTelvistaPresence});
    // Setup is type 4 and presence is type 9, as the entries below show, so the rules do not come
    // out in the order of registration.
    EXPECT_EQ(scannedTypes(), (std::vector<int>{9, 4}));
    hear(4, Bytes{5, 6, 7});
    hear(9, Bytes{1, 2, 3});
    // An entry without payload is still reported, as the third message, but its list of puck types
    // is empty.
    hear(9, Bytes{});
    auto all = found(client);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(puckTypes(all[0]), std::vector<std::string>{kNBRPuckQuillonTelvistaSetup});
    EXPECT_EQ(puckTypes(all[1]), std::vector<std::string>{kNBRPuckQuillonTelvistaPresence});
    size_t length = 0;
    // The presence payload is forwarded as raw bytes without the packet header: 1, 2, 3. The
    // length is checked before the last byte is read.
    auto bytes = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(all[1], "kPuckTelvistaPresenceData", &length));
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_TRUE(puckTypes(all[2]).empty());
}

TEST_F(DeviceDiscoveryTest, PowerStatesAndRefusedRegistrations) {
    auto owner = DaemonBluetooth::shared();
    // The radio is off before the client connects, so the state it is told first must be the
    // current one, not a default.
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    Client& client = scanClient();
    ASSERT_FALSE(client.received.empty());
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received.back(), "kEventType"), "kNBLObjectPoweredOff");
    EXPECT_TRUE(log->has("Scanner can't start - BT is powered off"));

    sendPucks(client, "kRegisterDevices", {kNBRPuckCompany});
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received.back(), "kEventType"), "kDeviceRegisterFailed");
    // A refused registration is answered with an error message, so the client is not left waiting.
    EXPECT_EQ(q::qpc_dictionary_get_int64(client.received.back(), "kError"), 1);
    EXPECT_TRUE(log->has("Device scanner not powered on"));

    // State changes reach a connected client without any request from it.
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::Resetting);
    drain();
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received.back(), "kEventType"), "kNBLObjectResetting");
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOn);
    drain();
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received.back(), "kEventType"), "kNBLObjectPoweredOn");

    // Malformed requests are logged, never acted on.
    auto bad = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(bad, "kEventType", "kRegisterDevices");
    // The types are given as one string instead of an array, which counts as having no types at
    // all.
    q::qpc_dictionary_set_string(bad, "kPuckTypes", kNBRPuckCompany);
    client.send(bad);
    auto other = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(other, "kEventType", "kPolishDevices");
    client.send(other);
    drain();
    EXPECT_TRUE(log->has("No puck types in message"));
    EXPECT_TRUE(log->has("Unknown message"));
    // This also shows that the registration refused while the radio was off is not taken up again
    // when power returns.
    EXPECT_FALSE(owner->centralManager()->isScanning());
}

TEST_F(DeviceDiscoveryTest, EntriesTooShortAreDropped) {
    Client& client = scanClient();
    sendPucks(client, "kRegisterDevices", {kNBRPuckCompany});
    // These notifications are posted directly because the hear helper builds a full four-byte
    // header and so cannot make a packet this short.
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.post("nDBDiscoveredDeviceCompany", DaemonBluetooth::shared().get(),
                Value::dictionary({{kDeviceAdvertisingPacket, Value::data(Bytes{0x1B, 0x0E, 2})}}));
    // Here the packet key is absent altogether, which takes a different path from a short packet
    // and has its own log line.
    center.post("nDBDiscoveredDeviceCompany", DaemonBluetooth::shared().get(), Value::dictionary({}));
    drain();
    EXPECT_TRUE(found(client).empty());
    EXPECT_TRUE(log->has("Device Scanner: Minimum advertisement data length expected: 4, received: 3 for process: wristclient"));
    EXPECT_TRUE(log->has("wristclient notified of a puck with no MFR data"));
}

}  // namespace
}  // namespace nearbeld

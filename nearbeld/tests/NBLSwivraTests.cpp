// The Swivra feature through the service: one advertiser of type 11 with its pending, started,
// failed and stopped events, and the type-11 scan with pattern, mask, duty cycle and peer filter.
#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLSwivra.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
using Bytes = std::vector<uint8_t>;

// The peer comes back in kPuckUUID as text and is compared character for character, so the case
// and hyphens of these two spellings matter.
const char* kPeer = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
const char* kOtherPeer = "1B2C3D4E-5F60-4172-8394-A5B6C7D8E9FA";

class SwivraTest : public testing::ServiceTest {
protected:
    // Connects with the Swivra entitlement and drains, so the client returned has already received
    // kNBLObjectPoweredOn. Tests that compare whole event lists clear `received` first. Two
    // clients made here share the process name "wristclient", so log lines can't tell them apart.
    Client& swivraClient() {
        Client& c = connectClient(Value::dictionary({{"com.quillon.nearbeld-swivra", Value(true)}}));
        c.sendConnect(kNBRSWIVRA);
        drain();
        return c;
    }
    // Gives one entry per received message, with "" where the type is absent, so the size of the
    // list is also the number of messages. It leaves `received` as it was; a test that wants only
    // later events has to clear it.
    static std::vector<std::string> events(const Client& c) {
        std::vector<std::string> out;
        for (const auto& m : c.received) out.emplace_back(q::qpc_dictionary_get_string(m, "kEventType") ?: "");
        return out;
    }
    // Sends without draining, which lets a test queue several requests before the service handles
    // the first. With a null key the payload carries nothing but its type.
    static void request(const Client& c, const char* type, const char* key = nullptr,
                        q::qpc_object_t inner = nullptr) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", type);
        if (key) q::qpc_dictionary_set_value(payload, key, inner);
        c.send(payload);
    }
    // An absent interval leaves its key out of the message, which is a different request from an
    // interval of 0.
    void advertise(const Client& c, const Bytes& data, std::optional<int64_t> interval) {
        auto adv = q::qpc_dictionary_create();
        q::qpc_dictionary_set_data(adv, "NBRSwivraAdvertisingData", data.data(), data.size());
        if (interval) q::qpc_dictionary_set_int64(adv, "NBRSwivraAdvertiseTypeInterval", *interval);
        request(c, "kSwivraStartAdvertising", "kSwivraAdvData", adv);
        drain();
    }
    // A null scanData sends the request with no kSwivraScanData at all: a scan without pattern,
    // mask, duty cycle or peers.
    void scan(const Client& c, q::qpc_object_t scanData) {
        request(c, "kSwivraStartScanning", scanData ? "kSwivraScanData" : nullptr, scanData);
        drain();
    }
    // Builds a packet as a peer would send it and feeds it in at the owner's discovery callback,
    // so the owner's own sorting by type runs too. The layout is company identifier low byte
    // first, type, payload length, payload: hear({0xAA, 0x01}) gives six bytes ending in 2, 0xAA,
    // 0x01. The length takes one byte, so a payload must stay below 256 bytes.
    void hear(const Bytes& payload, const char* peer = kPeer) {
        Bytes data{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), DBDeviceTypeSwivra,
                   uint8_t(payload.size())};
        data.insert(data.end(), payload.begin(), payload.end());
        DaemonBluetooth::shared()->didDiscoverPeripheral(*kestros::UUID::parse(peer), data, Value::dictionary({}), -60);
        drain();
    }
    // Looks at what the central manager is really scanning with, not at what a client asked for.
    // No scan in progress counts as no rule.
    static bool hasRule(int32_t type) {
        auto s = DaemonBluetooth::shared()->centralManager()->currentScan();
        if (!s) return false;
        for (const auto& r : s->matchingRules)
            if (r.type == type) return true;
        return false;
    }
    // The set belongs to the shared rates object, so it is empty only when no client, of this
    // feature or another, still holds a type.
    static std::set<int64_t> rates() { return NBLScanningRates::shared()->activeScanTypes(); }
};

// Walks one client through waiting, going on air, stopping, the radio going off and the connection
// ending. The steps build on each other, so their order can't be changed freely.
TEST_F(SwivraTest, PendingThenStartedGivesBothEventsAndStopIsAlwaysAnswered) {
    Client& client = swivraClient();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kNBLObjectPoweredOn"}));
    EXPECT_TRUE(log->has("Made instance of NBLSwivra for wristclient"));
    auto owner = DaemonBluetooth::shared();
    // A higher-priority advertiser of the daemon fills the structure: Swivra has to wait.
    ASSERT_TRUE(owner->addAdvertiserForType(DBDeviceTypeTetheringSource, Bytes(22, 7)));
    drain();
    client.received.clear();
    advertise(client, {1, 2, 3}, std::nullopt);
    advertise(client, {1, 2, 3}, std::nullopt);  // a second pending notice is not passed on
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraAdvertisingPending"}));
    // The advertiser is already registered with the owner while it waits; pending means registered
    // but not yet on air.
    EXPECT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 1u);
    // Taking the other advertiser away makes room, and the started notice that follows is passed
    // on because a pending one came before it.
    owner->removeAdvertiserForType(DBDeviceTypeTetheringSource);
    drain();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraAdvertisingPending", "kSwivraAdvertisingStarted"}));
    EXPECT_TRUE(log->has("Started advertising for wristclient"));
    client.received.clear();
    request(client, "kSwivraStopAdvertising");
    drain();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraAdvertisingStopped"}));
    EXPECT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 0u);
    // Nothing running, or the peripheral role off: still answered, and the advertiser goes, so
    // it does not come back on air with the radio.
    request(client, "kSwivraStopAdvertising");
    drain();
    advertise(client, {4, 5}, 1);
    // The owner's state callback is called directly, which turns the peripheral role off without
    // touching the central role.
    owner->peripheralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    client.received.clear();
    request(client, "kSwivraStopAdvertising");
    // No scan was ever started here, yet the stop is answered like any other, so a client can wait
    // for the answer without tracking its own state.
    request(client, "kSwivraStopScanning");
    drain();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraAdvertisingStopped", "kSwivraScanningStopped"}));
    EXPECT_TRUE(log->has("Peripheral manager is not powered on"));
    EXPECT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 0u);
    client.received.clear();
    advertise(client, {4, 5}, 1);
    ASSERT_EQ(events(client), (std::vector<std::string>{"kSwivraAdvertisingFailedToStart"}));
    // The text ends in the numeric manager state, which is 2 after PoweredOff; the same kind of
    // message in the last test ends in 3 while the radio is on.
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kError"),
                 "failed to start advertise, current BT state: 2");
    // The client gone takes its advertiser with it.
    q::qpc_connection_cancel(client.connection);
    // A null connection tells TearDown that this client is already cancelled.
    client.connection = nullptr;
    drain();
    EXPECT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 0u);
    EXPECT_TRUE(log->has("wristclient's Swivra connection died"));
}

// Nothing was pending here, so the started notice stays unreported, unlike in the test above where
// it follows a pending one. The interval acts as a yes or no: absent and 0 give fgInterval false,
// 1 and 5 give true.
TEST_F(SwivraTest, AStartedNoticeRightAfterTheRequestIsNotPassedOnAndTheIntervalSetsTheForegroundWish) {
    Client& client = swivraClient();
    auto owner = DaemonBluetooth::shared();
    struct Case {
        std::optional<int64_t> interval;
        bool fg;
    } cases[] = {{std::nullopt, false}, {0, false}, {1, true}, {5, true}};
    for (const auto& c : cases) {
        // In the trace -1 stands for a request without an interval.
        SCOPED_TRACE(c.interval ? *c.interval : -1);
        client.received.clear();
        advertise(client, {9, 8, 7}, c.interval);
        EXPECT_EQ(events(client), std::vector<std::string>{});
        ASSERT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 1u);
        EXPECT_EQ(owner->currentAdvertisers().at(DBDeviceTypeSwivra).fgInterval, c.fg);
        EXPECT_EQ(owner->currentAdvertisers().at(DBDeviceTypeSwivra).data, (Bytes{9, 8, 7}));
        // Ends the round so that the next case begins with no advertiser; the answer to this stop
        // is thrown away by the clear at the top of the loop.
        request(client, "kSwivraStopAdvertising");
        drain();
    }
}

// The owner holds one advertiser per type, so b's request takes the place of a's. When a then
// stops, the entry under type 11 is no longer a's and has to stay.
TEST_F(SwivraTest, OneClientsStopLeavesAnothersAdvertiserAndScan) {
    Client& a = swivraClient();
    Client& b = swivraClient();
    advertise(a, {1}, std::nullopt);
    advertise(b, {2}, std::nullopt);
    scan(a, nullptr);
    scan(b, nullptr);
    request(a, "kSwivraStopAdvertising");
    request(a, "kSwivraStopScanning");
    drain();
    auto owner = DaemonBluetooth::shared();
    ASSERT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 1u);
    // The data tells whose advertiser is left: {1} would be a's, {2} is b's.
    EXPECT_EQ(owner->currentAdvertisers().at(DBDeviceTypeSwivra).data, Bytes{2});
    EXPECT_TRUE(hasRule(DBDeviceTypeSwivra));
    EXPECT_TRUE(rates().count(NBLScanningRateTypeSwivra));
    // b goes without sending any stop, so the end of its connection alone must clear its rule, its
    // rate type and its advertiser.
    q::qpc_connection_cancel(b.connection);
    b.connection = nullptr;
    drain();
    EXPECT_FALSE(hasRule(DBDeviceTypeSwivra));
    EXPECT_TRUE(rates().empty());
    EXPECT_EQ(owner->currentAdvertisers().count(DBDeviceTypeSwivra), 0u);
}

// Of the duty cycles tried, 2 alone selects the aggressive rate type; 1, 3 and a missing value
// fall back to the ordinary one.
TEST_F(SwivraTest, ScanDutyCycleRateTypesPeerFilterAndEntries) {
    Client& client = swivraClient();
    struct Case {
        std::optional<int64_t> duty;
        int64_t rate;
    } cases[] = {{2, NBLScanningRateTypeSwivraAggressive}, {1, NBLScanningRateTypeSwivra},
                 {3, NBLScanningRateTypeSwivra}, {std::nullopt, NBLScanningRateTypeSwivra}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duty ? *c.duty : -1);
        client.received.clear();
        auto s = q::qpc_dictionary_create();
        Bytes blob{0xAA}, mask{0xFF};
        q::qpc_dictionary_set_data(s, "NBRSwivraScanBlobData", blob.data(), blob.size());
        q::qpc_dictionary_set_data(s, "NBRSwivraScanMaskData", mask.data(), mask.size());
        if (c.duty) q::qpc_dictionary_set_int64(s, "NBRSwivraScanDutyCycle", *c.duty);
        scan(client, s);
        EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraScanningStarted"}));
        // Comparing the whole set also proves that the aggressive type is held instead of the
        // ordinary one, not beside it.
        EXPECT_EQ(rates(), std::set<int64_t>{c.rate});
        EXPECT_TRUE(hasRule(DBDeviceTypeSwivra));
        // The stop has to clear both the rate type and the rule, otherwise the next case would
        // find the leftovers of this one.
        request(client, "kSwivraStopScanning");
        drain();
        EXPECT_TRUE(rates().empty());
        EXPECT_FALSE(hasRule(DBDeviceTypeSwivra));
    }
    // Only a pattern: no peer filter. Entries of 3 bytes are dropped, of 4 forwarded empty.
    auto s = q::qpc_dictionary_create();
    Bytes blob{0xAA};
    q::qpc_dictionary_set_data(s, "NBRSwivraScanBlobData", blob.data(), blob.size());
    scan(client, s);
    client.received.clear();
    auto* owner = DaemonBluetooth::shared().get();
    // This entry is posted by hand because hear() can't build one so short: its four leading bytes
    // are there even for an empty payload.
    kestros::notify::NotificationCenter::defaultCenter().post(
        "nDBDiscoveredDeviceSwivra", owner,
        Value::dictionary({{kDeviceAdvertisingPacket, Value::data(Bytes{0x1B, 0x0E, 11})}, {kDevicePeripheral, Value(kPeer)}}));
    drain();
    EXPECT_TRUE(log->has("Swivra: Minimum advertisement data length expected: 4, received: 3 for process: wristclient"));
    // An empty payload makes a packet of exactly the four bytes required, the shortest one that is
    // forwarded.
    hear({});
    hear({0xAA, 0x01}, kOtherPeer);
    ASSERT_EQ(events(client), (std::vector<std::string>{"kSwivraDiscoveredDevice", "kSwivraDiscoveredDevice"}));
    // Starts at 99 so that the 0 checked below must have been written by the call.
    size_t len = 99;
    q::qpc_dictionary_get_data(client.received[0], "NBRSwivraAdvertisingData", &len);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kPuckUUID"), kPeer);
    const auto* got = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(client.received[1], "NBRSwivraAdvertisingData", &len));
    ASSERT_EQ(len, 2u);
    EXPECT_EQ(Bytes(got, got + len), (Bytes{0xAA, 0x01}));
    // With a peer list (key spelt so) only those peers' entries pass.
    auto p = q::qpc_dictionary_create();
    auto peers = q::qpc_array_create();
    q::qpc_array_append_value(peers, q::qpc_string_create(kOtherPeer));
    q::qpc_dictionary_set_value(p, "NBRSwivarScanPeers", peers);
    // Sent while the pattern scan is still running: the new request replaces the old rule without
    // a stop in between.
    scan(client, p);
    client.received.clear();
    hear({0xAA}, kPeer);
    hear({0xAA}, kOtherPeer);
    ASSERT_EQ(events(client), (std::vector<std::string>{"kSwivraDiscoveredDevice"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kPuckUUID"), kOtherPeer);
}

TEST_F(SwivraTest, RefusedScansAndEntriesWhileNotScanning) {
    Client& client = swivraClient();
    // The shared owner posts no entries of a type nobody scans for: post one as it would.
    auto notice = [&] {
        kestros::notify::NotificationCenter::defaultCenter().post(
            "nDBDiscoveredDeviceSwivra", DaemonBluetooth::shared().get(),
            Value::dictionary({{kDeviceAdvertisingPacket, Value::data(Bytes{0x1B, 0x0E, 11, 1, 1})},
                               {kDevicePeripheral, Value(kPeer)}}));
        drain();
    };
    // Only a direct call reaches an object that is not scanning: it subscribes when it starts.
    auto idle = NBLSwivra::initWithConnection(nullptr, "idleclient");
    idle->foundDevice({"nDBDiscoveredDeviceSwivra", nullptr,
                       Value::dictionary({{kDeviceAdvertisingPacket, Value::data(Bytes{0x1B, 0x0E, 11, 0})}})});
    EXPECT_TRUE(log->has("Swivra devices found while scanning wasn't running"));
    // A 23-byte pattern is refused by the shared owner: nothing is left behind.
    auto s = q::qpc_dictionary_create();
    Bytes blob(23, 1);
    q::qpc_dictionary_set_data(s, "NBRSwivraScanBlobData", blob.data(), blob.size());
    q::qpc_dictionary_set_int64(s, "NBRSwivraScanDutyCycle", 2);
    client.received.clear();
    scan(client, s);
    ASSERT_EQ(events(client), (std::vector<std::string>{"kSwivraScanningFailedToStart"}));
    // State 3 is powered on: the radio was fine and the pattern was the reason for the refusal.
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kError"), "failed to start scan, current BT state: 3");
    // The request asked for duty cycle 2, so a rate type taken before the refusal would show up
    // here as the aggressive one.
    EXPECT_TRUE(rates().empty());
    notice();
    // The one event is still the failure, so the refused start left no subscription to entries
    // behind.
    EXPECT_EQ(events(client).size(), 1u);
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    client.received.clear();
    scan(client, nullptr);
    ASSERT_EQ(events(client), (std::vector<std::string>{"kSwivraScanningFailedToStart"}));
    // With the central off the request fails with a different text than a refused pattern does.
    // The spelling is compared exactly, so it has to stay as the service sends it.
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kError"),
                 "Failed to start a scan - Central Manager is not powerd on: 2");
    request(client, "kSwivraBogus");
    drain();
    EXPECT_TRUE(log->has("Unknown message type: kSwivraBogus"));
    // An unknown request is logged and gets no answer; the count is still that of the failed scan.
    EXPECT_EQ(events(client).size(), 1u);
    // A refused new rule leaves the one in force: its entries, peers and rate.
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOn);
    drain();
    auto peers = q::qpc_dictionary_create();
    auto list = q::qpc_array_create();
    q::qpc_array_append_value(list, q::qpc_string_create(kPeer));
    q::qpc_dictionary_set_value(peers, "NBRSwivarScanPeers", list);
    scan(client, peers);
    auto refused = q::qpc_dictionary_create();
    q::qpc_dictionary_set_data(refused, "NBRSwivraScanBlobData", blob.data(), blob.size());
    q::qpc_dictionary_set_int64(refused, "NBRSwivraScanDutyCycle", 2);
    client.received.clear();
    // This request differs from the running scan in having no peer list and duty cycle 2. Had any
    // part of it been taken over, the aggressive rate would be held or kOtherPeer's entry would
    // pass below.
    scan(client, refused);
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraScanningFailedToStart"}));
    EXPECT_EQ(rates(), std::set<int64_t>{NBLScanningRateTypeSwivra});
    EXPECT_TRUE(hasRule(DBDeviceTypeSwivra));
    hear({3}, kOtherPeer);
    hear({4}, kPeer);
    EXPECT_EQ(events(client), (std::vector<std::string>{"kSwivraScanningFailedToStart", "kSwivraDiscoveredDevice"}));
    // A replacing rule takes the rate of its own duty cycle.
    Bytes shortBlob{0xAA};
    auto aggressive = q::qpc_dictionary_create();
    q::qpc_dictionary_set_data(aggressive, "NBRSwivraScanBlobData", shortBlob.data(), shortBlob.size());
    q::qpc_dictionary_set_int64(aggressive, "NBRSwivraScanDutyCycle", 2);
    scan(client, aggressive);
    // The ordinary type held until now must be gone, so a replaced rule gives its rate back.
    EXPECT_EQ(rates(), std::set<int64_t>{NBLScanningRateTypeSwivraAggressive});
}

}  // namespace
}  // namespace nearbeld

// Seamlo scanning through the service: the shared owner's rules and scanning rates, the aggressive
// first seconds, discovered and lost peers with the peer filter, and tracking requests.
#include <gtest/gtest.h>

#include "kestros/bt/Simulator.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
using Bytes = std::vector<uint8_t>;

const char* kPeerA = "6F2D8B14-3C5E-4A97-B081-D2E4F6A8C0B3";
const char* kPeerB = "A1C3E5F7-0B2D-4F68-8A9C-1E3F5B7D9A0C";

struct Event {
    std::string type;
    int64_t seamloType = -100;
    Bytes data;
    std::string peer;
    std::string error;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << e.type << " type " << e.seamloType << " data";
    for (auto b : e.data) os << " " << int(b);
    return os << " peer " << e.peer << " '" << e.error << "'";
}

class SeamloScanningTest : public testing::ServiceTest {
protected:
    Client& seamloClient() {
        Client& c = connectClient(Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}));
        c.sendConnect(kNBRSEAMLO);
        drain();
        c.received.clear();
        return c;
    }
    void send(const Client& c, const char* eventType, int64_t type, std::vector<const char*> peers = {},
              const char* trackedPeer = nullptr) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", eventType);
        q::qpc_dictionary_set_int64(payload, "kSeamloType", type);
        if (!peers.empty()) {
            auto list = q::qpc_array_create();
            for (auto p : peers) q::qpc_array_append_value(list, q::qpc_string_create(p));
            q::qpc_dictionary_set_value(payload, "kSeamloArgumentPeerUUID", list);
        }
        if (trackedPeer) q::qpc_dictionary_set_string(payload, "kSeamloArgumentPeerUUID", trackedPeer);
        c.send(payload);
        drain();
    }
    void startScan(const Client& c, int64_t type, std::vector<const char*> peers = {}) {
        send(c, "kSeamloRequestStartScanningForType", type, std::move(peers));
    }
    void stopScan(const Client& c, int64_t type) { send(c, "kSeamloRequestStopScanningForType", type); }
    void hear(const char* peer, uint8_t deviceType, const Bytes& payload) {
        Bytes data{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), deviceType,
                   uint8_t(payload.size())};
        data.insert(data.end(), payload.begin(), payload.end());
        DaemonBluetooth::shared()->didDiscoverPeripheral(*kestros::UUID::parse(peer), data, Value::dictionary({}), -60);
        drain();
    }
    void lose(const char* peer, int32_t deviceType) {
        DaemonBluetooth::shared()->didLosePeripheral(*kestros::UUID::parse(peer), deviceType);
        drain();
    }
    static std::vector<Event> events(Client& c) {
        std::vector<Event> out;
        for (const auto& m : c.received) {
            Event e;
            e.type = q::qpc_dictionary_get_string(m, "kEventType") ?: "";
            if (q::qpc_dictionary_get_value(m, "kSeamloType")) e.seamloType = q::qpc_dictionary_get_int64(m, "kSeamloType");
            size_t n = 0;
            if (auto* d = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(m, "kSeamloData", &n))) e.data.assign(d, d + n);
            else if (q::qpc_dictionary_get_value(m, "kSeamloData")) e.data = {};
            e.peer = q::qpc_dictionary_get_string(m, "kPuckUUID") ?: "";
            e.error = q::qpc_dictionary_get_string(m, "kError") ?: "";
            out.push_back(e);
        }
        c.received.clear();
        return out;
    }
    static bool rate(int64_t type) { return NBLScanningRates::shared()->activeScanTypes().count(type) > 0; }
    static std::vector<int> scannedTypes() {
        std::vector<int> types;
        if (auto s = DaemonBluetooth::shared()->centralManager()->currentScan())
            for (const auto& r : s->matchingRules) types.push_back(r.type);
        std::sort(types.begin(), types.end());
        return types;
    }
};

TEST_F(SeamloScanningTest, AnActivityScanWithAPeerListForwardsOnlyThatPeer) {
    Client& client = seamloClient();
    startScan(client, 0, {kPeerA});
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningStartedForType", 0, {}, "", ""}}));
    EXPECT_EQ(scannedTypes(), std::vector<int>{12});
    EXPECT_TRUE(rate(NBLScanningRateTypeSeamloAggressive));

    hear(kPeerA, 12, {0x5A, 0x17});
    hear(kPeerB, 12, {0x5A, 0x17});
    lose(kPeerA, 12);
    lose(kPeerB, 12);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", 0, {0x5A, 0x17}, kPeerA, ""},
                                                  {"kSeamloDidLosePeer", 0, {}, kPeerA, ""}}));
    // A second start without a list keeps the first one's.
    startScan(client, 0);
    events(client);
    hear(kPeerB, 12, {1});
    EXPECT_TRUE(events(client).empty());

    // An entry of only its header goes with empty data; a shorter one is dropped.
    hear(kPeerA, 12, {});
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", 0, {}, kPeerA, ""}}));
    kestros::notify::NotificationCenter::defaultCenter().post(
        "nDBDiscoveredActivity", DaemonBluetooth::shared().get(),
        Value::dictionary({{kDeviceAdvertisingPacket, Value::data(Bytes{0x1B, 0x0E, 12})}, {kDevicePeripheral, Value(kPeerA)}}));
    EXPECT_TRUE(log->has("Seamlo: Minimum advertisement data length expected: 4, received: 3 for process: wristclient"));
    EXPECT_TRUE(events(client).empty());
}

TEST_F(SeamloScanningTest, EachTypeScansAtItsRateAndActivityAndSourceStartAggressively) {
    struct Case {
        int64_t type;
        int deviceType;
        int64_t startRate, laterRate;
    };
    for (const Case& c : {Case{0, 12, NBLScanningRateTypeSeamloAggressive, NBLScanningRateTypeSeamlo},
                          Case{1, 13, NBLScanningRateTypeTetheringTarget, NBLScanningRateTypeTetheringTarget},
                          Case{2, 14, NBLScanningRateTypeSeamloAggressive, NBLScanningRateTypeTetheringSource}}) {
        SCOPED_TRACE(c.type);
        Client& client = seamloClient();
        startScan(client, c.type);
        EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningStartedForType", c.type, {}, "", ""}}));
        EXPECT_EQ(scannedTypes(), std::vector<int>{c.deviceType});
        EXPECT_TRUE(rate(c.startRate));
        advance(std::chrono::seconds(4));
        EXPECT_TRUE(rate(c.laterRate));
        if (c.startRate != c.laterRate) {
            EXPECT_FALSE(rate(c.startRate));
        }
        hear(kPeerB, uint8_t(c.deviceType), {9});
        EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", c.type, {9}, kPeerB, ""}}));
        stopScan(client, c.type);
        EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningStoppedForType", c.type, {}, "", ""}}));
        EXPECT_TRUE(scannedTypes().empty());
        EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().empty());
        // Notices after the last stop are ignored.
        hear(kPeerB, uint8_t(c.deviceType), {9});
        EXPECT_TRUE(events(client).empty());
    }
}

TEST_F(SeamloScanningTest, StoppingTheActivityLeavesTheSourceScanning) {
    Client& client = seamloClient();
    startScan(client, 2);
    startScan(client, 0);
    stopScan(client, 0);
    events(client);
    EXPECT_FALSE(rate(NBLScanningRateTypeSeamloAggressive));
    // The source's rule stays; its aggressive period ended with the activity's start.
    EXPECT_EQ(DaemonBluetooth::shared()->scanningSet(), std::vector<int32_t>{14});
    advance(std::chrono::seconds(5));
    EXPECT_FALSE(rate(NBLScanningRateTypeSeamloAggressive));
    hear(kPeerA, 14, {4});
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", 2, {4}, kPeerA, ""}}));
    EXPECT_TRUE(log->has("Stop Scan with Current Scan Set: {(2)}"));
}

TEST_F(SeamloScanningTest, RefusedScansTellTheClient) {
    Client& client = seamloClient();
    startScan(client, 5);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningFailedToStartForType", 5, {}, "", "Invalid Seamlo Type"}}));
    kestros::bt::simulator::setPowered(false);
    drain();
    events(client);
    startScan(client, 0);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningFailedToStartForType", 0, {}, "", "Can't start scanning"}}));
    EXPECT_TRUE(log->has("NBLSeamlo can't start scanning for type: 12"));
    EXPECT_FALSE(rate(NBLScanningRateTypeSeamloAggressive));
    stopScan(client, 0);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningStoppedForType", 0, {}, "", ""}}));
}

TEST_F(SeamloScanningTest, ARefusedScanOfAnotherTypeLeavesTheRunningOnesHeard) {
    Client& client = seamloClient();
    startScan(client, 0);
    // A pattern longer than a rule holds is refused by the shared owner.
    auto payload = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(payload, "kEventType", "kSeamloRequestStartScanningForType");
    q::qpc_dictionary_set_int64(payload, "kSeamloType", 2);
    Bytes pattern(23, 1);
    q::qpc_dictionary_set_data(payload, "kSeamloData", pattern.data(), pattern.size());
    client.send(payload);
    drain();
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningStartedForType", 0, {}, "", ""},
                                                  {"kSeamloScanningFailedToStartForType", 2, {}, "", "Can't start scanning"}}));
    EXPECT_EQ(scannedTypes(), std::vector<int>{12});
    EXPECT_TRUE(rate(NBLScanningRateTypeSeamloAggressive));
    hear(kPeerA, 12, {7});
    lose(kPeerA, 12);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", 0, {7}, kPeerA, ""},
                                                  {"kSeamloDidLosePeer", 0, {}, kPeerA, ""}}));

    // A restart refused at the end of the aggressive period fails only the restarted type.
    startScan(client, 1);
    startScan(client, 0);
    events(client);
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    events(client);
    advance(std::chrono::seconds(5));
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloScanningFailedToStartForType", 0, {}, "", "Can't restart scanning"}}));
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOn);
    drain();
    events(client);
    hear(kPeerB, 13, {8});
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloDiscoveredActivity", 1, {8}, kPeerB, ""}}));
}

TEST_F(SeamloScanningTest, TrackingRequestsAreAnsweredWithTheirReason) {
    Client& client = seamloClient();
    send(client, "kSeamloStartTrackingPeer", 0, {}, kPeerA);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloTrackingStartedForPeer", 0, {}, kPeerA,
                                                   "Asking to track peer when it's not scanning"}}));
    startScan(client, 0, {kPeerA});
    events(client);
    send(client, "kSeamloStartTrackingPeer", 0, {}, kPeerB);
    EXPECT_EQ(events(client),
              (std::vector<Event>{{"kSeamloTrackingStartedForPeer", 0, {}, kPeerB,
                                   std::string("Asking to track Peer: ") + kPeerB + " for type: 0 which is not being requested to scan"}}));
    send(client, "kSeamloStartTrackingPeer", 0, {}, kPeerA);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloTrackingStartedForPeer", 0, {}, kPeerA,
                                                   std::string("Failed to start tracking peer: ") + kPeerA +
                                                       " for type: 0 with code: 5"}}));
    send(client, "kSeamloStopTrackingPeer", 1, {}, kPeerB);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloTrackingStoppedForPeer", 1, {}, kPeerB, ""}}));
}

TEST_F(SeamloScanningTest, AClientGoneTakesItsScanAlong) {
    Client& other = connectClient(Value::dictionary({{"com.quillon.nearbeld-scan", Value(true)}}));
    other.sendConnect(kNBRSCAN);
    drain();
    Client& client = seamloClient();
    startScan(client, 0);
    startScan(client, 1);
    q::qpc_connection_cancel(client.connection);
    client.connection = nullptr;
    drain();
    EXPECT_TRUE(scannedTypes().empty());
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().empty());
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(scannedTypes().empty());
}

}  // namespace
}  // namespace nearbeld

// The Seamlo feature through the service: its GATT service, the power reports, advertising with
// the foreground interval and the notices of the shared owner, stop requests and a client gone.
#include <gtest/gtest.h>

#include "kestros/bt/Simulator.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
namespace bt = kestros::bt;
using Bytes = std::vector<uint8_t>;

constexpr const char* kSeamloEntitlement = "com.quillon.nearbeld-seamlo";

// One message the client received.
struct Event {
    std::string type;
    int64_t seamloType;  // -100 when absent
    std::string error;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.type << " type " << e.seamloType << " '" << e.error << "'";
}

class SeamloTest : public testing::ServiceTest {
protected:
    Client& seamloClient(const char* processName = "wristclient") {
        Client& c = connectClient(Value::dictionary({{kSeamloEntitlement, Value(true)}}));
        c.sendConnect(kNBRSEAMLO, processName);
        drain();
        return c;
    }
    // A request; a type below 0 is left out of it.
    void request(const Client& c, const char* eventType, int64_t type, const Bytes* data = nullptr) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", eventType);
        if (type >= -1) q::qpc_dictionary_set_int64(payload, "kSeamloType", type);
        if (data) q::qpc_dictionary_set_data(payload, "kSeamloData", data->data(), data->size());
        c.send(payload);
        drain();
    }
    void startAdvertising(const Client& c, int64_t type, const Bytes& data) {
        request(c, "kSeamloRequestStartAdvertisingOfType", type, &data);
    }
    void stopAdvertising(const Client& c, int64_t type) { request(c, "kSeamloRequestStopAdvertisingOfType", type); }

    static std::vector<Event> events(Client& c) {
        std::vector<Event> out;
        for (const auto& m : c.received) {
            Event e;
            e.type = q::qpc_dictionary_get_string(m, "kEventType") ?: "";
            e.seamloType = q::qpc_dictionary_get_value(m, "kSeamloType") ? q::qpc_dictionary_get_int64(m, "kSeamloType") : -100;
            e.error = q::qpc_dictionary_get_string(m, "kError") ?: "";
            out.push_back(e);
        }
        c.received.clear();
        return out;
    }
    static std::optional<DBAdvertiser> advertiser(int32_t deviceType) {
        auto all = DaemonBluetooth::shared()->currentAdvertisers();
        auto it = all.find(deviceType);
        return it == all.end() ? std::nullopt : std::optional<DBAdvertiser>(it->second);
    }
};

const Bytes kActivity{0x5A, 0x17, 0xC3, 0x08};

TEST(SeamloTypes, MapToDeviceTypesTwelveToFourteenOnly) {
    struct Case {
        int32_t seamlo, device;
    };
    for (const Case& c : {Case{0, 12}, Case{1, 13}, Case{2, 14}, Case{3, -1}, Case{-1, -1}, Case{INT32_MIN, -1}}) {
        SCOPED_TRACE(c.seamlo);
        EXPECT_EQ(NBLSeamlo::deviceType(c.seamlo), c.device);
        if (c.device > 0) {
            EXPECT_EQ(NBLSeamlo::seamloType(c.device), c.seamlo);
        }
    }
    for (int32_t d : {0, 11, 15, -12, INT32_MIN}) EXPECT_EQ(NBLSeamlo::seamloType(d), -1) << d;
}

TEST_F(SeamloTest, TheClientHearsThePowerStateAndTheEncryptedServiceIsPublished) {
    Client& client = seamloClient();
    EXPECT_EQ(events(client), (std::vector<Event>{{"kNBLObjectPoweredOn", -100, ""}}));
    EXPECT_TRUE(log->has("Made instance of NBLSeamlo for wristclient"));
    EXPECT_TRUE(log->has("Add Seamlo Service: D0611E78-BBB4-4591-A5F8-487910AE4366"));
    EXPECT_EQ(log->count("Seamlo service added successfully"), 1u);

    auto probe = NBLSeamlo::initWithConnection(nullptr, std::string("probe"));
    drain();
    ASSERT_TRUE(probe->seamloService());
    EXPECT_TRUE(probe->isServiceAdded());
    EXPECT_TRUE(probe->seamloService()->isPrimary());
    ASSERT_EQ(probe->seamloService()->characteristics.size(), 1u);
    const auto& ch = probe->seamloService()->characteristics[0];
    EXPECT_EQ(ch->uuid().string(), "8667556C-9A37-4C91-84ED-54EE27D90049");
    EXPECT_EQ(ch->properties(), 0x108u);
    EXPECT_EQ(ch->permissions(), 0x08u);
    EXPECT_FALSE(ch->value());
    // A second powered-on report keeps the service it has.
    auto service = probe->seamloService();
    probe->peripheralManagerStateChanged(bt::ManagerState::PoweredOn);
    EXPECT_EQ(probe->seamloService(), service);

    // A refused or a wrong service leaves it unpublished, so advertising is refused.
    probe->serviceAdded(service, kestros::Error("test", 1, "refused"));
    EXPECT_FALSE(probe->isServiceAdded());
    EXPECT_TRUE(log->has("Failed to add Seamlo service with error: "));
    probe->setIsServiceAdded(true);
    probe->serviceAdded(std::make_shared<bt::MutableService>(*kestros::UUID::parse(kSeamloCharacteristicUUID), true),
                        std::nullopt);
    EXPECT_FALSE(probe->isServiceAdded());
    EXPECT_TRUE(log->has("ERROR: Service added: 8667556C-9A37-4C91-84ED-54EE27D90049, expected service to be added: "
                         "D0611E78-BBB4-4591-A5F8-487910AE4366"));
    probe->msgStartAdvertise(Object::dictionary({{"kSeamloType", Object::int64(0)}, {"kSeamloData", Object::bytes(kActivity)}}));
    EXPECT_TRUE(log->has("Seamlo Service is not added - can't start advertising"));
    EXPECT_FALSE(advertiser(12));
    // A reset clears it too; the next powered-on report adds it again.
    probe->setIsServiceAdded(true);
    probe->peripheralManagerStateChanged(bt::ManagerState::Resetting);
    EXPECT_FALSE(probe->isServiceAdded());
}

TEST_F(SeamloTest, AStartAdvertisesAtTheForegroundIntervalForTwoSecondsAndTellsOnce) {
    Client& client = seamloClient();
    events(client);
    startAdvertising(client, 0, kActivity);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStartedOfType", 0, ""}}));
    ASSERT_TRUE(advertiser(12));
    EXPECT_EQ(advertiser(12)->data, kActivity);
    EXPECT_TRUE(advertiser(12)->fgInterval);
    EXPECT_TRUE(log->has("Attempting to advertise: "));

    advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(advertiser(12)->fgInterval);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(advertiser(12));
    EXPECT_FALSE(advertiser(12)->fgInterval);
    EXPECT_EQ(advertiser(12)->data, kActivity);
    EXPECT_TRUE(log->has("Attempting to re-advertise: 0"));
    // The repacking's started notice reaches the object but not the client.
    EXPECT_GE(log->count("Seamlo Advertising started with status: 1 for type: 0 (12)"), 2u);
    EXPECT_TRUE(events(client).empty());
    advance(std::chrono::seconds(10));
    EXPECT_EQ(log->count("Attempting to re-advertise"), 1u);

    // A new start while on air is told again.
    startAdvertising(client, 0, Bytes{1, 2});
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStartedOfType", 0, ""}}));
}

TEST_F(SeamloTest, AnAdvertiserWithoutRoomIsPendingUntilItGoesOnAir) {
    auto owner = DaemonBluetooth::shared();
    // The highest priority takes the whole structure.
    ASSERT_TRUE(owner->addAdvertiserForType(14, Bytes(22, 0xEE)));
    drain();
    Client& client = seamloClient();
    events(client);
    startAdvertising(client, 0, kActivity);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingPendingOfType", 0, ""}}));
    EXPECT_TRUE(log->has("Seamlo ADV pending"));
    owner->removeAdvertiserForType(14);
    drain();
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStartedOfType", 0, ""}}));
}

TEST_F(SeamloTest, StopsAreAlwaysAnsweredAndEndOnlyTheirType) {
    Client& client = seamloClient();
    startAdvertising(client, 0, kActivity);
    startAdvertising(client, 1, Bytes{7});
    events(client);
    ASSERT_TRUE(advertiser(12));
    ASSERT_TRUE(advertiser(13));

    // Never started: answered, the other types stay.
    stopAdvertising(client, 2);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStoppedOfType", 2, ""}}));
    EXPECT_TRUE(advertiser(12));
    EXPECT_TRUE(advertiser(13));
    EXPECT_TRUE(log->has("Current Advertisers after stopping to advertise: {(0, 1)}"));

    stopAdvertising(client, 0);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStoppedOfType", 0, ""}}));
    EXPECT_FALSE(advertiser(12));
    EXPECT_TRUE(advertiser(13));
    EXPECT_TRUE(log->has("Current Advertisers after stopping to advertise: {(1)}"));
    // Still advertising type 1: its stop goes through the advertisers set again.
    log->clear();
    stopAdvertising(client, 1);
    EXPECT_TRUE(log->has("Current Advertisers after stopping to advertise: {()}"));
    EXPECT_FALSE(advertiser(13));
    // Nothing on air at all.
    stopAdvertising(client, 1);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStoppedOfType", 1, ""},
                                                  {"kSeamloAdvertisingStoppedOfType", 1, ""}}));
    // The foreground period of the stopped advertiser brings nothing back.
    advance(std::chrono::seconds(3));
    EXPECT_TRUE(DaemonBluetooth::shared()->currentAdvertisers().empty());
}

TEST_F(SeamloTest, RefusedStartsTellTheClientAndAddNoAdvertiser) {
    Client& client = seamloClient();
    events(client);
    struct Case {
        int64_t type;  // -2: no type in the request
        int64_t echoed;
        const char* error;
    };
    for (const Case& c : {Case{3, 3, "Unknown Seamlo type - can't start advertising"},
                          Case{-1, -1, "Unknown Seamlo type - can't start advertising"},
                          Case{-2, -100, "Unknown Seamlo type - can't start advertising"}}) {
        SCOPED_TRACE(c.type);
        startAdvertising(client, c.type, kActivity);
        EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertiseFailedToStartOfType", c.echoed, c.error}}));
        EXPECT_TRUE(DaemonBluetooth::shared()->currentAdvertisers().empty());
    }
    // An unknown request is logged and not answered.
    request(client, "kSeamloRequestBogus", 0);
    EXPECT_TRUE(log->has("Unknown message type: kSeamloRequestBogus"));
    EXPECT_TRUE(events(client).empty());

    bt::simulator::setPowered(false);
    drain();
    events(client);
    startAdvertising(client, 0, kActivity);
    EXPECT_EQ(events(client),
              (std::vector<Event>{{"kSeamloAdvertiseFailedToStartOfType", 0, "Peripheral Manager is not powered on"}}));
    EXPECT_FALSE(advertiser(12));
}

TEST_F(SeamloTest, AStopWithTheRadioOffStillRemovesTheAdvertiser) {
    Client& client = seamloClient();
    startAdvertising(client, 0, kActivity);
    ASSERT_TRUE(advertiser(12));
    bt::simulator::setPowered(false);
    drain();
    events(client);
    stopAdvertising(client, 0);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStoppedOfType", 0, ""}}));
    EXPECT_TRUE(log->has("Peripheral manager is not powered on"));
    EXPECT_FALSE(advertiser(12));
    bt::simulator::setPowered(true);
    advance(std::chrono::seconds(3));
    EXPECT_FALSE(advertiser(12));
    EXPECT_FALSE(DaemonBluetooth::shared()->peripheralManager()->isAdvertising());
}

TEST_F(SeamloTest, BluetoothOffAndOnIsToldAndTheServiceIsAddedAgain) {
    Client& client = seamloClient();
    events(client);
    bt::simulator::setPowered(false);
    drain();
    bt::simulator::setPowered(true);
    drain();
    auto told = events(client);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().type, "kNBLObjectPoweredOff");
    EXPECT_EQ(told.back().type, "kNBLObjectPoweredOn");
    EXPECT_EQ(log->count("Add Seamlo Service: "), 2u);
    EXPECT_EQ(log->count("Seamlo service added successfully"), 2u);
    // Published again: advertising works.
    startAdvertising(client, 0, kActivity);
    EXPECT_EQ(events(client), (std::vector<Event>{{"kSeamloAdvertisingStartedOfType", 0, ""}}));
}

TEST_F(SeamloTest, EachClientsAdvertiserIsItsOwnAndGoesWithIt) {
    Client& first = seamloClient("firstclient");
    Client& second = seamloClient("secondclient");
    startAdvertising(first, 0, kActivity);
    startAdvertising(second, 0, Bytes{9, 9});
    EXPECT_EQ(advertiser(12)->data, (Bytes{9, 9}));
    stopAdvertising(second, 0);
    ASSERT_TRUE(advertiser(12)) << "the first client's advertiser stays";
    EXPECT_EQ(advertiser(12)->data, kActivity);

    // The first goes during its foreground period: all its advertisers go, nothing comes back.
    startAdvertising(first, 1, Bytes{3});
    q::qpc_connection_cancel(first.connection);
    first.connection = nullptr;
    drain();
    EXPECT_TRUE(log->has("firstclient's NBLSeamlo connection died"));
    EXPECT_TRUE(DaemonBluetooth::shared()->currentAdvertisers().empty());
    advance(std::chrono::seconds(3));
    EXPECT_TRUE(DaemonBluetooth::shared()->currentAdvertisers().empty());
    EXPECT_EQ(log->count("Attempting to re-advertise"), 0u);
    EXPECT_TRUE(log->has("firstclient's NBLSeamlo deallocing"));
}

}  // namespace
}  // namespace nearbeld

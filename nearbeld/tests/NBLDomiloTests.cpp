// The home-accessory feature through the service: the type-6 scan with its duty cycle, the
// refused scans, the duplicate check and the whole advertisement forwarded with each entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLDomilo.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using kestros::plist::Value;
using testing::Client;
namespace q = kestros::qpc;
using Bytes = std::vector<uint8_t>;

// The tests send start, stop and duplicate-check requests through a fake client, then compare its
// events in order with the rule in the running scan and the active rate types. A start adds a rule
// and a rate type, and a stop or a lost connection must take both away again unless another client
// still uses them. Requests are queued and handled at the next drain, so a test can line up
// several before it looks at the outcome.
const char* kAccessory = "2C3D4E5F-6071-4283-94A5-B6C7D8E9FA0B";

class DomiloTest : public testing::ServiceTest {
protected:
    // The power-state report has already arrived when this returns, so tests that count events
    // clear the list first.
    Client& domiloClient() {
        Client& c = connectClient(Value::dictionary({{"com.quillon.nearbeld-domilo", Value(true)}}));
        c.sendConnect(kNBRDOMILO);
        drain();
        return c;
    }
    // A message without an event type becomes an empty text, so it still shows up in a comparison
    // instead of being skipped.
    static std::vector<std::string> events(const Client& c) {
        std::vector<std::string> out;
        for (const auto& m : c.received) out.emplace_back(q::qpc_dictionary_get_string(m, "kEventType") ?: "");
        return out;
    }
    // Does not drain, so the caller must do so before checking. Without scan data the key is left
    // out altogether, which the service accepts as a start with default values.
    static void request(const Client& c, const char* type, q::qpc_object_t scanData = nullptr) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", type);
        if (scanData) q::qpc_dictionary_set_value(payload, "kDomiloScanData", scanData);
        c.send(payload);
    }
    // A missing duty cycle leaves its key out, so the tests can tell "not given" from a given 0.
    static q::qpc_object_t scanData(const Bytes& blob, const Bytes& mask, std::optional<int64_t> duty) {
        auto s = q::qpc_dictionary_create();
        q::qpc_dictionary_set_data(s, "NBRDomiloScanBlobData", blob.data(), blob.size());
        q::qpc_dictionary_set_data(s, "NBRDomiloScanMaskData", mask.data(), mask.size());
        if (duty) q::qpc_dictionary_set_int64(s, "NBRDomiloScanDutyCycle", *duty);
        return s;
    }
    // Null means either that no scan runs or that the running scan has no rule of this type. The
    // tests use the result just as a yes or no.
    static const kestros::bt::MatchingRule* rule() {
        auto s = DaemonBluetooth::shared()->centralManager()->currentScan();
        if (!s) return nullptr;
        for (const auto& r : s->matchingRules)
            if (r.type == DBDeviceTypeDomilo) return &r;
        return nullptr;
    }
    // The set belongs to the whole service, not to one client, so it can hold rate types that
    // another client asked for.
    static std::set<int64_t> rates() { return NBLScanningRates::shared()->activeScanTypes(); }
    bool duplicateCheck(const char* model) {
        // The model has to be in place before the request is handled, because the reply depends on
        // it.
        kestros::device::setAnswerForTests("HWModelStr", Value(model));
        Client& client = domiloClient();
        client.received.clear();
        request(client, "kDomiloCheckAllowDuplicate");
        drain();
        EXPECT_EQ(events(client), (std::vector<std::string>{"kDomiloCheckAllowDuplicate"}));
        // No reply also gives false, so the check on the events above is what keeps a lost reply
        // from passing as a real "no".
        return !client.received.empty() &&
               q::qpc_dictionary_get_int64(client.received[0], "kDomiloAllowDuplicateAdvertisingReportKey") == 1;
    }
};

TEST_F(DomiloTest, DutyCycleChoosesTheRateTypeAndStopRemovesBoth) {
    Client& client = domiloClient();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kNBLObjectPoweredOn"}));
    // A duty cycle of 2 picks the aggressive rate type, while 1, 0 and a missing value all pick
    // the normal one.
    struct Case {
        std::optional<int64_t> duty;
        int64_t rate;
    } cases[] = {{2, NBLScanningRateTypeDomiloAggressive}, {1, NBLScanningRateTypeDomilo},
                 {0, NBLScanningRateTypeDomilo}, {std::nullopt, NBLScanningRateTypeDomilo}};
    for (const auto& c : cases) {
        // The trace shows -1 for the case without a duty cycle.
        SCOPED_TRACE(c.duty ? *c.duty : -1);
        client.received.clear();
        request(client, "kDomiloStartScanning", scanData({0x06}, {0xFF}, c.duty));
        drain();
        EXPECT_EQ(events(client), (std::vector<std::string>{"kDomiloScanningStarted"}));
        // Comparing the whole set also proves that the rate type of the round before is gone.
        EXPECT_EQ(rates(), std::set<int64_t>{c.rate});
        EXPECT_TRUE(rule());
        request(client, "kDomiloStopScanning");
        drain();
        EXPECT_TRUE(rates().empty());
        EXPECT_FALSE(rule());
    }
    // A restart while scanning keeps the other rate type until the stop.
    request(client, "kDomiloStartScanning", scanData({1}, {1}, 2));
    // This second start carries no scan data, so it adds the normal rate type next to the
    // aggressive one of the first start.
    request(client, "kDomiloStartScanning");
    drain();
    EXPECT_EQ(rates(), (std::set<int64_t>{NBLScanningRateTypeDomiloAggressive, NBLScanningRateTypeDomilo}));
    EXPECT_TRUE(log->has("startScanning: No blob/mask/duty cycle values provided"));
    client.received.clear();
    request(client, "kDomiloStopScanning");
    // The second stop finds nothing running and is still answered with a stopped event, so a
    // client can repeat a stop without harm.
    request(client, "kDomiloStopScanning");
    drain();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kDomiloScanningStopped", "kDomiloScanningStopped"}));
    // One stop has to remove both rate types, not just that of the latest start.
    EXPECT_TRUE(rates().empty());
}

TEST_F(DomiloTest, RefusedScansAndCentralStates) {
    Client& client = domiloClient();
    client.received.clear();
    // The central is powered on here, so it is the 23-byte blob that gets the scan refused. The
    // client learns this from a failure event with the state in its text.
    request(client, "kDomiloStartScanning", scanData(Bytes(23, 1), {1}, 2));
    drain();
    ASSERT_EQ(events(client), (std::vector<std::string>{"kDomiloScanningFailedToStart"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kError"), "failed to start scan, current BT state: 3");
    // A refused start must leave no rate type behind, or the service would go on keeping a rate
    // for a scan that does not exist.
    EXPECT_TRUE(rates().empty());
    auto owner = DaemonBluetooth::shared();
    // This start is accepted, so the state changes that follow meet a running scan.
    request(client, "kDomiloStartScanning");
    drain();
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::Resetting);
    drain();
    EXPECT_EQ(events(client).back(), "kNBLObjectResetting");
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    EXPECT_EQ(events(client).back(), "kNBLObjectPoweredOff");
    EXPECT_TRUE(log->has("Scanner can't start - BT is powered off"));
    client.received.clear();
    // With the central off the start is refused with a different text from the one above, ending
    // in 2 for the powered-off state.
    request(client, "kDomiloStartScanning");
    drain();
    ASSERT_EQ(events(client), (std::vector<std::string>{"kDomiloScanningFailedToStart"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kError"),
                 "Failed to start a scan - Central Manager is not powerd on: 2");
    request(client, "kDomiloBogus");
    drain();
    EXPECT_TRUE(log->has("Unknown message type: kDomiloBogus"));
    // The unknown request is logged but not answered: the one event left is the failure from
    // before.
    EXPECT_EQ(events(client).size(), 1u);
}

TEST_F(DomiloTest, OneClientsStopLeavesAnothersScan) {
    Client& a = domiloClient();
    Client& b = domiloClient();
    request(a, "kDomiloStartScanning", scanData({1}, {1}, 2));
    // Both clients ask for the same scan, so they share one rule and one rate type.
    request(b, "kDomiloStartScanning", scanData({1}, {1}, 2));
    drain();
    request(a, "kDomiloStopScanning");
    drain();
    // The first client's stop must not take away what the second still needs.
    EXPECT_TRUE(rule());
    EXPECT_EQ(rates(), std::set<int64_t>{NBLScanningRateTypeDomiloAggressive});
    // The second client leaves without sending a stop, and the lost connection has to do the same
    // clean-up.
    q::qpc_connection_cancel(b.connection);
    b.connection = nullptr;
    drain();
    EXPECT_FALSE(rule());
    EXPECT_TRUE(rates().empty());
}

TEST_F(DomiloTest, ARefusedRestartLeavesTheRunningScanHeard) {
    Client& client = domiloClient();
    auto owner = DaemonBluetooth::shared();
    // The header is the company identifier with its low byte first, the type and the payload
    // length, here 2 for the two bytes that follow.
    const Bytes entry{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), DBDeviceTypeDomilo, 2, 0x31, 0x32};
    request(client, "kDomiloStartScanning", scanData({1}, {1}, 1));
    // The restart asks for the aggressive rate but has a 23-byte blob, so it is refused while the
    // first scan runs.
    request(client, "kDomiloStartScanning", scanData(Bytes(23, 1), {1}, 2));
    drain();
    client.received.clear();
    EXPECT_TRUE(rule());
    // The rate type is still the normal one from duty cycle 1, so the refused request changed
    // nothing.
    EXPECT_EQ(rates(), std::set<int64_t>{NBLScanningRateTypeDomilo});
    // Rule and rate alone do not prove that the client still listens for entries. An advertisement
    // that reaches it does.
    owner->didDiscoverPeripheral(*kestros::UUID::parse(kAccessory), entry, Value::dictionary({}), -48);
    drain();
    EXPECT_EQ(events(client), (std::vector<std::string>{"kDomiloDiscoveredDevice"}));
}

TEST_F(DomiloTest, AClientGoneWithTheCentralOffLeavesNoRule) {
    Client& client = domiloClient();
    request(client, "kDomiloStartScanning", scanData({1}, {1}, 2));
    drain();
    ASSERT_TRUE(rule());
    auto owner = DaemonBluetooth::shared();
    // The central is off when the client leaves, so the clean-up cannot count on stopping a live
    // scan.
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    q::qpc_connection_cancel(client.connection);
    client.connection = nullptr;
    drain();
    // The owner's set is read here because the rule helper looks at the running scan alone and
    // would miss a type still kept for later.
    const auto set = owner->scanningSet();
    EXPECT_EQ(std::count(set.begin(), set.end(), DBDeviceTypeDomilo), 0) << "the gone client's rule must not stay";
    EXPECT_TRUE(rates().empty());
}

// The answer is read once per process, so each model is its own test.
TEST_F(DomiloTest, DuplicateCheckAnswersFalseWithTheExtendedFilter) {
    EXPECT_FALSE(duplicateCheck("N27aAP"));
}

TEST_F(DomiloTest, DuplicateCheckAnswersTrueWithoutTheExtendedFilter) {
    // Nothing but the model string differs from the test above, so the model alone decides the
    // answer.
    EXPECT_TRUE(duplicateCheck("N19bAP"));
}

TEST_F(DomiloTest, EntriesForwardTheWholeAdvertisement) {
    Client& client = domiloClient();
    auto owner = DaemonBluetooth::shared();
    const Bytes entry{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), DBDeviceTypeDomilo, 2, 0x31, 0x32};
    // The local name is an item the feature has no special use for in this test. It is there to
    // show that the advertisement is passed on whole, not just picked items.
    auto adv = Value::dictionary({{kAdvertisementChannel, Value::integer(int64_t(37))},
                                  {kAdvertisementWlanOn, Value(true)},
                                  {"kAdvertisementLocalName", Value("porch-lamp")}});
    // Posts the notification directly, so that a packet shorter than the header can be sent. The
    // peripheral and the advertisement are filled in, which leaves the packet as the one thing
    // wrong.
    auto notice = [&](const Bytes& packet) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            "nDBDiscoveredDeviceDomilo", owner.get(),
            Value::dictionary({{kDeviceAdvertisingPacket, Value::data(packet)},
                               {kDevicePeripheral, Value(kAccessory)}, {kDeviceAdvertisingData, adv}}));
        drain();
    };
    // Only a direct call reaches an object that is not scanning: it subscribes when it starts.
    auto idle = NBLDomilo::initWithConnection(nullptr, "idleclient");
    // The entry itself is well formed, so the log line can come from nothing but the missing scan.
    idle->foundDevice({"nDBDiscoveredDeviceDomilo", nullptr, Value::dictionary({{kDeviceAdvertisingPacket, Value::data(entry)}})});
    EXPECT_TRUE(log->has("Domilo devices found while scanning wasn't running"));
    request(client, "kDomiloStartScanning");
    drain();
    client.received.clear();
    // Three bytes are one short of the header, so the entry is logged and dropped before anything
    // is sent to the client.
    notice({0x1B, 0x0E, 6});
    EXPECT_TRUE(log->has("Domilo: Minimum advertisement data length expected: 4, received: 3 for process: wristclient"));
    EXPECT_TRUE(client.received.empty());
    // The same kind of entry now takes the full path from the central to the client, and the event
    // must carry the peripheral's UUID as text.
    owner->didDiscoverPeripheral(*kestros::UUID::parse(kAccessory), entry, adv, -48);
    drain();
    ASSERT_EQ(events(client), (std::vector<std::string>{"kDomiloDiscoveredDevice"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(client.received[0], "kPuckUUID"), kAccessory);
    auto got = q::qpc_dictionary_get_value(client.received[0], "kDomiloAdvertisingData");
    ASSERT_TRUE(got);
    EXPECT_EQ(q::qpc_dictionary_get_int64(got, kAdvertisementChannel), 37);
    EXPECT_EQ(q::qpc_dictionary_get_int64(got, kAdvertisementWlanOn), 1);  // booleans travel as numbers
    EXPECT_STREQ(q::qpc_dictionary_get_string(got, "kAdvertisementLocalName"), "porch-lamp");
    // The client gone ends its rule.
    q::qpc_connection_cancel(client.connection);
    // No stop was sent, so the rule and the rate type checked below are removed by the lost
    // connection alone.
    client.connection = nullptr;
    drain();
    EXPECT_FALSE(rule());
    EXPECT_TRUE(rates().empty());
    EXPECT_TRUE(log->has("wristclient's NBLDomilo connection died"));
}

}  // namespace
}  // namespace nearbeld

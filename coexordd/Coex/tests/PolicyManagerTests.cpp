// The policy manager over real controllers: the coexistence band and condition, what a band-7
// link makes it push to the baseband and to Wi-Fi, the operator's WCI-2 switch, sessions of
// kinds it does not hold, error reports and the monitor counters, and what a powered, connected
// Bluetooth stack is given.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/TelephonyCenter.h"

namespace q = kestros::qpc;
namespace cx = coexordd;
using kestros::plist::Value;
using namespace coexordd_testing;

namespace {

const LTELink kBand7 = {2535000, 20e6, 2655000, 20e6};

class PolicyManagerTest : public PolicyTest {
protected:
    q::qpc_object_t lastOf(const Client& c, uint64_t id) const {
        q::qpc_object_t found;
        for (const auto& m : *c.received)
            if (q::qpc_dictionary_get_uint64(m, "kMessageId") == id) found = q::qpc_dictionary_get_value(m, "kMessageArgs");
        return found;
    }
    // A Bluetooth stack: powered, then with a phone connected and, optionally, a hands-free call.
    Client poweredBluetooth(bool handsFree) {
        Client bt = registered(4);
        auto args = [](std::initializer_list<std::pair<const char*, uint64_t>> values) {
            q::qpc_object_t d = q::qpc_dictionary_create();
            for (const auto& [k, v] : values) q::qpc_dictionary_set_uint64(d, k, v);
            return d;
        };
        bt.send(506, args({{"kCXNBTLocalDeviceState", 1}}));
        q::qpc_object_t connect = args({{"kCXNBTConnectionConfiguration_EventId", 11},
                                        {"kCXNBTConnectionConfiguration_Result", 0},
                                        {"kCXNBTConnectionConfiguration_ServiceId", 4},
                                        {"kCXNBTConnectionConfiguration_Role", 1}});
        q::qpc_dictionary_set_string(connect, "kCXNBTConnectionConfiguration_Address", "4c:0a:12:7e:33:01");
        bt.send(500, connect);
        if (handsFree)
            bt.send(501, args({{"kCXNBTAudioConfiguration_Type", 1},
                               {"kCXNBTAudioConfiguration_PacketType", 5},
                               {"kCXNBTAudioConfiguration_ConnectionState", 1}}));
        drain();
        return bt;
    }
    void setDisableCoex(std::optional<Value> v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(kCXNDisableCoexKey, std::move(v), kCXNOperatorDomain));
        ASSERT_TRUE(kestros::prefs::appSynchronize(kCXNOperatorDomain));
    }
};

TEST_F(PolicyManagerTest, WithoutClientsThereIsNoBandAndNoCondition) {
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBandNone);
    EXPECT_FALSE(manager().isInCoexCondition());
    EXPECT_EQ(manager().wci2CoexPolicy(), 0xDBu);
    EXPECT_EQ(manager().activePolicies(),
              (std::set<std::string>{"WCI2Mode", "IMD2ForGPS", "SARMitigation", "ThirdFoForWiFi", "IMD3ForCell"}));
    EXPECT_TRUE(logs().contains("DisableCoex not found in com.quillon.operator"));
    EXPECT_TRUE(logs().contains("Active CXO Policies on this platform (6) is Coex :1 iRAT:1"));
    // A Wi-Fi client without a cellular one: WCI-2 off everywhere, so the driver's first setting is [0].
    registered(1);
    ASSERT_FALSE(wifiService->writes.empty());
    EXPECT_EQ(wifiService->writes[0].key, "MWS_Coex_Enabled_Channels");
    EXPECT_EQ(wifiService->writes[0].value, channelListValue({0}));
    EXPECT_TRUE(logs().contains("Handle Controller avaliability for CXNWiFi"));
}

TEST_F(PolicyManagerTest, ABand7LinkGivesWiFiItsAvoidedAndWCI2ChannelsAndTheBasebandItsPolicy) {
    Client wifi = registered(1);
    Client cell = registered(3);
    wifiService->writes.clear();
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBand7);
    EXPECT_TRUE(manager().isInCoexCondition());
    // IMD3 hits 1 to 9, band 7's own list is 11 to 13, and 11 goes to keep a hotspot channel.
    ASSERT_TRUE(wifiService->last("MWS_Blacklisted_Channels"));
    EXPECT_EQ(*wifiService->last("MWS_Blacklisted_Channels"), channelListValue({1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
    ASSERT_TRUE(wifiService->last("MWS_Coex_Enabled_Channels"));
    EXPECT_EQ(*wifiService->last("MWS_Coex_Enabled_Channels"), channelListValue({11, 12, 13}));
    ASSERT_TRUE(wifiService->last("MWS_WLAN_RX_PRI_THRESHOLD"));
    EXPECT_EQ(*wifiService->last("MWS_WLAN_RX_PRI_THRESHOLD"), Value(int64_t(2)));
    EXPECT_EQ(wifiService->count("MWS_Blacklisted_Channels"), 1u);

    q::qpc_object_t mode = lastOf(cell, 1205);
    ASSERT_TRUE(mode);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mode, "kCXNCelluarSetWCI2Mode_Policy"), 0x1DBu);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mode, "kCXNCellularSetWCI2Mode_RB_Threshold"), 37u);
    EXPECT_EQ(manager().preferredBTAFHMap(), manager().getPlatformInfo().cxoCoexBTB7AFHMap());
    EXPECT_EQ(manager().preferredBTRole(), 255);

    // The same link again changes nothing on the wire.
    size_t writes = wifiService->writes.size(), received = cell.received->size();
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_EQ(wifiService->writes.size(), writes);
    EXPECT_EQ(cell.received->size(), received);

    // The link leaves the band: the lists go back and WCI-2 goes off.
    cell.send(300, networkConfigArgs({1950000, 10e6, 2140000, 10e6}));
    drain();
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBandNone);
    EXPECT_EQ(*wifiService->last("MWS_Coex_Enabled_Channels"), channelListValue({0}));
    EXPECT_EQ(q::qpc_dictionary_get_uint64(lastOf(cell, 1205), "kCXNCelluarSetWCI2Mode_Policy"), 0x100u);
    (void)wifi;
}

TEST_F(PolicyManagerTest, TheBandDecidesTheRBThresholdAndTheBluetoothRole) {
    struct Case {
        const char* name;
        LTELink link;
        int64_t band, rb;
        uint8_t role;
    };
    const char* tdd = "kCXNCellularNetworkConfiguration_TTDUL_DL";
    const Case cases[] = {
        {"band 7", kBand7, cx::kCoexBand7, 37, 255},
        {"band 40 A", {2350000, 20e6, 2350000, 20e6, tdd}, cx::kCoexBand40A, 41, 0},
        {"band 40 B", {2360000, 20e6, 2360000, 20e6, tdd}, cx::kCoexBand40B, 37, 0},
        {"band 41 A2", {2505000, 10e6, 2505000, 10e6, tdd}, cx::kCoexBand41A2, 37, 255},
        {"no band", {1950000, 10e6, 2140000, 10e6}, cx::kCoexBandNone, 37, 255},
    };
    Client cell = registered(3);
    for (const Case& c : cases) {
        cell.send(300, networkConfigArgs(c.link));
        drain();
        EXPECT_EQ(manager().getCellularCoexBand(), c.band) << c.name;
        EXPECT_EQ(manager().getCellularController()->rbThreshold(), c.rb) << c.name;
        EXPECT_EQ(manager().preferredBTRole(), c.role) << c.name;
    }
}

TEST_F(PolicyManagerTest, TheOperatorSwitchIsReadAtStartAndOnEachNewOperatorOnTheServerQueue) {
    setDisableCoex(Value(true));
    installRealManager();
    EXPECT_TRUE(manager().isWCI2DisabledForOperator());
    EXPECT_EQ(manager().wci2CoexPolicy(), 0u);
    EXPECT_TRUE(manager().isActivePolicy("WCI2Mode"));
    EXPECT_TRUE(logs().contains("WCI2 Policy For Operator = 1"));

    // Still true: nothing changes.
    kestros::notify::notify_post(kFNKCarrierSettingsNewCarrierNotification);
    drain();
    EXPECT_TRUE(logs().contains("New WCI2 Disabled For Operator = 1"));
    EXPECT_FALSE(logs().contains("Coex Disable Policy Changed"));

    Client cell = registered(3);
    setDisableCoex(Value(false));
    manager().updateOnOperatorBundleChanged();
    // Queued: nothing has changed until the server queue runs it.
    EXPECT_TRUE(manager().isWCI2DisabledForOperator());
    drain();
    EXPECT_FALSE(manager().isWCI2DisabledForOperator());
    EXPECT_EQ(manager().wci2CoexPolicy(), 0xDBu);
    EXPECT_TRUE(logs().contains("Enabling back WCI2"));
    EXPECT_TRUE(logs().contains("Cellular network cellularCoexBand = 5"));

    // A value of another type counts as not disabled; an absent key as well, logged.
    setDisableCoex(Value("YES"));
    manager().updateOnOperatorBundleChanged();
    drain();
    EXPECT_FALSE(manager().isWCI2DisabledForOperator());
    setDisableCoex(Value(true));
    manager().updateOnOperatorBundleChanged();
    drain();
    EXPECT_TRUE(logs().contains("Disabling WCI2"));
    EXPECT_FALSE(manager().isActivePolicy("WCI2Mode"));
    EXPECT_EQ(manager().wci2CoexPolicy(), 0u);
    setDisableCoex(std::nullopt);
    manager().updateOnOperatorBundleChanged();
    drain();
    EXPECT_TRUE(logs().contains("<COEX_Error>: DisableCoex not found in com.quillon.operator"));
    EXPECT_TRUE(manager().isActivePolicy("WCI2Mode"));
    (void)cell;
}

TEST_F(PolicyManagerTest, AKindItDoesNotHoldChangesNoReference) {
    Client cell = registered(3);
    auto held = manager().getCellularController();
    manager().updateControllerSession(nullptr, 20);
    drain();
    EXPECT_TRUE(logs().contains("Handle Controller avaliability for INVALID_PROC_ID!!!"));
    EXPECT_EQ(manager().getCellularController(), held);
    q::qpc_connection_cancel(cell.connection);
    drain();
    EXPECT_FALSE(manager().getCellularController());
}

TEST_F(PolicyManagerTest, ConditionsAndErrorsReachTheMonitorCounters) {
    auto& recorder = kestros::metrics::recorder();
    recorder.clear();
    Client wifi = registered(1);
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    manager().handleErrorReport(kCXNConditionWiFi);
    drain();
    auto counters = recorder.counters();
    EXPECT_GE(counters["com.quillon.ltecoex.wifi"], 1);
    EXPECT_GE(counters["com.quillon.ltecoex.band.B7"], 1);
    EXPECT_EQ(counters["com.quillon.ltecoex.error.wifi"], 1);
    EXPECT_EQ(counters["com.quillon.ltecoex.band.error.B7"], 1);
    EXPECT_TRUE(logs().contains("Error Report in CoexCondition:2"));
    (void)wifi;
}

TEST_F(PolicyManagerTest, AVideoCallIsAskedForItsConfigurationAndLeftUnthrottledWithoutAHandsFreeLink) {
    Client vsr = registered(2);
    // Its registration asks the call for its configuration.
    EXPECT_EQ(vsr.receivedIds(), std::vector<uint64_t>{1100});
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_TRUE(logs().contains("Current radio states are BT OFF, WiFi OFF, VSR ON"));
    // In the band but with no hands-free Bluetooth link: the rate stays unthrottled (0).
    EXPECT_EQ(manager().getVSRController()->currentBitRate(), 0u);
    EXPECT_EQ(vsr.receivedIds(), std::vector<uint64_t>{1100});
    EXPECT_TRUE(logs().contains("Already at VSR Rate :0"));
}

TEST_F(PolicyManagerTest, ACellularLinkGivesAConnectedBluetoothStackItsBandsMapWCI2MWSAndRole) {
    Client bt = poweredBluetooth(false);
    ASSERT_EQ(manager().getBTController()->getBTState(), 2);
    // Powered: WCI-2 off, the default map, the MWS signalling; no link, so no MWS channel.
    EXPECT_FALSE(manager().getBTController()->btWCI2State());
    EXPECT_FALSE(lastOf(bt, 1413));
    EXPECT_TRUE(lastOf(bt, 1408));
    EXPECT_TRUE(lastOf(bt, 1412));
    EXPECT_FALSE(lastOf(bt, 1410));
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    const cx::CXN_AFHMap& b7 = manager().getPlatformInfo().cxoCoexBTB7AFHMap();
    q::qpc_object_t sent = lastOf(bt, 1408);
    const void* map = q::qpc_data_get_bytes_ptr(sent);
    const size_t length = q::qpc_data_get_length(sent);
    ASSERT_TRUE(map);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(map), static_cast<const uint8_t*>(map) + length),
              std::vector<uint8_t>(b7.begin(), b7.end()));
    EXPECT_EQ(q::qpc_dictionary_get_uint64(lastOf(bt, 1413), "kCXNBTSetWCI2Mode_SendMessage"), 255u);
    q::qpc_object_t mws = lastOf(bt, 1410);
    ASSERT_TRUE(mws);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mws, "kCXNBTSetMWSChannelParameters_Enable"), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mws, "kCXNBTSetMWSChannelParameters_RxCenterFrequency"), 2655u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mws, "kCXNBTSetMWSChannelParameters_TxCenterFrequency"), 2535u);
    EXPECT_TRUE(lastOf(bt, 1411));
    EXPECT_TRUE(manager().getBTController()->btWCI2State());

    // Out of the band: the MWS channel and WCI-2 go off again.
    cell.send(300, networkConfigArgs({1950000, 10e6, 2140000, 10e6}));
    drain();
    EXPECT_EQ(q::qpc_dictionary_get_uint64(lastOf(bt, 1410), "kCXNBTSetMWSChannelParameters_Enable"), 0u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(lastOf(bt, 1413), "kCXNBTSetWCI2Mode_SendMessage"), 0u);
    EXPECT_FALSE(manager().getBTController()->btWCI2State());

    // A band 40 link wants the central role of the phone's link, which is peripheral: a switch.
    EXPECT_FALSE(lastOf(bt, 1407));
    cell.send(300, networkConfigArgs({2350000, 20e6, 2350000, 20e6, "kCXNCellularNetworkConfiguration_TTDUL_DL"}));
    drain();
    EXPECT_TRUE(lastOf(bt, 1407));
    EXPECT_EQ(manager().getBTController()->requestedRole(), 0);
}

TEST_F(PolicyManagerTest, AVideoCallWithAHandsFreeLinkInTheBandIsThrottled) {
    Client vsr = registered(2);
    Client bt = poweredBluetooth(true);
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_TRUE(logs().contains("Current radio states are BT ON : HFP, WiFi OFF, VSR ON"));
    EXPECT_EQ(manager().getVSRController()->currentBitRate(), manager().getPlatformInfo().getThrottledVSRrate());
    EXPECT_NE(manager().getVSRController()->currentBitRate(), 0u);
    (void)vsr;
    (void)bt;
}

}  // namespace

// The policy manager over real controllers: the coexistence band and condition, what a band-7
// link makes it push to the baseband and to Wi-Fi, the operator's WCI-2 switch, sessions of
// kinds it does not hold, error reports and the monitor counters, and what a powered, connected
// Bluetooth stack is given.
#include <functional>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/telephony/TelephonyCenter.h"

namespace q = kestros::qpc;
namespace cx = coexordd;
using kestros::plist::Value;
using namespace coexordd_testing;

namespace {

// Centre frequencies are in kHz and bandwidths in Hz, uplink first. The uplink therefore covers
// 2525 to 2545 MHz and the downlink 2645 to 2665 MHz; the transmit power test depends on that
// lower uplink edge as well as on the band.
const LTELink kBand7 = {2535000, 20e6, 2655000, 20e6};

// PolicyTest::SetUp has installed a real manager and started the server before each test body, so
// a test begins with no client and no link. What Wi-Fi is told is read from wifiService, and what
// the other radios are told from each Client's received list.
class PolicyManagerTest : public PolicyTest {
protected:
    // Goes through the whole received list and overwrites found at each match, so the newest
    // message with that id wins. The result is empty when no such message came, which the tests
    // use to show that nothing was sent.
    q::qpc_object_t lastOf(const Client& c, uint64_t id) const {
        q::qpc_object_t found;
        for (const auto& m : *c.received)
            if (q::qpc_dictionary_get_uint64(m, "kMessageId") == id) found = q::qpc_dictionary_get_value(m, "kMessageArgs");
        return found;
    }
    // A Bluetooth stack: powered, then with a phone connected and, optionally, a hands-free call.
    Client poweredBluetooth(bool handsFree) {
        Client bt = registered(4);
        // Writes unsigned integers only, which is why the address string is added to the connect
        // dictionary separately.
        auto args = [](std::initializer_list<std::pair<const char*, uint64_t>> values) {
            q::qpc_object_t d = q::qpc_dictionary_create();
            for (const auto& [k, v] : values) q::qpc_dictionary_set_uint64(d, k, v);
            return d;
        };
        bt.send(506, args({{"kCXNBTLocalDeviceState", 1}}));
        // Role 1 matters to the band 40 step of the Bluetooth test: the manager prefers role 0
        // there, so this link has to be switched.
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
        // One drain covers all the messages sent above, so the caller gets a stack whose power,
        // link and optional call have already been handled.
        drain();
        return bt;
    }
    // Passing nullopt removes the key. The helper only writes the preference: a running manager
    // sees it after the carrier notification or updateOnOperatorBundleChanged(), followed by a
    // drain. A failing ASSERT here leaves this helper, not the calling test.
    void setDisableCoex(std::optional<Value> v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(kCXNDisableCoexKey, std::move(v), kCXNOperatorDomain));
        ASSERT_TRUE(kestros::prefs::appSynchronize(kCXNOperatorDomain));
    }
};

TEST_F(PolicyManagerTest, WithoutClientsThereIsNoBandAndNoCondition) {
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBandNone);
    EXPECT_FALSE(manager().isInCoexCondition());
    EXPECT_EQ(manager().wci2CoexPolicy(), 0xDBu);
    // Compares the whole set, so a policy added to or dropped from the platform's defaults fails
    // here too.
    EXPECT_EQ(manager().activePolicies(),
              (std::set<std::string>{"WCI2Mode", "IMD2ForGPS", "SARMitigation", "ThirdFoForWiFi", "IMD3ForCell"}));
    EXPECT_TRUE(logs().contains("DisableCoex not found in com.quillon.operator"));
    EXPECT_TRUE(logs().contains("Active CXO Policies on this platform (6) is Coex :1 iRAT:1"));
    // A Wi-Fi client without a cellular one: WCI-2 off everywhere, so the driver's first setting is [0].
    registered(1);
    // Stops the test before writes[0] is read from an empty list.
    ASSERT_FALSE(wifiService->writes.empty());
    EXPECT_EQ(wifiService->writes[0].key, "MWS_Coex_Enabled_Channels");
    EXPECT_EQ(wifiService->writes[0].value, channelListValue({0}));
    EXPECT_TRUE(logs().contains("Handle Controller avaliability for CXNWiFi"));
}

TEST_F(PolicyManagerTest, ABand7LinkGivesWiFiItsAvoidedAndWCI2ChannelsAndTheBasebandItsPolicy) {
    Client wifi = registered(1);
    Client cell = registered(3);
    // Registration has already written settings to Wi-Fi. Dropping them makes the later last() and
    // count() calls speak of the band 7 link alone.
    wifiService->writes.clear();
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBand7);
    EXPECT_TRUE(manager().isInCoexCondition());
    // IMD3 hits 1 to 9, band 7's own list is 11 to 13, and 11 goes to keep a hotspot channel.
    ASSERT_TRUE(wifiService->last("MWS_Blacklisted_Channels"));
    EXPECT_EQ(*wifiService->last("MWS_Blacklisted_Channels"), channelListValue({1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
    ASSERT_TRUE(wifiService->last("MWS_Coex_Enabled_Channels"));
    // Channel 11 is in this list although it was taken out of the avoided one: Wi-Fi may use it,
    // but with WCI-2 on.
    EXPECT_EQ(*wifiService->last("MWS_Coex_Enabled_Channels"), channelListValue({11, 12, 13}));
    ASSERT_TRUE(wifiService->last("MWS_WLAN_RX_PRI_THRESHOLD"));
    EXPECT_EQ(*wifiService->last("MWS_WLAN_RX_PRI_THRESHOLD"), Value(int64_t(2)));
    // One link message must give one write of the list, not one for each step of the evaluation.
    EXPECT_EQ(wifiService->count("MWS_Blacklisted_Channels"), 1u);

    q::qpc_object_t mode = lastOf(cell, 1205);
    ASSERT_TRUE(mode);
    // 0x1DB is the policy word 0xDB with 0x100 added. Once the link has left the band, 0x100 is
    // sent alone, as checked at the end of this test.
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mode, "kCXNCelluarSetWCI2Mode_Policy"), 0x1DBu);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mode, "kCXNCellularSetWCI2Mode_RB_Threshold"), 37u);
    EXPECT_EQ(manager().preferredBTAFHMap(), manager().getPlatformInfo().cxoCoexBTB7AFHMap());
    EXPECT_EQ(manager().preferredBTRole(), 255);

    // The same link again changes nothing on the wire.
    size_t writes = wifiService->writes.size(), received = cell.received->size();
    // The total counts are compared rather than the last values, because a repeated write of the
    // same value would leave last() unchanged and go unnoticed.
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

// The cases share one cellular client and run in order, so each also tests the change from the
// band before it. The threshold goes 37, 41, 37, 37, 37 and the role 255, 0, 0, 255, 255, which
// shows that values set for band 40 are taken back.
TEST_F(PolicyManagerTest, TheBandDecidesTheRBThresholdAndTheBluetoothRole) {
    struct Case {
        const char* name;
        LTELink link;
        int64_t band, rb;
        uint8_t role;
    };
    // networkConfigArgs() adds an entry under this key when a link names it. The TDD links also
    // use one frequency for both directions.
    const char* tdd = "kCXNCellularNetworkConfiguration_TTDUL_DL";
    // The two band 40 links differ only in their centre: 2350 MHz with 20 MHz covers 2340 to 2360,
    // and 2360 MHz covers 2350 to 2370. That shift alone moves the link from part A to part B and
    // the threshold from 41 to 37.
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
    // The manager installed by SetUp started without this key, so the value is written first and a
    // new manager is then installed to read it at its start.
    setDisableCoex(Value(true));
    installRealManager();
    EXPECT_TRUE(manager().isWCI2DisabledForOperator());
    EXPECT_EQ(manager().wci2CoexPolicy(), 0u);
    // Read at start, the switch sets the policy word to 0 but leaves WCI2Mode in the active set.
    // When it changes at run time, as further down, WCI2Mode leaves the set as well.
    EXPECT_TRUE(manager().isActivePolicy("WCI2Mode"));
    EXPECT_TRUE(logs().contains("WCI2 Policy For Operator = 1"));

    // Still true: nothing changes.
    kestros::notify::notify_post(kFNKCarrierSettingsNewCarrierNotification);
    drain();
    EXPECT_TRUE(logs().contains("New WCI2 Disabled For Operator = 1"));
    // The log is not cleared in this test, so this absence has to be checked before the switch
    // really changes below.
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
    // Disables WCI-2 again so that the removal of the key afterwards has a state to change; from
    // the enabled state an absent key would make no difference.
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
    // Holding the shared pointer keeps the controller alive, so the comparison after the unknown
    // kind is one of identity and cannot be met by a new object at the same address.
    auto held = manager().getCellularController();
    manager().updateControllerSession(nullptr, 20);
    drain();
    EXPECT_TRUE(logs().contains("Handle Controller avaliability for INVALID_PROC_ID!!!"));
    EXPECT_EQ(manager().getCellularController(), held);
    // Ending the session is what makes the manager let go of its controller. The test's own
    // reference in held does not count, since the getter returns the manager's.
    q::qpc_connection_cancel(cell.connection);
    drain();
    EXPECT_FALSE(manager().getCellularController());
}

TEST_F(PolicyManagerTest, ConditionsAndErrorsReachTheMonitorCounters) {
    auto& recorder = kestros::metrics::recorder();
    // The recorder is shared, so counts left by earlier tests are dropped first. This comes before
    // the registrations, because they and the link can already raise counters.
    recorder.clear();
    Client wifi = registered(1);
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    // The report comes while the band 7 link is up. That is why a single report raises two
    // counters, one for the condition and one for the band.
    manager().handleErrorReport(kCXNConditionWiFi);
    drain();
    auto counters = recorder.counters();
    // The condition counters are checked with a lower bound, since each registration or link
    // change may evaluate the condition again. The error counters must be exactly 1 after the one
    // report.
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
    // The list still holds just the first request, so no rate message went to the call.
    EXPECT_EQ(vsr.receivedIds(), std::vector<uint64_t>{1100});
    EXPECT_TRUE(logs().contains("Already at VSR Rate :0"));
}

TEST_F(PolicyManagerTest, ACellularLinkGivesAConnectedBluetoothStackItsBandsMapWCI2MWSAndRole) {
    Client bt = poweredBluetooth(false);
    // The rest of the test needs a stack that is powered and has its link, so a different state
    // stops it here.
    ASSERT_EQ(manager().getBTController()->getBTState(), 2);
    // Powered: WCI-2 off, the default map, the MWS signalling; no link, so no MWS channel.
    EXPECT_FALSE(manager().getBTController()->btWCI2State());
    // WCI-2 was off to begin with, so no message 1413 is sent to say so. After it has been on,
    // switching it off does send one, with the value 0.
    EXPECT_FALSE(lastOf(bt, 1413));
    EXPECT_TRUE(lastOf(bt, 1408));
    EXPECT_TRUE(lastOf(bt, 1412));
    EXPECT_FALSE(lastOf(bt, 1410));
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    const cx::CXN_AFHMap& b7 = manager().getPlatformInfo().cxoCoexBTB7AFHMap();
    // The arguments of message 1408 are a raw data object, not a dictionary, so the map is
    // compared byte by byte with the platform's band 7 map.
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
    // The link's kHz values arrive as MHz, and the phone receives on the downlink: 2655000 becomes
    // 2655 for Rx, and the uplink's 2535000 becomes 2535 for Tx.
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mws, "kCXNBTSetMWSChannelParameters_RxCenterFrequency"), 2655u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(mws, "kCXNBTSetMWSChannelParameters_TxCenterFrequency"), 2535u);
    EXPECT_TRUE(lastOf(bt, 1411));
    EXPECT_TRUE(manager().getBTController()->btWCI2State());

    // Out of the band: the MWS channel and WCI-2 go off again.
    cell.send(300, networkConfigArgs({1950000, 10e6, 2140000, 10e6}));
    drain();
    // The parameters are sent once more with Enable 0, unlike at power-up, when no message 1410 is
    // sent at all.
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

// Counterpart of the unthrottled video call above: the same band and call, but with a hands-free
// link. The cellular link comes last, so the evaluation it starts finds the call and the Bluetooth
// link in place.
TEST_F(PolicyManagerTest, AVideoCallWithAHandsFreeLinkInTheBandIsThrottled) {
    Client vsr = registered(2);
    Client bt = poweredBluetooth(true);
    Client cell = registered(3);
    cell.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_TRUE(logs().contains("Current radio states are BT ON : HFP, WiFi OFF, VSR ON"));
    EXPECT_EQ(manager().getVSRController()->currentBitRate(), manager().getPlatformInfo().getThrottledVSRrate());
    // Without this the test could pass with no throttling, if the platform's throttled rate were
    // itself 0.
    EXPECT_NE(manager().getVSRController()->currentBitRate(), 0u);
    (void)vsr;
    (void)bt;
}

}  // namespace

namespace {

// A second baseband client of the same kind, the Wi-Fi radio's place against the cellular link,
// the operator switch on a platform without WCI-2 and when WCI-2 is switched off.

TEST_F(PolicyManagerTest, AnOlderCellularClientLeavingKeepsTheNewerOnesController) {
    Client first = registered(3);
    auto firstController = manager().getCellularController();
    Client second = registered(3);
    auto secondController = manager().getCellularController();
    ASSERT_TRUE(firstController && secondController);
    // The second registration must have replaced the controller, or the check after the first
    // client leaves would prove nothing. The test holds both pointers, so neither address can be
    // reused.
    ASSERT_NE(firstController, secondController);

    q::qpc_connection_cancel(first.connection);
    drain();
    EXPECT_EQ(manager().getCellularController(), secondController);
    // The client still there is followed.
    second.send(300, networkConfigArgs(kBand7));
    drain();
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBand7);

    q::qpc_connection_cancel(second.connection);
    drain();
    EXPECT_FALSE(manager().getCellularController());
    // The last link reported was band 7, yet the band goes back to none, because it does not
    // outlive the controller that reported it.
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBandNone);
}

TEST_F(PolicyManagerTest, TheBasebandGetsTheLowTxPowerOnlyWithWiFiOn24GHzNearTheBand7LowerEdge) {
    struct Case {
        const char* name;
        LTELink link;
        int32_t wifiState;
        int32_t channel;
        int64_t limit;
    };
    // Both limits come from the platform, and the test stops if they are equal, because the cases
    // could then not tell one from the other.
    const int64_t low = manager().getPlatformInfo().cxoCoexLTEMaxTxPowerLow();
    const int64_t max = manager().getPlatformInfo().cxoCoexLTEMaxTxPowerMax();
    ASSERT_NE(low, max);
    // Low needs three things at once: a band 7 uplink at the edge, association on 2.4 GHz, and
    // channel 11 or above. Most max cases take away one of them, and low cases in between show
    // that the limit moves both ways.
    const Case cases[] = {
        {"2.4 GHz channel 11 at the lower edge", kBand7, cx::kWiFiStateAssociated2G, 11, low},
        {"2.4 GHz channel 10 is not near the edge", kBand7, cx::kWiFiStateAssociated2G, 10, max},
        {"2.4 GHz channel 13 at the lower edge", kBand7, cx::kWiFiStateAssociated2G, 13, low},
        {"associated on 5 GHz", kBand7, cx::kWiFiStateAssociated5G, 36, max},
        {"on but not associated", kBand7, cx::kWiFiStateOn, 11, max},
        {"2.4 GHz channel 12 again at the edge", kBand7, cx::kWiFiStateAssociated2G, 12, low},
        {"band 7 by the downlink alone has no uplink edge", {0, 0, 2640000, 20e6}, cx::kWiFiStateAssociated2G, 12, max},
        {"2.4 GHz channel 11 at the edge once more", kBand7, cx::kWiFiStateAssociated2G, 11, low},
        {"outside band 7", {1950000, 10e6, 2140000, 10e6}, cx::kWiFiStateAssociated2G, 11, max},
    };
    Client wifi = registered(1);
    Client cell = registered(3);
    auto wifiController = manager().getWiFiController();
    auto cellular = manager().getCellularController();
    ASSERT_TRUE(wifiController && cellular);
    for (const Case& c : cases) {
        // Cleared for each case, so the lower edge line checked below must come from this case and
        // not from an earlier low one.
        logs().clear();
        cell.send(300, networkConfigArgs(c.link));
        drain();
        // The Wi-Fi state is given to the controller directly. The link is sent first, so for a
        // moment it is judged with the previous case's Wi-Fi state; only the result after both
        // steps is checked.
        wifiController->WiFiStateChanged(c.wifiState, c.channel);
        drain();
        EXPECT_EQ(cellular->controllerTxPowerLimit(), c.limit) << c.name;
        // The newest message may date from an earlier case when the limit stays the same, as in
        // the two max cases in a row. It must still carry the expected limit.
        q::qpc_object_t mode = lastOf(cell, 1205);
        ASSERT_TRUE(mode) << c.name;
        EXPECT_EQ(int64_t(q::qpc_dictionary_get_uint64(mode, "kCXNCellularSetWCI2Mode_ControllerTxPowerLimit")), c.limit)
            << c.name;
        if (c.limit == low) {
            EXPECT_TRUE(logs().contains("In CoexBand7LowerEdge")) << c.name;
        }
    }
    EXPECT_EQ(manager().getCellularCoexBand(), cx::kCoexBandNone);
    (void)wifi;
}

TEST_F(PolicyManagerTest, WiFiOnAThirdHarmonicChannelGetsTheMediumReceivePriorityThreshold) {
    struct Case {
        const char* name;
        int32_t wifiState;
        int32_t channel;
        bool impacted;
    };
    // The third case has an affected channel number but is on 5 GHz, so the number alone must not
    // raise the threshold.
    const Case cases[] = {
        {"2.4 GHz channel 1", cx::kWiFiStateAssociated2G, 1, true},
        {"2.4 GHz channel 11", cx::kWiFiStateAssociated2G, 11, false},
        {"5 GHz on channel number 1", cx::kWiFiStateAssociated5G, 1, false},
        {"2.4 GHz channel 1 again", cx::kWiFiStateAssociated2G, 1, true},
    };
    const int64_t medium = manager().getPlatformInfo().cxoCoexWiFiPriThresholdMed();
    Client wifi = registered(1);
    Client cell = registered(3);
    auto wifiController = manager().getWiFiController();
    // An uplink of 806 MHz: its third harmonic falls on the lowest 2.4 GHz channels.
    cell.send(300, networkConfigArgs({806000, 10e6, 851000, 10e6}));
    drain();
    // The uplink covers 801 to 811 MHz, and three times that is 2403 to 2433 MHz. Channel 1,
    // centred on 2412 MHz, lies inside; channel 11, at 2462 MHz, lies well above. A list of just 0
    // would mean that no channel is affected.
    ASSERT_NE(manager().wifiBlacklistChannelsFor3Fo(), (cx::CXN_ChannelList{0}));
    ASSERT_EQ(manager().wifiRxPriThreshold(), 0);
    for (const Case& c : cases) {
        // From a state that is not impacted, so that each case starts at the band's threshold 0.
        wifiController->WiFiStateChanged(cx::kWiFiStateOn, 0);
        drain();
        // Cleared after the reset above, which may itself log a threshold of 0 and would spoil the
        // check for that line.
        logs().clear();
        wifiController->WiFiStateChanged(c.wifiState, c.channel);
        drain();
        EXPECT_EQ(manager().wifiRxPriThreshold(), c.impacted ? medium : 0) << c.name;
        EXPECT_EQ(logs().contains("WiFi associated on 3Fo Impacted Channel :" + std::to_string(c.channel)), c.impacted)
            << c.name;
        // The threshold handed to Wi-Fi by the configuration change is already the medium one.
        EXPECT_EQ(logs().contains("Setting Rx Pri Threshold :0"), !c.impacted) << c.name;
        if (c.impacted) {
            EXPECT_EQ(*wifiService->last("MWS_WLAN_RX_PRI_THRESHOLD"), Value(medium)) << c.name;
        }
    }
    (void)wifi;
}

TEST_F(PolicyManagerTest, OnAPlatformWithoutWCI2TheOperatorNotificationOnlyLogs) {
    // This setting and the policy file must both be in place before installRealManager(), because
    // the platform's policies are read while the new manager starts.
    ASSERT_TRUE(kestros::prefs::setAppValue("ConfigInfo", Value::dictionary({{"ConfigEnable", "TRUE"}}), kCXNDebugDomain));
    auto path = kestros::root::path(cx::kCoexPolicyListPath);
    ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()).ok());
    // The file lists SARMitigation alone, so WCI2Mode is not active on this platform.
    ASSERT_TRUE(kestros::plist::writeFile(
                    path,
                    Value::dictionary({{"LTECoex", Value::dictionary({{"ActivePolicies",
                                                                       Value::dictionary({{"SARMitigation", true}})}})}}),
                    kestros::plist::Format::Xml)
                    .ok());
    installRealManager();
    ASSERT_FALSE(manager().getPlatformInfo().isActivePolicy(cx::kPolicyWCI2Mode));
    Client cell = registered(3);
    // Taken after the cellular client has registered and drained, so any later difference can only
    // come from the notification.
    const auto policies = manager().activePolicies();
    const uint64_t word = manager().wci2CoexPolicy();
    const size_t received = cell.received->size();

    setDisableCoex(Value(true));
    kestros::notify::notify_post(kFNKCarrierSettingsNewCarrierNotification);
    drain();
    EXPECT_TRUE(logs().contains("<COEX_Info>: WCI2 is Disabled on Platform"));
    EXPECT_FALSE(logs().contains("New WCI2 Disabled For Operator"));
    EXPECT_FALSE(logs().contains("Coex Disable Policy Changed"));
    // The preference now says true but the flag stays false: without WCI2Mode on the platform, the
    // new value is not taken over.
    EXPECT_FALSE(manager().isWCI2DisabledForOperator());
    EXPECT_EQ(manager().activePolicies(), policies);
    EXPECT_EQ(manager().wci2CoexPolicy(), word);
    EXPECT_EQ(cell.received->size(), received);
}

TEST_F(PolicyManagerTest, WCI2GoesOffAtEachSessionChangeWithoutACellularClientButNotAtItsRegistration) {
    Client wifi = registered(1);
    auto wifiController = manager().getWiFiController();
    ASSERT_TRUE(wifiController);
    // WCI-2 on as if an earlier link had asked for it.
    auto switchOn = [&] {
        // Set on the controller itself, with no link behind it, so the manager has its own reason
        // to switch it off only at a session change. The ASSERT ends this lambda, not the test.
        wifiController->configureWCI2(true, {1, 2});
        drain();
        ASSERT_TRUE(wifiController->wifiWCI2State());
    };
    switchOn();

    Client cell = registered(3);
    EXPECT_TRUE(wifiController->wifiWCI2State());
    EXPECT_EQ(*wifiService->last("MWS_Coex_Enabled_Channels"), channelListValue({1, 2}));
    // With the cellular client there, another registration leaves WCI-2 as it is.
    Client bt = registered(4);
    EXPECT_TRUE(logs().contains("<COEX_Trace>: BT Registered"));
    EXPECT_TRUE(wifiController->wifiWCI2State());

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Declared before the steps because their lambdas capture it by reference: the second step
    // fills it and the third cancels that same connection, so their order matters.
    Client vsr;
    const Step steps[] = {
        {"the cellular client leaves", [&] { q::qpc_connection_cancel(cell.connection); }},
        {"a video-call client registers", [&] { vsr = connect({2}); vsr.registerAs(2); }},
        {"the video-call client leaves", [&] { q::qpc_connection_cancel(vsr.connection); }},
        {"the Bluetooth client leaves", [&] { q::qpc_connection_cancel(bt.connection); }},
    };
    for (const Step& s : steps) {
        // Each step leaves WCI-2 off, so it is switched on again first; otherwise the later steps
        // would pass without doing anything.
        switchOn();
        s.change();
        drain();
        EXPECT_FALSE(wifiController->wifiWCI2State()) << s.name;
        EXPECT_EQ(*wifiService->last("MWS_Coex_Enabled_Channels"), channelListValue({0})) << s.name;
    }
    (void)wifi;
}

}  // namespace

// The Wi-Fi controller between the policy manager and the Wi-Fi manager client: its state
// reports, and the settings it forwards to the client only when they change.
#include <gtest/gtest.h>

#include <functional>

#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"
#include "kestros/dispatch/Queue.h"

namespace cx = coexordd;
using kestros::plist::Value;
using namespace coexordd_testing;

namespace {

// Works on the manager's own Wi-Fi controller with a recording client behind it:
// wifiService->writes lists each setting that got through, in order, so a suppressed repeat shows
// as a missing entry.
class WiFiControllerTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        client = registered(1);
        wifi = manager().getWiFiController();
        ASSERT_TRUE(wifi);
        // Settings written while the client registered are dropped, so that each test counts its
        // own writes from zero.
        wifiService->writes.clear();
    }
    // Reduces the writes to their keys, keeping order and repeats, so one comparison checks what
    // was sent, in which order and that nothing else was.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& w : wifiService->writes) out.push_back(w.key);
        return out;
    }
    Client client;
    std::shared_ptr<CXN_WiFiController> wifi;
};

TEST_F(WiFiControllerTest, StateReportsTellThePolicyManagerOnlyOfChanges) {
    struct Step {
        // The first two fields are the report passed in; the rest are the values expected after
        // it, and told says whether the policy manager reacts.
        int32_t state, channel;
        int32_t radio, associated, hotspot;
        bool told;
    };
    const Step steps[] = {
        {2, 11, 2, 11, 0, true},
        {2, 11, 2, 11, 0, false},
        // Access-point mode keeps the association channel.
        {4, 6, 4, 11, 6, true},
        // The stored association channel differs, so each such report counts as a change.
        {4, 6, 4, 11, 6, true},
        // Link loss clears both channels.
        {1, 0, 1, 0, 0, true},
    };
    // Both lines may already be in the log from the setup, so the counts are taken first and only
    // the difference is checked.
    size_t before = logs().count("Updating Policy for WiFi Power State");
    size_t configured = logs().count("Configuring WiFi Channels for Cell-Band");
    size_t told = 0;
    for (const Step& s : steps) {
        size_t events = logs().count("Wifi State");
        wifi->WiFiStateChanged(s.state, s.channel);
        drain();
        // The state line is logged for each report, changed or not; only the reaction of the
        // policy manager depends on a change.
        EXPECT_EQ(logs().count("Wifi State"), events + 1);
        EXPECT_EQ(wifi->getRadioState(), s.radio);
        EXPECT_EQ(wifi->getWiFiAssociatedChannel(), s.associated);
        EXPECT_EQ(wifi->hsChannel(), s.hotspot);
        told += s.told;
    }
    EXPECT_TRUE(logs().contains("AP Mode Channel = 6"));
    // Event 100 runs the Wi-Fi configuration change, not the power-state reaction.
    EXPECT_EQ(logs().count("Updating Policy for WiFi Power State"), before);
    // Four of the five steps count as a change; the exact repeat of state 2 on channel 11 is the
    // one that does not.
    EXPECT_EQ(logs().count("Configuring WiFi Channels for Cell-Band"), configured + told);
}

TEST_F(WiFiControllerTest, ListsAndThresholdsAreForwardedOnceEach) {
    wifi->setChannelMapToAvoid({1, 6});
    wifi->setChannelMapToAvoid({1, 6});
    wifi->setWiFiRxPriorityThreshold(2);
    wifi->setWiFiRxPriorityThreshold(2);
    // WCI-2 on with the list already there changes only the flag.
    wifi->configureWCI2(true, {0});
    EXPECT_TRUE(wifi->wifiWCI2State());
    wifi->configureWCI2(true, {11, 12, 13});
    // Switching the mode off is still written the first time, although nothing was switched on
    // before; the repeat is dropped.
    wifi->setTDDModeWithLTE(false, {0});
    wifi->setTDDModeWithLTE(false, {0});
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_Blacklisted_Channels", "MWS_WLAN_RX_PRI_THRESHOLD",
                                                "MWS_Coex_Enabled_Channels", "MWS_SET_LTE_TDD_MODE"}));
    EXPECT_EQ(wifiService->writes[0].value, channelListValue({1, 6}));
    EXPECT_EQ(wifiService->writes[2].value, channelListValue({11, 12, 13}));
    EXPECT_TRUE(logs().contains("Already Blacklisted channels"));
}

TEST_F(WiFiControllerTest, AntennaConfigurationsBecomeCommandWords) {
    // Each setting takes four bits and 255 becomes 3. From the lowest digit up, the word holds 2G
    // core 0 (0), 5G core 0 (255, so 3), 2G core 1 (1) and 5G core 1 (2), which gives 2130; the
    // upper four digits stay 3.
    EXPECT_EQ(CXN_WiFiController::antennaCommandWord({{0, 1}, {255, 2}}), 0x33332130u);
    EXPECT_EQ(CXN_WiFiController::antennaCommandWord({{255, 255}, {255, 255}}), 0x33333333u);
    // The start value is no preference: sending it first sends nothing.
    wifi->updateAntennaPreference({{255, 255}, {255, 255}}, 5);
    EXPECT_TRUE(wifiService->writes.empty());
    wifi->updateAntennaPreference({{0, 1}, {255, 2}}, 5);
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_SWDIV_RX_POLICY", "MWS_SWDIV_TX_POLICY", "MWS_SWDIV_TX_POLICY",
                                                "MWS_SWDIV_RX_POLICY", "MWS_SWDIV_CELL_POLICY"}));
    // The receive policy is first set to no preference, 0x33333333, before the new word goes out;
    // the cell policy comes last.
    EXPECT_EQ(wifiService->writes[0].value, Value(int64_t(0x33333333)));
    EXPECT_EQ(wifiService->writes[2].value, Value(int64_t(0x33332130)));
    EXPECT_EQ(wifiService->writes[4].value, Value(int64_t(5)));
    wifiService->writes.clear();
    // Going back to no preference is a change now, because 0x33332130 was sent before. It takes
    // just one receive and one transmit write, with no cell policy.
    wifi->updateAntennaPreference({{255, 255}, {255, 255}}, 5);
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_SWDIV_RX_POLICY", "MWS_SWDIV_TX_POLICY"}));
    wifiService->writes.clear();
    wifi->updateAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000});
    // The second identical selection is dropped, so one write remains.
    wifi->updateAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000});
    EXPECT_EQ(keys(), std::vector<std::string>{"MWS_ANTENNA_SELECTION"});
}

TEST_F(WiFiControllerTest, ScanProtectionGoesOutOncePerPowerCycle) {
    const std::vector<cx::CXN_ChannelList> channels = {{1}, {6}, {11}};
    wifi->setScanFrequencyProtectionChannels(channels);
    wifi->setScanFrequencyProtectionChannels(channels);
    // Each channel list is a write of its own: three lists give three writes, and the repeated
    // call adds none.
    EXPECT_EQ(wifiService->count("MWS_SCAN_FREQ"), 3u);
    // Reporting the power state that already holds must not re-arm the sending, so the count stays
    // at 3.
    wifi->powerStateChanged(true);  // already on
    wifi->setScanFrequencyProtectionChannels(channels);
    EXPECT_EQ(wifiService->count("MWS_SCAN_FREQ"), 3u);
    wifi->powerStateChanged(false);
    // Only a real off and on lets the same lists go out again: 3 + 3 = 6.
    wifi->powerStateChanged(true);
    wifi->setScanFrequencyProtectionChannels(channels);
    EXPECT_EQ(wifiService->count("MWS_SCAN_FREQ"), 6u);
    EXPECT_TRUE(logs().contains("WiFi Power State changed to 0"));
}

TEST_F(WiFiControllerTest, WithoutAClientNothingIsStoredOrSent) {
    wifi->setWiFiService(nullptr);
    wifi->setChannelMapToAvoid({1, 6});
    wifi->configureWCI2(true, {11});
    EXPECT_TRUE(logs().contains("Service not initialized yet, cant set WCI2ChannelMap"));
    EXPECT_FALSE(wifi->getWiFiState());
    wifi->setWiFiService(wifiService);
    // This is the same list as in the call without a client. Had that call stored it, this one
    // would be dropped as a repeat. The single key below also shows that setting the client
    // replays nothing by itself.
    wifi->setChannelMapToAvoid({1, 6});
    EXPECT_EQ(keys(), std::vector<std::string>{"MWS_Blacklisted_Channels"});
    client.send(42);
    drain();
    EXPECT_TRUE(logs().contains("WiFi: Unhandled Message"));
    EXPECT_EQ(wifi->description(), "WiFi :recording Wi-Fi client");
}

TEST_F(WiFiControllerTest, AnErrorReportCountsForWiFi) {
    wifi->WiFiErrorReport();
    drain();
    EXPECT_TRUE(logs().contains("Error Report in CoexCondition:2"));
}

TEST_F(WiFiControllerTest, QueriesFollowTheReportedState) {
    struct Case {
        int32_t state, channel;
        // The expected nearB7 turns true between channel 10 and channel 11 and is also true for
        // channel 149.
        bool on2G, on5G, nearB7;
    };
    const Case cases[] = {
        {2, 11, true, false, true},
        {2, 10, true, false, false},
        {3, 149, false, true, true},
        {1, 0, false, false, false},
        // Access-point mode keeps the association channel of the last report.
        {4, 6, false, false, false},
    };
    for (const Case& c : cases) {
        wifi->WiFiStateChanged(c.state, c.channel);
        // The queries are read without drain(), so a report must take effect before
        // WiFiStateChanged returns.
        EXPECT_EQ(wifi->isAssociatedOn2G(), c.on2G) << c.state << "/" << c.channel;
        EXPECT_EQ(wifi->isAssociatedOn5G(), c.on5G) << c.state << "/" << c.channel;
        EXPECT_EQ(wifi->isNearB7LowerEdge(), c.nearB7) << c.state << "/" << c.channel;
    }
    drain();
    wifiService->powered = false;
    wifiService->associated = true;
    // Power and plain association are asked of the client, not taken from the last report:
    // isAssociated() is true here although the last report left both band queries false. Without a
    // client it is false.
    EXPECT_FALSE(wifi->getWiFiState());
    EXPECT_TRUE(wifi->isAssociated());
    wifi->setWiFiService(nullptr);
    EXPECT_FALSE(wifi->isAssociated());
    EXPECT_EQ(wifi->description(), "WiFi :(null)");
}

// Without a client a command neither sends nor remembers: once the client is there, the same
// value goes out.
TEST_F(WiFiControllerTest, CommandsWithoutAClientAreNotRemembered) {
    struct Case {
        // The key must be written exactly once by the command. That is why the antenna case
        // watches MWS_SWDIV_CELL_POLICY: the receive and transmit policies are written twice in
        // one update.
        const char* key;
        std::function<void()> command;
    };
    const Case cases[] = {
        {"MWS_Blacklisted_Channels", [&] { wifi->setChannelMapToAvoid({1, 6}); }},
        {"MWS_Coex_Enabled_Channels", [&] { wifi->setWCI2ChannelMap({11}); }},
        {"MWS_WLAN_RX_PRI_THRESHOLD", [&] { wifi->setWiFiRxPriorityThreshold(2); }},
        {"MWS_SWDIV_CELL_POLICY", [&] { wifi->updateAntennaPreference({{0, 1}, {255, 2}}, 5); }},
        {"MWS_ANTENNA_SELECTION", [&] { wifi->updateAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000}); }},
        {"MWS_SCAN_FREQ", [&] { wifi->setScanFrequencyProtectionChannels({{1}}); }},
        {"MWS_SET_LTE_TDD_MODE", [&] { wifi->setTDDModeWithLTE(true, {1, 2}); }},
    };
    for (const Case& c : cases) {
        wifi->setWiFiService(nullptr);
        c.command();
        wifi->setWiFiService(wifiService);
        // The writes are not cleared between cases; counting by key keeps them apart, since no key
        // appears in two cases.
        EXPECT_EQ(wifiService->count(c.key), 0u) << c.key;
        c.command();
        EXPECT_EQ(wifiService->count(c.key), 1u) << c.key;
    }
}

TEST_F(WiFiControllerTest, TheTDDModeSendsItsListAndOffAsNoChannel) {
    wifi->setTDDModeWithLTE(true, {1, 2, 3});
    wifi->setTDDModeWithLTE(true, {1, 2, 3});
    // Off is sent as the list {0} whatever list is passed in, as tdd(1) shows.
    wifi->setTDDModeWithLTE(false, {1, 2, 3});
    ASSERT_EQ(wifiService->count("MWS_SET_LTE_TDD_MODE"), 2u);
    // Picks the i-th write of this key alone; at() throws on a bad index instead of reading past
    // the end.
    auto tdd = [&](size_t i) {
        std::vector<Value> values;
        for (const auto& w : wifiService->writes)
            if (w.key == "MWS_SET_LTE_TDD_MODE") values.push_back(w.value);
        return values.at(i);
    };
    EXPECT_EQ(tdd(0), channelListValue({1, 2, 3}));
    EXPECT_EQ(tdd(1), channelListValue({0}));
    EXPECT_TRUE(logs().contains("Setting WiFi-LTE CDRX TDD Mode: 1"));
    EXPECT_TRUE(logs().contains("Setting WiFi-LTE CDRX TDD Mode: 0"));
}

TEST_F(WiFiControllerTest, EachStepLogsItsLine) {
    wifi->configureWCI2(true, {11, 12});
    wifi->configureWCI2(false, {0});
    // The call before has already stored {0}, so this one takes the branch that logs "Already Coex
    // Enabled on channels".
    wifi->setWCI2ChannelMap({0});
    wifi->setChannelMapToAvoid({1, 6});
    wifi->updateAntennaPreference({{0, 1}, {255, 2}}, 5);
    // Has to be the first report of the test, because the expected line names state 0 and channel
    // 0 as the old values.
    wifi->WiFiStateChanged(2, 11);
    client.send(42);
    drain();
    // The four command lines show the word growing by one digit per step, from 0x33330000 to
    // 0x33332130. Lines ending in a space or colon are matched without the values that follow.
    for (const char* line : {"WiFi controller init ", "Set WiFi WCI2 to : Enable", "Set WiFi WCI2 to : Disable",
                             "Setting LTE Coex enabled channel map: ", "Already Coex Enabled on channels",
                             "Setting LTE blacklist channel map: ", "Setting WiFi Antenna Config: ",
                             "2G Core 0 config Command = 0x33330000 Antenna Config = ",
                             "5G Core 0 config Command = 0x33330030", "2G Core 1 config Command = 0x33330130",
                             "5G Core 1 config Command = 0x33332130",
                             "Wifi State 0 and Channel 0 Changed To: State 2 Channel 11", "Received message "})
        EXPECT_TRUE(logs().contains(line)) << line;
}

// A report of the client holds the controller on the main queue; when the client leaves at that
// moment, the controller goes there and takes its client along.
TEST_F(WiFiControllerTest, TheLastHoldEndingOnTheMainQueueReleasesTheClientThere) {
    auto controller = std::make_shared<CXN_WiFiController>();
    auto service = std::make_shared<RecordingWiFiService>();
    controller->setWiFiService(service);
    // The pointer is moved, not copied, so the queued closure owns the last reference. With a copy
    // the local variable would keep the controller, and with it the service, alive past drain().
    kestros::dispatch::Queue::main()->async([controller = std::move(controller)]() mutable { controller.reset(); });
    drain();
    // One reference left means that the controller has let go of its client and only the local
    // variable still holds it.
    EXPECT_EQ(service.use_count(), 1);
    EXPECT_TRUE(logs().contains("WiFi controller dealloc "));
}

}  // namespace

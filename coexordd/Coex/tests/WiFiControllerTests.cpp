// The Wi-Fi controller between the policy manager and the Wi-Fi manager client: its state
// reports, and the settings it forwards to the client only when they change.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"

namespace cx = coexordd;
using kestros::plist::Value;
using namespace coexordd_testing;

namespace {

class WiFiControllerTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        client = registered(1);
        wifi = manager().getWiFiController();
        ASSERT_TRUE(wifi);
        wifiService->writes.clear();
    }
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
    size_t before = logs().count("Updating Policy for WiFi Power State");
    size_t configured = logs().count("Configuring WiFi Channels for Cell-Band");
    size_t told = 0;
    for (const Step& s : steps) {
        size_t events = logs().count("Wifi State");
        wifi->WiFiStateChanged(s.state, s.channel);
        drain();
        EXPECT_EQ(logs().count("Wifi State"), events + 1);
        EXPECT_EQ(wifi->getRadioState(), s.radio);
        EXPECT_EQ(wifi->getWiFiAssociatedChannel(), s.associated);
        EXPECT_EQ(wifi->hsChannel(), s.hotspot);
        told += s.told;
    }
    EXPECT_TRUE(logs().contains("AP Mode Channel = 6"));
    // Event 100 runs the Wi-Fi configuration change, not the power-state reaction.
    EXPECT_EQ(logs().count("Updating Policy for WiFi Power State"), before);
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
    wifi->setTDDModeWithLTE(false, {0});
    wifi->setTDDModeWithLTE(false, {0});
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_Blacklisted_Channels", "MWS_WLAN_RX_PRI_THRESHOLD",
                                                "MWS_Coex_Enabled_Channels", "MWS_SET_LTE_TDD_MODE"}));
    EXPECT_EQ(wifiService->writes[0].value, channelListValue({1, 6}));
    EXPECT_EQ(wifiService->writes[2].value, channelListValue({11, 12, 13}));
    EXPECT_TRUE(logs().contains("Already Blacklisted channels"));
}

TEST_F(WiFiControllerTest, AntennaConfigurationsBecomeCommandWords) {
    EXPECT_EQ(CXN_WiFiController::antennaCommandWord({{0, 1}, {255, 2}}), 0x33332130u);
    EXPECT_EQ(CXN_WiFiController::antennaCommandWord({{255, 255}, {255, 255}}), 0x33333333u);
    // The start value is no preference: sending it first sends nothing.
    wifi->updateAntennaPreference({{255, 255}, {255, 255}}, 5);
    EXPECT_TRUE(wifiService->writes.empty());
    wifi->updateAntennaPreference({{0, 1}, {255, 2}}, 5);
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_SWDIV_RX_POLICY", "MWS_SWDIV_TX_POLICY", "MWS_SWDIV_TX_POLICY",
                                                "MWS_SWDIV_RX_POLICY", "MWS_SWDIV_CELL_POLICY"}));
    EXPECT_EQ(wifiService->writes[0].value, Value(int64_t(0x33333333)));
    EXPECT_EQ(wifiService->writes[2].value, Value(int64_t(0x33332130)));
    EXPECT_EQ(wifiService->writes[4].value, Value(int64_t(5)));
    wifiService->writes.clear();
    wifi->updateAntennaPreference({{255, 255}, {255, 255}}, 5);
    EXPECT_EQ(keys(), (std::vector<std::string>{"MWS_SWDIV_RX_POLICY", "MWS_SWDIV_TX_POLICY"}));
    wifiService->writes.clear();
    wifi->updateAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000});
    wifi->updateAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000});
    EXPECT_EQ(keys(), std::vector<std::string>{"MWS_ANTENNA_SELECTION"});
}

TEST_F(WiFiControllerTest, ScanProtectionGoesOutOncePerPowerCycle) {
    const std::vector<cx::CXN_ChannelList> channels = {{1}, {6}, {11}};
    wifi->setScanFrequencyProtectionChannels(channels);
    wifi->setScanFrequencyProtectionChannels(channels);
    EXPECT_EQ(wifiService->count("MWS_SCAN_FREQ"), 3u);
    wifi->powerStateChanged(true);  // already on
    wifi->setScanFrequencyProtectionChannels(channels);
    EXPECT_EQ(wifiService->count("MWS_SCAN_FREQ"), 3u);
    wifi->powerStateChanged(false);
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

}  // namespace

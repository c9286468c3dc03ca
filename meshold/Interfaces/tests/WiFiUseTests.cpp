#include <cstdlib>

#include <gtest/gtest.h>

#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Interfaces/tests/NeighbourFakes.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Interfaces/wifi_use.h"

using kestros::net::WiFiManagerClient;
using kestros::net::WiFiSimulator;

namespace {

class WiFiUseTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        neighbours::reset();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        neighbours::state().interfaces = {{4, "en0"}, {9, "ipsec3"}, {11, "en1"}};
    }
    void TearDown() override {
        wifi_reset_for_testing();
        drain();
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    static std::string dump() {
        char* text = wifi_copy_info_dump();
        std::string out = text ? text : "(null)";
        free(text);
        return out;
    }
};

TEST_F(WiFiUseTest, TheFirstUseMakesTheClientBackgroundAndTheLastMakesItNormal) {
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: NULL\n") << "no client before the first use";
    wifi_use_increment();
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    wifi_use_increment();
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 2, Type: kWiFiClientTypeBackground\n");
    wifi_use_decrement();
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    wifi_use_decrement();
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled());
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: kWiFiClientTypeNormal\n");
}

TEST_F(WiFiUseTest, AStrayDecrementStopsAtZeroSoTheNextUseStillCounts) {
    wifi_use_decrement();
    EXPECT_TRUE(logs().contains("wifi use count less than zero: -1"));
    EXPECT_EQ(wifi_use_count(), 0);
    wifi_use_increment();
    EXPECT_EQ(wifi_use_count(), 1);
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled()) << "background again after the stray decrement";
}

TEST_F(WiFiUseTest, DevicesAreListedAsTheyAttachAndLeaveAsTheyDetach) {
    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    drain();
    EXPECT_FALSE(wifi_is_wifi_interface(11)) << "en1 is not attached";
    EXPECT_TRUE(wifi_is_wifi_interface(4)) << "present before the client was made";
    neighbours::state().delegates = {{9, 4}};
    EXPECT_TRUE(wifi_is_wifi_interface(9)) << "a tunnel over Wi-Fi counts";
    EXPECT_TRUE(logs().contains("wifi_handle_device_attach Added: 4 (en0)"));

    ASSERT_TRUE(WiFiSimulator::attachDevice("en1"));
    ASSERT_TRUE(WiFiSimulator::attachDevice("eth7"));  // no interface of that name: ignored
    drain();
    EXPECT_TRUE(wifi_is_wifi_interface(11));
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: kWiFiClientTypeNormal\n"
                      "  Interface 11: en1\n  Interface 4: en0\n");
    neighbours::state().interfaces.erase(11);
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: kWiFiClientTypeNormal\n"
                      "  Interface 11: unknown\n  Interface 4: en0\n");

    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    drain();
    EXPECT_TRUE(logs().contains("wifi_handle_device_attach Updated: 4 (en0)"));
    ASSERT_TRUE(WiFiSimulator::detachDevice("en0"));
    drain();
    EXPECT_TRUE(logs().contains("wifi_handle_device_detach Removed: 4"));
    EXPECT_FALSE(wifi_is_wifi_interface(4));
}

}  // namespace

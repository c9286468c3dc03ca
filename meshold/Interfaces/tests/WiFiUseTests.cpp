#include <cstdlib>

#include <gtest/gtest.h>

#include "kestros/net/Kernel.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Interfaces/tests/NeighbourSetup.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Interfaces/wifi_use.h"

using kestros::net::WiFiManagerClient;
using kestros::net::WiFiSimulator;

namespace {

class WiFiUseTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        neighbours::start();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        en0 = neighbours::interface("en0");
        tunnel = neighbours::interface("ipsec3");
        en1 = neighbours::interface("en1");
    }
    uint32_t en0 = 0;
    uint32_t tunnel = 0;
    uint32_t en1 = 0;
    void TearDown() override {
        wifi_reset_for_testing();
        neighbours::stop();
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
    const std::string e0 = std::to_string(en0), e1 = std::to_string(en1);
    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    drain();
    EXPECT_FALSE(wifi_is_wifi_interface(en1)) << "en1 is not attached";
    EXPECT_TRUE(wifi_is_wifi_interface(en0)) << "present before the client was made";
    EXPECT_FALSE(wifi_is_wifi_interface(tunnel));
    kestros::net::kernel::setInterfaceDelegate("ipsec3", en0);
    EXPECT_TRUE(wifi_is_wifi_interface(tunnel)) << "a tunnel over Wi-Fi counts";
    EXPECT_TRUE(logs().contains("wifi_handle_device_attach Added: " + e0 + " (en0)"));

    ASSERT_TRUE(WiFiSimulator::attachDevice("en1"));
    ASSERT_TRUE(WiFiSimulator::attachDevice("eth7"));  // no interface of that name: ignored
    drain();
    EXPECT_TRUE(wifi_is_wifi_interface(en1));
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: kWiFiClientTypeNormal\n"
                      "  Interface " + e1 + ": en1\n  Interface " + e0 + ": en0\n");
    neighbours::removeInterface("en1");
    drain();
    EXPECT_EQ(dump(), "-- WiFi --\n  Demand: 0, Use: 0, Type: kWiFiClientTypeNormal\n"
                      "  Interface " + e1 + ": unknown\n  Interface " + e0 + ": en0\n");

    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    drain();
    EXPECT_TRUE(logs().contains("wifi_handle_device_attach Updated: " + e0 + " (en0)"));
    ASSERT_TRUE(WiFiSimulator::detachDevice("en0"));
    drain();
    EXPECT_TRUE(logs().contains("wifi_handle_device_detach Removed: " + e0));
    EXPECT_FALSE(wifi_is_wifi_interface(en0));
}

}  // namespace

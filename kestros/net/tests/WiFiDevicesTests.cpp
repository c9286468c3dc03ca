#include <gtest/gtest.h>

#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::net;

namespace {

class WiFiDevicesTest : public kestros::testing::DeviceTest {};

TEST_F(WiFiDevicesTest, AttachAndDetachReachTheScheduledCallbackOnce) {
    auto client = WiFiManagerClient::create(1, "test");
    std::vector<std::string> seen;
    client->setDeviceAttachmentCallback(
        [&](const std::string& name, bool attached) { seen.push_back(name + (attached ? " up" : " down")); });
    client->schedule(dispatch::Queue::createSerial("wifi.test"));
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    drain();
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));  // no change: nothing to tell
    drain();
    EXPECT_EQ(client->copyDevices(), std::vector<std::string>{"en0"});
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", false));
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"en0 up", "en0 down"}));
    EXPECT_TRUE(client->copyDevices().empty());
    client->unschedule();
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    drain();
    EXPECT_EQ(seen.size(), 2u) << "nothing after unschedule";
}

TEST_F(WiFiDevicesTest, WakeOnWirelessOnlyForKnownDevices) {
    auto client = WiFiManagerClient::create(1);
    EXPECT_FALSE(client->setWakeOnWireless("en0", true));
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    EXPECT_TRUE(client->setWakeOnWireless("en0", true));
    EXPECT_TRUE(WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    EXPECT_FALSE(WiFiManagerClient::setDeviceAttached("../x", true));
}

TEST_F(WiFiDevicesTest, TheCurrentNetworkIsThatOfAnAttachedJoinedDevice) {
    auto client = WiFiManagerClient::create(0);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->copyCurrentNetwork("en0")) << "no device";
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    EXPECT_FALSE(client->copyCurrentNetwork("en0")) << "on but not joined";
    ASSERT_TRUE(WiFiManagerClient::setCurrentNetwork("en0", "Harbour Lane"));
    EXPECT_EQ(client->copyCurrentNetwork("en0"), "Harbour Lane");
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", false));
    EXPECT_FALSE(client->copyCurrentNetwork("en0")) << "detached";
    EXPECT_FALSE(WiFiManagerClient::setCurrentNetwork("../en0", "x"));
}

TEST_F(WiFiDevicesTest, AClientOfTypeOneHoldsTheTimeoutOffWhileItLives) {
    auto a = WiFiManagerClient::create(0);
    auto b = WiFiManagerClient::create(0);
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled());
    EXPECT_FALSE(a->setType(5));
    ASSERT_TRUE(a->setType(1));
    ASSERT_TRUE(a->setType(1));
    ASSERT_TRUE(b->setType(1));
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    ASSERT_TRUE(b->setType(0));
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    a.reset();
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled());
}

}  // namespace

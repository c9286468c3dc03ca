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

}  // namespace

#include <gtest/gtest.h>

#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class WiFiManagerClientTest : public kestros::testing::DeviceTest {};

TEST_F(WiFiManagerClientTest, ClientsAreCountedWhileHeldAndUnknownKindsRefused) {
    const size_t before = WiFiManagerClient::activeClients();
    auto a = WiFiManagerClient::create(1, "Telvane.KeepAlive");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->owner(), "Telvane.KeepAlive");
    EXPECT_EQ(WiFiManagerClient::activeClients(), before + 1);
    EXPECT_FALSE(WiFiManagerClient::create(7));
    EXPECT_EQ(WiFiManagerClient::activeClients(), before + 1);
    a.reset();
    EXPECT_EQ(WiFiManagerClient::activeClients(), before);
}

TEST_F(WiFiManagerClientTest, SettingsAreKeptForTheDeviceWithTheirTypes) {
    auto client = WiFiManagerClient::create(1, "Whirlex");
    ASSERT_TRUE(client);
    EXPECT_FALSE(WiFiManagerClient::property("WakeMode"));
    EXPECT_TRUE(client->setProperty("WakeMode", plist::Value(int64_t(2))));
    EXPECT_TRUE(client->setProperty("DisassociationInterval", plist::Value::real(10.0)));
    EXPECT_TRUE(client->setProperty("LPASEnabled", plist::Value(false)));
    EXPECT_FALSE(client->setProperty("", plist::Value(true)));
    client.reset();
    // Another client (another program of the device) reads them.
    EXPECT_EQ(WiFiManagerClient::property("WakeMode"), plist::Value(int64_t(2)));
    EXPECT_EQ(WiFiManagerClient::property("DisassociationInterval"), plist::Value::real(10.0));
    EXPECT_EQ(WiFiManagerClient::property("LPASEnabled"), plist::Value(false));
}

}  // namespace
}  // namespace kestros::net

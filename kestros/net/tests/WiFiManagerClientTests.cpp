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

}  // namespace
}  // namespace kestros::net

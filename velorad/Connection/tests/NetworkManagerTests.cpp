// The network manager's stream classification and Wi-Fi time-out switch, and the Wi-Fi client's
// association answer, against the simulated interfaces and Wi-Fi manager.
#include <gtest/gtest.h>

#include "FakeOutputStream.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDNetworkManager.h"
#include "velorad/Connection/VLDWiFiManagerClient.h"

namespace {

using kestros::net::WiFiManagerClient;

class NetworkManagerTest : public kestros::testing::DeviceTest {};

TEST_F(NetworkManagerTest, OnlyAnInterfaceWithWiFiMediaIsWiFi) {
    ASSERT_TRUE(kestros::net::SimulatedNetwork::shared().addInterface("en2", kestros::net::kInterfaceUp).ok());
    kestros::net::SimulatedNetwork::shared().setInterfaceMedia("en2", kestros::net::kMediaTypeEthernet);
    const struct {
        const char* name;
        bool wifi;
    } cases[] = {{"en0", true}, {"pdp_ip0", false}, {"lo0", false}, {"en2", false}, {"nope9", false},
                 {nullptr, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(VLDNetworkManager::_ifnameIsWiFi(c.name), c.wifi) << (c.name ? c.name : "(none)");
    }
}

TEST_F(NetworkManagerTest, AStreamIsCellularWhateverItsInterfaceThenWiFiByItsInterface) {
    const struct {
        bool cellular;
        std::optional<std::string> name;
        int32_t technology;
    } cases[] = {{true, "en0", 2000},       {true, std::nullopt, 2000}, {false, "en0", 1000},
                 {false, "pdp_ip0", 0},     {false, std::nullopt, 0},   {false, "lo0", 0}};
    for (const auto& c : cases) {
        FakeOutputStream stream;
        stream.cellular = c.cellular;
        EXPECT_EQ(VLDNetworkManager::connectionTypeForStream(stream, c.name)->technology(), c.technology)
            << c.cellular << " " << c.name.value_or("(none)");
    }
}

TEST_F(NetworkManagerTest, TheManagerHasNoWiFiClientSoItsSwitchDoesNothing) {
    VLDNetworkManager manager;
    EXPECT_EQ(manager._wiFiManagerClient(), nullptr);
    manager.startMonitoringNetworkForHost("ace.assistant.example", kestros::dispatch::Queue::createSerial("t"));
    manager.disableWiFiTimeout();
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled());
    manager.enableWiFiTimeout();
    manager.forceFastDormancy();
    manager.stopMonitoringNetwork();
    EXPECT_EQ(WiFiManagerClient::activeClients(), 0u);
}

TEST_F(NetworkManagerTest, WiFiIsAssociatedOnlyWhenTheFirstDeviceHasJoinedANetwork) {
    EXPECT_FALSE(VLDWiFiManagerClient().hasAssociatedNetwork()) << "no Wi-Fi device";
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    EXPECT_FALSE(VLDWiFiManagerClient().hasAssociatedNetwork()) << "on but not joined";
    ASSERT_TRUE(WiFiManagerClient::setCurrentNetwork("en0", "Quayside Guest"));
    EXPECT_TRUE(VLDWiFiManagerClient().hasAssociatedNetwork());
}

TEST_F(NetworkManagerTest, DisablingTheTimeoutTwiceSetsTheClientTypeOnce) {
    {
        VLDWiFiManagerClient client;
        client.disableWiFiTimeout();
        client.disableWiFiTimeout();
        EXPECT_EQ(client.type(), 1);
        EXPECT_EQ(logs().count("_setWiFiManagerClientType 1"), 1u);
        EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
        client.enableWiFiTimeout();
        EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled());
        client.disableWiFiTimeout();
        EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
        // Enabling an unchanged type (0 at creation) asks nothing of the manager.
        VLDWiFiManagerClient other;
        other.enableWiFiTimeout();
        EXPECT_EQ(other._primitiveWiFiManagerClient()->type(), 0);
    }
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled()) << "released with its owner";
}

}  // namespace

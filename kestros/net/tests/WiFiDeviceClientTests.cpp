#include <gtest/gtest.h>

#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::net;
using plist::Value;

namespace {

class WiFiDeviceClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
        manager = WiFiManagerClient::create(0, "test");
        manager->scheduleWithRunLoop(runloop::RunLoop::main(), runloop::kDefaultMode);
        auto devices = manager->copyDeviceClients();
        ASSERT_EQ(devices.size(), 1u);
        device = devices.front();
    }
    void TearDown() override {
        device.reset();
        manager.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WiFiManagerClient> manager;
    WiFiDeviceClientPtr device;
};

TEST_F(WiFiDeviceClientTest, DeviceEventsArriveOnTheMainQueueOnlyWhileRegisteredAndScheduled) {
    std::vector<std::string> seen;
    device->setLinkQualityCallback([&](const Value& r) {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        seen.push_back("lqm " + std::to_string(r.getInt("RSSI").value_or(0)));
    });
    device->setExtendedLinkCallback([&](const Value&) { seen.push_back("link"); });
    device->setHostedAccessPointCallback([&](const Value& d) { seen.push_back("ap " + std::to_string(d.getInt("CHANNEL").value_or(0))); });
    device->setDeviceAvailableCallback([&](const Value&) { seen.push_back("available"); });
    device->setPowerCallback([&](bool on) { seen.push_back(on ? "on" : "off"); });

    WiFiSimulator::postLinkQuality("en0", Value::dictionary({{"RSSI", -61}}));
    WiFiSimulator::postLinkQuality("en1", Value::dictionary({{"RSSI", -1}}));  // another device
    WiFiSimulator::postExtendedLink("en0", Value::dictionary({}));
    WiFiSimulator::postHostedAccessPoint("en0", Value::dictionary({{"CHANNEL", 6}}));
    WiFiSimulator::postDeviceAvailable("en0", Value::dictionary({}));
    WiFiSimulator::postPower("en0", false);
    EXPECT_TRUE(seen.empty()) << "nothing runs before the main queue does";
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"lqm -61", "link", "ap 6", "available", "off"}));
    EXPECT_FALSE(device->isPowered());

    seen.clear();
    WiFiSimulator::postLinkQuality("en0", Value::dictionary({}));
    device->setLinkQualityCallback(nullptr);  // unregistered before the queued report runs
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(device->hasLinkQualityCallback());

    manager->unscheduleFromRunLoop();
    WiFiSimulator::postExtendedLink("en0", Value::dictionary({}));
    drain();
    EXPECT_TRUE(seen.empty()) << "an unscheduled manager's devices get nothing";
}

TEST_F(WiFiDeviceClientTest, ManagerEventsAndAttachmentGiveADeviceClient) {
    std::vector<std::string> seen;
    manager->setServerRestartCallback([&] { seen.push_back("restart"); });
    manager->setWakeOnWirelessStateCallback([&](uint8_t s) { seen.push_back("wow " + std::to_string(s)); });
    WiFiDeviceClientPtr attached;
    manager->setDeviceClientAttachmentCallback([&](const WiFiDeviceClientPtr& d) { attached = d; });
    WiFiSimulator::postServerRestart();
    WiFiSimulator::postWakeOnWirelessState(2);
    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"restart", "wow 2"}));
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->interfaceName(), "en0");
    EXPECT_TRUE(manager->isPowered());
    WiFiSimulator::setManagerPowered(false);
    EXPECT_FALSE(manager->isPowered());
}

TEST_F(WiFiDeviceClientTest, CurrentNetworkIsASnapshotOfTheScriptedNetwork) {
    EXPECT_EQ(device->copyCurrentNetwork(), nullptr);
    WiFiNetworkInfo info;
    info.properties = Value::dictionary({{"SSID_STR", "Harbour Lane"}, {"CHANNEL", 149}});
    info.band = WiFiBand::Band5GHz;
    info.captive = true;
    WiFiSimulator::setNetwork("en0", info);
    auto network = device->copyCurrentNetwork();
    WiFiSimulator::setNetwork("en0", std::nullopt);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->ssid(), "Harbour Lane");
    EXPECT_EQ(network->channel(), 149);
    EXPECT_EQ(network->band(), WiFiBand::Band5GHz);
    EXPECT_TRUE(network->isCaptive());
    EXPECT_FALSE(network->isPersonalHotspot());
    EXPECT_EQ(network->property("BSSID"), nullptr);
    EXPECT_EQ(device->copyCurrentNetwork(), nullptr);
}

TEST_F(WiFiDeviceClientTest, CoexistenceParametersAreRecordedInOrderPerDevice) {
    const Value channels = Value::array({Value::dictionary({{"MWS_Channel_Number", int64_t(1)}})});
    EXPECT_TRUE(device->setCoexistenceParameter("MWS_Blacklisted_Channels", channels));
    EXPECT_TRUE(device->setCoexistenceParameter("MWS_WLAN_RX_PRI_THRESHOLD", int64_t(2)));
    EXPECT_TRUE(device->setCoexistenceParameter("MWS_Blacklisted_Channels", Value::array({})));
    EXPECT_FALSE(device->setCoexistenceParameter("", Value(1)));
    auto writes = WiFiSimulator::coexistenceWrites("en0");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, "MWS_Blacklisted_Channels");
    EXPECT_EQ(writes[0].second, channels);
    EXPECT_EQ(writes[1].first, "MWS_WLAN_RX_PRI_THRESHOLD");
    EXPECT_EQ(writes[1].second.asInt64(), 2);
    EXPECT_EQ(writes[2].second, Value::array({}));
    EXPECT_TRUE(WiFiSimulator::coexistenceWrites("en1").empty());
    WiFiSimulator::clearCoexistenceWrites("en0");
    EXPECT_TRUE(WiFiSimulator::coexistenceWrites("en0").empty());
}

TEST_F(WiFiDeviceClientTest, NamedPostsOfTheToolReachTheDevice) {
    std::vector<std::string> seen;
    device->setExtendedLinkCallback([&](const Value& e) { seen.push_back("link " + std::to_string(e.getInt("LINK_CHANGED_IS_LINKDOWN").value_or(0))); });
    device->setPowerCallback([&](bool on) { seen.push_back(on ? "on" : "off"); });
    EXPECT_TRUE(WiFiSimulator::postEventNamed("link", "en0", Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", 1}})));
    EXPECT_TRUE(WiFiSimulator::postEventNamed("power", "en0", Value(false)));
    EXPECT_FALSE(WiFiSimulator::postEventNamed("bogus", "en0", Value()));
    EXPECT_FALSE(WiFiSimulator::postEventNamed("link", "../en0", Value()));
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"link 1", "off"}));
    EXPECT_FALSE(device->isPowered()) << "the power state is the device's, not only the event";
}

TEST_F(WiFiDeviceClientTest, NetworkInformationFollowsDefaultRoutesUntilSet) {
    EXPECT_TRUE(NetworkInformationState::copy()->ipv4().empty());
    auto route = [](AddressFamily family, const char* interface, uint32_t flags) {
        RouteDescription d;
        d.family = family;
        d.destination.assign(family == AddressFamily::IPv4 ? 4 : 16, 0);
        d.flags = flags;
        d.interfaceName = interface;
        return d;
    };
    auto& network = SimulatedNetwork::shared();
    network.addRoute(route(AddressFamily::IPv4, "pdp_ip0", kRouteUp | kRouteGateway));
    network.addRoute(route(AddressFamily::IPv4, "en0", kRouteUp | kRouteGateway));
    network.addRoute(route(AddressFamily::IPv4, "en0", kRouteUp | kRouteGateway));
    network.addRoute(route(AddressFamily::IPv4, "utun3", kRouteUp | kRouteCondemned));
    network.addRoute(route(AddressFamily::IPv6, "en0", kRouteUp));
    auto state = NetworkInformationState::copy();
    ASSERT_EQ(state->ipv4().size(), 2u);
    EXPECT_EQ(state->ipv4()[0].name, "pdp_ip0");
    EXPECT_EQ(state->ipv4()[1].name, "en0");
    ASSERT_EQ(state->ipv6().size(), 1u);
}

TEST_F(WiFiDeviceClientTest, NetworkInformationCopyDoesNotFollowLaterChanges) {
    NetworkInformationState::setSimulated({{"utun1", true}, {"en0", false}}, {{"pdp_ip0", false}});
    auto state = NetworkInformationState::copy();
    NetworkInformationState::setSimulated({}, {});
    ASSERT_EQ(state->ipv4().size(), 2u);
    EXPECT_EQ(state->ipv4()[0].name, "utun1");
    EXPECT_TRUE(state->ipv4()[0].vpnServer);
    EXPECT_EQ(state->ipv6()[0].name, "pdp_ip0");
    EXPECT_TRUE(NetworkInformationState::copy()->ipv4().empty());
}

}  // namespace

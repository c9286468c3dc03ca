#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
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

TEST_F(WiFiDeviceClientTest, DefaultRoutesSetInAnotherProcessAreSeenHere) {
    // The child's own memory dies with it: only what it left under the device root can reach us.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto& network = SimulatedNetwork::shared();
        bool ok = network.setDefaultRouteInterface(AddressFamily::IPv4, "pdp_ip0").ok() &&
                  network.setDefaultRouteInterface(AddressFamily::IPv4, "en0").ok() &&
                  network.setDefaultRouteInterface(AddressFamily::IPv6, "en0").ok();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto& network = SimulatedNetwork::shared();
    EXPECT_EQ(network.defaultRouteInterfaces(AddressFamily::IPv4), std::vector<std::string>{"en0"})
        << "setting the default route replaces the one before";
    auto state = NetworkInformationState::copy();
    ASSERT_EQ(state->ipv4().size(), 1u);
    EXPECT_EQ(state->ipv4()[0].name, "en0");
    ASSERT_EQ(state->ipv6().size(), 1u);
    EXPECT_EQ(state->ipv6()[0].name, "en0");

    // A host route stays when the default route goes.
    RouteDescription host;
    host.destination = {192, 0, 2, 7};
    host.flags = kRouteUp | kRouteHost;
    host.interfaceName = "en0";
    network.addRoute(host);
    ASSERT_TRUE(network.setDefaultRouteInterface(AddressFamily::IPv4, std::nullopt).ok());
    EXPECT_TRUE(network.defaultRouteInterfaces(AddressFamily::IPv4).empty());
    ASSERT_EQ(network.routesOf(AddressFamily::IPv4).size(), 1u);
    EXPECT_EQ(network.routesOf(AddressFamily::IPv4)[0].second.destination, host.destination);
    EXPECT_EQ(network.defaultRouteInterfaces(AddressFamily::IPv6), std::vector<std::string>{"en0"});
    EXPECT_FALSE(network.setDefaultRouteInterface(AddressFamily::IPv4, "../en0").ok());
    EXPECT_FALSE(network.setDefaultRouteInterface(AddressFamily::IPv4, "").ok());
}

TEST_F(WiFiDeviceClientTest, ARouteTableEditedByHandKeepsOnlyWhatReadsAsARoute) {
    using plist::Dictionary;
    auto entry = [](int64_t id, const char* family, const char* interface) {
        return Value::dictionary({{"id", Value::integer(id)},
                                  {"family", Value(family)},
                                  {"interface", Value(interface)},
                                  {"flags", Value::integer(int64_t(kRouteUp | kRouteGateway))}});
    };
    const Value routes = Value::array({entry(4, "inet", "en0"), entry(0, "inet", "pdp_ip0"), entry(5, "ipx", "utun0"),
                                       Value::dictionary({{"id", Value::integer(int64_t(6))}, {"family", Value("inet")}}),
                                       Value("not a route"), entry(7, "inet", "pdp_ip0")});
    auto path = root::path("/tmp/net/routes.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, Value::dictionary({{"next", Value("many")}, {"routes", routes}}),
                                 plist::Format::Xml)
                    .ok());
    auto& network = SimulatedNetwork::shared();
    EXPECT_EQ(network.defaultRouteInterfaces(AddressFamily::IPv4), (std::vector<std::string>{"en0", "pdp_ip0"}));
    RouteDescription d;
    d.destination.assign(4, 0);
    d.flags = kRouteUp;
    d.interfaceName = "utun2";
    EXPECT_EQ(network.addRoute(d), 8u) << "a new route takes an id after every id in use";

    ASSERT_TRUE(plist::writeFile(path, Value("garbage"), plist::Format::Xml).ok());
    EXPECT_TRUE(network.defaultRouteInterfaces(AddressFamily::IPv4).empty());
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

namespace {

TEST_F(WiFiDeviceClientTest, DetachingADeviceCallsItsRemovalCallbackOnce) {
    int removed = 0;
    device->setRemovalCallback([&] {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        ++removed;
    });
    ASSERT_TRUE(WiFiSimulator::detachDevice("en0"));
    drain();
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(manager->copyDeviceClients().empty());
    ASSERT_TRUE(WiFiSimulator::attachDevice("en0"));
    ASSERT_TRUE(WiFiSimulator::postEventNamed("detach", "en0", Value()));
    drain();
    EXPECT_EQ(removed, 1) << "the callback is spent with the first removal";
    EXPECT_FALSE(WiFiSimulator::detachDevice("../en0"));
}

TEST_F(WiFiDeviceClientTest, BackgroundAndForegroundTypesBothKeepTheLinkUp) {
    EXPECT_EQ(manager->type(), 0);
    ASSERT_TRUE(manager->setType(1));
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    ASSERT_TRUE(manager->setType(2));
    EXPECT_EQ(manager->type(), 2);
    EXPECT_TRUE(WiFiManagerClient::isWiFiTimeoutDisabled());
    ASSERT_TRUE(manager->setType(0));
    EXPECT_FALSE(WiFiManagerClient::isWiFiTimeoutDisabled()) << "one move back to normal releases it";
    EXPECT_FALSE(manager->setType(3));
    EXPECT_EQ(manager->type(), 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

RouteDescription defaultRoute(const std::string& interfaceName) {
    RouteDescription d;
    d.family = AddressFamily::IPv4;
    d.destination = {0, 0, 0, 0};
    d.mask = std::vector<uint8_t>{0, 0, 0, 0};
    d.flags = kRouteUp | kRouteGateway;
    d.interfaceName = interfaceName;
    return d;
}

class NetworkStatisticsTest : public testing::DeviceTest {
protected:
    struct Seen {
        std::vector<RouteDescription> descriptions;
        std::vector<RouteCounts> counts;
        bool removed = false;
    };

    NetworkStatisticsManagerPtr watch() {
        auto m = NetworkStatisticsManager::create(queue_, [this](const RouteSourcePtr& s) {
            EXPECT_TRUE(queue_->isCurrent());
            sources_[s->routeId()] = s;
            Seen* seen = &seen_[s->routeId()];
            s->setDescriptionHandler([seen](const RouteDescription& d) { seen->descriptions.push_back(d); });
            s->setCountsHandler([seen](const RouteCounts& c) { seen->counts.push_back(c); });
            s->setRemovedHandler([seen] { seen->removed = true; });
            s->queryDescription();
        });
        EXPECT_TRUE(m.ok());
        return m ? *m : nullptr;
    }

    SimulatedNetwork& net() { return SimulatedNetwork::shared(); }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("netstat");
    std::map<uint64_t, RouteSourcePtr> sources_;
    std::map<uint64_t, Seen> seen_;
};

TEST_F(NetworkStatisticsTest, RouteSourcesDescribeCountAndGoAway) {
    uint64_t cellular = net().addRoute(defaultRoute("pdp_ip0"));
    auto manager = watch();
    manager->addAllRoutes();
    uint64_t wifi = net().addRoute(defaultRoute("en0"));
    drain();
    ASSERT_EQ(sources_.size(), 2u);
    ASSERT_EQ(seen_[wifi].descriptions.size(), 1u);
    const auto& d = seen_[wifi].descriptions[0];
    EXPECT_EQ(d.interfaceName, "en0");
    EXPECT_EQ(d.interfaceIndex, interfaceIndex("en0"));
    EXPECT_EQ(d.flags, kRouteUp | kRouteGateway);
    ASSERT_TRUE(d.mask);
    EXPECT_TRUE(d.isUsableDefaultRoute());

    ASSERT_TRUE(net().addRouteTraffic(cellular, 2047, 300, 12, 0.010, 0.025, 0.002).ok());
    ASSERT_TRUE(net().addRouteTraffic(cellular, 1, 0).ok());
    sources_[cellular]->queryCounts();
    drain();
    ASSERT_EQ(seen_[cellular].counts.size(), 1u);
    const auto& c = seen_[cellular].counts[0];
    EXPECT_EQ(c.rxBytes, 2048u);
    EXPECT_EQ(c.txBytes, 300u);
    EXPECT_EQ(c.retransmittedBytes, 12u);
    EXPECT_DOUBLE_EQ(c.rttMinimum, 0.010);
    EXPECT_DOUBLE_EQ(c.rttAverage, 0.025);
    EXPECT_DOUBLE_EQ(c.rttVariance, 0.002);
    // Route traffic is also link traffic of its interface.
    auto interfaces = copyInterfaces();
    ASSERT_TRUE(interfaces.ok());
    for (auto& i : *interfaces) {
        if (i.name == "pdp_ip0") {
            EXPECT_EQ(i.rxBytes, 2048u);
        }
    }

    net().removeRoute(cellular);
    sources_[cellular]->queryCounts();
    drain();
    EXPECT_TRUE(seen_[cellular].removed);
    EXPECT_EQ(seen_[cellular].counts.size(), 1u);
    EXPECT_FALSE(seen_[wifi].removed);
}

TEST_F(NetworkStatisticsTest, NoSourcesBeforeAddAllRoutesOrAfterInvalidate) {
    auto manager = watch();
    net().addRoute(defaultRoute("en0"));
    drain();
    EXPECT_TRUE(sources_.empty());
    manager->addAllRoutes();
    drain();
    ASSERT_EQ(sources_.size(), 1u);
    auto source = sources_.begin()->second;
    source->queryDescription();
    manager->invalidate();
    net().addRoute(defaultRoute("pdp_ip0"));
    drain();
    EXPECT_EQ(sources_.size(), 1u);
    EXPECT_EQ(seen_.begin()->second.descriptions.size(), 1u);  // the answer after invalidate is dropped
}

TEST_F(NetworkStatisticsTest, SystemInformationReachesManagersWithAHandlerOnTheirQueue) {
    auto wanting = watch();
    auto other = watch();
    std::vector<SystemInformation> seen;
    wanting->setSystemInformationHandler([&](const SystemInformation& c) {
        EXPECT_TRUE(queue_->isCurrent());
        seen.push_back(c);
    });
    net().deliverSystemInformation({{1, 10}, {29, 1}});
    EXPECT_TRUE(seen.empty()) << "delivered later, on the manager's queue";
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (SystemInformation{{1, 10}, {29, 1}}));
    net().deliverSystemInformation({{2, 5}});
    wanting->invalidate();
    drain();
    EXPECT_EQ(seen.size(), 1u) << "nothing after invalidate";
}

// Another program delivers by writing the device's file and posting; this process only listens.
TEST_F(NetworkStatisticsTest, SystemInformationPostedByAnotherProgramReachesTheManagers) {
    auto manager = watch();
    std::vector<SystemInformation> seen;
    manager->setSystemInformationHandler([&](const SystemInformation& c) { seen.push_back(c); });
    const auto file = root::path("/tmp/net/system-information.plist");
    std::filesystem::create_directories(file.parent_path());
    auto write = [&](const std::string& text) {
        std::ofstream(file, std::ios::trunc) << text;
        notify::notify_post(kSystemInformationNotifyKey);
        drain();
    };
    write("<plist><dict><key>2686985</key><integer>1</integer><key>3</key><true/></dict></plist>");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (SystemInformation{{0x290009, 1}, {3, 1}}));
    write("<plist><array/></plist>");
    EXPECT_EQ(seen.size(), 1u) << "a file that is not a dictionary is dropped";
    ASSERT_TRUE(postSystemInformation({{7, 42}}));
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (SystemInformation{{7, 42}}));
}

// Deliveries posted before a listener reads any of them each reach it, in order, once.
TEST_F(NetworkStatisticsTest, SystemInformationPostedFasterThanItIsReadIsDeliveredWhole) {
    auto manager = watch();
    std::vector<SystemInformation> seen;
    manager->setSystemInformationHandler([&](const SystemInformation& c) { seen.push_back(c); });
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    EXPECT_EQ(seen, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}, {{34, 30}}}));
}

TEST(SystemInformationFile, EntriesWithoutACountAreSkipped) {
    const struct {
        const char* text;
        std::optional<SystemInformation> counters;
    } cases[] = {
        {"<plist><dict><key>5</key><integer>18446744073709551615</integer></dict></plist>",
         SystemInformation{{5, UINT64_MAX}}},
        {"<plist><dict><key>-4</key><false/><key>x</key><integer>1</integer><key>1 </key><integer>1</integer>"
         "<key>6</key><integer>-3</integer><key>8</key><real>1.5</real><key>9</key><string>1</string></dict></plist>",
         SystemInformation{{-4, 0}}},
        {"{\"1\": 2}", SystemInformation{{1, 2}}},
        {"<plist><array/></plist>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(parseSystemInformation(std::vector<uint8_t>(text.begin(), text.end())), c.counters) << text;
    }
}

TEST_F(NetworkStatisticsTest, CreationFailsWhileTheServiceIsUnavailable) {
    net().setStatisticsAvailable(false);
    auto m = NetworkStatisticsManager::create(queue_, [](const RouteSourcePtr&) {});
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().code(), kNetErrorUnavailable);
    EXPECT_FALSE(NetworkStatisticsManager::create(nullptr, [](const RouteSourcePtr&) {}).ok());
}

TEST_F(NetworkStatisticsTest, OnlyUpNetworkRoutesWithAZeroMaskAreDefaultRoutes) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::optional<std::vector<uint8_t>> mask;
        bool expected;
    };
    const Case cases[] = {
        {"up, zero mask", kRouteUp, std::vector<uint8_t>{0, 0, 0, 0}, true},
        {"up, no mask", kRouteUp, std::nullopt, true},
        {"down", 0, std::vector<uint8_t>{0, 0, 0, 0}, false},
        {"host route", kRouteUp | kRouteHost, std::nullopt, false},
        {"condemned", kRouteUp | kRouteCondemned, std::nullopt, false},
        {"network mask", kRouteUp, std::vector<uint8_t>{255, 255, 255, 0}, false},
        {"IPv6 zero mask", kRouteUp, std::vector<uint8_t>(16, 0), true},
    };
    for (const auto& c : cases) {
        RouteDescription d;
        d.flags = c.flags;
        d.mask = c.mask;
        EXPECT_EQ(d.isUsableDefaultRoute(), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kestros::net

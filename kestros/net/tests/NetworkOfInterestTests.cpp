#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/PathInterfaceType.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

struct Recorder : NetworkOfInterestManagerDelegate {
    std::vector<std::string> calls;
    void didStartTrackingNOI(const NetworkOfInterestPtr& n) override { calls.push_back("start " + std::to_string(n->interface())); }
    void didStopTrackingNOI(const NetworkOfInterestPtr& n) override { calls.push_back("stop " + std::to_string(n->interface())); }
    void didStopTrackingAllNOIs(const std::vector<NetworkOfInterestPtr>& all) override {
        calls.push_back("stop all " + std::to_string(all.size()));
    }
};

class NetworkOfInterestTest : public testing::DeviceTest {};

TEST_F(NetworkOfInterestTest, ManagersTrackNetworksOfTheTypesTheyAskFor) {
    auto& service = NetworkOfInterestService::shared();
    auto wifi = NetworkOfInterest::create(kNOIInterfaceWiFi);
    service.addNetwork(wifi);
    auto manager = NetworkOfInterestManager::create();
    auto delegate = std::make_shared<Recorder>();
    manager->setDelegate(delegate);
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceWiFi, 0);
    EXPECT_TRUE(delegate->calls.empty()) << "on the manager's queue";
    drain();
    auto cell = NetworkOfInterest::create(kNOIInterfaceCellular);
    service.addNetwork(cell);
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start 1"})) << "cellular was not asked for";
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceCellular, 0);
    service.removeNetwork(wifi);
    service.stopTrackingAll();
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start 1", "start 2", "stop 1", "stop all 1"}));
    manager->destroy();
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceCellular, 0);
    drain();
    EXPECT_EQ(delegate->calls.size(), 4u) << "nothing after destroy";

    service.setAvailable(false);
    EXPECT_EQ(NetworkOfInterestManager::create(), nullptr);
}

TEST_F(NetworkOfInterestTest, ObserversAndPredictionUpdates) {
    auto n = NetworkOfInterest::create(kNOIInterfaceWiFi);
    std::vector<std::string> seen;
    auto token = n->addObserver(kNOIKeyConsiderAlternate, [&](const std::string& k, const std::string& v) {
        seen.push_back(k + "=" + v);
    });
    n->addObserver(kNOIKeyDiscretionaryTrafficInvited, [&](const std::string& k, const std::string& v) {
        seen.push_back(k + "=" + v);
    });
    n->setConsiderAlternate(kNWAdviceLevelStrong);
    n->setDiscretionaryTrafficInvited(true);
    n->setWillGetDiscretionaryTrafficInvites(true);
    n->removeObserver(token);
    n->setConsiderAlternate(kNWAdviceLevelWeak);
    EXPECT_EQ(seen, (std::vector<std::string>{"considerAlternate=2", "discretionaryTrafficInvited=1"}));

    NetworkPrediction p;
    p.toQuality = kNOIQualityFair;
    n->setPredictionModel(5, {p});
    EXPECT_TRUE(n->predictions().empty()) << "not before an update";
    auto manager = NetworkOfInterestManager::create();
    std::vector<bool> replies;
    manager->updatePredictionsForNOI(n, [&](std::optional<Error> e) { replies.push_back(!e); });
    NetworkOfInterestService::shared().setUpdatesFail(true);
    manager->updatePredictionsForNOI(n, [&](std::optional<Error> e) { replies.push_back(!e); });
    drain();
    EXPECT_EQ(replies, (std::vector<bool>{true, false}));
    EXPECT_EQ(n->predictions().size(), 1u);
    EXPECT_EQ(n->predictionsGeneratedAt(), 5);
}

TEST_F(NetworkOfInterestTest, PathInterfaceTypeFollowsTheInterfaceTable) {
    struct Case {
        const char* interface;
        int32_t type;
    };
    for (auto c : {Case{"en0", kPathInterfaceWiFi}, Case{"pdp_ip0", kPathInterfaceCellular},
                   Case{"lo0", kPathInterfaceLoopback}, Case{"nothing", kPathInterfaceOther}}) {
        auto path = nw_path_create(nw_parameters_create());
        path->interfaceIndex = interfaceIndex(c.interface);
        EXPECT_EQ(nw_path_get_interface_type(path), c.type) << c.interface;
        EXPECT_TRUE(nw_path_uses_interface_type(path, c.type)) << c.interface;
    }
    ASSERT_TRUE(SimulatedNetwork::shared().addInterface("pdp_ipx", kInterfaceUp).ok());
    auto odd = nw_path_create(nw_parameters_create());
    odd->interfaceIndex = interfaceIndex("pdp_ipx");
    EXPECT_EQ(nw_path_get_interface_type(odd), kPathInterfaceOther);
    EXPECT_EQ(nw_path_get_interface_type(nullptr), kPathInterfaceOther);
}

}  // namespace
}  // namespace kestros::net

// The daemon's areas as start-up puts them in touch: what one area hears from another once the
// neighbours are installed and the managers made.
#include <gtest/gtest.h>

#include "kestros/metrics/Metrics.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/meshold_wiring.h"

namespace {

using kestros::plist::Value;

// The endpoint-list fetcher's transport: hands out one list, of a loopback endpoint where nothing
// listens, so that no test reaches out to the network.
class ListSession : public NETPandrelHttpSession {
public:
    uint64_t startDataTask(const std::string&, Completion completion) override {
        NETPandrelHttpResult r;
        r.hasResponse = true;
        r.status = 200;
        const std::string body = R"({"ttl": 600, "serial": 3, "endpoints": [{"ipv4": "127.0.0.1", "port": 1}]})";
        r.body.assign(body.begin(), body.end());
        kestros::dispatch::Queue::main()->async([completion, r] { completion(r); });
        return ++tasks;
    }
    void cancelTask(uint64_t) override {}
    void invalidateAndCancel() override {}
    uint64_t tasks = 0;
};

class MesholdWiringTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        NETPandrel::setSessionFactoryForTesting([this](const auto&) { return session; });
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        meshold_install_neighbours();
        meshold_create_managers();
    }
    void TearDown() override {
        NETPowerManager::sharedPowerManager()->updateWillSleep(false, 0);
        NETPipenel::resetForTests();
        NETPandrel::resetForTesting();
        NETPandrel::setSessionFactoryForTesting(nullptr);
        drain();
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        NETClient::resetForTesting();
        meshold_neighbours() = MesholdNeighbours{};
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    std::shared_ptr<ListSession> session = std::make_shared<ListSession>();
};

TEST_F(MesholdWiringTest, QualityAdviceAndApplicationStatesReachTheFallbackWatcher) {
    auto quality = NETQualityManager::sharedManager();
    ASSERT_TRUE(quality);
    ASSERT_TRUE(NETCellularFallbackWatcher::sharedWatcher());
    quality->notifyOfWiFiAlternateNetworkAdviceLevelChanged(1);
    EXPECT_TRUE(logs().contains("handleWiFiAlternateNetworkAdviceLevelChanged new advice: NWAdviceLevelWeak"));

    meshold_start_application_state_observer();
    kestros::notify::NotificationCenter::defaultCenter().post(
        kLeapdeckApplicationStateChangedNotification, nullptr,
        Value::dictionary({{kLeapdeckApplicationStatePidKey, Value(int64_t(0))},
                           {kLeapdeckApplicationStateDisplayIdKey, Value("com.example.maps")},
                           {kLeapdeckApplicationStateKey, Value(int64_t(8))}}));
    drain();
    EXPECT_TRUE(logs().contains("com.example.maps moved to state")) << "the watcher heard of the app";
}

TEST_F(MesholdWiringTest, TheLogNamesInterfacesFromTheKernelArea) {
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    EXPECT_EQ(trelvo_format("%I", en0), "en0");
}

TEST_F(MesholdWiringTest, TheInformationTextHasEveryLinkedAreasSection) {
    char* text = meshold_copy_info();
    ASSERT_TRUE(text);
    const std::string info = text;
    free(text);
    for (const char* section :
         {"-- Cellular --", "-- Interface Manager --", "-- Interfaces --", "-- Power --", "-- Data Protection Class:",
          "-- Network Quality Manager --", "-- NETCellularFallbackWatcher --", "-- Clients --", "-- MPTCP Cache --",
          "-- WiFi --", "-- Pipenel Connections --"})
        EXPECT_NE(info.find(section), std::string::npos) << section;
}

// A relay connection that never reaches the network: its one endpoint has no address.
std::shared_ptr<NETPipenel> offlineRelay(int64_t id) {
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    return NETPipenel::createWithEndpoints(endpoints, id);
}

TEST_F(MesholdWiringTest, TheRelayHearsOfSleepNetworkChangesAndHandsOverItsMetrics) {
    // Sleep: a connection without clients is cancelled before the sleep is allowed.
    auto idle = offlineRelay(5);
    NETPowerManager::sharedPowerManager()->updateWillSleep(true, 0);
    EXPECT_EQ(idle->state(), kPipenelState_Cancelled) << "handled before the sleep is allowed, not queued";
    NETPowerManager::sharedPowerManager()->updateWillSleep(false, 0);

    // Its metrics record went to the metrics manager under the relay's identifier.
    drain();
    EXPECT_TRUE(logs().contains("metrid " + std::to_string(0x290002))) << "the record reached the metrics manager";

    // A network change ends fast fail at once and asks for a primary. (Checked before the queues
    // run: that primary's attempt at the fetcher's endpoint is refused in real time, and the
    // refusal rightly starts fast fail again.)
    NETPipenel::startFastFail();
    ASSERT_TRUE(NETPipenel::fastFailActive());
    ASSERT_FALSE(NETPipenel::currentPrimary());
    meshold_handle_network_change();
    EXPECT_FALSE(NETPipenel::fastFailActive());
    EXPECT_TRUE(NETPipenel::currentPrimary());
}

TEST_F(MesholdWiringTest, ARelayConnectionGetsItsEndpointsFromTheFetcher) {
    auto relay = NETPipenel::create();
    relay->pipenelUp();
    EXPECT_EQ(relay->state(), kPipenelState_Pandrel);
    drain();
    EXPECT_EQ(session->tasks, 1u);
    EXPECT_EQ(relay->serialNumber(), 3u) << "the list reached the relay connection";
    EXPECT_TRUE(relay->endpoints());
    relay->cancel();
}

void ignoreExit(int) {}

// SIGTERM releases the endpoint-list fetcher: its metrics record goes out once, and nothing is
// fetched afterwards.
TEST_F(MesholdWiringTest, SigtermHandsTheEndpointListRecordOverOnce) {
    auto relay = NETPipenel::create();
    relay->pipenelUp();
    drain();
    ASSERT_EQ(session->tasks, 1u);
    relay->cancel();
    meshold_set_exit_function(&ignoreExit);
    meshold_handle_sigterm();
    meshold_handle_sigterm();
    meshold_set_exit_function(nullptr);
    drain();
    int reports = 0;
    for (const auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId != kNETPandrelMetricID) continue;
        reports++;
        EXPECT_EQ(r.payload.getInt("fetchesStarted").value_or(-1), 1);
        EXPECT_EQ(r.payload.getInt("fetchesSucceeded").value_or(-1), 1);
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(NETPandrel::shared()) << "released";
    EXPECT_TRUE(logs().contains("NETPandrel::dealloc dealloc called"));
}

// Start-up registers the relay status fill-in: a relay path evaluated afterwards carries it.
TEST_F(MesholdWiringTest, StartUpRegistersTheRelayPathFillIn) {
    namespace net = kestros::net;
    auto path = net::nw_path_create(net::nw_parameters_create());
    path->endpoint = net::nw_endpoint_create_relay_service("com.example.wired");
    path = net::nw_path_evaluate_with_helpers(path);
    EXPECT_EQ(path->pipenelStatus, 2) << "satisfied: the path is not a connection's";
    net::nw_path_register_helper_pipenel_block(nullptr);
}

}  // namespace

// The connection-less path watch: coalesced evaluation, what is sent and what only stored, and
// its lifecycle through the broker's request.

#include <gtest/gtest.h>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/SystemProxies.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Broker/NETPathEvaluationHelper.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
using namespace std::chrono_literals;
namespace net = kestros::net;

namespace {

class PathEvaluationHelperTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        net::ClientPathEvaluator::resetForTests();
        route(5);
    }
    void TearDown() override {
        for (auto& helper : made)
            if (NETPathEvaluationHelper::allHelpers().count(helper)) helper->destroy(false);
        made.clear();
        net::nw_path_register_helper_pool_block(&NETConnectionPool::fillInPoolState);
        net::ClientPathEvaluator::resetForTests();
        BrokerTest::TearDown();
    }
    // The default route through interface index (Wi-Fi) beside loopback.
    static void route(uint32_t index) {
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {index, "en0", 1, false, true, 1}},
                                                index);
    }
    std::shared_ptr<NETPathEvaluationHelper> create(Peer& peer, uint64_t eid, q::qpc_object_t endpoint,
                                                    q::qpc_object_t pathResult = nullptr) {
        auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
        auto helper = NETPathEvaluationHelper::initWithEndpoint(endpoint, parameters, pathResult, peer.broker, eid);
        if (helper) {
            peer.broker->addEndpoint(helper);
            made.push_back(helper);
        }
        return helper;
    }
    static q::qpc_object_t host() {
        return net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("tidepool.example", 443));
    }
    static std::vector<q::qpc_object_t> updates(Peer& peer) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == NETPathEvaluationHelper::kMessagePathUpdate) out.push_back(m);
        return out;
    }
    static uint64_t interfaceOf(const q::qpc_object_t& update) {
        auto path = net::nw_path_create_from_dictionary(q::qpc_dictionary_get_dictionary(update, "path_result"),
                                                        nullptr, nullptr);
        return net::nw_path_get_interface_index(path);
    }
    std::vector<std::shared_ptr<NETPathEvaluationHelper>> made;
};

TEST_F(PathEvaluationHelperTest, FiveChangesWithinATenthGiveOneEvaluationAtTwoTenths) {
    Peer& peer = connect(4301);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 5u);
    peer.received.clear();

    route(6);
    for (int i = 0; i < 5; ++i) {
        helper->handleInterfaceChangeArray({});
        advance(20ms);
    }
    EXPECT_EQ(helper->coalescedEvaluatePending(), 5u);
    advance(99ms);
    EXPECT_TRUE(updates(peer).empty());
    advance(1ms);
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 6u);
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);

    // Nothing more was scheduled: a later route change stays unseen without a change event.
    route(8);
    advance(1s);
    EXPECT_EQ(updates(peer).size(), 1u);
    // An equal path is not sent again.
    route(6);
    helper->evaluate();
    drain();
    EXPECT_EQ(updates(peer).size(), 1u);
}

TEST_F(PathEvaluationHelperTest, APathWhoseHelperIsWaitingIsStoredNotSent) {
    Peer& peer = connect(4302);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    net::nw_path_register_helper_pool_block([](const net::nw_path_t& path) { net::nw_path_set_helper_waiting(path, true); });
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
    ASSERT_TRUE(helper->path());
    EXPECT_TRUE(net::nw_path_is_helper_waiting(helper->path()));
    EXPECT_EQ(net::nw_path_get_interface_index(helper->path()), 5u);

    // Stored all the same: the same path without the wait is no news; a new one is.
    net::nw_path_register_helper_pool_block(&NETConnectionPool::fillInPoolState);
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
    EXPECT_FALSE(net::nw_path_is_helper_waiting(helper->path()));
    route(6);
    helper->evaluate();
    drain();
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 6u);
}

TEST_F(PathEvaluationHelperTest, TheClientsOwnEqualAnswerIsNotSentAndNoEndpointTakesTheDefaultRoute) {
    Peer& peer = connect(4303);
    // What the daemon will answer, handed in as the client's own path result.
    auto probe = create(peer, 8, nullptr);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->endpoint());
    probe->evaluate();
    drain();
    auto sent = updates(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(interfaceOf(sent[0]), 5u);
    peer.received.clear();

    auto helper = create(peer, 9, nullptr, q::qpc_dictionary_get_dictionary(sent[0], "path_result"));
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
}

TEST_F(PathEvaluationHelperTest, DestroyCancelsAPendingEvaluationAndLogsTheClient) {
    Peer& peer = connect(4309);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    const std::string client = peer.broker->description();
    EXPECT_TRUE(logs().contains("Created new NETPathEvaluationHelper: " + client + " to ")) << client;
    helper->handlePolicyChange();
    ASSERT_EQ(helper->coalescedEvaluatePending(), 1u);
    helper->destroy(false);
    EXPECT_TRUE(logs().contains("Destroyed NETPathEvaluationHelper: " + client + " to "));
    advance(1s);
    EXPECT_TRUE(updates(peer).empty());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);
}

TEST_F(PathEvaluationHelperTest, ASuspendedClientIsSkippedAndResumeEvaluatesLater) {
    Peer& peer = connect(4304);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    peer.broker->setSuspended(true);
    helper->evaluate();
    helper->handlePolicyChange();
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);
    advance(1s);
    EXPECT_TRUE(updates(peer).empty());
    peer.broker->setSuspended(false);
    peer.received.clear();
    helper->resume();
    advance(199ms);
    EXPECT_TRUE(updates(peer).empty());
    advance(1ms);
    EXPECT_EQ(updates(peer).size(), 1u);
}

TEST_F(PathEvaluationHelperTest, DestroyLeavesTheLiveSetAndStopsEvaluations) {
    Peer& peer = connect(4305);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    EXPECT_TRUE(NETPathEvaluationHelper::allHelpers().count(helper));
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_FALSE(helper->briselGate());
    EXPECT_FALSE(helper->ccTimer());
    helper->destroy(false);
    EXPECT_FALSE(NETPathEvaluationHelper::allHelpers().count(helper));
    EXPECT_FALSE(peer.broker->endpointForID(7));
    const std::string text = helper->description();
    EXPECT_EQ(text.rfind("NETPathEvaluatorHelper ", 0), 0u) << text;
    EXPECT_NE(text.find("\n\tparameters: "), std::string::npos) << text;
}

TEST_F(PathEvaluationHelperTest, TheStartRequestAnswersByWhetherAHelperWasMade) {
    Peer& peer = connect(4306);
    auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    struct Case {
        const char* what;
        uint64_t eid;
        q::qpc_object_t endpoint;
        bool success;
    } cases[] = {
        {"host endpoint", 11, host(), true},
        {"no endpoint", 12, nullptr, true},
        {"unreadable endpoint", 13, BrokerTest::dictionary({{"kind", str("nothing")}}), false},
        {"id 0", 0, host(), false},
    };
    for (const auto& c : cases) {
        peer.received.clear();
        std::vector<std::pair<const char*, q::qpc_object_t>> entries = {
            {"type", u64(33)}, {"endpoint_id", u64(c.eid)}, {"parameters", parameters}};
        if (c.endpoint) entries.push_back({"network_endpoint", c.endpoint});
        auto reply = request(peer, entries);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(q::qpc_dictionary_get_bool(reply, "success"), c.success) << c.what;
        EXPECT_EQ(bool(peer.broker->endpointForID(c.eid)), c.success) << c.what;
        // Evaluated at once: the client hears its path.
        EXPECT_EQ(updates(peer).size(), c.success ? 1u : 0u) << c.what;
    }
    // The broker's removal destroys the helper.
    send(peer, {{"type", u64(5)}, {"endpoint_id", u64(11)}});
    drain();
    EXPECT_FALSE(peer.broker->endpointForID(11));
    size_t live = 0;
    for (const auto& helper : NETPathEvaluationHelper::allHelpers()) live += helper->eid() == 11;
    EXPECT_EQ(live, 0u);
}

TEST_F(PathEvaluationHelperTest, AProxyChangeSetsUpOrRemovesTheLookupAndSchedulesAnEvaluation) {
    Peer& peer = connect(4307);
    ASSERT_TRUE(pvn_get_proxies());
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({{net::kProxiesHTTPEnable, kestros::plist::Value(1)}}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 1);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->proxyLookup());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);

    // Proxies configured but not to be used: the lookup goes.
    auto settings = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(settings, "tcp_connect_use_proxies", false);
    meshold_settings_changed(settings, 77);
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);  // new settings bring their own level
    helper->handleProxyChange();
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 1u);
    advance(200ms);
    meshold_settings_changed(q::qpc_dictionary_create(), 78);
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
    helper->handleProxyChange();
    ASSERT_TRUE(helper->proxyLookup());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 1u);
    advance(200ms);

    // No proxies any more: the change reaches the helper, which removes its lookup.
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 0);
    helper->handleProxyChange();
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_TRUE(logs().contains("path 7: Remove proxy lookup due to update"));
    EXPECT_TRUE(logs().contains("path 7: Set up proxy lookup due to update"));
    helper->destroy(false);
    EXPECT_FALSE(NETPathEvaluationHelper::allHelpers().count(helper));
}

}  // namespace

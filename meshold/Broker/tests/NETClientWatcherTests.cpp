#include <gtest/gtest.h>
#include <functional>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/plist/Value.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace brokertest;
using namespace kestros::qpc;
namespace net = kestros::net;

namespace {

constexpr const char* kFetch = "com.quillon.meshold.fetch_details";
constexpr const char* kOverride = "com.quillon.meshold.override_satisfied";

class NETClientWatcherTest : public BrokerTest {
protected:
    void TearDown() override {
        NETClientWatcher::resetForTesting();
        BrokerTest::TearDown();
    }
    std::shared_ptr<NETClientConnection> open(Peer& peer, uint64_t eid) {
        auto connection = NETClientConnection::initWithParameters(
            net::nw_parameters_create(), net::nw_endpoint_create_host("quay.example", 443), nullptr, nullptr,
            peer.broker, eid, trelvo_mach_time_now());
        EXPECT_TRUE(connection);
        if (connection) peer.broker->addEndpoint(connection);
        drain();
        return connection;
    }
    qpc_object_t addWatcher(Peer& peer, uint64_t eid) {
        return request(peer, {{"type", u64(14)}, {"endpoint_id", u64(eid)}});
    }
    static std::vector<qpc_object_t> ofType(const Peer& peer, uint64_t type) {
        std::vector<qpc_object_t> out;
        for (const auto& m : peer.received)
            if (qpc_dictionary_get_uint64(m, "type") == type) out.push_back(m);
        return out;
    }
};

TEST_F(NETClientWatcherTest, AWatcherNeedsTheEntitlement) {
    Peer& peer = connect(4401);
    auto reply = addWatcher(peer, 5);
    EXPECT_EQ(uint64_t(qpc_dictionary_get_int64(reply, "error")), 1u);
    EXPECT_FALSE(peer.broker->endpointForID(5));
    EXPECT_EQ(NETClientWatcher::watcherCount(), 0u);
}

TEST_F(NETClientWatcherTest, ANewWatcherGetsASnapshotThenEveryLaterEvent) {
    Peer& app = connect(4402, {}, "harbourmapsd");
    auto first = open(app, 11);
    auto second = open(app, 12);
    Peer& watcher = connect(4403, {kFetch});
    auto reply = addWatcher(watcher, 5);
    EXPECT_FALSE(qpc_dictionary_get_value(reply, "error"));
    auto added = ofType(watcher, 300);
    ASSERT_EQ(added.size(), 2u) << "one per existing connection";
    std::set<uint64_t> cids;
    for (const auto& m : added) {
        cids.insert(qpc_dictionary_get_uint64(m, "cid"));
        EXPECT_STREQ(qpc_dictionary_get_string(m, "client_name"), "harbourmapsd");
        EXPECT_FALSE(qpc_dictionary_get_value(m, "bundle")) << "a client without a bundle identifier";
        EXPECT_EQ(qpc_dictionary_get_uint64(m, "pid"), 4402u);
        EXPECT_EQ(qpc_dictionary_get_uint64(m, "endpoint_id"), 5u);
        EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(m, "network_endpoint")), QPC_TYPE_DICTIONARY);
        EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(m, "parameters")), QPC_TYPE_DICTIONARY);
    }
    EXPECT_EQ(cids, (std::set<uint64_t>{11, 12}));

    request(app, {{"type", u64(9)}, {"endpoint_id", u64(11)}, {"connected", qpc_bool_create(true)}});
    // The report and the evaluation that follows it each tell the watchers.
    auto updated = ofType(watcher, 301);
    ASSERT_FALSE(updated.empty());
    for (const auto& m : updated) {
        EXPECT_EQ(qpc_dictionary_get_uint64(m, "cid"), 11u);
        EXPECT_FALSE(qpc_dictionary_get_value(m, "client_name")) << "only the added event names the client";
        EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(m, "details")), QPC_TYPE_DICTIONARY);
    }
}

TEST_F(NETClientWatcherTest, EventsCarryThePathsWithoutProxyPasswords) {
    Peer& app = connect(4402);
    auto connection = open(app, 11);
    auto path = net::nw_path_create(connection->parameters());
    kestros::plist::Dictionary proxy;
    proxy.set("proxy_host", std::string("gate.harbour.example"));
    proxy.set("proxy_user", std::string("quayside"));
    proxy.set("proxy_password", std::string("tide-table-7"));
    kestros::plist::Array proxies;
    proxies.append(kestros::plist::Value(proxy));
    net::nw_path_set_proxy_settings(path, std::make_shared<const kestros::plist::Value>(kestros::plist::Value(proxies)));
    connection->setCurrentPath(path);
    connection->setConnectedPath(path);
    auto message = NETClientWatcher::createEventMessage(NETClientWatcher::kEventUpdated, *connection);
    for (const char* key : {"path_result", "connected_path_result"}) {
        auto entries = qpc_dictionary_get_array(qpc_dictionary_get_dictionary(message, key), "proxy_settings");
        ASSERT_EQ(qpc_array_get_count(entries), 1u) << key;
        auto entry = qpc_array_get_value(entries, 0);
        EXPECT_STREQ(qpc_dictionary_get_string(entry, "proxy_host"), "gate.harbour.example") << key;
        EXPECT_FALSE(qpc_dictionary_get_value(entry, "proxy_password")) << key;
    }
    auto kept = net::nw_path_copy_dictionary(connection->currentPath());
    EXPECT_TRUE(qpc_dictionary_get_value(qpc_array_get_value(qpc_dictionary_get_array(kept, "proxy_settings"), 0),
                                         "proxy_password"))
        << "the connection's own path keeps it";
}

TEST_F(NETClientWatcherTest, OnlyTheThreeEventCodesMakeAMessageAndAGoneWatcherHearsNothing) {
    Peer& app = connect(4402);
    auto connection = open(app, 11);
    for (uint8_t code : {0, 4, 255}) EXPECT_FALSE(NETClientWatcher::createEventMessage(code, *connection)) << int(code);
    EXPECT_EQ(qpc_dictionary_get_uint64(NETClientWatcher::createEventMessage(3, *connection), "type"), 302u);

    Peer& watcher = connect(4403, {kFetch});
    addWatcher(watcher, 5);
    watcher.received.clear();
    NETClientWatcher::notifyWatchersEvent(9, *connection);
    drain();
    EXPECT_TRUE(watcher.received.empty());
    request(watcher, {{"type", u64(5)}, {"endpoint_id", u64(5)}});
    EXPECT_EQ(NETClientWatcher::watcherCount(), 0u) << "removal takes the watcher out of the set";
    NETClientWatcher::notifyWatchersEvent(2, *connection);
    drain();
    EXPECT_TRUE(ofType(watcher, 301).empty());
}

TEST_F(NETClientWatcherTest, OverrideNeedsItsEntitlementAndAnExistingConnection) {
    Peer& app = connect(4402);
    auto connection = open(app, 11);
    Peer& plain = connect(4403, {kFetch});
    Peer& privileged = connect(4404, {kFetch, kOverride});
    addWatcher(plain, 5);
    addWatcher(privileged, 6);
    auto override = [&](Peer& peer, uint64_t eid, uint64_t pid, uint64_t cid) {
        auto reply = request(peer, {{"type", u64(50000)}, {"endpoint_id", u64(eid)}, {"pid", u64(pid)}, {"cid", u64(cid)}});
        EXPECT_EQ(qpc_dictionary_get_uint64(reply, "type"), 10000u);
        return uint64_t(qpc_dictionary_get_int64(reply, "error"));
    };
    EXPECT_EQ(override(plain, 5, 4402, 11), 1u);
    EXPECT_TRUE(logs().contains("is not entitled to override conditions satisfied"));
    EXPECT_EQ(override(privileged, 6, 4402, 99), 2u);
    EXPECT_TRUE(logs().contains("Couldn't find connection 99 for pid 4402"));
    EXPECT_EQ(override(privileged, 6, 9999, 11), 2u);
    EXPECT_EQ(override(privileged, 6, 4404, 6), 2u) << "a watcher is not a connection";
    EXPECT_EQ(override(privileged, 6, (uint64_t(1) << 32) + 4402, 11), 2u) << "no such process id";
    EXPECT_FALSE(connection->overrideSatisfied());
    EXPECT_EQ(override(privileged, 6, 4402, 11), 0u);
    EXPECT_TRUE(connection->overrideSatisfied());

    auto other = request(privileged, {{"type", u64(50001)}, {"endpoint_id", u64(6)}});
    EXPECT_EQ(qpc_dictionary_get_int64(other, "error"), 102);
}

}  // namespace

namespace {

TEST_F(NETClientWatcherTest, AnOverriddenConditionalConnectionGetsASatisfiedPath) {
    net::ClientPathEvaluator::setInterfaces({{4, "en0", 1}}, 4);
    Peer& app = connect(4402);
    auto parameters = net::nw_parameters_create();
    // A transfer the client may only start in an hour.
    parameters->conditionalConnection = true;
    parameters->startTime = net::dispatchWallTimeNow(3'600'000'000'000);
    parameters->duration = 3'600'000'000'000;
    parameters->dataProtectionClass = 4;  // readable while the device is locked
    auto connection = NETClientConnection::initWithParameters(parameters, net::nw_endpoint_create_host("quay.example", 443),
                                                              nullptr, nullptr, app.broker, 11, trelvo_mach_time_now());
    ASSERT_TRUE(connection);
    app.broker->addEndpoint(connection);
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->currentPath());
    ASSERT_EQ(connection->currentPath()->interfaceIndex, 4u) << "the path leaves by en0";
    EXPECT_EQ(net::nw_path_get_status(connection->currentPath()), net::kPathStatusUnsatisfied) << "its window is ahead";
    EXPECT_EQ(net::nw_path_get_reason(connection->currentPath()), 18u);

    Peer& privileged = connect(4404, {kFetch, kOverride});
    addWatcher(privileged, 6);
    auto reply = request(privileged, {{"type", u64(50000)}, {"endpoint_id", u64(6)}, {"pid", u64(4402)}, {"cid", u64(11)}});
    EXPECT_FALSE(qpc_dictionary_get_value(reply, "error"));
    drain();
    EXPECT_EQ(net::nw_path_get_status(connection->currentPath()), net::kPathStatusSatisfied);
    EXPECT_EQ(net::nw_path_get_reason(connection->currentPath()), 0u) << "a satisfied path has no refusal";
    EXPECT_EQ(connection->currentPath()->reasonDescription, "");
    net::ClientPathEvaluator::resetForTests();
}

}  // namespace

namespace {

// The override lets only the conditions give way: each other reason a path is refused stands.
TEST_F(NETClientWatcherTest, TheOverrideLiftsOnlyTheConditionsOfAPath) {
    Peer& app = connect(4402);
    auto connection = open(app, 11);
    struct Case {
        const char* name;
        std::function<void(const net::nw_path_t&)> change;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"only the conditions refuse it", [](const net::nw_path_t&) {}, net::kPathStatusSatisfied},
        {"it waits for an agent", [](const net::nw_path_t& p) { p->status = net::kPathStatusSatisfiable; },
         net::kPathStatusSatisfiable},
        {"no interface", [](const net::nw_path_t& p) { p->interfaceIndex = 0; }, net::kPathStatusUnsatisfied},
        {"its data is not readable now", [](const net::nw_path_t& p) { p->protectionClassSatisfied = false; },
         net::kPathStatusUnsatisfied},
        {"its relay failed",
         [](const net::nw_path_t& p) {
             p->endpoint = net::nw_endpoint_create_relay_service("tidewater.relay");
             p->pipenelStatus = 1;
         },
         net::kPathStatusUnsatisfied},
        {"a relay that did not fail",
         [](const net::nw_path_t& p) {
             p->endpoint = net::nw_endpoint_create_relay_service("tidewater.relay");
             p->pipenelStatus = 2;
         },
         net::kPathStatusSatisfied},
        {"a failed relay status on a host endpoint", [](const net::nw_path_t& p) { p->pipenelStatus = 1; },
         net::kPathStatusSatisfied},
    };
    for (const auto& c : cases) {
        auto path = net::nw_path_create(net::nw_parameters_create());
        path->endpoint = net::nw_endpoint_create_host("quay.example", 443);
        path->status = net::kPathStatusUnsatisfied;
        path->satisfied = false;
        path->interfaceIndex = 4;
        path->conditionalConnectionResult = 1;
        c.change(path);
        connection->overrideConditions(path);
        EXPECT_EQ(path->conditionalConnectionResult, 0) << c.name;
        EXPECT_EQ(net::nw_path_get_status(path), c.status) << c.name;
        EXPECT_EQ(path->satisfied, c.status == net::kPathStatusSatisfied) << c.name;
    }
}

// Setting the override to what it already is changes nothing and evaluates nothing.
TEST_F(NETClientWatcherTest, AnUnchangedOverrideSchedulesNoEvaluation) {
    net::ClientPathEvaluator::setInterfaces({{4, "en0", 1}}, 4);
    Peer& app = connect(4402);
    auto connection = open(app, 11);
    connection->evaluate();
    drain();
    connection->setOverrideSatisfied(true);
    drain();
    auto evaluated = connection->currentPath();
    ASSERT_TRUE(evaluated);
    connection->setOverrideSatisfied(true);
    drain();
    EXPECT_EQ(connection->currentPath(), evaluated) << "no new evaluation";
    EXPECT_TRUE(connection->overrideSatisfied());
    connection->setOverrideSatisfied(false);
    drain();
    EXPECT_NE(connection->currentPath(), evaluated) << "a change is evaluated";
    EXPECT_FALSE(connection->overrideSatisfied());
    net::ClientPathEvaluator::resetForTests();
}

}  // namespace

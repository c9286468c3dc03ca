#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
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
    std::shared_ptr<NETClientConnection> open(Peer& peer, uint64_t eid,
                                              net::nw_parameters_t parameters = net::nw_parameters_create()) {
        auto connection = NETClientConnection::initWithParameters(
            parameters, net::nw_endpoint_create_host("quay.example", 443), nullptr, nullptr,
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

TEST_F(NETClientWatcherTest, EventsCarryThePathsWithoutProxyCredentials) {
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
        EXPECT_FALSE(qpc_dictionary_get_value(entry, "proxy_user")) << key;
    }
    auto kept = qpc_array_get_value(
        qpc_dictionary_get_array(net::nw_path_copy_dictionary(connection->currentPath()), "proxy_settings"), 0);
    EXPECT_STREQ(qpc_dictionary_get_string(kept, "proxy_password"), "tide-table-7") << "the connection's own path keeps it";
    EXPECT_STREQ(qpc_dictionary_get_string(kept, "proxy_user"), "quayside") << "the connection's own path keeps it";
}

// Every SOCKS user or password anywhere in a serialised proxy configuration, as "where: key".
std::vector<std::string> credentialsIn(const qpc_object_t& object, const std::string& where = "") {
    std::vector<std::string> found;
    if (qpc_get_type(object) == QPC_TYPE_ARRAY) {
        for (size_t i = 0; i < qpc_array_get_count(object); ++i) {
            auto inner = credentialsIn(qpc_array_get_value(object, i), where + "[" + std::to_string(i) + "]");
            found.insert(found.end(), inner.begin(), inner.end());
        }
    } else if (qpc_get_type(object) == QPC_TYPE_DICTIONARY) {
        qpc_dictionary_apply(object, [&](const char* key, const qpc_object_t& value) {
            if (std::string(key) == net::kProxiesSOCKSUser || std::string(key) == net::kProxiesSOCKSPassword)
                found.push_back(where + ": " + key);
            auto inner = credentialsIn(value, where + "/" + key);
            found.insert(found.end(), inner.begin(), inner.end());
            return true;
        });
    }
    return found;
}

// A client's own proxy configuration travels in its parameters; a watcher sees what it configures
// (every level of it, every proxy server) but not the SOCKS user and password, at any level.
TEST_F(NETClientWatcherTest, EventsCarryTheParametersWithoutTheClientsProxyCredentials) {
    using kestros::plist::Value;
    auto socks = [](const char* host, std::vector<kestros::plist::Entry> more = {}) {
        std::vector<kestros::plist::Entry> entries = {{net::kProxiesSOCKSEnable, Value::integer(int64_t(1))},
                                             {net::kProxiesSOCKSProxy, Value(host)},
                                             {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
                                             {net::kProxiesSOCKSUser, Value("quayside")},
                                             {net::kProxiesSOCKSPassword, Value("tide-table-7")}};
        entries.insert(entries.end(), more.begin(), more.end());
        return Value::dictionary(std::move(entries));
    };
    auto supplemental =
        socks("sx-sup.corp.lan", {{net::kProxiesSupplementalMatchDomains, Value::array({Value("corp.lan")})}});
    auto configuration = socks(
        "sx.corp.lan",
        {{net::kProxiesSupplemental, Value::array({supplemental})},
         {net::kProxiesServices,
          Value::dictionary({{"6F1C2A4E-0B7D-4C55-9A3E-2D81F0C4B7A9", socks("sx-app.corp.lan")}})},
         {net::kProxiesScoped, Value::dictionary({{"en0", socks("sx-en0.corp.lan")}})}});
    auto parameters = net::nw_parameters_create();
    parameters->hasProxyConfiguration = true;
    parameters->proxyConfiguration = std::make_shared<const Value>(configuration);
    parameters->url = "https://quay.example/berths";

    Peer& app = connect(4402);
    auto connection = open(app, 11, parameters);
    ASSERT_TRUE(connection);
    Peer& watcher = connect(4403, {kFetch});
    addWatcher(watcher, 5);
    request(app, {{"type", u64(9)}, {"endpoint_id", u64(11)}, {"connected", qpc_bool_create(true)}});
    auto events = ofType(watcher, 300);
    ASSERT_EQ(events.size(), 1u);
    auto updated = ofType(watcher, 301);
    ASSERT_FALSE(updated.empty());
    events.insert(events.end(), updated.begin(), updated.end());
    for (const auto& m : events) {
        const auto type = qpc_dictionary_get_uint64(m, "type");
        auto sent = qpc_dictionary_get_dictionary(m, "parameters");
        EXPECT_STREQ(qpc_dictionary_get_string(sent, "url"), "https://quay.example/berths") << type;
        EXPECT_TRUE(qpc_dictionary_get_bool(sent, "has_proxy_configuration")) << type;
        auto proxies = qpc_dictionary_get_dictionary(sent, "proxy_configuration");
        ASSERT_TRUE(proxies) << type;
        EXPECT_EQ(credentialsIn(proxies), std::vector<std::string>{}) << type;
        EXPECT_STREQ(qpc_dictionary_get_string(proxies, net::kProxiesSOCKSProxy), "sx.corp.lan") << type;
        EXPECT_EQ(qpc_dictionary_get_int64(proxies, net::kProxiesSOCKSPort), 1080) << type;
        auto sup = qpc_array_get_value(qpc_dictionary_get_array(proxies, net::kProxiesSupplemental), 0);
        EXPECT_STREQ(qpc_dictionary_get_string(sup, net::kProxiesSOCKSProxy), "sx-sup.corp.lan") << type;
        EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(sup, net::kProxiesSupplementalMatchDomains)), 1u) << type;
        auto perApp = qpc_dictionary_get_dictionary(qpc_dictionary_get_dictionary(proxies, net::kProxiesServices),
                                                    "6F1C2A4E-0B7D-4C55-9A3E-2D81F0C4B7A9");
        EXPECT_STREQ(qpc_dictionary_get_string(perApp, net::kProxiesSOCKSProxy), "sx-app.corp.lan") << type;
        auto en0 = qpc_dictionary_get_dictionary(qpc_dictionary_get_dictionary(proxies, net::kProxiesScoped), "en0");
        EXPECT_STREQ(qpc_dictionary_get_string(en0, net::kProxiesSOCKSProxy), "sx-en0.corp.lan") << type;
    }

    // The connection keeps its configuration whole, and so does its own encoding for its client.
    ASSERT_TRUE(connection->parameters()->proxyConfiguration);
    EXPECT_EQ(*connection->parameters()->proxyConfiguration, configuration);
    auto own = qpc_dictionary_get_dictionary(net::nw_parameters_copy_dictionary(connection->parameters()),
                                             "proxy_configuration");
    auto kept = credentialsIn(own);
    const std::string perApp = "/" + std::string(net::kProxiesServices) + "/6F1C2A4E-0B7D-4C55-9A3E-2D81F0C4B7A9";
    const std::string en0 = "/" + std::string(net::kProxiesScoped) + "/en0";
    const std::string sup = "/" + std::string(net::kProxiesSupplemental) + "[0]";
    std::set<std::string> expected;
    for (const std::string& where : {std::string(), sup, perApp, en0})
        for (const char* key : {net::kProxiesSOCKSUser, net::kProxiesSOCKSPassword}) expected.insert(where + ": " + key);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), expected);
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

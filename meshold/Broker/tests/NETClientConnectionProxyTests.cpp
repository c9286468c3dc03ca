// A client connection and its proxy lookup: the parameters a client sends decide whether the
// system's proxies reach the paths the connection is sent.

#include <gtest/gtest.h>

#include <cstring>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/PacEngine.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
namespace net = kestros::net;
using kestros::plist::Value;

namespace {

class ConnectionProxyTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        net::ClientPathEvaluator::resetForTests();
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {5, "en0", 1, false, true, 1}}, 5);
    }
    void TearDown() override {
        for (auto& c : made)
            if (c) c->destroy(false);
        made.clear();
        NETProxyLookup::resetForTesting();
        net::ClientPathEvaluator::resetForTests();
        NETOnDemandJob::resetForTesting();
        BrokerTest::TearDown();
    }

    static void systemHTTPProxy(const char* host) {
        net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesHTTPEnable, Value::integer(int64_t(1))},
                                                          {net::kProxiesHTTPProxy, Value(host)},
                                                          {net::kProxiesHTTPPort, Value::integer(int64_t(8080))}}));
    }
    // A connection to www.example:80 with the parameters a client would send as this dictionary.
    std::shared_ptr<NETClientConnection> create(Peer& peer, uint64_t eid, const q::qpc_object_t& sent) {
        auto parameters = net::nw_parameters_create_from_dictionary(sent);
        auto c = NETClientConnection::initWithParameters(parameters, net::nw_endpoint_create_host("www.example", 80),
                                                         nullptr, nullptr, peer.broker, eid, 1);
        if (c) {
            peer.broker->addEndpoint(c);
            made.push_back(c);
        }
        return c;
    }
    static std::vector<q::qpc_object_t> pathUpdates(Peer& peer) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == NETClientConnection::kMessagePathUpdate) out.push_back(m);
        return out;
    }
    // The proxy types of a path update's "proxy_settings"; none when it has none.
    static std::optional<std::vector<int64_t>> proxyTypes(const q::qpc_object_t& update) {
        auto path = q::qpc_dictionary_get_dictionary(update, "path_result");
        auto list = path ? q::qpc_dictionary_get_array(path, "proxy_settings") : nullptr;
        if (!list) return std::nullopt;
        std::vector<int64_t> out;
        for (size_t i = 0; i < q::qpc_array_get_count(list); ++i)
            out.push_back(q::qpc_dictionary_get_int64(q::qpc_array_get_value(list, i), kNETProxyTypeKey));
        return out;
    }

    std::vector<std::shared_ptr<NETClientConnection>> made;
};

TEST_F(ConnectionProxyTest, TheClientsURLBringsTheSystemProxyUnlessItForbidsProxies) {
    systemHTTPProxy("px.corp.lan");
    NETProxyLookup::setupProxies();
    drain();

    struct Case {
        const char* what;
        bool forbids;
        std::optional<std::vector<int64_t>> expected;
    } cases[] = {
        {"an http URL", false, std::vector<int64_t>{kNETProxyTypeHTTP}},
        {"proxies forbidden", true, std::nullopt},
    };
    uint64_t eid = 10;
    for (auto& c : cases) {
        Peer& peer = connect(int(5800 + eid));
        auto sent = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(sent, "url", "http://www.example/index.html");
        if (c.forbids) q::qpc_dictionary_set_bool(sent, "prohibit_proxies", true);
        auto connection = create(peer, eid++, sent);
        ASSERT_TRUE(connection) << c.what;
        ASSERT_TRUE(connection->proxyLookup()) << c.what;
        connection->evaluate();
        drain();
        auto updates = pathUpdates(peer);
        ASSERT_FALSE(updates.empty()) << c.what;
        EXPECT_EQ(proxyTypes(updates.back()), c.expected) << c.what;
    }
}

// The client authenticates to the proxy itself while it connects, so its current path carries the
// credentials; the path of the connection once made does not need them and goes without.
TEST_F(ConnectionProxyTest, OnlyThePathToConnectWithCarriesTheProxyCredentials) {
    net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesSOCKSEnable, Value::integer(int64_t(1))},
                                                      {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
                                                      {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
                                                      {net::kProxiesSOCKSUser, Value("quayside")},
                                                      {net::kProxiesSOCKSPassword, Value("tide-table-7")}}));
    NETProxyLookup::setupProxies();
    drain();
    Peer& peer = connect(5950);
    auto connection = create(peer, 31, q::qpc_dictionary_create());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->proxyLookup());
    connection->setIsConnected(true);
    connection->setConnectedEndpoint(net::nw_endpoint_create_host("www.example", 80));
    connection->setConnectedParameters(net::nw_parameters_create());
    auto details = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(details, "mptcp_capable", false);
    connection->setDetails(details);
    connection->evaluate();
    drain();
    auto updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty());
    auto firstProxy = [&](const char* key) {
        auto path = q::qpc_dictionary_get_dictionary(updates.back(), key);
        return q::qpc_array_get_value(q::qpc_dictionary_get_array(path, "proxy_settings"), 0);
    };
    auto current = firstProxy("path_result");
    ASSERT_EQ(q::qpc_get_type(current), q::QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(q::qpc_dictionary_get_string(current, kNETProxyUserKey), "quayside");
    EXPECT_STREQ(q::qpc_dictionary_get_string(current, kNETProxyPasswordKey), "tide-table-7");
    auto connected = firstProxy("connected_path_result");
    ASSERT_EQ(q::qpc_get_type(connected), q::QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(q::qpc_dictionary_get_string(connected, kNETProxyHostKey), "sx.corp.lan");
    EXPECT_FALSE(q::qpc_dictionary_get_value(connected, kNETProxyUserKey));
    EXPECT_FALSE(q::qpc_dictionary_get_value(connected, kNETProxyPasswordKey));
    ASSERT_TRUE(connection->connectedPath() && connection->connectedPath()->proxySettings);
    EXPECT_EQ((*connection->connectedPath()->proxySettings)[size_t(0)].getString(kNETProxyPasswordKey),
              "tide-table-7")
        << "the daemon's own path keeps them";
}

TEST_F(ConnectionProxyTest, TheLookupFollowsTheConnectionFromCreationToDestroy) {
    systemHTTPProxy("px.corp.lan");
    NETProxyLookup::setupProxies();
    drain();
    Peer& peer = connect(5900, {"com.quillon.private.network.socket-delegate"});
    auto sent = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(sent, "url", "http://www.example/");
    const uint8_t app[16] = {0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    q::qpc_dictionary_set_uuid(sent, "effective_process_uuid", app);
    auto connection = create(peer, 21, sent);
    ASSERT_TRUE(connection);
    auto lookup = connection->proxyLookup();
    ASSERT_TRUE(lookup);
    ASSERT_EQ(q::qpc_get_type(lookup->euuid), q::QPC_TYPE_UUID) << "the lookup matches per-app settings";
    EXPECT_EQ(std::memcmp(q::qpc_uuid_get_bytes(lookup->euuid), app, 16), 0);
    EXPECT_EQ(lookup->delegate.lock().get(), connection.get());
    const size_t live = NETProxyLookup::liveLookupCount();

    // The settings go away: the connection drops its lookup and sends a path without proxies.
    net::setSimulatedSystemProxies(Value::dictionary({}));
    drain();
    EXPECT_FALSE(connection->proxyLookup());
    auto updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty()) << "the change was followed by an evaluation";
    EXPECT_EQ(proxyTypes(updates.back()), std::nullopt);

    // And back: a new lookup, whose completion brings the proxy into the next update.
    systemHTTPProxy("px.corp.lan");
    drain();
    ASSERT_TRUE(connection->proxyLookup());
    updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(proxyTypes(updates.back()), (std::vector<int64_t>{kNETProxyTypeHTTP}));

    connection->destroy(false);
    made.clear();
    EXPECT_EQ(NETProxyLookup::liveLookupCount(), live - 1) << "destroy cancels the lookup";
}

TEST_F(ConnectionProxyTest, AChangeBetweenTwoProxySettingsReachesThePathAtOnce) {
    systemHTTPProxy("px.corp.lan");
    NETProxyLookup::setupProxies();
    drain();
    Peer& peer = connect(5950);
    auto sent = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(sent, "url", "http://www.example/");
    auto connection = create(peer, 31, sent);
    ASSERT_TRUE(connection);
    auto lookup = connection->proxyLookup();
    ASSERT_TRUE(lookup);
    connection->evaluate();
    drain();

    systemHTTPProxy("px2.corp.lan");
    drain();
    EXPECT_EQ(connection->proxyLookup(), lookup) << "the lookup stays while proxies are wanted";
    auto updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty());
    auto path = q::qpc_dictionary_get_dictionary(updates.back(), "path_result");
    auto list = path ? q::qpc_dictionary_get_array(path, "proxy_settings") : nullptr;
    ASSERT_TRUE(list && q::qpc_array_get_count(list) == 1);
    EXPECT_STREQ(q::qpc_dictionary_get_string(q::qpc_array_get_value(list, 0), kNETProxyHostKey), "px2.corp.lan")
        << "the new proxy reaches the client without waiting for another evaluation";
}

TEST_F(ConnectionProxyTest, AConfigurationsLateAnswerBringsItsProxyInTheNextUpdate) {
    const std::string script = "function findProxyFor() {}";
    kestros::net::PacScriptedAnswer answer;
    answer.text = "PROXY late.corp.lan:3128";
    answer.delay = std::chrono::milliseconds(50);
    net::pacScriptedSetAnswer(script, answer);
    net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesProxyAutoConfigEnable, Value::integer(int64_t(1))},
                                                      {net::kProxiesProxyAutoConfigJavaScript, Value(script)},
                                                      {net::kProxiesFallBackAllowed, Value::integer(int64_t(0))}}));
    NETProxyLookup::setupProxies();
    drain();
    Peer& peer = connect(5950);
    auto sent = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(sent, "url", "http://www.example/");
    auto connection = create(peer, 31, sent);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->proxyLookup());
    EXPECT_FALSE(connection->proxyLookup()->complete);
    connection->evaluate();
    drain();
    for (auto& update : pathUpdates(peer)) EXPECT_EQ(proxyTypes(update), std::nullopt) << "nothing known yet";

    advance(std::chrono::milliseconds(60));
    for (int i = 0; i < 3; ++i) {
        drain();
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
    }
    drain();
    ASSERT_TRUE(connection->proxyLookup()->complete);
    auto updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty()) << "the completion made the connection evaluate again";
    EXPECT_EQ(proxyTypes(updates.back()), (std::vector<int64_t>{kNETProxyTypeHTTP}));
    net::pacScriptedReset();
}

}  // namespace

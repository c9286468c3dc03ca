#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace brokertest;
namespace net = kestros::net;
using kestros::plist::Value;
using std::chrono::milliseconds;

namespace {

constexpr const char* kDelegate = "com.quillon.private.network.socket-delegate";
constexpr const char* kPool = "com.quillon.meshold.join_connection_pool";
constexpr const char* kLabel = "com.example.harbour.sync";
constexpr const char* kHarbour = "/Applications/Harbour.app/harbourmapsd";

// A connection built by hand whose evaluations are only counted; it notes the pool's batch
// state at each evaluation.
class ProbeConnection : public NETClientConnection {
public:
    static std::shared_ptr<ProbeConnection> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<ProbeConnection> c(new ProbeConnection());
        if (!c->initWithClient(client, eid)) return nullptr;
        c->setParameters(net::nw_parameters_create());
        c->setNetworkEndpoint(net::nw_endpoint_create_host("127.0.0.1", 80));
        client->addEndpoint(c);
        return c;
    }
    void evaluate() override {
        ++evaluations;
        if (auto pool = NETConnectionPool::getPoolForName("uploads")) batchDuringEvaluation = pool->evaluateOutstanding();
    }
    int evaluations = 0;
    uint32_t batchDuringEvaluation = 99;

private:
    ProbeConnection() = default;
};

// A listening loopback socket on a free port.
struct LoopbackListener {
    LoopbackListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

// True when the weak reference names no object at all (not merely an expired one).
template <class T>
bool holdsNothing(const std::weak_ptr<T>& weak) {
    std::weak_ptr<T> empty;
    return !weak.owner_before(empty) && !empty.owner_before(weak);
}

kestros::UUID uuidOf(uint8_t n) {
    kestros::UUID::Bytes b{};
    b[0] = 0x4a;
    b[15] = n;
    return kestros::UUID(b);
}

class NETClientConnectionLifecycleTest : public BrokerTest {
protected:
    void TearDown() override {
        for (auto& c : made)
            if (c) c->destroy(false);
        made.clear();
        net::setSimulatedSystemProxies(Value::dictionary({}));
        drain();
        NETProxyLookup::resetForTesting();
        NETConnectionPool::resetForTesting();
        NETClientWatcher::resetForTesting();
        NETOnDemandJob::resetForTesting();
        BrokerTest::TearDown();
    }

    std::shared_ptr<NETClientConnection> create(Peer& peer, uint64_t eid, net::nw_endpoint_t endpoint,
                                                net::nw_parameters_t parameters = nullptr, net::nw_path_t path = nullptr,
                                                bool keep = true) {
        if (!parameters) parameters = net::nw_parameters_create();
        auto c = NETClientConnection::initWithParameters(parameters, endpoint, path, nullptr, peer.broker, eid,
                                                         trelvo_mach_time_now());
        if (c) {
            peer.broker->addEndpoint(c);
            if (keep) made.push_back(c);
        }
        return c;
    }
    static net::nw_endpoint_t host(const char* name = "files.harbour.example") {
        return net::nw_endpoint_create_host(name, 443);
    }
    static std::vector<q::qpc_object_t> ofType(const Peer& peer, uint64_t type) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == type) out.push_back(m);
        return out;
    }
    // One SOCKS proxy configured on the device.
    void configureProxy() {
        net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesSOCKSEnable, Value(1)},
                                                          {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
                                                          {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))}}));
        NETProxyLookup::setupProxies();
        drain();
    }
    static void useProxiesSetting(bool on) {
        auto settings = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(settings, "tcp_connect_use_proxies", on);
        meshold_settings_changed(settings, on ? 7 : 8);
        // The settings carry the log level; the lines checked here are at debug level.
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
    }

    // An application bundle in the device root; returns its executable's path.
    static std::string makeApplication(const std::string& name, const std::string& identifier) {
        auto folder = kestros::root::path("/Applications/" + name + ".app");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(kestros::plist::writeFile(folder / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", Value(identifier)},
                                                                 {"CFBundleExecutable", Value(name)}}),
                                              kestros::plist::Format::Xml));
        auto executable = folder / name;
        std::ofstream(executable) << "#!/bin/sh\n";
        return executable.string();
    }

    std::vector<std::shared_ptr<NETClientConnection>> made;
};

// ---- moving to another client ----

TEST_F(NETClientConnectionLifecycleTest, ACheckoutToAnIdInUseReplacesThatEndpoint) {
    LoopbackListener server;
    Peer& app = connect(6101, {}, "harbourmapsd", kHarbour);
    auto labelled = ProbeConnection::make(app.broker, 3);
    auto p = net::nw_parameters_create();
    p->launchOnDemandLabel = kLabel;
    labelled->setParameters(p);
    labelled->setNetworkEndpoint(net::nw_endpoint_create_host("127.0.0.1", server.port));
    auto job = NETOnDemandJob::initWithConnection(labelled);
    Peer& daemon = connectAsDaemon({}, "meshold");
    auto carrier = ProbeConnection::make(daemon.broker, job->jobID());
    carrier->setParameters(p);
    carrier->setNetworkEndpoint(net::nw_endpoint_create_host("127.0.0.1", server.port));
    job->run();
    for (int i = 0; i < 500 && job->state() != NETOnDemandJob::kStateCompleted; ++i) {
        drain();
        if (job->state() != NETOnDemandJob::kStateCompleted) ::usleep(2000);
    }
    ASSERT_EQ(job->connection(), carrier);

    Peer& relaunched = connect(6102, {}, "harbourmapsd", kHarbour);
    auto squatter = NETHelperEndpoint::create(relaunched.broker, 12);
    relaunched.broker->addEndpoint(squatter);
    carrier->setPreviousPathHash(77);
    auto checkout = net::nw_parameters_create();
    checkout->launchOnDemandLabel = kLabel;
    auto reply = request(relaunched, {{"type", u64(20001)},
                                      {"parameters", net::nw_parameters_copy_dictionary(checkout)},
                                      {"endpoint_id", u64(12)}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error"));
    EXPECT_EQ(relaunched.broker->endpointForID(12), carrier) << "the endpoint of the same id was replaced";
    EXPECT_EQ(carrier->client(), relaunched.broker);
    EXPECT_EQ(carrier->eid(), 12u);
    EXPECT_EQ(carrier->previousPathHash(), 0u);
    EXPECT_FALSE(daemon.broker->endpointForID(job->jobID())) << "it left the old client";

    // An id of 0 is taken over as well: the move always finishes.
    Peer& other = connect(6103);
    carrier->switchToClient(other.broker, 0);
    EXPECT_EQ(carrier->client(), other.broker);
    EXPECT_EQ(other.broker->endpointForID(0), carrier);
    EXPECT_FALSE(relaunched.broker->endpointForID(12));
}

// ---- proxy lookup ----

TEST_F(NETClientConnectionLifecycleTest, AProxyLookupFollowsTheConfigurationTheSettingAndTheSocketFlag) {
    configureProxy();
    ASSERT_GT(pvn_get_proxy_count(), 0);
    Peer& peer = connect(6201, {kDelegate}, "harbourmapsd");

    auto bySocket = net::nw_parameters_create();
    bySocket->connectedBySocket = true;
    EXPECT_FALSE(create(peer, 1, host(), bySocket)->proxyLookup()) << "a socket connection takes no lookup";

    auto p = net::nw_parameters_create();
    p->effectiveProcessUUID = uuidOf(3);
    auto connection = create(peer, 2, host(), p);
    auto lookup = connection->proxyLookup();
    ASSERT_TRUE(lookup);
    EXPECT_TRUE(logs().contains("resetProxyLookup harbourmapsd.6201 connection 2: Set up proxy lookup"));
    EXPECT_FALSE(logs().contains("connection 2: Set up proxy lookup due to update"));
    EXPECT_EQ(lookup->delegate.lock(), connection);
    EXPECT_EQ(lookup->helperClientID, 2u);
    ASSERT_TRUE(lookup->euuid);
    EXPECT_EQ(0, memcmp(q::qpc_uuid_get_bytes(lookup->euuid), uuidOf(3).bytes().data(), 16))
        << "the effective process UUID goes to the lookup";
    EXPECT_EQ(NETProxyLookup::liveLookupCount(), 1u) << "the lookup polls";
    EXPECT_EQ(ofType(peer, NETClientConnection::kMessagePathUpdate).size(), 0u) << "creation does not evaluate";

    // The setting turned off: the change callback removes the lookup and evaluates.
    useProxiesSetting(false);
    connection->handleProxyChange();
    drain();
    EXPECT_FALSE(connection->proxyLookup());
    EXPECT_TRUE(holdsNothing(lookup->delegate));
    EXPECT_TRUE(logs().contains("connection 2: Remove proxy lookup due to update"));
    EXPECT_EQ(ofType(peer, NETClientConnection::kMessagePathUpdate).size(), 1u);

    useProxiesSetting(true);
    connection->handleProxyChange();
    drain();
    ASSERT_TRUE(connection->proxyLookup());
    EXPECT_TRUE(logs().contains("connection 2: Set up proxy lookup due to update"));

    // Without any proxy the lookup goes too.
    net::setSimulatedSystemProxies(Value::dictionary({}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 0);
    connection->handleProxyChange();
    EXPECT_FALSE(connection->proxyLookup());
}

TEST_F(NETClientConnectionLifecycleTest, AChangeOfTheSystemsProxiesReachesEveryLiveConnection) {
    net::setSimulatedSystemProxies(Value::dictionary({}));
    NETProxyLookup::setupProxies();
    drain();
    Peer& peer = connect(6211);
    auto live = create(peer, 1, host());
    auto gone = create(peer, 2, host());
    ASSERT_FALSE(live->proxyLookup());
    gone->destroy(false);
    configureProxy();
    EXPECT_TRUE(live->proxyLookup()) << "set up through the proxy class's change handler";
    EXPECT_TRUE(logs().contains("connection 1: Set up proxy lookup due to update"));
    EXPECT_FALSE(gone->proxyLookup()) << "a destroyed connection is no longer told";
}

TEST_F(NETClientConnectionLifecycleTest, ANetworkQualityChangeEvaluatesConditionalConnectionsOnly) {
    auto quality = NETQualityManager::sharedManager();
    ASSERT_TRUE(quality);
    Peer& peer = connect(6212);
    auto conditional = net::nw_parameters_create();
    conditional->conditionalConnection = true;
    conditional->startTime = net::dispatchWallTimeNow(60'000'000'000);
    conditional->duration = 600'000'000'000ull;
    auto waiting = create(peer, 1, host(), conditional);
    auto plain = create(peer, 2, host());
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(plain);
    waiting->setPreviousPathHash(91);
    plain->setPreviousPathHash(91);
    quality->notifyOfNetworkQualityChange();
    advance(std::chrono::milliseconds(99));
    EXPECT_EQ(waiting->previousPathHash(), 91u) << "changes are gathered for 100 ms";
    advance(std::chrono::milliseconds(1));
    EXPECT_NE(waiting->previousPathHash(), 91u) << "evaluated and sent";
    EXPECT_EQ(plain->previousPathHash(), 91u) << "a connection that waits for no window is not told";
}

TEST_F(NETClientConnectionLifecycleTest, AConnectionWhoseCreationFailedHearsOfNoLaterChange) {
    auto quality = NETQualityManager::sharedManager();
    ASSERT_TRUE(quality);
    Peer& peer = connect(6213);
    auto p = net::nw_parameters_create();
    p->conditionalConnection = true;
    p->startTime = net::dispatchWallTimeNow(60'000'000'000);
    p->duration = 600'000'000'000ull;
    p->noCellular = true;  // refused for a relay destination, after it registered for changes
    EXPECT_FALSE(create(peer, 2, net::nw_endpoint_create_relay_service("harbour-relay"), p));
    EXPECT_TRUE(logs().contains("connection 2: Pipenel parameters conflict"));
    logs().clear();
    quality->notifyOfNetworkQualityChange();
    advance(std::chrono::milliseconds(100));
    configureProxy();
    advance(std::chrono::seconds(660));
    EXPECT_FALSE(logs().contains("connection 2")) << "neither quality, proxies nor its timer reach it";
    EXPECT_TRUE(ofType(peer, NETClientConnection::kMessagePathUpdate).empty());
}

// With the relay turned off its client cannot join one: the connection is refused and leaves no
// trace in the live set, the change handlers, its timer or the on-demand jobs.
TEST_F(NETClientConnectionLifecycleTest, ARelayConnectionWhoseRelayClientDoesNotStartIsRefused) {
    auto settings = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(settings, "pipenel", false);
    meshold_settings_changed(settings, 41);
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
    auto quality = NETQualityManager::sharedManager();
    ASSERT_TRUE(quality);
    Peer& peer = connect(6214);
    auto p = net::nw_parameters_create();
    p->conditionalConnection = true;
    p->startTime = net::dispatchWallTimeNow(60'000'000'000);
    p->duration = 600'000'000'000ull;
    p->launchOnDemandLabel = "com.example.harbour.relay";
    EXPECT_FALSE(create(peer, 2, net::nw_endpoint_create_relay_service("harbour-relay"), p));
    EXPECT_TRUE(logs().contains("initWithParameters Pipenel could not be started"));
    EXPECT_EQ(brokertest::levelOf(logs(), "Pipenel could not be started"), TRELVO_LOG_DEBUG);
    EXPECT_EQ(NETClientConnection::count(), 0u);
    EXPECT_FALSE(NETOnDemandJob::findByProcess("sampled", "com.example.harbour.relay"));
    logs().clear();
    quality->notifyOfNetworkQualityChange();
    advance(std::chrono::milliseconds(100));
    configureProxy();
    advance(std::chrono::seconds(660));
    EXPECT_FALSE(logs().contains("connection 2")) << "neither quality, proxies nor its timer reach it";
    EXPECT_TRUE(ofType(peer, NETClientConnection::kMessagePathUpdate).empty());
    meshold_settings_changed(q::qpc_dictionary_create(), 42);
}

TEST_F(NETClientConnectionLifecycleTest, ReleaseAndDestroyCancelTheLookupAndTheGateAndClearTheirDelegates) {
    configureProxy();
    Peer& peer = connect(6301);
    auto p = net::nw_parameters_create();
    p->useBriselGate = true;
    p->accountTicket = std::make_shared<const Value>(Value("ticket-2218"));
    const size_t gatesBefore = NETBriselGate::liveGateCount();

    // A connection the change sources never held (built by hand) goes with its last reference:
    // the lookup and gate it still has keep no reference to it and are cancelled.
    auto released = ProbeConnection::make(peer.broker, 1);
    released->resetProxyLookup(false);
    auto lookup = released->proxyLookup();
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->delegate.lock(), released);
    auto gate = NETBriselGate::initWithTicket(*p->accountTicket, 0);
    gate->setDelegate(released);
    released->setBriselGate(gate);
    peer.broker->removeEndpoint(released);
    released.reset();
    EXPECT_TRUE(holdsNothing(lookup->delegate));
    EXPECT_FALSE(gate->delegate());
    EXPECT_EQ(NETProxyLookup::liveLookupCount(), 0u);

    auto destroyed = create(peer, 2, host(), p);
    lookup = destroyed->proxyLookup();
    gate = destroyed->briselGate();
    destroyed->destroy(false);
    EXPECT_FALSE(destroyed->proxyLookup());
    EXPECT_FALSE(destroyed->briselGate());
    EXPECT_TRUE(holdsNothing(lookup->delegate));
    EXPECT_FALSE(gate->delegate());
    gate.reset();
    drain();
    EXPECT_EQ(NETBriselGate::liveGateCount(), gatesBefore);
}

// ---- admission gate ----

TEST_F(NETClientConnectionLifecycleTest, TheGateTakesTheTicketElseTheBundleAndThePathsInterface) {
    Peer& peer = connect(6401, {kDelegate}, "harbourmapsd");
    Peer& bundled = connect(6402, {kDelegate}, "harbourmapsd", makeApplication("Harbour", "com.example.harbour"));
    connect(6403, {}, "quayd", makeApplication("Quay", "com.example.quay"));
    auto path = net::nw_path_create(net::nw_parameters_create());
    path->interfaceIndex = 6;
    struct Case {
        const char* what;
        Peer* peer;
        std::optional<Value> ticket;
        std::optional<std::string> bundle;
        int32_t pid;                           // with an effective process UUID
        std::optional<std::string> gateValue;  // none: no gate
    } cases[] = {{"ticket", &peer, Value("ticket-7"), "com.example.quay", 0, "ticket"},
                 {"effective bundle", &peer, std::nullopt, "com.example.quay", 0, "com.example.quay"},
                 {"bundle of the delegated pid", &bundled, std::nullopt, std::nullopt, 6403, "com.example.quay"},
                 {"a delegated pid without a bundle", &bundled, std::nullopt, std::nullopt, 6499,
                  "com.example.harbour"},
                 {"client bundle", &bundled, std::nullopt, std::nullopt, 0, "com.example.harbour"},
                 {"nothing to name", &peer, std::nullopt, std::nullopt, 0, std::nullopt},
                 {"nothing to name through the delegated pid", &peer, std::nullopt, std::nullopt, 6499, std::nullopt}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->useBriselGate = true;
        if (c.ticket) p->accountTicket = std::make_shared<const Value>(*c.ticket);
        p->effectiveBundleId = c.bundle;
        if (c.pid) {
            p->pid = c.pid;
            p->effectiveProcessUUID = kestros::UUID::random();
        }
        auto connection = create(*c.peer, eid++, host(), p, path);
        ASSERT_TRUE(connection) << c.what;
        auto gate = connection->briselGate();
        ASSERT_EQ(bool(gate), bool(c.gateValue)) << c.what;
        if (!gate) continue;
        EXPECT_EQ(gate->interface(), 6u) << c.what;
        EXPECT_EQ(gate->delegate(), connection) << c.what;
        if (!c.ticket) {
            EXPECT_EQ(gate->value(), Value(*c.gateValue)) << c.what;
        }
    }
    drain();
}

// ---- pools ----

TEST_F(NETClientConnectionLifecycleTest, OnlyAnEntitledClientJoinsThePoolAndLeavesItOnDestroy) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 2));
    auto pool = NETConnectionPool::getPoolForName("uploads");
    auto members = [&] { return pool->allConnections().size(); };
    auto p = [] {
        auto parameters = net::nw_parameters_create();
        parameters->poolName = "uploads";
        parameters->poolPriority = 120;
        return parameters;
    };
    Peer& entitled = connect(6501, {kPool});
    Peer& plain = connect(6502);

    auto outsider = create(plain, 1, host(), p());
    EXPECT_FALSE(outsider->connectionPool());
    EXPECT_EQ(members(), 0u);

    auto member = create(entitled, 1, host(), p());
    EXPECT_EQ(member->connectionPool(), pool);
    EXPECT_EQ(members(), 1u);
    EXPECT_EQ(member->poolPriority(), 120);
    member->destroy(false);
    EXPECT_FALSE(member->connectionPool());
    EXPECT_EQ(members(), 0u);

    // A creation that fails after joining leaves the pool, the list and the change sources.
    auto conflict = p();
    conflict->noCellular = true;
    EXPECT_FALSE(create(entitled, 2, net::nw_endpoint_create_relay_service("harbour-relay"), conflict));
    EXPECT_EQ(members(), 0u);
    EXPECT_EQ(NETClientConnection::count(), 1u) << "only the outsider is live";
}

TEST_F(NETClientConnectionLifecycleTest, TheSweepRunsInsideOnePoolBatchAndResumeWaitsForAnEvaluation) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 1));
    Peer& peer = connect(6601);
    auto probe = ProbeConnection::make(peer.broker, 1);
    ASSERT_TRUE(create(peer, 2, host()));
    NETClientConnection::handleChange("meshold_handle_network_change", 391);
    advance(milliseconds(200));
    EXPECT_EQ(probe->evaluations, 1);
    EXPECT_EQ(probe->batchDuringEvaluation, 1u) << "the pools are told before the sweep";
    EXPECT_EQ(NETConnectionPool::getPoolForName("uploads")->evaluateOutstanding(), 0u) << "and after it";

    probe->setEvaluateOutstanding(1);
    probe->resume();
    EXPECT_EQ(probe->evaluations, 1) << "an evaluation is under way";
    probe->setEvaluateOutstanding(0);
    probe->resume();
    EXPECT_EQ(probe->evaluations, 2);
}

// ---- watchers, destroy ----

TEST_F(NETClientConnectionLifecycleTest, CreationAndDestroyAreToldToWatchersAndDestroyUndoesTheFallback) {
    Peer& watcher = connect(6701, {NETClientWatcher::kFetchDetailsEntitlement});
    ASSERT_FALSE(q::qpc_dictionary_get_value(request(watcher, {{"type", u64(14)}, {"endpoint_id", u64(5)}}), "error"));
    Peer& app = connect(6702, {kDelegate}, "harbourmapsd");
    auto p = net::nw_parameters_create();
    p->effectiveBundleId = "com.example.quay";
    auto connection = create(app, 11, host(), p, nullptr, false);
    drain();
    auto added = ofType(watcher, NETClientWatcher::kMessageConnectionAdded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(added[0], "cid"), 11u);

    app.broker->setFallbackConnectionCount(2);
    connection->setIsCellularFallback(true);
    connection->setWatchingNetworkEvents(true);
    connection->destroy(false);
    drain();
    EXPECT_EQ(ofType(watcher, NETClientWatcher::kMessageConnectionRemoved).size(), 1u);
    EXPECT_FALSE(connection->watchingNetworkEvents());
    EXPECT_EQ(app.broker->fallbackConnectionCount(), 1u);
    EXPECT_TRUE(logs().contains("com.example.quay cancels fallback connection"));
    EXPECT_TRUE(logs().contains("in harbourmapsd process"));
    EXPECT_FALSE(app.broker->endpointForID(11));
    EXPECT_EQ(NETClientConnection::count(), 0u);
}

TEST_F(NETClientConnectionLifecycleTest, AConnectionUsingWifiGivesItsUseBackWhenReleased) {
    Peer& peer = connect(6801);
    auto connection = ProbeConnection::make(peer.broker, 1);
    wifi_use_increment();
    connection->setWifiInUse(true);
    EXPECT_TRUE(connection->description().find(", using-wifi") != std::string::npos);
    const int64_t before = wifi_use_count();
    peer.broker->removeEndpoint(connection);
    connection.reset();
    EXPECT_EQ(wifi_use_count(), before - 1);
}

// ---- scrubbing and identity ----

TEST_F(NETClientConnectionLifecycleTest, ASourceApplicationByBundleOrUUIDAloneNeedsTheEntitlement) {
    struct Case {
        const char* what;
        bool bundle, uuid;
    } cases[] = {{"bundle alone", true, false}, {"UUID alone", false, true}};
    int pid = 6901;
    for (const auto& c : cases) {
        Peer& peer = connect(pid);
        auto p = net::nw_parameters_create();
        p->pid = pid;
        if (c.bundle) p->effectiveBundleId = "com.example.quay";
        if (c.uuid) p->effectiveProcessUUID = uuidOf(9);
        auto after = create(peer, 1, host(), p)->networkParameters();
        EXPECT_FALSE(after->effectiveBundleId) << c.what;
        EXPECT_FALSE(after->effectiveProcessUUID) << c.what;
        EXPECT_EQ(after->pid, pid) << c.what;
        EXPECT_TRUE(logs().contains("client sampled." + std::to_string(pid) +
                                    " setting source application without entitlement"))
            << c.what;
        ++pid;
    }
    // With the power-nap entitlement the flag stays.
    Peer& napper = connect(6910, {NETClient::kEntitlementDarkWake});
    auto p = net::nw_parameters_create();
    p->powerNap = true;
    EXPECT_TRUE(create(napper, 1, host(), p)->networkParameters()->powerNap);
    EXPECT_FALSE(logs().contains("sampled.6910 setting PowerNap without entitlement"));
}

TEST_F(NETClientConnectionLifecycleTest, IdentityPushDebugLinesAndDescription) {
    Peer& peer = connect(7001, {kDelegate}, "harbourmapsd");
    auto p = net::nw_parameters_create();
    p->effectiveBundleId = "com.example.quay";
    auto connection = create(peer, 4, net::nw_endpoint_create_host("eu-3.push.quillon.com", 5223), p);
    EXPECT_TRUE(connection->isPush());
    EXPECT_EQ(connection->effectiveBundleID(), "com.example.quay") << "the parameters' bundle first";
    EXPECT_TRUE(logs().contains("Client harbourmapsd.7001 created connection 4:"));
    EXPECT_FALSE(create(peer, 5, net::nw_endpoint_create_host("push.quillon.com.example", 5223))->isPush());

    // A UUID that names no client falls back to the process name.
    auto unknown = net::nw_parameters_create();
    unknown->effectiveProcessUUID = uuidOf(1);
    EXPECT_EQ(create(peer, 6, host(), unknown)->effectiveBundleID(), "harbourmapsd");

    auto labelled = net::nw_parameters_create();
    labelled->launchOnDemandLabel = "com.example.quay.sync";
    auto job = create(peer, 7, host(), labelled);
    ASSERT_TRUE(job);
    EXPECT_TRUE(logs().contains("launch on demand check-in, label: com.example.quay.sync"));

    auto details = q::qpc_dictionary_create();
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x0a000002);
    remote.sin_addr.s_addr = htonl(0x0a000009);
    uint8_t bytes[2][16];
    for (int i = 0; i < 2; ++i) {
        std::memcpy(bytes[i], i ? (const void*)&remote : (const void*)&local, 16);
        bytes[i][0] = 16;
        bytes[i][1] = net::kernel::kFamilyInet;
    }
    q::qpc_dictionary_set_data(details, "local addr", bytes[0], 16);
    q::qpc_dictionary_set_data(details, "remote addr", bytes[1], 16);
    connection->setDetails(details);
    const std::string text = connection->description();
    EXPECT_TRUE(text.find("\n\testablished: ") != std::string::npos) << text;

    // A relay endpoint has no signature.
    auto probe = ProbeConnection::make(peer.broker, 8);
    probe->setNetworkEndpoint(net::nw_endpoint_create_relay_service("harbour-relay"));
    EXPECT_FALSE(probe->networkSignatureForInterface(1));
    EXPECT_TRUE(logs().contains(".7001: unknown connection type"));
}

TEST_F(NETClientConnectionLifecycleTest, TheBundleAndTheLookupsUUIDComeFromTheClientsWhenTheParametersLackThem) {
    Peer& tally = connect(7201, {}, "tally", makeApplication("Tally", "org.example.tally"));
    Peer& quay = connect(7202, {kDelegate}, "quay", makeApplication("Quay", "org.example.quay"));
    ASSERT_TRUE(tally.broker->uuid());
    ASSERT_TRUE(quay.broker->uuid());

    auto onBehalf = net::nw_parameters_create();
    onBehalf->effectiveProcessUUID = *tally.broker->uuid();
    EXPECT_EQ(create(quay, 1, host(), onBehalf)->effectiveBundleID(), "org.example.tally")
        << "the client whose UUID the parameters carry";
    EXPECT_EQ(create(quay, 2, host())->effectiveBundleID(), "org.example.quay") << "else the client's own";

    configureProxy();
    auto own = create(quay, 3, host());
    ASSERT_TRUE(own->proxyLookup());
    ASSERT_TRUE(own->proxyLookup()->euuid);
    EXPECT_EQ(0, memcmp(q::qpc_uuid_get_bytes(own->proxyLookup()->euuid), quay.broker->uuid()->bytes().data(), 16));
}

TEST_F(NETClientConnectionLifecycleTest, TheSignatureGoesByEndpointKindAndTheLocalAddressFamily) {
    auto key = [](const char* entity) {
        return net::DynamicStoreKeyCreateNetworkServiceEntity(net::kDynamicStoreDomainState, "S-wifi", entity);
    };
    auto entity = [](const char* address, const char* signature) {
        return Value::dictionary({{net::kPropAddresses, Value::array({Value(address)})},
                                  {net::kPropInterfaceName, Value("en0")},
                                  {net::kPropNetworkSignature, Value(signature)}});
    };
    const std::string order = net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4);
    net::DynamicStore::setValue(order, Value::dictionary({{net::kPropServiceOrder, Value::array({Value("S-wifi")})}}));
    net::DynamicStore::setValue(key("IPv4"), entity("192.168.4.20", "IPv4.Router=192.168.4.1"));
    net::DynamicStore::setValue(key("IPv6"), entity("2001:db8:4::20", "IPv6.Prefix=2001:db8:4::"));
    drain();
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    auto text = [](const q::qpc_object_t& o) -> std::string {
        return o && q::qpc_get_type(o) == q::QPC_TYPE_STRING ? q::qpc_string_get_string_ptr(o) : "<none>";
    };

    Peer& peer = connect(7301);
    auto named = create(peer, 1, host());
    auto signature = named->networkSignatureForInterface(en0);
    ASSERT_TRUE(signature) << "a host endpoint takes the interface's signature";
    EXPECT_EQ(q::qpc_get_type(signature), q::QPC_TYPE_ARRAY);

    kestros::net::kernel::sockaddr_storage storage{};
    ASSERT_TRUE(net::kernel::numericHostAddress("192.168.4.9", &storage));
    auto literal = create(peer, 2, net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&storage)));
    EXPECT_EQ(text(literal->networkSignatureForInterface(en0)), "<none>") << "no local address: no family";
    struct Case {
        uint8_t family;
        size_t length;
        const char* expected;
    } cases[] = {{net::kernel::kFamilyInet6, 28, "IPv6.Prefix=2001:db8:4::"},
                 {net::kernel::kFamilyInet, 16, "IPv4.Router=192.168.4.1"},
                 {net::kernel::kFamilyInet, 2, "<none>"},
                 {17, 16, "<none>"}};
    // When the fallback won, the primary interface stands in for the one given.
    ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
    net::NetworkInformationState::setSimulated({{"en0", false, 0, 1}}, {});
    drain();
    auto manager = NETInterfaceManager::sharedInterfaceManager();
    manager->updateInterfaces();
    ASSERT_TRUE(manager->primaryInterface());
    ASSERT_EQ(manager->primaryInterface()->interfaceIndex(), en0);
    EXPECT_FALSE(named->networkSignatureForInterface(999));
    auto fellBack = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(fellBack, "fallback_won", true);
    named->setDetails(fellBack);
    EXPECT_TRUE(named->networkSignatureForInterface(999));

    for (const auto& c : cases) {
        uint8_t address[28] = {};
        address[0] = uint8_t(c.length);
        address[1] = c.family;
        auto details = q::qpc_dictionary_create();
        q::qpc_dictionary_set_data(details, "local addr", address, c.length);
        literal->setDetails(details);
        EXPECT_EQ(text(literal->networkSignatureForInterface(en0)), c.expected) << int(c.family) << "/" << c.length;
    }
    net::DynamicStore::removeValue(key("IPv4"));
    net::DynamicStore::removeValue(key("IPv6"));
    net::DynamicStore::removeValue(order);
    drain();
}

TEST_F(NETClientConnectionLifecycleTest, ParametersAndEndpointRoundTripThroughTheirDictionaries) {
    Peer& peer = connect(7101);
    auto connection = create(peer, 1, host());
    auto p = net::nw_parameters_create();
    p->poolPriority = 42;
    p->multipath = true;
    auto endpoint = net::nw_endpoint_create_host("quay.example", 8443);
    connection->filloutNetworkObjectsWithEndpointDictionary(net::nw_endpoint_copy_dictionary(endpoint),
                                                            net::nw_parameters_copy_dictionary(p));
    EXPECT_EQ(connection->networkParameters()->poolPriority, 42);
    EXPECT_TRUE(connection->networkParameters()->multipath);
    EXPECT_EQ(connection->networkEndpoint()->hostname, "quay.example");
    connection->filloutNetworkObjectsWithEndpointDictionary(nullptr, net::nw_parameters_copy_dictionary(
                                                                         net::nw_parameters_create()));
    EXPECT_EQ(connection->networkEndpoint()->hostname, "quay.example") << "no endpoint dictionary keeps it";
    EXPECT_FALSE(connection->networkParameters()->multipath);
}

}  // namespace

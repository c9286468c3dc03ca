/*
 * Sends the broker reports from simulated peers about their connections, then checks the
 * connection's state, the reply, the log and the events other peers receive. A typical test
 * connects a peer, registers a connection under an endpoint ID, sends a numbered message carrying
 * that ID, drains the queues and reads the result. Simulated interfaces, agents, routes, DNS
 * settings and a clock decide what the broker finds when it handles a report. Much of that state
 * is shared by the whole process, so the fixture resets it after each test, and table-driven tests
 * also reset or undo what one row would pass on to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <arpa/inet.h>

#include "kestros/base/UUID.h"
#include "kestros/root/Root.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/Endpoint.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/plist/Serialization.h"
#include "meshold/Broker/NETClientConnectionReports.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace brokertest;
using namespace kestros::qpc;
namespace net = kestros::net;

namespace {

// Names handed to connect(): kObserve for peers that register with message 35, kFetch for peers
// that register as watchers with message 14. The reporting clients are connected without either.
constexpr const char* kObserve = "com.quillon.meshold.cellular_blocked.observe";
constexpr const char* kFetch = "com.quillon.meshold.fetch_details";

// Lays out a 16-byte IPv4 socket address by hand: length, family, port with the high byte first,
// then the four address bytes, with the rest left zero. Port 443 becomes the bytes 1 and 187. The
// length byte comes first, so this is not the layout of a Linux sockaddr_in.
NETSocketAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    NETSocketAddress s(16, 0);
    s[0] = 16, s[1] = 2, s[2] = uint8_t(port >> 8), s[3] = uint8_t(port);
    s[4] = a, s[5] = b, s[6] = c, s[7] = d;
    return s;
}

qpc_object_t addressData(const NETSocketAddress& a) { return qpc_data_create(a.data(), a.size()); }

// Only the last byte varies, so equal numbers give equal UUIDs. That lets a test set an agent with
// agentID(10) and later compare the triggered agents with a newly built agentID(10).
kestros::UUID agentID(uint8_t n) {
    kestros::UUID::Bytes b{};
    b[15] = n;
    return kestros::UUID(b);
}

// Fixture with helpers that open a connection for a peer, send a report about it and pick received
// events by type.
class NETClientConnectionReportsMoreTest : public BrokerTest {
protected:
    // These resets clear watchers, observers, evaluator settings, multipath records and on-demand
    // jobs that outlive a single test; without them one test's agents or counts would show up in
    // the next. The base class teardown runs after them.
    void TearDown() override {
        NETClientWatcher::resetForTesting();
        NETCellularPolicyObserver::resetForTesting();
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        net::ClientPathEvaluator::resetForTests();
        mptcp_cache_reset_for_testing();
        NETOnDemandJob::resetForTesting();
        BrokerTest::TearDown();
    }

    // Creates a connection to quay.example:443 and adds it to the peer's broker, so later messages
    // with the same endpoint ID find it. The multipath test relies on this host name.
    std::shared_ptr<NETClientConnection> open(Peer& peer, uint64_t eid) {
        auto connection = NETClientConnection::initWithParameters(net::nw_parameters_create(),
                                                                  net::nw_endpoint_create_host("quay.example", 443),
                                                                  nullptr, nullptr, peer.broker, eid,
                                                                  trelvo_mach_time_now());
        // A method that returns a value cannot use ASSERT_TRUE, so a failed creation is only
        // recorded here and null is returned. Callers that need to stop must assert on the result
        // themselves.
        EXPECT_TRUE(connection);
        if (connection) peer.broker->addEndpoint(connection);
        drain();
        return connection;
    }

    // Adds the message type and endpoint ID to its own copy of the entries, sends them and returns
    // the reply. The connection must already be registered under eid, normally through open().
    qpc_object_t report(Peer& peer, uint64_t eid, uint64_t type,
                        std::vector<std::pair<const char*, qpc_object_t>> entries) {
        entries.push_back({"type", u64(type)});
        entries.push_back({"endpoint_id", u64(eid)});
        return request(peer, entries);
    }

    // Picks from everything received so far, in order of arrival. Callers drain first so that
    // pending events are counted, and clear peer.received when only the events of the next step
    // matter.
    static std::vector<qpc_object_t> ofType(const Peer& peer, uint64_t type) {
        std::vector<qpc_object_t> out;
        for (const auto& m : peer.received)
            if (qpc_dictionary_get_uint64(m, "type") == type) out.push_back(m);
        return out;
    }

    // An application bundle in the device root; returns its executable's path.
    static std::string makeApplication(const std::string& name, const std::string& identifier) {
        using kestros::plist::Value;
        auto folder = kestros::root::path("/Applications/" + name + ".app");
        std::filesystem::create_directories(folder);
        // The identifier written here is what tests later expect in the "bundle" field of events
        // about a client running this executable. CFBundleExecutable and the file created below
        // share one name, which ties the path to the bundle.
        EXPECT_TRUE(kestros::plist::writeFile(folder / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", Value(identifier)},
                                                                 {"CFBundleExecutable", Value(name)}}),
                                              kestros::plist::Format::Xml));
        auto executable = folder / name;
        std::ofstream(executable) << "#!/bin/sh\n";
        return executable.string();
    }
};

// ---- a failed connect over a path that waits for cellular ----

TEST_F(NETClientConnectionReportsMoreTest, AFailedConnectWaitingForACellularAgentReachesFailedObservers) {
    using Kind = net::ConnectionPath::AgentKind;
    Peer& observer = connect(4501, {kObserve});
    // Message 35 registers the peer as an observer, and the notifications it then gets arrive as
    // type 36. This has to succeed before the first report, or the rows that expect an event would
    // find none.
    ASSERT_TRUE(qpc_dictionary_get_bool(request(observer, {{"type", u64(35)}, {"endpoint_id", u64(2)}}), "success"));
    Peer& app = connect(4502, {}, "tidecharts", makeApplication("Tidecharts", "org.fernwick.tidecharts"));
    auto connection = open(app, 11);
    ASSERT_TRUE(connection);

    // An event is expected only if four things hold together: the connect failed, the path has
    // status 3 or has status 2 with reason 3, the agent is cellular, and the agent is inactive.
    // Each row with notified set to false breaks exactly one of these. The voluntary flag makes no
    // difference, as the paired rows show.
    struct Case {
        const char* what;
        int32_t status;
        uint32_t reason;
        Kind kind;
        bool active, voluntary, connected;
        bool notified;
    } cases[] = {
        {"unsatisfied for no route, cellular agent down", 2, 3, Kind::Cellular, false, false, false, true},
        {"unsatisfied for no route, voluntary cellular agent", 2, 3, Kind::Cellular, false, true, false, true},
        {"satisfiable, cellular agent down", 3, 0, Kind::Cellular, false, false, false, true},
        {"satisfiable, voluntary cellular agent", 3, 0, Kind::Cellular, false, true, false, true},
        {"cellular agent already up", 2, 3, Kind::Cellular, true, false, false, false},
        {"an agent of another kind", 2, 3, Kind::Other, false, false, false, false},
        {"satisfiable for another kind", 3, 0, Kind::Other, false, false, false, false},
        {"unsatisfied for another reason", 2, 24, Kind::Cellular, false, false, false, false},
        {"satisfied path", 1, 0, Kind::Cellular, false, false, false, false},
        {"the connect succeeded", 3, 0, Kind::Cellular, false, false, true, false},
    };
    for (const auto& c : cases) {
        // The same observer, client and connection serve all rows, so an event left over from an
        // earlier row would spoil this row's count.
        observer.received.clear();
        auto path = net::nw_path_create(connection->parameters());
        path->status = c.status;
        path->reasonCode = c.reason;
        net::ConnectionPath::Agent agent;
        agent.uuid = agentID(7);
        agent.active = c.active;
        agent.voluntary = c.voluntary;
        agent.kind = c.kind;
        path->agents.push_back(agent);
        // The path has to be in place before the report is sent, because the broker judges the
        // failure by the connection's current path. A report of a failed connect does not evaluate
        // the connection, so this handmade path is not replaced first.
        connection->setCurrentPath(path);
        report(app, 11, 9, {{"connected", qpc_bool_create(c.connected)}});
        drain();
        auto events = ofType(observer, 36);
        ASSERT_EQ(events.size(), c.notified ? 1u : 0u) << c.what;
        if (!c.notified) continue;
        // The event describes the client whose connect failed, not the observer that receives it:
        // pid 4502 and the bundle created for that client.
        EXPECT_EQ(qpc_dictionary_get_uint64(events[0], "pid"), 4502u) << c.what;
        EXPECT_STREQ(qpc_dictionary_get_string(events[0], "bundle"), "org.fernwick.tidecharts") << c.what;
    }
}

TEST_F(NETClientConnectionReportsMoreTest, APathDictionaryKeepsTheCellularKindOfItsAgents) {
    // Sends a path through its dictionary form and back, with one cellular agent and one whose
    // kind is left at the default. The default must come back as Other, and the order of the
    // agents must be kept.
    auto path = net::nw_path_create(net::nw_parameters_create());
    path->status = 3;
    net::ConnectionPath::Agent cellular, other;
    cellular.uuid = agentID(1);
    cellular.kind = net::ConnectionPath::AgentKind::Cellular;
    other.uuid = agentID(2);
    path->agents = {cellular, other};
    auto again = net::nw_path_create_from_dictionary(net::nw_path_copy_dictionary(path), nullptr, nullptr);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->agents.size(), 2u);
    EXPECT_EQ(again->agents[0].kind, net::ConnectionPath::AgentKind::Cellular);
    EXPECT_EQ(again->agents[1].kind, net::ConnectionPath::AgentKind::Other);
    EXPECT_TRUE(net::nw_path_has_unsatisfied_cellular_agent(again, false));
    // Only the first agent is changed. The second is still not voluntary, so the false answer that
    // follows also shows that an agent of another kind is not counted as cellular.
    again->agents[0].voluntary = true;
    EXPECT_FALSE(net::nw_path_has_unsatisfied_cellular_agent(again, false)) << "voluntary ones only when asked";
    EXPECT_TRUE(net::nw_path_has_unsatisfied_cellular_agent(again, true));
}

TEST_F(NETClientConnectionReportsMoreTest, AFailedConnectOverADaemonEvaluatedPathWaitingForCellularReachesObservers) {
    Peer& observer = connect(4511, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(request(observer, {{"type", u64(35)}, {"endpoint_id", u64(2)}}), "success"));
    Peer& app = connect(4512, {}, "tidecharts", makeApplication("Tidecharts", "org.fernwick.tidecharts"));
    // The final 7 is the index of pdp0, not a position in the list. Interfaces and agents are set
    // before the connection is opened, so that its evaluation can see them.
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {7, "pdp0", 2, true, true, 3}}, 7);
    net::ClientPathEvaluator::AgentState cellular{agentID(7), false, false, false, {}};
    // The kind is set on the evaluator's agent and not on a path. The test therefore fails if
    // evaluation drops the kind while building the path, which a handmade path could not reveal.
    cellular.kind = net::ConnectionPath::AgentKind::Cellular;
    net::ClientPathEvaluator::setAgents({cellular});
    auto connection = open(app, 11);
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->currentPath());
    ASSERT_EQ(connection->currentPath()->agents.size(), 1u);
    // Discards whatever opening and evaluating the connection sent, so the single event expected
    // below must come from the failed connect report.
    observer.received.clear();
    report(app, 11, 9, {{"connected", qpc_bool_create(false)}});
    drain();
    EXPECT_EQ(ofType(observer, 36).size(), 1u) << "the evaluated path keeps its agent's cellular kind";
}

// ---- the connected report ----

TEST_F(NETClientConnectionReportsMoreTest, AConnectedReportStoresTheConnectedObjectsAndTellsWatchers) {
    Peer& watcher = connect(4503, {kFetch});
    Peer& app = connect(4504, {}, "tidecharts", makeApplication("Tidecharts", "org.fernwick.tidecharts"));
    auto connection = open(app, 11);
    // Message 14 registers the watcher, and a reply without "error" means it was accepted. The
    // connection was opened earlier, so the type 300 event checked next is about a connection that
    // already existed.
    ASSERT_FALSE(qpc_dictionary_get_value(request(watcher, {{"type", u64(14)}, {"endpoint_id", u64(3)}}), "error"));
    drain();
    auto added = ofType(watcher, 300);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_STREQ(qpc_dictionary_get_string(added[0], "bundle"), "org.fernwick.tidecharts");
    watcher.received.clear();

    // A not-connected report tells the watchers but does not evaluate the connection again.
    connection->setPreviousPathHash(91);
    report(app, 11, 9, {{"connected", qpc_bool_create(false)}});
    drain();
    // 91 is a marker that an evaluation is expected to overwrite. Finding it unchanged means that
    // no evaluation ran; the connected report further down must replace it.
    EXPECT_EQ(connection->previousPathHash(), 91u);
    EXPECT_EQ(ofType(watcher, 301).size(), 1u) << "the report itself tells the watchers";
    watcher.received.clear();

    // Host and port differ from the quay.example:443 given to open(), so the later checks can tell
    // the reported endpoint from the original one. The noExpensive flag marks the reported
    // parameters in the same way.
    auto endpoint = net::nw_endpoint_create_host("berth.example", 993);
    auto parameters = net::nw_parameters_create();
    parameters->noExpensive = true;
    report(app, 11, 9, {{"connected", qpc_bool_create(true)},
                        {"connected_endpoint", net::nw_endpoint_copy_dictionary(endpoint)},
                        {"connected_parameters", net::nw_parameters_copy_dictionary(parameters)},
                        {"local addr", addressData(ipv4(10, 0, 0, 2, 50000))},
                        {"remote addr", addressData(ipv4(203, 0, 113, 9, 993))},
                        {"fallback_won", qpc_bool_create(true)}});
    drain();
    ASSERT_TRUE(connection->connectedEndpoint());
    EXPECT_STREQ(net::nw_endpoint_get_hostname(connection->connectedEndpoint()), "berth.example");
    // The port is returned in network byte order, hence ntohs. On a little-endian machine 993
    // would otherwise read as 57603.
    EXPECT_EQ(ntohs(net::nw_endpoint_get_port(connection->connectedEndpoint())), 993);
    ASSERT_TRUE(connection->connectedParameters());
    EXPECT_TRUE(connection->connectedParameters()->noExpensive);
    auto details = connection->details();
    EXPECT_NE(connection->previousPathHash(), 91u) << "a connected report evaluates";
    EXPECT_NE(connection->connectReportTime(), 0u);

    // A won fallback marks the connection and raises the broker's count even for a client with a
    // bundle. The bundle only keeps the error out of the log; the clients in the fallback table
    // further down have none.
    EXPECT_TRUE(connection->isCellularFallback());
    EXPECT_EQ(app.broker->fallbackConnectionCount(), 1u);
    EXPECT_FALSE(logs().contains("Connection fell back to cellular unexpectedly")) << "a client with a bundle";

    auto updates = ofType(watcher, 301);
    ASSERT_FALSE(updates.empty());
    EXPECT_FALSE(qpc_dictionary_get_value(updates[0], "bundle")) << "only the added event names the bundle";
}

TEST_F(NETClientConnectionReportsMoreTest, OnlyAConnectedReportVoidsTheConnectionsOnDemandJob) {
    Peer& app = connect(4509);
    auto connection = open(app, 11);
    // The label is set before the job is created from the connection, and it must reappear in the
    // log line checked at the end.
    connection->parameters()->launchOnDemandLabel = "org.fernwick.tidecharts.sync";
    auto job = NETOnDemandJob::initWithConnection(connection);
    ASSERT_TRUE(job);
    connection->setOnDemandJob(job);
    report(app, 11, 9, {{"connected", qpc_bool_create(false)}});
    EXPECT_EQ(connection->onDemandJob(), job) << "a failed connect keeps the job";
    // The failed report comes first, so the job is known to have survived until this point and its
    // removal can only be due to the connected report.
    report(app, 11, 9, {{"connected", qpc_bool_create(true)}});
    EXPECT_FALSE(connection->onDemandJob());
    EXPECT_TRUE(logs().contains("client sampled.4509 voiding own on-demand job, label: org.fernwick.tidecharts.sync"));
}

TEST_F(NETClientConnectionReportsMoreTest, AWatcherDescribesItselfByPidAndEndpoint) {
    Peer& watcher = connect(4505, {kFetch});
    ASSERT_FALSE(qpc_dictionary_get_value(request(watcher, {{"type", u64(14)}, {"endpoint_id", u64(9)}}), "error"));
    // The ID is looked up in the watcher's own broker object. The registration above created the
    // endpoint under ID 9, which gives the description its pid.endpoint form, 4505.9.
    auto endpoint = watcher.broker->endpointForID(9);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->description(), "NETClientWatcher 4505.9");
}

TEST_F(NETClientConnectionReportsMoreTest, AnExpectedCellularFallbackIsCountedWithoutTheErrorLog) {
    // Either exemption, a delegated process or the allow list, suppresses the error log. Neither
    // affects counting: all three rows expect a count of one.
    struct Case {
        const char* what;
        bool delegated, allowListed;
        bool logged;
    } cases[] = {
        {"nothing exempts it", false, false, true},
        {"made for a delegating app", true, false, false},
        {"on the allow list", false, true, false},
    };
    int pid = 4700;
    for (const auto& c : cases) {
        // The shared watcher keeps a running total, so it is reset for each row and fetched again
        // afterwards. Otherwise the second row would start from one.
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        auto watcher = NETCellularFallbackWatcher::sharedWatcher();
        ASSERT_TRUE(watcher);
        // The first row writes the error, and without this clear the next two rows would find it
        // and fail.
        logs().clear();
        // A new pid gives each row its own peer, so the fallback count read from its broker starts
        // at zero.
        Peer& app = connect(pid++);
        auto connection = open(app, 11);
        if (c.delegated) connection->parameters()->effectiveProcessUUID = agentID(42);
        connection->setIsCellFallbackWhitelisted(c.allowListed);
        // The same report is sent twice on purpose. Both the broker's count and the watcher's
        // total must remain at one, since a connection is counted once however often it reports
        // the fallback.
        for (int i = 0; i < 2; ++i)
            report(app, 11, 9, {{"connected", qpc_bool_create(true)}, {"fallback_won", qpc_bool_create(true)}});
        EXPECT_EQ(logs().contains("Connection fell back to cellular unexpectedly"), c.logged) << c.what;
        EXPECT_EQ(app.broker->fallbackConnectionCount(), 1u) << c.what;
        EXPECT_EQ(watcher->totalFallbackConnectionCount(), 1) << c.what << ": the watcher counts it once";
        connection->destroy(false);
        drain();
    }
}

// ---- failed attempts ----

TEST_F(NETClientConnectionReportsMoreTest, FailuresKeepTheirErrorLogTheRouteAgeAndAConnectClearsTheError) {
    // Times are in nanoseconds, so this is one millisecond. The route change is placed 150 ms
    // before now and the start of the attempt 50 ms before now.
    constexpr uint64_t kMs = 1'000'000;
    Peer& app = connect(4507);
    auto connection = open(app, 11);
    clock().advance(std::chrono::seconds(10));
    const uint64_t now = trelvo_mach_time_now();
    const uint64_t change = now - 150 * kMs, attempt = now - 50 * kMs;
    // The failed address needs a default route through en0, and the change time is then stored
    // under the same interface name. If the names differed, the log could not report the age of
    // this route.
    ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
    net::NetworkInformationState::setSimulated({{"en0", false, 0, change}}, {});
    drain();

    // Stays null until the reply handler runs. The handler holds its own reference, so the storage
    // remains valid even if the handler runs after this scope has ended.
    auto reply = std::make_shared<qpc_object_t>();
    qpc_connection_send_message_with_reply(
        app.connection,
        dictionary({{"type", u64(3)}, {"endpoint_id", u64(11)}, {"error", i64(61)},
                    {"address", addressData(ipv4(203, 0, 113, 9, 443))}, {"time", u64(attempt)}}),
        kestros::dispatch::Queue::main(), [reply](qpc_object_t r) { *reply = r; });
    drain();
    // Simulated time moves on by 50 ms before the reply is read. The tests that expect 10002 or no
    // reply only drain the queues.
    advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(*reply);
    // Reply type 10001 goes with the logged suggestion to retry, while 10002 in the tests below
    // tells the client to give up.
    EXPECT_EQ(qpc_dictionary_get_uint64(*reply, "type"), 10001u);
    EXPECT_TRUE(logs().contains("handleConnectFail started 0.50s ago failed. Route last changed 0.150s ago"));
    EXPECT_TRUE(logs().contains("route update (" + std::to_string(change) + ") more recent than client attempt (" +
                                std::to_string(attempt) + ") - suggesting retry"));
    EXPECT_EQ(connection->lastAttemptError(), 61);

    // Errors are sent as signed values because name failures use negative codes. The next report
    // leaves the field out, and the stored code must then stay -65554 and not drop to zero.
    report(app, 11, 1, {{"hostname", str("berth.example")}, {"error", i64(-65554)}});
    EXPECT_EQ(connection->lastAttemptError(), -65554) << "a name failure keeps its error too";
    report(app, 11, 1, {{"hostname", str("berth.example")}});
    EXPECT_EQ(connection->lastAttemptError(), -65554) << "no error: the last one stays";
    report(app, 11, 9, {{"connected", qpc_bool_create(true)}});
    EXPECT_EQ(connection->lastAttemptError(), 0);
}

// An agent is started only if the fallback type is 2 and a voluntary agent exists. With either
// condition missing, the client gets a 10002 reply at once.
TEST_F(NETClientConnectionReportsMoreTest, ADestinationFallbackStartsAVoluntaryAgentOnlyForTypeTwo) {
    struct Case {
        const char* what;
        int64_t fallbackType;
        bool agent;
        uint64_t expected;  // 0: no reply, the agents were started
    } cases[] = {
        {"type 2 with a voluntary agent", 2, true, 0},
        {"type 1 with a voluntary agent", 1, true, 10002},
        {"type 2 without an agent", 2, false, 10002},
    };
    int pid = 4600;
    for (const auto& c : cases) {
        // Removes the agent set by the previous row. Without this the last row, which must have no
        // agent, would still find one and start it.
        net::ClientPathEvaluator::resetForTests();
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {5, "en0", 1, false, true, 1}}, 5);
        if (c.agent) net::ClientPathEvaluator::setAgents({{agentID(10), false, true, false, {}}});
        Peer& app = connect(pid++);
        auto parameters = net::nw_parameters_create();
        // Index 5 is en0 in the interface list above, so the connection is tied to the interface
        // this test simulates.
        parameters->requiredInterfaceIndex = 5;
        auto connection = NETClientConnection::initWithParameters(
            parameters, net::nw_endpoint_create_host("berth.example", 443), nullptr, nullptr, app.broker, 11,
            trelvo_mach_time_now());
        ASSERT_TRUE(connection) << c.what;
        app.broker->addEndpoint(connection);
        drain();
        auto reply = std::make_shared<qpc_object_t>();
        qpc_connection_send_message_with_reply(
            app.connection,
            dictionary({{"type", u64(24)}, {"endpoint_id", u64(11)}, {"fallback_type", i64(c.fallbackType)}}),
            kestros::dispatch::Queue::main(), [reply](qpc_object_t r) { *reply = r; });
        drain();
        if (c.expected == 0) {
            // A missing reply alone could also mean that the message was lost. The check of the
            // triggered agents shows that the report was handled and that agent 10 was started.
            EXPECT_FALSE(*reply) << c.what;
            EXPECT_EQ(net::ClientPathEvaluator::takeTriggeredAgentsForTests(), std::vector<kestros::UUID>{agentID(10)})
                << c.what;
        } else {
            ASSERT_TRUE(*reply) << c.what;
            EXPECT_EQ(qpc_dictionary_get_uint64(*reply, "type"), c.expected) << c.what;
        }
        connection->destroy(false);
        drain();
    }
}

// A failure the daemon cannot explain by a recent change goes to the network agents: with one
// voluntary agent on the path the client hears nothing until the agent answers; without one it
// is told to give up.
TEST_F(NETClientConnectionReportsMoreTest, UnexplainedFailuresHandTheClientToAVoluntaryAgent) {
    // What the broker can find out about the failure. kRoute and kResolver provide a route or
    // resolver whose last change is old; the other two leave it out, so there is no change to
    // date.
    enum Setup { kNoRoute, kRoute, kResolver, kNoResolver };
    struct Case {
        const char* what;
        Setup setup;
        uint64_t type;
        bool proxy, agent;
        uint64_t expected;  // 0: no reply yet, the agent was asked
    } cases[] = {
        {"connect, no route", kNoRoute, 3, false, true, 0},
        {"connect, no route, no agent", kNoRoute, 3, false, false, 10002},
        {"connect, old route change", kRoute, 3, false, true, 0},
        {"connect, old route change, no agent", kRoute, 3, false, false, 10002},
        {"connect through a proxy", kRoute, 3, true, true, 0},
        {"connect through a proxy, no agent", kRoute, 3, true, false, 10002},
        {"name, no resolver", kNoResolver, 1, false, true, 0},
        {"name, no resolver, no agent", kNoResolver, 1, false, false, 10002},
        {"name, old DNS change", kResolver, 1, false, true, 0},
        {"name through a proxy", kResolver, 1, true, true, 0},
        {"name through a proxy, no agent", kResolver, 1, true, false, 10002},
    };
    int pid = 4900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net::ClientPathEvaluator::resetForTests();
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {5, "en0", 1, false, true, 1}}, 5);
        if (c.agent) net::ClientPathEvaluator::setAgents({{agentID(10), false, true, false, {}}});
        clock().advance(std::chrono::seconds(10));
        if (c.setup == kRoute) {
            ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
            // The change is set 5 seconds in the past and the clock later advances 5 more, so it
            // is 10 seconds old when the report arrives. The attempt is dated 1 second back, which
            // puts the change 9 seconds before it, too old to explain the failure.
            net::NetworkInformationState::setSimulated({{"en0", false, 0, trelvo_mach_time_now() - 5'000'000'000}}, {});
        }
        // This resolver serves only corp.example, and the host that fails, mail.corp.example, lies
        // inside that domain. A host outside it would not match, and the kResolver rows would lose
        // their DNS log line.
        net::DnsResolverDescription corp;
        corp.domain = "corp.example";
        corp.nameservers = {"10.0.0.53"};
        corp.searchOrder = 1;
        ASSERT_TRUE(net::setSimulatedDnsConfiguration(
            c.setup == kResolver ? net::DnsConfigurationDescription{{corp}, {}} : net::DnsConfigurationDescription{}));
        drain();
        pvn_dns_get_settings();
        // The DNS configuration was set and read before this step, so its change is 5 seconds old
        // at the time of the report and 4 seconds older than the attempt.
        clock().advance(std::chrono::seconds(5));

        Peer& app = connect(pid++);
        auto parameters = net::nw_parameters_create();
        parameters->requiredInterfaceIndex = 5;
        auto connection = NETClientConnection::initWithParameters(
            parameters, net::nw_endpoint_create_host("mail.corp.example", 443), nullptr, nullptr, app.broker, 11,
            trelvo_mach_time_now());
        ASSERT_TRUE(connection);
        app.broker->addEndpoint(connection);
        drain();
        (void)net::ClientPathEvaluator::takeTriggeredAgentsForTests();
        // Opening the connection can start agents and write log lines of its own. The triggered
        // agents and the log are both emptied here, so the checks below see only the effects of
        // the failure report.
        logs().clear();

        std::vector<std::pair<const char*, qpc_object_t>> entries = {
            {"type", u64(c.type)}, {"endpoint_id", u64(11)}, {"hostname", str("mail.corp.example")},
            {"time", u64(trelvo_mach_time_now() - 1'000'000'000)}, {"proxy", qpc_bool_create(c.proxy)}};
        // Only a connect failure (type 3) has an address that was tried. A name failure (type 1)
        // is reported by host name alone.
        if (c.type == 3) entries.push_back({"address", addressData(ipv4(203, 0, 113, 9, 443))});
        auto reply = std::make_shared<qpc_object_t>();
        qpc_connection_send_message_with_reply(app.connection, dictionary(entries), kestros::dispatch::Queue::main(),
                                               [reply](qpc_object_t r) { *reply = r; });
        drain();
        if (c.expected == 0) {
            EXPECT_FALSE(*reply);
            EXPECT_EQ(net::ClientPathEvaluator::takeTriggeredAgentsForTests(), std::vector<kestros::UUID>{agentID(10)});
        } else {
            ASSERT_TRUE(*reply);
            EXPECT_EQ(qpc_dictionary_get_uint64(*reply, "type"), c.expected);
        }
        // The route and the resolver were (or were not) found, as the case says.
        EXPECT_EQ(logs().contains("ago failed. Route last changed"), c.setup == kRoute);
        EXPECT_EQ(logs().contains("ago failed. DNS last changed"), c.setup == kResolver);
        connection->destroy(false);
        drain();
        // The default route belongs to the shared simulated network, which the resets at the top
        // of the loop do not touch. It is removed here so that it does not carry over into later
        // rows or tests.
        if (c.setup == kRoute) (void)net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, std::nullopt);
    }
}

// The reported host name is the proxy's, while the address is the one that failed. As no agent can
// be started for the proxy here, only an agent that claims the failed address itself can be asked.
TEST_F(NETClientConnectionReportsMoreTest, AProxiedConnectFailureAsksTheAgentsOnlyWhenOneClaimsTheFailedAddress) {
    struct Case {
        const char* what;
        NETSocketAddress claimed;
        uint64_t expected;  // 0: no reply yet, the agent was asked
    } cases[] = {
        {"the agent claims the address that failed", ipv4(203, 0, 113, 9, 443), 0},
        {"the agent claims another address", ipv4(203, 0, 113, 10, 443), 10002},
    };
    int pid = 4950;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net::ClientPathEvaluator::resetForTests();
        // The proxy is an IPv4 literal on a network without IPv4: no agent is started for it.
        net::EvaluatorInterface en0{5, "en0", 1, false, true, 1};
        en0.ipv6Only = true;
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, en0}, 5);
        // The cast relies on ipv4() having written the bytes in the layout of the kernel's
        // sockaddr, with the length byte first.
        auto claimed = net::NWAddressEndpoint::endpointWithAddress(
            reinterpret_cast<const net::kernel::sockaddr*>(c.claimed.data()));
        ASSERT_TRUE(claimed);
        // The last field lists the endpoints the agent claims. The other tests leave it empty.
        net::ClientPathEvaluator::setAgents({{agentID(10), false, true, false, {claimed}}});
        clock().advance(std::chrono::seconds(10));
        ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
        net::NetworkInformationState::setSimulated({{"en0", false, 0, trelvo_mach_time_now() - 5'000'000'000}}, {});
        drain();
        clock().advance(std::chrono::seconds(5));

        Peer& app = connect(pid++);
        auto connection = open(app, 11);
        ASSERT_TRUE(connection);
        // Evaluates with the agent already set, so the connection has a path before the failure is
        // reported. Agents started by this evaluation are discarded below, as they would look like
        // a result of the report.
        connection->evaluate();
        drain();
        (void)net::ClientPathEvaluator::takeTriggeredAgentsForTests();
        auto reply = std::make_shared<qpc_object_t>();
        qpc_connection_send_message_with_reply(
            app.connection,
            dictionary({{"type", u64(3)}, {"endpoint_id", u64(11)}, {"hostname", str("198.51.100.8")},
                        {"time", u64(trelvo_mach_time_now() - 1'000'000'000)}, {"proxy", qpc_bool_create(true)},
                        {"address", addressData(ipv4(203, 0, 113, 9, 443))}}),
            kestros::dispatch::Queue::main(), [reply](qpc_object_t r) { *reply = r; });
        drain();
        // Both rows must have found the route with its old change. This rules out a missing route
        // as the reason for the different outcomes and leaves the agent's claim.
        ASSERT_TRUE(logs().contains("ago failed. Route last changed"));
        if (c.expected == 0) {
            EXPECT_FALSE(*reply);
            EXPECT_EQ(net::ClientPathEvaluator::takeTriggeredAgentsForTests(), std::vector<kestros::UUID>{agentID(10)})
                << "the connection's own destination brings the agent up";
        } else {
            ASSERT_TRUE(*reply);
            EXPECT_EQ(qpc_dictionary_get_uint64(*reply, "type"), c.expected);
            EXPECT_TRUE(net::ClientPathEvaluator::takeTriggeredAgentsForTests().empty());
        }
        connection->destroy(false);
        drain();
        (void)net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, std::nullopt);
    }
}

// ---- multipath and retry ----

TEST_F(NETClientConnectionReportsMoreTest, MultipathFailuresOfTheHostAreRecordedFromReports) {
    // Must be the host name that open() uses, because the failure is recorded for the connection's
    // host and looked up here by name.
    auto host = qpc_string_create("quay.example");
    // A type 19 report always records the host. A connected report does so only when the path
    // allowed multipath but the connection came up without it, so the last two rows each change
    // one half of that condition.
    struct Case {
        const char* what;
        uint64_t type;
        bool multipathAllowed, capable;
        bool recorded;
    } cases[] = {
        {"failure report", 19, false, false, true},
        {"connected without multipath where it was allowed", 9, true, false, true},
        {"connected with multipath", 9, true, true, false},
        {"connected where multipath was not allowed", 9, false, false, false},
    };
    int pid = 4800;
    for (const auto& c : cases) {
        // A host recorded by the first row would still be in the cache for the later ones, and the
        // rows that expect no record would fail.
        mptcp_cache_reset_for_testing();
        Peer& app = connect(pid++);
        auto connection = open(app, 11);
        auto path = net::nw_path_create(connection->parameters());
        path->multipathAllowed = c.multipathAllowed;
        // Whether multipath was allowed is taken from the connection's current path and not from
        // the report, so the path is set first.
        connection->setCurrentPath(path);
        // The interface index is part of the record: the lookup below uses the same 4.
        std::vector<std::pair<const char*, qpc_object_t>> entries = {{"ifindex", i64(4)}};
        if (c.type == 9) {
            entries.push_back({"connected", qpc_bool_create(true)});
            entries.push_back({"mptcp_capable", qpc_bool_create(c.capable)});
        }
        report(app, 11, c.type, entries);
        EXPECT_EQ(mptcp_host_in_bypass(4, host), c.recorded) << c.what;
        connection->destroy(false);
        drain();
    }
}

TEST_F(NETClientConnectionReportsMoreTest, ResumingMultipathClearsTheCellAttemptAndARetryClearsThePaths) {
    Peer& app = connect(4506);
    auto connection = open(app, 11);
    // Set to true first, so that the false value read after message 30 shows a real change.
    connection->setMptcpCellAttempted(true);
    report(app, 11, 30, {});
    EXPECT_FALSE(connection->mptcpCellAttempted());

    // The retry forgets the paths; its evaluation then finds a fresh one.
    auto old = net::nw_path_create(connection->parameters());
    connection->setPreviousPathHash(91);
    connection->setCurrentPath(old);
    connection->setConnectedPath(old);
    report(app, 11, 32, {});
    // The marker 91 disappears because message 32 clears the paths and then evaluates the
    // connection again.
    EXPECT_NE(connection->previousPathHash(), 91u);
    // The test still holds the old path, so its memory cannot be reused for the new one. Different
    // pointers therefore do mean different paths.
    EXPECT_NE(connection->currentPath(), old);
    EXPECT_FALSE(connection->connectedPath());
}

TEST_F(NETClientConnectionReportsMoreTest, CallbacksAndReportsThatChangeTheConnectionEvaluateItAgain) {
    Peer& app = connect(4508);
    auto connection = open(app, 11);
    // The order of the rows matters. The first type 17 update sets the multipath flag, and the
    // second sends the same value and must cause no evaluation; swapped, both rows would fail.
    struct Case {
        const char* what;
        std::function<void()> call;
        bool evaluates;
    } cases[] = {
        {"proxy lookup complete", [&] { connection->proxyLookupComplete(nullptr); }, true},
        {"admission gate changed", [&] { connection->briselGateChanged(nullptr); }, true},
        {"an update that changes the multipath flag", [&] { report(app, 11, 17, {{"mptcp_capable", qpc_bool_create(true)}}); }, true},
        {"an update that changes nothing", [&] { report(app, 11, 17, {{"mptcp_capable", qpc_bool_create(true)}}); }, false},
        {"multipath resumes", [&] { report(app, 11, 30, {}); }, true},
        {"multipath fell back to TCP", [&] { report(app, 11, 31, {}); }, true},
    };
    for (const auto& c : cases) {
        // The marker is written again for each row, because a row that evaluates replaces it and
        // the next row could not then detect its own evaluation.
        connection->setPreviousPathHash(91);
        c.call();
        drain();
        EXPECT_EQ(connection->previousPathHash() != 91u, c.evaluates) << c.what;
    }
}

}  // namespace

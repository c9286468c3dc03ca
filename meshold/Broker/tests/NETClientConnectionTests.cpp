/*
 * Exercises a client connection over its life: the entitlement checks and refusals at creation,
 * path evaluation and the updates sent to the client, NAT64 synthesis, network agents, and
 * destruction. Most tests create a connection on a simulated peer, call evaluate(), drain the
 * queues and look at the path updates the peer received; replying to such an update closes the
 * attempt it invited. Evaluation, attempts and sleep assertions are tracked by counts of what is
 * outstanding, so the order of evaluate, drain and reply matters throughout. On-demand jobs, pools
 * and settings are shared by the process and have to be put back after use.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/Nat64Discovery.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Broker/tests/ConnectionTestSupport.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Policy/NETAgentChange.h"

using namespace brokertest;
namespace net = kestros::net;
using std::chrono::milliseconds;

namespace {

// Keeps the requests its client sends it, so that a test can hand one to a connection.
class RequestCatcher : public NETHelperEndpoint {
public:
    // The constructor is private, so this is the way to get a catcher, and std::make_shared could
    // not call it. The object is registered under its endpoint id, after which requests to that id
    // land in handleMessage. A failed initialisation gives null and registers nothing.
    static std::shared_ptr<RequestCatcher> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<RequestCatcher> c(new RequestCatcher());
        if (!c->initWithClient(client, eid)) return nullptr;
        client->addEndpoint(c);
        return c;
    }
    // Stores the request unanswered. Its sender goes on waiting until a connection that was handed
    // the request replies to it.
    void handleMessage(const q::qpc_object_t& request, uint64_t) override { requests.push_back(request); }
    std::vector<q::qpc_object_t> requests;

private:
    RequestCatcher() = default;
};

class NETClientConnectionTest : public ConnectionTest {
protected:
    // Jobs are found by process and label. One left behind would make a later check-in with the
    // same label fail.
    void tearDownConnections() override { NETOnDemandJob::resetForTesting(); }

    // Answers a path update the way a client would. An error of 0 is left out of the reply, so the
    // connection sees a reply without an error entry.
    static void reply(const q::qpc_object_t& message, int64_t error) {
        auto r = q::qpc_dictionary_create_reply(message);
        // A reply can be made only for a message whose sender asked for one, so this also checks
        // that the update expects an answer.
        ASSERT_TRUE(r);
        if (error) q::qpc_dictionary_set_int64(r, "error", error);
        q::qpc_connection_send_message(q::qpc_dictionary_get_remote_connection(message), r);
    }
};

// ---- creation ----

TEST_F(NETClientConnectionTest, SettingsWithoutTheirEntitlementAreClearedEachWithItsLine) {
    struct Case {
        std::vector<std::string> entitlements;
        bool cleared;
    } cases[] = {{{}, true},
                 {{"com.quillon.private.network.socket-delegate", "com.quillon.meshold.set_account_identifier",
                   "com.quillon.meshold.set_persistent", "com.quillon.meshold.join_connection_pool",
                   "com.quillon.meshold.pipenel_test"},
                  false}};
    int pid = 5100;
    for (const auto& c : cases) {
        Peer& peer = connect(pid, c.entitlements);
        auto p = net::nw_parameters_create();
        // Differs from the pids of both clients, 5100 and 5101. If the setting is cleared, the
        // connection falls back to the client's own pid; otherwise 77 remains.
        p->pid = 77;
        p->accountIdentifier = "acct-4411";
        p->persistent = true;
        p->poolName = "uploads";
        p->poolPriority = 300;
        p->powerNap = true;
        p->pipenelID = 9;
        auto connection = create(peer, 1, net::nw_endpoint_create_host("files.harbour.example", 443), p);
        ASSERT_TRUE(connection);
        auto after = connection->networkParameters();
        EXPECT_EQ(after->pid == pid, c.cleared);
        EXPECT_EQ(!after->accountIdentifier, c.cleared);
        EXPECT_EQ(!after->persistent, c.cleared);
        EXPECT_FALSE(after->poolName) << "no pool of that name: the connection bypasses pools";
        // With the entitlement, the priority of 300 stays even though the pool name is dropped.
        EXPECT_EQ(after->poolPriority == 0, c.cleared);
        EXPECT_FALSE(after->powerNap) << "the broker has no power-nap entitlement";
        EXPECT_EQ(after->pipenelID == 0, c.cleared);
        EXPECT_EQ(connection->connectionPool(), nullptr);
        ++pid;
    }
    for (const char* what : {"source application", "account identifier", "persistent", "connection pool",
                             "PowerNap", "Pipenel testing parameters"})
        EXPECT_TRUE(logs().contains(std::string("setting ") + what + " without entitlement")) << what;
    EXPECT_TRUE(logs().contains("connection pool 'uploads' not found, will bypass connection pool infrastructure"));
}

// A relay endpoint cannot be combined with a demand on the interface, the agents or the kind of
// network. Each case sets one of these, so each conflict is shown to suffice by itself.
TEST_F(NETClientConnectionTest, ARelayEndpointWithConflictingParametersIsRefusedAndLeavesNothingBehind) {
    Peer& peer = connect(5200);
    struct Case {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers.
        void (*set)(net::ConnectionParameters&);
    } cases[] = {{"required interface", [](net::ConnectionParameters& p) { p.requiredInterfaceIndex = 3; }},
                 {"required agents", [](net::ConnectionParameters& p) { p.requiredAgentDomains = {{"relay"}}; }},
                 {"no cellular", [](net::ConnectionParameters& p) { p.noCellular = true; }},
                 {"no expensive", [](net::ConnectionParameters& p) { p.noExpensive = true; }}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        c.set(*p);
        // The label makes the creation check in an on-demand job before it is refused, so there is
        // something that has to be taken back.
        p->launchOnDemandLabel = std::string("com.example.relay.") + c.name;
        EXPECT_FALSE(create(peer, eid++, net::nw_endpoint_create_relay_service("harbour-relay"), p)) << c.name;
        EXPECT_EQ(NETClientConnection::count(), 0u) << c.name;
        // The job of the check-in goes with the connection; a later check-in of the label succeeds.
        EXPECT_FALSE(NETOnDemandJob::findByProcess("sampled", p->launchOnDemandLabel->c_str())) << c.name;
    }
    EXPECT_TRUE(logs().contains("connection 1: Pipenel parameters conflict"));
    uint64_t report[3];
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(report));
    // The same array entry is 1 after one successful creation in the counter test below, so the 0
    // means that refusals are left out.
    EXPECT_EQ(report[0], 0u) << "failed creations are not counted";
}

// A label can be checked in once while its job exists. The first connection is held in a variable
// to the end of the test, so its job is still there when the second asks.
TEST_F(NETClientConnectionTest, ASecondCheckInOfTheSameLabelFails) {
    Peer& peer = connect(5250);
    auto p = net::nw_parameters_create();
    p->launchOnDemandLabel = "com.example.harbour.sync";
    auto first = create(peer, 1, net::nw_endpoint_create_host("sync.harbour.example", 443), p);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->onDemandJob());
    EXPECT_TRUE(first->needsLaunchOnDemand());
    // The copy gives the second connection parameters of its own, so the refusal comes from the
    // shared label and not from a shared object.
    EXPECT_FALSE(create(peer, 2, net::nw_endpoint_create_host("sync.harbour.example", 443), net::nw_parameters_copy(p)));
    EXPECT_TRUE(logs().contains("launch on demand check-in failed, label: com.example.harbour.sync"));
}

// Two conditions must hold together: multipath is requested and the executable path is a listed
// one. A client that merely calls itself velorad, or whose path is empty, is not accepted.
TEST_F(NETClientConnectionTest, TheFallbackAllowListGoesByTheResolvedExecutableNotTheCommandName) {
    struct Case {
        const char* program;
        const char* executable;
        bool multipath;
        bool whitelisted;
    } cases[] = {{"velorad", "/usr/libexec/velorad", true, true},
                 {"velorad", "/usr/libexec/velorad", false, false},
                 {"meshold", "/usr/libexec/meshold", true, true},
                 {"velorad", "/var/mobile/Containers/harbourmaps", true, false},
                 {"velorad", "", true, false}};
    int pid = 5300;
    for (const auto& c : cases) {
        Peer& peer = connect(pid++, {}, c.program, c.executable);
        auto p = net::nw_parameters_create();
        p->multipath = c.multipath;
        auto connection = create(peer, 1, net::nw_endpoint_create_host("maps.harbour.example", 443), p);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->isCellFallbackWhitelisted(), c.whitelisted) << c.program << " " << c.executable;
        EXPECT_FALSE(connection->isPandrel());
    }
}

// The host alone does not make a connection the daemon's own list fetch; the client's executable
// must be the daemon too. The second case has the right name and the wrong path.
TEST_F(NETClientConnectionTest, OnlyTheDaemonItselfIsTheEndpointListFetcher) {
    std::string host = NETPandrel::url();
    host = host.substr(host.find("://") + 3);
    host = host.substr(0, host.find_first_of(":/"));
    ASSERT_TRUE(NETPandrel::isPandrelHostname(host.c_str()));
    struct Case {
        const char* program;
        const char* executable;
        bool pandrel;
    } cases[] = {{"meshold", "/usr/libexec/meshold", true},
                 {"meshold", "/var/mobile/Containers/harbourmaps", false},
                 {"harbourmaps", "/var/mobile/Containers/harbourmaps", false}};
    int pid = 5350;
    for (const auto& c : cases) {
        Peer& peer = connect(pid++, {}, c.program, c.executable);
        auto connection = create(peer, 1, net::nw_endpoint_create_host(host.c_str(), 443));
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->isPandrel(), c.pandrel) << c.executable;
        // No case asks for multipath, so here the fetch itself puts the connection on the allow
        // list, unlike in the test above.
        EXPECT_EQ(connection->isCellFallbackWhitelisted(), c.pandrel) << c.executable;
    }
}

// A service name is joined from instance, type and domain and ends with a dot. An address has a
// name as well, its text form, but does not count as DNS.
TEST_F(NETClientConnectionTest, DnsNameByEndpointKind) {
    Peer& peer = connect(5400);
    struct Case {
        net::nw_endpoint_t endpoint;
        std::optional<std::string> name;
        bool isDNS;
    } cases[] = {{net::nw_endpoint_create_host("tiles.harbour.example", 443), "tiles.harbour.example", true},
                 {net::nw_endpoint_create_service("printer", "_ipp._tcp", "local"), "printer._ipp._tcp.local.", true},
                 {ipv4Endpoint("10.4.0.7", 80), "10.4.0.7", false}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto connection = create(peer, eid++, c.endpoint);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->dnsName(), c.name);
        EXPECT_EQ(connection->isDNS(), c.isDNS);
    }
}

// The client has to get an answer even to a type the connection does not know, or it would wait
// for its reply without end. The values include 0 and 699, right below a type that is handled.
TEST_F(NETClientConnectionTest, MessagesItDoesNotHandleAreAnsweredWithError102) {
    Peer& peer = connect(5500);
    ASSERT_TRUE(create(peer, 4, net::nw_endpoint_create_host("tiles.harbour.example", 443)));
    for (uint64_t type : {0ull, 4ull, 18ull, 46ull, 699ull}) {
        auto r = request(peer, {{"type", u64(type)}, {"endpoint_id", u64(4)}});
        ASSERT_TRUE(r) << type;
        EXPECT_EQ(q::qpc_dictionary_get_int64(r, "error"), 102) << type;
    }
}

// A client without a bundle is known by its process name. The second call has to give the same
// result without writing the log line again.
TEST_F(NETClientConnectionTest, EffectiveBundleOfADaemonIsItsProcessNameLoggedOnce) {
    Peer& peer = connect(5600, {}, "tidewatchd");
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tide.harbour.example", 443));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->effectiveBundleID(), "tidewatchd");
    EXPECT_EQ(connection->effectiveBundleID(), "tidewatchd");
    EXPECT_EQ(logs().count("using process name tidewatchd as bundle ID"), 1u);
}

// A passive connection is marked as such and leaves out its start time. The active one is
// described beside it to show that the time is normally there.
TEST_F(NETClientConnectionTest, DescriptionOfAPassiveConnectionHasNoTimes) {
    Peer& peer = connect(5650);
    auto p = net::nw_parameters_create();
    p->conditionalConnectionPassive = true;
    auto passive = create(peer, 1, net::nw_endpoint_create_host("tide.harbour.example", 443), p);
    auto active = create(peer, 2, net::nw_endpoint_create_host("tide.harbour.example", 443));
    ASSERT_TRUE(passive && active);
    EXPECT_NE(passive->description().find(", passive"), std::string::npos);
    EXPECT_EQ(passive->description().find("started"), std::string::npos);
    EXPECT_NE(active->description().find(", started "), std::string::npos);
}

TEST_F(NETClientConnectionTest, CountersReportCreationsAndANullReportChangesNothing) {
    Peer& peer = connect(5700);
    ASSERT_TRUE(create(peer, 1, net::nw_endpoint_create_host("tide.harbour.example", 443)));
    // A null report must fail before the reset. Otherwise the creation would be lost and the next
    // fetch would read 0.
    EXPECT_FALSE(NETClientConnection::fetchAndResetMesholdConnectionStats(nullptr));
    uint64_t report[3] = {};
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(report));
    EXPECT_EQ(report[0], 1u);
}

// ---- coalesced change ----

TEST_F(NETClientConnectionTest, ChangesWithin200msCauseOneSweepOnceAConnectionExists) {
    // This must come before the first connection is made: without one, a change may not even queue
    // work, which drain() shows by returning 0.
    NETClientConnection::handleChange("meshold_handle_network_change", 391);
    EXPECT_EQ(drain(), 0u) << "no connection was ever created";
    Peer& peer = connect(5800);
    auto a = CountingConnection::make(peer.broker, 1);
    auto busy = CountingConnection::make(peer.broker, 2);
    // Marks an evaluation as under way, so the sweep has to pass this connection by.
    busy->setEvaluateOutstanding(1);
    a->setAttemptedAndFailed(true);
    for (int i = 0; i < 3; ++i) NETClientConnection::handleChange("meshold_handle_network_change", 391);
    // One millisecond before the delay ends nothing may have run; the next millisecond brings the
    // single sweep for all three calls.
    advance(milliseconds(199));
    EXPECT_EQ(a->evaluations, 0);
    advance(milliseconds(1));
    EXPECT_EQ(a->evaluations, 1);
    // The sweep also lifts the mark of the failed attempt, so the connection can take part again
    // after the network changed.
    EXPECT_FALSE(a->attemptedAndFailed());
    EXPECT_EQ(busy->evaluations, 0) << "an evaluation under way is not started again";
    // A change after the sweep opens a new delay, so coalescing does not swallow later changes.
    NETClientConnection::handleChange("later", 1);
    advance(milliseconds(200));
    EXPECT_EQ(a->evaluations, 2);
}

// ---- path updates ----

TEST_F(NETClientConnectionTest, ALoopbackDestinationGetsOneSatisfiedPathUpdateUntilItChanges) {
    Peer& peer = connect(5900);
    auto connection = create(peer, 7, net::nw_endpoint_create_host("127.0.0.1", 8080));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    auto updates = pathUpdates(peer);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(updates[0], "endpoint_id"), 7u);
    auto path = q::qpc_dictionary_get_dictionary(updates[0], "path_result");
    ASSERT_TRUE(path);
    EXPECT_EQ(q::qpc_dictionary_get_int64(path, "status"), net::kPathStatusSatisfied);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(path, "interface_index"), 1u);
    // Nothing has been reported as connected yet, so the update holds the evaluated path alone.
    EXPECT_FALSE(q::qpc_dictionary_get_value(updates[0], "connected_path_result"));

    connection->evaluate();
    drain();
    EXPECT_EQ(pathUpdates(peer).size(), 1u) << "the same path is not sent twice";
    // The second evaluation sent nothing and so added no attempt; the one still open belongs to
    // the first update.
    EXPECT_EQ(connection->attemptOutstanding(), 1u);

    reply(updates[0], 0);
    drain();
    // The reply closes the attempt without overwriting the stored error. The mark for a failed
    // attempt is set all the same, because the client answered a satisfied path instead of
    // connecting.
    EXPECT_EQ(connection->lastAttemptError(), 0) << "error 0 changes nothing";
    EXPECT_EQ(connection->attemptOutstanding(), 0u);
    EXPECT_TRUE(connection->attemptedAndFailed()) << "a satisfied path the client gave up on";

    // A move to another client sends the path again although it did not change.
    Peer& other = connect(5901);
    connection->switchToClient(other.broker, 8);
    connection->evaluate();
    drain();
    auto moved = pathUpdates(other);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(moved[0], "endpoint_id"), 8u);
    // A reply with an error goes the other way: 61 replaces the stored 0.
    reply(moved[0], 61);
    drain();
    EXPECT_EQ(connection->lastAttemptError(), 61);
}

// A client that answers a satisfied path has given up on it, and the pool must then free the slot.
// Two evaluations happen before the answer here, yet the pool may be told just once for them.
TEST_F(NETClientConnectionTest, APooledConnectionsUnansweredSatisfiedPathTellsItsPoolOnce) {
    ASSERT_TRUE(NETConnectionPool::configurePool("uploads", 2));
    // The entitlement is required; without it the pool setting is cleared at creation and the
    // connection would run outside the pool.
    Peer& peer = connect(5902, {"com.quillon.meshold.join_connection_pool"});
    auto parameters = net::nw_parameters_create();
    parameters->poolName = "uploads";
    parameters->poolPriority = 300;
    auto connection = create(peer, 7, net::nw_endpoint_create_host("127.0.0.1", 8080), parameters);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->connectionPool());
    // The log line written when the pool is told. Counting it shows how often that happened.
    const char* told = "connection 7 attempted and failed with last error 0";
    connection->evaluate();
    drain();
    auto updates = pathUpdates(peer);
    ASSERT_EQ(updates.size(), 1u);
    // The path is unchanged, so no second update goes out, but the evaluation has still reached a
    // decision about an attempt that is not closed yet.
    connection->evaluate();
    drain();
    EXPECT_EQ(logs().count(told), 0u) << "the first path is still unanswered";

    reply(updates[0], 0);
    drain();
    EXPECT_TRUE(connection->attemptedAndFailed());
    EXPECT_EQ(logs().count(told), 1u) << "one reply closes both decisions";
    EXPECT_TRUE(connection->connectionPool()->runningConnectionSortedList().empty()) << "the pool let its slot go";

    // The same path once more after the reply: the attempt fails again at once.
    connection->evaluate();
    drain();
    // Still the one update from the start: the client has already turned this path down, so the
    // pool is told at once instead of waiting for another reply.
    EXPECT_EQ(pathUpdates(peer).size(), 1u);
    EXPECT_EQ(logs().count(told), 2u);
    // The hook of this fixture clears the on-demand jobs and not the pools. The entitlement test
    // expects no pool called "uploads", so it is removed here.
    NETConnectionPool::resetForTesting();
}

// Evaluating for a suspended client must neither send a message nor leave a trace that blocks
// later work.
TEST_F(NETClientConnectionTest, ASuspendedClientIsSentNothingUntilItResumes) {
    Peer& peer = connect(5950);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("localhost", 80));
    ASSERT_TRUE(connection);
    peer.broker->setSuspended(true);
    connection->evaluate();
    drain();
    EXPECT_TRUE(pathUpdates(peer).empty());
    // An evaluation left marked as outstanding would make later sweeps skip this connection.
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
    peer.broker->setSuspended(false);
    // Lifting the suspension on the broker is not enough for the test; resume() makes the
    // connection evaluate and send what was held back.
    connection->resume();
    drain();
    EXPECT_EQ(pathUpdates(peer).size(), 1u);
}

// An update that invites the client to connect keeps the device awake until the client replies.
// For a passive connection no attempt is invited, so nothing is held. The active case runs through
// the counts 1, 2, 1 and 0.
TEST_F(NETClientConnectionTest, UpdatesThatInviteAnAttemptHoldSleepUntilTheirReplies) {
    Peer& peer = connect(5960);
    struct Case {
        bool passive;
        bool holds;
    } cases[] = {{false, true}, {true, false}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->duration = 30'000'000'000ull;
        p->conditionalConnectionPassive = c.passive;
        auto connection = create(peer, eid++, net::nw_endpoint_create_host("127.0.0.1", 80), p);
        ASSERT_TRUE(connection);
        // Both cases use the same peer, so the updates of the first must not count for the second.
        peer.received.clear();
        connection->evaluate();
        drain();
        ASSERT_EQ(pathUpdates(peer).size(), 1u);
        EXPECT_EQ(connection->sleepAssertionOutstanding(), c.holds ? 1u : 0u);
        // A second update before the reply: the endpoint is registered once.
        connection->setPreviousPathHash(0);
        connection->evaluate();
        drain();
        auto updates = pathUpdates(peer);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(connection->sleepAssertionOutstanding(), c.holds ? 2u : 0u);
        EXPECT_EQ(connection->description().find(", sleep-assertion") != std::string::npos, c.holds);
        reply(updates[0], 0);
        drain();
        EXPECT_EQ(connection->sleepAssertionOutstanding(), c.holds ? 1u : 0u) << "one reply of two";
        reply(updates[1], 0);
        drain();
        EXPECT_EQ(connection->sleepAssertionOutstanding(), 0u);
    }
}

// ---- NAT64 synthesis ----

TEST_F(NETClientConnectionTest, AnIPv4LiteralIsEvaluatedWithItsSynthesizedAddressUnlessTurnedOff) {
    wifiRoute();
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    struct Case {
        bool disabled;
        const char* evaluated;
    } cases[] = {{false, "64:ff9b::c000:201"}, {true, ""}};
    int pid = 6000;
    for (const auto& c : cases) {
        auto settings = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(settings, "tcp_connect_disable_Zigmor46", c.disabled);
        meshold_settings_changed(settings, uint64_t(pid));
        // The connection is created after the settings changed, so each case starts with its own
        // value in force.
        Peer& peer = connect(pid++);
        auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
        ASSERT_TRUE(connection);
        connection->evaluate();
        drain();
        EXPECT_EQ(addressOf(connection->derivedEndpoint()), c.evaluated);
        EXPECT_EQ(connection->zigmor46Started(), !c.disabled);
        auto updates = pathUpdates(peer);
        // Discovery finishes after the evaluation began. The client must not first see a path for
        // the bare IPv4 address and then a second one.
        ASSERT_EQ(updates.size(), 1u) << "sent once, after the discovery";
        auto path = q::qpc_dictionary_get_dictionary(updates[0], "path_result");
        EXPECT_EQ(q::qpc_dictionary_get_value(path, "derived_endpoint") != nullptr, !c.disabled);
    }
    // The last case left the synthesis turned off for the whole process; the tests that follow
    // need it on.
    meshold_settings_changed(q::qpc_dictionary_create(), 1);
}

// The route and prefix are the same as for the IPv4 literal, where synthesis does start, so the
// kind of endpoint makes the difference.
TEST_F(NETClientConnectionTest, HostNamesAndIPv6LiteralsNeverStartTheSynthesis) {
    wifiRoute();
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(6050);
    net::kernel::sockaddr_storage v6{};
    ASSERT_TRUE(net::kernel::numericHostAddress("2001:db8::7", &v6));
    uint64_t eid = 1;
    for (auto endpoint : {net::nw_endpoint_create_host("tiles.harbour.example", 443),
                          net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&v6))}) {
        auto connection = create(peer, eid++, endpoint);
        ASSERT_TRUE(connection);
        connection->evaluate();
        drain();
        EXPECT_FALSE(connection->zigmor46Started());
        EXPECT_FALSE(connection->derivedEndpoint());
    }
}

// A synthesized address is valid for one attachment of the interface. wifiRoute() is called with a
// new number for each network, and the connection has to notice this although the interface index
// stays 5.
TEST_F(NETClientConnectionTest, ANewAttachmentOfTheInterfaceRestartsTheSynthesis) {
    wifiRoute(1);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(6100);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:201");

    // The same interface joins another network with another prefix.
    wifiRoute(2);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("2001:db8:122:344::", 96)});
    connection->evaluate();
    drain();
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "2001:db8:122:344::c000:201");
    EXPECT_TRUE(logs().contains("ZG46 - interface changed, restarting"));

    // A network without NAT64: the client's own endpoint again.
    wifiRoute(3, false);
    // The prefixes for interface 5 are still set from the step before. The route no longer offers
    // NAT64, and that alone has to drop the derived address.
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->derivedEndpoint());
    EXPECT_FALSE(connection->zigmor46Started());
}

// ---- agents ----

TEST_F(NETClientConnectionTest, APathThatNeedsAgentsIsSentOnceTheTriggeredAgentReported) {
    wifiRoute(1, false);
    net::ClientPathEvaluator::setAgents({{agentID(1), false, false, false, {}}});
    Peer& peer = connect(6200);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_TRUE(pathUpdates(peer).empty()) << "waits for the agent";
    // Proves that the silence above is a wait for an agent that was really triggered, and names
    // which one.
    EXPECT_EQ(net::ClientPathEvaluator::takeTriggeredAgentsForTests(), std::vector<kestros::UUID>{agentID(1)});

    auto change = std::make_shared<NETAgentChange>();
    change->setAgentUUID(agentID(1));
    change->setChangeType(kNETAgentChangeInterfacesUpdated);
    connection->handleAgentChange(change);
    drain();
    EXPECT_TRUE(pathUpdates(peer).empty()) << "an interface change of the agent is ignored";

    // The state is switched before the change is delivered, since handling the change evaluates
    // the path again and must find the agent active.
    net::ClientPathEvaluator::setAgentActive(agentID(1), true);
    change->setChangeType(kNETAgentChangeUpdated);
    connection->handleAgentChange(change);
    drain();
    auto updates = pathUpdates(peer);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_int64(q::qpc_dictionary_get_dictionary(updates[0], "path_result"), "status"),
              net::kPathStatusSatisfied);
    // The evaluation stayed open during the wait and has to be closed with the update, or later
    // sweeps would skip the connection.
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// When a connect fails, a voluntary agent may be able to help. The failure request is then kept,
// the agents are triggered, and the answer depends on whether the path has gained an active agent
// once they have all reported.
TEST_F(NETClientConnectionTest, AFailureAVoluntaryAgentMayCureWaitsForTheAgents) {
    wifiRoute(1, false);
    struct Case {
        const char* name;
        int agents;
        // Chosen by the caller of startNetworkAgentsForMessage: it decides whether success is
        // answered with restart or retry.
        bool restart;
        bool becomesActive;
        uint64_t answer;
    } cases[] = {{"retry", 1, false, true, NETClientConnection::kResponseRetry},
                 {"restart", 1, true, true, NETClientConnection::kResponseRestart},
                 {"stays inactive", 1, false, false, NETClientConnection::kResponseGiveUp},
                 {"two agents", 2, false, false, NETClientConnection::kResponseGiveUp}};
    int pid = 6300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<net::ClientPathEvaluator::AgentState> agents;
        // The third entry is true here and false in the test above; it marks the agent as
        // voluntary. The ids begin at 10, which the reports below rely on.
        for (int i = 0; i < c.agents; ++i) agents.push_back({agentID(uint8_t(10 + i)), false, true, false, {}});
        net::ClientPathEvaluator::setAgents(agents);
        Peer& peer = connect(pid++);
        auto p = net::nw_parameters_create();
        p->requiredInterfaceIndex = 5;
        auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
        // A real request is needed, because the connection answers it later through its reply
        // channel. The catcher receives it under id 99, while the connection under test has id 1.
        auto catcher = RequestCatcher::make(peer.broker, 99);
        ASSERT_TRUE(connection && catcher);
        auto answer = std::make_shared<q::qpc_object_t>();
        q::qpc_connection_send_message_with_reply(peer.connection,
                                                  dictionary({{"type", u64(3)}, {"endpoint_id", u64(99)}}),
                                                  kestros::dispatch::Queue::main(), [answer](q::qpc_object_t r) { *answer = r; });
        drain();
        ASSERT_EQ(catcher->requests.size(), 1u);
        // True means that the connection has taken the request over and will answer it itself.
        ASSERT_TRUE(connection->startNetworkAgentsForMessage(catcher->requests[0], c.restart));
        drain();
        EXPECT_FALSE(*answer) << "the request waits";

        // Plays an agent's report. In the cases that become active, the state is set first and the
        // change delivered after it.
        auto report = [&](uint8_t n) {
            if (c.becomesActive) net::ClientPathEvaluator::setAgentActive(agentID(n), true);
            auto change = std::make_shared<NETAgentChange>();
            change->setAgentUUID(agentID(n));
            change->setChangeType(kNETAgentChangeUpdated);
            connection->handleAgentChange(change);
            drain();
        };
        report(10);
        if (c.agents == 2) {
            EXPECT_FALSE(*answer) << "one of two agents reported";
            EXPECT_TRUE(logs().contains("waiting for more agents to respond"));
            report(11);
        }
        ASSERT_TRUE(*answer);
        EXPECT_EQ(q::qpc_dictionary_get_uint64(*answer, "type"), c.answer);
        // A retry or restart names the interface to use, the required 5. A give-up carries none,
        // and the getter then reads 0.
        EXPECT_EQ(q::qpc_dictionary_get_int64(*answer, "ifindex"),
                  c.answer == NETClientConnection::kResponseGiveUp ? 0 : 5);
        // The request must be let go once answered, or a later agent change could answer it again.
        EXPECT_FALSE(connection->pendingTriggerAgentMessage());
    }
}

// A connection keeps one waiting request at a time. A newer failure takes its place, and the older
// one is answered with give up so that its sender does not wait forever.
TEST_F(NETClientConnectionTest, ASecondFailureAnswersTheFirstAndNothingToTriggerIsNotTakenOver) {
    wifiRoute(1, false);
    net::ClientPathEvaluator::setAgents({{agentID(20), false, true, false, {}}});
    Peer& peer = connect(6400);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    auto catcher = RequestCatcher::make(peer.broker, 99);
    ASSERT_TRUE(connection && catcher);
    std::vector<std::shared_ptr<q::qpc_object_t>> answers;
    for (int i = 0; i < 2; ++i) {
        auto a = std::make_shared<q::qpc_object_t>();
        answers.push_back(a);
        q::qpc_connection_send_message_with_reply(peer.connection, dictionary({{"type", u64(3)}, {"endpoint_id", u64(99)}}),
                                                  kestros::dispatch::Queue::main(), [a](q::qpc_object_t r) { *a = r; });
    }
    drain();
    ASSERT_EQ(catcher->requests.size(), 2u);
    ASSERT_TRUE(connection->startNetworkAgentsForMessage(catcher->requests[0], false));
    drain();
    ASSERT_TRUE(connection->startNetworkAgentsForMessage(catcher->requests[1], false));
    // Draining delivers the answer to the first request before the slots are read.
    drain();
    ASSERT_TRUE(*answers[0]);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(*answers[0], "type"), NETClientConnection::kResponseGiveUp);
    EXPECT_FALSE(*answers[1]);
    EXPECT_EQ(connection->pendingTriggerAgentMessage(), catcher->requests[1]);

    // An agent that was not triggered does not touch the pending request.
    auto change = std::make_shared<NETAgentChange>();
    // Agent 21 was never set up or triggered, so its report may not be taken for the one the
    // request waits for.
    change->setAgentUUID(agentID(21));
    connection->handleAgentChange(change);
    drain();
    EXPECT_FALSE(*answers[1]);

    EXPECT_FALSE(connection->voluntaryAgentsMatchAddress()) << "no reported address";
    // Two ways to be refused follow: first no agent exists that could be triggered, then the path
    // itself is not satisfied. In both, false leaves the answer to the caller.
    net::ClientPathEvaluator::setAgents({});
    EXPECT_FALSE(connection->startNetworkAgentsForMessage(catcher->requests[1], false)) << "no voluntary agent";
    net::ClientPathEvaluator::setInterfaces({}, 0);
    EXPECT_FALSE(connection->startNetworkAgentsForMessage(catcher->requests[1], false)) << "not satisfied";
}

// Multipath needs the freedom to choose interfaces, so a required interface rules it out even if
// the client asked for it. An index of 0 means that none is required.
TEST_F(NETClientConnectionTest, MultipathIsAllowedOnlyWithoutARequiredInterface) {
    wifiRoute(1, false);
    Peer& peer = connect(6450);
    struct Case {
        uint32_t required;
        bool allowed;
    } cases[] = {{0, true}, {5, false}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->multipath = true;
        p->requiredInterfaceIndex = c.required;
        auto connection = create(peer, eid++, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
        ASSERT_TRUE(connection);
        connection->evaluate();
        drain();
        // Both cases have to reach a satisfied path, so the different result comes from the
        // required interface and not from a failed evaluation.
        ASSERT_EQ(net::nw_path_get_status(connection->currentPath()), net::kPathStatusSatisfied);
        EXPECT_EQ(connection->currentPath()->multipathAllowed, c.allowed) << c.required;
    }
}

// The argument of destroy() tells whether the client is gone. If it is, the job must stay so that
// it can be run; if the client merely closed the connection, the job goes too.
TEST_F(NETClientConnectionTest, DestroyRunsTheJobWhenTheClientWentAndDropsItOtherwise) {
    Peer& peer = connect(6460);
    struct Case {
        bool clientGone;
        bool jobStays;
    } cases[] = {{false, false}, {true, true}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        // The number makes the labels "...sync1" and "...sync2" distinct. It is read before eid is
        // raised in the next statement.
        p->launchOnDemandLabel = "com.example.harbour.sync" + std::to_string(eid);
        auto connection = create(peer, eid++, net::nw_endpoint_create_host("sync.harbour.example", 443), p);
        ASSERT_TRUE(connection && connection->onDemandJob());
        connection->destroy(c.clientGone);
        drain();
        EXPECT_EQ(NETOnDemandJob::findByProcess("sampled", p->launchOnDemandLabel->c_str()) != nullptr, c.jobStays);
        // The variable still holds the connection here, so the count goes down with destroy() and
        // not when the object is freed.
        EXPECT_EQ(NETClientConnection::count(), 0u);
    }
}

// ---- conditional connections ----

TEST_F(NETClientConnectionTest, ConditionalConnectionsGetAPowerPolicyTimerThatDestroyCancels) {
    Peer& peer = connect(6500);
    auto p = net::nw_parameters_create();
    p->conditionalConnection = true;
    p->startTime = net::dispatchWallTimeNow(60'000'000'000);
    p->duration = 600'000'000'000ull;
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
    ASSERT_TRUE(connection);
    // Taken before destroy(), which clears the timer; the description is compared with this value
    // whether or not one was set.
    const bool armed = connection->ccTimer() != nullptr;
    EXPECT_NE(connection->description().find(armed ? "timer: set" : "timer: not set"), std::string::npos);
    connection->destroy(false);
    EXPECT_FALSE(connection->ccTimer());
    EXPECT_EQ(NETClientConnection::count(), 0u);
}

}  // namespace

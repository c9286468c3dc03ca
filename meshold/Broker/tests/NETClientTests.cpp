/*
 * Drives the broker's client object from outside: invented peers connect under chosen pids and
 * entitlements, send dictionaries picked by a "type" number, and the tests check the answers, the
 * log text and the helper calls kept in neighbours::state(). Nothing is delivered until the queues
 * are run, so a send() is followed by drain() before its effect is checked, while request() hands
 * the reply straight back. Timeouts are crossed with advance() instead of real waiting. Settings
 * outlast a single client, so the tests that change them put an empty dictionary back at the end.
 */
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"

using namespace brokertest;
using namespace kestros::qpc;

namespace {

// An endpoint that records what the broker asks of it.
class RecordingEndpoint : public NETHelperEndpoint {
public:
    // Building takes two steps because initWithClient can refuse the client or id. A refusal comes
    // back as null, and the half-built endpoint is freed with the local pointer.
    static std::shared_ptr<RecordingEndpoint> make(const std::shared_ptr<NETClient>& client, uint64_t eid,
                                                   std::vector<std::string>* log) {
        // The constructor is private, which std::make_shared could not reach, so the pointer is
        // built from a plain new.
        std::shared_ptr<RecordingEndpoint> e(new RecordingEndpoint(log));
        if (!e->initWithClient(client, eid)) return nullptr;
        return e;
    }
    // Records before calling the base, so the id is read while the endpoint is still whole. The
    // flag only tells whether the whole client is going away: "replaced" is therefore also what an
    // endpoint removed by request logs, not just one pushed out by a newer endpoint.
    void destroy(bool clientRemoved) override {
        log_->push_back("destroy " + std::to_string(eid()) + (clientRemoved ? " client" : " replaced"));
        NETHelperEndpoint::destroy(clientRemoved);
    }
    // Only records the call and does not pass it to the base class, so a resumed RecordingEndpoint
    // does no further work.
    void resume() override { log_->push_back("resume " + std::to_string(eid())); }

private:
    explicit RecordingEndpoint(std::vector<std::string>* log) : log_(log) {}
    // Not owned. It must outlive the endpoint, since destroy() writes to it even when the endpoint
    // goes during teardown.
    std::vector<std::string>* log_;
};

// gtest builds a new fixture object for each test, so every test starts with an empty log and can
// compare it whole.
class NETClientTest : public BrokerTest {
protected:
    // Outlives the peers, whose endpoints are destroyed at teardown.
    std::vector<std::string> log;
};

TEST_F(NETClientTest, ABrokerIsMadeForEachPeerWithItsIdentity) {
    // The name has 22 characters; the first 16, "harbourmapsd-lon", are what the broker reports,
    // and the description adds the pid to that cut form.
    Peer& peer = connect(4101, {"com.quillon.meshold.cellular_blocked.observe"}, "harbourmapsd-long-name");
    ASSERT_TRUE(peer.broker);
    EXPECT_EQ(peer.broker->pid(), 4101);
    EXPECT_EQ(peer.broker->name(), "harbourmapsd-lon") << "the kernel keeps 16 characters";
    EXPECT_EQ(peer.broker->description(), "NETClient harbourmapsd-lon.4101");
    EXPECT_TRUE(peer.broker->hasEntitlement("com.quillon.meshold.cellular_blocked.observe"));
    EXPECT_FALSE(peer.broker->hasEntitlement("com.quillon.meshold.cellular_blocked.notify"));
    EXPECT_FALSE(NETClient::clientForPID(4102));
}

// The peers' pids are invented; one that a real process holds (here this program's parent) must
// not lend the broker that process's name.
TEST_F(NETClientTest, AnInventedPidHeldByARealProcessKeepsTheTransportsName) {
    // At 12 characters the name escapes the 16-character cut, so a mismatch here could only come
    // from the name being taken from the real process.
    Peer& peer = connect(int(getppid()), {}, "harbourmapsd");
    ASSERT_TRUE(peer.broker);
    EXPECT_EQ(peer.broker->name(), "harbourmapsd");
}

TEST_F(NETClientTest, EndpointIdsMustBeNonZeroAndFreeInTheClient) {
    Peer& peer = connect(4101);
    // Id 0 is refused even though the client has no endpoints yet, so this is a rule about the
    // value and not about a clash.
    EXPECT_FALSE(NETHelperEndpoint::create(peer.broker, 0));
    auto first = NETHelperEndpoint::create(peer.broker, 7);
    ASSERT_TRUE(first);
    peer.broker->addEndpoint(first);
    EXPECT_FALSE(NETHelperEndpoint::create(peer.broker, 7)) << "id taken";
    EXPECT_EQ(peer.broker->transactionCount(), 1u);
    EXPECT_EQ(peer.broker->endpointForID(7), first);
    // The same object under its own id must not be treated as a replacement, which would destroy
    // the endpoint just being kept.
    peer.broker->addEndpoint(first);
    EXPECT_EQ(peer.broker->endpoints().size(), 1u) << "adding the same endpoint again changes nothing";
}

TEST_F(NETClientTest, ANewerEndpointOfTheSameIdReplacesTheOlder) {
    Peer& peer = connect(4101);
    auto older = RecordingEndpoint::make(peer.broker, 3, &log);
    peer.broker->addEndpoint(older);
    // Made apart from the client (an endpoint handed over from elsewhere), then given the id.
    auto newer = RecordingEndpoint::make(peer.broker, 4, &log);
    // An id in use is refused at creation, as the test above shows, so the newer endpoint is made
    // under the free id 4 and then renamed to 3. Only then does adding it collide with the older
    // one.
    newer->setEid(3);
    peer.broker->addEndpoint(newer);
    // One entry means the older endpoint was destroyed exactly once and the newer one not at all.
    // The flag is false because the client itself stays.
    EXPECT_EQ(log, std::vector<std::string>{"destroy 3 replaced"});
    EXPECT_EQ(peer.broker->endpointForID(3), newer);
    // The older endpoint's transaction ended and the newer one's began, so the count stays at 1. A
    // leaked transaction would show as 2 and keep the client from going idle.
    EXPECT_EQ(peer.broker->transactionCount(), 1u);
}

TEST_F(NETClientTest, RequestsForEndpointsAreAnsweredByTheEndpointOrWithError45) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(NETHelperEndpoint::create(peer.broker, 9));
    // Endpoint 9 exists, so it answers the unknown type itself with 102. Nothing is registered
    // under 10, so the client answers with 45 and logs the id and type. Either way the sender gets
    // a dictionary of type 10000.
    struct Case {
        uint64_t endpoint;
        int64_t error;
    } cases[] = {{9, 102}, {10, 45}};
    for (const auto& c : cases) {
        auto reply = request(peer, {{"type", u64(77)}, {"endpoint_id", u64(c.endpoint)}});
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << c.endpoint;
        EXPECT_EQ(qpc_dictionary_get_uint64(reply, "type"), 10000u);
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), c.error) << c.endpoint;
    }
    EXPECT_TRUE(logs().contains("Unknown message type for eid 10: 77"));
}

TEST_F(NETClientTest, RemovalByRequestDestroysTheEndpointAndEndsItsTransaction) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 5, &log));
    // Type 5 asks for the endpoint to be removed. Both fives are unrelated: one is the message
    // type, the other the endpoint's id.
    send(peer, {{"type", u64(5)}, {"endpoint_id", u64(5)}});
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"destroy 5 replaced"});
    EXPECT_TRUE(peer.broker->endpoints().empty());
    EXPECT_EQ(peer.broker->transactionCount(), 0u);
}

TEST_F(NETClientTest, EndpointMessagesCarryTheirIdAndGoNowhereOnceTheClientIsGone) {
    Peer& peer = connect(4101);
    auto endpoint = NETHelperEndpoint::create(peer.broker, 12);
    peer.broker->addEndpoint(endpoint);
    // The dictionary holds only a type; the endpoint adds its own id on the way out, which is how
    // the peer can tell which endpoint is speaking.
    endpoint->sendMessage(BrokerTest::dictionary({{"type", u64(46)}}));
    drain();
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "endpoint_id"), 12u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "type"), 46u);

    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_FALSE(NETClient::clientForPID(4101)) << "the broker left with its peer";
    // The peer record still holds a strong reference to the client. It is dropped here so that the
    // test itself does not keep the client alive when the endpoint is asked for it.
    peer.broker.reset();
    EXPECT_FALSE(endpoint->client());
    bool called = false;
    // An endpoint whose client is gone drops the message silently, so a caller must not count on
    // its handler running. A client that is alive but has lost its connection behaves differently:
    // its handler gets an error, as a later test shows.
    endpoint->sendMessageReplyHandler(BrokerTest::dictionary({{"type", u64(46)}}), [&](qpc_object_t) { called = true; });
    drain();
    EXPECT_FALSE(called) << "no client: dropped without calling the handler";
}

TEST_F(NETClientTest, APeerThatLeavesTakesItsEndpointsAndOpportunisticUseWithIt) {
    const uint32_t en0 = neighbours::interface("en0");
    Peer& peer = connect(4101, {"com.quillon.meshold.disable_opportunistic"});
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 1, &log));
    auto reply = request(peer, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", qpc_bool_create(true)}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(opportunistic_interface_in_use(en0));
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"destroy 1 client"});
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    // The first call is the disable made by the request; the second is the undo made when the peer
    // left without asking for it.
    ASSERT_EQ(neighbours::state().helperCalls.size(), 2u);
    EXPECT_FALSE(neighbours::state().helperCalls[1].disable) << "the mode is switched back on";
    EXPECT_TRUE(logs().contains("client sampled.4101 has disconnected"));
}

TEST_F(NETClientTest, OpportunisticRequestsNeedTheEntitlementAndAnInterface) {
    const uint32_t en0 = neighbours::interface("en0");
    // The count the helper reports; it should come back unchanged as "op_count" in the successful
    // reply further down.
    neighbours::state().helperInUse = 3;
    Peer& without = connect(4101);
    auto refused = request(without, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(refused, "error"), 1) << "answered, so the caller does not wait for ever";
    EXPECT_TRUE(logs().contains("sampled.4101 can't toggle opportunistic without com.quillon.meshold.disable_opportunistic entitlement"));
    EXPECT_TRUE(neighbours::state().helperCalls.empty());

    Peer& peer = connect(4102, {"com.quillon.meshold.disable_opportunistic"});
    auto missing = request(peer, {{"type", u64(200)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(missing, "error"), 22);
    EXPECT_TRUE(logs().contains("client sent opportunistic request without specifying interface"));
    // Cut to 32 bits, this value is exactly en0's index: with an index of 4 it is 4294967300,
    // whose low half is 4. The range has to be checked on the full 64-bit number, or the request
    // would change an interface the client never named.
    auto wrapping = request(peer, {{"type", u64(200)}, {"ifindex", i64((int64_t(1) << 32) + en0)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(wrapping, "error"), 22) << "not interface en0";
    EXPECT_TRUE(neighbours::state().helperCalls.empty());

    auto on = request(peer, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_uint64(on, "type"), 201u);
    EXPECT_EQ(qpc_dictionary_get_int64(on, "op_count"), 3) << "a signed count on the wire";
    auto off = request(peer, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", qpc_bool_create(false)}});
    EXPECT_EQ(qpc_dictionary_get_uint64(off, "type"), 201u);
    // Switching the mode back on has no count to report, so the key is absent and not zero.
    EXPECT_FALSE(qpc_dictionary_get_value(off, "op_count"));

    // Stays in force for later helper calls, so the failing request comes last. The helper's 1
    // reaches the client as -1.
    neighbours::state().helperResult = 1;
    auto failed = request(peer, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(failed, "error"), -1);
}

TEST_F(NETClientTest, AResumedClientResumesItsEndpointsLater) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 2, &log));
    peer.broker->setSuspended(true);
    // Sending to a suspended client logs a complaint but does not drop the message, which is why
    // one message has arrived by the end.
    peer.broker->sendMessage(BrokerTest::dictionary({{"type", u64(46)}}));
    EXPECT_TRUE(logs().contains("attempting to send an QPC message to a suspended client sampled.4101! This is a bug!"));
    peer.broker->setSuspended(false);
    EXPECT_TRUE(logs().contains("sampled.4101 is resumed, scheduling evaluation for all connections"));
    // The endpoints are resumed from the queue and not inside setSuspended(), so callers see no
    // resume() before that call returns.
    EXPECT_TRUE(log.empty());
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"resume 2"});
    EXPECT_EQ(peer.received.size(), 1u) << "a suspended client still gets the message";
}

TEST_F(NETClientTest, ReplyHandlersOfAClientWithoutConnectionGetTheInvalidError) {
    Peer& peer = connect(4101);
    // This extra reference keeps the client alive after its peer has left, giving a client without
    // a connection instead of no client at all.
    auto broker = peer.broker;
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    qpc_object_t reply;
    // The handler writes to a local by reference and runs only when the queue does, so the drain
    // below has to happen before this function returns.
    broker->sendMessageReplyHandler(BrokerTest::dictionary({{"type", u64(46)}}), [&](qpc_object_t r) { reply = r; });
    EXPECT_FALSE(reply) << "called later, on the main queue";
    drain();
    EXPECT_EQ(reply, QPC_ERROR_CONNECTION_INVALID);
}

}  // namespace

namespace {

class NETClientIdleTest : public BrokerTest {};

TEST_F(NETClientIdleTest, AClientOfADaemonThatDoesNotExitWhenIdleStays) {
    neighbours::setIdleExit(false);
    Peer& peer = connect(4201);
    ASSERT_TRUE(peer.broker);
    // Twenty times the default 30 seconds, so a timer that was armed by mistake would have fired.
    advance(std::chrono::seconds(600));
    EXPECT_TRUE(NETClient::clientForPID(4201));
}

TEST_F(NETClientIdleTest, AnIdleClientIsLetGoAfterTheIdleTimeout) {
    neighbours::setIdleExit(true);
    // With no timeout set, a client is still there after 29 s and gone after 31 s, which brackets
    // the default of 30 s. With 5 set, 6 s is enough, so the setting replaces the default and is
    // not added to it.
    struct Case {
        int64_t timeout;     // "meshold_idle_exit_timeout_sec", 0 for none
        int64_t waitSeconds; // how long the client stays quiet
        bool goneAfter;
    } cases[] = {{0, 29, false}, {0, 31, true}, {5, 6, true}};
    int pid = 4201;
    for (const auto& c : cases) {
        auto settings = qpc_dictionary_create();
        if (c.timeout) qpc_dictionary_set_int64(settings, "meshold_idle_exit_timeout_sec", c.timeout);
        // The hash differs in each round, 4301, 4302 and 4303, because pid is raised further down.
        meshold_settings_changed(settings, uint64_t(100 + pid));
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);  // the new settings carried the level
        // A new pid per round keeps the rounds apart: the first client, 4202, is still connected
        // after its 29 s when the second one arrives.
        Peer& peer = connect(++pid);
        ASSERT_TRUE(peer.broker);
        advance(std::chrono::seconds(c.waitSeconds));
        EXPECT_EQ(!NETClient::clientForPID(pid), c.goneAfter) << c.timeout << " " << c.waitSeconds;
    }
    // Pid 4203 belongs to the second round, the one that ran into the default timeout.
    EXPECT_TRUE(logs().contains("Client sampled.4203 idle. Canceling."));
    // Takes the 5 s timeout out of force again, so that it does not carry over into later tests.
    meshold_settings_changed(qpc_dictionary_create(), 1);
}

TEST_F(NETClientIdleTest, OpenWorkHoldsTheIdleTimerAndItsEndRestartsIt) {
    neighbours::setIdleExit(true);
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(NETHelperEndpoint::create(peer.broker, 1));
    // Four times the default timeout, counted from the connection. The endpoint's open transaction
    // is what keeps the client here.
    advance(std::chrono::seconds(120));
    ASSERT_TRUE(NETClient::clientForPID(4101)) << "an endpoint is work that keeps the client";
    send(peer, {{"type", u64(5)}, {"endpoint_id", u64(1)}});
    drain();
    // The wait starts anew when the endpoint is removed: 29 s later the client is still there, and
    // at 31 s it has gone. Had the 120 s before counted, it would have left at once.
    advance(std::chrono::seconds(29));
    EXPECT_TRUE(NETClient::clientForPID(4101));
    advance(std::chrono::seconds(2));
    EXPECT_FALSE(NETClient::clientForPID(4101)) << "30 s after the work ended";
}

TEST_F(NETClientIdleTest, ChangesWithin200MsReevaluateEveryConnectionOnce) {
    Peer& peer = connect(4101);
    // A change with no connections to evaluate must do no harm. The 300 ms that follow let its 200
    // ms window run out, so the next change opens a fresh one.
    meshold_connections_handle_change("nobody_listens", 1);
    advance(std::chrono::milliseconds(300));
    auto a = CountingConnection::make(peer.broker, 1);
    auto b = CountingConnection::make(peer.broker, 2);
    peer.broker->addEndpoint(a);
    peer.broker->addEndpoint(b);
    a->setAttemptedAndFailed(true);
    meshold_connections_handle_change("pvn_callback", 10);
    advance(std::chrono::milliseconds(100));
    // The second change comes 100 ms into the window and neither extends it nor adds a run.
    // Counting from the first change, nothing has run at 199 ms, and at 200 ms each connection is
    // evaluated once. Both entry points share this one window.
    NETClientConnection::handleChange("settings_changed", 20);
    advance(std::chrono::milliseconds(99));
    EXPECT_EQ(a->evaluations, 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(a->evaluations, 1);
    EXPECT_EQ(b->evaluations, 1);
    EXPECT_FALSE(a->attemptedAndFailed()) << "the re-evaluation clears the failed mark";
    NETClientConnection::handleChange("later", 30);
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(a->evaluations, 2) << "a change after the run schedules another";
}

}  // namespace

namespace {

class NETClientSettingsTest : public BrokerTest {};

TEST_F(NETClientSettingsTest, TheSettingsMessageCarriesTheDictionaryAndItsHash) {
    Peer& peer = connect(4101);
    // Asking with type 100 brings the settings as a message of the same type in peer.received, not
    // as a reply to the request.
    send(peer, {{"type", u64(100)}});
    drain();
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "type"), 100u);
    EXPECT_FALSE(qpc_dictionary_get_value(peer.received[0], "settings")) << "none yet";
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "settings_hash"), 0u);

    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_int64(settings, "tcp_keepalive_idle", 45);
    meshold_settings_changed(settings, 0x1234);
    // The client can also push settings unasked. The total of two messages afterwards shows that
    // the change above sent none by itself.
    peer.broker->sendSettings();
    drain();
    ASSERT_EQ(peer.received.size(), 2u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[1], "settings_hash"), 0x1234u);
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(peer.received[1], "settings"), "tcp_keepalive_idle"), 45);
    meshold_settings_changed(qpc_dictionary_create(), 1);
}

TEST_F(NETClientSettingsTest, ModifyingSettingsNeedsTheEntitlementAndAKey) {
    Peer& stranger = connect(4101);
    Peer& admin = connect(4102, {"com.quillon.meshold.modify_settings"});
    // Each row fails at one point only. The stranger sends a key and the helper would agree, so
    // its 1 comes from the entitlement; the entitled client without a key gets 22. The last two
    // rows reach the helper, whose success gives 0 and whose failure gives -1.
    struct Case {
        Peer* peer;
        const char* key;
        const char* prefix;
        bool helperOK;
        int64_t error;
    } cases[] = {
        {&stranger, "tcp_keepalive_idle", nullptr, true, 1},
        {&admin, nullptr, nullptr, true, 22},
        {&admin, "tcp_keepalive_idle", "com.example.test", true, 0},
        {&admin, "tcp_keepalive_idle", nullptr, false, -1},
    };
    for (const auto& c : cases) {
        neighbours::state().settingsResult = c.helperOK;
        std::vector<std::pair<const char*, qpc_object_t>> entries = {{"type", u64(99)}, {"settings_value", i64(60)}};
        if (c.key) entries.push_back({"settings_key", str(c.key)});
        if (c.prefix) entries.push_back({"settings_file_prefix", str(c.prefix)});
        auto reply = request(*c.peer, entries);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(qpc_dictionary_get_value(reply, "error")) << "always carried";
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), c.error) << (c.key ? c.key : "(no key)");
    }
    // The two are the last rows of the table: a write that the helper turns down is still
    // recorded, while the first two requests are stopped before it.
    ASSERT_EQ(neighbours::state().settingsWrites.size(), 2u) << "only entitled requests with a key reach the helper";
    EXPECT_NE(neighbours::state().settingsWrites[0].find("@com.example.test"), std::string::npos);
    EXPECT_TRUE(logs().contains("sampled.4101 does not have entitlement to modify meshold settings!"));
    EXPECT_TRUE(logs().contains("sampled.4102 setting settings key tcp_keepalive_idle failed"));
    EXPECT_TRUE(logs().contains("sampled.4102 attempting to modify settings without key"));
}

TEST_F(NETClientSettingsTest, TheClientDumpListsClientsWithEndpoints) {
    Peer& a = connect(4101);
    // Has no endpoints, so it should be left out of the dump below.
    connect(4102);
    a.broker->addEndpoint(NETHelperEndpoint::create(a.broker, 6));
    // Type 77 is unknown to the endpoint, yet it still counts as the client's last request and so
    // starts the age shown in the dump.
    send(a, {{"type", u64(77)}, {"endpoint_id", u64(6)}});
    drain();
    clock().advance(std::chrono::seconds(8));
    // The closing "1/8" is one transaction, held by endpoint 6, and 8 seconds since the last
    // request.
    EXPECT_EQ(NETClient::getClientDump(), "-- Clients -- (name.PID/bundle uuid/cellular/transactions/last-req)\n"
                                          "sampled.4101/<NULL>/<NULL>/1/8\nNETHelperEndpoint 4101.6");
}

TEST_F(NETClientSettingsTest, ConnectionCountersAreHandedOutOnceAndANullReportIsRefused) {
    NETClientConnection::countCreated();
    NETClientConnection::countCreated();
    NETClientConnection::countConnection(true, false);
    NETClientConnection::countConnection(false, true);
    // Filled with nines so that the zero seen later must have been written by the fetch and cannot
    // be left over.
    uint64_t report[3] = {9, 9, 9};
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(report));
    EXPECT_EQ(report[0], 2u);
    EXPECT_EQ(report[1], 1u);
    EXPECT_EQ(report[2], 1u);
    // The first fetch handed out the counts and cleared them, so the two creations are not
    // reported again.
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(report));
    EXPECT_EQ(report[0], 0u);
    EXPECT_FALSE(NETClientConnection::fetchAndResetMesholdConnectionStats(nullptr));
    EXPECT_TRUE(logs().contains("called with null report"));
}

}  // namespace

namespace {

class NETClientHooksTest : public BrokerTest {};

TEST_F(NETClientHooksTest, TheDaemonReachesBrokersThroughTheInstalledHooks) {
    const uint32_t en0 = neighbours::interface("en0");
    auto& glue = meshold_neighbours();
    ASSERT_TRUE(glue.handleNewClient);
    Peer& peer = connect(4101, {"com.quillon.meshold.disable_opportunistic"});
    ASSERT_TRUE(peer.broker) << "the listener's peers reach the broker";
    EXPECT_TRUE(glue.setClientSuspended(4101, true));
    EXPECT_TRUE(peer.broker->isSuspended());
    // The result tells whether a client with that pid was found; 4999 never connected.
    EXPECT_FALSE(glue.setClientSuspended(4999, true));

    // Called directly and not through a client message, so the transaction counted below can only
    // have reached the broker through the installed hooks.
    ASSERT_TRUE(opportunistic_interface_add(peer.broker, en0, true, nullptr));
    EXPECT_EQ(peer.broker->transactionCount(), 1u) << "the interface area's transactions reach the broker";
    glue.opportunisticOffEverywhere();
    // The last helper call switches the mode back on, undoing the disable made for en0 above.
    EXPECT_FALSE(neighbours::state().helperCalls.back().disable);

    char* text = meshold_copy_info();
    ASSERT_TRUE(text);
    // The text belongs to the caller. It is copied and freed at once because a failing ASSERT
    // returns from the test early and would skip a later free.
    const std::string info = text;
    free(text);
    const auto mptcp = info.find("-- MPTCP Cache -- (expires every 1800s)\n");
    const auto wifi = info.find("-- WiFi --\n");
    const auto end = info.find("-- End --");
    ASSERT_NE(mptcp, std::string::npos) << info;
    ASSERT_NE(wifi, std::string::npos) << info;
    EXPECT_LT(mptcp, wifi);
    EXPECT_LT(wifi, end);
}

}  // namespace

// The broker's own requests: its dispatch table, endpoint creation, the short interface, pool,
// opportunistic, settings, information and bundle requests, and the broker's process state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/device/PowerAssertion.h"
#include "kestros/device/System.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/net/ConnectionDictionary.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"

using namespace brokertest;
using namespace kestros::qpc;
using kestros::plist::Value;

namespace {

// An endpoint that counts what the broker asks of it.
class CountingEndpoint : public NETHelperEndpoint {
public:
    // Construction and initWithClient are separate steps, with the shared pointer in place before
    // the second. A refused initialisation gives null, so a half-made endpoint never reaches a
    // test.
    static std::shared_ptr<CountingEndpoint> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<CountingEndpoint> e(new CountingEndpoint());
        if (!e->initWithClient(client, eid)) return nullptr;
        return e;
    }
    // The base class is not called: the count goes up and no path is evaluated, so a test sees
    // exactly how often the broker asked.
    void evaluate() override { ++evaluations; }
    int evaluations = 0;
};

// An endpoint that answers with the reply type the request names, 1.5 s later, on interface 3.
class DelayingEndpoint : public NETHelperEndpoint {
public:
    // Built in the same two steps as CountingEndpoint, with null when the broker's initialisation
    // is refused.
    static std::shared_ptr<DelayingEndpoint> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<DelayingEndpoint> e(new DelayingEndpoint());
        if (!e->initWithClient(client, eid)) return nullptr;
        return e;
    }
    // The reply type is read from the request, so one endpoint can ask for the same delay with
    // different types. Whether the delay is honoured is then the broker's decision, which is what
    // the test using this class checks.
    void handleMessage(const qpc_object_t& request, uint64_t) override {
        client()->respondToRequestResponseIfindexDelay(request, qpc_dictionary_get_uint64(request, "response"), 3,
                                                       1'500'000'000);
    }
};

class NETClientRequestsTest : public BrokerTest {
protected:
    // An application folder on the device root with that bundle identifier; returns its executable.
    std::string makeApplication(const std::string& name, const std::string& identifier) {
        // The path is resolved below the device root used by the tests, which is also where the
        // broker looks for the bundle of an executable.
        auto folder = kestros::root::path("/Applications/" + name + ".app");
        std::filesystem::create_directories(folder);
        // The bundle identifier is found from the executable's path, so this property list has to
        // sit in the same folder before a client with that path connects.
        EXPECT_TRUE(kestros::plist::writeFile(folder / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", Value(identifier)},
                                                                 {"CFBundleExecutable", Value(name)}}),
                                              kestros::plist::Format::Xml));
        auto executable = folder / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete when the path is returned.
        std::ofstream(executable) << "#!/bin/sh\n";
        return executable.string();
    }
    static qpc_object_t b(bool v) { return qpc_bool_create(v); }
};

// ---- the dispatch table ----

TEST_F(NETClientRequestsTest, RequestsWithoutAHandlerOrWhoseWorkIsMissingGetTheirErrors) {
    // No endpoint is ever added here, so id 7 matches nothing and each request has to be answered
    // by the broker itself. Error 45 marks a type nobody handles; error 1 marks a known type whose
    // object was never created.
    Peer& peer = connect(4201);
    struct Case {
        uint64_t type;
        int64_t error;
    } cases[] = {
        {7, 45},      // inside the table's range, no handler, no endpoint 7
        {14, 1},      // no watcher was created
        {27, 1},      // no endpoint-list tester was created
        {12345, 45},  // outside the table
    };
    for (const auto& c : cases) {
        auto reply = request(peer, {{"type", u64(c.type)}, {"endpoint_id", u64(7)}});
        ASSERT_TRUE(reply) << c.type;
        EXPECT_EQ(qpc_dictionary_get_uint64(reply, "type"), 10000u) << c.type;
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), c.error) << c.type;
    }
    // The first 7 is the endpoint id, the second the message type; the case was given the same
    // number for both.
    EXPECT_TRUE(logs().contains("Unknown message type for eid 7: 7"));
}

// The session is held on a change of the flag, not on every message. Repeated "watch" requests
// must not add up, or the single "stop" at the end could not bring the count back to 0.
TEST_F(NETClientRequestsTest, WatchingFallbackIsWorkThatHoldsTheSessionOnlyWhenItChanges) {
    Peer& peer = connect(4201);
    send(peer, {{"type", u64(8)}, {"watch", b(true)}});
    // The same value again changes nothing, so the count checked below is 1 and not 2.
    send(peer, {{"type", u64(8)}, {"watch", b(true)}});
    drain();
    EXPECT_TRUE(peer.broker->watchingFallback());
    EXPECT_EQ(peer.broker->transactionCount(), 1u);
    send(peer, {{"type", u64(8)}, {"watch", b(false)}});
    drain();
    EXPECT_EQ(peer.broker->transactionCount(), 0u);
}

// ---- endpoint creation ----

TEST_F(NETClientRequestsTest, AConnectionStartWithoutParametersCreatesNothingButKeepsTheBootstrapRight) {
    Peer& peer = connect(4201);
    // The write end of a pipe serves as the right that the client hands over; the test keeps the
    // read end.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    auto start = BrokerTest::dictionary({{"type", u64(6)}, {"endpoint_id", u64(3)}});
    qpc_dictionary_set_mach_send(start, "bootstrap_port", pipeFds[1]);
    // The message has its own hold on the descriptor by now, so the test closes its copy and
    // leaves the broker's as the one that counts.
    close(pipeFds[1]);
    // The callback shares ownership of this slot, so it still has somewhere to write if it runs
    // late.
    auto reply = std::make_shared<qpc_object_t>();
    qpc_connection_send_message_with_reply(peer.connection, start, kestros::dispatch::Queue::main(),
                                           [reply](qpc_object_t r) { *reply = r; });
    drain();
    ASSERT_TRUE(*reply);
    EXPECT_EQ(qpc_dictionary_get_uint64(*reply, "type"), 10000u);
    // Reply type 10000 without an error key means that nothing was created and no reason is given.
    EXPECT_FALSE(qpc_dictionary_get_value(*reply, "error"));
    EXPECT_TRUE(peer.broker->endpoints().empty());
    // The right is taken from the message before the missing parameters stop the request, so it is
    // kept although no endpoint exists.
    ASSERT_TRUE(peer.broker->bootstrap());
    const int kept = peer.broker->bootstrap()->fdValue();

    // A later right does not replace the first.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    // A different kind of start, for a different endpoint, with a second right: keeping the first
    // one is a rule of the broker and not of a single request type.
    auto again = BrokerTest::dictionary({{"type", u64(33)}, {"endpoint_id", u64(4)}});
    qpc_dictionary_set_mach_send(again, "bootstrap_port", other[1]);
    close(other[1]);
    qpc_connection_send_message(peer.connection, again);
    drain();
    // The same descriptor number as before shows that the first right is still the one in use.
    EXPECT_EQ(peer.broker->bootstrap()->fdValue(), kept);
    close(pipeFds[0]);
    close(other[0]);
}

// Runs the same life of a broker twice, once with a normal release and once with a release that
// reports EBADF. The right must be gone in both runs; only the log differs.
TEST_F(NETClientRequestsTest, AFreedBrokerReleasesTheBootstrapRightAndLogsAFailedRelease) {
    for (int failure : {0, EBADF}) {
        SCOPED_TRACE(failure);
        Peer& peer = connect(4201);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        {
            // The dictionary holds the right too, so it lives in a block of its own and is
            // destroyed before the read below. A copy left open there would keep the pipe alive.
            auto start = BrokerTest::dictionary({{"type", u64(6)}, {"endpoint_id", u64(3)}});
            qpc_dictionary_set_mach_send(start, "bootstrap_port", pipeFds[1]);
            close(pipeFds[1]);
            qpc_connection_send_message(peer.connection, start);
        }
        drain();
        ASSERT_TRUE(peer.broker->bootstrap());
        // Set once the message has been handled, so that the failure meets the release made when
        // the broker ends.
        Object::failFdReleasesForTesting(failure);
        // The connection goes first, then the test's reference; the broker is freed only when both
        // have let go of it.
        qpc_connection_cancel(peer.connection);
        peer.connection = nullptr;
        drain();
        peer.broker.reset();
        drain();
        // Back to normal before the next run or the next test releases a descriptor.
        Object::failFdReleasesForTesting(0);
        char byte;
        // A read returns 0 once the last write end is closed. With a write end still open
        // somewhere it would block instead, so this line depends on every copy being gone.
        EXPECT_EQ(read(pipeFds[0], &byte, 1), 0) << "the right is gone with the broker";
        close(pipeFds[0]);
        EXPECT_EQ(logs().contains("NETClient::dealloc mach_port_deallocate bootstrap failed: [9] Bad file descriptor, "
                                  "no backtrace"),
                  failure != 0);
    }
}

// Each start is tried with one piece missing at a time, so the log shows which check answered. A
// monitor needs both a description array and parameters; a path needs parameters.
TEST_F(NETClientRequestsTest, MonitorAndPathStartsAnswerByWhatTheyLackOrCreated) {
    Peer& peer = connect(4201);
    auto parameters = qpc_dictionary_create();
    auto monitor = request(peer, {{"type", u64(34)}, {"endpoint_id", u64(5)}, {"parameters", parameters}});
    EXPECT_EQ(qpc_dictionary_get_uint64(monitor, "type"), 10000u);
    EXPECT_FALSE(qpc_dictionary_get_value(monitor, "error"));
    EXPECT_TRUE(logs().contains("called with null networkDescriptionArray"));
    // This has to be checked before the next request, which produces exactly that line.
    EXPECT_FALSE(logs().contains("called with null parameters"));
    request(peer, {{"type", u64(34)}, {"endpoint_id", u64(6)}, {"network_description_array", qpc_array_create()}});
    EXPECT_TRUE(logs().contains("NETClient::handleMonitorStart called with null parameters"));

    // A "parameters" of another type counts as missing.
    auto wrongType = request(peer, {{"type", u64(33)}, {"endpoint_id", u64(5)}, {"parameters", str("x")}});
    EXPECT_EQ(qpc_dictionary_get_uint64(wrongType, "type"), 10000u);

    auto path = request(peer, {{"type", u64(33)}, {"endpoint_id", u64(5)}, {"parameters", parameters}});
    ASSERT_TRUE(path);
    // A successful path start is answered differently from the other starts: there is no type,
    // only a success flag.
    EXPECT_FALSE(qpc_dictionary_get_value(path, "type"));
    EXPECT_TRUE(qpc_dictionary_get_value(path, "success"));
    // Readable parameters make a path helper, which the broker keeps.
    EXPECT_TRUE(qpc_dictionary_get_bool(path, "success"));
    // Id 5 was named by two failed requests before. They left nothing behind, so it is still free
    // here.
    EXPECT_TRUE(peer.broker->endpointForID(5));
}

// A connection endpoint that a test makes by hand, as a launch-on-demand job's connection.
class HandMadeConnection : public NETClientConnection {
public:
    // Null when initialisation is refused, as with the counting endpoint. The connection starts
    // without parameters; the test sets them itself.
    static std::shared_ptr<HandMadeConnection> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<HandMadeConnection> c(new HandMadeConnection());
        if (!c->initWithClient(client, eid)) return nullptr;
        return c;
    }
    // Counts only, without the base class's evaluation, so the takeover test can check that the
    // broker asks exactly once.
    void evaluate() override { ++evaluations; }
    int evaluations = 0;
};

// A message carries an endpoint as a dictionary, so the host endpoint is converted before it is
// sent.
qpc_object_t hostEndpoint() {
    return kestros::net::nw_endpoint_copy_dictionary(kestros::net::nw_endpoint_create_host("ledger.example", 443));
}

TEST_F(NETClientRequestsTest, AConnectionStartCreatesOneConnectionPerId) {
    Peer& peer = connect(4201);
    // Both starts use this one lambda and are therefore identical; the different answers come from
    // the broker's state alone.
    auto start = [&] {
        return request(peer, {{"type", u64(6)},
                              {"endpoint_id", u64(3)},
                              {"parameters", qpc_dictionary_create()},
                              {"network_endpoint", hostEndpoint()},
                              {"path_result", qpc_dictionary_create()},
                              {"time", u64(12)}});
    };
    auto first = start();
    // 10001 is the answer to a start that gave the client a connection, in contrast to 10000 for
    // one that created nothing.
    EXPECT_EQ(qpc_dictionary_get_uint64(first, "type"), 10001u);
    auto created = std::dynamic_pointer_cast<NETClientConnection>(peer.broker->endpointForID(3));
    ASSERT_TRUE(created);
    // The id is taken: the second start creates nothing.
    auto second = start();
    EXPECT_EQ(qpc_dictionary_get_uint64(second, "type"), 10000u);
    EXPECT_FALSE(qpc_dictionary_get_value(second, "error"));
    // The very same object as before: a repeated id neither replaces nor restarts the first
    // connection.
    EXPECT_EQ(peer.broker->endpointForID(3), created);
    EXPECT_EQ(peer.broker->endpoints().size(), 1u);
}

// The job id alone is not enough to take over the connection. An ordinary process that names it is
// served as if it had not, while the daemon gets the existing object moved from the owner's broker
// into its own.
TEST_F(NETClientRequestsTest, OnlyTheDaemonItselfTakesOverALaunchOnDemandJobsConnection) {
    Peer& owner = connect(4201);
    auto connection = HandMadeConnection::make(owner.broker, 5);
    auto parameters = kestros::net::nw_parameters_create();
    parameters->launchOnDemandLabel = "com.example.ledger.refresh";
    // The label is on the connection before the job is made from it.
    connection->setParameters(parameters);
    owner.broker->addEndpoint(connection);
    auto job = NETOnDemandJob::initWithConnection(connection);
    ASSERT_TRUE(job);
    // The parameters carry the job's id and nothing else, and both clients send the same.
    auto named = [&] {
        auto p = qpc_dictionary_create();
        qpc_dictionary_set_uint64(p, "launch_on_demand_job_id", job->jobID());
        return p;
    };

    // Another process naming the job gets an ordinary connection of its own.
    Peer& stranger = connect(4202);
    // This request also brings a network endpoint, because the stranger ends up with a new
    // connection that needs somewhere to go.
    auto ordinary = request(stranger, {{"type", u64(6)}, {"endpoint_id", u64(8)}, {"parameters", named()},
                                       {"network_endpoint", hostEndpoint()}});
    EXPECT_EQ(qpc_dictionary_get_uint64(ordinary, "type"), 10001u);
    ASSERT_TRUE(stranger.broker->endpointForID(8));
    EXPECT_NE(stranger.broker->endpointForID(8), connection);
    EXPECT_EQ(owner.broker->endpointForID(5), connection);

    Peer& daemon = connectAsDaemon();
    // No network endpoint here: the connection handed over already exists, so a reply of 10001
    // also shows that none was created.
    auto taken = request(daemon, {{"type", u64(6)}, {"endpoint_id", u64(9)}, {"parameters", named()}});
    EXPECT_EQ(qpc_dictionary_get_uint64(taken, "type"), 10001u);
    EXPECT_EQ(daemon.broker->endpointForID(9), connection);
    // The connection is renumbered from 5 to 9, the id chosen by its new client, and has to be
    // looked up by that from now on.
    EXPECT_EQ(connection->eid(), 9u);
    EXPECT_FALSE(owner.broker->endpointForID(5));
    // One evaluation follows the takeover; the count started at zero and nothing else asked.
    EXPECT_EQ(connection->evaluations, 1);
    // The list of jobs is shared by the whole process, so it is emptied to keep this job out of
    // later tests.
    NETOnDemandJob::resetForTesting();
}

// ---- interfaces ----

TEST_F(NETClientRequestsTest, InterfaceQuestionsAndTheExpensiveFlag) {
    const uint32_t en0 = neighbours::interface("en0");
    Peer& plain = connect(4201);
    auto cellular = request(plain, {{"type", u64(11)}, {"ifindex", i64(en0)}});
    ASSERT_TRUE(cellular);
    // The key is checked apart from its value, so that a reply without an answer cannot pass as
    // "not cellular".
    EXPECT_TRUE(qpc_dictionary_get_value(cellular, "is_cellular"));
    EXPECT_FALSE(qpc_dictionary_get_bool(cellular, "is_cellular"));
    cellular = request(plain, {{"type", u64(11)}, {"ifindex", i64(neighbours::interface("pdp_ip0"))}});
    ASSERT_TRUE(cellular);
    EXPECT_TRUE(qpc_dictionary_get_bool(cellular, "is_cellular"));

    // Every client connection is evaluated again once the flag changed, and only then.
    auto connection = CountingConnection::make(plain.broker, 1);
    plain.broker->addEndpoint(connection);
    auto refused = request(plain, {{"type", u64(400)}, {"ifindex", i64(en0)}, {"expensive", b(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(refused, "error"), 1);
    EXPECT_TRUE(logs().contains("sampled.4201 can't set expensive flag without com.quillon.meshold.set_expensive entitlement"));
    // Evaluation happens a little later and not inside the request. Without this wait the count of
    // 0 would prove nothing.
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(connection->evaluations, 0);

    Peer& entitled = connect(4202, {"com.quillon.meshold.set_expensive"});
    auto set = request(entitled, {{"type", u64(400)}, {"ifindex", i64(en0)}, {"expensive", b(true)}});
    ASSERT_TRUE(set);
    // Success is shown by the absence of the error key. The information request further down does
    // it differently and sends a 0.
    EXPECT_FALSE(qpc_dictionary_get_value(set, "error")) << "no error on success";
    EXPECT_TRUE(logs().contains("expensive flag is set on interface en0, evaluating all client connections"));
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(connection->evaluations, 1) << "another client's connection is evaluated too";
    // Reading the flag takes no entitlement; the client that was refused the change may ask for
    // it.
    auto expensive = request(plain, {{"type", u64(26)}, {"ifindex", i64(en0)}});
    EXPECT_TRUE(qpc_dictionary_get_bool(expensive, "expensive"));

    // No such interface: the device's number for an invalid argument, not the host's.
    auto missing = request(entitled, {{"type", u64(400)}, {"ifindex", i64(999)}, {"expensive", b(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(missing, "error"), 22);
    EXPECT_TRUE(logs().contains("setting expensive flag failed: [22]"));
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(connection->evaluations, 1) << "a failed change evaluates nothing";
    connection->destroy(false);
}

// Neither the refusal nor the success is answered, so a caller cannot tell them apart. The test
// reads the outcome from the log and from the interface manager.
TEST_F(NETClientRequestsTest, ThePersistentInterfaceNeedsTheEntitlementAndIsNeverAnswered) {
    const uint32_t en0 = neighbours::interface("en0");
    Peer& plain = connect(4201);
    EXPECT_FALSE(request(plain, {{"type", u64(12)}, {"ifindex", i64(en0)}}));
    EXPECT_TRUE(logs().contains("sampled.4201 setting persistent interface without com.quillon.meshold.persistent_interface entitlement"));
    Peer& entitled = connect(4202, {"com.quillon.meshold.persistent_interface"});
    EXPECT_FALSE(request(entitled, {{"type", u64(12)}, {"ifindex", i64(en0)}}));
    EXPECT_TRUE(logs().contains("sampled.4202 setting persistent interface to " + std::to_string(en0)));
    auto manager = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_TRUE(manager);
    // Checked at the manager because a log line alone would not show that the index arrived there.
    EXPECT_EQ(manager->persistentInterfaceIndex(), en0) << "the request reaches the interface manager";
}

// ---- pools ----

TEST_F(NETClientRequestsTest, PoolLimitsNeedTheEntitlementFirstAndThenTypedValues) {
    Peer& plain = connect(4201);
    Peer& entitled = connect(4202, {"com.quillon.meshold.configure_connection_pool"});
    struct Case {
        Peer* peer;
        // Held as untyped objects so that a case can send a number as the name, a string as the
        // limit, or null.
        qpc_object_t name, limit;
        int64_t error;
        const char* line;
    } cases[] = {
        {&plain, str("media"), i64(4), 1, "setting pool 'media' with limit 4 failed with error: 1, reason: no required entitlement"},
        {&plain, i64(3), str("4"), 1, "setting pool '<NULL>' with limit 0 failed with error: 1, reason: no required entitlement"},
        {&entitled, str("media"), str("4"), 22, "setting pool 'media' with limit 0 failed with error: 22, reason: invalid data types"},
        {&entitled, nullptr, i64(4), 22, "setting pool '<NULL>' with limit 4 failed with error: 22, reason: invalid data types"},
        {&entitled, str("media"), i64(-1), 22, "failed with error: 22, reason: invalid data types"},
        {&entitled, str("media"), i64(4), 0, "sampled.4202 set pool 'media' with limit 4 successfully"},
        {&entitled, str("uploads"), i64(0), 5, "setting pool 'uploads' with limit 0 failed with error: 5, reason: configuring pool failed"},
    };
    // A value of the wrong type is logged as <NULL> or 0, never as what was sent. The limit -1 is
    // refused as an invalid value, while 0 passes that check and fails only when the pool is
    // configured.
    for (const auto& c : cases) {
        std::vector<std::pair<const char*, qpc_object_t>> entries = {{"type", u64(28)}};
        // A null member leaves the key out of the message, which is a different case from a key
        // with a wrong value.
        if (c.name) entries.push_back({"pool_name", c.name});
        if (c.limit) entries.push_back({"pool_limit", c.limit});
        auto reply = request(*c.peer, entries);
        ASSERT_TRUE(reply) << c.line;
        // On success the error key must be missing altogether, so a reply carrying 0 would fail
        // here.
        if (c.error == 0) EXPECT_FALSE(qpc_dictionary_get_value(reply, "error")) << c.line;
        else EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), c.error) << c.line;
        EXPECT_TRUE(logs().contains(c.line)) << c.line;
    }
}

// ---- opportunistic use ----

TEST_F(NETClientRequestsTest, OpportunisticWithoutTheEntitlementIsRefusedWithError1) {
    const uint32_t en0 = neighbours::interface("en0");
    Peer& peer = connect(4201);
    auto reply = request(peer, {{"type", u64(200)}, {"ifindex", i64(en0)}, {"op_disable", b(true)}});
    ASSERT_TRUE(reply) << "a caller waiting for an answer gets one";
    EXPECT_EQ(qpc_dictionary_get_uint64(reply, "type"), 10000u);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), 1);
    // The refusal comes before any work: no helper was called and no transaction was opened for
    // the request.
    EXPECT_TRUE(neighbours::state().helperCalls.empty());
    EXPECT_EQ(peer.broker->transactionCount(), 0u);
}

// ---- settings and information ----

TEST_F(NETClientRequestsTest, InformationNeedsTheSettingsEntitlementAndAlwaysCarriesAnError) {
    Peer& plain = connect(4201);
    auto refused = request(plain, {{"type", u64(98)}});
    EXPECT_EQ(qpc_dictionary_get_int64(refused, "error"), 1);
    // The refused reply has the error but not the text.
    EXPECT_FALSE(qpc_dictionary_get_value(refused, "meshold_info"));
    EXPECT_TRUE(logs().contains("sampled.4201 does not have entitlement to modify meshold settings, cannot grab meshold info!"));

    Peer& entitled = connect(4202, {"com.quillon.meshold.modify_settings"});
    auto info = request(entitled, {{"type", u64(98)}});
    // Unlike most replies in these tests, this one carries the error key on success too, so a
    // client can read it without checking for it first.
    ASSERT_TRUE(qpc_dictionary_get_value(info, "error")) << "0 is sent too";
    EXPECT_EQ(qpc_dictionary_get_int64(info, "error"), 0);
    const char* text = qpc_dictionary_get_string(info, "meshold_info");
    ASSERT_TRUE(text);
    // The text includes the list of clients.
    EXPECT_NE(std::string(text).find("-- Clients --"), std::string::npos);
    EXPECT_TRUE(logs().contains("sampled.4202 sending meshold info to client"));

    // The daemon has no text to give: an input/output error, still with the reply.
    meshold_fail_next_copy_info_for_testing();
    // The same entitled client again, so error 5 comes from the failed text and not from a missing
    // right.
    auto failed = request(entitled, {{"type", u64(98)}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(qpc_dictionary_get_int64(failed, "error"), 5);
    EXPECT_FALSE(qpc_dictionary_get_value(failed, "meshold_info"));
    EXPECT_TRUE(logs().contains("sampled.4202 getMesholdInfo failed"));
}

TEST_F(NETClientRequestsTest, ASettingsChangeWithoutValueDeletesTheKey) {
    Peer& entitled = connect(4202, {"com.quillon.meshold.modify_settings"});
    // The message has a key but no value entry, and the broker takes that as a request to delete
    // the setting.
    auto reply = request(entitled, {{"type", u64(99)}, {"settings_key", str("meshold_log_level")}});
    // What is checked is that an error entry is present; its value is left open.
    ASSERT_TRUE(qpc_dictionary_get_value(reply, "error"));
    EXPECT_TRUE(logs().contains("sampled.4202 deleting settings key meshold_log_level"));
}

// ---- the caller's bundle ----

TEST_F(NETClientRequestsTest, BundleQuestionsUseTheBundleOfTheResolvedExecutable) {
    // The command name looks first-party; the executable's bundle decides.
    Peer& named = connect(4201, {}, "com.quillon.x", makeApplication("Tallyho", "org.fernwick.tallyho"));
    EXPECT_EQ(named.broker->bundle().value_or(""), "org.fernwick.tallyho");
    // The command name starts with com.quillon but the bundle found through the executable does
    // not, and the bundle wins. The next client is the mirror image, with an ordinary name and a
    // com.quillon bundle.
    EXPECT_FALSE(qpc_dictionary_get_bool(request(named, {{"type", u64(50011)}}), "result"));

    Peer& first = connect(4202, {}, "sampled", makeApplication("Mapper", "com.quillon.mapper"));
    EXPECT_TRUE(qpc_dictionary_get_bool(request(first, {{"type", u64(50011)}}), "result"));

    // Connected without an executable of its own, so there is no bundle to resolve.
    Peer& none = connect(4203);
    EXPECT_FALSE(none.broker->bundle());
    auto noBundle = request(none, {{"type", u64(50011)}});
    // A client without a bundle still gets a result entry, and it says false.
    ASSERT_TRUE(qpc_dictionary_get_value(noBundle, "result"));
    EXPECT_FALSE(qpc_dictionary_get_bool(noBundle, "result"));
    EXPECT_FALSE(qpc_dictionary_get_bool(request(none, {{"type", u64(50012)}}), "result"));

    // The capitals are deliberate: the comparison for this question must ignore letter case.
    Peer& denied = connect(4204, {}, "sampled", makeApplication("Radio", "NET.Brambleway.Radio"));
    EXPECT_TRUE(qpc_dictionary_get_bool(request(denied, {{"type", u64(50012)}}), "result"));

    // Without a connection the broker of the pid answers.
    EXPECT_EQ(NETClient::copyBundleForQPCConnection(nullptr, 4202).value_or(""), "com.quillon.mapper");
    // A pid that belongs to no client gives no value at all, rather than an empty identifier.
    EXPECT_FALSE(NETClient::copyBundleForQPCConnection(nullptr, -1));
}

// The two lists work differently. An exact entry must match the whole identifier, so one letter
// less or a suffix more fails. A prefix entry is compared over its own length with the final dot
// included: "IO.SALTMARSH." matches with nothing after it, while "io.saltmarsh" is one character
// short.
TEST_F(NETClientRequestsTest, DenyListsCompareWithoutLetterCaseAndPrefixesOnlyByTheirLength) {
    struct Case {
        const char* bundle;
        bool exact, prefix;
    } cases[] = {
        {"org.fernwick.courier", true, false},
        {"ORG.FERNWICK.COURIER", true, false},
        {"org.fernwick.courier.extra", false, false},  // begins with an exact entry only
        {"org.fernwick.couri", false, false},
        {"io.saltmarsh.anything", false, true},
        {"IO.SALTMARSH.", false, true},
        {"io.saltmarsh", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Each identifier goes through both functions, so a hit in one list is also shown not to
        // leak into the other.
        EXPECT_EQ(NETClient::isBundleIDBlacklistedForFallback(c.bundle), c.exact) << c.bundle;
        EXPECT_EQ(NETClient::isBundleIDPrefixBlacklistedForFallback(c.bundle), c.prefix) << c.bundle;
    }
}

// ---- sending ----

TEST_F(NETClientRequestsTest, OnlyAStartedReplyWaitsForItsDelay) {
    Peer& peer = connect(4201);
    peer.broker->addEndpoint(DelayingEndpoint::make(peer.broker, 9));
    auto started = std::make_shared<qpc_object_t>();
    auto other = std::make_shared<qpc_object_t>();
    // The slot is passed by value and shared with the callback; an empty slot therefore means that
    // no reply has come yet.
    auto ask = [&](uint64_t response, std::shared_ptr<qpc_object_t> into) {
        qpc_connection_send_message_with_reply(
            peer.connection,
            BrokerTest::dictionary({{"type", u64(70)}, {"endpoint_id", u64(9)}, {"response", u64(response)}}),
            kestros::dispatch::Queue::main(), [into](qpc_object_t r) { *into = r; });
    };
    // This question is asked first and answered last: both replies are given 1.5 s, but the broker
    // applies the delay to type 10001 alone.
    ask(10001, started);
    ask(10002, other);
    drain();
    ASSERT_TRUE(*other) << "sent at once although given a delay";
    EXPECT_EQ(qpc_dictionary_get_int64(*other, "ifindex"), 3);
    EXPECT_FALSE(*started);
    // 1499 ms and then one more add up to the 1.5 s, which pins the moment to the millisecond.
    advance(std::chrono::milliseconds(1499));
    EXPECT_FALSE(*started);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(*started);
    EXPECT_EQ(qpc_dictionary_get_uint64(*started, "type"), 10001u);
}

// ---- process state ----

TEST_F(NETClientRequestsTest, FallbackActivityReevaluatesOnceFor600Ms) {
    Peer& peer = connect(4201);
    auto endpoint = CountingEndpoint::make(peer.broker, 2);
    peer.broker->addEndpoint(endpoint);
    // What counts is a change between no fallback connections and some. 0 to 1, 1 to 0 and 0 to 2
    // are three such changes; 2 to 3 is not, which leaves three pending notifications.
    peer.broker->setFallbackConnectionCount(1);
    peer.broker->setFallbackConnectionCount(0);
    peer.broker->setFallbackConnectionCount(2);
    peer.broker->setFallbackConnectionCount(3);  // no change between zero and non-zero
    EXPECT_EQ(peer.broker->pendingFallbackActivityNotification(), 3);
    advance(std::chrono::milliseconds(599));
    EXPECT_EQ(endpoint->evaluations, 0);
    advance(std::chrono::milliseconds(1));
    // The three changes share one evaluation, made when 600 ms have passed.
    EXPECT_EQ(endpoint->evaluations, 1);
    EXPECT_EQ(peer.broker->pendingFallbackActivityNotification(), 0);
    EXPECT_TRUE(logs().contains("sampled.4201 has fallback activity, re-evaluating network paths"));
    EXPECT_EQ(levelOf(logs(), "has fallback activity, re-evaluating network paths"), TRELVO_LOG_NOTICE) << "info";
    EXPECT_EQ(levelOf(logs(), "fallback activity, scheduling re-evaluation of network paths"), TRELVO_LOG_NOTICE);
    // A long wait after the fact, to catch an evaluation that one of the other notifications might
    // still have caused.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(endpoint->evaluations, 1);
}

// With neither a kernel record nor a name from the transport, name() falls back to an empty
// string, while xname() and uuid() stay unset. Text built from the name then starts with the dot
// before the pid.
TEST_F(NETClientRequestsTest, AClientWithoutProcessInformationHasTheEmptyName) {
    Peer& peer = connect(4201, {}, "");
    EXPECT_EQ(peer.broker->name(), "");
    EXPECT_FALSE(peer.broker->xname());
    EXPECT_FALSE(peer.broker->uuid());
    EXPECT_TRUE(logs().contains("proc_pidinfo PROC_PIDT_SHORTBSDINFO for 4201 failed"));
    EXPECT_TRUE(logs().contains("proc_pidinfo PROC_PIDUNIQIDENTIFIERINFO for pid 4201 failed"));
    peer.broker->addEndpoint(CountingEndpoint::make(peer.broker, 2));
    EXPECT_NE(NETClient::getClientDump().find("\n.4201/"), std::string::npos) << NETClient::getClientDump();
    EXPECT_EQ(peer.broker->description(), "NETClient .4201");
}

TEST_F(NETClientRequestsTest, TheNameIsTheKernelsCommandNameOverTheTransports) {
    // This test program is a process the kernel knows, under a name other than the transport's.
    auto kernel = kestros::device::processInfo(getpid());
    ASSERT_TRUE(kernel);
    // An empty command would make the comparison below pass without showing anything.
    ASSERT_FALSE(kernel->command.empty());
    // The transport is given a clearly different name, so the test can tell which of the two
    // sources the broker used.
    Peer& peer = connectAsDaemon({}, "transport-program-name");
    ASSERT_TRUE(peer.broker->xname());
    EXPECT_EQ(*peer.broker->xname(), kernel->command);
    EXPECT_EQ(peer.broker->name(), kernel->command);

    // Without the kernel's answer the transport's name stands in.
    Peer& other = connect(4194400, {}, "harbourmapsd");  // above any pid the kernel hands out
    EXPECT_EQ(other.broker->name(), "harbourmapsd");
}

TEST_F(NETClientRequestsTest, ARemovedBrokerLetsTheAgentGoAndTakesNoLateEndpoint) {
    Peer& peer = connect(4201);
    // A second reference keeps the broker alive after it has been removed, so its state can still
    // be examined.
    auto broker = peer.broker;
    NETClient::setUserEventAgentClient(broker);
    // The transaction is opened by hand and never closed by the test, so the count of 0 below
    // shows that removal settles what is still open.
    broker->transactionBegin();  // being the agent is work
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_FALSE(NETClient::userEventAgentClient());
    EXPECT_FALSE(NETClient::clientForPID(4201));
    EXPECT_EQ(broker->transactionCount(), 0u);
    EXPECT_TRUE(logs().contains("client sampled.4201 has disconnected"));
    // A removed broker drops a late endpoint silently. Accepting it would open work that nobody is
    // left to end.
    broker->addEndpoint(CountingEndpoint::make(broker, 2));
    EXPECT_TRUE(broker->endpoints().empty());
    EXPECT_EQ(broker->transactionCount(), 0u);
}

TEST_F(NETClientRequestsTest, ThePrivateDescriptionFlagsTheProcessState) {
    Peer& plain = connect(4201);
    Peer& flagged = connect(4202, {NETClient::kEntitlementDarkWake});
    Peer& holding = connect(4203);
    // The entitlement and the suspension together show the order of the flags: the suspension
    // comes before the dark-wake permission.
    flagged.broker->setSuspended(true);
    auto holder = CountingEndpoint::make(holding.broker, 2);
    // An endpoint has to be added to its broker before it may hold the sleep assertion; otherwise
    // the hold is refused and the flag would not appear.
    holding.broker->addEndpoint(holder);
    holding.broker->addSleepAssertEndpoint(holder);
    // Searching backwards from position 0 and expecting 0 is a test for "starts with". The slash
    // directly after the pid shows that this client has no flags.
    EXPECT_EQ(plain.broker->privateDescription().rfind("sampled.4201/", 0), 0u) << plain.broker->privateDescription();
    EXPECT_EQ(flagged.broker->privateDescription().rfind("sampled.4202, suspended, darkwake-allowed/", 0), 0u)
        << flagged.broker->privateDescription();
    EXPECT_EQ(holding.broker->privateDescription().rfind("sampled.4203, sleep assertion/", 0), 0u)
        << holding.broker->privateDescription();
}

TEST_F(NETClientRequestsTest, AFreedBrokerReleasesItsSleepAssertion) {
    // Reads the list anew on every call, so the same question can be put before and after the
    // broker's end.
    auto held = [] {
        for (const auto& a : kestros::device::powerAssertions())
            if (a.type == kestros::device::kPowerAssertionPreventUserIdleSystemSleep) return true;
        return false;
    };
    Peer& peer = connect(4201);
    auto holder = CountingEndpoint::make(peer.broker, 2);
    peer.broker->addEndpoint(holder);
    peer.broker->addSleepAssertEndpoint(holder);
    ASSERT_TRUE(held());
    // The endpoint is not removed first: its hold is still active when the broker is freed.
    holder.reset();
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    peer.broker.reset();
    drain();
    EXPECT_FALSE(held()) << "the assertion goes with the broker";
}

TEST_F(NETClientRequestsTest, ABrokerHoldsOneProcessTransactionUntilItIsFreed) {
    // The count covers the whole process, so the test compares with the value at its start instead
    // of a fixed number.
    const size_t before = kestros::launch::transactionCount();
    Peer& peer = connect(4201);
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1) << "opened at creation";
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    // The broker has left the pid table but is kept alive by the test's reference. Being removed
    // and being freed are two separate steps, and the transaction follows the second.
    EXPECT_FALSE(NETClient::clientForPID(4201));
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1) << "a removed broker still referred to keeps it";
    peer.broker.reset();
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before) << "closed when the broker is freed";
}

TEST_F(NETClientRequestsTest, ForEachStopsAtTheFirstTrue) {
    connect(4201);
    connect(4202);
    connect(4203);
    std::vector<int> seen;
    NETClient::forEach([&](const std::shared_ptr<NETClient>& c) {
        seen.push_back(c->pid());
        // True on the second of three clients, so a loop that ignored the answer would record
        // three.
        return seen.size() == 2;
    });
    // The number of visits is checked, not which clients they were, so the test does not depend on
    // the order of the walk.
    EXPECT_EQ(seen.size(), 2u) << "the block is not called after it answered true";
}

TEST_F(NETClientRequestsTest, SuspendingTwiceLogsOnce) {
    Peer& peer = connect(4201);
    peer.broker->setSuspended(true);
    // Setting the state it already has must do nothing, or the evaluations would be stopped and
    // logged a second time.
    peer.broker->setSuspended(true);
    EXPECT_EQ(logs().count("is suspended, stopping evaluation for all connections"), 1u);
}

}  // namespace

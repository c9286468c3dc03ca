/*
 * Exercises the client service's server end to end over the in-process transport: test clients
 * send requests, and the tests check the replies, the handler counters and the captured log lines.
 * The fixture installs small probe handlers before the server starts, so a test can tell a refused
 * request from one that ran. Messages stay queued until drained, so a test sends, drains and then
 * checks; the naming and shutdown tests hold the drain back so that several messages and a close
 * are pending together. The last three tests need no server and check log masking and the
 * entitlement name table directly.
 */
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/testing/ExpectAssertion.h"

namespace telvane::testing {
namespace {

using namespace kestros::qpc;

// Handlers the dispatch tests call: one per entitlement id they probe, plus a few shapes.
class QpcDispatchTest : public QpcServerTest {
protected:
    // Runs before start installs the handlers of the linked units. A name registered twice stops
    // the process, so the names here must differ from those of the units.
    void installHandlers(TVNQpcServer& s) override {
        // The id is both part of the name and the entitlement demanded: kNeeds6 needs id 6. The
        // range takes in ids 2 and 25, which have no entitlement name, so the refusal of such ids
        // can be probed too.
        for (int32_t id = 0; id <= 25; ++id) {
            const std::string name = "kNeeds" + std::to_string(id);
            // Captures the fixture by raw pointer. This holds because TearDown drops the server
            // before the fixture and its counters are destroyed.
            s.registerHandler_sync(name, TVNQpcServer::ReplyHandler([this](const qpc_object_t&, qpc_object_t& reply) {
                                       ++replyCalls;
                                       qpc_dictionary_set_bool(reply, "kRan", true);
                                   }),
                                   id);
        }
        // Differs from kPlainOpen just in the entitlement, and both raise the same counter, so a
        // test can put a changed count down to the gate.
        s.registerHandler_sync("kPlainSpi", TVNQpcServer::Handler([this](const qpc_object_t&) { ++plainCalls; }),
                               kQpcEntitlementSpi);
        s.registerHandler_sync("kPlainOpen", TVNQpcServer::Handler([this](const qpc_object_t&) { ++plainCalls; }),
                               kQpcEntitlementNone);
        // The reply comes in by reference; putting a null object in its place is how a handler
        // tells the server to send nothing back.
        s.registerHandler_sync("kDropsReply", TVNQpcServer::ReplyHandler([](const qpc_object_t&, qpc_object_t& reply) {
                                   reply = qpc_null_create();
                               }),
                               kQpcEntitlementNone);
        // Reports what the server knows of the sender while a handler runs: the name of its
        // connection, and whether it holds id 3 ("spi").
        s.registerHandler_sync("kWhoAmI", TVNQpcServer::ReplyHandler([](const qpc_object_t& request, qpc_object_t& reply) {
                                   qpc_dictionary_set_string(reply, "kName",
                                                             TVNQpcServer::getClientNameForMessage(request).c_str());
                                   qpc_dictionary_set_bool(reply, "kHoldsSpi", senderHoldsEntitlement(request, 3));
                               }),
                               kQpcEntitlementNone);
    }
    // Raised inside handlers and read by the test body, so a value is meaningful only after a
    // drain.
    std::atomic<int> replyCalls{0};
    std::atomic<int> plainCalls{0};
};

// Each case lists ids that must pass and ids that must be refused for one set of held names.
// Holding a name can open several ids: "spi" passes 3 and also 5 to 9, while "phone" passes 6 but
// not 5 or 7.
TEST_F(QpcDispatchTest, EntitlementGateFollowsTheCheckerRules) {
    struct Case {
        std::vector<std::string> held;
        std::vector<int32_t> granted;
        std::vector<int32_t> refused;
    };
    // With no entitlements, ids 0 and 1 still pass. Id 24 is refused even to the client that holds
    // "cellular-plan", the name the table gives for 24, and ids 2 and 25 are refused wherever they
    // are tried.
    const Case cases[] = {
        {{}, {0, 1}, {2, 3, 4, 6, 10, 23, 24, 25}},
        {{"phone"}, {0, 1, 6}, {3, 5, 7, 2}},
        {{"spi"}, {3, 5, 6, 7, 8, 9}, {4, 10, 11, 23, 2, 24}},
        {{"data-usage", "cellular-plan"}, {10}, {3, 24}},
    };
    for (const auto& c : cases) {
        // A new connection per case, so the rights of one case can't carry over into the next.
        auto client = connect(c.held);
        for (int32_t id : c.granted) {
            qpc_object_t reply = client->request(("kNeeds" + std::to_string(id)).c_str());
            EXPECT_TRUE(qpc_dictionary_get_bool(reply, "kRan")) << "id " << id;
            // Looks for the key itself, since reading a missing integer and reading a stored 0
            // could not be told apart.
            EXPECT_FALSE(qpc_dictionary_get_value(reply, "kPosixError")) << "id " << id;
        }
        for (int32_t id : c.refused) {
            qpc_object_t reply = client->request(("kNeeds" + std::to_string(id)).c_str());
            EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kRan")) << "id " << id;
            // A refusal is still answered: the reply is a dictionary with kPosixError 13 and
            // without the kRan mark of the handler.
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13) << "id " << id;
        }
    }
    // The log names the entitlement by its text, not its id: kNeeds3 is reported as 'spi'. One
    // matching line is enough, though three of the cases are refused id 3.
    EXPECT_TRUE(logged("QPC Entitlement Failed: 'spi' entitlement required for kNeeds3; dropping."));
}

// Whether the sender asks for a reply decides which handlers are looked up. The fallback works one
// way: a request with a reply may reach a plain handler, but a plain request does not reach a
// reply handler.
TEST_F(QpcDispatchTest, ReplyAndPlainMapsAreChosenByTheSender) {
    auto client = connect({"spi"});
    // Registered only as a plain handler, asked with a reply: carried out, answered empty.
    qpc_object_t reply = client->request("kPlainSpi");
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    EXPECT_EQ(plainCalls, 1);
    EXPECT_TRUE(logged("reply to request 'kPlainSpi'."));
    reply = client->request("kNoSuchRequest");
    // An unknown name asked with a reply gets a dictionary with an "error" text, unlike the
    // kPosixError of a refusal.
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "error"), "no reply handler");
    // Registered only as a reply handler, sent plain: dropped, no reply handler runs.
    client->send(QpcServerTest::makeRequest("kNeeds0"));
    // The client's own send() just queues the message, unlike the fixture's send(), so the drain
    // must come before the checks.
    drain();
    // kNeeds0 demands id 0, which a client without entitlements passes too, so the drop comes from
    // the missing plain handler and not from the gate.
    EXPECT_EQ(replyCalls, 0);
    EXPECT_TRUE(logged("has no handler for 'kNeeds0'; dropping."));
    client->send(QpcServerTest::makeRequest("kPlainSpi"));
    drain();
    // Two runs in total: the first from the request asked with a reply, the second from this plain
    // send.
    EXPECT_EQ(plainCalls, 2);
}

// A plain request asked with a reply keeps its own entitlement: refused, it is answered as a
// refused reply request is, and its handler does not run.
TEST_F(QpcDispatchTest, PlainRequestAskedWithAReplyNeedsItsEntitlement) {
    // The client holds nothing. If the fallback to plain handlers skipped the gate, asking for a
    // reply would be enough to run kPlainSpi without "spi".
    auto client = connect();
    qpc_object_t reply = client->request("kPlainSpi");
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13);
    EXPECT_EQ(plainCalls, 0);
    EXPECT_TRUE(logged("QPC Entitlement Failed: 'spi' entitlement required for kPlainSpi; dropping."));
    reply = client->request("kPlainOpen");
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    // The one run is kPlainOpen's; the refused kPlainSpi left the shared counter at 0.
    EXPECT_EQ(plainCalls, 1);
}

TEST_F(QpcDispatchTest, PlainRequestWithoutEntitlementIsDroppedAndReported) {
    auto client = connect();
    // Must come before the refused request: the report takes the program name, "testprog", from
    // this message, not the connection name "tester".
    client->whois("tester", "testprog");
    client->send(QpcServerTest::makeRequest("kPlainSpi"));
    drain();
    EXPECT_EQ(plainCalls, 0);
    EXPECT_TRUE(logged("QPC Entitlement Failed: 'spi' entitlement required for kPlainSpi; dropping."));
    // A plain sender gets no reply that could carry an error, so the log is where the refusal
    // shows.
    EXPECT_TRUE(logged("Failed API Call Report: reporting kPlainSpi for " + std::to_string(client->pid()) + "[testprog]"));
    // An unknown plain request needs id 2, which nobody holds: reported as well.
    client->send(QpcServerTest::makeRequest("kUnknownPlain"));
    drain();
    EXPECT_TRUE(logged("Failed API Call Report: reporting kUnknownPlain for"));
}

TEST_F(QpcDispatchTest, RemovedReplyIsNotSent) {
    auto client = connect();
    qpc_object_t reply = client->request("kDropsReply");
    // The helper answers a null handle when its reply callback was not run. A connection error
    // would arrive as an object and fail this check.
    EXPECT_FALSE(reply) << "no reply (nor error) may arrive for a removed reply";
    EXPECT_TRUE(logged("reply to request 'kDropsReply' was removed."));
}

TEST_F(QpcDispatchTest, MessagesWithoutUsableRequestAreDropped) {
    auto client = connect({"spi"});
    qpc_object_t noKey = qpc_dictionary_create();
    qpc_dictionary_set_int64(noKey, "kOther", 1);
    qpc_object_t reply = client->sendWithReply(noKey);
    // Accepts either a connection error or no answer at all; what counts is that no dictionary
    // comes back for a message without a request key.
    EXPECT_NE(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(logged("got no request key; dropping."));

    qpc_object_t notString = qpc_dictionary_create();
    // The key is there but holds an integer, which is logged as an empty request rather than as a
    // missing key.
    qpc_dictionary_set_int64(notString, "kRequest", 7);
    client->send(notString);
    drain();
    EXPECT_TRUE(logged("got empty request, dropping."));
}

TEST_F(QpcDispatchTest, WatchdogPingFromAnotherProcessCountsAsMissingRequest) {
    auto client = connect();
    // The fixture hands out pids from 40000 up, which could happen to match the real pid of the
    // test process. The ping would then count as the daemon's own, so the test stops here instead
    // of misleading.
    ASSERT_NE(client->pid(), ::getpid());
    qpc_object_t ping = qpc_dictionary_create();
    qpc_dictionary_set_bool(ping, "kWatchdogPing", true);
    client->send(ping);
    drain();
    EXPECT_TRUE(logged("got no request key; dropping."));
}

TEST_F(QpcDispatchTest, WatchdogPingFromTheDaemonItselfOnlyChecksIn) {
    EXPECT_TRUE(QpcServerWatchdog::isRunning());
    // The fields are entitlements, pid, pid version and program. The real pid of the test process
    // is what makes the server take the ping as its own.
    ClientIdentity self{{}, ::getpid(), 1, "self"};
    auto client = connect(self);
    // Read just before the ping, since probes may already have been counted. The exact step of one
    // holds because timers stand still until the test moves the clock.
    const int32_t before = QpcServerWatchdog::serverWatchdog().probesReceived.load();
    qpc_object_t ping = qpc_dictionary_create();
    qpc_dictionary_set_bool(ping, "kWatchdogPing", true);
    qpc_object_t reply = client->sendWithReply(ping);
    EXPECT_NE(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << "a ping is never answered";
    EXPECT_EQ(QpcServerWatchdog::serverWatchdog().probesReceived.load(), before + 1);
    EXPECT_FALSE(logged("got no request key; dropping."));
}

// Two live clients share pid 777 but have versions 1 and 2. If rights were looked up by pid alone,
// the second would inherit "spi" from the first.
TEST_F(QpcDispatchTest, ReusedPidWithANewPidVersionGetsItsOwnRecordAndRights) {
    ClientIdentity privileged{{"spi"}, 777, 1, "first"};
    ClientIdentity successor{{}, 777, 2, "second"};
    auto first = connect(privileged);
    first->whois("first-conn", "firstprog");
    auto second = connect(successor);
    qpc_object_t reply = second->request("kNeeds3");
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13);
    reply = second->request("kWhoAmI");
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kName"), "(pending)");
    // Checked after the second client has connected, so this also shows that the newer record does
    // not replace or weaken the older one.
    EXPECT_TRUE(qpc_dictionary_get_bool(first->request("kNeeds3"), "kRan"));
    EXPECT_TRUE(qpc_dictionary_get_bool(first->request("kWhoAmI"), "kHoldsSpi"));
    EXPECT_FALSE(qpc_dictionary_get_bool(second->request("kWhoAmI"), "kHoldsSpi"));
}

// Equal pid and version (900 and 5) mean one process. The program name belongs to the shared
// process record, while the connection name stays with each connection.
TEST_F(QpcDispatchTest, ConnectionsOfOneProcessShareTheProcessRecord) {
    ClientIdentity id{{"spi"}, 900, 5, "proc"};
    auto a = connect(id);
    auto b = connect(id);
    a->whois("conn-a", "sharedprog");
    // The client table is walked on the server queue, as the _sync call requires.
    server().execute_sync([&] {
        std::vector<std::shared_ptr<TVNQpcServer::ProcInfo>> procs;
        server().forEachClient_sync([&](const qpc_connection_t&, TVNQpcServer::ClientInfo& info) {
            if (info.proc && info.proc->pid == 900) procs.push_back(info.proc);
        });
        // Guards the two indexed reads below. A failed ASSERT leaves just this lambda, so the
        // checks after execute_sync would still run.
        ASSERT_EQ(procs.size(), 2u);
        // Compares the pointers: both connections must refer to the same object, not to two equal
        // copies.
        EXPECT_EQ(procs[0], procs[1]);
        EXPECT_EQ(procs[0]->procName, "sharedprog");
    });
    // The whois on the first connection gave the process its program name, yet this connection was
    // never named itself and keeps the pending name.
    EXPECT_STREQ(qpc_dictionary_get_string(b->request("kWhoAmI"), "kName"), "(pending)");
    EXPECT_STREQ(qpc_dictionary_get_string(a->request("kWhoAmI"), "kName"), "conn-a");
    EXPECT_TRUE(logged("FNKServerConnection from pid 900[sharedprog] is named 'conn-a'."));
}

TEST_F(QpcDispatchTest, WhoisWithoutNamesSetsUnknown) {
    auto client = connect();
    client->send(QpcServerTest::makeRequest("kWhois"));
    drain();
    // A whois without names still counts as an introduction: the name moves from "(pending)" to
    // "(unknown)", and so does the program name in the log.
    EXPECT_STREQ(qpc_dictionary_get_string(client->request("kWhoAmI"), "kName"), "(unknown)");
    EXPECT_TRUE(logged("[(unknown)] is named '(unknown)'."));
}

TEST_F(QpcDispatchTest, ClientThatNamesItselfAndLeavesAtOnceIsNamedBeforeItCloses) {
    // The naming hops through the callback queue and back; the close must not overtake it, also
    // when the connection, the name and the end all reach the server together.
    for (bool trackedFirst : {true, false}) {
        SCOPED_TRACE(trackedFirst ? "tracked before naming" : "arrives with its name");
        clearLogged();
        ClientIdentity identity;
        identity.pid = trackedFirst ? 41001 : 41002;
        // connect() drains, so the server tracks the client before it is named. Building the
        // client directly skips that drain and leaves the new connection queued with its name and
        // its end.
        std::shared_ptr<QpcTestClient> client =
            trackedFirst ? connect(identity) : std::make_shared<QpcTestClient>(identity);
        qpc_object_t whois = QpcServerTest::makeRequest("kWhois");
        qpc_dictionary_set_string(whois, "kName", "me");
        qpc_dictionary_set_string(whois, "kProgName", "sh");
        client->send(whois);
        client->send(QpcServerTest::makeRequest("kPlainOpen"));
        // Nothing has been drained since the whois, so the name, the request and the close are all
        // pending here; loggedLines() then lets them run in one go.
        client->cancel();
        auto lines = loggedLines();
        const std::string pid = std::to_string(identity.pid);
        auto at = [&](const std::string& text) {
            return std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        auto named = at("FNKServerConnection from pid " + pid + "[sh] is named 'me'.");
        auto closed = at("FNKServerConnection from pid " + pid + " has closed");
        ASSERT_NE(named, lines.end());
        ASSERT_NE(closed, lines.end());
        // Both iterators point into the same copy of the lines, so the smaller one was logged
        // first.
        EXPECT_LT(named, closed);
        EXPECT_EQ(at("went away before its name came"), lines.end());
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t&, TVNQpcServer::ClientInfo& info) {
                // A record without process information counts as pid 0, which can't equal 41001 or
                // 41002.
                EXPECT_NE(info.proc ? info.proc->pid : 0, identity.pid) << "the record outlived its close";
            });
        });
    }
}

TEST_F(QpcDispatchTest, ClientNameFormsForNonConnectionsAndClosedConnections) {
    EXPECT_EQ(TVNQpcServer::getClientName(qpc_dictionary_create()), "(nullptr)");
    EXPECT_EQ(TVNQpcServer::getClientName(nullptr), "(nullptr)");
    auto client = connect();
    client->whois("alive", "p");
    // Taken while the client is alive: the lookup goes through the client records, and the record
    // is gone once the close has been handled.
    qpc_connection_t serverSide = serverSideOf(*client);
    ASSERT_TRUE(serverSide);
    EXPECT_EQ(TVNQpcServer::getClientName(serverSide), "alive");
    client->cancel();
    drain();
    // Checks only that the name starts with this text; whatever follows the pid is left open.
    EXPECT_EQ(TVNQpcServer::getClientName(serverSide).rfind("(dead conn, pid=" + std::to_string(client->pid()), 0), 0u);
}

// Callbacks wait for the close and then run in the order they were added. One added after the
// close is run at once instead of being lost, and still receives the connection it was added for.
TEST_F(QpcDispatchTest, InvalidationCallbacksRunOnCloseAndAtOnceWhenAlreadyClosed) {
    auto client = connect();
    qpc_connection_t serverSide = serverSideOf(*client);
    std::vector<std::string> calls;
    TVNQpcServer::addInvalidationCallback(serverSide, [&](const qpc_connection_t& c) {
        calls.push_back(c == serverSide ? "first" : "wrong");
    });
    TVNQpcServer::addInvalidationCallback(serverSide, [&](const qpc_connection_t&) { calls.push_back("second"); });
    drain();
    EXPECT_TRUE(calls.empty());
    client->cancel();
    drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    TVNQpcServer::addInvalidationCallback(serverSide, [&](const qpc_connection_t& c) {
        calls.push_back(c == serverSide ? "late" : "wrong");
    });
    drain();
    // Without the late call the last entry would still be "second".
    EXPECT_EQ(calls.back(), "late");
    EXPECT_TRUE(logged("TVNQpcServer::addInvalidationCallback no longer tracks client; calling back immediately"));
}

TEST_F(QpcDispatchTest, InvalidationCallbackWithoutServerRunsAtOnce) {
    auto client = connect();
    // Drops the static instance while the fixture keeps its own pointer to the server, which is
    // the state the static function must cope with. TearDown repeats the reset.
    TVNQpcServer::resetInstanceForTests();
    bool called = false;
    TVNQpcServer::addInvalidationCallback(client->connection(), [&](const qpc_connection_t&) { called = true; });
    drain();
    EXPECT_TRUE(called);
    EXPECT_TRUE(logged("TVNQpcServer::addInvalidationCallback failed, TVNQpcServer isnt running!"));
}

TEST_F(QpcDispatchTest, RequestLinesCarryTheClientPrefix) {
    auto client = connect();
    client->whois("prefixed", "prefixprog");
    client->send(QpcServerTest::makeRequest("kPlainOpen"));
    drain();
    // For the first client of the fixture this gives "TVNQpcServer(40000[prefixprog]:'prefixed'/".
    // The text between the slash and ") request:" is not fixed here, so the line is matched in two
    // parts.
    const std::string start = "TVNQpcServer(" + std::to_string(client->pid()) + "[prefixprog]:'prefixed'/";
    bool found = false;
    for (const auto& line : loggedLines()) {
        if (line.rfind(start, 0) == 0 && line.find(") request: kPlainOpen.") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

// A name may exist once across both kinds of handler: kPlainOpen is plain and is registered again
// with a reply, kNeeds0 the other way round. The different numbers at the end of the expected
// texts tell which overload stopped the process.
TEST_F(QpcDispatchTest, DuplicateRegistrationStopsTheProcess) {
    const std::string duplicate =
        "( false && \"Duplicate registry of FNKServer handler\" ), in file Telvane/Source/TVNQpcServer, line: ";
    EXPECT_ASSERTION_FAILURE(server().execute_sync([&] {
        server().registerHandler_sync("kPlainOpen", TVNQpcServer::ReplyHandler([](const qpc_object_t&, qpc_object_t&) {}),
                                      kQpcEntitlementNone);
    }), duplicate + "404");
    EXPECT_ASSERTION_FAILURE(server().execute_sync([&] {
        server().registerHandler_sync("kNeeds0", TVNQpcServer::Handler([](const qpc_object_t&) {}), kQpcEntitlementNone);
    }), duplicate + "392");
}

TEST_F(QpcDispatchTest, DumpListsHandlersAndClients) {
    auto client = connect({"spi"});
    client->whois("dumped", "dumpprog");
    // Registered as 16 and then 2 but expected as [2,16], so the dump must list events in
    // ascending order and not in the order they came.
    client->registerFor(16);
    client->registerFor(2);
    event::global::dumpState.fire();
    drain();
    // The watchdog's own connection counts as a client too.
    EXPECT_TRUE(logged("Connected client count=2"));
    EXPECT_TRUE(logged(" -- client 'dumped' pid=" + std::to_string(client->pid()) +
                       " procname=dumpprog events=[2,16] supported=[spi]"));
    // The number is left out because handlers of the units linked into the test are counted too.
    EXPECT_TRUE(logged("Handler count="));
}

TEST_F(QpcDispatchTest, ShutdownFlushesQueuedRequestsBeforeClosingConnections) {
    auto client = connect();
    // Deliberately not drained: the three requests must still be waiting when shutdown begins, and
    // the count of 3 below shows that none was lost.
    for (int i = 0; i < 3; ++i) client->send(QpcServerTest::makeRequest("kPlainOpen"));
    ServiceManager::instance()->shutdown();
    drain();
    EXPECT_EQ(plainCalls, 3);
    auto lines = loggedLines();
    // Compares whole lines, unlike logged(), which accepts a part of one.
    auto flushed = std::find(lines.begin(), lines.end(), "Flush of all incoming requests complete. (could be more, but oh well)");
    auto closing = std::find(lines.begin(), lines.end(), "Closing all TVNQpcServer connections");
    auto done = std::find(lines.begin(), lines.end(), "TVNQpcServer shut down all QPC services");
    ASSERT_NE(flushed, lines.end());
    ASSERT_NE(closing, lines.end());
    ASSERT_NE(done, lines.end());
    EXPECT_LT(flushed, closing);
    EXPECT_LT(closing, done);
    EXPECT_TRUE(client->closed());
}

// Puts one secret in a nested dictionary, one in a dictionary inside an array and one as raw data
// at the top level, so masking must descend through both container kinds. Keys and ordinary values
// have to stay readable.
TEST(QpcLogMask, SecretValuesAreMaskedAtAnyDepth) {
    qpc_object_t inner = qpc_dictionary_create();
    qpc_dictionary_set_string(inner, "kSubscriberPin", "1234");
    qpc_dictionary_set_string(inner, "kVisible", "shown");
    qpc_object_t list = qpc_array_create();
    qpc_object_t cred = qpc_dictionary_create();
    qpc_dictionary_set_string(cred, "pw", "hunter2");
    qpc_array_append_value(list, cred);
    qpc_object_t message = qpc_dictionary_create();
    qpc_dictionary_set_value(message, "kInner", inner);
    qpc_dictionary_set_value(message, "kList", list);
    qpc_dictionary_set_data(message, "kSubscriberAuthChallenge", "\x01\x02", 2);
    const std::string text = describeForLog(message);
    // Quoted, as values are written: the text's object addresses may hold the same digits.
    EXPECT_EQ(text.find("\"1234\""), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("kSubscriberPin"), std::string::npos) << text;
    EXPECT_NE(text.find("shown"), std::string::npos) << text;
    EXPECT_NE(text.find("<masked>"), std::string::npos) << text;
}

// Identifiers keep their length and last two characters so that log lines can still be matched up:
// "+15550104477" has 12 characters with the plus sign and becomes "<12 chars, ..77>".
TEST(QpcLogMask, IdentifiersAreMaskedNotDropped) {
    qpc_object_t inner = qpc_dictionary_create();
    qpc_dictionary_set_string(inner, "kFNKMobileEquipmentInfoIMEI", "356938035643809");
    qpc_object_t message = qpc_dictionary_create();
    qpc_dictionary_set_value(message, "kInner", inner);
    qpc_dictionary_set_string(message, "kPhoneServicesDeviceId", "F00DCAFE-1234-5678-9ABC-DEF012345678");
    qpc_dictionary_set_string(message, "kNumber", "+15550104477");
    qpc_dictionary_set_data(message, "kSubscriberIccid", "\x89\x01", 2);
    qpc_dictionary_set_string(message, "kRequest", "kDial");
    const std::string text = describeForLog(message);
    // For the device id just the leading part is searched for, as its last characters may remain
    // visible.
    for (const char* identifier : {"356938035643809", "F00DCAFE-1234", "+15550104477"}) {
        EXPECT_EQ(text.find(identifier), std::string::npos) << identifier << " in " << text;
    }
    EXPECT_NE(text.find("<15 chars, ..09>"), std::string::npos) << text;
    EXPECT_NE(text.find("<12 chars, ..77>"), std::string::npos) << text;
    EXPECT_NE(text.find("kDial"), std::string::npos) << text;
}

TEST(QpcEntitlementNames, NamesAndLookupAreExact) {
    EXPECT_STREQ(getQpcEntitlementName(3), "spi");
    EXPECT_STREQ(getQpcEntitlementName(24), "cellular-plan");
    EXPECT_STREQ(getQpcEntitlementName(2), "???");
    EXPECT_STREQ(getQpcEntitlementName(25), "???");
    EXPECT_EQ(lookupQpcEntitlementId("data-allowed-write"), 12);
    EXPECT_EQ(lookupQpcEntitlementId("(none)"), 0);
    EXPECT_FALSE(lookupQpcEntitlementId("SPI"));
    EXPECT_FALSE(lookupQpcEntitlementId("sp"));
    EXPECT_FALSE(lookupQpcEntitlementId("???"));
}

}  // namespace
}  // namespace telvane::testing

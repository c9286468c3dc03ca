/*
 * Drives the property bus over the in-process transport and checks what comes back through
 * internal queries, connected modules and raw connections posing as another process. The fixture
 * owns the modules, the peers and a log writer that captures the bus's lines. Work is
 * asynchronous, so the helpers call drain() before a result is read. Tests that depend on the
 * build type call setBuild first, because it resets the singletons, and only then start the
 * server.
 */
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestModule.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace q = kestros::qpc;

// A plist boolean is the element itself, not text, so each flag chooses an element name: internal
// true with carrier false writes a true element under InternalBuild and a false one under
// CarrierInstallCapability.
void writeDeviceInfo(const std::filesystem::path& root, bool internal, bool carrier) {
    const auto path = root / "System/Library/Kestros/DeviceInfo.plist";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        << "<key>InternalBuild</key><" << (internal ? "true" : "false") << "/>"
                        << "<key>CarrierInstallCapability</key><" << (carrier ? "true" : "false") << "/>"
                        << "</dict></plist>\n";
}
namespace prefs = kestros::prefs;
using kestros::dispatch::Queue;
using kestros::plist::Value;
using q::qpc_object_t;

// Holds everything a test leaves open, so that TearDown can close it in order whatever the test
// body did.
class TVNRestServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        // Kept in the fixture, not just handed to the log server, because setBuild has to add the
        // same writer again after its reset.
        writer_ = std::make_shared<telvane::testing::CapturingLogWriter>();
        FNKLogServer::instance()->addWriter(writer_);
        // Several tests look for lines of the "rest" domain, so its level is lowered to let them
        // reach the writer.
        FNKLogServer::instance()->setDomainLevel("rest", fku::level::kTrace);
    }
    void TearDown() override {
        // Clients go first, and the drain lets the server handle their closing while it still
        // exists. Then the slot is emptied, and the second drain runs what that release posted.
        // The transport is switched off only when nothing should be using it.
        for (auto& c : peers_) q::qpc_connection_cancel(c);
        peers_.clear();
        modules_.clear();
        drain();
        TVNRestServer::resetInstanceForTests();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // The build type is computed once per process state and test overrides do not survive the
    // singleton reset, so the build comes from the device-information file and every singleton
    // is reset to read it.
    void setBuild(bool internal, bool carrier = false) {
        // Written before the reset, since the build type is computed once and is read from this
        // file afterwards.
        writeDeviceInfo(root(), internal, carrier);
        kestros::resetSingletonsForTests();
        // These repeat SetUp's steps, which were made on the state that the reset has just thrown
        // away.
        q::testing::useInProcessTransport(true);
        FNKLogServer::instance()->addWriter(writer_);
        FNKLogServer::instance()->setDomainLevel("rest", fku::level::kTrace);
    }

    std::shared_ptr<TVNRestServer> startServer() {
        auto server = TVNRestServer::instance();
        // start_sync may run only on the server queue; the captured pointer keeps the server alive
        // until the block has run.
        server->execute_async([server] { server->start_sync(); });
        drain();
        return server;
    }

    qpc_object_t query(const std::string& path) {
        // The optional tells a callback that never ran from one that ran with QPC null. It is
        // shared with the callback, so a late call would not write into a frame that has returned.
        auto out = std::make_shared<std::optional<qpc_object_t>>();
        TVNRestServer::instance()->queryInternalNode(path, [out](const qpc_object_t& v) { *out = v; });
        drain();
        EXPECT_TRUE(out->has_value()) << "no callback for " << path;
        return out->value_or(nullptr);
    }
    qpc_object_t set(const std::string& path, const qpc_object_t& value) {
        auto out = std::make_shared<std::optional<qpc_object_t>>();
        // The result is what the resources replied to the set, not a read of the node afterwards;
        // use query for that.
        TVNRestServer::instance()->setInternalNode(path, value, [out](const qpc_object_t& v) { *out = v; });
        drain();
        EXPECT_TRUE(out->has_value()) << "no callback for " << path;
        return out->value_or(nullptr);
    }

    fku::RestModule& module(const std::string& name) {
        // Modules are held by pointer, so the reference returned here stays valid when a later
        // call makes the vector grow. Tests rely on this when they hold a publisher and an
        // observer at once.
        modules_.push_back(std::make_unique<fku::RestModule>(Queue::createSerial(name), name));
        EXPECT_TRUE(modules_.back()->connect(TVNRestServer::createLocalConnection()));
        drain();
        return *modules_.back();
    }

    // A raw connection that claims another process, with the given client entitlements.
    q::qpc_connection_t foreignPeer(const std::vector<std::string>& entitlements,
                                    std::function<void(const qpc_object_t&)> onEvent = nullptr) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        // A pid unlike this process's own makes the server treat the peer as an outside client,
        // which must show its entitlement.
        identity.pid = 54321;
        identity.program = "diagtool";
        std::vector<Value> names(entitlements.begin(), entitlements.end());
        identity.entitlements = Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array(names)}});
        // Applies to the next client, so it has to come right before the connection is made.
        q::testing::setNextClientIdentity(identity);
        q::qpc_connection_t c = connectionFromEndpoint(TVNRestServer::instance()->copyEndpoint());
        q::qpc_connection_set_event_handler(c, [onEvent](qpc_object_t e) {
            // Most peers pass no handler, and calling an empty std::function would throw.
            if (onEvent) onEvent(e);
        });
        q::qpc_connection_set_target_queue(c, Queue::createSerial("peer"));
        q::qpc_connection_resume(c);
        // Keeps the connection open for the rest of the test, until TearDown cancels it.
        peers_.push_back(c);
        drain();
        return c;
    }

    // Matches a part of a line among everything captured since SetUp. The writer survives
    // setBuild, so lines from before it count too.
    bool logged(const std::string& part) {
        drain();
        for (const auto& l : writer_->lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines() {
        drain();
        return writer_->lines();
    }

    std::shared_ptr<telvane::testing::CapturingLogWriter> writer_;
    std::vector<std::unique_ptr<fku::RestModule>> modules_;
    std::vector<q::qpc_connection_t> peers_;
};

// The type is checked first, so a null, a number or a string counts as not true. A stored false
// looks the same as a missing node here.
bool isBoolTrue(const qpc_object_t& v) { return q::qpc_get_type(v) == q::QPC_TYPE_BOOL && q::qpc_bool_get_value(v); }
bool isNull(const qpc_object_t& v) { return q::qpc_get_type(v) == q::QPC_TYPE_NULL; }

// ---- tree and internal queries ------------------------------------------------------------------

TEST_F(TVNRestServerTest, PropertiesKeepValuesAndEventsDoNot) {
    setBuild(false);
    startServer();
    struct Case {
        const char* path;
        bool keeps;
    } cases[] = {
        {"/tvn/props/airplane_mode", true},
        {"/tvn/device_info/imei", true},
        {"/tvn/events/dump_state", false},
        {"/tvn/triggers/anything", false},
    };
    for (const auto& c : cases) {
        // The set is answered with the value even by nodes that keep nothing, so only the query
        // that follows tells a property from an event or trigger.
        EXPECT_TRUE(isBoolTrue(set(c.path, q::qpc_bool_create(true)))) << c.path;
        EXPECT_EQ(isBoolTrue(query(c.path)), c.keeps) << c.path;
    }
}

TEST_F(TVNRestServerTest, UnknownPathsAnswerNull) {
    setBuild(false);
    startServer();
    // In turn: an unknown node under the known root, another root, an empty path, a path without
    // its leading slash, and one with an empty segment.
    for (const char* path : {"/tvn/nothing/here", "/elsewhere", "", "tvn/props/x", "/tvn//props"})
        EXPECT_TRUE(isNull(query(path))) << path;
}

TEST_F(TVNRestServerTest, InternalNodeExistsOnlyOnInternalOrCarrierBuilds) {
    struct Case {
        bool internal;
        bool carrier;
        bool exists;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        // Resetting in each round gives a new server whose tree is built for this build type, so a
        // flag set in an earlier round cannot answer for a later one.
        setBuild(c.internal, c.carrier);
        startServer();
        set("/tvn/internal/flag", q::qpc_bool_create(true));
        EXPECT_EQ(isBoolTrue(query("/tvn/internal/flag")), c.exists) << c.internal << c.carrier;
    }
}

TEST_F(TVNRestServerTest, CreateLocalConnectionNeedsAServer) {
    EXPECT_TRUE(isNull(TVNRestServer::createLocalConnection()));
    EXPECT_FALSE(TVNRestServer::currentInstance());  // asking made none
    // The instance alone is enough for a connection; start_sync has not run in this test.
    TVNRestServer::ensureInstance();
    EXPECT_TRUE(TVNRestServer::currentInstance());
    EXPECT_EQ(q::qpc_get_type(TVNRestServer::createLocalConnection()), q::QPC_TYPE_CONNECTION);
}

TEST_F(TVNRestServerTest, ConnectionFromEndpointRefusesNonEndpoints) {
    setBuild(false);
    auto server = startServer();
    // A QPC null object, never an empty pointer: callers hand the answer on as a value.
    for (qpc_object_t o : {qpc_object_t(), q::qpc_null_create(), q::qpc_string_create("endpoint"),
                           q::qpc_dictionary_create(), TVNRestServer::createLocalConnection()}) {
        // A connection is among the refused arguments as well: only an endpoint will do, not an
        // object that was itself made from the bus.
        qpc_object_t c = connectionFromEndpoint(o);
        ASSERT_TRUE(c) << static_cast<int>(q::qpc_get_type(o));
        EXPECT_EQ(q::qpc_get_type(c), q::QPC_TYPE_NULL) << static_cast<int>(q::qpc_get_type(o));
    }
    EXPECT_EQ(q::qpc_get_type(connectionFromEndpoint(server->copyEndpoint())), q::QPC_TYPE_CONNECTION);
}

// ---- preference node ----------------------------------------------------------------------------

TEST_F(TVNRestServerTest, PreferenceNodeLoadsStoredValuesAtStart) {
    setBuild(false);
    // Stored before the server starts, and never set over the bus, so the value can only come from
    // the node's load.
    ASSERT_TRUE(prefs::setValue("DisallowAutomaticSMS", Value(true), TVNRestServer::kPrefsNoBackupDomain,
                                prefs::kCurrentUser, prefs::kAnyHost)
                    .ok());
    startServer();
    EXPECT_TRUE(isBoolTrue(query("/tvn/prefs-nb/DisallowAutomaticSMS")));
}

TEST_F(TVNRestServerTest, PreferenceNodeWritesAndRemovesKeys) {
    setBuild(false);
    startServer();
    const char* domain = TVNRestServer::kPrefsNoBackupDomain;
    set("/tvn/prefs-nb/K", q::qpc_string_create("v"));
    prefs::resetForTests();  // read the file afresh, as the next start would
    // Reads through the preferences API and not the bus, which shows that the value reached the
    // store and not just the node's memory.
    auto stored = prefs::copyValue("K", domain, prefs::kCurrentUser, prefs::kAnyHost);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->stringValue(), "v");

    set("/tvn/prefs-nb/K", q::qpc_null_create());
    prefs::resetForTests();
    // Setting QPC null is how a key is removed: it disappears from the stored domain and from the
    // bus alike.
    EXPECT_FALSE(prefs::copyValue("K", domain, prefs::kCurrentUser, prefs::kAnyHost));
    EXPECT_TRUE(isNull(query("/tvn/prefs-nb/K")));
}

TEST_F(TVNRestServerTest, PreferenceNodeRefusesDeepKeysAndValuesWithoutPlistForm) {
    setBuild(false);
    auto server = startServer();
    set("/tvn/prefs-nb/a/b", q::qpc_bool_create(true));
    set("/tvn/prefs-nb/E", server->copyEndpoint());
    prefs::resetForTests();
    const char* domain = TVNRestServer::kPrefsNoBackupDomain;
    // The whole key list is checked, so a partly handled "a/b" that left a key "a" behind would
    // fail as well.
    EXPECT_TRUE(prefs::copyKeyList(domain, prefs::kCurrentUser, prefs::kAnyHost).empty());
    // A refused value must not linger in memory either, where it would differ from the store until
    // the next start.
    EXPECT_TRUE(isNull(query("/tvn/prefs-nb/E")));
    EXPECT_TRUE(isNull(query("/tvn/prefs-nb/a/b")));
}

// ---- connections --------------------------------------------------------------------------------

TEST_F(TVNRestServerTest, ModulesPublishAndObserveThroughLocalConnections) {
    setBuild(false);
    startServer();
    fku::RestModule& publisher = module("AirplaneMode");
    fku::RestModule& observer = module("Observer");
    std::vector<bool> seen;
    observer.observeProperty("/tvn/props/airplane_mode",
                             [&](const qpc_object_t& v) { seen.push_back(q::qpc_bool_get_value(v)); });
    // Lets the observation reach the server before the value is published. The check below expects
    // a single entry, so observing a node that has no value yet must bring no call.
    drain();
    publisher.setProperty("/tvn/props/airplane_mode", q::qpc_bool_create(true));
    drain();
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_TRUE(isBoolTrue(query("/tvn/props/airplane_mode")));
    // An internal set reaches the module's observer too.
    set("/tvn/props/airplane_mode", q::qpc_bool_create(false));
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(TVNRestServerTest, ModuleConnectedBeforeStartIsServedOnceStarted) {
    setBuild(false);
    auto server = TVNRestServer::instance();
    drain();
    fku::RestModule& publisher = module("Early");
    // Sent while the server exists but has not started. The message must wait for the start below
    // and not be lost.
    publisher.setProperty("/tvn/props/wifi_status", q::qpc_string_create("up"));
    drain();
    server->execute_async([server] { server->start_sync(); });
    drain();
    qpc_object_t v = query("/tvn/props/wifi_status");
    // Stops the test on a wrong type, because the next line reads the value as a string.
    ASSERT_EQ(q::qpc_get_type(v), q::QPC_TYPE_STRING);
    EXPECT_STREQ(q::qpc_string_get_string_ptr(v), "up");
}

TEST_F(TVNRestServerTest, MessageWithoutPathIsDroppedWithoutReply) {
    setBuild(false);
    startServer();
    auto peer = foreignPeer({"internal"});
    bool answered = false;
    // One message lacks a path altogether, the other carries an empty one; both must be dropped.
    for (qpc_object_t m : {q::qpc_dictionary_create(), fku::rest::createRestMessage("set", "x", "", nullptr)}) {
        q::qpc_dictionary_set_value(m, "r", nullptr);
        q::qpc_dictionary_set_int64(m, "op", 1);
        q::qpc_connection_send_message_with_reply(peer, m, nullptr, [&](qpc_object_t r) {
            // Only a dictionary is a reply. The handler may also be called with another kind of
            // object when no reply comes, and that must not count.
            if (q::qpc_get_type(r) == q::QPC_TYPE_DICTIONARY) answered = true;
        });
    }
    drain();
    EXPECT_FALSE(answered);
    // The drop has to happen before the message is logged as received.
    EXPECT_FALSE(logged("Got REST message"));
}

TEST_F(TVNRestServerTest, ForeignClientNeedsInternalEntitlementForEveryMessage) {
    setBuild(false);
    startServer();
    struct Case {
        // No entitlement, an unrelated one, and the one that is needed.
        std::vector<std::string> entitlements;
        bool accepted;
    } cases[] = {{{}, false}, {{"spi"}, false}, {{"internal"}, true}};
    int n = 0;
    for (const auto& c : cases) {
        auto peer = foreignPeer(c.entitlements);
        // Each case has a key of its own, Disallow0 to Disallow2, so a value accepted for one
        // cannot pass for another.
        const std::string path = "/tvn/prefs-nb/Disallow" + std::to_string(n++);
        q::qpc_connection_send_message(peer, fku::rest::createRestMessage("set", "diagtool", path,
                                                                          q::qpc_bool_create(true)));
        drain();
        EXPECT_EQ(isBoolTrue(query(path)), c.accepted) << path;
        prefs::resetForTests();
        // Fourteen is the length of "/tvn/prefs-nb/", so "/tvn/prefs-nb/Disallow2" leaves the key
        // "Disallow2". The stored file is checked as well as the bus, as a refused client must
        // change neither.
        EXPECT_EQ(prefs::copyValue(path.substr(14), TVNRestServer::kPrefsNoBackupDomain, prefs::kCurrentUser,
                                   prefs::kAnyHost)
                      .has_value(),
                  c.accepted)
            << path;
    }
    EXPECT_TRUE(logged("client lacks the \"internal\" entitlement"));
}

TEST_F(TVNRestServerTest, EntitledClientGetsReplies) {
    setBuild(false);
    startServer();
    set("/tvn/props/call_state", q::qpc_string_create("idle"));
    auto peer = foreignPeer({"internal"});
    qpc_object_t got;
    q::qpc_connection_send_message_with_reply(
        peer, fku::rest::createRestMessage("get", "diagtool", "/tvn/props/call_state", nullptr), nullptr,
        [&](qpc_object_t r) { got = r; });
    drain();
    // The value sits inside a reply dictionary, so the type is asserted before it is taken out.
    ASSERT_EQ(q::qpc_get_type(got), q::QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(q::qpc_string_get_string_ptr(fku::rest::getReplyValue(got)), "idle");
}

TEST_F(TVNRestServerTest, BusLogsNeverCarryValues) {
    setBuild(false);
    startServer();
    auto peer = foreignPeer({"internal"});
    q::qpc_connection_send_message(peer, fku::rest::createRestMessage("set", "diagtool", "/tvn/device_info/imei",
                                                                      q::qpc_string_create("356938035643809")));
    drain();
    query("/tvn/device_info/imei");
    EXPECT_TRUE(logged("Got REST message: "));
    EXPECT_TRUE(logged("/tvn/device_info/imei"));
    // The path may appear in the logs, but the digits must not, in any captured line and not only
    // in those of the bus.
    for (const auto& l : lines()) EXPECT_EQ(l.find("356938035643809"), std::string::npos) << l;
}

TEST_F(TVNRestServerTest, RequestWhoseServerGoesAwayAnswersEmpty) {
    setBuild(false);
    startServer();
    // The serving peer drops its connection instead of answering the GET sent on to it.
    std::weak_ptr<q::Object> servingConnection;
    int getsSeen = 0;
    auto serving = foreignPeer({"internal"}, [&](const qpc_object_t& e) {
        // Other messages may reach this peer too; only a GET stands for a request it should serve.
        if (fku::rest::getRestOperation(e) != "get") return;
        ++getsSeen;
        if (auto c = servingConnection.lock()) q::qpc_connection_cancel(c);
    });
    // The handler needs the connection that foreignPeer had yet to return, so it reads this
    // variable by reference. It is filled in before any GET can be sent on.
    servingConnection = serving;
    // The peer first gives its connection a name and then registers for the request path, which is
    // what makes the server send GETs for that path to it.
    q::qpc_connection_send_message(serving, fku::rest::createRestMessage("set", "server", "/connections",
                                                                         q::qpc_string_create("server")));
    q::qpc_connection_send_message(serving, fku::rest::createRestMessage("push", "server", "/tvn/requests/r", nullptr));
    drain();

    auto requester = foreignPeer({"internal"});
    qpc_object_t got;
    q::qpc_connection_send_message_with_reply(
        requester, fku::rest::createRestMessage("get", "tool", "/tvn/requests/r", q::qpc_int64_create(1)), nullptr,
        [&](qpc_object_t r) { got = r; });
    drain();
    // One GET means that the request is not tried again after the serving peer has gone.
    EXPECT_EQ(getsSeen, 1);
    EXPECT_TRUE(logged("reply to GET was null and dropped? Got"));
    ASSERT_EQ(q::qpc_get_type(got), q::QPC_TYPE_DICTIONARY);
    // The requester still gets a proper reply whose value is null, so it is not left waiting.
    EXPECT_TRUE(isNull(fku::rest::getReplyValue(got)));
}

// A resource that forwards every message to itself, counting the visits.
class LoopingResource : public fku::RestResource {
public:
    // Counted on the server queue and read by the test after a drain.
    int visits = 0;
    bool handleMessage(fku::RestResourceContext& context, const std::string&) override {
        ++visits;
        return context.forward("/loop");
    }
};

TEST_F(TVNRestServerTest, ForwardingFromAConnectionStopsAfterTenForwards) {
    setBuild(false);
    auto server = startServer();
    auto loop = std::make_shared<LoopingResource>();
    // The tree belongs to the server queue, so the resource is installed from there.
    server->execute_async([server, loop] { server->getRoot_sync()->installSubResource("/loop", loop); });
    drain();
    auto peer = foreignPeer({"internal"});
    q::qpc_connection_send_message(peer, fku::rest::createRestMessage("get", "diagtool", "/loop", nullptr));
    drain();
    // The first delivery is not a forward, so a budget of 10 gives 11 visits. Without the budget
    // this resource would forward to itself for ever.
    EXPECT_EQ(loop->visits, 1 + TVNRestServer::kForwardBudget);
}

TEST_F(TVNRestServerTest, ClosedConnectionForgetsItsObservers) {
    setBuild(false);
    startServer();
    auto peer = foreignPeer({"internal"});
    q::qpc_connection_send_message(peer, fku::rest::createRestMessage("set", "diagtool", "/connections",
                                                                      q::qpc_string_create("diagtool")));
    q::qpc_connection_send_message(peer, fku::rest::createRestMessage("push", "diagtool", "/tvn/props/x", nullptr));
    drain();
    qpc_object_t names = query("/connections");
    // Shows that the connection was listed, so that the count of 0 after the cancel means it was
    // forgotten and not that it was never there.
    ASSERT_EQ(q::qpc_array_get_count(names), 1u);
    q::qpc_connection_cancel(peer);
    drain();
    EXPECT_EQ(q::qpc_array_get_count(query("/connections")), 0u);
    EXPECT_TRUE(logged("Connection closed."));
}

// ---- life ---------------------------------------------------------------------------------------

TEST_F(TVNRestServerTest, SecondStartOnlyWarns) {
    setBuild(false);
    auto server = startServer();
    server->execute_async([server] { server->start_sync(); });
    EXPECT_TRUE(logged("TVNRestServer::start_sync called twice?"));
    // A second start must leave the running listener alone, which a newly connected module proves.
    fku::RestModule& m = module("StillServed");
    m.setProperty("/tvn/props/x", q::qpc_bool_create(true));
    drain();
    EXPECT_TRUE(isBoolTrue(query("/tvn/props/x")));
}

TEST_F(TVNRestServerTest, BootstrapStartsAndShutdownStageStopsAfterFlush) {
    setBuild(false);
    auto server = TVNRestServer::instance();
    auto manager = ServiceManager::instance();
    // Creating the server also registers it with the service manager; the drain settles that
    // before bootstrap.
    drain();
    manager->bootstrap();
    drain();
    EXPECT_TRUE(logged("Starting QPC listener"));
    manager->shutdown();
    // Gives delayed work of the shutdown stages time to come due before the log is read.
    advance(std::chrono::seconds(60));
    auto all = lines();
    // Gives the index of the first line holding the text, or -1 when there is none, so that
    // positions can be compared as an order of events.
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int flush = at("Flush of all incoming requests complete. (could be more, but oh well)");
    const int halted = at("QPC listener halted");
    const int done = at("TVNRestServer shut down all QPC services");
    // With flush known to be found, the two comparisons also prove the other lines exist: a
    // missing one would be -1 and could not come after it.
    ASSERT_GE(flush, 0);
    EXPECT_LT(flush, halted);
    EXPECT_LT(halted, done);
    EXPECT_FALSE(logged("stop_sync called without calling start?"));
    // Connections stay served after the stage.
    fku::RestModule& m = module("Late");
    m.setProperty("/tvn/props/y", q::qpc_bool_create(true));
    drain();
    EXPECT_TRUE(isBoolTrue(query("/tvn/props/y")));
}

}  // namespace

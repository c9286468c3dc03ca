/*
 * Checks the record that keeps a VoIP application's token and payloads until the application is
 * connected, and how that record judges whether the application runs and may use the VoIP
 * background mode. Deliveries made without a client wait in the record; setting a client hands
 * over the token first and then the payloads in order of arrival. The token is kept for later
 * connections, while payloads are dropped once delivered. The first tests use a direct in-process
 * client, the last ones a connection between two endpoints, where drain has to run before results
 * are checked. Those last ones also check which capabilities a connected process is granted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/bundle/Bundle.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDVoIPApplication.h"

namespace {

using kestros::plist::Bytes;
using kestros::plist::Value;

// What the application's connection was sent, in order.
struct AppObject : DWXVoIPApplicationClient {
    // Tokens and payloads go into one list with a prefix each, so a comparison also checks their
    // order relative to each other.
    std::vector<std::string> events;
    void voipRegistrationSucceededWithDeviceToken(Bytes token) override {
        events.push_back("token:" + std::string(token.begin(), token.end()));
    }
    // Every payload in these tests needs a string under "id", because the result of the lookup is
    // dereferenced directly.
    void voipPayloadReceived(Value payload) override { events.push_back("payload:" + *payload.getString("id")); }
};

class VoIPApplicationTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<AppObject> object = std::make_shared<AppObject>();
    // Members are initialised in the order of declaration, so the object must stay above the
    // client that is built from it.
    RWDClientPtr client = std::make_shared<RWDVoIPInProcessClient>(object);
    std::shared_ptr<RWDVoIPApplication> app = RWDVoIPApplication::create("com.example.talk");
    static Value payload(const char* id) { return Value::dictionary({{"id", Value(id)}}); }
    // The length leaves out the terminating zero, so a token compares equal to its visible
    // characters.
    static Bytes bytes(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
};

TEST_F(VoIPApplicationTest, WhatArrivesBeforeAConnectionIsHandedOverTokenFirstThenPayloadsInOrder) {
    // The token deliberately arrives between the two payloads, so that handing it over first
    // cannot be mistaken for plain order of arrival.
    app->deliverPayload(payload("p1"));
    app->deliverToken(bytes("secret-token"));
    app->deliverPayload(payload("p2"));
    EXPECT_EQ(app->pendingPayloads().size(), 2u);
    EXPECT_TRUE(logs().contains("Pending token delivery until a connection exists"));
    EXPECT_TRUE(logs().contains("Pending payload deliveries until a connection exists"));

    // Setting the client is what triggers the delivery; afterwards the queue is empty, so a later
    // connection does not get the same payloads again.
    app->setClient(client);
    EXPECT_EQ(object->events, (std::vector<std::string>{"token:secret-token", "payload:p1", "payload:p2"}));
    EXPECT_TRUE(app->pendingPayloads().empty());
    EXPECT_TRUE(logs().contains("Delivering 2 payload(s) to application com.example.talk"));

    // With a connection, a payload goes at once and nothing is repeated.
    app->deliverPayload(payload("p3"));
    EXPECT_EQ(object->events.back(), "payload:p3");
    EXPECT_EQ(object->events.size(), 4u);
    EXPECT_FALSE(logs().contains("secret-token")) << "the token never reaches the log";
    EXPECT_EQ(app->description().find("secret-token"), std::string::npos);
}

TEST_F(VoIPApplicationTest, TheSameClientTwiceDeliversNothingAndNoClientKeepsTokenAndPayloads) {
    app->deliverToken(bytes("t"));
    app->setClient(client);
    // Setting the client that is already there must not count as a new connection, or the
    // application would receive its token twice.
    app->setClient(client);
    EXPECT_EQ(object->events, std::vector<std::string>{"token:t"});

    // Taking the client away puts the record back into waiting: the next payload is queued and the
    // old object hears nothing more.
    app->setClient(nullptr);
    app->deliverPayload(payload("p1"));
    ASSERT_TRUE(app->token());
    EXPECT_EQ(app->pendingPayloads().size(), 1u);
    EXPECT_EQ(object->events.size(), 1u);

    // A new connection receives the kept token again, then the payload.
    auto other = std::make_shared<AppObject>();
    app->setClient(std::make_shared<RWDVoIPInProcessClient>(other));
    EXPECT_EQ(other->events, (std::vector<std::string>{"token:t", "payload:p1"}));
}

TEST_F(VoIPApplicationTest, ARecordWithoutAnIdentifierIsRefused) {
    // An empty identifier yields a null record and a logged assertion, so callers have to check
    // the result of create.
    EXPECT_EQ(RWDVoIPApplication::create(""), nullptr);
    EXPECT_TRUE(logs().contains("** DWXAssertion failure: -[RWDVoIPApplication init] is not supported."));
}

TEST_F(VoIPApplicationTest, RunningStatesAndTheVoIPBackgroundMode) {
    using namespace kestros::scene;
    // Being suspended is not running, although a process exists; running in the background is.
    struct Case {
        int64_t state;
        bool running;
    } cases[] = {{kApplicationStateUnknown, false},           {kApplicationStateTerminated, false},
                 {kApplicationStateSuspended, false},         {kApplicationStateBackgroundRunning, true},
                 {kApplicationStateForegroundRunning, true},  {kApplicationStateForegroundRunningObscured, true}};
    EXPECT_FALSE(app->isRunning()) << "no process";
    for (const auto& c : cases) {
        // The process identifier stays the same, so each round replaces the state of one process
        // instead of adding another.
        ProcessTable::setProcess({.pid = 4242, .bundleIdentifier = "com.example.talk", .state = c.state});
        EXPECT_EQ(app->isRunning(), c.running) << "state " << c.state;
    }

    EXPECT_FALSE(app->hasVoIPEntitlement()) << "no bundle";
    // Gives the bundles a place on disk where the record can look them up by identifier. The
    // lambda returns nothing because ASSERT_TRUE needs a void function, and a failure there leaves
    // the lambda only, not the test.
    auto writeBundle = [&](const char* name, const char* identifier, Value modes) {
        auto dir = root() / "Applications" / name;
        std::filesystem::create_directories(dir);
        auto info = Value::dictionary({{"CFBundleIdentifier", Value(identifier)}, {"UIBackgroundModes", modes}});
        ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist", info, kestros::plist::Format::Xml).ok());
        ASSERT_TRUE(kestros::bundle::Bundle::open(dir).ok());
    };
    writeBundle("Talk.app", "com.example.talk", Value::array({Value("audio"), Value("voip")}));
    writeBundle("Music.app", "com.example.music", Value::array({Value("audio")}));
    // Here the modes are the bare string "voip" instead of an array holding it, which must not
    // count as having the mode.
    writeBundle("Odd.app", "com.example.odd", Value("voip"));
    EXPECT_TRUE(app->hasVoIPEntitlement());
    EXPECT_FALSE(RWDVoIPApplication::create("com.example.music")->hasVoIPEntitlement());
    EXPECT_FALSE(RWDVoIPApplication::create("com.example.odd")->hasVoIPEntitlement()) << "modes must be an array";
}

}  // namespace

namespace {

// The daemon's side of a VoIP application's connection.
struct VoIPListener : kestros::qpc::ListenerDelegate {
    // Stays null until the application's first message opens the connection, so a test has to send
    // something before it can use it.
    RWDClientPtr client;
    std::shared_ptr<AppObject> hello = std::make_shared<AppObject>();  // what the application sends first
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setRemoteObjectInterface(voipApplicationClientQPCInterface());
        c->setExportedInterface(voipApplicationClientQPCInterface());
        c->setExportedObject<DWXVoIPApplicationClient>(hello);
        // The connection is resumed after both interfaces and the exported object are set, so that
        // it is ready for the message that opened it.
        c->resume();
        // Wraps the accepted connection as the client that a record delivers to, in the place of
        // the in-process client used above.
        client = std::make_shared<RWDQPCClient>(c);
        return true;
    }
};

TEST_F(VoIPApplicationTest, AConnectedApplicationReceivesTokenAndPayloadsOverItsConnection) {
    // Both ends live in the test process, which lets drain work through the messages between them.
    kestros::qpc::testing::useInProcessTransport(true);
    auto listener = kestros::qpc::ObjectListener::forService("com.quillon.test.voip");
    auto delegate = std::make_shared<VoIPListener>();
    listener->setDelegate(delegate);
    listener->resume();

    auto appSide = kestros::qpc::ObjectConnection::toService("com.quillon.test.voip");
    appSide->setExportedInterface(voipApplicationClientQPCInterface());
    // The application exports the recording object, so whatever the daemon's side sends ends up in
    // its events.
    appSide->setExportedObject<DWXVoIPApplicationClient>(object);
    appSide->setRemoteObjectInterface(voipApplicationClientQPCInterface());
    appSide->resume();
    // The application's first message opens the connection on the daemon's side.
    appSide->remoteObjectProxy<DWXVoIPApplicationClient>().call<&DWXVoIPApplicationClient::voipPayloadReceived>(
        payload("hello"));
    // Messages do not arrive during the call that sends them; the client and the greeting can be
    // checked only after this.
    drain();
    ASSERT_TRUE(delegate->client);
    EXPECT_EQ(delegate->hello->events, std::vector<std::string>{"payload:hello"});

    // The payload is queued before the token, and the token must still arrive first over a real
    // connection.
    app->deliverPayload(payload("p1"));
    app->deliverToken(bytes("tok"));
    app->setClient(delegate->client);
    // Sent right after the client is set and before anything was drained, so it also shows that a
    // direct delivery does not overtake the queued ones.
    app->deliverPayload(payload("p2"));
    drain();
    EXPECT_EQ(object->events, (std::vector<std::string>{"token:tok", "payload:p1", "payload:p2"}));
    appSide->invalidate();
    listener->invalidate();
    drain();
}

}  // namespace

namespace {

// The capabilities of a connected process come only from an array under the daemon's bundle
// identifier; anything else there is reported once and grants nothing.
TEST_F(VoIPApplicationTest, ConnectedClientCapabilitiesComeOnlyFromAnEntitlementArray) {
    kestros::qpc::testing::useInProcessTransport(true);
    // Each row gives the value stored under the daemon's bundle identifier, whether it grants
    // access to calls, and whether a value of the wrong type is reported in the log. The array
    // that names the capability also holds a number, which must be passed over without spoiling
    // the grant.
    struct Case {
        const char* name;
        Value entitlement;  // null: the key is absent
        bool accessCalls;
        bool reported;
    };
    const Case cases[] = {
        {"absent", Value(), false, false},
        {"a string", Value(DWXCapabilityAccessCalls), false, true},
        {"a dictionary", Value::dictionary({{"access-calls", Value(true)}}), false, true},
        {"an array naming it", Value::array({Value(DWXCapabilityAccessCalls), Value(3)}), true, false},
        {"an array without it", Value::array({Value(DWXCapabilityModifyCalls)}), false, false},
    };
    auto listener = kestros::qpc::ObjectListener::forService("com.quillon.test.entitled");
    auto delegate = std::make_shared<VoIPListener>();
    listener->setDelegate(delegate);
    listener->resume();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        // Cleared so that the check for a client further down can succeed only through the
        // connection made in this round.
        delegate->client.reset();
        auto id = kestros::qpc::testing::selfIdentity();
        id.program = "entitledclient";
        // A null value becomes an empty dictionary, not a null entry, so the first row really
        // tests a missing key.
        id.entitlements = c.entitlement.isNull()
                              ? Value::dictionary({})
                              : Value::dictionary({{DWXBundleIdentifierRingwardDaemon, c.entitlement}});
        // The identity applies to the next client, so it must be set before the connection is
        // made.
        kestros::qpc::testing::setNextClientIdentity(id);
        auto appSide = kestros::qpc::ObjectConnection::toService("com.quillon.test.entitled");
        appSide->setRemoteObjectInterface(voipApplicationClientQPCInterface());
        appSide->resume();
        appSide->remoteObjectProxy<DWXVoIPApplicationClient>().call<&DWXVoIPApplicationClient::voipPayloadReceived>(
            payload("hello"));
        drain();
        ASSERT_TRUE(delegate->client);
        EXPECT_TRUE(delegate->client->isRemote());
        EXPECT_EQ(delegate->client->isEntitledForCapability(DWXCapabilityAccessCalls), c.accessCalls);
        // A grant covers only what the array lists: the last row gives DWXCapabilityModifyCalls,
        // and this different name is still refused.
        EXPECT_FALSE(delegate->client->isEntitledForCapability("modify-call-capabilities"));
        // A wrong type is reported when the client is created, so the line is already there once.
        // Asking for a capability again must not add another.
        EXPECT_EQ(logs().count("is non-nil but is not an NSArray"), c.reported ? 1u : 0u);
        (void)delegate->client->isEntitledForCapability(DWXCapabilityAccessCalls);
        EXPECT_EQ(logs().count("is non-nil but is not an NSArray"), c.reported ? 1u : 0u) << "only at creation";
        EXPECT_NE(delegate->client->description().find("entitlements="), std::string::npos);
        // The client is released before its connection is closed, so nothing from this round is
        // held when the next one begins.
        delegate->client.reset();
        appSide->invalidate();
        drain();
    }
    listener->invalidate();
    drain();
}

}  // namespace

// The service's connections as a client meets them: the connect message, the state feature, the
// value conversion, disconnecting, rights and a client that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestros/bt/Simulator.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/NBLMessageConversion.h"
#include "nearbeld/NBLObject.h"
#include "nearbeld/QPCConnection.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using testing::Client;
using testing::ServiceTest;

// The complete message expected by the client. It is compared with qpc_equal, so an additional or
// missing key fails the test as well as a wrong state.
q::qpc_object_t stateMessage(const char* state) {
    auto d = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(d, "kEventType", "kStateChanged");
    q::qpc_dictionary_set_string(d, "kDaemonState", state);
    return d;
}

TEST_F(ServiceTest, AStateClientIsToldTheCurrentStateAtOnceAndOnEveryChange) {
    Client& client = connectClient();
    client.sendConnect(kNBRSTATE);
    drain();
    // The connect message itself brings the current state; no power change is needed to trigger
    // it.
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_TRUE(q::qpc_equal(client.received[0], stateMessage("kNBRPowerStateBluetoothOn")))
        << q::qpc_copy_description(client.received[0]);
    EXPECT_TRUE(log->has("Created NBRSTATE object for wristclient"));
    EXPECT_TRUE(log->has("Sending wristclient kNBRPowerStateBluetoothOn"));

    kestros::bt::simulator::setPowered(false);
    drain();
    // Both roles follow the radio, but the client gets a single message for the change.
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_EQ(client.lastState(), "kNBRPowerStateBluetoothOff");
    EXPECT_EQ(DaemonBluetooth::shared()->cbState(), 2);

    // Every central notification is told, also without a change.
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    DaemonBluetooth::shared()->centralManagerDidUpdateState(kestros::bt::ManagerState::Resetting);
    drain();
    // Two updates give two messages: the first repeats Off, which the client already had, and the
    // second reports Resetting.
    ASSERT_EQ(client.received.size(), 4u);
    EXPECT_EQ(client.lastState(), "kNBRPowerStateBluetoothResetting");
    // The logged text and the text sent to the client differ for this state: the log has
    // kNBRPowerStateResetting, the message kNBRPowerStateBluetoothResetting.
    EXPECT_TRUE(log->has("Sending wristclient kNBRPowerStateResetting"));
}

TEST_F(ServiceTest, ConnectMessagesThatCreateNothingAreNeverAnswered) {
    // The client holds the scan right, so a missing right for that kind cannot be the reason for
    // the silence.
    Client& client = connectClient(Value::dictionary({{"com.quillon.nearbeld-scan", Value(true)}}));
    // Before any connect message.
    auto early = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(early, "kEventType", "kNBRSTATE");
    client.send(early);
    // No kind, an unknown kind, and a kind whose feature this daemon does not have (its maker
    // taken away here).
    NBLRegisterFeatureMaker(kNBRZONES, nullptr);
    client.sendConnect(nullptr);
    client.sendConnect("kNBRBOGUS");
    client.sendConnect(kNBRZONES);
    // kConnect as a number other than 1 is no connect message.
    auto two = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(two, "kConnect", 2);
    q::qpc_dictionary_set_string(two, "kEventType", kNBRSTATE);
    client.send(two);
    // All five messages are handled in this one drain. The checks after it cover both sides:
    // nothing was sent to the client and no feature object was logged as created.
    drain();
    EXPECT_TRUE(client.received.empty());
    EXPECT_FALSE(log->has(" object for "));

    // The number 1 is.
    auto one = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(one, "kConnect", 1);
    q::qpc_dictionary_set_string(one, "kEventType", kNBRSTATE);
    // Sent on the same connection, which shows that the rejected messages before it neither closed
    // the connection nor blocked a later connect.
    client.send(one);
    drain();
    EXPECT_EQ(client.received.size(), 1u);
    // This connect message carries no kProcessName, so the log shows (null) in place of a client
    // name.
    EXPECT_TRUE(log->has("Created NBRSTATE object for (null)"));
}

TEST_F(ServiceTest, AfterADisconnectMessagesAreDroppedAndANewConnectWorks) {
    Client& client = connectClient();
    client.sendConnect(kNBRSTATE);
    drain();
    ASSERT_EQ(client.received.size(), 1u);

    // This message carries kDisconnect alone; the one with both flags follows further down.
    auto both = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(both, "kDisconnect", true);
    client.send(both);
    drain();
    EXPECT_TRUE(log->has("Disconnect came through - removing our object: NBRStateTracker"));
    EXPECT_TRUE(log->has("wristclient's NBRStateTracker going away"));
    EXPECT_FALSE(log->has("QPC Connection from wristclient died")) << "a disconnect is not a death";

    auto later = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(later, "kEventType", "kSomething");
    // With no feature object left, this message has no receiver. It is sent again after the
    // reconnect, where the same content does reach the feature and is logged.
    client.send(later);
    kestros::bt::simulator::setPowered(false);
    drain();
    // Still the one message from the connect: the power change made after the disconnect is not
    // reported.
    EXPECT_EQ(client.received.size(), 1u);
    EXPECT_FALSE(log->has("Unexpected message arrived"));

    // A message with both flags is a connect message only.
    auto reconnect = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(reconnect, "kConnect", true);
    q::qpc_dictionary_set_bool(reconnect, "kDisconnect", true);
    q::qpc_dictionary_set_string(reconnect, "kEventType", kNBRSTATE);
    q::qpc_dictionary_set_string(reconnect, "kProcessName", "again");
    client.send(reconnect);
    drain();
    ASSERT_EQ(client.received.size(), 2u);
    // The new feature object reports the state as it is now, so the client learns of the power
    // change it missed while disconnected.
    EXPECT_EQ(client.lastState(), "kNBRPowerStateBluetoothOff");
    // This also proves that the kDisconnect flag in the reconnect message was not acted on: had it
    // been, the message would have been dropped like the first time.
    client.send(later);
    drain();
    EXPECT_TRUE(log->has("Unexpected message arrived from again: {kEventType = kSomething}"));
}

TEST_F(ServiceTest, ASecondConnectReplacesTheFirstFeatureObject) {
    Client& client = connectClient();
    client.sendConnect(kNBRSTATE, "first");
    // Both connects are queued before the drain, and each creates a feature object that reports
    // the state, hence two messages for one client.
    client.sendConnect(kNBRSTATE, "second");
    drain();
    EXPECT_EQ(client.received.size(), 2u);
    // The replaced object is really destroyed, not just detached. Otherwise it would go on
    // observing power changes and the client would be told each one twice.
    EXPECT_TRUE(log->has("first's NBRStateTracker going away"));
    auto message = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(message, "n", 1);
    // A message the state feature does not handle is logged under the process name from its
    // connect message, which tells which of the two objects received it.
    client.send(message);
    drain();
    EXPECT_TRUE(log->has("Unexpected message arrived from second"));
    EXPECT_FALSE(log->has("Unexpected message arrived from first"));
}

// A feature a later build plugs in, standing in for the ones that need a right.
class PluggedFeature final : public QPCConnectionDelegate {
public:
    // Counts constructions through the caller's pointer, so a test can tell whether the maker ran
    // at all.
    explicit PluggedFeature(int* made) { ++*made; }
    void messageArrived(const Object&) override {}
    void connectionDied() override {}
    std::string className() const override { return "PluggedFeature"; }
};

TEST_F(ServiceTest, EachKindButStateNeedsItsOwnEntitlement) {
    int made = 0;
    for (const char* kind : {kNBRSCAN, kNBRSEAMLO, kNBRSWIVRA, kNBRDOMILO, kNBRZONES})
        NBLRegisterFeatureMaker(kind, [&made](std::shared_ptr<QPCConnection>, std::optional<std::string>) {
            return std::make_shared<PluggedFeature>(&made);
        });
    struct Case {
        const char* kind;
        Value entitlements;
        bool created;
    };
    // A right counts only as the boolean true under the kind's own key: the text YES, a false
    // value and the right of another kind are all refused. kNBRZONES is created with no rights at
    // all, and no refusal is logged for it.
    const Case cases[] = {
        {kNBRSEAMLO, Value::dictionary({}), false},
        {kNBRSEAMLO, Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}), true},
        {kNBRSEAMLO, Value::dictionary({{"com.quillon.nearbeld-seamlo", Value("YES")}}), false},
        {kNBRSEAMLO, Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(false)}}), false},
        {kNBRSEAMLO, Value::dictionary({{"com.quillon.nearbeld-swivra", Value(true)}}), false},
        {kNBRSCAN, Value::dictionary({{"com.quillon.nearbeld-scan", Value(true)}}), true},
        {kNBRSWIVRA, Value::dictionary({}), false},
        {kNBRDOMILO, Value::dictionary({{"com.quillon.nearbeld-domilo", Value(true)}}), true},
        // Zone clients are checked by the zones feature itself.
        {kNBRZONES, Value::dictionary({}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.entitlements.description());
        // The log checks below look for text anywhere in the capture, so a line left by an earlier
        // case would give a wrong answer.
        log->clear();
        // made keeps counting over all cases, so each case compares the difference.
        const int before = made;
        Client& client = connectClient(c.entitlements);
        client.sendConnect(c.kind);
        drain();
        EXPECT_EQ(made - before, c.created ? 1 : 0);
        EXPECT_EQ(log->has("Not entitled for com.quillon.nearbeld-"), !c.created);
        EXPECT_EQ(log->has(" object for "), c.created);
    }
    // Removes the makers, which still refer to the local made.
    for (const char* kind : {kNBRSCAN, kNBRSEAMLO, kNBRSWIVRA, kNBRDOMILO, kNBRZONES}) NBLRegisterFeatureMaker(kind, nullptr);
}

// A feature that names a service of its client: it outlives the client's connection and its
// events then go to that service.
class NamedServiceFeature final : public QPCConnectionDelegate {
public:
    // died points to a variable of the test, which must outlive the feature.
    NamedServiceFeature(std::shared_ptr<QPCConnection> connection, bool* died)
        : connection(std::move(connection)), died_(died) {}
    void messageArrived(const Object&) override {}
    // Sets a flag the test can read, since the point is that this is not called when the client's
    // connection ends.
    void connectionDied() override { *died_ = true; }
    std::optional<std::string> machName() const override { return "com.quillon.wristclient.events"; }
    std::string className() const override { return "NamedServiceFeature"; }
    // A strong reference. The connection in turn keeps the feature as its delegate, so the two
    // hold each other alive until one side lets go.
    std::shared_ptr<QPCConnection> connection;

private:
    bool* died_;
};

TEST_F(ServiceTest, AFeatureWithANamedServiceOutlivesItsConnectionAndPostsThere) {
    bool died = false;
    // Weak, so that the test itself does not keep the feature alive and can later check whether it
    // was released.
    std::weak_ptr<NamedServiceFeature> made;
    NBLRegisterFeatureMaker(kNBRSWIVRA, [&](std::shared_ptr<QPCConnection> connection, std::optional<std::string>) {
        auto feature = std::make_shared<NamedServiceFeature>(std::move(connection), &died);
        made = feature;
        return feature;
    });
    // Both vectors are filled by handlers that capture them by reference, so the connections must
    // be finished before the vectors go out of scope.
    std::vector<q::qpc_object_t> delivered;
    std::vector<q::qpc_connection_t> peers;
    // Plays the client's named service. It listens before the feature posts anything, so the name
    // can be found when the message is sent.
    auto events = q::qpc_connection_create_mach_service("com.quillon.wristclient.events",
                                                        kestros::dispatch::Queue::main(),
                                                        q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(events);
    q::qpc_connection_set_event_handler(events, [&](q::qpc_object_t peer) {
        // The listener's handler also receives events that are not new peers, such as the one for
        // its own cancellation; they are ignored.
        if (q::qpc_get_type(peer) != q::QPC_TYPE_CONNECTION) return;
        // Holds on to the accepted connections so that they can be cancelled at the end of the
        // test.
        peers.push_back(peer);
        q::qpc_connection_set_event_handler(peer, [&](q::qpc_object_t m) {
            if (q::qpc_get_type(m) == q::QPC_TYPE_DICTIONARY) delivered.push_back(m);
        });
        // Resumed only after its handler is set, so no message can arrive without a receiver.
        q::qpc_connection_resume(peer);
    });
    q::qpc_connection_resume(events);

    Client& client = connectClient(Value::dictionary({{"com.quillon.nearbeld-swivra", Value(true)}}));
    client.sendConnect(kNBRSWIVRA);
    drain();
    // A strong reference for the checks that follow. It has to be dropped again before the release
    // can be tested.
    auto feature = made.lock();
    ASSERT_TRUE(feature);
    // Ends the client's own connection, which the daemon sees as an invalid connection. Because
    // the feature names a service, it is kept and connectionDied is not called.
    q::qpc_connection_cancel(client.connection);
    client.connection = nullptr;
    drain();
    EXPECT_TRUE(log->has("Connection invalid but machName exists: (com.quillon.wristclient.events)"));
    EXPECT_FALSE(died);
    // Only the underlying peer connection is gone; the QPCConnection object around it lives on and
    // can still post.
    EXPECT_FALSE(feature->connection->connection());
    EXPECT_EQ(feature->connection->delegate(), feature) << "the connection keeps its feature";

    // With no peer connection left, postMessage sends to the named service and not into the void.
    feature->connection->postMessage(Object::dictionary({{"kEventType", Object::text("kSwivraSomething")}}));
    drain();
    ASSERT_EQ(delivered.size(), 1u);
    // Posted messages travel in an envelope, so the event type has to be read from the dictionary
    // under kDictionary and not from the outer message.
    EXPECT_STREQ(q::qpc_dictionary_get_string(q::qpc_dictionary_get_value(delivered[0], "kDictionary"), "kEventType"),
                 "kSwivraSomething");
    EXPECT_FALSE(log->has("No connection to post message to"));

    // Nothing else ever ends such a feature: a disconnect breaks its hold on the connection.
    auto disconnect = q::qpc_dictionary_create();
    auto payload = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(payload, "kDisconnect", true);
    q::qpc_dictionary_set_value(disconnect, "kDictionary", payload);
    // Handed to the connection directly, because the client that could have sent it is gone. The
    // payload sits under kDictionary, just as in a message from a client.
    feature->connection->handleMessageEvent(disconnect);
    NBLRegisterFeatureMaker(kNBRSWIVRA, nullptr);
    // This was the last strong reference outside the pair. The feature can expire here only if the
    // disconnect made the connection drop its delegate; otherwise the two would still keep each
    // other alive.
    feature.reset();
    EXPECT_TRUE(made.expired());
    for (auto& p : peers) q::qpc_connection_cancel(p);
    q::qpc_connection_cancel(events);
    // Lets the cancellations reach their handlers while the vectors they refer to still exist.
    drain();
}

TEST_F(ServiceTest, AClientThatGoesAwayUndoesItsFeature) {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // The observer count is taken as a baseline, because observers unrelated to this client may
    // already be registered.
    const size_t observers = center.observerCount();
    Client& client = connectClient();
    client.sendConnect(kNBRSTATE);
    drain();
    // The state feature adds exactly one observer, which has to disappear with it.
    EXPECT_EQ(center.observerCount(), observers + 1);

    q::qpc_connection_cancel(client.connection);
    client.connection = nullptr;
    drain();
    EXPECT_TRUE(log->has("Cancelling the connection (QPC_ERROR_CONNECTION_INVALID) for object: NBRStateTracker"));
    EXPECT_TRUE(log->has("QPC Connection from wristclient died"));
    EXPECT_TRUE(log->has("wristclient's NBRStateTracker going away"));
    // The connection object is destroyed as well, so nothing keeps it alive once its feature and
    // its peer are gone.
    EXPECT_TRUE(log->has("QPCConnection deallocing"));
    EXPECT_EQ(center.observerCount(), observers);
}

TEST_F(ServiceTest, AnInterruptedConnectionKeepsItsFeature) {
    Client& client = connectClient();
    client.sendConnect(kNBRSTATE);
    drain();
    // Raises the interruption on the daemon's side of this client's connection. Unlike an invalid
    // connection, it is only logged as a warning.
    q::testing::interruptPeerOf(client.connection);
    drain();
    EXPECT_TRUE(log->has("Warning: QPC_ERROR_CONNECTION_INTERRUPTED"));
    kestros::bt::simulator::setPowered(false);
    drain();
    // The power change comes after the interruption, so this message shows that both the feature
    // and the path to the client still work.
    EXPECT_EQ(client.lastState(), "kNBRPowerStateBluetoothOff");
}

// Connection events other than a death keep the feature object; only a plain error takes the
// peer connection away, after which the feature's events go nowhere.
TEST_F(ServiceTest, OtherConnectionEventsKeepTheFeature) {
    // Builds by hand the enveloped connect message, with the payload under kDictionary, because
    // this test drives QPCConnection without a client object.
    auto connectMessage = [] {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(payload, "kConnect", true);
        q::qpc_dictionary_set_string(payload, "kEventType", kNBRSTATE);
        q::qpc_dictionary_set_string(payload, "kProcessName", "wristclient");
        auto envelope = q::qpc_dictionary_create();
        q::qpc_dictionary_set_value(envelope, "kDictionary", payload);
        return envelope;
    };
    struct Case {
        const char* name;
        q::qpc_object_t event;
        const char* line;
        // Whether the underlying peer connection is still there after the event.
        bool keepsPeer;
    };
    const Case cases[] = {
        {"termination", QPC_ERROR_TERMINATION_IMMINENT, "ERROR: QPC_ERROR_TERMINATION_IMMINENT", true},
        {"not an error", q::qpc_string_create("stray"), "Unexpected QPC event: ", true},
        {"other error", q::Object::error("Link reset by the radio"),
         "QPC connection error: Link reset by the radio, cancelling connection", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The daemon's side of a client's connection, driven directly.
        auto peer = q::qpc_connection_create_mach_service("com.quillon.nearbeld", kestros::dispatch::Queue::main(), 0);
        ASSERT_TRUE(peer);
        auto connection = QPCConnection::initWithConnection(peer);
        connection->handleMessageEvent(connectMessage());
        // Lets the feature finish its first state report, so that the log cleared below holds
        // nothing but the effects of the event.
        drain();
        ASSERT_TRUE(connection->delegate());
        log->clear();

        // Goes in at handleEvent, the entry for every kind of connection event, whereas the
        // connect message above was given straight to handleMessageEvent.
        connection->handleEvent(c.event);
        EXPECT_TRUE(log->has(c.line));
        EXPECT_EQ(bool(connection->connection()), c.keepsPeer);
        EXPECT_TRUE(connection->delegate()) << "the feature object stays";
        EXPECT_FALSE(log->has("died"));

        kestros::bt::simulator::setPowered(false);
        drain();
        EXPECT_TRUE(log->has("Sending wristclient kNBRPowerStateBluetoothOff"));
        // The feature tries to send in all three cases. After the plain error there is neither a
        // peer nor a named service to send to, so the message is logged as undeliverable.
        EXPECT_EQ(log->has("No connection to post message to"), !c.keepsPeer);
        // Turned on again so that the next case starts from the same state and its power-off is a
        // real change.
        kestros::bt::simulator::setPowered(true);
        q::qpc_connection_cancel(peer);
        drain();
    }
}

TEST_F(ServiceTest, ADaemonThatCannotHaveItsNameRunsWithoutAService) {
    // The fixture's service has to give up the name, and the drain lets that take effect, before
    // another listener can claim it.
    QPCServer::stopForTesting();
    drain();
    auto other = q::qpc_connection_create_mach_service("com.quillon.nearbeld", kestros::dispatch::Queue::main(),
                                                       q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(other);
    QPCServer::start();
    EXPECT_TRUE(log->has("Couldn't start nearbeld qpc server"));
    QPCServer::start();
    // The count staying at 1 shows that the second call does not even try again, although the
    // first one failed.
    EXPECT_EQ(log->count("Couldn't start nearbeld qpc server"), 1u) << "a later start does nothing";
    // Gives up the name this test took.
    q::qpc_connection_cancel(other);
    drain();
}

TEST_F(ServiceTest, TheMachNameRegistryStaysEmpty) {
    Client& client = connectClient();
    auto payload = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(payload, "kConnect", true);
    q::qpc_dictionary_set_string(payload, "kEventType", kNBRSTATE);
    // A name supplied by the client in its connect message is not put in the registry; the client
    // is still served normally.
    q::qpc_dictionary_set_string(payload, "kMachName", "com.quillon.someone.else");
    client.send(payload);
    drain();
    EXPECT_EQ(client.received.size(), 1u);
    EXPECT_EQ(QPCMachNameRegistry::count(), 0u);
}

// ---- value conversion ----

TEST(NBLMessageConversionTest, OutgoingObjectsBecomeTheValuesAClientCanRead) {
    const uint8_t id[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0, 1, 0x40, 2, 0x80, 3, 4, 5, 6, 7, 8, 9};
    // Eleven entries go in and nine come out: the entry with the number as its key and the
    // unsupported date are dropped without failing the rest.
    Object dict = Object::dictionaryOf({
        {Object::text("text"), Object::text("Harlow")},
        {Object::int64(7), Object::text("number key")},
        {Object::text("yes"), Object::boolean(true)},
        {Object::text("no"), Object::boolean(false)},
        {Object::text("big"), Object::uint64(42)},
        {Object::text("real"), Object::real(2.9)},
        {Object::text("bytes"), Object::bytes({1, 2, 3})},
        {Object::text("id"), Object::uuid(id)},
        {Object::text("attribute"), Object::attributeUuid({0x18, 0x0F})},
        {Object::text("date"), Object::other("Date")},
        {Object::text("list"), Object::array({Object::int64(1), Object::other("Peripheral"), Object::text("x")})},
    });
    auto m = convertObjectToMessage(dict);
    ASSERT_EQ(q::qpc_get_type(m), q::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(q::qpc_dictionary_get_count(m), 9u) << q::qpc_copy_description(m);
    EXPECT_STREQ(q::qpc_dictionary_get_string(m, "text"), "Harlow");
    struct IntCase {
        const char* key;
        int64_t value;
    };
    // Booleans, unsigned numbers and reals all leave as signed 64-bit integers. A real is cut
    // toward zero, so 2.9 arrives as 2 and not 3.
    for (const IntCase& c : {IntCase{"yes", 1}, IntCase{"no", 0}, IntCase{"big", 42}, IntCase{"real", 2}}) {
        auto v = q::qpc_dictionary_get_value(m, c.key);
        EXPECT_EQ(q::qpc_get_type(v), q::QPC_TYPE_INT64) << c.key;
        EXPECT_EQ(q::qpc_int64_get_value(v), c.value) << c.key;
    }
    size_t length = 0;
    // An attribute UUID is sent as plain data of its own length, here 2 bytes, whereas the 16-byte
    // UUID keeps the UUID type.
    auto* attribute = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(m, "attribute", &length));
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(attribute[0], 0x18);
    ASSERT_TRUE(q::qpc_dictionary_get_uuid(m, "id"));
    EXPECT_EQ(std::memcmp(q::qpc_dictionary_get_uuid(m, "id"), id, 16), 0);
    EXPECT_FALSE(q::qpc_dictionary_get_value(m, "date"));
    // Three elements become two and the later ones move up: x was at index 2 and is now at 1, so a
    // client cannot rely on the original positions.
    auto list = q::qpc_dictionary_get_array(m, "list");
    ASSERT_EQ(q::qpc_array_get_count(list), 2u) << "the unsupported element is skipped";
    EXPECT_STREQ(q::qpc_string_get_string_ptr(q::qpc_array_get_value(list, 1)), "x");
    // Inside a container an unsupported value is skipped; on its own there is nothing to skip it
    // from, and the result is null.
    EXPECT_FALSE(convertObjectToMessage(Object::other("Date")));
}

TEST(NBLMessageConversionTest, IncomingValuesBecomeObjectsAndUnknownTypesAreDropped) {
    auto capture = std::make_shared<testing::LogCapture>();
    kestros::log::addSink(capture);
    const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    auto m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(m, "signed", -5);
    // 2 to the power of 63 is one more than a signed 64-bit integer can hold, so the value
    // survives only if the unsigned kind is kept.
    q::qpc_dictionary_set_uint64(m, "unsigned", 1ull << 63);
    q::qpc_dictionary_set_bool(m, "flag", true);
    q::qpc_dictionary_set_string(m, "text", "Quay");
    const uint8_t bytes[] = {0xde, 0xad};
    q::qpc_dictionary_set_data(m, "data", bytes, 2);
    q::qpc_dictionary_set_uuid(m, "id", id);
    q::qpc_dictionary_set_double(m, "real", 1.5);
    auto list = q::qpc_array_create();
    // The unsupported element comes first, so the test also shows that the one after it is still
    // converted.
    q::qpc_array_append_value(list, q::qpc_date_create(1));
    q::qpc_array_append_value(list, q::qpc_string_create("kept"));
    q::qpc_dictionary_set_value(m, "list", list);
    Object o = convertMessageToObject(m);
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // sink installed for later tests. The lines already captured stay readable.
    kestros::log::removeSink(capture);

    ASSERT_EQ(o.kind(), Object::Kind::Dictionary);
    // Eight keys were set and the double is dropped, leaving seven. The list itself counts,
    // although one of its elements was lost.
    EXPECT_EQ(o.count(), 7u) << o.description();
    EXPECT_EQ(o.get("signed")->kind(), Object::Kind::Int64);
    EXPECT_EQ(o.get("signed")->int64Value(), -5);
    EXPECT_EQ(o.get("unsigned")->kind(), Object::Kind::UInt64);
    EXPECT_EQ(o.get("unsigned")->uint64Value(), 1ull << 63);
    EXPECT_EQ(o.get("flag")->kind(), Object::Kind::Bool);
    EXPECT_EQ(o.textFor("text"), "Quay");
    EXPECT_EQ(o.get("data")->bytesValue(), (std::vector<uint8_t>{0xde, 0xad}));
    EXPECT_EQ(o.get("id")->kind(), Object::Kind::Uuid);
    EXPECT_EQ(o.get("real"), nullptr);
    ASSERT_EQ(o.get("list")->items().size(), 1u);
    EXPECT_EQ(o.get("list")->items()[0].textValue(), "kept");
    // One line for the double and one for the date inside the list, so nested values are reported
    // as well.
    EXPECT_EQ(capture->count("Unknown QPC type: "), 2u);
}

TEST(NBLMessageConversionTest, ALargeDictionaryConvertsInOrderAndKeysCutAtANulMerge) {
    auto m = q::qpc_dictionary_create();
    constexpr int kKeys = 50000;
    for (int i = 0; i < kKeys; ++i) q::qpc_dictionary_set_int64(m, ("k" + std::to_string(i)).c_str(), i);
    auto start = std::chrono::steady_clock::now();
    Object o = convertMessageToObject(m);
    // A generous limit that ordinary runs stay far below, but that a search through all earlier
    // keys for each new one could exceed: 50000 keys would mean over a billion comparisons.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(o.count(), size_t(kKeys));
    // The last key set, k49999, is also the last by position, so the conversion keeps the order of
    // insertion.
    EXPECT_EQ(o.keyAt(kKeys - 1).textValue(), "k" + std::to_string(kKeys - 1));
    EXPECT_EQ(o.valueAt(kKeys - 1).int64Value(), kKeys - 1);

    // Keys reach the client as texts; two that differ only past a NUL are one key there.
    auto clash = q::qpc_dictionary_create();
    // The explicit length of 3 keeps the NUL and the byte after it in the key.
    clash->set(std::string_view("a\0x", 3), q::qpc_int64_create(1));
    q::qpc_dictionary_set_int64(clash, "b", 2);
    clash->set(std::string_view("a\0y", 3), q::qpc_int64_create(3));
    q::qpc_dictionary_set_int64(clash, "a", 4);
    Object c = convertMessageToObject(clash);
    // Four keys become two. The three that read as a share the position of the first and take the
    // value of the last: 1, then 3, then 4, which stays at index 0 ahead of b.
    ASSERT_EQ(c.count(), 2u) << c.description();
    EXPECT_EQ(c.keyAt(0).textValue(), "a");
    EXPECT_EQ(c.valueAt(0).int64Value(), 4);
    EXPECT_EQ(c.keyAt(1).textValue(), "b");
}

}  // namespace
}  // namespace nearbeld

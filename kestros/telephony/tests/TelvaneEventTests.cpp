// The telephony daemon's client events turned into telephony-centre notifications, against a
// stand-in for the daemon's service in this process.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

// Stands in for the telephony daemon: the fixture listens on the service name the client connects
// to, records the dictionaries the client sends, and pushes numbered events back over the accepted
// connection. Each test sends an event through sendEvent and checks what observers on the
// telephony centre receive, or which log line appears instead. The shared state is the accepted
// peer, the recorded requests and the parallel lists of calls and infos, filled while the queues
// are drained. The listener must therefore exist before the client source, and a drain must come
// before any check.
constexpr uint8_t kUuid[16] = {0x5a, 0x11, 0x3c, 0x42, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb};
// The 16 bytes of kUuid as 32 lower-case hex digits without dashes: 0x5a, 0x11 gives "5a11", and
// the single-digit bytes keep their zero, so 0xa gives "0a".
constexpr const char* kUuidText = "5a113c42000102030405060708090a0b";

class TelvaneEventTest : public kestros::testing::DeviceTest {
protected:
    // The order matters: the transport is switched before any connection is made, and the listener
    // is running before the source is created. The last drain lets the connection and the client's
    // first requests arrive, so a test body starts with peer and requests already filled.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        listener = qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr,
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            // The listener's handler can also be given objects that are not connections, such as
            // errors; those must not replace peer.
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            this->peer = peer;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                // Requests are only recorded and never answered, so a client call that needs a
                // reply gets none here.
                if (qpc_get_type(m) == QPC_TYPE_DICTIONARY) requests.push_back(m);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
        FNKTelephonyCenterAddObserver(this, kFNKCallEndedInDoNotDisturbNotification,
                                      [this](const std::string&, const FNKCallRef& call, const kestros::plist::Value& info) {
                                          calls.push_back(call);
                                          infos.push_back(info);
                                      });
        source = FNKTelvaneCallSource::create("telvane-event-test");
        drain();
    }
    // The client goes first, while its service still exists; the drain then runs whatever both
    // steps queued before the observers, which capture this fixture, are reset.
    void TearDown() override {
        source.reset();
        qpc_connection_cancel(listener);
        drain();
        FNKTelephonyCenterResetForTests();
        DeviceTest::TearDown();
    }
    // A null payload leaves "kNotificationDict" out altogether, which is how the tests make an
    // event without details. It needs a connected peer, hence the ASSERT_TRUE(peer) that precedes
    // it in the tests. Because it drains before returning, the caller can check results at once.
    void sendEvent(int64_t number, const qpc_object_t& payload) {
        auto event = qpc_dictionary_create();
        qpc_dictionary_set_bool(event, "kEvent", true);
        qpc_dictionary_set_int64(event, "kNotificationEvent", number);
        if (payload) qpc_dictionary_set_value(event, "kNotificationDict", payload);
        qpc_connection_send_message(peer, event);
        drain();
    }

    qpc_connection_t listener, peer;
    std::vector<qpc_object_t> requests;
    std::shared_ptr<FNKTelvaneCallSource> source;
    // Filled together by the observer from SetUp, so calls[i] and infos[i] belong to the same
    // notification.
    std::vector<FNKCallRef> calls;
    std::vector<kestros::plist::Value> infos;
};

TEST_F(TelvaneEventTest, RegistersForTheDoNotDisturbCallEnd) {
    bool registered = false;
    for (const auto& r : requests) {
        const char* name = qpc_dictionary_get_string(r, "kRequest");
        // Once true it stays true, so later requests cannot undo a match. The null test on name
        // comes before strcmp because a recorded dictionary may lack "kRequest".
        registered = registered ||
                     (name && std::strcmp(name, "kRegisterNotification") == 0 && qpc_dictionary_get_int64(r, "kEvent") == 158);
    }
    EXPECT_TRUE(registered);
}

TEST_F(TelvaneEventTest, DoNotDisturbCallEndPostsTheSerializedCall) {
    ASSERT_TRUE(peer);
    auto record = qpc_dictionary_create();
    qpc_dictionary_set_data(record, "kUuid", kUuid, sizeof kUuid);
    // The shift binds tighter than the "|", giving 0x80000004. The int64_t keeps bit 31 a positive
    // value; the checks below expect these flags to read as an incoming call, not an outgoing one.
    qpc_dictionary_set_int64(record, "kCallFlags", int64_t(1) << 31 | 4);
    qpc_dictionary_set_string(record, "kPhoneNumber", "5550142");
    sendEvent(158, record);

    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0]);
    EXPECT_EQ(calls[0]->uuid(), kUuidText);
    // The call is unpacked in three steps, data to property list to fields, and each ASSERT guards
    // the dereference in the next one.
    auto data = infos[0].getData(kFNKCallSerialized);
    ASSERT_TRUE(data);
    auto decoded = kestros::plist::decodeBinary(*data);
    ASSERT_TRUE(decoded);
    auto fields = FNKCallFieldsFromPlist(*decoded);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->uuid, kUuidText);
    EXPECT_EQ(fields->number, "5550142");
    EXPECT_FALSE(fields->outgoing);
    EXPECT_EQ(fields->status, kFNKCallStatusIncoming);
}

TEST_F(TelvaneEventTest, DoNotDisturbCallEndWithoutARecordIsDropped) {
    ASSERT_TRUE(peer);
    // A record with a number but no "kUuid" is dropped just like a missing record, so the two
    // sends below give two log lines and no notification.
    auto noUuid = qpc_dictionary_create();
    qpc_dictionary_set_string(noUuid, "kPhoneNumber", "5550142");
    sendEvent(158, nullptr);
    sendEvent(158, noUuid);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(logs().count("Dropped a do-not-disturb call end without a call record"), 2u);
}

bool registeredFor(const std::vector<qpc_object_t>& requests, int64_t event) {
    for (const auto& r : requests) {
        const char* name = qpc_dictionary_get_string(r, "kRequest");
        if (name && std::strcmp(name, "kRegisterNotification") == 0 && qpc_dictionary_get_int64(r, "kEvent") == event)
            return true;
    }
    return false;
}

size_t listRequests(const std::vector<qpc_object_t>& requests) {
    size_t n = 0;
    for (const auto& r : requests) {
        const char* name = qpc_dictionary_get_string(r, "kRequest");
        // Adds 1 for a match and 0 otherwise; a request without a name counts as 0.
        n += name && std::strcmp(name, "kCallModelGetAllCallInfo") == 0;
    }
    return n;
}

TEST_F(TelvaneEventTest, RegistersForTheCallManagementAndPullPossibleEvents) {
    EXPECT_TRUE(registeredFor(requests, 122));
    EXPECT_TRUE(registeredFor(requests, 166));
}

TEST_F(TelvaneEventTest, CallManagementEventPostsTheDaemonsStateWithoutAskingForTheCalls) {
    ASSERT_TRUE(peer);
    std::vector<kestros::plist::Value> states;
    FNKTelephonyCenterAddObserver(this, kFNKCallManagementStateChangeNotification,
                                  [&](const std::string&, const FNKCallRef& call, const kestros::plist::Value& info) {
                                      EXPECT_FALSE(call);
                                      states.push_back(info);
                                  });
    // Taken after SetUp, so list requests made while the client connected do not count against the
    // event.
    size_t before = listRequests(requests);
    auto state = qpc_dictionary_create();
    qpc_dictionary_set_bool(state, "kFNKCallManagementIsSwappable", true);
    qpc_dictionary_set_bool(state, "kFNKCallManagementIsHoldAllowed", false);
    qpc_dictionary_set_int64(state, "kFNKCallManagementMaxSupportedCallCount", 2);
    qpc_dictionary_set_string(state, "kFNKCallManagementExpectedCallSubType", "kFNKCallSubTypeWifi");
    sendEvent(122, state);

    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].getBool(kFNKCallManagementIsSwappable), std::optional<bool>(true));
    // Comparing with an optional holding false tells a value sent as false from a key that was
    // lost on the way, which would read as empty.
    EXPECT_EQ(states[0].getBool(kFNKCallManagementIsHoldAllowed), std::optional<bool>(false));
    EXPECT_EQ(states[0].getInt("kFNKCallManagementMaxSupportedCallCount"), std::optional<int64_t>(2));
    EXPECT_EQ(states[0].getString("kFNKCallManagementExpectedCallSubType"), std::optional<std::string>("kFNKCallSubTypeWifi"));
    EXPECT_EQ(listRequests(requests), before) << "the call list did not change";
}

TEST_F(TelvaneEventTest, CallModelEventsWithoutTheirDetailsAreDropped) {
    ASSERT_TRUE(peer);
    size_t posted = 0;
    // Both observers raise the same counter, so zero at the end covers both notifications.
    for (const char* name : {kFNKCallManagementStateChangeNotification, kFNKPullCallIsPossibleChangeNotification})
        FNKTelephonyCenterAddObserver(this, name, [&](const std::string&, const FNKCallRef&, const kestros::plist::Value&) {
            ++posted;
        });
    sendEvent(122, nullptr);
    // Here the details are present but are a string; the wrong type is treated like the missing
    // payload of event 122.
    sendEvent(166, qpc_string_create("yes"));
    EXPECT_EQ(posted, 0u);
    EXPECT_EQ(logs().count("Dropped telephony event 122 without its details dictionary"), 1u);
    EXPECT_EQ(logs().count("Dropped telephony event 166 without its details dictionary"), 1u);
}

// The announced answer stands until the next announcement; nothing is asked meanwhile (the
// stand-in here answers no request, so asking would fail).
TEST_F(TelvaneEventTest, PullPossibleEventIsTheAnswerUntilTheNext) {
    ASSERT_TRUE(peer);
    std::vector<kestros::plist::Value> answers;
    FNKTelephonyCenterAddObserver(this, kFNKPullCallIsPossibleChangeNotification,
                                  [&](const std::string&, const FNKCallRef&, const kestros::plist::Value& info) {
                                      answers.push_back(info);
                                  });
    auto yes = qpc_dictionary_create();
    qpc_dictionary_set_bool(yes, "kFNKPullCallIsPossible", true);
    sendEvent(166, yes);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].getBool(kFNKPullCallIsPossible), std::optional<bool>(true));
    EXPECT_TRUE(source->isCallRelavoPossible());
    // The second event reverses the first, which shows that the stored answer is replaced and not
    // merely set once.
    auto no = qpc_dictionary_create();
    qpc_dictionary_set_bool(no, "kFNKPullCallIsPossible", false);
    sendEvent(166, no);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(source->isCallRelavoPossible());
    // Looks through everything recorded since SetUp, so a question sent while connecting would
    // fail the test as well.
    for (const auto& r : requests) {
        const char* name = qpc_dictionary_get_string(r, "kRequest");
        EXPECT_FALSE(name && std::strcmp(name, "kPullCallIsPossible") == 0);
    }
}

}  // namespace

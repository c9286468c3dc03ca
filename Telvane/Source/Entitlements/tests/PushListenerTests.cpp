// The push controller and the entitlement push listener over an in-process push broker: topics
// registered from the carrier's push settings, entitlement updates checked and turned into a
// re-check, malformed bodies dropped, and a topic shared by the main and VoWiFi settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/PushController.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/net/PushConnection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

namespace entitlements {
namespace {

using kestros::plist::Value;

// Stands in for the network. It keeps the body of each request and drops the completion, so no
// request made through it is ever answered. The carrier's replies to enable-push requests are
// fired by answerEnablePush instead.
class Transport : public EntitlementTransport {
public:
    std::vector<Json> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr, Completion) override {
        // The last argument turns parse exceptions off: a body that is not JSON becomes a
        // discarded value and still takes its place in the list, so the size of sent equals the
        // number of requests.
        sent.push_back(Json::parse(request.body.begin(), request.body.end(), nullptr, false));
        return std::make_shared<int>(0);
    }
    size_t actions(const std::string& name) const {
        size_t n = 0;
        for (const auto& body : sent)
            if (body.is_array())
                for (const auto& e : body)
                    if (e.value("action-name", "") == name) ++n;
        return n;
    }
};

// Gives each test its own broker, transport and captured log. The pattern throughout is to act,
// drain, then count log lines: the work runs on queues, so a count read before the drain could
// miss lines still to come.
class PushListenerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = testing::captureEntitlementLogs();
        // The tests judge behaviour by log text, so these tags are opened down to trace level; a
        // line filtered out by level would make a count of zero meaningless.
        for (const char* tag : {"ent.psh", "push"}) makeStaticLogger(std::string(tag)).setLevel(fku::level::kTrace);
        broker_ = kestros::net::PushBroker::createInProcess();
        // The broker, transport and event sink are replaced here, before start() creates a
        // controller, so that the controller meets the replacements from its first action on.
        kestros::net::PushBroker::setDefaultBrokerForTests(broker_);
        transport_ = std::make_shared<Transport>();
        CarrierEntitlementsController::setTransportForTests(transport_);
        CarrierEntitlementsController::setClientEventSinkForTests([](int32_t, const Value&) {});
    }
    // The order matters: the controller goes first and its queued work is drained, then the push
    // controller and its work, and only after that are the broker, transport and sink they may
    // still be using taken away.
    void TearDown() override {
        controller_.reset();
        drain();
        push::PushController::resetForTests();
        drain();
        kestros::net::PushBroker::setDefaultBrokerForTests(nullptr);
        CarrierEntitlementsController::setTransportForTests(nullptr);
        CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
        // The alert state belongs to the class, not to a listener. The registered-location test
        // ends with an alert still unanswered, which would suppress the first alert of a later
        // test in the same process.
        CarrierEntitlementsPushListener::resetAlertForTests();
        DeviceTest::TearDown();
    }
    // The settings must be on disk before the controller exists, since it takes its topics from
    // them. The final drain lets the work caused by creation and by Wi-Fi coming up finish, so
    // tests can take their baselines right after this call.
    void start(Value pushSettings) {
        writeSettings(std::move(pushSettings));
        controller_ = CarrierEntitlementsControllerCell::createForTests();
        controller_->wifiAvailabilityChanged(true);
        drain();
    }
    // Replaces the whole file, so a topic left out of pushSettings is gone afterwards; the reset
    // test drops the main topic that way. The ASSERT inside returns from this helper only: the
    // calling test is marked failed but runs on.
    void writeSettings(Value pushSettings) {
        const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        std::filesystem::create_directories(path.parent_path());
        Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                            {"SupportedEntitlements", Value::integer(int64_t{0xC0})}});
        ASSERT_TRUE(kestros::plist::writeFile(path,
                                              Value::dictionary({{"CarrierEntitlements", settings},
                                                                 {"PushSettings", std::move(pushSettings)}}),
                                              kestros::plist::Format::Xml)
                        .ok());
    }
    // Sends and drains in one step, so counts can be read on the next line. Sending to a topic
    // nobody listens to still succeeds; tests use that to show that such a message has no effect.
    void send(const std::string& topic, const std::string& json) {
        ASSERT_TRUE(kestros::net::sendPushJson(topic, json).ok());
        drain();
    }
    // Counts the lines that contain the text since the last clear(), each line once. It is a
    // substring match, so choose the text with care: "subscribing VoWiFi" is also found in
    // "unsubscribing VoWiFi".
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : writer_->lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // Builds a push body. The actions go in as raw JSON and need their own brackets, while the
    // stamp is quoted here: update("[5]") gives
    // {"entitlement-update":{"trigger-actions":[5],"timestamp":"2026-12-27T10:00:00GMT"}}. That
    // makes it easy to pass a wrong type as actions, but not as the stamp.
    static std::string update(const std::string& actions, const std::string& stamp = "2026-12-27T10:00:00GMT") {
        return R"({"entitlement-update":{"trigger-actions":)" + actions + R"(,"timestamp":")" + stamp + R"("}})";
    }

    // Holds the captured log lines. clear() restarts every count, so a baseline taken earlier no
    // longer applies after it.
    std::shared_ptr<testing::CapturingWriter> writer_;
    std::shared_ptr<kestros::net::PushBroker> broker_;
    std::shared_ptr<Transport> transport_;
    // Empty until start() or the test itself fills it, with either the cellular or the relay kind
    // of controller.
    std::shared_ptr<CarrierEntitlementsController> controller_;
};

TEST_F(PushListenerTest, EntitlementUpdateOnTheMainTopicTriggersOneCheck) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))}}));
    auto push = push::PushController::instance();
    EXPECT_EQ(push->enabledTopics(), std::vector<std::string>{"carrier.main"});
    EXPECT_FALSE(controller_->pushListenerForTests().currentPushToken().empty());

    // Bringing up the controller with Wi-Fi may log checks of its own, so the push is measured as
    // one more than this baseline.
    const size_t before = count("Checking entitlements");
    send("carrier.main", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Triggering entitlements check"), 1u) << writer_->all();
    EXPECT_EQ(count("Checking entitlements"), before + 1);

    // The log is not cleared in between, so a count that stays at 1 means the message on the
    // foreign topic was not acted on.
    send("other.topic", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Triggering entitlements check"), 1u);
}

TEST_F(PushListenerTest, MalformedBodiesTriggerNothing) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))}}));
    // The bodies go from the outermost check to the innermost: each one passes the checks that
    // stopped those before it. An empty action list is reported like a missing one, and the
    // timestamp 2001-01-01T00:00:00GMT is refused although it is well formed.
    const struct {
        std::string body;
        const char* why;
    } cases[] = {
        {R"(["x"])", "push message is not a dictionary"},
        {R"({"entitlement-update":3})", "push message has missing entitlements update or invalid type"},
        {update("[]"), "Entitlements update has missing trigger actions or invalid type"},
        {R"({"entitlement-update":{"trigger-actions":["entitlements-changed"]}})",
         "Entitlements update has missing timestamp or invalid type"},
        {update(R"(["entitlements-changed"])", "2001-01-01T00:00:00GMT"), "Timestamp date format is invalid"},
        {update(R"(["entitlements-changed"])", "yesterday"), "Timestamp date format is invalid"},
    };
    // Taken after start(), which may have sent requests itself; the malformed bodies together must
    // add none.
    const size_t before = transport_->sent.size();
    for (const auto& c : cases) {
        // Two cases share the same reason text, so without the clear the second of them would
        // count 2.
        writer_->clear();
        send("carrier.main", c.body);
        // Each rejected body logs two lines, the specific reason and the general one, and must
        // stop before any check is started.
        EXPECT_EQ(count(c.why), 1u) << c.body;
        EXPECT_EQ(count("Unexpected Push Message Format"), 1u) << c.body;
        EXPECT_EQ(count("Triggering entitlements check"), 0u) << c.body;
        EXPECT_EQ(count("Checking entitlements"), 0u) << c.body;
    }
    EXPECT_EQ(transport_->sent.size(), before);

    // A non-string action ends the scan: the message is valid but nothing was recognised.
    writer_->clear();
    // The list is not empty, so it passes the check that refused "[]"; the wrong type of its first
    // element only shows during the scan.
    send("carrier.main", update(R"([5, "entitlements-changed"])"));
    EXPECT_EQ(count("Push message format is valid"), 1u);
    EXPECT_EQ(count("Triggering entitlements check"), 0u);
}

TEST_F(PushListenerTest, TopicSharedByMainAndVoWiFiIsRegisteredOnceAndItsTokenServesBoth) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.shared"))},
                             {"VoWiFiTopic", Value(std::string("carrier.shared"))}}));
    // The topic is already enabled as the main one, so this adds no second listener and waits for
    // no new token.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    auto push = push::PushController::instance();
    EXPECT_EQ(push->listenerCount("carrier.shared"), 1u);
    // The record took the main topic's token and asked the carrier with it.
    EXPECT_FALSE(controller_->pushListenerForTests().currentPushToken().empty());
    EXPECT_EQ(count("Enable push notification requested"), 1u) << writer_->all();
    EXPECT_EQ(count("subscribing VoWiFi"), 1u) << writer_->all();

    // The carrier has not allowed VoWiFi at this point, so the message is taken because the topic
    // is also the main one. Two settings naming the topic must not lead to two deliveries or two
    // checks.
    send("carrier.shared", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Got push message"), 1u);
    EXPECT_EQ(count("Triggering entitlements check"), 1u);
}

// The parser returns seconds since 1970 in UTC, or nothing. Local midnight at GMT+01:00 is 23:00
// UTC the day before, so -3600; at UTC-2 it is 02:00 UTC, so 7200; at UT+05:30 it is -(5 * 3600 +
// 30 * 60) = -19800.
TEST(PushTimestamp, ReadsGmtFormsAndNamedZones) {
    // 1970-01-01T00:00:00 local time in each zone: the result is minus the zone's offset.
    const struct {
        const char* zone;
        double expected;
    } zones[] = {
        {"GMT", 0},         {"UTC", 0},        {"UT", 0},           {"Z", 0},         {"GMT+01:00", -3600},
        {"UTC-2", 7200},    {"UT+05:30", -19800}, {"EST", 18000},   {"EDT", 14400},   {"CST", 21600},
        {"CDT", 18000},     {"MST", 25200},    {"MDT", 21600},      {"PST", 28800},   {"PDT", 25200},
        {"AKST", 32400},    {"AKDT", 28800},   {"HST", 36000},      {"HDT", 32400},
    };
    // Comparing the optional with a number is safe for a failed parse: an empty optional equals no
    // number, so the zone is reported instead of a missing value being read.
    for (const auto& z : zones)
        EXPECT_EQ(parsePushTimestamp(std::string("1970-01-01T00:00:00") + z.zone), z.expected) << z.zone;
    // 11323 days of 86400 seconds after 1970, the same instant in both lines: 16:00 in PST plus
    // eight hours is midnight UTC. The parser accepts it; refusing this date is left to the
    // listener.
    EXPECT_EQ(parsePushTimestamp("2001-01-01T00:00:00GMT"), 978307200.0);
    EXPECT_EQ(parsePushTimestamp("2000-12-31T16:00:00PST"), 978307200.0);
    // Covers an empty text, month 13, a missing or unknown zone, lower case, an offset after a
    // zone such as PST that takes none, trailing letters, a space before the zone or in place of
    // the T, and one-digit offset minutes.
    for (const char* bad : {"", "2026-13-01T00:00:00GMT", "2026-01-01T00:00:00", "2026-01-01T00:00:00XST",
                            "2026-01-01T00:00:00pst", "2026-01-01T00:00:00PST+1", "2026-01-01T00:00:00ZZ",
                            "2026-01-01T00:00:00 PST", "2026-01-01 00:00:00GMT", "2026-01-01T00:00:00GMT+1:0"})
        EXPECT_FALSE(parsePushTimestamp(bad).has_value()) << bad;
}

TEST_F(PushListenerTest, ANamedZoneTimestampIsAcceptedAndTheReferenceDateInItIsRefused) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))}}));
    // 02:00 PST is 10:00 GMT, the same instant as the default stamp of update().
    send("carrier.main", update(R"(["entitlements-changed"])", "2026-12-27T02:00:00PST"));
    EXPECT_EQ(count("Triggering entitlements check"), 1u) << writer_->all();
    // The reference instant written in another zone is still the reference instant.
    send("carrier.main", update(R"(["entitlements-changed"])", "2000-12-31T19:00:00EST"));
    EXPECT_EQ(count("Timestamp date format is invalid"), 1u);
    EXPECT_EQ(count("Triggering entitlements check"), 1u);
}

TEST_F(PushListenerTest, RegisteredLocationUpdateShowsOneAlertAtATimeAndFiresTheEvent) {
    // Needed for the test shell started further down to receive the alert requests inside this
    // process.
    kestros::qpc::testing::useInProcessTransport(true);
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))}}));
    int events = 0;
    // Declared after the counter it captures by reference, so it disconnects before the counter
    // goes out of scope.
    boost::signals2::scoped_connection counting = event::entitlements::registered_location_status_changed.connect([&] { ++events; });

    // No shell to show it: logged, and the next one is tried again.
    send("carrier.main", update(R"(["entitlements-changed", "reg-loc-update"])"));
    EXPECT_EQ(count("Triggering entitlements check"), 1u);
    EXPECT_EQ(count("Could not create showRegLocUpdatePopup notification (1)"), 1u);
    EXPECT_EQ(events, 1);

    // Shown and dismissed by the user each time.
    auto shell = kestros::usernotif::testing::TestService::start(kestros::usernotif::kAlertDefaultResponse);
    send("carrier.main", update(R"(["reg-loc-update"])"));
    send("carrier.main", update(R"(["reg-loc-update"])"));
    auto shown = shell->requests();
    // Stops the test here if an alert is missing, since the lines below index into the list.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["kAlertLevel"].asInt64(), int64_t(kestros::usernotif::kPlainAlertLevel));
    EXPECT_EQ(shown[0]["kTimeout"].asDouble(), 0.0);
    EXPECT_EQ(shown[0]["kContents"][kestros::usernotif::kAlertHeaderKey].stringValue(), "Wi-Fi Calling");
    EXPECT_EQ(shown[0]["kContents"][kestros::usernotif::kAlertMessageKey].stringValue(), "Emergency Address Updated");
    EXPECT_EQ(shown[0]["kContents"][kestros::usernotif::kDefaultButtonTitleKey].stringValue(), "OK");
    // Still the one failure from before the shell was started: both later alerts were created.
    EXPECT_EQ(count("Could not create showRegLocUpdatePopup notification (1)"), 1u);

    // While one stays on screen a second is suppressed; provisioning alone shows none. Every one
    // fires the event.
    shell->setReplies(false);
    send("carrier.main", update(R"(["reg-loc-update"])"));
    send("carrier.main", update(R"(["reg-loc-update"])"));
    send("carrier.main", update(R"(["provisioning-changed"])"));
    EXPECT_EQ(shell->requests().size(), 3u);
    EXPECT_EQ(events, 6);
    shell->stop();
}

// The carrier's answer to an enable-push request, as the driver fires it.
void answerEnablePush(EventCause cause, std::optional<std::map<int, EntitlementStatus>> results) {
    PushNotificationResult r;
    if (results) r.status = 6000;
    r.results = std::move(results);
    event::entitlements::enable_push_notification_result.fire(cause, r);
}

// Follows subscription records through their states: requested, allowed, asked again after a token
// renewal, refused, failed and dropped. The steps build on each other and most counts run on from
// earlier steps, so inserting or moving one changes the numbers after it.
TEST_F(PushListenerTest, SubscriptionsAskTheCarrierAndFollowItsAnswers) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))},
                             {"VoWiFiTopic", Value(std::string("carrier.wifi"))},
                             {"VVMTopic", Value(std::string("carrier.vvm"))}}));
    auto push = push::PushController::instance();
    // The common start of the request lines, without the number of types, so that it counts
    // requests whatever their size.
    const char* kAsked = "Enable push notification requested for";

    // The token of the new topic arrives and is sent with the request; until the carrier allows
    // the type, its topic's messages are not taken.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    EXPECT_EQ(count("subscribing VoWiFi (carrier.wifi)"), 1u) << writer_->all();
    // The topic is listened to before the carrier has agreed, since its token is needed for the
    // request. Messages on it do arrive at this stage, and it is the listener that turns them
    // away.
    EXPECT_EQ(push->listenerCount("carrier.wifi"), 1u);
    EXPECT_EQ(count("Enable push notification requested for 1 type(s)"), 1u) << writer_->all();
    send("carrier.wifi", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Ignoring push message due to topic mismatch"), 1u);
    EXPECT_EQ(count("Got push message"), 0u);

    // Asking again while the request is on its way sends nothing.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    EXPECT_EQ(count(kAsked), 1u);

    // Baseline to show that handling an answer does not start another round of requests, not even
    // one that finds nothing to ask.
    const size_t nothingToAsk = count("No push notifications to ask for");
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVoWiFi, Allowed}});
    drain();
    EXPECT_EQ(count("Subscribed on Push Notification 'VoWiFi'"), 1u);
    // The answer itself asks for nothing.
    EXPECT_EQ(count("No push notifications to ask for"), nothingToAsk);
    // The same message that was ignored above is now taken; only the carrier's answer lies between
    // the two.
    send("carrier.wifi", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Got push message"), 1u);
    EXPECT_EQ(count("Triggering entitlements check"), 1u);

    // Subscribing VVM enables one more topic, which renews every topic's token: the subscribed
    // VoWiFi record asks again with its old and new token, and VVM asks with its first.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVVM);
    drain();
    EXPECT_EQ(count(kAsked), 3u) << writer_->all();
    EXPECT_EQ(count("Adding enable push notification with VoWiFi"), 2u);
    EXPECT_EQ(count("Adding enable push notification with VVM"), 1u);

    // Forbidden removes the record and an unexpected status does too; the others stay.
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVoWiFi, Allowed},
                                                                {kEntitlementTypeVVM, Forbidden}});
    drain();
    EXPECT_EQ(count("Push notification 'VVM' not allowed"), 1u);
    // The second confirmation for VoWiFi belongs to the repeated request with the renewed token.
    EXPECT_EQ(count("Subscribed on Push Notification 'VoWiFi'"), 2u);
    // The refused type's topic is given up, so its messages no longer arrive.
    EXPECT_EQ(push->listenerCount("carrier.vvm"), 0u);
    // Clears the message accepted earlier on the VoWiFi topic, so that zero can be expected here.
    // The counts below start from this point.
    writer_->clear();
    send("carrier.vvm", update(R"(["VVM-STATE"])"));
    EXPECT_EQ(count("Got push message"), 0u);

    // A failed attempt changes nothing: the records stay requested and no new request goes out.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVVM);
    drain();
    // Only a lower bound is checked, because enabling the topic again can renew the other tokens
    // and make VoWiFi ask too. The exact number is kept for the comparison after the failure.
    const size_t asked = count(kAsked);
    EXPECT_GE(asked, 1u) << writer_->all();
    // The results say Allowed on purpose: the cause has to be looked at first, and the statuses of
    // a failed attempt must not count.
    answerEnablePush(AttemptFailed, std::map<int, EntitlementStatus>{{kEntitlementTypeVVM, Allowed}});
    drain();
    EXPECT_EQ(count("Subscribed on Push Notification 'VVM'"), 0u);
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVVM);
    drain();
    EXPECT_EQ(count(kAsked), asked);

    // A result without its body is ignored too; an unexpected status removes the record.
    answerEnablePush(Complete, std::nullopt);
    drain();
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVVM, Provisioning}});
    drain();
    EXPECT_EQ(count("Invalid EnablePushNotification result code: Provisioning"), 1u) << writer_->all();
    // A type without a record is skipped.
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVVM, Allowed}});
    drain();
    EXPECT_EQ(count("Subscribed on Push Notification 'VVM'"), 0u);

    // A type without a topic of its own is never subscribed.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeTethering);
    drain();
    EXPECT_EQ(count(std::string("No topic to subscribe for push notification '") +
                    toString(static_cast<_EntitlementType>(kEntitlementTypeTethering)) + "'"),
              1u);
}

// reset() compares the topic of each record with the settings as they are now. A record whose
// topic changed is removed, and one whose topic is the same keeps its listener but loses its
// subscribed state.
TEST_F(PushListenerTest, ResetDropsRecordsWhoseTopicChangedAndAsksAgainForTheOthers) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))},
                             {"VoWiFiTopic", Value(std::string("carrier.wifi"))},
                             {"VVMTopic", Value(std::string("carrier.vvm"))}}));
    auto push = push::PushController::instance();
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVVM);
    drain();
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVoWiFi, Allowed},
                                                                {kEntitlementTypeVVM, Allowed}});
    drain();
    ASSERT_EQ(count("Subscribed on Push Notification"), 2u) << writer_->all();

    // The carrier moves the VVM topic and drops the main one.
    writeSettings(Value::dictionary({{"VoWiFiTopic", Value(std::string("carrier.wifi"))},
                                     {"VVMTopic", Value(std::string("carrier.vvm2"))}}));
    writer_->clear();
    controller_->pushListenerForTests().reset();
    drain();
    EXPECT_EQ(count("unsubscribing VVM (carrier.vvm)"), 1u) << writer_->all();
    EXPECT_EQ(count("unsubscribing VoWiFi"), 0u);
    EXPECT_EQ(push->listenerCount("carrier.vvm"), 0u);
    EXPECT_EQ(push->listenerCount("carrier.main"), 0u);
    EXPECT_EQ(push->listenerCount("carrier.wifi"), 1u);
    // The current token came with the main topic, so it goes when that topic does, even though the
    // VoWiFi topic is still enabled.
    EXPECT_TRUE(controller_->pushListenerForTests().currentPushToken().empty());

    // The kept record counts as not subscribed until the carrier answers again.
    send("carrier.wifi", update(R"(["entitlements-changed"])"));
    EXPECT_EQ(count("Ignoring push message due to topic mismatch"), 1u);
    // One type only: the VVM record was removed by the reset and nobody has subscribed it to its
    // new topic.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    EXPECT_EQ(count("Enable push notification requested for 1 type(s)"), 1u) << writer_->all();
}

TEST_F(PushListenerTest, VisualVoicemailTriggersReachTheControllerOnlyFromTheirTopic) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))},
                             {"VVMTopic", Value(std::string("carrier.vvm"))}}));
    // SetUp opens only the two push tags; this test also counts lines about triggers passed on to
    // the controller.
    makeStaticLogger(std::string("ent.ctr")).setLevel(fku::level::kTrace);
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVVM);
    drain();
    answerEnablePush(Complete, std::map<int, EntitlementStatus>{{kEntitlementTypeVVM, Allowed}});
    drain();

    writer_->clear();
    // The listener does not recognise VVM-STATE, and "entitlements-changed" is no voicemail
    // trigger, so each of the two is reported once. Neither report stops the other action from
    // working: the check still runs, once.
    send("carrier.vvm", update(R"(["VVM-STATE", "entitlements-changed"])"));
    EXPECT_EQ(count("One of the update trigger actions is not recognized."), 1u) << writer_->all();
    EXPECT_EQ(count("Unrecognized VVM trigger: entitlements-changed"), 1u);
    EXPECT_EQ(count("Triggering entitlements check"), 1u);

    // The same actions on the main topic are no visual-voicemail triggers.
    writer_->clear();
    send("carrier.main", update(R"(["VVM-STATE", "entitlements-changed"])"));
    EXPECT_EQ(count("Unrecognized VVM trigger"), 0u);
    EXPECT_EQ(count("Triggering entitlements check"), 1u);
}

TEST_F(PushListenerTest, EnablePushWithoutADriverAnswersWithTheRequestItself) {
    // No server address: the controller has no driver and answers at once.
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    // Written by hand because writeSettings() always includes a server address, which is the very
    // thing that must be absent here.
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(path,
                                          Value::dictionary({{"PushSettings", Value::dictionary({{"Topic", Value(std::string("carrier.main"))},
                                                                                                 {"VoWiFiTopic", Value(std::string("carrier.wifi"))}})}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    std::vector<PushNotificationResult> answers;
    std::vector<EventCause> causes;
    // Connected before the controller is created, so that no answer can be fired unnoticed.
    boost::signals2::scoped_connection probe = event::entitlements::enable_push_notification_result.connect(
        [&](EventCause cause, PushNotificationResult r) {
            causes.push_back(cause);
            answers.push_back(std::move(r));
        });
    controller_ = CarrierEntitlementsControllerCell::createForTests();
    drain();
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    // One answer is required before the lines below index into the vectors.
    ASSERT_EQ(answers.size(), 1u) << writer_->all();
    EXPECT_EQ(causes[0], RequestCanceled);
    EXPECT_FALSE(answers[0].results.has_value());
    ASSERT_EQ(answers[0].requests.size(), 1u);
    EXPECT_EQ(answers[0].requests[0].type, kEntitlementTypeVoWiFi);
    // The request is handed back in the answer. It is the first for this type, so it carries a
    // token and no old one.
    EXPECT_TRUE(answers[0].requests[0].token.has_value());
    EXPECT_FALSE(answers[0].requests[0].oldToken.has_value());
    // The made-up answer carries no statuses, so the record stays requested.
    controller_->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
    drain();
    // No second answer means that no second request was made.
    EXPECT_EQ(answers.size(), 1u);
}

// A relay-calling secondary's phone services, holding the paired phone's carrier bundle values.
class PairedBundleServices final : public PhoneServicesInterface {
public:
    std::optional<Value> bundle;
    // Finds only paths of a single key. With no bundle, a longer path or an unknown key, the
    // caller gets its own fallback back; a value that is found is returned as a copy.
    std::optional<Value> copyCBValue(const std::vector<std::string>& keyPath, const std::optional<Value>& fallback) override {
        const Value* v = bundle && keyPath.size() == 1 ? bundle->get(keyPath[0]) : nullptr;
        return v ? std::optional<Value>(*v) : fallback;
    }
};

TEST_F(PushListenerTest, RelayListenerTakesItsTopicFromThePairedPhonesBundle) {
    // The relay listener logs under its own tag, which SetUp does not open.
    makeStaticLogger(std::string("dvent.psh")).setLevel(fku::level::kTrace);
    auto services = std::make_shared<PairedBundleServices>();
    services->bundle = Value::dictionary({{"PushSettings", Value::dictionary({{"Topic", Value(std::string("carrier.relay"))}})}});
    // Has to be in place before the controller is created, because the push topic is read through
    // it.
    PhoneServicesInterface::setInstance(services);
    int cellEvents = 0, relayEvents = 0;
    boost::signals2::scoped_connection cell =
        event::entitlements::registered_location_status_changed.connect([&] { ++cellEvents; });
    boost::signals2::scoped_connection relay =
        event::entitlements::registered_location_status_changed_dv.connect([&] { ++relayEvents; });
    controller_ = CarrierEntitlementsControllerDrumvel::createForTests();
    drain();
    EXPECT_EQ(push::PushController::instance()->enabledTopics(), std::vector<std::string>{"carrier.relay"}) << writer_->all();
    // The relay side has its own event. The cellular one must stay silent, or its listeners would
    // react to news about the paired phone.
    send("carrier.relay", update(R"(["provisioning-changed"])"));
    EXPECT_EQ(count("Push message format is valid"), 1u) << writer_->all();
    EXPECT_EQ(relayEvents, 1);
    EXPECT_EQ(cellEvents, 0);
    // Released and drained while the phone services are still installed, so that no queued work
    // looks for them after they are gone.
    controller_.reset();
    drain();
    PhoneServicesInterface::setInstance(nullptr);
}

TEST_F(PushListenerTest, StatusDumpCountsTheTopicsListenedTo) {
    start(Value::dictionary({{"Topic", Value(std::string("carrier.main"))}}));
    // The dump is asked for through the global event, and the number is that of the enabled
    // topics: only the main one, as no type has been subscribed.
    event::global::dumpState.fire();
    drain();
    EXPECT_EQ(count("Listening to 1 topic(s)"), 1u) << writer_->all();
}

}  // namespace
}  // namespace entitlements

/*
 * Drives the link preference controller against a fake coexistence server that runs in the same
 * process. Calls go through the controller's serial queue and leave as messages 1 (register), 400
 * (subscribed types) and 401 (connection status). Advice from the server comes back the same way
 * and ends as iRatChange events, which the fixture collects. Since both directions are
 * asynchronous, a test drains after each step before it looks at messages or events, and advances
 * the clock to reach the repeated checks. Two groups without the fixture check the type mapping
 * and the message encoding as plain functions.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Modules/Data/tools/FakeCoexServer.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/qpc/Testing.h"

namespace {

using namespace kestros::qpc;
using namespace std::chrono_literals;
using Fired = std::tuple<int32_t, int32_t, int32_t>;

class LinkPreferenceTest : public dctxtest::DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        // The transport has to be switched before the server and the controller are created, so
        // that both ends use it.
        kestros::qpc::testing::useInProcessTransport(true);
        server_ = FakeCoexServer::start(DataiRatClient::kServiceName);
        ASSERT_TRUE(server_);
        // The listener is connected before the controller exists, so an early event would not be
        // lost. A tuple holds application type, link and reason in that order.
        fired_ = event::data::iRatChange.connect([this](int32_t a, int32_t l, int32_t r) { events_.emplace_back(a, l, r); });
        controller_ = DataiRatController::create(kestros::dispatch::Queue::createSerial("test.data"));
        drain();
    }
    void TearDown() override {
        fired_.disconnect();
        // The controller is shut down before its server stops, and the drain lets leftover work
        // finish before the transport is switched back.
        if (controller_) controller_->shutdown();
        controller_.reset();
        server_->stop();
        server_.reset();
        drain();
        kestros::qpc::testing::useInProcessTransport(false);
        DataContextsTest::TearDown();
    }
    // The _sync methods expect to run on the controller's queue. Draining before the return means
    // that work has finished, so callers may capture locals by reference.
    void onQueue(std::function<void()> f) {
        controller_->execute(std::move(f));
        drain();
    }
    // The entries of the last received message with that id.
    qpc_object_t lastList(uint64_t id) {
        // The search runs from the newest message back, because a resend leaves older messages
        // with the same id in the list.
        auto all = server_->received();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (qpc_dictionary_get_uint64(*it, "kMessageId") == id) {
                return qpc_dictionary_get_array(qpc_dictionary_get_dictionary(*it, "kMessageArgs"), "kCXOApplicationTypeList");
            }
        }
        return nullptr;
    }
    // Reports the voice connection with the same transport in both places, which makes the
    // controller send a message 401.
    void voiceOn(int32_t transport) {
        onQueue([&] { controller_->reportConnStatus_sync(kDataConnectionIM, transport, transport, "iw5"); });
    }
    std::vector<Fired> takeEvents() {
        drain();
        // Taking the list also empties it, so each call returns just the events since the previous
        // one.
        return std::exchange(events_, {});
    }

    std::shared_ptr<FakeCoexServer> server_;
    std::shared_ptr<DataiRatController> controller_;
    std::vector<Fired> events_;
    boost::signals2::connection fired_;
};

TEST_F(LinkPreferenceTest, RegistersAsKindSevenAndSendsAChangedSubscriptionOnce) {
    // Creating the controller has already registered it: no test step asked for this message.
    ASSERT_EQ(server_->receivedIds(), std::vector<uint64_t>{1});
    qpc_object_t reg = server_->received()[0];
    EXPECT_EQ(qpc_dictionary_get_uint64(qpc_dictionary_get_dictionary(reg, "kMessageArgs"), "kCXNRegisterProcess_ProcessId"), 7u);
    // The types are given as 1, 0, 3, yet voice is found at index 1 below. The entries go out by
    // ascending type: 0, then 1.
    DataiRatController::LineTypes types{{1, 0}, {0, 0}, {3, 0}};
    onQueue([&] { controller_->subscribeLineTypes_sync(types); });
    // The second call brings the same set, so it ends in a log line and message 400 goes out once.
    onQueue([&] { controller_->subscribeLineTypes_sync(types); });
    EXPECT_EQ(server_->receivedIds(), (std::vector<uint64_t>{1, 400}));
    EXPECT_TRUE(logged("Subscribe app Types not changed"));
    qpc_object_t list = lastList(400);
    ASSERT_EQ(qpc_array_get_count(list), 2u);  // type 3 is kept but not sent
    qpc_object_t voice = qpc_array_get_value(list, 1);
    EXPECT_EQ(qpc_dictionary_get_uint64(voice, "kCXOApplicationType"), 1u);
    qpc_object_t policy = qpc_dictionary_get_dictionary(voice, "kCXOPolicyInfo");
    EXPECT_EQ(qpc_dictionary_get_int64(policy, "kCXOPolicyInfoHoAlgorithmType"), 0);
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(policy, "kCXOPolicyInfoServiceType")), Type::UInt64);
    // The subscription carries no link. The link in use travels in message 401.
    EXPECT_FALSE(qpc_dictionary_get_value(voice, "kCXOLinkType"));
}

TEST_F(LinkPreferenceTest, VoiceOnTheOtherLinkFiresAtOnceThenOnABackOffUntilItMoves) {
    voiceOn(kDataContextBB);
    EXPECT_EQ(server_->receivedIds().back(), 401u);
    // An entry is application type, advised link and reason. Link 1 is kDataContextTech, so voice,
    // which is on kDataContextBB, is on the other link.
    server_->notify({{1, 1, 4}});
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 4)});
    EXPECT_TRUE(logged("Firing event 'iRatChange': with params= 1, 1, 4"));
    for (auto delay : {5s, 5s, 10s, 30s, 60s}) {
        // Stopping 1 ms short shows that no event comes early. Counted from the first event, the
        // repeats fall at 5, 10, 20, 50 and 110 seconds.
        advance(delay - 1ms);
        EXPECT_TRUE(takeEvents().empty()) << delay.count();
        advance(1ms);
        EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 4)}) << delay.count();
    }
    // Voice now uses the advised link, so the reason for repeating is gone and the timer must go
    // with it.
    voiceOn(kDataContextTech);
    EXPECT_EQ(qpc_dictionary_get_uint64(qpc_array_get_value(lastList(401), 0), "kCXOLinkType"), 1u);
    advance(120s);
    EXPECT_TRUE(takeEvents().empty());
    // The value starts as true, so a query that did not run would fail the check.
    bool timer = true;
    onQueue([&] { timer = controller_->hasCheckTimer_sync(); });
    EXPECT_FALSE(timer);
}

TEST_F(LinkPreferenceTest, TheCheckDelayStopsGrowingAtFiveMinutes) {
    voiceOn(kDataContextBB);
    server_->notify({{1, 1, 2}});
    takeEvents();
    // The seven delays add up to 470 seconds and give one event each. The next step would double
    // 240 to 480, but the limit makes it 300.
    advance(5s + 5s + 10s + 30s + 60s + 120s + 240s);
    EXPECT_EQ(takeEvents().size(), 7u);
    advance(300s);
    EXPECT_EQ(takeEvents().size(), 1u);
    advance(300s);
    EXPECT_EQ(takeEvents().size(), 1u);
}

TEST_F(LinkPreferenceTest, DataChangesPassOnAndRepeatsFireNothing) {
    // Data fires on a change of advice without a reported connection. Type 0 is not critical, so
    // no repeated check follows.
    server_->notify({{0, 1, 0}});
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(0, 1, 0)});
    server_->notify({{0, 1, 0}});
    EXPECT_TRUE(takeEvents().empty());
    voiceOn(kDataContextTech);
    server_->notify({{1, 1, 0}});
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 0)});  // changed from unknown
    server_->notify({{1, 1, 0}});
    EXPECT_TRUE(takeEvents().empty());  // already on it
    int32_t link = -1;
    onQueue([&] { link = controller_->getiRatAppLinkType_sync(1); });
    EXPECT_EQ(link, kDataContextTech);
}

TEST_F(LinkPreferenceTest, MalformedEntriesAreDroppedWithTheirLogLine) {
    qpc_object_t list = qpc_array_create();
    qpc_object_t missing = qpc_dictionary_create();
    // This entry has a type and a link but no reason, and it is dropped whole. The string below it
    // is the second malformed entry.
    qpc_dictionary_set_uint64(missing, "kCXOApplicationType", 0);
    qpc_dictionary_set_uint64(missing, "kCXOLinkType", 0);  // no reason code: not "prefers cellular"
    qpc_array_append_value(list, missing);
    qpc_array_append_value(list, qpc_string_create("junk"));
    server_->notifyRaw(list);
    // These entries are complete but out of range. The type is checked first, so 3 and 7 count
    // there, and only {1, 2, 0} gets as far as the link check. That explains the counts of 2 and
    // 1.
    server_->notify({{3, 0, 0}, {1, 2, 0}, {7, 9, 9}});
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(logged("Dropped 2 malformed link preference entries"));
    EXPECT_EQ(loggedCount("ASSERT msg->fAppType < kiRatTypeTotal"), 2u);
    EXPECT_EQ(loggedCount("ASSERT msg->fLinkeType < kDataContextUnknown"), 1u);
    int32_t link = -1;
    // The malformed entry named link 0 for this type. The answer is still unknown, so nothing of
    // it was kept.
    onQueue([&] { link = controller_->getiRatAppLinkType_sync(0); });
    EXPECT_EQ(link, kDataContextUnknown);
}

TEST_F(LinkPreferenceTest, AnInterruptionRegistersAgainAndResendsTheState) {
    onQueue([&] { controller_->subscribeLineTypes_sync({{0, 0}, {1, 0}}); });
    voiceOn(kDataContextBB);
    ASSERT_EQ(server_->receivedIds(), (std::vector<uint64_t>{1, 400, 401}));
    // The lost client knew both the subscription and the status. The controller has to repeat them
    // after registering anew, in the same order 1, 400, 401.
    server_->dropClients();
    drain();
    EXPECT_TRUE(logged("Connection interrupted"));
    EXPECT_EQ(server_->receivedIds(), (std::vector<uint64_t>{1, 400, 401, 1, 400, 401}));
    EXPECT_EQ(server_->clientCount(), 1u);
}

TEST_F(LinkPreferenceTest, LowPowerHoldsTheEventsUntilItEnds) {
    voiceOn(kDataContextBB);
    event::global::enterLowPower.fire();
    drain();
    // The advice is recorded even though no event goes out. That is why leaving low power fires it
    // below without a new message from the server.
    server_->notify({{1, 1, 4}});
    advance(30s);
    EXPECT_TRUE(takeEvents().empty());
    event::global::exitLowPower.fire();
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 4)});
    advance(5s);
    EXPECT_EQ(takeEvents().size(), 1u);  // the back-off starts again from its first delay
}

TEST_F(LinkPreferenceTest, WifiNeedsThePolicyOfTheApplicationsConnection) {
    voiceOn(kDataContextBB);
    // The first argument is a mask of connections, so the policy for IM is withdrawn here for the
    // application type behind it.
    event::data::TechPolicyChanged.fire(1u << kDataConnectionIM, false);
    drain();
    server_->notify({{1, 1, 0}});
    EXPECT_EQ(takeEvents().size(), 1u);  // the change itself
    // With the policy in place this minute would have brought repeats at 5, 10, 20 and 50 seconds.
    // Without it there are none, and giving it back triggers a look at once.
    advance(60s);
    EXPECT_TRUE(takeEvents().empty());
    event::data::TechPolicyChanged.fire(1u << kDataConnectionIM, true);
    EXPECT_EQ(takeEvents().size(), 1u);
}

TEST_F(LinkPreferenceTest, OnlyCriticalTypesWithARecordTakeAPolicyChange) {
    // Three reasons to skip a change: voice has no record until a status is reported, the second
    // mask is empty, and bootstrap belongs to type 3, which is not critical.
    event::data::TechPolicyChanged.fire(1u << kDataConnectionIM, false);  // no record for voice yet
    event::data::TechPolicyChanged.fire(0u, false);
    event::data::TechPolicyChanged.fire(1u << kDataConnectionBootstrap, false);
    drain();
    EXPECT_FALSE(logged("iWLanPolicy value"));
    voiceOn(kDataContextBB);
    event::data::TechPolicyChanged.fire((1u << kDataConnectionIM) | (1u << kDataConnectionEm), false);
    drain();
    // Both kinds are voice: the one record takes the change twice.
    EXPECT_EQ(loggedCount("iWLanPolicy value for critical appType 1 changed to false"), 2u);
}

TEST_F(LinkPreferenceTest, OnlyAChangedWifiFeatureRestartsTheCheck) {
    voiceOn(kDataContextBB);
    server_->notify({{1, 1, 4}});
    EXPECT_EQ(takeEvents().size(), 1u);
    // The timer can be queried on the controller's queue only, so the flag is filled in there and
    // returned after the drain.
    auto timer = [&] {
        bool t = false;
        onQueue([&] { t = controller_->hasCheckTimer_sync(); });
        return t;
    };
    ASSERT_TRUE(timer());
    event::data::ImsFeatureChanged.fire(true, false);  // the Wi-Fi feature was already off
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(timer()) << "an unchanged value leaves the check running";
    event::data::ImsFeatureChanged.fire(false, true);  // Wi-Fi on: the link is looked at again at once
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 4)});
    event::data::ImsFeatureChanged.fire(true, true);  // only the Wi-Fi value counts
    EXPECT_TRUE(takeEvents().empty());
    // The arguments are numbers: the true passed before counts as 1. Going from 1 to 5 is
    // therefore a change although Wi-Fi was on both times.
    event::data::ImsFeatureChanged.fire(0, 5);  // another Wi-Fi mask: looked at again
    EXPECT_EQ(takeEvents(), std::vector<Fired>{Fired(1, 1, 4)});
    event::data::ImsFeatureChanged.fire(true, false);  // Wi-Fi off: the check stops, nothing is evaluated
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_FALSE(timer());
    advance(120s);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(LinkPreferenceTest, AConnectionsLinkIsItsApplicationTypesAdvice) {
    EXPECT_EQ(getiRatAppLinkTypeForConnection(controller_.get(), kDataConnectionIM), kDataContextUnknown)
        << "nothing advised before the coexistence service speaks";
    // One piece of advice for type 1 answers for both IM and emergency connections. Internet
    // belongs to type 0, which got none, and a missing controller also gives unknown.
    server_->notify({{1, 1, 0}});
    drain();
    EXPECT_EQ(getiRatAppLinkTypeForConnection(controller_.get(), kDataConnectionIM), kDataContextTech);
    EXPECT_EQ(getiRatAppLinkTypeForConnection(controller_.get(), kDataConnectionEm), kDataContextTech);
    EXPECT_EQ(getiRatAppLinkTypeForConnection(controller_.get(), kDataConnectionInternet), kDataContextUnknown);
    EXPECT_EQ(getiRatAppLinkTypeForConnection(controller_.get(), kDataConnectionBootstrap), kDataContextUnknown);
    EXPECT_EQ(getiRatAppLinkTypeForConnection(nullptr, kDataConnectionIM), kDataContextUnknown);
}

TEST(IRatMappingTest, EveryValueHasAnApplicationTypeAndOnlyVoiceAndRelayAreCritical) {
    // The raw numbers pin the edges of the mapping: 19 and 21 give 3 while 20 between them gives
    // 0. Values outside the range, such as 1000 and -1, fall to 3.
    struct Case {
        int32_t connection, app;
    } forward[] = {{0, 0}, {16, 0}, {17, 1}, {18, 1}, {19, 3}, {20, 0}, {21, 3}, {22, 3}, {1000, 3}, {-1, 3}};
    for (const Case& c : forward) EXPECT_EQ(contextTypeToIRatCategory(c.connection), c.app) << c.connection;
    // The way back is not an inverse. Several connections share type 0, so it gives
    // kDataConnectionTotal, meaning no single connection, and among these types just voice has one
    // of its own.
    struct Back {
        int32_t app, connection;
    } back[] = {{0, kDataConnectionTotal}, {1, kDataConnectionIM}, {2, kDataConnectionTotal}, {3, kDataConnectionTotal},
                {7, kDataConnectionTotal}};
    for (const Back& b : back) EXPECT_EQ(iRatCategoryToContextType(b.app), b.connection) << b.app;
    for (int32_t app : {0, 3, 4, -1}) EXPECT_FALSE(isCriticalIRatAppType(app)) << app;
    for (int32_t app : {1, 2}) EXPECT_TRUE(isCriticalIRatAppType(app)) << app;
}

TEST(IRatMessageEncodingTest, EntriesCarryOnlyTheFieldsThatAreSet) {
    // The value -1 marks a field as not set.
    auto make = [](int32_t app, int32_t algorithm, int32_t service) {
        auto m = std::make_shared<IRatMessage>();
        m->fAppType = app;
        m->fHoAlgorithmType = algorithm;
        m->fServiceType = service;
        return std::shared_ptr<const IRatMessage>(m);
    };
    // The first entry has no type and is left out entirely, so two of the three are encoded and
    // voice moves to index 0.
    qpc_object_t m = DataiRatClient::encodeListMessage(400, {make(-1, 0, 0), make(1, 5, -1), make(0, -1, -1)});
    EXPECT_EQ(qpc_dictionary_get_uint64(m, "kMessageId"), 400u);
    qpc_object_t list = qpc_dictionary_get_array(qpc_dictionary_get_dictionary(m, "kMessageArgs"), "kCXOApplicationTypeList");
    ASSERT_EQ(qpc_array_get_count(list), 2u);
    qpc_object_t policy = qpc_dictionary_get_dictionary(qpc_array_get_value(list, 0), "kCXOPolicyInfo");
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(policy, "kCXOPolicyInfoHoAlgorithmType")), Type::Int64);
    // The key is there because the algorithm is set, yet the value expected in the message is 0,
    // not the 5 given above.
    EXPECT_EQ(qpc_dictionary_get_int64(policy, "kCXOPolicyInfoHoAlgorithmType"), 0);
    EXPECT_FALSE(qpc_dictionary_get_value(policy, "kCXOPolicyInfoServiceType"));
    // With neither field set the policy dictionary is left out altogether instead of being sent
    // empty.
    EXPECT_FALSE(qpc_dictionary_get_value(qpc_array_get_value(list, 1), "kCXOPolicyInfo"));
    // When the one entry has no type, the message is still built, with an empty list.
    qpc_object_t empty = DataiRatClient::encodeListMessage(401, {make(-1, 1, 1)});
    EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(qpc_dictionary_get_dictionary(empty, "kMessageArgs"),
                                                           "kCXOApplicationTypeList")),
              0u);
}

TEST(IRatMappingTest, ConnectionTypesMapToApplicationTypes) {
    // This repeats part of the number table with named constants, so renumbering a constant would
    // show up here or there.
    struct Case {
        int32_t connection, app;
    } cases[] = {{kDataConnectionIM, 1}, {kDataConnectionEm, 1}, {kDataConnectionBootstrap, 3},
                 {kDataConnectionInternet, 0}, {kDataConnectionUT, 0}, {kDataConnectionBootstrapRoamingInternetBypass, 3}};
    for (const Case& c : cases) EXPECT_EQ(contextTypeToIRatCategory(c.connection), c.app) << c.connection;
    EXPECT_EQ(iRatCategoryToContextType(1), kDataConnectionIM);
    EXPECT_EQ(iRatCategoryToContextType(2), kDataConnectionTotal);
}

}  // namespace

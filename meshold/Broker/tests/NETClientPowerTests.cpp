// A broker's sleep assertions and power nap on the manual clock: the platform assertions its
// endpoints hold, their 255/0 switching and timeout, the dark-wake assertion, and the coalesced
// power-nap activity of conditional connections.

#include <gtest/gtest.h>

#include "BrokerTestSupport.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/metrics/Metrics.h"
#include "meshold/Broker/NETClientConnection.h"
#include "kestros/net/ConnectionPath.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace brokertest;
using namespace std::chrono_literals;
namespace device = kestros::device;
namespace net = kestros::net;

// A client connected with this entitlement gets its power-nap activity scheduled; the test that
// connects without it sees the request refused in the log and nothing registered.
constexpr const char* kPowerNapEntitlement = "com.quillon.private.dark-wake-network-reachability";
// Nanoseconds in a second. Start offsets and durations below are written in seconds and multiplied
// by this, so 10 becomes 10'000'000'000.
constexpr int64_t kSecond = 1'000'000'000;

// Fixture for tests that read the power assertions through free functions. That state belongs to
// the process rather than to a broker, so it has to be emptied around each test.
class ClientPowerTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // Some tests check that there are no assertions, or exactly one, so an entry left behind
        // by an earlier test would make them fail.
        device::resetPowerAssertionsForTests();
    }
    void TearDown() override {
        // The reverse of the order in SetUp: this fixture's own state goes first, the base
        // fixture's last.
        device::resetPowerAssertionsForTests();
        BrokerTest::TearDown();
    }
    // An endpoint of the broker with parameters that allow power nap or not.
    std::shared_ptr<NETHelperEndpoint> endpoint(const std::shared_ptr<NETClient>& broker, uint64_t id, bool powerNap,
                                                bool add = true) {
        // The endpoint is created for the broker, but with add false it never enters the broker's
        // endpoint table. A test uses that gap to show that being created for a broker does not
        // give an endpoint the right to hold its assertions.
        auto e = NETHelperEndpoint::create(broker, id);
        auto parameters = net::nw_parameters_create();
        // During a dark wake, this flag decides whether a hold by the endpoint also takes the
        // BackgroundTask assertion besides the idle-sleep one.
        parameters->powerNap = powerNap;
        e->setNetworkParameters(parameters);
        if (add) broker->addEndpoint(e);
        return e;
    }
    // A conditional connection's window, in seconds from now.
    std::shared_ptr<NETHelperEndpoint> conditional(const std::shared_ptr<NETClient>& broker, uint64_t id, int64_t start,
                                                   int64_t end, bool passive = false) {
        // The endpoint comes back already added and with power nap allowed; the conditional part
        // is set afterwards on a copy of its parameters, which then replaces the first set.
        auto e = endpoint(broker, id, true);
        auto parameters = net::nw_parameters_copy(e->networkParameters());
        parameters->conditionalConnection = true;
        parameters->conditionalConnectionPassive = passive;
        // Start is measured from the moment of this call, so windows built after the clock has
        // advanced are shifted by that much. With start 10 and end 110 the window opens 10 s from
        // now and lasts 100 s.
        parameters->startTime = net::dispatchWallTimeNow(start * kSecond);
        // The subtraction is signed and the cast is not, so end must not lie before start: a
        // negative length would wrap to a huge duration.
        parameters->duration = uint64_t((end - start) * kSecond);
        e->setNetworkParameters(parameters);
        return e;
    }
    // Returns a copy of the first assertion of that type, or nothing. The copy is a snapshot: a
    // level changed later does not show in it, which is why the tests ask again after each step.
    static std::optional<device::PowerAssertionInfo> ofType(const char* type) {
        for (const auto& a : device::powerAssertions())
            if (a.type == type) return a;
        return std::nullopt;
    }
};

TEST_F(ClientPowerTest, FirstHoldCreatesTheAssertionAtFullLevelAndTheLastReleaseLowersIt) {
    auto& peer = connect(4101);
    auto first = endpoint(peer.broker, 1, false);
    auto second = endpoint(peer.broker, 2, false);
    // The broker has no assertion until an endpoint asks for one; this first hold both creates it
    // and raises it.
    peer.broker->addSleepAssertEndpoint(first);
    auto held = ofType("PreventUserIdleSystemSleep");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->level, 255);
    EXPECT_EQ(held->timeoutSeconds, 60);
    EXPECT_EQ(held->timeoutAction, "TimeoutActionTurnOff");
    EXPECT_EQ(held->name, "Networking for sampled.4101");
    // Two things keep this one away here: the system capabilities were not set to dark wake, and
    // neither endpoint allows power nap.
    EXPECT_FALSE(ofType("BackgroundTask")) << "not in a dark wake";
    EXPECT_TRUE(logs().contains("creating sleep assertion of type PreventUserIdleSystemSleep"));
    EXPECT_TRUE(logs().contains("enabling sleep assertion"));
    // The dump names an endpoint by the client's pid and the endpoint's id, here 4101 and 1.
    EXPECT_NE(NETClient::getClientDump().find("NETHelperEndpoint 4101.1, preventing sleep"), std::string::npos);

    // The second endpoint joins before the first leaves, so the number of holders goes 1, 2, 1 and
    // never touches zero; the level must therefore stay at 255.
    peer.broker->addSleepAssertEndpoint(second);
    peer.broker->removeSleepAssertEndpoint(first);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 255);
    peer.broker->removeSleepAssertEndpoint(second);
    auto lowered = ofType("PreventUserIdleSystemSleep");
    ASSERT_TRUE(lowered) << "lowered, not released";
    EXPECT_EQ(lowered->level, 0);
    // The same id as in the first snapshot shows that the assertion was kept and switched down,
    // not replaced by a new one.
    EXPECT_EQ(lowered->id, held->id);

    // Taken again: the same assertion is raised, and left alone it times out after 60 s.
    peer.broker->addSleepAssertEndpoint(first);
    // A size of one rules out that a second assertion was created beside the lowered one.
    EXPECT_EQ(device::powerAssertions().size(), 1u);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 255);
    // Nobody released the hold: the first endpoint still has it, and the level drops purely
    // because the timeout of 60 s has passed on the manual clock.
    clock().advance(60s);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 0);
}

TEST_F(ClientPowerTest, PowerNapEndpointHoldsTheDarkWakeAssertionToo) {
    // Set before the holds are taken, because a hold taken outside a dark wake creates no
    // BackgroundTask assertion.
    device::setCurrentSystemCapabilities(device::kSystemCapabilitiesDarkWake);
    auto& peer = connect(4101);
    auto plain = endpoint(peer.broker, 1, false);
    auto nap = endpoint(peer.broker, 2, true);
    peer.broker->addSleepAssertEndpoint(plain);
    peer.broker->addSleepAssertEndpoint(nap);
    // A power-nap endpoint counts among the ordinary holders as well, so this set has two members
    // although one of them also holds the dark-wake assertion.
    EXPECT_EQ(peer.broker->sleepAssertEndpoints()->size(), 2u);
    EXPECT_EQ(ofType("BackgroundTask")->level, 255);
    EXPECT_EQ(ofType("BackgroundTask")->name, "Networking for sampled.4101");
    EXPECT_TRUE(logs().contains("enabling darkwake sleep assertion"));

    // The last dark-wake endpoint goes, a sleep endpoint stays: only the dark-wake one is lowered.
    peer.broker->removeSleepAssertEndpoint(nap);
    EXPECT_EQ(ofType("BackgroundTask")->level, 0);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 255);
    // The first count is the remaining ordinary holder, the second the dark-wake holders, now
    // none. Each assertion follows its own count, so one goes to 0 while the other stays at 255.
    EXPECT_TRUE(logs().contains("disabling sleep assertion if necessary, endpoints/darkwake endpoints: 1/0, forced: false"));
}

TEST_F(ClientPowerTest, SuspensionLowersBothWhileEndpointsStillHoldThemAndResumingRaisesThem) {
    device::setCurrentSystemCapabilities(device::kSystemCapabilitiesDarkWake);
    auto& peer = connect(4101);
    auto nap = endpoint(peer.broker, 2, true);
    peer.broker->addSleepAssertEndpoint(nap);
    peer.broker->setSuspended(true);
    // Both counts are still 1, so an ordinary release would lower nothing; the forced flag is what
    // brings both levels down.
    EXPECT_TRUE(logs().contains("endpoints/darkwake endpoints: 1/1, forced: true"));
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 0);
    EXPECT_EQ(ofType("BackgroundTask")->level, 0);
    // The hold survives the suspension. That is how resuming can raise both levels again without
    // the endpoint asking a second time.
    EXPECT_EQ(peer.broker->sleepAssertEndpoints()->size(), 1u);
    peer.broker->setSuspended(false);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 255);
    EXPECT_EQ(ofType("BackgroundTask")->level, 255);
}

TEST_F(ClientPowerTest, EndpointOfAnotherBrokerChangesNothing) {
    auto& peer = connect(4101);
    auto& other = connect(4102);
    auto foreign = endpoint(other.broker, 1, true);
    peer.broker->addSleepAssertEndpoint(foreign);
    // This endpoint was created for the right broker but not added to it, and it is turned away
    // like the one from another broker.
    peer.broker->addSleepAssertEndpoint(endpoint(peer.broker, 7, false, /*add=*/false));
    EXPECT_TRUE(device::powerAssertions().empty());
    // Null, not an empty set: the set does not exist until a hold is accepted. Once it exists it
    // stays, even when its last member leaves, so callers have to expect both forms.
    EXPECT_EQ(peer.broker->sleepAssertEndpoints(), nullptr);
    EXPECT_TRUE(logs().contains("Endpoint that isn't ours is trying to take sleep assertion"));
}

TEST_F(ClientPowerTest, AFailedCreationIsLoggedAndRetriedByTheNextHold) {
    auto& peer = connect(4101);
    auto first = endpoint(peer.broker, 1, false);
    auto second = endpoint(peer.broker, 2, false);
    // The argument is the number of creations that fail. With 1, the first hold meets the failure
    // and the next attempt goes through.
    device::failPowerAssertionCreationsForTests(1);
    peer.broker->addSleepAssertEndpoint(first);
    EXPECT_TRUE(device::powerAssertions().empty());
    EXPECT_TRUE(logs().contains("failed to create the power assertion of type PreventUserIdleSystemSleep"));
    // Another endpoint's hold is enough to trigger the new attempt; the first one neither releases
    // nor asks again.
    peer.broker->addSleepAssertEndpoint(second);
    auto held = ofType("PreventUserIdleSystemSleep");
    ASSERT_TRUE(held) << "created on the next try";
    EXPECT_EQ(held->level, 255);
}

TEST_F(ClientPowerTest, RemovingAnEndpointReleasesItsHoldAndAGoneClientReleasesBoth) {
    device::setCurrentSystemCapabilities(device::kSystemCapabilitiesDarkWake);
    auto& peer = connect(4101);
    auto nap = endpoint(peer.broker, 1, true);
    peer.broker->addSleepAssertEndpoint(nap);
    ASSERT_EQ(ofType("PreventUserIdleSystemSleep")->level, 255);
    // No removeSleepAssertEndpoint call comes before this, so removal itself has to drop the hold
    // and lower both levels.
    peer.broker->removeEndpoint(nap);
    EXPECT_EQ(ofType("PreventUserIdleSystemSleep")->level, 0) << "removal drops the endpoint's hold";
    EXPECT_EQ(ofType("BackgroundTask")->level, 0);
    EXPECT_TRUE(peer.broker->sleepAssertEndpoints()->empty());

    auto again = endpoint(peer.broker, 2, true);
    peer.broker->addSleepAssertEndpoint(again);
    // The two lowered assertions were raised again for the new endpoint. Fresh ones would have
    // made four.
    ASSERT_EQ(device::powerAssertions().size(), 2u);
    // The test gives up its own reference to the endpoint that is still in the broker, so that
    // nothing outside the broker keeps it while the client goes away.
    again.reset();
    // The order matters: the cancelled connection is handled in the first drain, and only then
    // does the test drop its reference to the broker, with a second drain for the work that
    // follows from its end.
    q::qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    peer.broker.reset();
    drain();
    EXPECT_TRUE(device::powerAssertions().empty()) << "the broker's end releases both assertions";
}

TEST_F(ClientPowerTest, AClientThatGoesCancelsItsPowerNapActivity) {
    auto& peer = connect(4101, {kPowerNapEntitlement});
    conditional(peer.broker, 1, 10, 110);
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    // Rescheduling is not immediate: requests are gathered for half a second and then answered
    // with one registration.
    advance(500ms);
    // The activity id ends in the client's name without its pid.
    ASSERT_EQ(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs(),
              std::vector<std::string>{"com.quillon.meshold.powernap.sampled"});
    EXPECT_NE(peer.broker->privateDescription().find(", darkwake-allowed, scheduled PowerNap/"), std::string::npos)
        << peer.broker->privateDescription();
    // The test keeps its reference to the broker, so the activity has to be cancelled by the
    // disconnection and not by the broker being freed. The clock does not move either: nothing
    // waits for another half second.
    q::qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_TRUE(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs().empty());
}

// The start and the end may come from different connections. The starts 10 and 50 give 10, the
// ends 110 and 60 give 60, so one activity covers 10 s to 60 s.
TEST_F(ClientPowerTest, PowerNapCoversTheEarliestStartToTheEarliestEnd) {
    auto& peer = connect(4101, {kPowerNapEntitlement});
    ASSERT_TRUE(peer.broker->hasPowerNapEntitlement());
    conditional(peer.broker, 1, 10, 110);
    conditional(peer.broker, 2, 50, 60);
    // Its times lie before all the others, so if it were counted by mistake the window would
    // become 1 s to 2 s and the delay checked below would be wrong.
    conditional(peer.broker, 3, 1, 2, /*passive=*/true);  // passive: not eligible
    endpoint(peer.broker, 4, true);                         // not conditional
    // All ten requests fall into the same half-second window, which starts with the first and is
    // not restarted by the later ones.
    for (int i = 0; i < 10; ++i) peer.broker->reschedulePowerNapForEligibleEndpoints();
    advance(400ms);
    EXPECT_FALSE(peer.broker->powerNapScheduled()) << "the half-second window is still open";
    advance(100ms);
    EXPECT_TRUE(peer.broker->powerNapScheduled());
    EXPECT_EQ(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs(),
              std::vector<std::string>{"com.quillon.meshold.powernap.sampled"});
    // Ten requests, one registration; at 10 s from the first request's run.
    EXPECT_EQ(logs().count("Scheduled activity: com.quillon.meshold.powernap.sampled, delay: 9s"), 1u);

    // A longer window shows its length in the grace period (length - 600 s): from 10 s to 960 s.
    conditional(peer.broker, 5, 10, 1110);
    // Again the two ends of the window come from different connections: start 10 from endpoint 5,
    // end 960 from endpoint 6. The length is 950 s, and 950 - 600 gives the 350 s of grace period.
    conditional(peer.broker, 6, 50, 960);
    // Endpoints 1 and 2 must go first, as their early ends would otherwise cut the new window
    // short. Endpoints 3 and 4 can stay because they do not count.
    peer.broker->removeEndpoint(peer.broker->endpointForID(1));
    peer.broker->removeEndpoint(peer.broker->endpointForID(2));
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    advance(500ms);
    EXPECT_TRUE(peer.broker->powerNapScheduled());
    EXPECT_TRUE(logs().contains("Scheduled activity: com.quillon.meshold.powernap.sampled, delay: 9s, grace period: 350s"));
}

TEST_F(ClientPowerTest, AnActivityThePowerManagerRefusesIsNotScheduled) {
    auto& peer = connect(4101, {kPowerNapEntitlement});
    conditional(peer.broker, 1, 10, 110);
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    advance(500ms);
    ASSERT_TRUE(peer.broker->powerNapScheduled());

    // The next registration is refused: the earlier activity is cancelled and none takes its place.
    NETPowerManager::failNextActivityCriteriaForTests();
    // A connection from 20 s to 30 s moves the earliest end from 110 s to about 30 s, so the
    // broker has to register a different window, and that registration is the one refused.
    conditional(peer.broker, 2, 20, 30);
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    advance(500ms);
    EXPECT_FALSE(peer.broker->powerNapScheduled());
    // The broker's flag and the power manager's list are checked separately, since a cancelled
    // activity must be gone from both.
    EXPECT_TRUE(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs().empty());
    EXPECT_EQ(peer.broker->privateDescription().find("scheduled PowerNap"), std::string::npos)
        << peer.broker->privateDescription();
}

TEST_F(ClientPowerTest, WithoutTheEntitlementNoActivityIsScheduled) {
    auto& peer = connect(4101);
    conditional(peer.broker, 1, 10, 110);
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    // Twice the half-second window, so a registration that was merely pending would have appeared
    // by now.
    advance(1s);
    EXPECT_FALSE(peer.broker->powerNapScheduled());
    EXPECT_TRUE(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs().empty());
    EXPECT_TRUE(logs().contains("sampled.4101 not allowed to schedule PowerNap"));
}

// The connection endpoint takes the client's statistics messages (40 and 20) to its reporter.
TEST_F(ClientPowerTest, ConnectionSubmitsTheStatisticsItsClientSends) {
    auto& peer = connect(4101);
    auto connection = NETClientConnection::initWithParameters(
        net::nw_parameters_create(), net::nw_endpoint_create_host("relay.example.org", 443), nullptr, nullptr,
        peer.broker, 11, 0);
    ASSERT_TRUE(connection);
    // The statistics messages name their endpoint by id 11, so the connection must be in the
    // broker's table before they are sent.
    peer.broker->addEndpoint(connection);
    // Cleared after the connection is set up, so that the two submissions counted below can only
    // come from the two messages.
    kestros::metrics::recorder().clear();
    std::vector<uint8_t> report(2321, 0);
    // This is the one byte that differs from zero, and it gives the two entries expected in
    // connectionAttemptStatisticsReports.
    report[667] = 2;  // two attempts
    auto tcp = dictionary({{"type", u64(40)}, {"endpoint_id", u64(11)}});
    q::qpc_dictionary_set_data(tcp, "connection_stats_report", report.data(), report.size());
    q::qpc_connection_send_message(peer.connection, tcp);
    auto mptcp = dictionary({{"type", u64(20)}, {"endpoint_id", u64(11)}, {"connected_ifindex", i64(0)}});
    // The messages are handled in the order they were sent, so submission 0 belongs to type 40 and
    // submission 1 to type 20.
    q::qpc_connection_send_message(peer.connection, mptcp);
    drain();
    auto sent = kestros::metrics::recorder().submissions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].metricId, 0x290007u);
    EXPECT_EQ(sent[0].payload["clientIdentifier"], kestros::plist::Value("sampled"));
    EXPECT_EQ(sent[0].payload["connectionAttemptStatisticsReports"].size(), 2u);
    EXPECT_EQ(sent[1].metricId, 0x290004u);
    // The two payloads name the client under different keys, clientIdentifier in the first and
    // clientId here.
    EXPECT_EQ(sent[1].payload["clientId"], kestros::plist::Value("sampled"));
}

}  // namespace

namespace {

// A power-nap connection that runs no timer of its own (its process connected the socket) still
// takes its part of the activity with it when it goes.
TEST_F(ClientPowerTest, APowerNapConnectionWithoutATimerTakesTheActivityWithIt) {
    // The parameters are written out by hand because the fixture's conditional() creates a plain
    // helper endpoint, while this case needs a real connection object. The window is the same 10 s
    // to 110 s.
    auto& peer = connect(4102, {kPowerNapEntitlement});
    auto parameters = net::nw_parameters_create();
    parameters->powerNap = true;
    parameters->conditionalConnection = true;
    parameters->connectedBySocket = true;
    parameters->startTime = net::dispatchWallTimeNow(10 * kSecond);
    parameters->duration = uint64_t(100 * kSecond);
    auto connection = NETClientConnection::initWithParameters(
        parameters, net::nw_endpoint_create_host("tide.harbour.example", 443), nullptr, nullptr, peer.broker, 7,
        trelvo_mach_time_now());
    ASSERT_TRUE(connection);
    // The premise of the test: with no timer on the connection, nothing but its removal can make
    // the broker look at the activity again.
    EXPECT_FALSE(connection->ccTimer()) << "a connected socket runs no power-policy timer";
    peer.broker->addEndpoint(connection);
    peer.broker->reschedulePowerNapForEligibleEndpoints();
    advance(500ms);
    ASSERT_EQ(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs(),
              std::vector<std::string>{"com.quillon.meshold.powernap.sampled"});

    // The connection goes by its client's own request, not by a direct removeEndpoint call, and
    // the test does not ask for a reschedule.
    request(peer, {{"type", u64(5)}, {"endpoint_id", u64(7)}});
    EXPECT_FALSE(peer.broker->endpointForID(7));
    // Removal opens a new half-second window. At 499 ms the old activity is still registered; the
    // next millisecond closes the window, no eligible connection is found and the activity is
    // cancelled.
    advance(499ms);
    EXPECT_TRUE(peer.broker->powerNapScheduled()) << "the half-second window is still open";
    advance(1ms);
    EXPECT_FALSE(peer.broker->powerNapScheduled());
    EXPECT_TRUE(NETPowerManager::sharedPowerManager()->outstandingPowerNapQPCActivityIDs().empty());
}

}  // namespace

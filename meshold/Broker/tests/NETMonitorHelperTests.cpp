// The network monitor: the walk over the descriptions, probes against an HTTP server on
// loopback (redirects refused), stale probe answers, and the results the client hears.

#include <gtest/gtest.h>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Broker/NETMonitorHelper.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
using namespace std::chrono_literals;
namespace net = kestros::net;

namespace {

// Fixture shared by the tests. It keeps one path to interface 5, one loopback server and a list of
// the monitors a test made. The numbers expected in the tests follow from the walk: a monitor
// reports 1000000 plus the index of the description that won, or 0 when none did. With
// descriptions for interfaces 9, 5 and any, interface 5 wins at index 1, so the client hears
// 1000001.
class MonitorHelperTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The interface table is reached through static calls, so it is cleared before the test
        // sets its own path and again in TearDown. Otherwise one test's interfaces would decide
        // the next test's results.
        net::ClientPathEvaluator::resetForTests();
        route(5);
        // The handler looks in statusFor on each request, so a test can fill the map after SetUp.
        // A target that is not in the map answers 200.
        server = std::make_unique<net::LoopbackHttpServer>([this](const net::LoopbackHttpServer::Request& r) {
            net::LoopbackHttpServer::Response response;
            response.status = 200;
            auto it = statusFor.find(r.target);
            if (it != statusFor.end()) response.status = it->second;
            // Only 302 gets a Location header. Any other redirect status, such as the 301 used for
            // /nowhere, goes out without one.
            if (response.status == 302) response.headers.push_back({"Location", server->url("/elsewhere")});
            if (response.status == 204) response.reason = "No Content";
            // The body is 1048576 + 4096 = 1052672 bytes, just over one mebibyte.
            if (r.target == "/large") response.body.assign((size_t(1) << 20) + 4096, 'x');
            return response;
        });
        // The probe's fetch runs its exchange in its own mode on the thread that serves its queue.
        server->schedule(kestros::runloop::RunLoop::current(), "kestros.net.HttpGet");
    }
    void TearDown() override {
        // Some tests destroy their monitor themselves. Membership in allHelpers tells which ones
        // are still live, so none is destroyed twice.
        for (auto& helper : made)
            if (NETMonitorHelper::allHelpers().count(helper)) helper->destroy(false);
        made.clear();
        // Work still queued runs while the server and the interface table exist. The server's
        // handler captures the fixture, so the server goes before the base class is torn down.
        drain();
        server.reset();
        net::ClientPathEvaluator::resetForTests();
        BrokerTest::TearDown();
    }
    // Installs loopback plus one en0 with the given index and makes that index the current one.
    // Calling it again with another index replaces the table, which is how a test moves the path
    // from 5 to 6.
    static void route(uint32_t index) {
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {index, "en0", 1, false, true, 1}},
                                                index);
    }
    // Builds one description in dictionary form. An interface index of 0 or an empty probe URL
    // leaves its key out, so describe(0) has no requirement beyond a satisfied path and serves as
    // the fallback entry in many tests.
    static q::qpc_object_t describe(uint64_t interfaceIndex, const std::string& probe = {}) {
        auto d = q::qpc_dictionary_create();
        if (interfaceIndex) q::qpc_dictionary_set_uint64(d, "interface_index", interfaceIndex);
        if (!probe.empty()) q::qpc_dictionary_set_string(d, "probe_url", probe.c_str());
        return d;
    }
    static q::qpc_object_t array(const std::vector<q::qpc_object_t>& items) {
        auto a = q::qpc_array_create();
        for (const auto& item : items) q::qpc_array_append_value(a, item);
        return a;
    }
    // Builds a monitor and, if construction succeeds, adds it to the peer's broker and to the list
    // TearDown works through. It returns null when construction is refused, hence the ASSERT_TRUE
    // after each call. Nothing is evaluated yet; the test chooses when.
    std::shared_ptr<NETMonitorHelper> create(Peer& peer, uint64_t eid, const std::vector<q::qpc_object_t>& items) {
        auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
        auto endpoint = net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("harbourlight.example", 443));
        auto helper = NETMonitorHelper::initWithEndpoint(endpoint, parameters, array(items), peer.broker, eid);
        if (helper) {
            peer.broker->addEndpoint(helper);
            made.push_back(helper);
        }
        return helper;
    }
    // Picks the monitor results out of everything the peer received, in order of arrival. The
    // messages pile up over a test, so a test that wants to see one stage alone clears
    // peer.received first.
    static std::vector<uint64_t> results(Peer& peer) {
        std::vector<uint64_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == NETMonitorHelper::kMessageMonitorResult)
                out.push_back(q::qpc_dictionary_get_uint64(m, "monitor_result"));
        return out;
    }
    std::unique_ptr<net::LoopbackHttpServer> server;
    std::map<std::string, int> statusFor;
    std::vector<std::shared_ptr<NETMonitorHelper>> made;
};

TEST_F(MonitorHelperTest, TheFirstSatisfiedDescriptionIsReportedOnce) {
    Peer& peer = connect(4401);
    auto helper = create(peer, 3, {describe(9), describe(5), describe(0)});
    ASSERT_TRUE(helper);
    // With no probe URL among its descriptions the monitor may coalesce evaluations. One with a
    // probe URL answers false, even before its first evaluation.
    EXPECT_TRUE(helper->shouldCoalesce());
    helper->evaluate();
    drain();
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000001}));
    // Neither a second evaluation nor an agent change sends anything while the winner stays at
    // index 1. The second of waiting gives a delayed evaluation time to run as well.
    helper->evaluate();
    helper->handleAgentChange(nullptr);
    advance(1s);
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000001}));

    // None satisfied: 0, once.
    auto none = create(peer, 4, {describe(9), describe(8)});
    ASSERT_TRUE(none);
    peer.received.clear();
    none->evaluate();
    none->evaluate();
    drain();
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{0}));
}

// Runs one probe per status, with an unconditional description behind the probed one. A 2xx answer
// selects index 0 and gives 1000000; a redirect or a server error moves the walk on to index 1 and
// gives 1000001.
TEST_F(MonitorHelperTest, ProbeAnswersDecideTheDescription) {
    statusFor = {{"/ok", 200}, {"/empty", 204}, {"/moved", 302}, {"/broken", 500}};
    struct Case {
        const char* target;
        uint64_t result;
    } cases[] = {{"/ok", 1000000}, {"/empty", 1000000}, {"/moved", 1000001}, {"/broken", 1000001}};
    uint64_t eid = 20;
    for (const auto& c : cases) {
        // Each case has its own peer and endpoint ID, so results from an earlier case cannot mix
        // in: the first uses 4430 and ID 21, the second 4431 and ID 22.
        Peer& peer = connect(int(4410 + eid));
        const size_t before = server->requests().size();
        auto helper = create(peer, ++eid, {describe(5, server->url(c.target)), describe(0)});
        ASSERT_TRUE(helper) << c.target;
        EXPECT_FALSE(helper->shouldCoalesce());
        helper->evaluate();
        EXPECT_TRUE(results(peer).empty()) << c.target << ": nothing until the probe answers";
        EXPECT_EQ(helper->lastProbeURL().value_or(""), server->url(c.target));
        drain();
        EXPECT_EQ(results(peer), (std::vector<uint64_t>{c.result})) << c.target;
        // One request: a redirect is not followed.
        EXPECT_EQ(server->requests().size(), before + 1) << c.target;
        // The probe's identity is held only while its answer is awaited.
        EXPECT_FALSE(helper->lastProbeUUID());
    }
    EXPECT_TRUE(logs().contains("NETMonitor got a redirect on probe URL request, not following redirect"));
    EXPECT_EQ(levelOf(logs(), "not following redirect"), TRELVO_LOG_NOTICE) << "info";
    EXPECT_TRUE(logs().contains("NETMonitor received successful probe"));
    EXPECT_TRUE(logs().contains("NETMonitor received unsuccessful probe"));
}

// A body this long must not turn a 200 into a failure. If it did, the fallback would win and the
// result would be 1000001.
TEST_F(MonitorHelperTest, ALargeAnswerCountsByItsStatus) {
    Peer& peer = connect(4407);
    auto helper = create(peer, 3, {describe(5, server->url("/large")), describe(0)});
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000000}));
}

TEST_F(MonitorHelperTest, ARedirectWithoutLocationIsRefusedAndLogged) {
    statusFor = {{"/nowhere", 301}};
    Peer& peer = connect(4408);
    auto helper = create(peer, 3, {describe(5, server->url("/nowhere")), describe(0)});
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000001}));
    EXPECT_TRUE(logs().contains("NETMonitor got a redirect on probe URL request, not following redirect"));
    // The answer's data is logged, not the monitor.
    char self[32];
    // Formats the monitor's own address the way the log line would print it, so that its absence
    // from the log can be checked.
    snprintf(self, sizeof self, "data = %p", (const void*)helper.get());
    EXPECT_FALSE(logs().contains(self));
    EXPECT_TRUE(logs().contains("data = 0x"));
}

// An answer that arrives during suspension is dropped, not kept. Resume leads to a new evaluation
// after 200 ms, which sends a second probe; that is why the server counts two requests for one
// result.
TEST_F(MonitorHelperTest, AProbeAnswerWhileSuspendedWaitsForResume) {
    Peer& peer = connect(4409);
    auto helper = create(peer, 3, {describe(5, server->url("/ok"))});
    ASSERT_TRUE(helper);
    helper->evaluate();
    ASSERT_TRUE(helper->lastProbeUUID());
    peer.broker->setSuspended(true);
    drain();
    EXPECT_TRUE(results(peer).empty());
    EXPECT_TRUE(logs().contains("NETMonitor dropped probe"));
    peer.broker->setSuspended(false);
    helper->resume();
    advance(200ms);
    // The advance only gets the new probe sent on its way; draining lets the exchange with the
    // server finish.
    drain();
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000000}));
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(MonitorHelperTest, DestroyCancelsAPendingEvaluation) {
    Peer& peer = connect(4411);
    auto helper = create(peer, 3, {describe(5)});
    ASSERT_TRUE(helper);
    // A policy change does not evaluate at once. It leaves one coalesced evaluation pending, which
    // destroy has to cancel.
    helper->handlePolicyChange();
    ASSERT_EQ(helper->coalescedEvaluatePending(), 1u);
    helper->destroy(false);
    advance(1s);
    EXPECT_TRUE(results(peer).empty());

    // Nor does a probe answer that comes back after destroy.
    auto probing = create(peer, 4, {describe(5, server->url("/ok"))});
    ASSERT_TRUE(probing);
    probing->evaluate();
    ASSERT_TRUE(probing->lastProbeUUID());
    probing->destroy(false);
    drain();
    EXPECT_TRUE(results(peer).empty());
    EXPECT_FALSE(logs().contains("NETMonitor received valid probe"));
}

TEST_F(MonitorHelperTest, AProbeIsLoggedOutAndBack) {
    Peer& peer = connect(4412);
    auto helper = create(peer, 3, {describe(5, server->url("/ok"))});
    ASSERT_TRUE(helper);
    helper->evaluate();
    ASSERT_TRUE(helper->lastProbeUUID());
    // Taken as text before the drain, because the monitor forgets the UUID once the answer has
    // been handled.
    const std::string uuid = helper->lastProbeUUID()->string();
    drain();
    EXPECT_TRUE(logs().contains("NETMonitor sending out probe " + uuid + " to " + server->url("/ok") +
                                " for description 0"));
    EXPECT_TRUE(logs().contains("NETMonitor received response for probe " + uuid + " to " + server->url("/ok") +
                                " for description 0: data = 0x"));
    EXPECT_TRUE(logs().contains("NETMonitor received valid probe " + uuid));
    EXPECT_TRUE(logs().contains("NETMonitor received successful probe " + uuid));
}

TEST_F(MonitorHelperTest, AnUnsatisfiedPathForgetsTheProbeAndTheStates) {
    Peer& peer = connect(4413);
    auto helper = create(peer, 3, {describe(5, server->url("/ok")), describe(0)});
    ASSERT_TRUE(helper);
    helper->evaluate();
    ASSERT_TRUE(helper->lastProbeUUID());
    // The route goes while the probe is out: the walk starts over, the answer is stale.
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}}, 0);
    // The unconditional description at index 1 does not win here, since it too needs a satisfied
    // path. The client therefore hears 0 and not 1000001.
    helper->evaluate();
    EXPECT_FALSE(helper->lastProbeUUID());
    EXPECT_FALSE(helper->lastProbeURL());
    for (const auto& d : helper->networkDescriptionArray())
        EXPECT_NE(d->state(), NETNetworkDescription::kStateMustProbe);
    drain();
    EXPECT_TRUE(logs().contains("NETMonitor received stale probe"));
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{0}));
}

TEST_F(MonitorHelperTest, ConstructionFailuresAreLoggedAndRegisterNothing) {
    Peer& peer = connect(4414);
    const auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    const auto endpoint = net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("harbourlight.example", 443));
    // Baseline for each row: a refused construction must leave the set of live monitors at the
    // same size.
    const size_t live = NETMonitorHelper::allHelpers().size();
    struct Case {
        const char* what;
        q::qpc_object_t endpoint, parameters, descriptions;
        uint64_t eid;
        const char* line;
    } cases[] = {
        {"no parameters", endpoint, nullptr, array({describe(5)}), 7, "called with null parametersDictionary"},
        {"no descriptions", endpoint, parameters, nullptr, 7, "called with null networkDescriptionArray"},
        {"id refused", endpoint, parameters, array({describe(5)}), 0, "super initWithClient:endpointID: failed"},
        {"bad endpoint", BrokerTest::dictionary({{"kind", str("nothing")}}), parameters, array({describe(5)}), 8,
         "nw_endpoint_create_from_dictionary failed"},
        {"bad parameters", endpoint, str("fast"), array({describe(5)}), 9, "nw_parameters_create_from_dictionary failed"},
        {"bad description", endpoint, parameters, array({describe(5), str("wifi")}), 10,
         "network description conversion failed at index 1"},
    };
    // The log is not cleared between rows, so each row expects a text of its own that an earlier
    // row cannot have produced.
    for (const auto& c : cases) {
        EXPECT_FALSE(NETMonitorHelper::initWithEndpoint(c.endpoint, c.parameters, c.descriptions, peer.broker, c.eid))
            << c.what;
        EXPECT_TRUE(logs().contains(c.line)) << c.what;
        EXPECT_EQ(NETMonitorHelper::allHelpers().size(), live) << c.what;
    }
}

// Both descriptions name the same URL. Once it has failed for the first, the second is neither
// probed nor passed over, so the client hears nothing, not even 0. A further evaluation straight
// away sends no new request either.
TEST_F(MonitorHelperTest, ASecondDescriptionWithTheFailedProbeURLWaits) {
    statusFor = {{"/broken", 500}};
    Peer& peer = connect(4402);
    auto helper = create(peer, 3, {describe(5, server->url("/broken")), describe(5, server->url("/broken"))});
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    EXPECT_TRUE(results(peer).empty());
    EXPECT_EQ(server->requests().size(), 1u);
    helper->evaluate();
    drain();
    EXPECT_TRUE(results(peer).empty());
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(MonitorHelperTest, AnInterfaceChangeDuringAProbeMakesItsAnswerStale) {
    Peer& peer = connect(4403);
    auto helper = create(peer, 3, {describe(0, server->url("/ok"))});
    ASSERT_TRUE(helper);
    helper->evaluate();
    // Copied, because the evaluation after the interface change replaces the monitor's current
    // UUID.
    const auto first = helper->lastProbeUUID();
    ASSERT_TRUE(first);
    // A probing monitor evaluates an interface change at once.
    route(6);
    helper->handleInterfaceChangeArray({});
    ASSERT_TRUE(helper->lastProbeUUID());
    EXPECT_NE(*helper->lastProbeUUID(), *first);
    drain();
    EXPECT_TRUE(logs().contains("NETMonitor received stale probe " + first->string()));
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000000}));
    // Both probes reached the server, but only the answer that matches the current UUID produced a
    // result.
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(MonitorHelperTest, ASuspendedClientIsNotEvaluatedUntilResumed) {
    Peer& peer = connect(4404);
    auto helper = create(peer, 3, {describe(5)});
    ASSERT_TRUE(helper);
    peer.broker->setSuspended(true);
    helper->evaluate();
    helper->handleInterfaceChangeArray({});
    advance(1s);
    EXPECT_TRUE(results(peer).empty());
    peer.broker->setSuspended(false);
    peer.received.clear();
    helper->resume();
    // Pins the delay after resume: nothing at 199 ms, the result at 200 ms.
    advance(199ms);
    EXPECT_TRUE(results(peer).empty());
    advance(1ms);
    EXPECT_EQ(results(peer), (std::vector<uint64_t>{1000000}));
}

// The two monitors have the same parameters and differ only in the power_attached description, so
// that description alone is what makes the second one listen for power changes.
TEST_F(MonitorHelperTest, APowerPreferenceHearsPowerChangesWhateverTheParameters) {
    Peer& peer = connect(4406);
    auto plain = create(peer, 3, {describe(5)});
    auto powered = BrokerTest::dictionary({{"power_attached", u64(1)}});
    auto preferring = create(peer, 4, {describe(5), powered});
    ASSERT_TRUE(plain);
    ASSERT_TRUE(preferring);
    NETPowerManager::sharedPowerManager()->notifyAllClients();
    EXPECT_EQ(plain->coalescedEvaluatePending(), 0u);
    EXPECT_EQ(preferring->coalescedEvaluatePending(), 1u);
    advance(200ms);
    EXPECT_EQ(preferring->coalescedEvaluatePending(), 0u);
    // Destroyed, it hears nothing more.
    preferring->destroy(false);
    NETPowerManager::sharedPowerManager()->notifyAllClients();
    EXPECT_EQ(preferring->coalescedEvaluatePending(), 0u);
    EXPECT_FALSE(NETMonitorHelper::allHelpers().count(preferring));
}

// Goes through the client's request instead of the fixture's create, so it covers the reply, the
// registration in the broker and the first result together. A refused row replies false, registers
// no endpoint and sends no result.
TEST_F(MonitorHelperTest, TheStartRequestRefusesABadDescription) {
    Peer& peer = connect(4405);
    auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    struct Case {
        const char* what;
        uint64_t eid;
        q::qpc_object_t descriptions;
        bool success;
    } cases[] = {
        {"readable", 11, array({describe(5)}), true},
        {"not a dictionary", 12, array({describe(5), str("wifi")}), false},
        {"wrong key type", 13, array({BrokerTest::dictionary({{"interface_index", str("5")}})}), false},
        {"not a URL", 14, array({BrokerTest::dictionary({{"probe_url", str("file:///etc/hosts")}})}), false},
    };
    for (const auto& c : cases) {
        peer.received.clear();
        auto reply = request(peer, {{"type", u64(34)},
                                    {"endpoint_id", u64(c.eid)},
                                    {"parameters", parameters},
                                    {"network_description_array", c.descriptions}});
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(q::qpc_dictionary_get_bool(reply, "success"), c.success) << c.what;
        EXPECT_EQ(bool(peer.broker->endpointForID(c.eid)), c.success) << c.what;
        EXPECT_EQ(results(peer).size(), c.success ? 1u : 0u) << c.what;
    }
    EXPECT_TRUE(logs().contains("network description conversion failed"));
    // Endpoint 11 comes from the one readable row and is still registered after the refusals that
    // followed.
    auto monitor = std::dynamic_pointer_cast<NETMonitorHelper>(peer.broker->endpointForID(11));
    ASSERT_TRUE(monitor);
    const std::string text = monitor->description();
    // A match at position 0 means the text starts with the class name. The later checks keep it on
    // one line without doubled spaces.
    EXPECT_EQ(text.rfind("NETMonitorHelper ", 0), 0u) << text;
    EXPECT_NE(text.find("result: 1000000 endpoint: "), std::string::npos) << text;
    EXPECT_NE(text.find(" descriptions: (<"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
}

}  // namespace

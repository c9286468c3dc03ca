// The connection-less path watch: coalesced evaluation, what is sent and what only stored, and
// its lifecycle through the broker's request.

#include <gtest/gtest.h>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Power/NETPowerManager.h"
#include <filesystem>
#include <fstream>
#include "meshold/Core/meshold_settings.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Broker/NETPathEvaluationHelper.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
using namespace std::chrono_literals;
namespace net = kestros::net;

namespace {

// Drives a path helper through a broker peer and checks which path updates reach the client. A
// simulated default route stands for the network: a test creates a helper, moves the route,
// triggers an evaluation directly or through a change event, then advances the clock and reads the
// messages the peer received. Change events are gathered into one evaluation 200 ms after the
// first, so the clock steps matter. Helpers come from the shared create function, which records
// them for the tear-down. Further tests cover the proxy lookup, the gate, suspension, failed
// construction and the start and removal requests.
class PathEvaluationHelperTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The reset has to come before the route, or it would wipe the interfaces that the route
        // sets. Tests therefore start with interface 5 as the default.
        net::ClientPathEvaluator::resetForTests();
        route(5);
    }
    void TearDown() override {
        // Many tests destroy their helper themselves, so membership in the live set is checked
        // first and destroy is not called a second time on those.
        for (auto& helper : made)
            if (NETPathEvaluationHelper::allHelpers().count(helper)) helper->destroy(false);
        made.clear();
        // One test replaces the pool block with its own. Registering the usual one here keeps that
        // replacement from reaching the next test, even when an assertion ends the test early.
        net::nw_path_register_helper_pool_block(&NETConnectionPool::fillInPoolState);
        net::ClientPathEvaluator::resetForTests();
        BrokerTest::TearDown();
    }
    // The default route through interface index (Wi-Fi) beside loopback.
    static void route(uint32_t index) {
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {index, "en0", 1, false, true, 1}},
                                                index);
    }
    // Builds a helper the way a client request would: parameters travel as a dictionary, and fresh
    // default ones are used when none are wanted. A refused construction returns null and is
    // neither added to the broker nor recorded, so callers assert the result before using it.
    std::shared_ptr<NETPathEvaluationHelper> create(Peer& peer, uint64_t eid, q::qpc_object_t endpoint,
                                                    q::qpc_object_t pathResult = nullptr,
                                                    net::nw_parameters_t wanted = nullptr) {
        auto parameters = net::nw_parameters_copy_dictionary(wanted ? wanted : net::nw_parameters_create());
        auto helper = NETPathEvaluationHelper::initWithEndpoint(endpoint, parameters, pathResult, peer.broker, eid);
        if (helper) {
            peer.broker->addEndpoint(helper);
            made.push_back(helper);
        }
        return helper;
    }
    // A plain host endpoint for tests in which the destination itself does not matter.
    static q::qpc_object_t host() {
        return net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("tidepool.example", 443));
    }
    // The peer may receive other messages as well, so updates are picked out by their type. The
    // result covers everything since received was last cleared, which is why tests clear it before
    // counting again.
    static std::vector<q::qpc_object_t> updates(Peer& peer) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == NETPathEvaluationHelper::kMessagePathUpdate) out.push_back(m);
        return out;
    }
    // Reads the update as a client would, by rebuilding a path from the path_result dictionary and
    // asking that path for its interface.
    static uint64_t interfaceOf(const q::qpc_object_t& update) {
        auto path = net::nw_path_create_from_dictionary(q::qpc_dictionary_get_dictionary(update, "path_result"),
                                                        nullptr, nullptr);
        return net::nw_path_get_interface_index(path);
    }
    // Holds the helpers until the tear-down, so that one a test has let go of can still be
    // destroyed there.
    std::vector<std::shared_ptr<NETPathEvaluationHelper>> made;
};

// The window runs from the first change and later changes do not extend it. They raise the pending
// count but add no evaluation of their own.
TEST_F(PathEvaluationHelperTest, FiveChangesWithinATenthGiveOneEvaluationAtTwoTenths) {
    Peer& peer = connect(4301);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 5u);
    // The first answer is dropped here so that the counts below concern the coalesced evaluation
    // alone.
    peer.received.clear();

    route(6);
    // Changes arrive at 0, 20, 40, 60 and 80 ms, and the clock stands at 100 ms when the loop
    // ends. The 99 ms step then reaches 199 ms, still silent, and one more millisecond reaches 200
    // ms, where the single evaluation runs.
    for (int i = 0; i < 5; ++i) {
        helper->handleInterfaceChangeArray({});
        advance(20ms);
    }
    EXPECT_EQ(helper->coalescedEvaluatePending(), 5u);
    advance(99ms);
    EXPECT_TRUE(updates(peer).empty());
    advance(1ms);
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 6u);
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);

    // Nothing more was scheduled: a later route change stays unseen without a change event.
    route(8);
    advance(1s);
    EXPECT_EQ(updates(peer).size(), 1u);
    // An equal path is not sent again.
    route(6);
    // The route is back at 6, the interface of the last path sent. The move to 8 was never
    // evaluated, so the helper compares 6 with 6 and stays quiet.
    helper->evaluate();
    drain();
    EXPECT_EQ(updates(peer).size(), 1u);
}

// A path marked as waiting is not final, so the client is not told, but the helper remembers it
// and later evaluations are compared with it.
TEST_F(PathEvaluationHelperTest, APathWhoseHelperIsWaitingIsStoredNotSent) {
    Peer& peer = connect(4302);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    // Stands in for the pool's own block and marks every evaluated path as waiting.
    net::nw_path_register_helper_pool_block([](const net::nw_path_t& path) { net::nw_path_set_helper_waiting(path, true); });
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
    ASSERT_TRUE(helper->path());
    EXPECT_TRUE(net::nw_path_is_helper_waiting(helper->path()));
    EXPECT_EQ(net::nw_path_get_interface_index(helper->path()), 5u);

    // Stored all the same: the same path without the wait is no news; a new one is.
    net::nw_path_register_helper_pool_block(&NETConnectionPool::fillInPoolState);
    // The stored path and the new one both use interface 5 and differ in the waiting mark alone.
    // That is no difference worth sending, though the stored path does take over the cleared mark.
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
    EXPECT_FALSE(net::nw_path_is_helper_waiting(helper->path()));
    route(6);
    // A real difference, interface 6 instead of 5, is what finally produces a message. This shows
    // that the silence above came from the comparison and not from a helper that had stopped
    // sending.
    helper->evaluate();
    drain();
    ASSERT_EQ(updates(peer).size(), 1u);
    EXPECT_EQ(interfaceOf(updates(peer)[0]), 6u);
}

// Two helpers share one peer. The first produces a genuine answer, and the second receives that
// answer as what its client already knows, so evaluating to the same path gives nothing to report.
TEST_F(PathEvaluationHelperTest, TheClientsOwnEqualAnswerIsNotSentAndNoEndpointTakesTheDefaultRoute) {
    Peer& peer = connect(4303);
    // What the daemon will answer, handed in as the client's own path result.
    auto probe = create(peer, 8, nullptr);
    // A missing endpoint is accepted at construction: the helper has none, and its evaluation
    // falls back to the default route, interface 5.
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->endpoint());
    probe->evaluate();
    drain();
    auto sent = updates(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(interfaceOf(sent[0]), 5u);
    peer.received.clear();

    // The path result passed here seeds the comparison. Without it this first evaluation would
    // send an update, as the probe's did.
    auto helper = create(peer, 9, nullptr, q::qpc_dictionary_get_dictionary(sent[0], "path_result"));
    ASSERT_TRUE(helper);
    helper->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());
}

// Destroying has to withdraw the evaluation already scheduled, or it would run up to 200 ms later
// for a helper that is gone.
TEST_F(PathEvaluationHelperTest, DestroyCancelsAPendingEvaluationAndLogsTheClient) {
    Peer& peer = connect(4309);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    // Both log lines name the client by the broker's description, so it is taken once and used for
    // the creation and the destruction check.
    const std::string client = peer.broker->description();
    EXPECT_TRUE(logs().contains("Created new NETPathEvaluationHelper: " + client + " to ")) << client;
    helper->handlePolicyChange();
    ASSERT_EQ(helper->coalescedEvaluatePending(), 1u);
    helper->destroy(false);
    EXPECT_TRUE(logs().contains("Destroyed NETPathEvaluationHelper: " + client + " to "));
    // One second is well past the 200 ms delay, so an evaluation that had survived would have
    // shown itself by now.
    advance(1s);
    EXPECT_TRUE(updates(peer).empty());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);
}

// An application bundle in the device root; returns its executable's path.
static std::string makeApplication(const std::string& name, const std::string& identifier) {
    auto folder = kestros::root::path("/Applications/" + name + ".app");
    // The name serves for both the folder and the executable: Lantern gives Lantern.app with a
    // file Lantern inside. The property list ties the two together and carries the identifier that
    // the bundle lookup is expected to find.
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(kestros::plist::writeFile(folder / "Info.plist",
                                          kestros::plist::Value::dictionary(
                                              {{"CFBundleIdentifier", kestros::plist::Value(identifier)},
                                               {"CFBundleExecutable", kestros::plist::Value(name)}}),
                                          kestros::plist::Format::Xml));
    auto executable = folder / name;
    // The file has to exist at the returned path, which is handed to connect as the process's
    // executable.
    std::ofstream(executable) << "#!/bin/sh\n";
    return executable.string();
}

// The rows follow the order of preference: the account ticket, the effective bundle, the bundle of
// the delegated process, then the client's own bundle. When none of these names anything, or the
// parameters do not ask for a gate, no gate is made.
TEST_F(PathEvaluationHelperTest, TheGateTakesTheTicketElseABundleAndTheClientsPathInterface) {
    Peer& owner = connect(4320, {}, "lanternd", makeApplication("Lantern", "com.example.lantern"));
    // This peer is given no executable, so process 4322 has no bundle. It serves both as a client
    // without a name and as a delegated process without one.
    Peer& nameless = connect(4322);
    // The peer itself is not needed, but process 4321 must be known for its bundle to be found in
    // the delegated case.
    connect(4321, {}, "quayd", makeApplication("Quay", "com.example.quay"));
    auto given = net::nw_path_create(net::nw_parameters_create());
    // Interface 6 differs from the default route's 5, so a gate on 6 must have taken its interface
    // from the client's path result.
    given->interfaceIndex = 6;
    const auto pathResult = net::nw_path_copy_dictionary(given);
    struct Case {
        const char* what;
        Peer* peer;
        bool asked;
        std::optional<std::string> ticket, bundle;
        int32_t pid;  // with an effective process UUID
        std::optional<std::string> gateValue;  // none: no gate
    } cases[] = {
        {"ticket", &owner, true, "ticket-7", "com.example.reef", 0, "ticket"},
        {"effective bundle", &owner, true, std::nullopt, "com.example.reef", 0, "com.example.reef"},
        {"bundle of the pid", &owner, true, std::nullopt, std::nullopt, 4321, "com.example.quay"},
        {"client bundle", &owner, true, std::nullopt, std::nullopt, 0, "com.example.lantern"},
        {"a delegated pid without a bundle", &owner, true, std::nullopt, std::nullopt, 4322, "com.example.lantern"},
        {"nothing to name", &nameless, true, std::nullopt, std::nullopt, 0, std::nullopt},
        {"not asked", &owner, false, "ticket-7", "com.example.reef", 0, std::nullopt},
    };
    // Rows get the ids 31 to 37. A new id for each keeps them apart on the broker, where helpers
    // without a gate stay registered until the tear-down.
    uint64_t eid = 30;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->useBriselGate = c.asked;
        if (c.ticket) p->accountTicket = std::make_shared<const kestros::plist::Value>(kestros::plist::Value(*c.ticket));
        p->effectiveBundleId = c.bundle;
        // A delegated process is described by the pid and the effective process UUID together, so
        // both are set or neither is.
        if (c.pid) {
            p->pid = c.pid;
            p->effectiveProcessUUID = kestros::UUID::random();
        }
        auto helper = create(*c.peer, ++eid, host(), pathResult, p);
        ASSERT_TRUE(helper) << c.what;
        auto gate = helper->briselGate();
        // Tells whether a gate was expected at all. The last row has a ticket and a bundle and
        // still gets none, because it did not ask.
        ASSERT_EQ(bool(gate), bool(c.gateValue)) << c.what;
        if (!gate) continue;
        EXPECT_EQ(gate->interface(), 6u) << c.what;
        EXPECT_EQ(gate->delegate(), helper) << c.what;
        // For the ticket row gateValue says merely that a gate must exist; its text is a label and
        // is not compared with the gate's value.
        if (!c.ticket) {
            EXPECT_EQ(gate->value(), kestros::plist::Value(*c.gateValue)) << c.what;
        }
        helper->destroy(false);
        // The local variables keep both the helper and the gate alive, so the empty results show
        // that destroy cuts the link in both directions and not that one of the objects has
        // expired.
        EXPECT_FALSE(helper->briselGate()) << c.what;
        EXPECT_FALSE(gate->delegate()) << c.what;
    }
    drain();
}

// The evaluated path carries the endpoint id and the process id of the client, which is the pair a
// proxy lookup is later found by.
TEST_F(PathEvaluationHelperTest, ThePathCarriesTheHelperClientAndFallbackActivity) {
    Peer& peer = connect(4323);
    auto helper = create(peer, 17, host());
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->helperClientID(), 17u);
    EXPECT_EQ(helper->helperClientPID(), 4323);
    helper->evaluate();
    // The path is read without draining first: evaluate stores its result before it returns, and
    // only the delivery to the peer needs the queue.
    ASSERT_TRUE(helper->path());
    EXPECT_EQ(helper->path()->helperClientId, 17u);
    EXPECT_EQ(helper->path()->helperClientPid, 4323);
    EXPECT_FALSE(helper->path()->fallbackActivity);
    peer.broker->setFallbackConnectionCount(2);
    // The flag belongs to the path and not to the helper, so a changed fallback count shows after
    // the next evaluation.
    helper->evaluate();
    EXPECT_TRUE(helper->path()->fallbackActivity);
    peer.broker->setFallbackConnectionCount(0);
    drain();
}

// Policy, agents, proxy lookup and gate all feed the same coalesced evaluation.
TEST_F(PathEvaluationHelperTest, EachManagersChangeSchedulesOneEvaluationAndNoneAfterDestroy) {
    Peer& peer = connect(4324);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    // Gets the first evaluation out of the way, so that the pending counts below come from the
    // sources alone.
    helper->evaluate();
    drain();
    struct Source {
        const char* what;
        std::function<void()> post;
    } sources[] = {
        {"policy", [] { NETPolicyManager::sharedPolicyManager()->notifyHandlers(); }},
        {"agents", [] { NETAgentManager::sharedAgentManager()->notifyHandlers(nullptr); }},
        {"proxy lookup done", [helper] { helper->proxyLookupComplete(nullptr); }},
        {"gate", [helper] { helper->briselGateChanged(nullptr); }},
    };
    for (const auto& s : sources) {
        s.post();
        EXPECT_EQ(helper->coalescedEvaluatePending(), 1u) << s.what;
        // Running the full 200 ms brings the count back to zero, which lets the next source start
        // from a clean count and be checked for exactly one.
        advance(200ms);
        EXPECT_EQ(helper->coalescedEvaluatePending(), 0u) << s.what;
    }
    helper->destroy(false);
    // The first two sources go through the shared managers, so a count of zero shows that destroy
    // ended those registrations. The other two call the helper directly and would not show that.
    for (size_t i = 0; i < 2; ++i) sources[i].post();
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);
}

// The effective process UUID from the parameters must reach the lookup, since proxy settings can
// be chosen for one application.
TEST_F(PathEvaluationHelperTest, TheLookupGetsTheProcessUUIDAndIsCancelledOnDestroy) {
    Peer& peer = connect(4325);
    ASSERT_TRUE(pvn_get_proxies());
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({{net::kProxiesHTTPEnable, kestros::plist::Value(1)}}));
    drain();
    // The helper makes a lookup when proxies are configured, so the count is checked before the
    // helper is created.
    ASSERT_EQ(pvn_get_proxy_count(), 1);
    auto p = net::nw_parameters_create();
    const auto uuid = kestros::UUID::random();
    p->effectiveProcessUUID = uuid;
    auto helper = create(peer, 7, host(), nullptr, p);
    ASSERT_TRUE(helper);
    auto lookup = helper->proxyLookup();
    ASSERT_TRUE(lookup);
    ASSERT_TRUE(lookup->euuid);
    EXPECT_EQ(0, memcmp(q::qpc_uuid_get_bytes(lookup->euuid), uuid.bytes().data(), 16));
    EXPECT_EQ(lookup->delegate.lock(), helper);
    helper->destroy(false);
    EXPECT_FALSE(helper->proxyLookup());
    // The lookup refers to its delegate weakly. The helper is still held here, so a null result
    // means that destroy cleared the reference.
    EXPECT_FALSE(lookup->delegate.lock());
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({}));
    drain();
}

// Construction can fail at four points, and each has its own log line. A failure must return null
// and leave the set of live helpers as it was.
TEST_F(PathEvaluationHelperTest, ConstructionFailuresAreLoggedAndRegisterNothing) {
    Peer& peer = connect(4326);
    const auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    // The size before the failures is the reference: a helper that registered itself before
    // failing would make the set grow.
    const size_t live = NETPathEvaluationHelper::allHelpers().size();
    struct Case {
        const char* what;
        q::qpc_object_t endpoint, parameters;
        uint64_t eid;
        const char* line;
    } cases[] = {
        {"no parameters", host(), nullptr, 7, "called with null parametersDictionary"},
        {"id refused", host(), parameters, 0, "super initWithClient:endpointID: failed"},
        {"bad endpoint", BrokerTest::dictionary({{"kind", str("nothing")}}), parameters, 8, "nw_endpoint_create_from_dictionary failed"},
        {"bad parameters", host(), str("fast"), 9, "nw_parameters_create_from_dictionary failed"},
    };
    for (const auto& c : cases) {
        // The factory is called directly, with the raw dictionaries of the row, because create
        // would build valid parameters itself.
        EXPECT_FALSE(NETPathEvaluationHelper::initWithEndpoint(c.endpoint, c.parameters, nullptr, peer.broker, c.eid))
            << c.what;
        EXPECT_TRUE(logs().contains(c.line)) << c.what;
        EXPECT_EQ(NETPathEvaluationHelper::allHelpers().size(), live) << c.what;
    }
}

// While the client is suspended neither a direct evaluation nor a change event does anything, not
// even leaving a pending count. Resuming schedules an evaluation with the usual delay and does not
// run it at once.
TEST_F(PathEvaluationHelperTest, ASuspendedClientIsSkippedAndResumeEvaluatesLater) {
    Peer& peer = connect(4304);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    peer.broker->setSuspended(true);
    helper->evaluate();
    helper->handlePolicyChange();
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);
    advance(1s);
    EXPECT_TRUE(updates(peer).empty());
    peer.broker->setSuspended(false);
    peer.received.clear();
    helper->resume();
    // 199 ms is one short of the delay. The next millisecond delivers the first path this client
    // hears, so it counts as news.
    advance(199ms);
    EXPECT_TRUE(updates(peer).empty());
    advance(1ms);
    EXPECT_EQ(updates(peer).size(), 1u);
}

// Also fixes the plain state of a helper: with no proxies configured and no gate asked for, it has
// neither a lookup nor a gate.
TEST_F(PathEvaluationHelperTest, DestroyLeavesTheLiveSetAndStopsEvaluations) {
    Peer& peer = connect(4305);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    EXPECT_TRUE(NETPathEvaluationHelper::allHelpers().count(helper));
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_FALSE(helper->briselGate());
    EXPECT_FALSE(helper->ccTimer());
    helper->destroy(false);
    EXPECT_FALSE(NETPathEvaluationHelper::allHelpers().count(helper));
    // destroy takes the helper off the broker as well as out of the live set, so the endpoint id
    // no longer leads to it.
    EXPECT_FALSE(peer.broker->endpointForID(7));
    const std::string text = helper->description();
    // rfind with position 0 tests for a prefix. The description of a destroyed helper must still
    // be readable, parameters included.
    EXPECT_EQ(text.rfind("NETPathEvaluatorHelper ", 0), 0u) << text;
    EXPECT_NE(text.find("\n\tparameters: "), std::string::npos) << text;
}

// Goes through the broker's message handling instead of calling the factory. The reply's success
// value, the registration under the id and the first update must agree with one another.
TEST_F(PathEvaluationHelperTest, TheStartRequestAnswersByWhetherAHelperWasMade) {
    Peer& peer = connect(4306);
    auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    struct Case {
        const char* what;
        uint64_t eid;
        q::qpc_object_t endpoint;
        bool success;
    } cases[] = {
        {"host endpoint", 11, host(), true},
        {"no endpoint", 12, nullptr, true},
        {"unreadable endpoint", 13, BrokerTest::dictionary({{"kind", str("nothing")}}), false},
        {"id 0", 0, host(), false},
    };
    for (const auto& c : cases) {
        peer.received.clear();
        std::vector<std::pair<const char*, q::qpc_object_t>> entries = {
            {"type", u64(33)}, {"endpoint_id", u64(c.eid)}, {"parameters", parameters}};
        // A missing endpoint is sent as a missing key and not as a null value. Such a request
        // succeeds, whereas an endpoint that is present but unreadable is refused.
        if (c.endpoint) entries.push_back({"network_endpoint", c.endpoint});
        auto reply = request(peer, entries);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(q::qpc_dictionary_get_bool(reply, "success"), c.success) << c.what;
        EXPECT_EQ(bool(peer.broker->endpointForID(c.eid)), c.success) << c.what;
        // Evaluated at once: the client hears its path.
        EXPECT_EQ(updates(peer).size(), c.success ? 1u : 0u) << c.what;
    }
    // The broker's removal destroys the helper.
    send(peer, {{"type", u64(5)}, {"endpoint_id", u64(11)}});
    drain();
    EXPECT_FALSE(peer.broker->endpointForID(11));
    // Looks for id 11 alone, since the helper made for id 12 has not been removed and may still be
    // in the set.
    size_t live = 0;
    for (const auto& helper : NETPathEvaluationHelper::allHelpers()) live += helper->eid() == 11;
    EXPECT_EQ(live, 0u);
}

// A path watch only learns which path it would get; it never authenticates to the proxy, so its
// answers name the proxy without the user name and password, which the daemon's lookup keeps.
TEST_F(PathEvaluationHelperTest, APathAnswerNamesTheProxyButLeavesItsCredentialsWithTheDaemon) {
    using kestros::plist::Value;
    Peer& peer = connect(4331);
    ASSERT_TRUE(pvn_get_proxies());
    // Proxy support is set up explicitly here so that evaluated paths receive their proxy
    // settings; the matching reset is at the end of the test.
    NETProxyLookup::setupProxies();
    net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesSOCKSEnable, Value(1)},
                                                      {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
                                                      {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
                                                      {net::kProxiesSOCKSUser, Value("quayside")},
                                                      {net::kProxiesSOCKSPassword, Value("tide-table-7")}}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 1);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->proxyLookup());
    helper->evaluate();
    drain();
    auto sent = updates(peer);
    ASSERT_EQ(sent.size(), 1u);
    // The proxies travel inside the path result, one dictionary for each entry, so the absence of
    // the credentials can be checked on exactly what the client received.
    auto answer = q::qpc_dictionary_get_dictionary(sent[0], "path_result");
    auto entries = q::qpc_dictionary_get_array(answer, "proxy_settings");
    ASSERT_EQ(q::qpc_array_get_count(entries), 1u);
    auto entry = q::qpc_array_get_value(entries, 0);
    EXPECT_EQ(q::qpc_dictionary_get_int64(entry, kNETProxyTypeKey), kNETProxyTypeSOCKSv5);
    EXPECT_STREQ(q::qpc_dictionary_get_string(entry, kNETProxyHostKey), "sx.corp.lan");
    EXPECT_FALSE(q::qpc_dictionary_get_value(entry, kNETProxyUserKey));
    EXPECT_FALSE(q::qpc_dictionary_get_value(entry, kNETProxyPasswordKey));

    // The daemon still holds them, in the lookup and in the path it evaluated.
    auto kept = q::qpc_array_get_value(helper->proxyLookup()->proxies, 0);
    EXPECT_STREQ(q::qpc_dictionary_get_string(kept, kNETProxyUserKey), "quayside");
    EXPECT_STREQ(q::qpc_dictionary_get_string(kept, kNETProxyPasswordKey), "tide-table-7");
    // The path kept by the helper still has the password. Leaving it out therefore has to happen
    // when the answer is made, without changing the stored path.
    ASSERT_TRUE(helper->path() && helper->path()->proxySettings);
    EXPECT_EQ((*helper->path()->proxySettings)[size_t(0)].getString(kNETProxyPasswordKey), "tide-table-7");

    // The answer the client holds counts as the daemon's own: it is not sent again.
    peer.received.clear();
    // The dictionary handed back lacks the credentials that the new path has, yet the two must
    // compare as equal. Otherwise a client that returns its last answer would be sent the same
    // path again.
    auto again = create(peer, 8, host(), answer);
    ASSERT_TRUE(again);
    again->evaluate();
    drain();
    EXPECT_TRUE(updates(peer).empty());

    net::setSimulatedSystemProxies(Value::dictionary({}));
    drain();
    // Undoes setupProxies, so that later tests do not inherit its state.
    NETProxyLookup::resetForTesting();
}

// A lookup should exist exactly while proxies are configured and allowed. The test switches first
// the setting and then the proxies, and reads the pending count after the two setting changes.
TEST_F(PathEvaluationHelperTest, AProxyChangeSetsUpOrRemovesTheLookupAndSchedulesAnEvaluation) {
    Peer& peer = connect(4307);
    ASSERT_TRUE(pvn_get_proxies());
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({{net::kProxiesHTTPEnable, kestros::plist::Value(1)}}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 1);
    auto helper = create(peer, 7, host());
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->proxyLookup());
    // Making the lookup during construction schedules nothing; the first evaluation is left to
    // whoever created the helper.
    EXPECT_EQ(helper->coalescedEvaluatePending(), 0u);

    // Proxies configured but not to be used: the lookup goes.
    auto settings = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(settings, "tcp_connect_use_proxies", false);
    meshold_settings_changed(settings, 77);
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);  // new settings bring their own level
    helper->handleProxyChange();
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 1u);
    // Lets the scheduled evaluation run, so that the count of 1 after the next change belongs to
    // that change.
    advance(200ms);
    // An empty dictionary drops the override, and proxies may be used again.
    meshold_settings_changed(q::qpc_dictionary_create(), 78);
    trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
    helper->handleProxyChange();
    ASSERT_TRUE(helper->proxyLookup());
    EXPECT_EQ(helper->coalescedEvaluatePending(), 1u);
    advance(200ms);

    // No proxies any more: the change reaches the helper, which removes its lookup.
    net::setSimulatedSystemProxies(kestros::plist::Value::dictionary({}));
    drain();
    ASSERT_EQ(pvn_get_proxy_count(), 0);
    // The change may already have reached the helper through its registration. Calling the handler
    // once more must leave the same result, no lookup.
    helper->handleProxyChange();
    EXPECT_FALSE(helper->proxyLookup());
    EXPECT_TRUE(logs().contains("path 7: Remove proxy lookup due to update"));
    EXPECT_TRUE(logs().contains("path 7: Set up proxy lookup due to update"));
    helper->destroy(false);
    EXPECT_FALSE(NETPathEvaluationHelper::allHelpers().count(helper));
}

}  // namespace

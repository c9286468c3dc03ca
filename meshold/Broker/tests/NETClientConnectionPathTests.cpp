/*
 * Exercises how a broker-side connection turns interface, agent and cellular state into the path
 * updates its client receives. A typical test sets a simulated network, connects a peer, creates a
 * connection through it, calls evaluate() and then drains the queues, since discovery answers,
 * agent triggers and the updates themselves arrive asynchronously. Results are read in three
 * places: the messages the peer got, the connection's accessors, and the log lines.
 * evaluateOutstanding() returning to 0 is checked throughout, because a step left open would keep
 * a later update from being sent. Routes, prefixes, agents and settings are set through free or
 * static functions rather than on the connection, so tests that change them must put them back or
 * set them afresh.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kestros/device/DeviceInfo.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/telephony/DataContextStandIn.h"
#include "meshold/Cellular/cellular.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/Nat64Discovery.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/wifi_use.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/Interfaces.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETZigmor46Helper.h"
#include "meshold/Broker/tests/ConnectionTestSupport.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Policy/NETAgentChange.h"
#include "meshold/Power/NETPowerManager.h"

using namespace brokertest;
namespace net = kestros::net;

namespace {

// Adds to the shared connection fixture what the path tests need: a hook on the paths as they are
// built, readers for the update messages, and a one-key settings push. The hook and the settings
// live outside the fixture object, so the teardown has to undo them.
class NETClientConnectionPathTest : public ConnectionTest {
protected:
    // Undoes the two things the helpers below change outside the fixture: an empty dictionary is
    // pushed as the settings, and an empty block takes the place of the fill-in.
    void tearDownConnections() override {
        meshold_settings_changed(q::qpc_dictionary_create(), 1);
        // The fill-in may hold a reference to a local of the test that registered it, as the
        // helper-wait test does, so it must not stay registered for the next test's evaluations.
        net::nw_path_register_helper_dns_block({});
    }
    // A fill-in (in the name service's place) that changes only the paths to a host, not those of
    // a connected address.
    static void fillHostPaths(std::function<void(const net::nw_path_t&)> fill) {
        net::nw_path_register_helper_dns_block([fill](const net::nw_path_t& path) {
            if (net::nw_endpoint_get_type(path->endpoint) == net::kEndpointTypeHost) fill(path);
        });
    }

    static q::qpc_object_t pathOf(const q::qpc_object_t& update) {
        return q::qpc_dictionary_get_dictionary(update, "path_result");
    }
    // Gives the address text of the synthesized endpoint inside an update. The tests compare it
    // with an empty string to state that the update carries no such endpoint.
    static std::string derivedOf(const q::qpc_object_t& update) {
        return addressOf(net::nw_endpoint_create_from_dictionary(
            q::qpc_dictionary_get_dictionary(pathOf(update), "derived_endpoint")));
    }
    // Pushes a dictionary holding this one key. The caller supplies the generation, and the tests
    // raise it with each push, as in 7030, 7031, 7032.
    static void setting(const char* key, bool value, uint64_t generation) {
        auto settings = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(settings, key, value);
        meshold_settings_changed(settings, generation);
    }
};

// ---- NAT64 synthesis ----

TEST_F(NETClientConnectionPathTest, OnANetworkWithoutIPv4TheSynthesizedPathIsSentOnceWithoutRestarting) {
    // The device's own en0, ranked and eligible, so that a path without a route may still synthesize.
    const uint32_t en0 = net::interfaceIndex("en0");
    // Index 0 means that the machine has no interface of that name. The rest of the test is built
    // on this index, so it stops here.
    ASSERT_NE(en0, 0u);
    net::InterfaceAttributes a;
    a.type = net::kNWInterfaceTypeWiFi;
    // Eligibility is what the manager is asked about further down; without it, it would not report
    // an interface fit for synthesis.
    a.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(en0, a);
    net::NetworkInformationState::setSimulated({{"en0", false, 0, 0}}, {});
    auto manager = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_TRUE(manager);
    manager->notifyNetworkChangeWithCoalescing(false);
    drain();
    // The change is announced without coalescing, yet its handling is spread over time: the first
    // drain runs what is queued now, the clock step makes delayed work due, and the second drain
    // runs that.
    advance(std::chrono::milliseconds(100));
    drain();
    ASSERT_TRUE(manager->isAnyInterfaceEligibleForZigmor46());
    net::EvaluatorInterface wifi{en0, "en0", 1, false, true, 1};
    // With IPv6 alone on en0, the IPv4 destination below has no route of its own, which is the
    // situation that calls for a synthesized address.
    wifi.ipv6Only = true;
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, wifi}, en0);
    // The prefix is filed under index 0 here, whereas the tests that go through wifiRoute() file
    // theirs under 5.
    net::nw_nat64_set_prefixes_for_tests(0, {prefix("64:ff9b::", 96)});

    Peer& peer = connect(7000);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    auto updates = pathUpdates(peer);
    // One update, not two: the path is held back until the discovery has answered, so the client
    // never sees an interim result without the address.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(derivedOf(updates[0]), "64:ff9b::c000:201");
    EXPECT_EQ(q::qpc_dictionary_get_int64(pathOf(updates[0]), "status"), net::kPathStatusSatisfied);
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
    // The second evaluation, made once the address is in place, must not count as a change of
    // interface. A count of 1 together with no restart line shows that the discovery ran a single
    // time.
    EXPECT_EQ(logs().count("ZG46 - Perform Zigmor46!"), 1u);
    EXPECT_FALSE(logs().contains("ZG46 - interface changed, restarting"));

    // The next evaluation keeps the synthesized destination.
    connection->evaluate();
    drain();
    EXPECT_EQ(logs().count("ZG46 - Perform Zigmor46!"), 1u);
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:201");
}

// Two discoveries are under way at once for one connection, and their answers are released in
// reverse order. The newer answer has to win whichever order they come in, and the older one must
// still close its part of the evaluation.
TEST_F(NETClientConnectionPathTest, TheLateAnswerOfASupersededDiscoveryIsNotTaken) {
    wifiRoute(1);
    // Holding the answers keeps the first discovery open across the change of network. Otherwise
    // the drain would deliver it and nothing would be superseded.
    net::nw_nat64_hold_answers_for_tests(true);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(7010);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    // The interface joins another network before the first discovery answered.
    wifiRoute(2);
    // The prefix is replaced under the same index 5, so the restart expected below comes from the
    // changed route and not from a new interface index.
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("2001:db8:122:344::", 96)});
    connection->evaluate();
    drain();
    ASSERT_TRUE(logs().contains("ZG46 - interface changed, restarting"));
    // Held answers are numbered in the order their discoveries began: 1 belongs to the restarted
    // discovery, 0 to the first.
    ASSERT_TRUE(net::nw_nat64_release_answer_for_tests(1));
    drain();
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "2001:db8:122:344::c000:201");
    ASSERT_TRUE(net::nw_nat64_release_answer_for_tests(0));
    drain();
    // Had the late answer been taken, the address would now be 64:ff9b::c000:201. The two prefixes
    // differ so that such a mix-up shows.
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "2001:db8:122:344::c000:201");
    // Zero after both releases means the dropped answer was still accounted for; ignoring it
    // altogether would leave the evaluation open for good.
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
    auto updates = pathUpdates(peer);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(derivedOf(updates.back()), "2001:db8:122:344::c000:201");
}

// A restart throws away the synthesized endpoint and computes the path again. The multipath
// decision made for the first path must be present on the new one too, in the update as well as in
// the connection's own state.
TEST_F(NETClientConnectionPathTest, ARestartKeepsTheMultipathAllowance) {
    wifiRoute(1);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(7020);
    auto p = net::nw_parameters_create();
    p->multipath = true;
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443), p);
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->currentPath()->multipathAllowed);
    // The changed first argument makes the connection see another network, and with false as the
    // second the new route leads to no synthesis, so the derived endpoint must be gone afterwards.
    wifiRoute(2, false);
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->derivedEndpoint());
    auto updates = pathUpdates(peer);
    ASSERT_GE(updates.size(), 2u);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(pathOf(updates.back()), "multipath_allowed"));
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// Covers the setting being turned on at two moments: after an address was synthesized, where the
// address has to be withdrawn, and while a discovery is still unanswered, where the answer has to
// be dropped.
TEST_F(NETClientConnectionPathTest, TurningTheSynthesisOffLaterDropsTheSynthesizedDestination) {
    wifiRoute(1);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(7030);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->derivedEndpoint());
    // The push by itself is not what withdraws the address; the connection is evaluated
    // afterwards, and the result of that evaluation is what is checked.
    setting("tcp_connect_disable_Zigmor46", true, 7030);
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->derivedEndpoint());
    // The started flag is cleared along with the address, so the synthesis can begin anew if the
    // setting is turned off again.
    EXPECT_FALSE(connection->zigmor46Started());
    auto updates = pathUpdates(peer);
    // The first update carried the address, the second takes it back. The client has to be told,
    // or it would go on using a destination the broker has dropped.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(derivedOf(updates.back()), "");
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);

    // An answer still under way when the setting turned on is not taken either.
    setting("tcp_connect_disable_Zigmor46", false, 7031);
    // Holding begins after the first connection got its answer, so the answer released as number 0
    // below belongs to the second connection.
    net::nw_nat64_hold_answers_for_tests(true);
    auto second = create(peer, 2, ipv4Endpoint("192.0.2.9", 443));
    ASSERT_TRUE(second);
    second->evaluate();
    drain();
    ASSERT_TRUE(second->zigmor46Started());
    setting("tcp_connect_disable_Zigmor46", true, 7032);
    second->evaluate();
    drain();
    ASSERT_TRUE(net::nw_nat64_release_answer_for_tests(0));
    drain();
    EXPECT_FALSE(second->derivedEndpoint());
    EXPECT_EQ(second->evaluateOutstanding(), 0u);
}

// A derived endpoint belongs to the destination it was made from. Changing the destination has to
// discard it and run the synthesis again, while repeating the same destination must not.
TEST_F(NETClientConnectionPathTest, AnUpdateToAnotherDestinationSynthesizesItsAddressAnew) {
    wifiRoute(1);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    Peer& peer = connect(7040);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:201");
    auto update = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(update, "type", 17);
    q::qpc_dictionary_set_value(update, "network_endpoint",
                                net::nw_endpoint_copy_dictionary(ipv4Endpoint("192.0.2.9", 443)));
    // Called directly and checked before any drain or evaluation: the old address has to disappear
    // within the call, so that nothing in between can pair it with the new destination.
    connection->handleUpdate(update);
    EXPECT_FALSE(connection->derivedEndpoint()) << "the old destination's address is dropped";
    connection->evaluate();
    drain();
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:209");
    EXPECT_EQ(derivedOf(pathUpdates(peer).back()), "64:ff9b::c000:209");
    // The same destination again keeps what was made for it.
    q::qpc_dictionary_set_value(update, "network_endpoint",
                                net::nw_endpoint_copy_dictionary(ipv4Endpoint("192.0.2.9", 443)));
    connection->handleUpdate(update);
    // No evaluation follows this second update, so the address seen here can only be the one kept
    // from before.
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:209");
}

// Separates a discovery that could not start from one that ran without a usable result. The first
// leaves the connection free to try again; the second counts as done, and the connection stays
// with the client's own endpoint. Each case uses a client of its own, so the number of updates
// starts from zero.
TEST_F(NETClientConnectionPathTest, DiscoveryOutcomesEachWithTheirLine) {
    // An empty derived string means that no address is synthesized. The refused row has a good
    // prefix all the same, so that its retry can succeed; 72 is not a length that NAT64 prefixes
    // may have, so that row ends like the one without a prefix. With two prefixes a warning is
    // logged and the first is used.
    struct Case {
        const char* name;
        bool refused;
        std::vector<net::Nat64Prefix> prefixes;
        const char* line;
        const char* derived;
    } cases[] = {
        {"refused", true, {prefix("64:ff9b::", 96)}, "ZG46 - Submarine collision!", ""},
        {"no prefix", false, {}, "ZG46 - Hit by torpedo!", ""},
        {"unsupported length", false, {prefix("64:ff9b::", 72)}, "ZG46 - Hit by torpedo!", ""},
        {"two prefixes", false, {prefix("64:ff9b::", 96), prefix("2001:db8::", 32)}, "ZG46 - Warning: 2 torpedoes fired",
         "64:ff9b::c000:201"},
    };
    wifiRoute(1);
    int pid = 7100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two neighbouring cases expect the same line, so a line left over from the first would
        // let the second pass without having logged anything.
        logs().clear();
        net::nw_nat64_set_discovery_refused_for_tests(c.refused);
        net::nw_nat64_set_prefixes_for_tests(5, c.prefixes);
        Peer& peer = connect(pid++);
        auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
        ASSERT_TRUE(connection);
        connection->evaluate();
        drain();
        EXPECT_TRUE(logs().contains(c.line));
        EXPECT_EQ(addressOf(connection->derivedEndpoint()), c.derived);
        // A refused start leaves the flag unset, which is what permits the retry below. An answer
        // without a usable prefix leaves it set.
        EXPECT_EQ(connection->zigmor46Started(), !c.refused);
        EXPECT_EQ(connection->evaluateOutstanding(), 0u);
        // Failure of the synthesis does not withhold the path: in every case the client gets
        // exactly one update.
        EXPECT_EQ(pathUpdates(peer).size(), 1u);
        if (c.refused) {
            // Retried at the next evaluation once the discovery can start.
            net::nw_nat64_set_discovery_refused_for_tests(false);
            connection->evaluate();
            drain();
            EXPECT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:201");
        } else {
            // Not retried: a later evaluation keeps the client's endpoint or the first answer.
            net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b:1::", 96)});
            connection->evaluate();
            drain();
            EXPECT_EQ(addressOf(connection->derivedEndpoint()), c.derived);
        }
    }
}

// Here the interface index itself changes, from 5 to 6. Each index has its own prefix, so the
// resulting address shows which interface the last discovery was made for.
TEST_F(NETClientConnectionPathTest, AMoveToAnotherInterfaceRestartsTheSynthesis) {
    wifiRoute(1);
    net::nw_nat64_set_prefixes_for_tests(5, {prefix("64:ff9b::", 96)});
    net::nw_nat64_set_prefixes_for_tests(6, {prefix("2001:db8:66::", 96)});
    Peer& peer = connect(7150);
    auto connection = create(peer, 1, ipv4Endpoint("192.0.2.1", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_EQ(addressOf(connection->derivedEndpoint()), "64:ff9b::c000:201");
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {6, "en1", 1, false, true, 1}}, 6);
    // The interface object for index 6 has to be eligible as well, since the restarted synthesis
    // depends on that attribute and not just on the route. Other indices get an object that is not
    // eligible.
    net::NWInterface::registerCreateBlocksForIndex(
        [](uint32_t index) -> std::shared_ptr<net::NWInterface> {
            auto handle = net::nw_interface_create_with_index_and_name(index, index == 6 ? "en1" : "lo0", false);
            if (!handle) return nullptr;
            handle->attributes.eligibleForNAT64 = index == 6;
            return net::NWInterface::initWithInterface(handle);
        },
        nullptr);
    connection->evaluate();
    drain();
    EXPECT_EQ(addressOf(connection->derivedEndpoint()), "2001:db8:66::c000:201");
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// The helper checks its arguments before starting anything and returns an empty result for each
// refusal. The log line tells which check stopped it.
TEST_F(NETClientConnectionPathTest, TheHelperRefusesWhatItCannotSynthesize) {
    net::kernel::sockaddr_storage v6{};
    ASSERT_TRUE(net::kernel::numericHostAddress("2001:db8::7", &v6));
    auto queue = kestros::dispatch::Queue::main();
    NETZigmor46Helper::Handler handler = [](auto) {};
    // Rows that break more than one rule show the order of the checks. The IPv6 row also has no
    // queue and no handler, yet the line is about the endpoint, so the endpoint is looked at
    // first. A host endpoint is refused even when its name is a numeric IPv4 address, with the
    // same line as a null one.
    struct Case {
        const char* name;
        net::nw_endpoint_t endpoint;
        std::shared_ptr<kestros::dispatch::Queue> queue;
        NETZigmor46Helper::Handler handler;
        const char* line;
    } cases[] = {
        {"null endpoint", nullptr, queue, handler, "called with null endpoint"},
        {"host endpoint", net::nw_endpoint_create_host("192.0.2.1", 80), queue, handler, "called with null endpoint"},
        {"IPv6", net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&v6)), nullptr, nullptr,
         "called with non-IPv4 endpoint 2001:db8::7"},
        {"null queue", ipv4Endpoint("192.0.2.1", 80), nullptr, handler, "called with null queue"},
        {"null handler", ipv4Endpoint("192.0.2.1", 80), queue, nullptr, "called with null handler"},
    };
    for (const auto& c : cases) {
        logs().clear();
        EXPECT_FALSE(NETZigmor46Helper::performZigmor46WithEndpoint(c.endpoint, nullptr, c.queue, c.handler)) << c.name;
        EXPECT_TRUE(logs().contains(c.line)) << c.name;
    }
}

// ---- agents ----

TEST_F(NETClientConnectionPathTest, AFailedAgentSatisfactionIsLoggedAndThePathSentAsEvaluated) {
    wifiRoute(1, false);
    // The three flags say that the agent is inactive, that it is not voluntary, and that
    // triggering it fails.
    net::ClientPathEvaluator::setAgents({{agentID(1), false, false, true, {}}});
    Peer& peer = connect(7200);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_TRUE(logs().contains("trigger network agents () error no agent could be started"));
    auto updates = pathUpdates(peer);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_int64(pathOf(updates[0]), "status"), net::kPathStatusSatisfiable);
    EXPECT_FALSE(connection->outstandingTriggerAgentUUIDs());
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// While triggered agents have not become active the update is withheld. If a later evaluation
// finds that the path no longer needs them, the trigger has to be closed there, or the update
// would be withheld for ever.
TEST_F(NETClientConnectionPathTest, APathThatStopsNeedingAgentsClosesTheOutstandingTrigger) {
    wifiRoute(1, false);
    // Both triggers succeed but leave the agents inactive, so the drain below ends with the
    // trigger still outstanding.
    net::ClientPathEvaluator::setAgents({{agentID(1), false, false, false, {}}, {agentID(2), false, false, false, {}}});
    Peer& peer = connect(7210);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->outstandingTriggerAgentUUIDs());
    EXPECT_TRUE(pathUpdates(peer).empty());
    // No agent reported, but the route no longer runs through them.
    net::ClientPathEvaluator::setAgents({});
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->outstandingTriggerAgentUUIDs());
    EXPECT_EQ(pathUpdates(peer).size(), 1u);
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// Voluntary agents are started on behalf of a client's message, which the connection keeps as
// pending until the outcome is known. On failure the message and both sets of agent identifiers
// have to be released together.
TEST_F(NETClientConnectionPathTest, AFailedVoluntaryTriggerGivesUpAndClearsThePendingRequest) {
    wifiRoute(1, false);
    net::ClientPathEvaluator::setAgents({{agentID(3), false, true, true, {}}});
    Peer& peer = connect(7220);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    auto message = dictionary({{"type", u64(3)}});
    // True means the trigger was begun, not that it worked: the failure arrives in the drain, and
    // until then the message is pending.
    EXPECT_TRUE(connection->startNetworkAgentsForMessage(message, true));
    EXPECT_EQ(connection->pendingTriggerAgentMessage(), message);
    drain();
    EXPECT_TRUE(logs().contains("Failed to trigger voluntary agents: no agent could be started"));
    EXPECT_FALSE(connection->pendingTriggerAgentMessage());
    EXPECT_FALSE(connection->pendingTriggerAgentUUIDs());
    EXPECT_FALSE(connection->receivedTriggerAgentUUIDs());
}

// A second request takes the place of the first while the first trigger's completion is still
// queued. If that completion were acted on, its failure would clear the pending state that now
// belongs to the second request.
TEST_F(NETClientConnectionPathTest, TheTriggerCompletionOfASupersededRequestIsIgnored) {
    wifiRoute(1, false);
    // The first trigger fails; the second, asked after the agent recovered, succeeds.
    net::ClientPathEvaluator::setAgents({{agentID(5), false, true, true, {}}});
    Peer& peer = connect(7225);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    auto first = dictionary({{"type", u64(3)}});
    auto second = dictionary({{"type", u64(3)}});
    // Both before either completion runs.
    ASSERT_TRUE(connection->startNetworkAgentsForMessage(first, true));
    net::ClientPathEvaluator::setAgents({{agentID(5), false, true, false, {}}});
    ASSERT_TRUE(connection->startNetworkAgentsForMessage(second, false));
    drain();
    EXPECT_EQ(connection->pendingTriggerAgentMessage(), second);
    ASSERT_TRUE(connection->pendingTriggerAgentUUIDs());
    // The agent's identifier is recorded as pending after its trigger succeeded, in contrast to
    // the failing case above, where the set is gone.
    EXPECT_EQ(connection->pendingTriggerAgentUUIDs()->count(agentID(5)), 1u);
    EXPECT_FALSE(connection->pendingTriggerAgentRestartOnSuccess());
}

// A client reporting a failed connect passes the address it tried. The connection remembers it and
// compares it with the addresses that the voluntary agents claim.
TEST_F(NETClientConnectionPathTest, AConnectFailureRecordsItsAddressForTheVoluntaryAgents) {
    wifiRoute(1, false);
    // The agent's claim is given with port 0, as it concerns the address alone.
    auto claimed = net::NWAddressEndpoint::endpointWithAddress(net::nw_endpoint_get_address(ipv4Endpoint("10.8.0.4", 0)));
    ASSERT_TRUE(claimed);
    // Inactive and voluntary, claiming 10.8.0.4.
    net::ClientPathEvaluator::setAgents({{agentID(4), false, true, false, {claimed}}});
    Peer& peer = connect(7230);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->voluntaryAgentsMatchAddress()) << "nothing reported yet";
    // The matching address comes first, so the second row also shows that a new report replaces
    // the old address and that an earlier match does not linger.
    struct Case {
        const char* address;
        bool matches;
    } cases[] = {{"10.8.0.4", true}, {"10.8.0.5", false}};
    for (const auto& c : cases) {
        net::kernel::sockaddr_storage storage{};
        ASSERT_TRUE(net::kernel::numericHostAddress(c.address, &storage));
        auto request = dictionary({{"type", u64(3)}});
        // The storage is large enough for any address family, but only the length of an IPv4
        // socket address is sent, as both rows are IPv4.
        q::qpc_dictionary_set_data(request, "address", &storage, sizeof(net::kernel::sockaddr_in));
        connection->handleConnectFail(request);
        drain();
        ASSERT_TRUE(connection->reportedAddress()) << c.address;
        EXPECT_EQ(connection->reportedAddress()->hostname(), c.address);
        EXPECT_EQ(connection->voluntaryAgentsMatchAddress(), c.matches) << c.address;
    }
}

// ---- established connections ----

TEST_F(NETClientConnectionPathTest, AConnectedConnectionSendsItsConnectedPathWithoutMultipathDetails) {
    wifiRoute(1, false);
    Peer& peer = connect(7300);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    // The flag, the connected endpoint and its parameters are set together; the connected path is
    // computed from the latter two.
    connection->setIsConnected(true);
    connection->setConnectedEndpoint(ipv4Endpoint("192.0.2.44", 443));
    connection->setConnectedParameters(net::nw_parameters_create());
    auto details = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(details, "mptcp_capable", false);
    connection->setDetails(details);
    connection->evaluate();
    drain();
    auto updates = pathUpdates(peer);
    ASSERT_EQ(updates.size(), 1u);
    auto connectedResult = q::qpc_dictionary_get_dictionary(updates[0], "connected_path_result");
    ASSERT_TRUE(connectedResult);
    EXPECT_EQ(q::qpc_dictionary_get_int64(connectedResult, "status"), net::kPathStatusSatisfied);
    ASSERT_TRUE(connection->connectedPath());
    EXPECT_FALSE(connection->connectedPath()->mptcpInterfaceDetails);
    EXPECT_FALSE(connection->copyMatchingMultipathInterfaces()) << "not multipath-capable";
    EXPECT_EQ(connection->sleepAssertionOutstanding(), 0u) << "a connected connection takes no hold";

    // Multipath-capable: the details are an array, empty without active interfaces.
    q::qpc_dictionary_set_bool(details, "mptcp_capable", true);
    connection->evaluate();
    drain();
    EXPECT_TRUE(connection->connectedPath()->mptcpInterfaceDetails);
    // The list exists but may be empty, which differs from the null result given above while the
    // connection was not capable.
    EXPECT_TRUE(connection->copyMatchingMultipathInterfaces());
    // This device has no cellular service: nothing is dialled.
    EXPECT_FALSE(connection->mptcpCellAttempted());
    EXPECT_FALSE(logs().contains("dialing cellular for MPTCP"));
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
}

// The relay client identifier is put on the host's path alone, as the fill-in skips address
// endpoints. Finding 3.17 on the connected path therefore proves that it was carried over from the
// evaluated path.
TEST_F(NETClientConnectionPathTest, TheConnectedPathTakesTheRelayClientOfThePath) {
    wifiRoute(1, false);
    fillHostPaths([](const net::nw_path_t& path) { net::nw_path_set_pipenel_client_id(path, "3.17"); });
    Peer& peer = connect(7305);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_FALSE(connection->connectedPath()) << "not connected yet";
    connection->setIsConnected(true);
    connection->setConnectedEndpoint(ipv4Endpoint("192.0.2.44", 443));
    connection->setConnectedParameters(net::nw_parameters_create());
    connection->evaluate();
    drain();
    ASSERT_TRUE(connection->connectedPath());
    EXPECT_EQ(net::nw_path_copy_pipenel_client_id(connection->connectedPath()), std::optional<std::string>("3.17"));
}

// The path is tied to interface 5 although multipath was asked for. That is worth a log line,
// which names the client, the endpoint identifier 4 and the index, but it does not alter the
// multipath decision.
TEST_F(NETClientConnectionPathTest, AMultipathPathBoundToAnInterfaceIsFlaggedAndStillDecided) {
    wifiRoute(1, false);
    fillHostPaths([](const net::nw_path_t& path) { path->scopedInterfaceIndex = 5; });
    Peer& peer = connect(7306);
    auto p = net::nw_parameters_create();
    p->multipath = true;
    auto connection = create(peer, 4, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_TRUE(logs().contains("sampled.7306 4 unexpected path ifindex: 5, ifbound: true"));
    EXPECT_TRUE(connection->currentPath()->multipathAllowed) << "the warning changes nothing";
}

// A path flagged as waiting for a helper is not final, so no update goes out and no attempt is
// counted. The evaluation itself ends normally, and it takes another evaluation, not the cleared
// flag alone, to send the path.
TEST_F(NETClientConnectionPathTest, APathAHelperStillWaitsForIsNotSentUntilAnEvaluationWithoutTheWait) {
    wifiRoute(1, false);
    bool waiting = true;
    // The flag is captured by reference, so setting it to false below reaches the registered
    // fill-in without registering it again.
    fillHostPaths([&waiting](const net::nw_path_t& path) { net::nw_path_set_helper_waiting(path, waiting); });
    Peer& peer = connect(7307);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->evaluate();
    drain();
    EXPECT_TRUE(pathUpdates(peer).empty());
    EXPECT_EQ(connection->evaluateOutstanding(), 0u);
    EXPECT_EQ(connection->attemptOutstanding(), 0u) << "no decision was put to the client";
    waiting = false;
    connection->evaluate();
    drain();
    EXPECT_EQ(pathUpdates(peer).size(), 1u);
}

// Checks which interfaces are offered for further subflows. Each case changes one condition
// against the same four interfaces, and the interface the connection already runs over is kept in
// every one of them.
TEST_F(NETClientConnectionPathTest, TheMultipathInterfacesFollowTheParametersTheBypassAndTheVirtualInterfaceRules) {
    // en0 carries the connection; en1 is a second Wi-Fi network, utun1 a virtual interface over it,
    // pdp_ip0 cellular.
    struct Link {
        const char* name;
        int32_t type;
        const char* delegate;
    } links[] = {{"en0", net::kNWInterfaceTypeWiFi, nullptr},
                 {"en1", net::kNWInterfaceTypeWiFi, nullptr},
                 {"utun1", net::kNWInterfaceTypeOther, "en1"},
                 {"pdp_ip0", net::kNWInterfaceTypeCellular, nullptr}};
    // Maps an index back to its name, so that the results can be compared as readable names; the
    // list itself carries indices.
    std::map<uint32_t, std::string> names;
    std::vector<net::NetworkInformationInterface> active;
    for (const auto& l : links) {
        names[neighbours::interface(l.name)] = l.name;
        active.push_back({l.name, false, net::kNetworkInformationIPv4, 1});
    }
    net::NetworkInformationState::setSimulated(active, {});
    drain();
    const uint32_t en0 = neighbours::interface("en0");
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {en0, "en0", 1, false, true, 1}}, en0);
    NETInterfaceManager::sharedInterfaceManager();
    // Builds an interface object on demand from the table above. The delegate is stored as an
    // index, so utun1 points to en1, and an index outside the table yields null.
    net::NWInterface::registerCreateBlocksForIndex(
        [&links](uint32_t index) -> std::shared_ptr<net::NWInterface> {
            for (const auto& l : links) {
                if (neighbours::interface(l.name) != index) continue;
                auto handle = net::nw_interface_create_with_index_and_name(index, l.name, false);
                handle->attributes.type = l.type;
                if (l.delegate) handle->attributes.delegateIndex = neighbours::interface(l.delegate);
                auto interface = net::NWInterface::initWithInterface(handle);
                interface->setRanked(true);
                return interface;
            }
            return nullptr;
        },
        nullptr);
    const char* host = "tiles.harbour.example";
    // The expected names are compared in order, following the table of interfaces. For the
    // always-on VPN, en1 and pdp_ip0 delegate to nothing and drop out, utun1 delegates to en1 and
    // joins, and en0 stays because it carries the connection. In the last row cellular is
    // required: en1 is refused, whereas en0 stays for the same reason as before.
    struct Case {
        const char* what;
        int32_t requiredType;
        const char* bypassed;
        bool alwaysOnVpn;
        bool virtualInterfaces;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain: interfaces that delegate are left out", 0, nullptr, false, false, {"en0", "en1", "pdp_ip0"}},
        {"an always-on VPN: only interfaces that delegate join", 0, nullptr, true, false, {"en0", "utun1"}},
        {"the setting lets virtual interfaces in", 0, nullptr, false, true, {"en0", "en1", "utun1", "pdp_ip0"}},
        {"a host in the bypass of an interface", 0, "en1", false, false, {"en0", "pdp_ip0"}},
        {"the connected interface stays though the parameters refuse it", net::kNWInterfaceTypeCellular, nullptr,
         false, false, {"en0", "pdp_ip0"}},
    };
    Peer& peer = connect(7308);
    uint64_t eid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A host reported for en1 in one case would otherwise still be bypassed in the next.
        mptcp_cache_reset_for_testing();
        if (c.bypassed) {
            const auto index = int32_t(neighbours::interface(c.bypassed));
            // The failure is recorded for one interface, so the host is left out on en1 while en0
            // and pdp_ip0 remain.
            ASSERT_TRUE(mptcp_host_report_failure(index, q::qpc_string_create(host)));
        }
        net::nw_set_always_on_vpn_configured(c.alwaysOnVpn);
        // The identifier is raised further down, so the generations run from 41 to 45 and each
        // case pushes a newer one.
        setting("mptcp_use_virtual_interfaces", c.virtualInterfaces, 40 + eid);
        auto p = net::nw_parameters_create();
        p->requiredInterfaceType = c.requiredType;
        auto connection = create(peer, eid++, net::nw_endpoint_create_host(host, 443), p);
        ASSERT_TRUE(connection);
        connection->setIsConnected(true);
        connection->setConnectedEndpoint(ipv4Endpoint("192.0.2.44", 443));
        connection->setConnectedParameters(net::nw_parameters_create());
        auto details = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(details, "mptcp_capable", true);
        connection->setDetails(details);
        connection->evaluate();
        drain();
        // The expectations rest on en0 being the connected interface, so this is settled before
        // the list is looked at.
        ASSERT_EQ(net::nw_path_get_interface_index(connection->connectedPath()), en0);
        auto list = connection->copyMatchingMultipathInterfaces();
        ASSERT_TRUE(list);
        std::vector<std::string> got;
        for (size_t i = 0; i < q::qpc_array_get_count(list); ++i)
            got.push_back(names[uint32_t(q::qpc_dictionary_get_int64(q::qpc_array_get_value(list, i), "ifindex"))]);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(connection->connectedPath()->mptcpInterfaceDetails) << "the connected path carries them";
    }
    // The fixture's teardown does not cover the VPN flag or the bypass cache, so they are put back
    // here.
    net::nw_set_always_on_vpn_configured(false);
    mptcp_cache_reset_for_testing();
}

// Follows the cellular dial made for further subflows through its whole life: refused, waiting,
// completed, not needed, and forgotten once the service is no longer offered. An attempt flag on
// the connection prevents repeated dials, while an accepted dial keeps the evaluation open, and
// thereby the update back, until the service comes up.
TEST_F(NETClientConnectionPathTest, AnEstablishedMultipathConnectionDialsCellularOnceAndWaitsForTheDial) {
    namespace tel = kestros::telephony;
    // The cellular area made up its mind about the device in an earlier test: it starts again here.
    cellular_reset_for_tests();
    // The device has to claim a baseband before the cellular code looks at it again, or there
    // would be no service to dial.
    kestros::device::setAnswerForTests("HasBaseband", kestros::plist::Value(true));
    neighbours::interface("pdp_ip0");
    auto daemon = tel::testing::DataContextStandIn::install();
    using kestros::plist::Value;
    // The service starts out offered but with its data context inactive. That is the state that
    // makes a dial both possible and needed.
    daemon->contexts = {{"pdp_ip0", Value::dictionary({{tel::kFNKRegistrationDataActive, Value(false)}})}};
    daemon->serviceInterfaces = {{tel::kFNKDataConnectionServiceTypeInternet, "pdp_ip0"}};
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    wifiRoute(1, false);
    Peer& peer = connect(7309);
    // Makes a connection that is already connected and multipath-capable. Refusing cellular in the
    // parameters leaves it eligible to try, but the dial itself is then turned down.
    auto established = [&](uint64_t eid, bool noCellular) {
        auto p = net::nw_parameters_create();
        p->noCellular = noCellular;
        auto connection = create(peer, eid, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
        connection->setIsConnected(true);
        connection->setConnectedEndpoint(ipv4Endpoint("192.0.2.44", 443));
        connection->setConnectedParameters(net::nw_parameters_create());
        auto details = q::qpc_dictionary_create();
        q::qpc_dictionary_set_bool(details, "mptcp_capable", true);
        connection->setDetails(details);
        return connection;
    };
    // The three connections share one client, so updates have to be told apart by endpoint
    // identifier. Each comparison adds 0 or 1 to the count.
    auto updatesFor = [&](uint64_t eid) {
        size_t n = 0;
        for (const auto& m : pathUpdates(peer)) n += q::qpc_dictionary_get_uint64(m, "endpoint_id") == eid;
        return n;
    };

    // A refused dial (cellular prohibited) closes its step at once.
    auto refused = established(2, true);
    refused->evaluate();
    drain();
    EXPECT_TRUE(refused->mptcpCellAttempted()) << "stays set until the service is no longer offered";
    EXPECT_EQ(refused->evaluateOutstanding(), 0u);
    EXPECT_EQ(updatesFor(2), 1u);
    EXPECT_TRUE(daemon->activations.empty());
    refused->evaluate();
    drain();
    // The leading 2 is the endpoint identifier. The second evaluation finds the attempt flag set
    // and does not ask again, so the count stays at 1.
    EXPECT_EQ(logs().count("2 dialing cellular for MPTCP"), 1u) << "attempted once";

    auto dialing = established(1, false);
    dialing->evaluate();
    drain();
    EXPECT_TRUE(dialing->mptcpCellAttempted());
    EXPECT_TRUE(logs().contains("1 dialing cellular for MPTCP for sampled.7309"));
    ASSERT_EQ(daemon->activations.size(), 1u) << "the refused dial asked nothing";
    EXPECT_EQ(dialing->evaluateOutstanding(), 1u) << "the dial keeps the evaluation open";
    EXPECT_EQ(updatesFor(1), 0u);
    // The service is reported as active, which completes the dial and closes the step that was
    // holding back the update.
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataActive, Value(true)},
                                    {tel::kFNKRegistrationDataConnectionServices,
                                     Value::array({Value(tel::kFNKDataConnectionServiceTypeInternet)})},
                                    {tel::kFNKRegistrationDataContextID, Value(int64_t(0))}}));
    drain();
    EXPECT_EQ(dialing->evaluateOutstanding(), 0u);
    EXPECT_EQ(updatesFor(1), 1u) << "sent once the dial completed";

    // With the service already up a connection has nothing to dial.
    auto riding = established(3, false);
    riding->evaluate();
    drain();
    EXPECT_FALSE(riding->mptcpCellAttempted());
    EXPECT_FALSE(logs().contains("3 dialing cellular for MPTCP"));
    EXPECT_EQ(daemon->activations.size(), 1u);
    EXPECT_EQ(updatesFor(3), 1u);

    // The service goes down and is no longer offered: the attempt is forgotten, and once it is
    // offered again the next evaluation dials anew.
    daemon->offered.clear();
    daemon->post(tel::kFNKRegistrationDataStatusChangedNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataActive, Value(false)},
                                    {tel::kFNKRegistrationDataConnectionServices,
                                     Value::array({Value(tel::kFNKDataConnectionServiceTypeInternet)})},
                                    {tel::kFNKRegistrationDataContextID, Value(int64_t(0))}}));
    // The first notice takes the service off; the interface follows once a notice changes none.
    for (int i = 0; i < 2; ++i)
        daemon->post(tel::kFNKDataServiceAvailabilityNotification,
                     Value::dictionary({{tel::kFNKRegistrationDataConnectionServices, Value::array({})}}));
    drain();
    // Clearing the attempt depends on the service being unavailable, so the test makes sure of
    // that state before evaluating.
    ASSERT_FALSE(cellular_service_is_available(cellular_service_get_state(nullptr)));
    // This evaluation does no more than clear the flag. There is nothing to dial, and the number
    // of activations stays at 1.
    dialing->evaluate();
    drain();
    EXPECT_FALSE(dialing->mptcpCellAttempted()) << "cleared while the service is unavailable";
    EXPECT_EQ(daemon->activations.size(), 1u);
    daemon->offered = {tel::kFNKDataConnectionServiceTypeInternet};
    daemon->post(tel::kFNKDataServiceAvailabilityNotification,
                 Value::dictionary({{tel::kFNKRegistrationDataConnectionServices,
                                     Value::array({Value(tel::kFNKDataConnectionServiceTypeInternet)})}}));
    drain();
    // With the flag cleared and the service offered but not active, the conditions of the first
    // dial hold again, and a second activation is requested.
    dialing->evaluate();
    drain();
    EXPECT_TRUE(dialing->mptcpCellAttempted());
    EXPECT_EQ(daemon->activations.size(), 2u) << "dialled again";

    made.clear();
    // The cleanup runs in the reverse order of the set-up: the connections, then the cellular
    // state, then the daemon they dialled through, and last the device's answers.
    riding->destroy(false);
    dialing->destroy(false);
    refused->destroy(false);
    cellular_reset_for_tests();
    tel::testing::DataContextStandIn::uninstall();
    kestros::device::clearAnswersForTests();
}

// Each connection adds at most one to the shared Wi-Fi use count and has to take it back when its
// connected path leaves Wi-Fi, or the count would drift.
TEST_F(NETClientConnectionPathTest, WiFiUseIsCountedWhileTheConnectedPathRunsOverWiFi) {
    const uint32_t en0 = net::interfaceIndex("en0");
    ASSERT_NE(en0, 0u);
    ASSERT_TRUE(net::WiFiSimulator::attachDevice("en0"));
    drain();
    ASSERT_TRUE(wifi_is_wifi_interface(int32_t(en0)));
    Peer& peer = connect(7310);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    connection->setIsConnected(true);
    connection->setConnectedEndpoint(ipv4Endpoint("192.0.2.44", 443));
    connection->setConnectedParameters(net::nw_parameters_create());
    struct Step {
        bool up;
        bool inUse;
        int64_t count;
    } steps[] = {{true, true, 1}, {true, true, 1}, {false, false, 0}, {true, true, 1}};
    for (const auto& step : steps) {
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {en0, "en0", 1, false, step.up, 1}}, en0);
        connection->evaluate();
        drain();
        EXPECT_EQ(connection->wifiInUse(), step.inUse);
        EXPECT_EQ(wifi_use_count(), step.count);
    }
}

// Multipath is allowed when the client asked for it and neither required agents nor a bypassed
// host speak against it. Eligibility for fallback is a separate parameter and does not grant it.
TEST_F(NETClientConnectionPathTest, TheMultipathAllowanceFollowsTheParametersAndTheBypass) {
    wifiRoute(1, false);
    Peer& peer = connect(7320);
    struct Case {
        const char* name;
        bool agents;
        bool bypass;
        bool fallbackOnly;
        bool allowed;
    } cases[] = {
        {"plain", false, false, false, true},
        {"required agents", true, false, false, false},
        {"host in the bypass", false, true, false, false},
        {"fallback eligibility only", false, false, true, false},
    };
    uint64_t eid = 1;
    for (const auto& c : cases) {
        // Drops the bypass entry of the case before. As the last case reports no failure, the
        // cache is also left empty at the end.
        mptcp_cache_reset_for_testing();
        if (c.bypass) {
            // The failure has to be filed under index 5, the interface of the current route, to
            // count against this path.
            ASSERT_TRUE(mptcp_host_report_failure(5, q::qpc_string_create("tiles.harbour.example")));
        }
        auto p = net::nw_parameters_create();
        p->multipath = !c.fallbackOnly;
        p->forceFallbackEligible = c.fallbackOnly;
        if (c.agents) p->requiredAgentDomains = std::vector<std::string>{"com.example.harbour"};
        auto connection = create(peer, eid++, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
        ASSERT_TRUE(connection);
        connection->evaluate();
        drain();
        EXPECT_EQ(connection->currentPath()->multipathAllowed, c.allowed) << c.name;
    }
}

// The path says whether the client has fallback connections, not how many. Going from 1 to 0 shows
// that the flag is also taken back.
TEST_F(NETClientConnectionPathTest, ThePathCarriesTheClientsFallbackActivity) {
    wifiRoute(1, false);
    Peer& peer = connect(7325);
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443));
    ASSERT_TRUE(connection);
    for (uint32_t count : {1u, 0u}) {
        peer.broker->setFallbackConnectionCount(count);
        // The new count has to be delivered before the evaluation, which reads it while building
        // the path.
        drain();
        connection->evaluate();
        drain();
        EXPECT_EQ(connection->currentPath()->fallbackActivity, count != 0) << count;
    }
}

// A hold on sleep is taken when the update gives the client reason to connect: the parameters name
// an indefinite, started or limited activity, the endpoint is not a service, and the connection is
// not yet connected.
TEST_F(NETClientConnectionPathTest, OnlyAnUpdateThatInvitesAnAttemptHoldsSleep) {
    wifiRoute(1, false);
    Peer& peer = connect(7330);
    // The service and connected rows are also indefinite, which on its own would take the hold.
    // The missing hold can therefore be put down to the one condition each of them adds.
    struct Case {
        const char* name;
        bool indefinite;
        uint64_t start;
        uint64_t duration;
        bool service;
        bool connected;
        bool holds;
    } cases[] = {
        {"indefinite", true, 0, 0, false, false, true},
        {"start time", false, 5, 0, false, false, true},
        {"duration", false, 0, 9, false, false, true},
        {"none of them", false, 0, 0, false, false, false},
        {"service endpoint", true, 0, 0, true, false, false},
        {"connected", true, 0, 0, false, true, false},
    };
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->indefinite = c.indefinite;
        p->startTime = c.start;
        p->duration = c.duration;
        auto endpoint = c.service ? net::nw_endpoint_create_service("Desk", "_tiles._tcp", "local")
                                  : net::nw_endpoint_create_host("tiles.harbour.example", 443);
        auto connection = create(peer, eid++, endpoint, p);
        ASSERT_TRUE(connection) << c.name;
        connection->setIsConnected(c.connected);
        connection->setPreviousPathHash(0);
        connection->evaluate();
        drain();
        EXPECT_EQ(connection->sleepAssertionOutstanding(), c.holds ? 1u : 0u) << c.name;
    }
}

// ---- conditional connections ----

// The timer fires at its slot, moves on to a later slot (not the one it fired at, which would
// fire again at once for ever) and evaluates the connection; a power-nap connection has the
// broker schedule its nap activity.
TEST_F(NETClientConnectionPathTest, TheConditionalTimerFiresMovesOnAndEvaluates) {
    Peer& peer = connect(7401, {"com.quillon.private.dark-wake-network-reachability"});
    auto p = net::nw_parameters_create();
    p->conditionalConnection = true;
    p->powerNap = true;
    // The window opens 10 seconds from now and lasts 3.6e12 nanoseconds, which is one hour, so
    // there is room for a later slot after the first fire.
    p->startTime = net::dispatchWallTimeNow(10'000'000'000);
    p->duration = 3'600'000'000'000ull;
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
    ASSERT_TRUE(connection);
    auto timer = connection->ccTimer();
    ASSERT_TRUE(timer);
    // Half a second is enough for the nap activity to be scheduled and is well short of the start
    // of the window.
    advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(peer.broker->powerNapScheduled());
    const size_t before = pathUpdates(peer).size();
    const int64_t due = timer->deadline();
    // Moves the clock exactly to the deadline read above. The deadline has to be read first,
    // because firing re-arms the timer and changes it.
    advance(std::chrono::nanoseconds(due - kestros::time::monotonicNanoseconds()));
    drain();
    // The timer object is the same as before, so it was re-armed and not replaced by a new one.
    ASSERT_EQ(connection->ccTimer(), timer);
    EXPECT_GT(timer->deadline(), kestros::time::monotonicNanoseconds()) << "re-armed for a later slot";
    EXPECT_GT(pathUpdates(peer).size(), before) << "the fire evaluates the connection";
}

// No timer may be left behind for a window that has passed, as there is no slot to arm it for. The
// check needs no evaluation, since the decision is made when the connection is created.
TEST_F(NETClientConnectionPathTest, AConditionalConnectionWithoutADueSlotKeepsNoTimer) {
    Peer& peer = connect(7400);
    auto p = net::nw_parameters_create();
    p->conditionalConnection = true;
    // The window ended an hour ago.
    p->startTime = net::dispatchWallTimeNow(-3'600'000'000'000);
    // A start 3600 seconds ago plus a length of 60 seconds puts the end of the window 3540 seconds
    // in the past.
    p->duration = 60'000'000'000ull;
    auto connection = create(peer, 1, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->ccTimer());
}

}  // namespace

namespace {

// Expensive paths are off limits when the parameters refuse cellular or expensive interfaces, or
// when the admission gate's verdict on the current path says so.
TEST_F(NETClientConnectionPathTest, ExpensivePathsAreProhibitedByTheParametersOrTheGatesVerdict) {
    Peer& peer = connect(7320);
    // One condition is set per row, so each is shown to be enough by itself. The first row shows
    // that a path without a verdict refuses nothing.
    struct Case {
        const char* what;
        bool noCellular, noExpensive, gateProhibits;
        bool prohibited;
    } cases[] = {{"nothing refuses them", false, false, false, false},
                 {"no cellular", true, false, false, true},
                 {"no expensive", false, true, false, true},
                 {"the gate's verdict", false, false, true, true}};
    uint64_t eid = 1;
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        p->noCellular = c.noCellular;
        p->noExpensive = c.noExpensive;
        auto connection = create(peer, eid++, net::nw_endpoint_create_host("tiles.harbour.example", 443), p);
        ASSERT_TRUE(connection) << c.what;
        // The path is built with fresh parameters and set directly, without an evaluation. A
        // refusal in the client's parameters thus has to come from the connection, and the gate's
        // verdict from the path alone.
        auto path = net::nw_path_create(net::nw_parameters_create());
        path->briselProhibitExpensive = c.gateProhibits;
        connection->setCurrentPath(path);
        EXPECT_EQ(connection->expensiveProhibited(), c.prohibited) << c.what;
    }
}

}  // namespace

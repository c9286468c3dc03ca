/*
 * Sends a client connection the numbered reports of a client process and checks the replies,
 * stored details, counters and log lines that follow. The tests open a connection on a simulated
 * peer, address it by endpoint id in a request dictionary, and read the outcome from the
 * connection object, its broker or the process-wide recorder. Failure reports are judged by how
 * long before the attempt the route or DNS setup changed, so those tests place both times by hand
 * and move a simulated clock. Watchers and metrics outlive a test, which is why the fixture resets
 * them before the base class tears the peers down.
 */
#include <gtest/gtest.h>

#include "kestros/metrics/Metrics.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/Endpoint.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "meshold/Broker/NETClientConnectionReports.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace brokertest;
using namespace kestros::qpc;
namespace net = kestros::net;

namespace {

// Nanoseconds in a millisecond. The times in these tests are nanosecond counts, so now - 150 * kMs
// lies 0.15 s in the past.
constexpr uint64_t kMs = 1'000'000;

// Builds the 16 raw bytes of a BSD socket address: length, family 2, the port in network order,
// then the four address bytes. Port 443 is 0x01BB and becomes the bytes 1 and 187. The last eight
// bytes stay zero, so two addresses can be compared byte by byte.
NETSocketAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    NETSocketAddress s(16, 0);
    s[0] = 16, s[1] = 2, s[2] = uint8_t(port >> 8), s[3] = uint8_t(port);
    s[4] = a, s[5] = b, s[6] = c, s[7] = d;
    return s;
}

// The IPv6 form has 28 bytes and family 30. The address starts at offset 8, behind four bytes of
// flow information, and the scope id behind it stays zero. Callers pass 16 address bytes; more
// than 20 would run past the end of the buffer.
NETSocketAddress ipv6(std::vector<uint8_t> bytes, uint16_t port) {
    NETSocketAddress s(28, 0);
    s[0] = 28, s[1] = 30, s[2] = uint8_t(port >> 8), s[3] = uint8_t(port);
    std::copy(bytes.begin(), bytes.end(), s.begin() + 8);
    return s;
}

qpc_object_t addressData(const NETSocketAddress& a) { return qpc_data_create(a.data(), a.size()); }

// Copies the address out of the dictionary, so the result stays valid after the details are gone.
// A missing key gives an empty vector, which equals none of the addresses built above.
NETSocketAddress stored(const qpc_object_t& details, const char* key) {
    size_t length = 0;
    auto* bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(details, key, &length));
    return bytes ? NETSocketAddress(bytes, bytes + length) : NETSocketAddress{};
}

class NETClientConnectionReportsTest : public BrokerTest {
protected:
    // The counters are compared with exact numbers, so a count left by one test would fail the
    // next. The shared state goes first, while the objects of the base fixture still exist.
    void TearDown() override {
        NETClientWatcher::resetForTesting();
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        kestros::metrics::recorder().clear();
        BrokerTest::TearDown();
    }

    // Creates the connection directly and registers it with the peer's broker, because reports
    // find their connection by endpoint id. Tests that need special parameters repeat these steps
    // themselves.
    std::shared_ptr<NETClientConnection> open(Peer& peer, uint64_t eid, const char* host = "quay.example") {
        auto parameters = net::nw_parameters_create();
        auto endpoint = net::nw_endpoint_create_host(host, 443);
        auto connection = NETClientConnection::initWithParameters(parameters, endpoint, nullptr, nullptr, peer.broker,
                                                                  eid, trelvo_mach_time_now());
        // An ASSERT cannot be used in a function that returns a value, so a failed creation is
        // recorded here, the registration is skipped and the caller gets null.
        EXPECT_TRUE(connection);
        if (connection) peer.broker->addEndpoint(connection);
        drain();
        return connection;
    }

    // A request to the connection: its "type", its "endpoint_id" and the entries.
    qpc_object_t report(Peer& peer, uint64_t eid, uint64_t type,
                        std::vector<std::pair<const char*, qpc_object_t>> entries) {
        // The entries were taken by value, so adding the two addressing keys does not touch the
        // caller's list.
        entries.push_back({"type", u64(type)});
        entries.push_back({"endpoint_id", u64(eid)});
        return request(peer, entries);
    }

    // A missing reply reads as type 0. No test expects 0, so a reply that never came fails the
    // comparison instead of passing unnoticed.
    static uint64_t replyType(const qpc_object_t& reply) { return reply ? qpc_dictionary_get_uint64(reply, "type") : 0; }

    // en0 carries IPv4 with the default route; its network information changed at generation.
    void routeViaEn0(uint64_t generation) {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
        net::NetworkInformationState::setSimulated({{"en0", false, 0, generation}}, {});
        drain();
    }
};

// A failed connect is worth a retry (10001) if the route changed shortly before or during the
// attempt, and is given up (10002) otherwise. The change counts while it is at most 0.2 s older
// than the attempt, and the retry is held back until 0.2 s after the change, so that the new route
// can settle.
TEST_F(NETClientConnectionReportsTest, AConnectFailureRetriesWithinTheWindowOfARouteChange) {
    Peer& peer = connect(4301);
    open(peer, 11);
    // The times are unsigned and reach back as far as now - 5000 * kMs. Ten seconds on the clock
    // keep that subtraction from wrapping around.
    clock().advance(std::chrono::seconds(10));
    const uint64_t now = trelvo_mach_time_now();
    struct Case {
        const char* what;
        // Both are absolute times derived from the one now taken above. The first case moves the
        // clock on by 50 ms, which changes none of the later outcomes: their replies are due at
        // once anyway.
        uint64_t change, attempt;
        uint64_t expected;      // reply type
        uint64_t delayMs;       // the reply waits this long
    } cases[] = {
        // 0.1 s before the attempt: the window ends 0.2 s after the change, 0.05 s from now.
        {"changed 0.1 s before", now - 150 * kMs, now - 50 * kMs, 10001, 50},
        {"changed after the attempt began", now - 10 * kMs, now - 50 * kMs, 10001, 0},
        {"changed 0.3 s before: agents, none to start", now - 350 * kMs, now - 50 * kMs, 10002, 0},
        {"window already over", now - 300 * kMs, now - 200 * kMs, 10001, 0},
        {"no attempt time", now - 5000 * kMs, 0, 10001, 0},
    };
    for (const auto& c : cases) {
        routeViaEn0(c.change);
        // The reply is sent by hand instead of through report(), because the test has to look at
        // the slot both before and after the clock moves. The handler shares ownership of the slot
        // and may therefore run at any later time.
        auto reply = std::make_shared<qpc_object_t>();
        auto message = dictionary({{"type", u64(3)}, {"endpoint_id", u64(11)}, {"error", i64(61)},
                                   {"address", addressData(ipv4(203, 0, 113, 9, 443))}, {"time", u64(c.attempt)}});
        qpc_connection_send_message_with_reply(peer.connection, message, kestros::dispatch::Queue::main(),
                                               [reply](qpc_object_t r) { *reply = r; });
        drain();
        if (c.delayMs != 0) {
            // For the first case the change lies 150 ms back, so the window closes at 200 - 150 =
            // 50 ms from now, and an answer before that would be too early.
            EXPECT_FALSE(*reply) << c.what << ": not before the window ends";
            advance(std::chrono::milliseconds(c.delayMs));
        }
        EXPECT_EQ(replyType(*reply), c.expected) << c.what;
        EXPECT_FALSE(qpc_dictionary_get_value(*reply, "ifindex")) << c.what;
    }
    // The error of the report, 61, has to be kept on the connection. If the broker no longer knows
    // the endpoint, the expression gives 0 and the test fails without following a null pointer.
    EXPECT_EQ(peer.broker->endpointForID(11) ? std::static_pointer_cast<NETClientConnection>(
                                                   peer.broker->endpointForID(11))->lastAttemptError()
                                             : 0,
              61);
}

// The same window applies to failed name lookups, measured from the last DNS configuration change
// instead of the route change.
TEST_F(NETClientConnectionReportsTest, ANameFailureRetriesWithinTheWindowOfADNSChange) {
    Peer& peer = connect(4301);
    open(peer, 11);
    clock().advance(std::chrono::seconds(10));
    net::DnsResolverDescription corp;
    corp.domain = "corp.example";
    corp.nameservers = {"10.0.0.53"};
    corp.searchOrder = 1;
    ASSERT_TRUE(net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{{corp}, {}}));
    drain();
    pvn_dns_get_settings();
    const uint64_t change = pvn_dns_configuration_change_time();
    // A time of 0 would mean that no change was noticed, and every time below is measured from
    // this one.
    ASSERT_NE(change, 0u);
    // The clock now stands at change + 100 ms and the attempt below is dated change + 50 ms. The
    // attempt falls inside the window, which closes at change + 200 ms, so the reply is due 100 ms
    // from now.
    clock().advance(std::chrono::milliseconds(100));

    auto reply = std::make_shared<qpc_object_t>();
    auto message = dictionary({{"type", u64(1)}, {"endpoint_id", u64(11)}, {"hostname", str("mail.corp.example")},
                               {"time", u64(change + 50 * kMs)}});
    qpc_connection_send_message_with_reply(peer.connection, message, kestros::dispatch::Queue::main(),
                                           [reply](qpc_object_t r) { *reply = r; });
    drain();
    EXPECT_FALSE(*reply) << "the window ends 0.2 s after the change, 0.1 s from now";
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(replyType(*reply), 10001u);
    EXPECT_TRUE(logs().contains("dns update (" + std::to_string(change) + ") more recent than client attempt"));

    // An attempt 300 ms after the change lies beyond the 200 ms window, so the change cannot
    // explain the failure and the answer is to give up.
    EXPECT_EQ(replyType(report(peer, 11, 1, {{"hostname", str("mail.corp.example")}, {"time", u64(change + 300 * kMs)}})),
              10002u)
        << "the change is older than the window";
    // Type 2 reads its name from srvdomain. As with a connect failure, a time of 0 leaves nothing
    // to compare and leads to an immediate retry.
    EXPECT_EQ(replyType(report(peer, 11, 2, {{"srvdomain", str("_imap._tcp.corp.example")}, {"time", u64(0)}})), 10001u);
}

// With a usable address, a time of 0 earns a retry, as the last case of the connect failure test
// shows. The same time gives 10002 here, so it is the unusable address or name that decides.
TEST_F(NETClientConnectionReportsTest, AFailureWithoutAUsableAddressOrNameGivesUpAtOnce) {
    Peer& peer = connect(4301);
    open(peer, 11);
    routeViaEn0(1);
    // The first byte is the length the address claims and the second its family: 40 bytes claimed
    // for an IPv4 address, and 4 for an IPv6 one.
    NETSocketAddress tooLong = {40, 2, 0, 80}, shortIPv6 = {4, 30, 0, 0};
    EXPECT_EQ(replyType(report(peer, 11, 3, {{"address", addressData(tooLong)}, {"time", u64(0)}})), 10002u);
    EXPECT_EQ(replyType(report(peer, 11, 3, {{"address", addressData(shortIPv6)}, {"time", u64(0)}})), 10002u)
        << "an IPv6 address needs its 28 bytes";
    EXPECT_EQ(replyType(report(peer, 11, 3, {})), 10002u);
    EXPECT_EQ(replyType(report(peer, 11, 1, {{"srvdomain", str("_imap._tcp.example")}})), 10002u)
        << "type 1 names its host under hostname";
    EXPECT_EQ(replyType(report(peer, 11, 24, {{"fallback_type", i64(1)}})), 10002u);
}

// Sends two connect reports, a full one and a sparse failed one, to show that the second adds to
// the counters without erasing what the first stored.
TEST_F(NETClientConnectionReportsTest, AConnectReportStoresRemappedAddressesFlagsAndCounters) {
    Peer& peer = connect(4301);
    auto connection = open(peer, 11);
    std::vector<uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    std::vector<uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    report(peer, 11, 9,
           {{"connected", qpc_bool_create(true)}, {"local addr", addressData(ipv6(mapped, 5000))},
            {"remote addr", addressData(ipv6(loopback6, 443))}, {"ifindex", i64(interface_index_for_name("en0"))},
            {"ifbound", qpc_bool_create(true)}, {"duration", u64(5'000'000'000)}});
    auto details = connection->details();
    EXPECT_EQ(stored(details, "local addr"), ipv4(10, 0, 0, 1, 5000)) << "::ffff:10.0.0.1 is kept as IPv4";
    EXPECT_EQ(stored(details, "remote addr"), ipv6(loopback6, 443)) << "::1 stays as it is";
    EXPECT_TRUE(qpc_dictionary_get_bool(details, "ifbound"));
    // The report did not carry this flag, so the key has to be absent, not stored as false.
    EXPECT_FALSE(qpc_dictionary_get_value(details, "fallback_won"));
    EXPECT_TRUE(connection->isConnected());
    EXPECT_FALSE(connection->isLoopback());
    EXPECT_TRUE(logs().contains("re-mapped addresses to:"));

    // One nanosecond more than 30 s, which is enough for the open-ended top bucket. The 5 s of the
    // first report sit exactly on a bucket's limit and still count there.
    report(peer, 11, 9, {{"connected", qpc_bool_create(false)}, {"duration", u64(30'000'000'001)}});
    EXPECT_TRUE(qpc_dictionary_get_bool(connection->details(), "ifbound")) << "a report never clears a flag";
    EXPECT_EQ(stored(connection->details(), "local addr"), ipv4(10, 0, 0, 1, 5000))
        << "a report without addresses keeps the stored ones";
    auto counters = kestros::metrics::recorder().counters();
    EXPECT_EQ(counters["com.quillon.meshold.tcp.connect.success.5s"], 1);
    EXPECT_EQ(counters["com.quillon.meshold.tcp.connect.fail.30plus"], 1);

    uint64_t stats[3] = {};
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(stats));
    EXPECT_EQ(stats[1], 1u) << "one connected report";
}

// Two signatures are kept: connected_signature belongs to the local address, network_signature to
// the interface. A downgrade report (type 31) recomputes both from what it carries and drops what
// it cannot derive.
TEST_F(NETClientConnectionReportsTest, TheLocalAddressNamesTheNetworkSignaturesAndADowngradeWithoutOneDropsThem) {
    const uint32_t en0 = neighbours::interface("en0");
    neighbours::setSignature("en0", "IPv4.Router=192.168.40.1", "192.168.40.7");
    drain();
    // Without this check, the comparison in the lambda below could hold between two missing
    // signatures.
    ASSERT_TRUE(pvn_copy_interface_signature(en0));
    Peer& peer = connect(4301);
    auto connection = open(peer, 11);
    const auto owned = addressData(ipv4(192, 168, 40, 7, 5000));
    const auto remote = addressData(ipv4(10, 0, 0, 3, 443));
    auto signatures = [&] {
        auto details = connection->details();
        const char* connected = qpc_dictionary_get_string(details, "connected_signature");
        return std::make_pair(std::string(connected ? connected : "<none>"),
                              qpc_equal(qpc_dictionary_get_value(details, "network_signature"),
                                        pvn_copy_interface_signature(en0)));
    };
    report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"local addr", owned}, {"remote addr", remote},
                         {"ifindex", i64(en0)}});
    EXPECT_EQ(signatures(), std::make_pair(std::string("IPv4.Router=192.168.40.1"), true));

    // A multipath connection downgraded without addresses: neither signature is known any more.
    report(peer, 11, 31, {{"ifindex", i64(en0)}});
    EXPECT_FALSE(qpc_dictionary_get_value(connection->details(), "connected_signature"));
    EXPECT_FALSE(qpc_dictionary_get_value(connection->details(), "network_signature"));
    report(peer, 11, 31, {{"local addr", owned}, {"remote addr", remote}, {"ifindex", i64(en0)}});
    EXPECT_EQ(signatures(), std::make_pair(std::string("IPv4.Router=192.168.40.1"), true))
        << "set again from the address";

    // An address no service owns has no connected signature; the interface still has one.
    report(peer, 11, 31, {{"local addr", addressData(ipv4(192, 168, 40, 8, 5000))}, {"remote addr", remote},
                          {"ifindex", i64(en0)}});
    EXPECT_EQ(signatures(), std::make_pair(std::string("<none>"), true));
}

// A conditional connection waits on a timer for its start. Once the client reports a connect,
// successful or not, the wait has no purpose and the timer has to go.
TEST_F(NETClientConnectionReportsTest, AReportEndsTheConditionalConnectionsPowerPolicyTimer) {
    Peer& peer = connect(4302);
    auto parameters = net::nw_parameters_create();
    parameters->conditionalConnection = true;
    // The start lies 60 s ahead and the duration is 600 s, so the timer is still pending when the
    // report arrives.
    parameters->startTime = net::dispatchWallTimeNow(60'000'000'000);
    parameters->duration = 600'000'000'000ull;
    auto connection = NETClientConnection::initWithParameters(
        parameters, net::nw_endpoint_create_host("quay.example", 443), nullptr, nullptr, peer.broker, 11,
        trelvo_mach_time_now());
    ASSERT_TRUE(connection);
    peer.broker->addEndpoint(connection);
    ASSERT_TRUE(connection->ccTimer());
    report(peer, 11, 9, {{"connected", qpc_bool_create(false)}});
    EXPECT_FALSE(connection->ccTimer()) << "a failed connect ends the wait as well";
    connection->destroy(false);
}

// A connection counts as loopback when its report names lo0 and carries both addresses. The remote
// address is missing for endpoint 12, so that connection is not loopback and its local address is
// dropped as well.
TEST_F(NETClientConnectionReportsTest, LoopbackNeedsBothAddressesOverLo0AndLinkLocalIsNoted) {
    Peer& peer = connect(4301);
    auto withBoth = open(peer, 11);
    auto withoutRemote = open(peer, 12);
    const auto lo0 = i64(interface_index_for_name("lo0"));
    // fe80::7, a link-local address. Its connection is expected to be loopback and link-local at
    // once, so the two marks do not exclude each other.
    std::vector<uint8_t> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"local addr", addressData(ipv6(linkLocal, 1))},
                         {"remote addr", addressData(ipv4(127, 0, 0, 1, 80))}, {"ifindex", lo0}});
    report(peer, 12, 9, {{"connected", qpc_bool_create(true)}, {"local addr", addressData(ipv4(127, 0, 0, 1, 9))},
                         {"ifindex", lo0}});
    EXPECT_TRUE(withBoth->isLoopback());
    EXPECT_TRUE(withBoth->isIPv6LinkLocal());
    EXPECT_NE(withBoth->connectReportTime(), 0u);
    EXPECT_FALSE(withoutRemote->isLoopback());
    EXPECT_FALSE(qpc_dictionary_get_value(withoutRemote->details(), "local addr")) << "neither address is kept";
}

// Runs three reports against the same guidance state: a connected one with the override forbidden,
// a failed one with it allowed, and a connected one with it allowed. The last alone may change the
// state.
TEST_F(NETClientConnectionReportsTest, AConnectionOnThePrimaryOverridesPersistentGuidanceUnlessTheSettingSaysNo) {
    routeViaEn0(1);
    auto manager = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_TRUE(manager);
    // The manager has to take in the simulated route before it can name a primary interface, and
    // the reports must carry exactly that interface's index.
    manager->updateInterfaces();
    auto primary = manager->primaryInterface();
    ASSERT_TRUE(primary);
    const auto index = i64(primary->interfaceIndex());
    Peer& peer = connect(4301);
    open(peer, 11);
    open(peer, 12);

    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_bool(settings, "meshold_no_rinzel_override", true);
    meshold_settings_changed(settings, 1);
    manager->setPersistentInterface(0);  // guidance in force, no good interface
    drain();
    ASSERT_EQ(manager->persistentInterfaceGuidanceState(), kNETPersistentGuidanceNoGoodInterface);
    report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"ifindex", index}});
    EXPECT_TRUE(logs().contains("Ignoring RINZEL override"));
    EXPECT_EQ(manager->persistentInterfaceGuidanceState(), kNETPersistentGuidanceNoGoodInterface);

    // Empty settings lift the ban, so from here on the connected entry of the report decides.
    meshold_settings_changed(qpc_dictionary_create(), 2);
    report(peer, 12, 9, {{"connected", qpc_bool_create(false)}, {"ifindex", index}});
    EXPECT_EQ(manager->persistentInterfaceGuidanceState(), kNETPersistentGuidanceNoGoodInterface)
        << "only a connected connection overrides";
    report(peer, 12, 9, {{"connected", qpc_bool_create(true)}, {"ifindex", index}});
    EXPECT_EQ(manager->persistentInterfaceGuidanceState(), kNETPersistentGuidanceOverride);
    // A count of 1 also shows that the ignored and the failed report were not counted.
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.meshold.persistent_guidance.override"], 1);
}

// The broker's count goes up when a connection is first marked as fallen back and down when it is
// destroyed. Counting a repeated report twice would leave the broker at 1 after the connection is
// gone.
TEST_F(NETClientConnectionReportsTest, AFallbackConnectionIsCountedOnceHoweverOftenItIsReported) {
    Peer& peer = connect(4301);
    auto connection = open(peer, 11);
    for (int i = 0; i < 2; ++i)
        report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"fallback_won", qpc_bool_create(true)}});
    EXPECT_TRUE(connection->isCellularFallback());
    EXPECT_EQ(peer.broker->fallbackConnectionCount(), 1u);
    uint64_t stats[3] = {};
    ASSERT_TRUE(NETClientConnection::fetchAndResetMesholdConnectionStats(stats));
    EXPECT_EQ(stats[2], 1u);
    EXPECT_TRUE(logs().contains("Connection fell back to cellular unexpectedly")) << "a client without a bundle";

    connection->destroy(false);
    EXPECT_EQ(peer.broker->fallbackConnectionCount(), 0u) << "the destruction takes the one count off";
}

// Two connections are needed: with one, a second decrement could hide behind a count already at 0.
// From 2, the double destroy has to end at 1 and not at 0.
TEST_F(NETClientConnectionReportsTest, ASecondDestroyOfAFallbackConnectionLowersNoCountAgain) {
    Peer& peer = connect(4301);
    auto first = open(peer, 11);
    auto second = open(peer, 12);
    report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"fallback_won", qpc_bool_create(true)}});
    report(peer, 12, 9, {{"connected", qpc_bool_create(true)}, {"fallback_won", qpc_bool_create(true)}});
    ASSERT_EQ(peer.broker->fallbackConnectionCount(), 2u);

    first->destroy(false);
    first->destroy(false);
    EXPECT_FALSE(first->isCellularFallback());
    EXPECT_EQ(peer.broker->fallbackConnectionCount(), 1u) << "the other connection still fell back";
    EXPECT_TRUE(second->isCellularFallback());
}

// An update (type 17) changes what it carries and leaves the rest, while a downgrade (type 31)
// rewrites the connection details, with 0 or false for what it leaves out.
TEST_F(NETClientConnectionReportsTest, UpdatesStoreTheMultipathFlagAndDowngradeResetsTheDetails) {
    Peer& peer = connect(4301);
    auto connection = open(peer, 11);
    report(peer, 11, 9, {{"connected", qpc_bool_create(true)}, {"mptcp_capable", qpc_bool_create(true)},
                         {"fallback_won", qpc_bool_create(true)}, {"ifindex", i64(4)}});
    // Set on the connection's own parameters as a marker: it must survive the update without
    // parameters and vanish with the one that brings new ones.
    connection->parameters()->noCellular = true;
    report(peer, 11, 17, {{"mptcp_capable", qpc_bool_create(false)}});
    // The boolean getter also gives false for a missing key, so the type is checked first to prove
    // that false was really stored.
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(connection->details(), "mptcp_capable")), QPC_TYPE_BOOL);
    EXPECT_FALSE(qpc_dictionary_get_bool(connection->details(), "mptcp_capable"));
    ASSERT_TRUE(connection->parameters()) << "an update without parameters keeps the connection's";
    EXPECT_TRUE(connection->parameters()->noCellular);

    auto replacement = net::nw_parameters_create();
    replacement->noExpensive = true;
    report(peer, 11, 17, {{"parameters", net::nw_parameters_copy_dictionary(replacement)}});
    ASSERT_TRUE(connection->parameters());
    EXPECT_TRUE(connection->parameters()->noExpensive);
    EXPECT_FALSE(connection->parameters()->noCellular) << "given parameters replace the old ones";

    // This downgrade names no interface, so the index 4 of the first report has to give way to a
    // stored 0.
    report(peer, 11, 31, {{"local addr", addressData(ipv4(10, 0, 0, 2, 1))}, {"remote addr", addressData(ipv4(10, 0, 0, 3, 2))}});
    auto details = connection->details();
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(details, "ifindex")), QPC_TYPE_INT64);
    EXPECT_EQ(qpc_dictionary_get_int64(details, "ifindex"), 0) << "the downgrade stores even interface 0";
    EXPECT_FALSE(qpc_dictionary_get_bool(details, "fallback_won"));
    EXPECT_EQ(stored(details, "local addr"), ipv4(10, 0, 0, 2, 1));
    EXPECT_TRUE(logs().contains("degraded to TCP"));
}

// Puts the state of an earlier attempt on the connection, then sends a retry request (type 32) and
// expects that state to be gone.
TEST_F(NETClientConnectionReportsTest, ARetryForgetsThePathsAndTheConnectedObjects) {
    Peer& peer = connect(4301);
    auto connection = open(peer, 11);
    connection->setPreviousPathHash(77);
    connection->setAttemptedAndFailed(true);
    connection->setConnectedEndpoint(net::nw_endpoint_create_host("quay.example", 443));
    report(peer, 11, 32, {});
    EXPECT_FALSE(connection->connectedEndpoint());
    EXPECT_FALSE(connection->connectedParameters());
    EXPECT_FALSE(connection->attemptedAndFailed());
    EXPECT_TRUE(logs().contains("requesting retry for"));
}

// Type 45 registers the client for network events and type 46 is the event it gets back.
// Registering twice must not double the event.
TEST_F(NETClientConnectionReportsTest, NetworkEventsReachAWatchingClientOnceUnlessItIsSuspended) {
    Peer& peer = connect(4301);
    open(peer, 11);
    report(peer, 11, 45, {});
    report(peer, 11, 45, {});
    auto watcher = NETCellularFallbackWatcher::sharedWatcher();
    ASSERT_TRUE(watcher);
    watcher->handleWiFiPreferencesChanged(false);
    advance(std::chrono::seconds(5));
    size_t events = 0;
    for (const auto& m : peer.received)
        if (qpc_dictionary_get_uint64(m, "type") == 46) {
            ++events;
            EXPECT_EQ(qpc_dictionary_get_uint64(m, "network_event_type"), 1u);
            EXPECT_EQ(qpc_dictionary_get_uint64(m, "endpoint_id"), 11u);
        }
    EXPECT_EQ(events, 1u) << "registered once";

    // The event from the first half would otherwise fail the last loop, which allows no message of
    // type 46.
    peer.received.clear();
    peer.broker->setSuspended(true);
    // Switching on and off again ends with the same change to false that produced an event above,
    // so the suspension alone explains the silence.
    watcher->handleWiFiPreferencesChanged(true);
    watcher->handleWiFiPreferencesChanged(false);
    advance(std::chrono::seconds(5));
    for (const auto& m : peer.received) EXPECT_NE(qpc_dictionary_get_uint64(m, "type"), 46u);
}

TEST_F(NETClientConnectionReportsTest, TheRelayDescriptorRequestIsAnsweredWithoutADescriptorWhenThereIsNoRelay) {
    Peer& peer = connect(4301);
    open(peer, 11);
    auto reply = report(peer, 11, 700, {});
    // The reply itself has to exist, since an absent key in a missing reply would prove nothing.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(qpc_dictionary_get_value(reply, "pipenel_fd"));
}

}  // namespace

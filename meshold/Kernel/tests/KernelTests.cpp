/*
 * Exercises the kernel plumbing against a simulated network whose sockets, replies and failures
 * the tests control. Watcher tests inject events and then drain the main queue, because handlers
 * run only there. Route tests either use the simulated routing table or install a responder that
 * sees the question and returns raw replies. Lookup tests rely on the address cache surviving from
 * one call to the next within a test. The threaded test at the end runs events and lookups at the
 * same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Kernel/meshold_kernel.h"

namespace {

namespace kernel = kestros::net::kernel;
using kestros::net::AddressFamily;
using kestros::net::SimulatedNetwork;

class MesholdKernelTest : public kestros::testing::DeviceTest {};

kernel::sockaddr_storage address(const char* text) {
    kernel::sockaddr_storage a{};
    EXPECT_TRUE(kernel::numericHostAddress(text, &a)) << text;
    return a;
}

TEST_F(MesholdKernelTest, EventsOfTheWatchedSubclassReachTheHandlerOnTheMainQueue) {
    std::vector<std::vector<uint8_t>> seen;
    kernel_watcher_register_network_event_handler(kernel::kSubclassNetworkAgent, [&](size_t n, const uint8_t* bytes) {
        seen.emplace_back(bytes, bytes + n);
    });
    kernel_watcher_register_network_event_handler(kernel::kSubclassPolicy, nullptr);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 4, {7, 7, 7, 7}), 1);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 1,
                                  std::vector<uint8_t>(200, 1)),
              1);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassPolicy, 1, {}), 0)
        << "a null handler registers nothing";
    // Injecting only queues the message on the socket; the handler has to wait for the main queue
    // to be drained.
    EXPECT_TRUE(seen.empty());
    drain();
    ASSERT_EQ(seen.size(), 2u);
    // The event header takes 24 bytes and the payload 4; byte 20 holds the event code, 4 here.
    EXPECT_EQ(seen[0].size(), 28u);
    EXPECT_EQ(seen[0][20], 4);
    // With its header the second event is 224 bytes long. The remaining 96 are dropped and do not
    // arrive as a third call.
    EXPECT_EQ(seen[1].size(), 128u) << "a message is read in at most 128 bytes";
}

TEST_F(MesholdKernelTest, WatcherSetUpFailuresAreLoggedAndWatchNothing) {
    // Fails the first step, creating the socket; the second half lets that succeed and fails the
    // filter request instead.
    kernel::setSocketsAvailable(false);
    kernel_watcher_register_network_event_handler(kernel::kSubclassPolicy, [](size_t, const uint8_t*) {});
    EXPECT_TRUE(logs().contains("kernel_watcher_register_network_event_handler Failed to create kernel event socket"));
    kernel::setSocketsAvailable(true);
    kernel::setIoctlFailure(kernel::kSIOCSKEVFILT, EINVAL);
    int calls = 0;
    kernel_watcher_register_network_event_handler(kernel::kSubclassPolicy, [&](size_t, const uint8_t*) { ++calls; });
    EXPECT_TRUE(logs().contains("kernel_watcher_register_network_event_handler SIOCSKEVFILT or FIONBIO failed"));
    // Zero receivers shows that neither failed registration left a listening socket behind.
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassPolicy, 1, {}), 0);
    drain();
    EXPECT_EQ(calls, 0);
}

TEST_F(MesholdKernelTest, AWatcherWhoseReadFailsIsLoggedAndStopsWatching) {
    int seen = 0;
    kernel_watcher_register_network_event_handler(kernel::kSubclassNetworkAgent, [&](size_t, const uint8_t*) { ++seen; });
    // Set before the event is injected, so the event wakes the source but the read returns EIO,
    // logged as 5.
    kernel::setEventRecvFailure(EIO);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 1, {}), 1);
    drain();
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(logs().contains("kernel_watcher_register_network_event_handler recv from kernel event socket failed: [5]"));
    // The failure is lifted first, so the zero below can come only from the closed socket and not
    // from a read that still fails.
    kernel::setEventRecvFailure(0);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 1, {}), 0)
        << "the cancelled watcher closed its socket";
    drain();
    EXPECT_EQ(seen, 0);
}

TEST_F(MesholdKernelTest, RouteQueryAnswersTheDefaultRouteInterface) {
    ASSERT_TRUE(SimulatedNetwork::shared().setDefaultRouteInterface(AddressFamily::IPv4, "en0").ok());
    auto dst = address("203.0.113.9");
    // Both flags start at the opposite of the expected value, so the checks also prove that they
    // were written.
    bool local = true, direct = false;
    EXPECT_EQ(route_get_ifindex(&dst, 0, &local, &direct), interface_index_for_name("en0"));
    EXPECT_FALSE(local);
    EXPECT_TRUE(direct) << "a route without a gateway address leaves directly";
    auto loopback = address("127.0.0.1");
    // Passes null for direct, which the call must accept while still filling in local.
    EXPECT_EQ(route_get_ifindex(&loopback, 0, &local, nullptr), interface_index_for_name("lo0"));
    EXPECT_TRUE(local);
}

TEST_F(MesholdKernelTest, RouteQueryTakesOnlyTheReplyToItsOwnQuestion) {
    std::vector<kernel::RouteQuestion> questions;
    kernel::setRouteResponder([&](const kernel::RouteQuestion& q) {
        questions.push_back(q);
        // Index 5 marks the replies that must be skipped: if any of them were taken, the result
        // would be 5 instead of 3.
        kernel::RouteAnswer foreign;
        foreign.interfaceIndex = 5;
        kernel::RouteQuestion otherSeq = q, otherPid = q;
        otherSeq.seq += 1;
        otherPid.pid += 1;
        auto wrongType = kernel::routeReply(q, foreign);
        // Byte 3 of the header is the message type; pid and sequence number still match, so only
        // the type can reject this reply.
        wrongType[3] = 1;
        kernel::RouteAnswer mine;
        mine.interfaceIndex = 3;
        mine.interfaceName = "en0";
        mine.flags = kernel::kRouteFlagUp | kernel::kRouteFlagGateway;
        auto gateway = address("192.0.2.1");
        mine.gateway.assign(reinterpret_cast<uint8_t*>(&gateway), reinterpret_cast<uint8_t*>(&gateway) + gateway.ss_len);
        // The right reply comes last, behind a wrong sequence number, a wrong pid, a wrong type
        // and 40 bytes that are too few for a header.
        return std::vector<std::vector<uint8_t>>{kernel::routeReply(otherSeq, foreign),
                                                 kernel::routeReply(otherPid, foreign), wrongType,
                                                 std::vector<uint8_t>(40, 0), kernel::routeReply(q, mine)};
    });
    auto dst = address("198.51.100.7");
    bool local = true, direct = true;
    EXPECT_EQ(route_get_ifindex(&dst, 4, &local, &direct), 3);
    EXPECT_FALSE(local);
    EXPECT_FALSE(direct) << "the gateway is not a link-layer address";
    // The question is written once; skipping a reply must not send it again.
    ASSERT_EQ(questions.size(), 1u);
    // 0x807 is up (1), gateway (2), host (4) and static (0x800); the interface scope flag is added
    // because a scope index was given.
    EXPECT_EQ(questions[0].flags, 0x807 | kernel::kRouteFlagInterfaceScope);
    EXPECT_EQ(questions[0].scopeIndex, 4);
    EXPECT_EQ(questions[0].pid, getpid());
}

TEST_F(MesholdKernelTest, AReplyWithoutInterfaceAddressGivesZeroButStillSetsTheFlags) {
    kernel::setRouteResponder([](const kernel::RouteQuestion& q) {
        kernel::RouteAnswer a;
        a.flags = kernel::kRouteFlagUp | kernel::kRouteFlagLocal;
        auto dl = kernel::linkAddress(2, kernel::kLinkTypeEthernet, "en0");
        // A link-layer gateway and no gateway flag make the route direct. No interface address is
        // supplied, so the index stays 0 although the reply is accepted.
        a.gateway.assign(reinterpret_cast<uint8_t*>(&dl), reinterpret_cast<uint8_t*>(&dl) + sizeof dl);
        return std::vector<std::vector<uint8_t>>{kernel::routeReply(q, a)};
    });
    auto dst = address("10.0.0.8");
    bool local = false, direct = false;
    EXPECT_EQ(route_get_ifindex(&dst, 0, &local, &direct), 0);
    EXPECT_TRUE(local);
    EXPECT_TRUE(direct);
}

TEST_F(MesholdKernelTest, LinkLocalScopeTravelsInsideTheAddress) {
    std::vector<uint8_t> sent;
    kernel::setRouteResponder([&](const kernel::RouteQuestion& q) {
        // Keeps the destination as it was written to the socket, after the scope was moved.
        sent = q.destination;
        return std::vector<std::vector<uint8_t>>{};
    });
    struct Case {
        const char* text;
        uint8_t byte2, byte3;
        uint32_t scopeAfter;
    } cases[] = {
        {"fe80::1", 0x01, 0x03, 0},     // link-local unicast: the scope moves into the address
        {"ff02::fb", 0x01, 0x03, 0},    // link-local multicast
        {"2001:db8::1", 0x0d, 0xb8, 0x0103},  // global: untouched
    };
    for (auto& c : cases) {
        auto dst = address(c.text);
        auto* in6 = reinterpret_cast<kernel::sockaddr_in6*>(&dst);
        // The two bytes of the scope differ, so swapping them would show: the high byte 0x01
        // belongs in byte 2 and the low byte 0x03 in byte 3.
        in6->sin6_scope_id = 0x0103;
        EXPECT_EQ(route_get_ifindex(&dst, 0, nullptr, nullptr), 0) << "no reply";
        // 28 bytes is a full IPv6 socket address, already a multiple of four, so no padding is
        // added.
        ASSERT_EQ(sent.size(), 28u) << c.text;
        kernel::sockaddr_in6 got;
        std::memcpy(&got, sent.data(), sizeof got);
        EXPECT_EQ(got.sin6_scope_id, c.scopeAfter) << c.text;
        EXPECT_EQ(got.sin6_addr[2], c.byte2) << c.text;
        EXPECT_EQ(got.sin6_addr[3], c.byte3) << c.text;
    }
}

TEST_F(MesholdKernelTest, OversizedDestinationsAndSocketFailuresAnswerZeroWithTheirLog) {
    struct Case {
        uint8_t length;
        const char* log;
    } cases[] = {
        {250, "route_get_ifindex dst too large for routing message buffer"},
        {210, "route_get_ifindex dst + sdl too large for routing message buffer"},
    };
    // A length of 250 does not fit behind the header at all. A length of 210 does, but rounded up
    // to 212 it leaves no room for the link-layer address.
    for (auto& c : cases) {
        // The first byte is the length the call believes, so the array is made longer than either
        // claimed length.
        uint8_t dst[255] = {c.length, kernel::kFamilyInet};
        EXPECT_EQ(route_get_ifindex(dst, 0, nullptr, nullptr), 0);
        EXPECT_TRUE(logs().contains(c.log)) << c.log;
    }
    kernel::setSocketsAvailable(false);
    auto dst = address("10.0.0.8");
    EXPECT_EQ(route_get_ifindex(&dst, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(logs().contains("route_get_ifindex socket(PF_ROUTE, SOCK_RAW, PF_ROUTE) failed: [105]"));
    kernel::setSocketsAvailable(true);

    // A failed question is no answer, however the table reads.
    ASSERT_TRUE(SimulatedNetwork::shared().setDefaultRouteInterface(AddressFamily::IPv4, "en0").ok());
    // The write fails although a default route exists, so the table alone would have given an
    // index.
    kernel::setRouteWriteFailure(ENOBUFS);
    EXPECT_EQ(route_get_ifindex(&dst, 0, nullptr, nullptr), 0);
    kernel::setRouteWriteFailure(0);
    kernel::setIoctlFailure(kernel::kFIONBIO, EINVAL);
    EXPECT_EQ(route_get_ifindex(&dst, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(logs().contains("route_get_ifindex ioctl FIONBIO failed: [22]"));
    kernel::setIoctlFailure(kernel::kFIONBIO, 0);
    // Proves that the zeros above came from the injected failures and not from a missing route.
    EXPECT_NE(route_get_ifindex(&dst, 0, nullptr, nullptr), 0) << "the same question once nothing fails";
}

TEST_F(MesholdKernelTest, InterfaceNamesIndexesAndTypesComeFromTheLinkEntries) {
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    EXPECT_EQ(interface_index_for_name("nothere0"), 0u);
    char name[17];
    EXPECT_STREQ(interface_name_for_index(en0, name, sizeof name), "en0");
    EXPECT_EQ(interface_type_for_index(en0), kernel::kLinkTypeEthernet);
    EXPECT_EQ(interface_type_for_index(interface_index_for_name("pdp_ip0")), kernel::kLinkTypeCellular);
    // An index that no interface has gives type 0, as index 0 does.
    EXPECT_EQ(interface_type_for_index(999), 0);

    char small[3];
    // Three bytes hold two characters and the terminator, so pdp_ip0 is cut to pd and still counts
    // as found.
    EXPECT_STREQ(interface_name_for_index(interface_index_for_name("pdp_ip0"), small, sizeof small), "pd");
    char untouched[4] = "xyz";
    EXPECT_EQ(interface_name_for_index(en0, untouched, 0), nullptr);
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_STREQ(untouched, "xyz");
    EXPECT_EQ(interface_name_for_index(0, name, sizeof name), nullptr);
    // The buffer still held en0 from the earlier lookup; a failed one has to clear it.
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(interface_name_for_index(999, name, sizeof name), nullptr);
}

TEST_F(MesholdKernelTest, TheAddressListIsReadAgainOnlyAfterTheNetworkChangeNotification) {
    const uint32_t en0 = interface_index_for_name("en0");
    // The second lookup matters: the first only fills the cache, and the registration for changes
    // is made once a list is there.
    EXPECT_EQ(interface_index_for_name("en0"), en0);  // the cache now watches for changes
    // Makes a repeated read visible: as long as en0 is still found, the answer must have come from
    // the cache.
    SimulatedNetwork::shared().setInterfaceListReadable(false);
    EXPECT_EQ(interface_index_for_name("en0"), en0) << "cached: not read again without a change";
    kestros::notify::notify_post("com.quillon.system.config.network_change");
    EXPECT_EQ(interface_index_for_name("en0"), 0u) << "read again, and the list cannot be read";
    // The failed read left no list behind, so the next lookup reads again whether or not a change
    // is posted.
    SimulatedNetwork::shared().setInterfaceListReadable(true);
    ASSERT_TRUE(SimulatedNetwork::shared().addInterface("utun4", 0x1).ok());  // posts the change
    EXPECT_NE(interface_index_for_name("utun4"), 0u);
}

TEST_F(MesholdKernelTest, ChangesReachTheInstalledHandlers) {
    meshold_connections_handle_change("before", 1);  // nobody installed: nothing happens
    std::vector<std::pair<std::string, int>> changes;
    std::vector<uint8_t> agent;
    meshold_connections_set_handlers([&](const char* reason, int line) { changes.emplace_back(reason, line); },
                                     [&](const uint8_t id[16]) { agent.assign(id, id + 16); });
    meshold_connections_handle_change("cellular_changed", 42);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    meshold_connections_handle_agent_change(id);
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, int>>{{"cellular_changed", 42}}));
    EXPECT_EQ(agent, std::vector<uint8_t>(id, id + 16));
    // The installed lambdas refer to local variables of this test, so they are removed before
    // those go out of scope.
    meshold_connections_set_handlers(nullptr, nullptr);
}

}  // namespace

namespace {

class MesholdKernelThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// Events written from another thread while the main thread reads them, and lookups from several
// threads at once through the netutil queue.
TEST_F(MesholdKernelThreadedTest, EventsFromAnotherThreadAndConcurrentLookups) {
    // Claims the main queue for this thread, which drains it in the loop below while the other
    // threads work.
    kestros::dispatch::mainqueue::setMainThreadToCurrent();
    std::atomic<int> seen{0};
    kernel_watcher_register_network_event_handler(kernel::kSubclassNetworkAgent, [&](size_t, const uint8_t*) { ++seen; });
    constexpr int kEvents = 40;
    std::thread injector([] {
        for (int i = 0; i < kEvents; ++i)
            kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkAgent, 1, {});
    });
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    // Three threads make 20 rounds each, and a round is two lookups, by name and then by index;
    // with every round successful, found reaches 60.
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // Each thread has its own buffer, so the cache behind the queue is what they share.
            char name[17];
            for (int i = 0; i < 20; ++i)
                if (interface_name_for_index(interface_index_for_name("en0"), name, sizeof name)) ++found;
        });
    // A lost event then ends in a failed count after 20 seconds instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < kEvents && std::chrono::steady_clock::now() < deadline) {
        // Drained repeatedly because events keep arriving; when there was nothing to run, the
        // thread yields to the injector and the readers.
        if (!kestros::dispatch::mainqueue::drain()) std::this_thread::yield();
    }
    // All threads are joined before the counts are read, so found is final and no thread outlives
    // the locals it uses.
    injector.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(seen.load(), kEvents);
    EXPECT_EQ(found.load(), 60);
}

}  // namespace

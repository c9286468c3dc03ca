/*
 * Drives Reachability objects made from the zero address, a socket address or a host name against
 * the shared SimulatedNetwork, and checks the flags and callbacks that come out. A test sets the
 * network's state through network(), then either reads flags() directly or calls drain() first, so
 * that queued notices are delivered before it looks at what the callback recorded. The network is
 * shared state, so the order of the set calls decides what is seen. Malformed names and addresses
 * fail at creation, with an error result in place of an object.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/Reachability.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class ReachabilityTest : public testing::DeviceTest {
protected:
    SimulatedNetwork& network() { return SimulatedNetwork::shared(); }
};

TEST_F(ReachabilityTest, ZeroAddressFlagsFollowTheSimulatedNetwork) {
    struct Case {
        bool reachable, cellular;
        bool expectReachable, expectWWAN;
    };
    // The last row is the telling one: with reachable false and cellular true both bits must be
    // clear, so the cellular bit is not reported for a network that cannot be reached.
    const Case cases[] = {
        {true, false, true, false},
        {true, true, true, true},
        {false, false, false, false},
        {false, true, false, false},
    };
    auto r = Reachability::createWithZeroAddress();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reachable << c.cellular);
        network().setReachable(c.reachable, c.cellular);
        auto flags = r->flags();
        ASSERT_TRUE(flags);
        EXPECT_EQ((*flags & 2) != 0, c.expectReachable);
        EXPECT_EQ((*flags & 0x40000) != 0, c.expectWWAN);
    }
}

TEST_F(ReachabilityTest, CallbackRunsOnItsQueueOnlyWhenTheFlagsChange) {
    auto queue = dispatch::Queue::createSerial("reach");
    auto r = Reachability::createWithZeroAddress();
    std::vector<uint32_t> seen;
    r->setCallback([&](uint32_t flags) {
        EXPECT_TRUE(queue->isCurrent());
        seen.push_back(flags);
    });
    r->setDispatchQueue(queue);
    network().setReachable(true, false);  // the state it already has
    drain();
    EXPECT_TRUE(seen.empty());
    network().setReachable(true, true);
    network().setReachable(false, false);
    drain();
    // Both changes were made before a single drain, yet two calls are expected: notices are queued
    // one by one and not merged into the latest state.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0] & kReachabilityIsWWAN);
    EXPECT_EQ(seen[1], 0u);

    r->setDispatchQueue(nullptr);
    network().setReachable(true, false);
    drain();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ReachabilityTest, WithoutNoticesAQueueIsRefusedButTheFlagsStayReadable) {
    auto r = Reachability::createWithZeroAddress();
    int calls = 0;
    r->setCallback([&](uint32_t) { ++calls; });
    network().setNotifierAvailable(false);
    EXPECT_FALSE(r->setDispatchQueue(dispatch::Queue::createSerial("reach")));
    EXPECT_TRUE(r->setDispatchQueue(nullptr)) << "detaching always works";
    network().setReachable(false, false);
    drain();
    EXPECT_EQ(calls, 0);
    // Comparing the optional with 0u also fails when it is empty, so this asks for flags that were
    // read and are zero, unlike FlagsCanBeUnreadable, where there is no value.
    EXPECT_EQ(r->flags(), 0u);
    network().setNotifierAvailable(true);
    EXPECT_TRUE(r->setDispatchQueue(dispatch::Queue::createSerial("reach")));
}

TEST_F(ReachabilityTest, LoopbackStaysLocallyReachable) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto r = Reachability::createWithAddress(&a, sizeof a);
    ASSERT_TRUE(r.ok());
    network().setReachable(false, false);
    auto flags = (*r)->flags();
    ASSERT_TRUE(flags);
    EXPECT_TRUE(*flags & kReachabilityReachable);
    EXPECT_TRUE(*flags & kReachabilityIsLocalAddress);
}

TEST_F(ReachabilityTest, HostNamesAreThisDeviceOrTheNetwork) {
    auto local = Reachability::createWithName("localhost");
    auto remote = Reachability::createWithName("time.example.org");
    ASSERT_TRUE(local.ok() && remote.ok());
    network().setReachable(false, false);
    EXPECT_TRUE(*(*local)->flags() & kReachabilityReachable);
    EXPECT_FALSE(*(*remote)->flags() & kReachabilityReachable);
    EXPECT_FALSE(Reachability::createWithName("").ok());
    // The explicit length 3 keeps the zero byte and the b inside the string; built from the
    // literal alone it would be just "a".
    EXPECT_FALSE(Reachability::createWithName(std::string("a\0b", 3)).ok());
}

TEST_F(ReachabilityTest, RejectsMalformedSocketAddresses) {
    // The family is in the second byte. Four bytes are fewer than the 16 of a sockaddr_in, and the
    // 16 of shortV6 are fewer than the 28 of a sockaddr_in6.
    uint8_t shortV4[4] = {0, AF_INET, 0, 0};
    uint8_t unknown[16] = {0, 99};
    uint8_t shortV6[16] = {0, 30};
    struct Case {
        const char* what;
        const void* address;
        size_t length;
    };
    const Case cases[] = {
        {"null", nullptr, 16},
        {"short IPv4", shortV4, sizeof shortV4},
        {"unknown family", unknown, sizeof unknown},
        {"short IPv6", shortV6, sizeof shortV6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Reachability::createWithAddress(c.address, c.length);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), kNetErrorBadAddress);
    }
}

TEST_F(ReachabilityTest, FlagsCanBeUnreadable) {
    auto r = Reachability::createWithZeroAddress();
    network().setFlagsReadable(false);
    EXPECT_FALSE(r->flags());
}

}  // namespace
}  // namespace kestros::net

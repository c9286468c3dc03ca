/*
 * Drives the failure cache through its public functions on a simulated clock, so half-hour
 * expiries pass at once. The fixture gives Wi-Fi and cellular different network signatures, and
 * the tests vary host, interface, network and time one after another to show which of them an
 * entry depends on. Entry counts tell an entry that merely fails to match from one that was
 * removed. Cache, settings and log level are shared by the process and are put back after each
 * test.
 */
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Interfaces/tests/NeighbourSetup.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;
using namespace std::chrono_literals;

namespace {

class MptcpCacheTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        neighbours::start();
        // The cache logs its reports and answers at debug level, so the log expectations need that
        // level switched on.
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        wifi = neighbours::interface("en0");
        cell = neighbours::interface("pdp_ip0");
        neighbours::setSignature("en0", "IPv4.Router=192.168.31.1");
        neighbours::setSignature("pdp_ip0", "IPv4.Cell=Orrowby");
    }
    uint32_t wifi = 0;
    uint32_t cell = 0;
    void TearDown() override {
        mptcp_cache_reset_for_testing();
        neighbours::stop();
        // An empty dictionary takes back the setting that one of the tests turns on; otherwise the
        // cache would stay off for the tests after it.
        meshold_settings_changed(qpc_dictionary_create(), 0x51);
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    static std::string dump() {
        // The dump is malloc'd and must be freed; a null one becomes "(null)", which no expected
        // text equals.
        char* text = mptcp_copy_info_dump();
        std::string out = text ? text : "(null)";
        free(text);
        return out;
    }
};

TEST_F(MptcpCacheTest, AFailureBypassesTheHostOnThatInterfaceForThirtyMinutes) {
    ASSERT_TRUE(mptcp_host_report_failure(wifi, qpc_string_create("relay.example.net")));
    EXPECT_TRUE(logs().contains("host: relay.example.net, ifindex: " + std::to_string(wifi) + ", will try mptcp again after 1800s"));
    // A second string object is made on purpose, so the match has to come from the text and not
    // from the pointer.
    EXPECT_TRUE(mptcp_host_in_bypass(wifi, qpc_string_create("relay.example.net"))) << "an equal string matches";
    EXPECT_FALSE(mptcp_host_in_bypass(cell, qpc_string_create("relay.example.net")));
    EXPECT_FALSE(mptcp_host_in_bypass(wifi, qpc_string_create("other.example.net")));
    clock().advance(29min);
    EXPECT_TRUE(mptcp_host_in_bypass(wifi, qpc_string_create("relay.example.net")));
    // Now exactly 1800 s have passed since the failure, and the limit itself counts as expired.
    // The queries in between did not extend the time.
    clock().advance(1min);
    EXPECT_FALSE(mptcp_host_in_bypass(wifi, qpc_string_create("relay.example.net")));
    EXPECT_EQ(mptcp_cache_count(), 0u) << "the lookup removed the expired entry";
}

TEST_F(MptcpCacheTest, ALaterFailureRefreshesTheEntry) {
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(wifi, host));
    clock().advance(20min);
    ASSERT_TRUE(mptcp_host_report_failure(wifi, host));
    // 40 minutes after the first failure but 20 after the second: the entry would be gone had the
    // second report not renewed its time. The count of 1 shows that it was renewed and not added
    // again.
    clock().advance(20min);
    EXPECT_TRUE(mptcp_host_in_bypass(wifi, host));
    EXPECT_EQ(mptcp_cache_count(), 1u);
}

TEST_F(MptcpCacheTest, TheTwentySecondFailureEvictsTheOldest) {
    // Hosts h0 to h21 are reported at one clock time, so nothing expires. When h21 arrives the
    // list holds 21 entries with h0 at the back, and h0 is dropped.
    for (int i = 0; i < 22; ++i) {
        const std::string host = "h" + std::to_string(i) + ".example.net";
        ASSERT_TRUE(mptcp_host_report_failure(wifi, qpc_string_create(host.c_str())));
        EXPECT_LE(mptcp_cache_count(), kMptcpCacheCapacity);
    }
    EXPECT_EQ(mptcp_cache_count(), 21u);
    EXPECT_FALSE(mptcp_host_in_bypass(wifi, qpc_string_create("h0.example.net")));
    EXPECT_TRUE(mptcp_host_in_bypass(wifi, qpc_string_create("h1.example.net")));
}

TEST_F(MptcpCacheTest, ANewNetworkOnTheInterfaceMakesANewEntry) {
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(wifi, host));
    const uint64_t before = pvn_interface_signature_hash(wifi);
    // The store's change is seen at a later machine time.
    clock().advance(1ms);
    neighbours::setSignature("en0", "IPv4.Router=192.168.77.1");
    // The queued work runs before the hash is read again, so that the new signature has been taken
    // in.
    drain();
    const uint64_t after = pvn_interface_signature_hash(wifi);
    ASSERT_NE(before, after);
    EXPECT_FALSE(mptcp_host_in_bypass(wifi, host)) << "the old entry is for another network";
    ASSERT_TRUE(mptcp_host_report_failure(wifi, host));
    // The first entry no longer matches but is not expired, so it still takes a place.
    EXPECT_EQ(mptcp_cache_count(), 2u);
    clock().advance(3s);
    const std::string line = "\thost: relay.example.net, ifindex: " + std::to_string(wifi) + ", network: ";
    // The entry for the new network comes first. The older failure is 3.001 s back, yet shows 3s
    // as well because the age is cut to whole seconds.
    EXPECT_EQ(dump(), "-- MPTCP Cache -- (expires every 1800s)\n" + line + std::to_string(after) +
                          ", last failure: 3s ago\n" + line + std::to_string(before) + ", last failure: 3s ago\n");
}

TEST_F(MptcpCacheTest, BadReportsAreRefusedAndTheSettingSwitchesTheCacheOff) {
    EXPECT_FALSE(mptcp_host_report_failure(0, qpc_string_create("relay.example.net")));
    // A null host is not of string type and is refused before any lookup.
    EXPECT_FALSE(mptcp_host_report_failure(wifi, nullptr));
    EXPECT_EQ(mptcp_cache_count(), 0u);

    ASSERT_TRUE(mptcp_host_report_failure(wifi, qpc_string_create("relay.example.net")));
    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_bool(settings, "mptcp_bypass_heuristics", true);
    meshold_settings_changed(settings, 0x50);
    // The entry made before the switch is still in the list; the setting is read on each call and
    // answers before the list is looked at.
    EXPECT_FALSE(mptcp_host_in_bypass(wifi, qpc_string_create("relay.example.net"))) << "right after a failure";
    // A report while the cache is off counts as success although it stores nothing, so the one
    // entry counted below is the earlier one.
    EXPECT_TRUE(mptcp_host_report_failure(wifi, qpc_string_create("other.example.net")));
    EXPECT_EQ(mptcp_cache_count(), 1u) << "nothing recorded while off";
}

// The bypass answer is logged with the interface's name; the dump only shows the cache, so an entry past its time
// stays listed until a lookup's expiry walk removes it.
TEST_F(MptcpCacheTest, TheAnswerIsLoggedAndTheDumpDoesNotExpireEntries) {
    // Index 4 is the one index that gets a name, which lets the test use a fixed number instead of
    // asking the simulated network.
    trelvo_log_set_interface_name_function([](unsigned index, char* buffer) -> const char* {
        return index == 4 ? std::strcpy(buffer, "en0") : nullptr;
    });
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    EXPECT_TRUE(mptcp_host_in_bypass(4, host));
    EXPECT_TRUE(logs().contains("mptcp_host_in_bypass host: relay.example.net, interface: en0, bypass: true"));
    // 31 minutes are 1860 s, past the 1800 s limit, so an age of 1860s in the dump proves that
    // dumping did not remove the entry.
    clock().advance(31min);
    const std::string listed = dump();
    EXPECT_EQ(listed.rfind("-- MPTCP Cache -- (expires every 1800s)\n\thost: relay.example.net, ifindex: 4, network: ", 0), 0u)
        << listed;
    EXPECT_TRUE(listed.ends_with(", last failure: 1860s ago\n")) << listed;
    EXPECT_EQ(mptcp_cache_count(), 1u);
    EXPECT_FALSE(mptcp_host_in_bypass(4, host));
    EXPECT_TRUE(logs().contains("mptcp_host_in_bypass host: relay.example.net, interface: en0, bypass: false"));
    EXPECT_EQ(mptcp_cache_count(), 0u) << "the lookup removed it";
    // With no entries left the dump is the heading alone, not null.
    EXPECT_EQ(dump(), "-- MPTCP Cache -- (expires every 1800s)\n");
}

}  // namespace

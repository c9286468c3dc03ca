#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/tests/NeighbourFakes.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;
using namespace std::chrono_literals;

namespace {

class MptcpCacheTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        neighbours::reset();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        neighbours::state().signatures = {{4, 0xA1}, {7, 0xB2}};
    }
    void TearDown() override {
        mptcp_cache_reset_for_testing();
        meshold_settings_changed(qpc_dictionary_create(), 0x51);
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    static std::string dump() {
        char* text = mptcp_copy_info_dump();
        std::string out = text ? text : "(null)";
        free(text);
        return out;
    }
};

TEST_F(MptcpCacheTest, AFailureBypassesTheHostOnThatInterfaceForThirtyMinutes) {
    ASSERT_TRUE(mptcp_host_report_failure(4, qpc_string_create("relay.example.net")));
    EXPECT_TRUE(logs().contains("host: relay.example.net, ifindex: 4, will try mptcp again after 1800s"));
    EXPECT_TRUE(mptcp_host_in_bypass(4, qpc_string_create("relay.example.net"))) << "an equal string matches";
    EXPECT_FALSE(mptcp_host_in_bypass(7, qpc_string_create("relay.example.net")));
    EXPECT_FALSE(mptcp_host_in_bypass(4, qpc_string_create("other.example.net")));
    clock().advance(29min);
    EXPECT_TRUE(mptcp_host_in_bypass(4, qpc_string_create("relay.example.net")));
    clock().advance(1min);
    EXPECT_FALSE(mptcp_host_in_bypass(4, qpc_string_create("relay.example.net")));
    EXPECT_EQ(mptcp_cache_count(), 0u) << "the lookup removed the expired entry";
}

TEST_F(MptcpCacheTest, ALaterFailureRefreshesTheEntry) {
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    clock().advance(20min);
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    clock().advance(20min);
    EXPECT_TRUE(mptcp_host_in_bypass(4, host));
    EXPECT_EQ(mptcp_cache_count(), 1u);
}

TEST_F(MptcpCacheTest, TheTwentySecondFailureEvictsTheOldest) {
    for (int i = 0; i < 22; ++i) {
        const std::string host = "h" + std::to_string(i) + ".example.net";
        ASSERT_TRUE(mptcp_host_report_failure(4, qpc_string_create(host.c_str())));
        EXPECT_LE(mptcp_cache_count(), kMptcpCacheCapacity);
    }
    EXPECT_EQ(mptcp_cache_count(), 21u);
    EXPECT_FALSE(mptcp_host_in_bypass(4, qpc_string_create("h0.example.net")));
    EXPECT_TRUE(mptcp_host_in_bypass(4, qpc_string_create("h1.example.net")));
}

TEST_F(MptcpCacheTest, ANewNetworkOnTheInterfaceMakesANewEntry) {
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    neighbours::state().signatures[4] = 0xC3;
    EXPECT_FALSE(mptcp_host_in_bypass(4, host)) << "the old entry is for another network";
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    EXPECT_EQ(mptcp_cache_count(), 2u);
    clock().advance(3s);
    EXPECT_EQ(dump(), "-- MPTCP Cache -- (expires every 1800s)\n"
                      "\thost: relay.example.net, ifindex: 4, network: 195, last failure: 3s ago\n"
                      "\thost: relay.example.net, ifindex: 4, network: 161, last failure: 3s ago\n");
}

TEST_F(MptcpCacheTest, BadReportsAreRefusedAndTheSettingSwitchesTheCacheOff) {
    EXPECT_FALSE(mptcp_host_report_failure(0, qpc_string_create("relay.example.net")));
    EXPECT_FALSE(mptcp_host_report_failure(4, nullptr));
    EXPECT_EQ(mptcp_cache_count(), 0u);

    ASSERT_TRUE(mptcp_host_report_failure(4, qpc_string_create("relay.example.net")));
    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_bool(settings, "mptcp_bypass_heuristics", true);
    meshold_settings_changed(settings, 0x50);
    EXPECT_FALSE(mptcp_host_in_bypass(4, qpc_string_create("relay.example.net"))) << "right after a failure";
    EXPECT_TRUE(mptcp_host_report_failure(4, qpc_string_create("other.example.net")));
    EXPECT_EQ(mptcp_cache_count(), 1u) << "nothing recorded while off";
}

// The bypass answer is logged with the interface's name; the dump only shows the cache, so an entry past its time
// stays listed until a lookup's expiry walk removes it.
TEST_F(MptcpCacheTest, TheAnswerIsLoggedAndTheDumpDoesNotExpireEntries) {
    trelvo_log_set_interface_name_function([](unsigned index, char* buffer) -> const char* {
        return index == 4 ? std::strcpy(buffer, "en0") : nullptr;
    });
    auto host = qpc_string_create("relay.example.net");
    ASSERT_TRUE(mptcp_host_report_failure(4, host));
    EXPECT_TRUE(mptcp_host_in_bypass(4, host));
    EXPECT_TRUE(logs().contains("mptcp_host_in_bypass host: relay.example.net, interface: en0, bypass: true"));
    clock().advance(31min);
    const std::string listed = dump();
    EXPECT_EQ(listed.rfind("-- MPTCP Cache -- (expires every 1800s)\n\thost: relay.example.net, ifindex: 4, network: ", 0), 0u)
        << listed;
    EXPECT_TRUE(listed.ends_with(", last failure: 1860s ago\n")) << listed;
    EXPECT_EQ(mptcp_cache_count(), 1u);
    EXPECT_FALSE(mptcp_host_in_bypass(4, host));
    EXPECT_TRUE(logs().contains("mptcp_host_in_bypass host: relay.example.net, interface: en0, bypass: false"));
    EXPECT_EQ(mptcp_cache_count(), 0u) << "the lookup removed it";
    EXPECT_EQ(dump(), "-- MPTCP Cache -- (expires every 1800s)\n");
}

}  // namespace

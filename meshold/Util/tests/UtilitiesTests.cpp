/*
 * Exercises the clock, lookup, address, data, report, host-pattern and hashing helpers, mostly by
 * checking a returned value and then the log line that a refused input leaves behind. The base
 * fixture supplies a clock that moves when a test advances it and a capture of logged lines, so
 * times can be compared exactly and messages searched as text. Small free functions in the unnamed
 * namespace build shared inputs or turn raw address bytes into readable text. Cases that share one
 * rule sit in tables, where a row holds the input and the expected outcome.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Util/siphash.h"
#include "meshold/Util/trelvo_log.h"
#include "kestros/net/PlatformAddress.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace kestros::qpc;

// Adds nothing to the base; it exists so that these tests run under their own suite name. The
// clock() and logs() used below are inherited.
class TrelvoUtilitiesTest : public kestros::testing::DeviceTest {};

// Ticks become nanoseconds by multiplying by the first timebase number and dividing by the second:
// 34 - 10 = 24 ticks, and 24 * 125 / 3 = 1000. In the wrapped case the multiplication overflows
// too, before the division, so the expected value is (2^64 - 125) / 3, rounded down.
TEST_F(TrelvoUtilitiesTest, MachTimeIsNeverZeroAndDifferencesUseTheTimebase) {
    EXPECT_NE(trelvo_mach_time_now(), 0u);
    clock().setTimebase({125, 3});
    EXPECT_EQ(trelvo_mach_time_difference_in_nanoseconds(10, 34), 1000u);
    // Taken modulo 2^64: an end before the start wraps rather than going negative.
    EXPECT_EQ(trelvo_mach_time_difference_in_nanoseconds(1, 0), uint64_t(-1) * 125 / 3);
}

// The difference is second argument minus first and is signed, so swapping the two times flips
// 1'000'000'000 to -1'000'000'000. Small plain numbers such as 3 and 4 count as mach times: they
// can be put in order, but the difference function takes wall times only, so it logs and answers 0
// for them.
TEST_F(TrelvoUtilitiesTest, WallTimesOneSecondApart) {
    uint64_t earlier = trelvo_dispatch_walltime(5'000'000'000);
    uint64_t later = trelvo_dispatch_walltime(6'000'000'000);
    EXPECT_EQ(trelvo_dispatch_times_get_time_difference_in_nanoseconds(earlier, later), 1'000'000'000);
    EXPECT_EQ(trelvo_dispatch_times_get_time_difference_in_nanoseconds(later, earlier), -1'000'000'000);
    EXPECT_TRUE(trelvo_dispatch_times_are_in_order(earlier, later));
    EXPECT_FALSE(trelvo_dispatch_times_are_in_order(later, earlier));
    EXPECT_TRUE(trelvo_dispatch_times_are_in_order(3, 4));
    EXPECT_EQ(trelvo_dispatch_times_get_time_difference_in_nanoseconds(3, later), 0);
    EXPECT_TRUE(logs().contains("trelvo_dispatch_times_get_time_difference_in_nanoseconds only accepts dispatch wall time"));
}

// When the two kinds of time are mixed, the numbers are not compared; the answer depends on which
// kind comes first. Wall then mach gives true, mach then wall gives false, and the two cases log
// different messages.
TEST_F(TrelvoUtilitiesTest, MixedClocksAreLoggedAndAnsweredByOrder) {
    uint64_t wall = trelvo_dispatch_walltime_now();
    EXPECT_TRUE(trelvo_dispatch_times_are_in_order(wall, 5));
    EXPECT_TRUE(logs().contains("We cannot compare wall and mach clocks"));
    EXPECT_FALSE(trelvo_dispatch_times_are_in_order(5, wall));
    EXPECT_TRUE(logs().contains("We cannot compare mach and wall clocks"));
}

// The target is set 2 s ahead of the fixture's clock. After that clock advances by 3 s the same
// target lies 1 s in the past, hence the negative result. The value 12 is not a wall time and
// yields 0, which a caller cannot tell from "exactly now".
TEST_F(TrelvoUtilitiesTest, NanosecondsFromNowArePositiveAhead) {
    uint64_t ahead = trelvo_dispatch_walltime(kestros::time::wallNanoseconds() + 2'000'000'000);
    EXPECT_EQ(trelvo_dispatch_time_nanoseconds_from_now(ahead), 2'000'000'000);
    clock().advance(std::chrono::seconds(3));
    EXPECT_EQ(trelvo_dispatch_time_nanoseconds_from_now(ahead), -1'000'000'000);
    EXPECT_EQ(trelvo_dispatch_time_nanoseconds_from_now(12), 0);
}

// std::nullopt as the wanted type accepts a value of whatever type is stored. A type mismatch, a
// missing key, a null key, an index one past the end and the wrong kind of container are answered
// alike, with null, so callers need a single check.
TEST_F(TrelvoUtilitiesTest, TypedLookups) {
    auto dict = qpc_dictionary_create();
    qpc_dictionary_set_int64(dict, "n", 4);
    auto array = qpc_array_create();
    qpc_array_append_value(array, qpc_string_create("s"));
    EXPECT_NE(trelvo_qpc_dictionary_get_value_of_type(dict, "n", std::nullopt), nullptr);
    EXPECT_NE(trelvo_qpc_dictionary_get_value_of_type(dict, "n", QPC_TYPE_INT64), nullptr);
    EXPECT_EQ(trelvo_qpc_dictionary_get_value_of_type(dict, "n", QPC_TYPE_STRING), nullptr);
    EXPECT_EQ(trelvo_qpc_dictionary_get_value_of_type(dict, "missing", std::nullopt), nullptr);
    EXPECT_EQ(trelvo_qpc_dictionary_get_value_of_type(array, "n", std::nullopt), nullptr);
    EXPECT_EQ(trelvo_qpc_dictionary_get_value_of_type(dict, nullptr, std::nullopt), nullptr);
    EXPECT_NE(trelvo_qpc_array_get_value_of_type(array, 0, QPC_TYPE_STRING), nullptr);
    EXPECT_EQ(trelvo_qpc_array_get_value_of_type(array, 0, QPC_TYPE_INT64), nullptr);
    EXPECT_EQ(trelvo_qpc_array_get_value_of_type(array, 1, std::nullopt), nullptr);
    EXPECT_EQ(trelvo_qpc_array_get_value_of_type(dict, 0, std::nullopt), nullptr);
}

TEST_F(TrelvoUtilitiesTest, SockaddrFromStringCopiesOnlyWhatFits) {
    uint8_t buffer[28];
    // Filling with a non-zero pattern first is what gives the later check of byte 27 its meaning:
    // the 16-byte IPv4 address never reaches that byte, so a 0 there can only come from clearing.
    memset(buffer, 0xAA, sizeof buffer);
    ASSERT_TRUE(trelvo_sockaddr_from_string("192.0.2.9", buffer, sizeof buffer));
    // Byte 0 holds the length of the address structure and byte 1 its family, the layout that the
    // %N conversion reads back. An IPv4 address takes 16 bytes and an IPv6 one 28, which is why
    // the buffer has 28.
    EXPECT_EQ(buffer[0], 16);
    EXPECT_EQ(buffer[1], kestros::net::kernel::kFamilyInet);
    EXPECT_EQ(buffer[27], 0);  // the whole buffer zeroed first
    EXPECT_EQ(trelvo_format("%N", buffer), "192.0.2.9:0");
    ASSERT_TRUE(trelvo_sockaddr_from_string("2001:db8::5", buffer, sizeof buffer));
    EXPECT_EQ(buffer[1], kestros::net::kernel::kFamilyInet6);
    // An IPv6 address parses but does not fit a 16-byte buffer: nothing was copied, so no success.
    uint8_t small[16] = {};
    EXPECT_FALSE(trelvo_sockaddr_from_string("2001:db8::5", small, sizeof small));
    EXPECT_EQ(small[1], 0);
    // A host name is refused rather than looked up: only numeric addresses parse.
    EXPECT_FALSE(trelvo_sockaddr_from_string("host.example", buffer, sizeof buffer));
    EXPECT_FALSE(trelvo_sockaddr_from_string(nullptr, buffer, sizeof buffer));
}

// Renders the address part of a socket address, whether it holds an address or a mask. The IPv4
// bytes start at offset 4, after length, family and port; the IPv6 bytes start at 8, because the
// flow information comes in between.
std::string maskText(const uint8_t* mask, bool v6) {
    char text[64];
    inet_ntop(v6 ? AF_INET6 : AF_INET, mask + (v6 ? 8 : 4), text, sizeof text);
    return text;
}

TEST_F(TrelvoUtilitiesTest, ProxyExceptionPrefixes) {
    struct Case {
        const char* pattern;
        int result;
        const char* address;
        const char* mask;
    } cases[] = {
        {"169.254/16", 1, "169.254.0.0", "255.255.0.0"},
        {"10.1.2.3/0", 0, nullptr, nullptr},
        {"fe80/10", 1, "fe80::", "ffc0::"},
        {"fe80::/10", 1, "fe80::", "ffc0::"},
        {"1.2.3.4/33", 0, nullptr, nullptr},
        {"10/8", 1, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/012", 1, "10.0.0.0", "255.192.0.0"},  // a leading 0 reads as octal
        {"10.0.0.0/1x", 0, nullptr, nullptr},
        {"10.0.0.0", 0, nullptr, nullptr},
        {"/8", 0, nullptr, nullptr},
        {"10./8", 0, nullptr, nullptr},
        {".10/8", 0, nullptr, nullptr},
        {"a.1/8", 0, nullptr, nullptr},
        {"1.a/8", 0, nullptr, nullptr},
        {"1::2::3/64", 0, nullptr, nullptr},
        {"fe80:/10", 0, nullptr, nullptr},
        {"2001:db8::/129", 0, nullptr, nullptr},
        {"2001:db8::/33", 1, "2001:db8::", "ffff:ffff:8000::"},
        {"10.0.0.0/32", 1, "10.0.0.0", "255.255.255.255"},
        {"host/8", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        uint8_t address[28], mask[28];
        SCOPED_TRACE(c.pattern);
        // This has to be an ASSERT: address and mask start uninitialised, so after an unexpected
        // refusal the checks below would read bytes that were never written.
        ASSERT_EQ(proxy_exception_parse_prefix(c.pattern, address, mask), c.result);
        // Refused patterns have null expected texts, so there is nothing to compare for them.
        if (!c.result) continue;
        bool v6 = address[1] == kestros::net::kernel::kFamilyInet6;
        EXPECT_EQ(maskText(address, v6), c.address);
        EXPECT_EQ(maskText(mask, v6), c.mask);
        EXPECT_EQ(mask[1], address[1]);
    }
}

// Joins three pieces of 3, 2 and 4 bytes, holding 1 to 9 in order. The pieces stay separate
// regions after joining, which the tests below depend on to make copies and mappings cross a
// boundary.
kestros::dispatch::Data threeRegions() {
    using kestros::dispatch::Data;
    return Data::concat(Data::concat(Data({1, 2, 3}), Data({4, 5})), Data({6, 7, 8, 9}));
}

// Asking for 4 bytes takes the 3 of the first region and 1 of the second, so buffer[3] is 4. With
// room for 16, the result is the 9 bytes that exist, not the capacity. Null data copies nothing.
TEST_F(TrelvoUtilitiesTest, DispatchDataCopiesAcrossRegions) {
    auto data = threeRegions();
    uint8_t buffer[16] = {};
    EXPECT_EQ(trelvo_dispatch_data_copy_bytes(&data, buffer, 4), 4u);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(trelvo_dispatch_data_copy_bytes(&data, buffer, sizeof buffer), 9u);
    EXPECT_EQ(buffer[8], 9);
    EXPECT_EQ(trelvo_dispatch_data_copy_bytes(nullptr, buffer, 4), 0u);
}

TEST_F(TrelvoUtilitiesTest, DispatchDataMapsOntoVectors) {
    auto data = threeRegions();
    iovec vectors[3];
    // Skipping 2 bytes and taking 5 leaves the last byte of the first region, both bytes of the
    // second and two of the third: 1 + 2 + 2, in three vectors.
    ASSERT_EQ(trelvo_dispatch_data_to_iovec(&data, 2, 5, vectors, 3), 3);
    EXPECT_EQ(vectors[0].iov_len, 1u);
    EXPECT_EQ(*static_cast<uint8_t*>(vectors[0].iov_base), 3);
    EXPECT_EQ(vectors[1].iov_len, 2u);
    EXPECT_EQ(vectors[2].iov_len, 2u);
    EXPECT_EQ(trelvo_dispatch_data_to_iovec(&data, 0, 9, vectors, 3), 3);
    // The result is the number of vectors used, and 0 covers each refusal: a range past the 9
    // bytes, an empty range, and more regions than vectors. In that last case there is no partial
    // mapping; the caller gets 0 and a log line.
    EXPECT_EQ(trelvo_dispatch_data_to_iovec(&data, 0, 10, vectors, 3), 0);
    EXPECT_EQ(trelvo_dispatch_data_to_iovec(&data, 0, 0, vectors, 3), 0);
    EXPECT_EQ(trelvo_dispatch_data_to_iovec(&data, 0, 9, vectors, 2), 0);
    EXPECT_TRUE(logs().contains(
        "trelvo_dispatch_data_to_iovec data (9 bytes) couldn't get mapped to 2 iovecs due to fragmentation"));
}

// The report is accepted only as a data object of exactly kTrelvoStatsTcpReportSize bytes, which
// the log text shows to be 2321. One byte fewer is refused. The last byte is checked because a
// copy that stopped short would show there first.
TEST_F(TrelvoUtilitiesTest, StatisticsReportTakesExactlyItsLength) {
    trelvo_stats_tcp_report report;
    std::vector<uint8_t> bytes(kTrelvoStatsTcpReportSize, 7);
    EXPECT_TRUE(trelvo_stats_tcp_report_set_from_qpc(qpc_data_create(bytes.data(), bytes.size()), &report));
    EXPECT_EQ(report.bytes[kTrelvoStatsTcpReportSize - 1], 7);
    EXPECT_FALSE(trelvo_stats_tcp_report_set_from_qpc(qpc_data_create(bytes.data(), 2320), &report));
    EXPECT_TRUE(logs().contains("mismatched lengths for trelvo_stats_tcp_report structure (2320 vs 2321)"));
    EXPECT_FALSE(trelvo_stats_tcp_report_set_from_qpc(nullptr, &report));
    EXPECT_TRUE(logs().contains("called with null qpc_report"));
    EXPECT_FALSE(trelvo_stats_tcp_report_set_from_qpc(qpc_int64_create(1), &report));
    EXPECT_TRUE(logs().contains("called with null qpc_report wrong type"));
    EXPECT_FALSE(trelvo_stats_tcp_report_set_from_qpc(qpc_data_create(bytes.data(), bytes.size()), nullptr));
    EXPECT_TRUE(logs().contains("called with null report"));
}

// A leading "*." matches names below the domain and also the bare domain itself, but only at a
// label boundary, so "badsample.example" does not match "*.sample.example". A trailing "*" matches
// by prefix. Without a star the whole name must be equal, including letter case.
TEST_F(TrelvoUtilitiesTest, HostPatterns) {
    struct Case {
        const char* host;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"mail.example.org", "*.example.org", true},
        {"example.org", "*.example.org", true},
        {"badsample.example", "*.sample.example", false},
        {"printer.local", "printer*", true},
        {"scanner.local", "printer*", false},
        {"exact.example.net", "exact.example.net", true},
        {"Exact.example.net", "exact.example.net", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meshold_host_matches_pattern(qpc_string_create(c.host), qpc_string_create(c.pattern)), c.matches)
            << c.host << " " << c.pattern;
    // A host that is not a string matches nothing, not even a lone star.
    EXPECT_FALSE(meshold_host_matches_pattern(qpc_int64_create(1), qpc_string_create("*")));
}

// The lengths cover the ways SipHash splits its input into 8-byte words: nothing, a lone tail
// byte, exactly one word with an empty tail, and one word followed by the longest possible tail of
// seven bytes.
TEST_F(TrelvoUtilitiesTest, SipHashMatchesThePublishedVectors) {
    // The reference key 00 01 .. 0f over the messages 00 01 .. (n-1).
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(i);
    uint8_t message[64];
    for (int i = 0; i < 64; ++i) message[i] = uint8_t(i);
    EXPECT_EQ(siphash_2_4(key, message, 0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(siphash_2_4(key, message, 1), 0x74f839c593dc67fdull);
    EXPECT_EQ(siphash_2_4(key, message, 8), 0x93f5f5799a932462ull);
    EXPECT_EQ(siphash_2_4(key, message, 15), 0xa129ca6149be45e5ull);
}

TEST_F(TrelvoUtilitiesTest, ServiceHashUsesTheKeyTheDaemonWasGiven) {
    // Without a key there is no hash at all, not a hash of 0.
    EXPECT_EQ(pipenel_service_hash("com.example.svc"), std::nullopt);
    EXPECT_TRUE(logs().contains("pipenel_service_hash no relay service-hash key"));
    uint8_t copy[16];
    EXPECT_FALSE(pipenel_copy_service_hash_key(copy));

    uint8_t key[16];
    // The key is made of the letters 'a' to 'p' so that it would be recognisable as text if it
    // ever reached the log, which the loop at the end searches for.
    for (int i = 0; i < 16; ++i) key[i] = uint8_t('a' + i);
    pipenel_set_service_hash_key(key);
    EXPECT_TRUE(pipenel_service_hash_key_is_set());
    // 15 is the number of characters in the name, so the terminating null is not part of what gets
    // hashed.
    EXPECT_EQ(pipenel_service_hash("com.example.svc"), siphash_2_4(key, "com.example.svc", 15));
    ASSERT_TRUE(pipenel_copy_service_hash_key(copy));
    EXPECT_EQ(memcmp(copy, key, 16), 0);

    pipenel_clear_service_hash_key();
    EXPECT_EQ(pipenel_service_hash("com.example.svc"), std::nullopt);
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("abcdefghijklmnop"), std::string::npos);
}

// The switch is off until the notification's state becomes 1. The state is set through a token, so
// registering must come first, and cancelling gives the token back once the check is done.
TEST_F(TrelvoUtilitiesTest, MetricsTestingSwitchFollowsTheNotificationState) {
    using namespace kestros::notify;
    EXPECT_FALSE(trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue());
    int token = NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify_register_check(kCellularFallbackMetricsTestingNotification, &token), NOTIFY_STATUS_OK);
    notify_set_state(token, 1);
    EXPECT_TRUE(trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue());
    notify_cancel(token);
}

}  // namespace

/*
 * Checks how raw socket address bytes and the dictionaries sent by clients are turned into values
 * the broker works with. Small helpers lay out addresses byte by byte, and tables run them through
 * validation, remapping to IPv4 and the link-local test. The last two tests put such addresses
 * into messages and read them back as connect, failure and update reports. A value that is absent,
 * of the wrong type or malformed is expected to read as zero, false or empty while the rest of the
 * report is still used.
 */
#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETClientConnectionReports.h"

using namespace kestros::qpc;

namespace {

// Lays out 28 bytes: length, family 30 (IPv6 on Darwin), the port with its high byte first, four
// zero bytes, then the address from offset 8. Port 8443 is 0x20fb and becomes 0x20, 0xfb. A short
// list leaves the rest zero, so {0xfe, 0x80} means fe80::. The list must not be longer than the 16
// address bytes.
NETSocketAddress ipv6(std::vector<uint8_t> bytes, uint16_t port = 443) {
    NETSocketAddress a(28, 0);
    a[0] = 28;
    a[1] = 30;
    a[2] = uint8_t(port >> 8);
    a[3] = uint8_t(port);
    std::copy(bytes.begin(), bytes.end(), a.begin() + 8);
    return a;
}

// The IPv4 form has 16 bytes with family 2 and the address at offset 4; the last eight bytes stay
// zero.
NETSocketAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    NETSocketAddress s(16, 0);
    s[0] = 16;
    s[1] = 2;
    s[2] = uint8_t(port >> 8);
    s[3] = uint8_t(port);
    s[4] = a, s[5] = b, s[6] = c, s[7] = d;
    return s;
}

void setData(const qpc_object_t& d, const char* key, const NETSocketAddress& a) {
    qpc_dictionary_set_data(d, key, a.data(), a.size());
}

// The first byte is the length the address claims, and it must fit both the data and the family.
// The IPv4 row of 8 bytes does contain its address and is still refused, while another family is
// accepted at its own length of 4.
TEST(NETConnectionReportReading, ASocketAddressMustHoldItsFamilysWholeAddress) {
    struct Case {
        const char* what;
        NETSocketAddress bytes;
        bool valid;
    } cases[] = {
        {"empty", {}, false},
        {"length byte only", {1}, false},
        {"length beyond the data", {40, 2, 0, 80}, false},
        {"IPv6 claiming 4 bytes", {4, 30, 0, 0}, false},
        {"IPv6 with a length byte of 27", [] { NETSocketAddress a(28, 0); a[0] = 27; a[1] = 30; return a; }(), false},
        {"IPv4 claiming 8 bytes", {8, 2, 0, 80, 10, 0, 0, 1}, false},
        {"whole IPv4", ipv4(10, 0, 0, 1, 80), true},
        {"whole IPv6", ipv6({0xfe, 0x80}), true},
        {"local family, own length", {4, 1, 'a', 0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NETSocketAddressIsValid(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
    }
}

TEST(NETConnectionReportReading, MappedAndCompatibleIPv6AddressesBecomeIPv4WithTheirPort) {
    struct Case {
        const char* what;
        std::vector<uint8_t> address;
        bool remapped;
    } cases[] = {
        {"::ffff:10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, true},
        {"::10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, true},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"::", {}, false},
        {"fe80::ffff:a00:1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        auto address = ipv6(c.address, 8443);
        // The remapping edits its argument in place, so a copy is kept to show that a refused
        // address is left as it was.
        auto original = address;
        EXPECT_EQ(NETSocketAddressRemapToIPv4(address), c.remapped) << c.what;
        if (c.remapped)
            EXPECT_EQ(address, ipv4(c.address[12], c.address[13], c.address[14], c.address[15], 8443)) << c.what;
        else
            EXPECT_EQ(address, original) << c.what;
    }
    auto v4 = ipv4(10, 0, 0, 1, 80);
    EXPECT_FALSE(NETSocketAddressRemapToIPv4(v4));
}

// A /10 prefix covers the first byte and the top two bits of the second. 0xbf is 10111111 and
// matches 0x80 in those bits; 0xc0 is 11000000 and does not.
TEST(NETConnectionReportReading, LinkLocalIsFe80Slash10OfIPv6Only) {
    EXPECT_TRUE(NETSocketAddressIsIPv6LinkLocal(ipv6({0xfe, 0x80})));
    EXPECT_TRUE(NETSocketAddressIsIPv6LinkLocal(ipv6({0xfe, 0xbf})));
    EXPECT_FALSE(NETSocketAddressIsIPv6LinkLocal(ipv6({0xfe, 0xc0})));
    EXPECT_FALSE(NETSocketAddressIsIPv6LinkLocal(ipv4(0xfe, 0x80, 0, 1, 80)));
}

// Upper bounds are inclusive: exactly 5 s falls in "5s", and one nanosecond more falls in "10s".
TEST(NETConnectionReportReading, DurationBucketsAreTheFirstNotExceeded) {
    struct Case {
        uint64_t nanoseconds;
        const char* bucket;
    } cases[] = {
        {0, "1s"},           {1'000'000'000, "1s"},  {1'500'000'000, "2s"},      {5'000'000'000, "5s"},
        {5'000'000'001, "10s"}, {30'000'000'000, "30s"}, {30'000'000'001, "30plus"},
    };
    for (const auto& c : cases) EXPECT_STREQ(NETConnectDurationBucket(c.nanoseconds), c.bucket) << c.nanoseconds;
}

TEST(NETConnectionReportReading, TheConnectReportKeepsBothAddressesOrNeither) {
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_bool(message, "connected", true);
    // Only the local address is a mapped one; that is enough to set remapped, and the remote
    // address keeps its 28 bytes.
    setData(message, "local addr", ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 5000));
    setData(message, "remote addr", ipv6({0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    qpc_dictionary_set_int64(message, "ifindex", int64_t(0x100000007));
    qpc_dictionary_set_bool(message, "ifbound", true);
    qpc_dictionary_set_uint64(message, "duration", 7);
    // A string where a dictionary belongs leaves connectedEndpoint empty and does not disturb the
    // other fields.
    qpc_dictionary_set_string(message, "connected_endpoint", "not a dictionary");
    auto report = NETConnectReport::from(message);
    EXPECT_TRUE(report.connected);
    ASSERT_TRUE(report.localAddress && report.remoteAddress);
    EXPECT_EQ(*report.localAddress, ipv4(10, 0, 0, 1, 5000));
    EXPECT_EQ(report.remoteAddress->size(), 28u);
    EXPECT_TRUE(report.remapped);
    EXPECT_EQ(report.ifindex, 7u) << "the low 32 bits";
    EXPECT_TRUE(report.ifbound);
    EXPECT_FALSE(report.fallbackWon);
    EXPECT_EQ(report.duration, 7u);
    EXPECT_FALSE(report.connectedEndpoint);

    NETSocketAddress shortIPv6 = {4, 30, 0, 0};
    setData(message, "remote addr", shortIPv6);
    report = NETConnectReport::from(message);
    EXPECT_FALSE(report.localAddress) << "an invalid remote address drops the local one too";
    EXPECT_FALSE(report.remoteAddress);
}

TEST(NETConnectionReportReading, FailureAndUpdateReadOnlyValuesOfTheirType) {
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_int64(message, "error", 61);
    qpc_dictionary_set_uint64(message, "ifindex", 4);  // wrong type: reads as 0
    qpc_dictionary_set_uint64(message, "time", 99);
    qpc_dictionary_set_bool(message, "proxy", true);
    qpc_dictionary_set_string(message, "hostname", "quay.example");
    // Claims 40 bytes but holds 4, so the report carries no address.
    NETSocketAddress tooLong = {40, 2, 0, 80};
    setData(message, "address", tooLong);
    auto failure = NETFailureReport::from(message);
    EXPECT_EQ(failure.error, 61);
    EXPECT_EQ(failure.ifindex, 0u);
    EXPECT_EQ(failure.time, 99u);
    EXPECT_TRUE(failure.proxy);
    EXPECT_EQ(failure.hostname, "quay.example");
    EXPECT_FALSE(failure.srvdomain);
    EXPECT_FALSE(failure.address);

    auto update = qpc_dictionary_create();
    // mptcpCapable is optional, so a client that said nothing can be told from one that said
    // false.
    EXPECT_FALSE(NETUpdateReport::from(update).mptcpCapable);
    qpc_dictionary_set_bool(update, "mptcp_capable", false);
    qpc_dictionary_set_value(update, "parameters", qpc_dictionary_create());
    auto u = NETUpdateReport::from(update);
    EXPECT_EQ(u.mptcpCapable, false);
    EXPECT_TRUE(u.parameters);
    EXPECT_FALSE(u.networkEndpoint);
}

}  // namespace

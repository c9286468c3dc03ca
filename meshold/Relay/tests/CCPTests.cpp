#include <gtest/gtest.h>

#include "meshold/Relay/CCP.h"
#include "meshold/Relay/tests/RelayTestSupport.h"

using namespace relaytest;

namespace {

std::vector<uint8_t> encoded(const CCP& h) {
    std::vector<uint8_t> out(kCCPHeaderSize);
    ccp_encode(h, out.data());
    return out;
}

TEST(CCPTest, WrittenHeadersHaveTheirGoldenBytes) {
    struct Case {
        const char* what;
        CCP header;
        const char* bytes;
    } cases[] = {
        // data, channel 3, generation 2, service 1, 5 payload bytes, log switch off / on
        {"data", ccp_data_header(3, 2, 1, 5, false), "00 15 00 03 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"data logged", ccp_data_header(3, 2, 1, 5, true), "00 15 00 03 02 00 00 01 01 00 00 00 00 00 00 00"},
        {"close", ccp_close_header(3, 2, 1, false), "00 10 10 03 02 00 00 00 01 00 00 00 00 00 00 00"},
        // ping: the status service's hash travels little-endian
        {"ping", ccp_ping_header(0x1122334455667788ull), "00 10 40 00 00 00 00 00 88 77 66 55 44 33 22 11"},
        {"generation little-endian", ccp_data_header(255, 0x1234, 0, 0, false),
         "00 10 00 ff 34 12 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(encoded(c.header)), c.bytes) << c.what;
}

TEST(CCPTest, DecodingReadsEachFieldInItsOwnOrder) {
    const auto h = ccp_decode(hex("01 2c 31 07 02 01 ee 03 08 07 06 05 04 03 02 01"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length, 300);
    EXPECT_EQ(h->version, 1);
    EXPECT_EQ(h->command, 3);
    EXPECT_EQ(h->channel, 7);
    EXPECT_EQ(h->generation, 0x0102);
    EXPECT_EQ(h->reserved, 0xee);
    EXPECT_EQ(h->flags, 3);
    EXPECT_EQ(h->serviceID, 0x0102030405060708ull);
    EXPECT_FALSE(ccp_decode(hex("00 10 00 00 00 00 00 00 00 00 00 00 00 00 00"))) << "15 bytes are no header";
    EXPECT_EQ(hexOf(encoded(*ccp_decode(hex("00 15 00 03 02 00 00 01 01 00 00 00 00 00 00 00")))),
              "00 15 00 03 02 00 00 01 01 00 00 00 00 00 00 00");
}

TEST(CCPTest, HeaderCheckNamesWhatIsWrong) {
    using V = CCPHeaderCheck::Verdict;
    struct Case {
        const char* bytes;
        V verdict;
        size_t payload;
    } cases[] = {
        {"00 10 00 01 01 00 00 00 00 00 00 00 00 00 00 00", V::Ok, 0},
        {"00 0f 00 01 01 00 00 00 00 00 00 00 00 00 00 00", V::InvalidLength, 0},
        {"00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00", V::InvalidLength, 0},
        {"00 10 01 01 01 00 00 00 00 00 00 00 00 00 00 00", V::UnsupportedVersion, 0},
        {"ff ff 00 01 01 00 00 00 00 00 00 00 00 00 00 00", V::Ok, 65519},
    };
    for (const auto& c : cases) {
        const auto check = ccp_check_header(*ccp_decode(hex(c.bytes)));
        EXPECT_EQ(check.verdict, c.verdict) << c.bytes;
        EXPECT_EQ(check.payloadSize, c.payload) << c.bytes;
    }
}

TEST(CCPTest, CommandNames) {
    const char* names[] = {"ccp_data", "ccp_close", "ccp_noroute", "ccp_exception", "ccp_ping", "ccp_identity", "?", "?"};
    for (unsigned i = 0; i < 8; ++i) EXPECT_STREQ(ccp_command_name(i), names[i]);
    EXPECT_STREQ(ccp_command_name(15), "?");
}

TEST(CCPTest, RecordSizeIsLimitedToWhatTheLengthCanCarry) {
    struct Case {
        int64_t configured;
        uint32_t size;
    } cases[] = {{0, 1268}, {-4, 1268}, {1, 1}, {1268, 1268}, {65519, 65519}, {65520, 65519}, {1 << 20, 65519}};
    for (const auto& c : cases) EXPECT_EQ(pipenel_clamp_record_size(c.configured), c.size) << c.configured;
}

}  // namespace

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {
namespace {

using Bytes = std::vector<uint8_t>;

// Hex with spaces for readability.
Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

struct Parsed {
    uint8_t cla, ins, p1, p2;
    int32_t lc, le;
    const char* payload;
};

struct CommandCase {
    const char* name;
    const char* bytes;
    std::optional<Parsed> expected;  // nullopt: rejected
};

const CommandCase kCommandCases[] = {
    // SELECT by AID with Le 00, which asks for up to 256 bytes.
    {"SelectWithLe", "00 A4 04 00 07 A0 00 00 00 03 10 10 00", Parsed{0x00, 0xA4, 0x04, 0x00, 7, 256, "A0000000031010"}},
    {"SelectWithoutLe", "00 A4 04 00 07 A0 00 00 00 03 10 10", Parsed{0x00, 0xA4, 0x04, 0x00, 7, 0, "A0000000031010"}},
    {"ShortLeNonZero", "00 A4 04 00 01 AA 10", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 0x10, "AA"}},
    {"HeaderOnly", "00 A4 04 00", std::nullopt},
    {"Empty", "", std::nullopt},
    // Byte 4 is always Lc: a header with only Le is not accepted.
    {"HeaderAndLeOnly", "00 B0 00 00 10", std::nullopt},
    {"ExtendedLc", "80 CA 00 00 00 00 02 01 02", Parsed{0x80, 0xCA, 0x00, 0x00, 2, 0, "0102"}},
    {"ExtendedLcZeroLength", "80 CA 00 00 00 00 00", Parsed{0x80, 0xCA, 0x00, 0x00, 0, 0, ""}},
    {"ExtendedLcCutShort", "80 CA 00 00 00 01", std::nullopt},
    {"ExtendedLcOverrun", "80 CA 00 00 00 00 03 01 02", std::nullopt},
    {"ExtendedLeAfterShortLc", "00 A4 04 00 01 AA 00 01 00", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 256, "AA"}},
    {"TwoByteLe", "00 A4 04 00 01 AA 01 00", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 256, "AA"}},
    {"ExtendedLeZeroStaysZero", "00 A4 04 00 01 AA 00 00 00", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 0, "AA"}},
    // Three remaining bytes that do not start with 00 are a two-byte Le and one ignored byte.
    {"ThreeBytesNotExtendedLe", "00 A4 04 00 01 AA 01 02 03", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 0x0102, "AA"}},
    {"BytesAfterLeIgnored", "00 A4 04 00 01 AA 01 02 03 04", Parsed{0x00, 0xA4, 0x04, 0x00, 1, 0x0102, "AA"}},
    {"ShortLcOverrun", "80 CA 00 00 05 01 02", std::nullopt},
};

class CommandAPDUParse : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandAPDUParse, ReadsHeaderLengthsAndData) {
    const auto& c = GetParam();
    Bytes in = hex(c.bytes);
    auto cmd = NFCommandAPDU::initWithBytes(in);
    if (!c.expected) {
        EXPECT_FALSE(cmd.has_value());
        return;
    }
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->clss(), c.expected->cla);
    EXPECT_EQ(cmd->instruction(), c.expected->ins);
    EXPECT_EQ(cmd->p1(), c.expected->p1);
    EXPECT_EQ(cmd->p2(), c.expected->p2);
    EXPECT_EQ(cmd->payloadLength(), c.expected->lc);
    EXPECT_EQ(cmd->lengthExpected(), c.expected->le);
    EXPECT_EQ(cmd->payload(), hex(c.expected->payload));
    EXPECT_EQ(cmd->payload().size(), size_t(cmd->payloadLength()));
}

INSTANTIATE_TEST_SUITE_P(Golden, CommandAPDUParse, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandAPDU, ExtendedLcCarriesLongData) {
    Bytes in = hex("80 E2 00 00 00 01 2C");
    for (int i = 0; i < 300; ++i) in.push_back(uint8_t(i));
    in.push_back(0x00);
    auto cmd = NFCommandAPDU::initWithBytes(in.data(), uint32_t(in.size()));
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->payloadLength(), 300);
    EXPECT_EQ(cmd->lengthExpected(), 256);
    EXPECT_EQ(cmd->payloadBytes()[299], uint8_t(299));
}

TEST(CommandAPDU, NullBytesAreRejected) { EXPECT_FALSE(NFCommandAPDU::initWithBytes(nullptr, 9).has_value()); }

TEST(CommandAPDU, PredicatesLookAtClassAndInstructionOnly) {
    struct Case {
        const char* bytes;
        bool select, certificate, vasData, moreVasData;
    };
    const Case cases[] = {
        {"00 A4 04 00 01 AA", true, false, false, false},
        {"00 A4 FF 7F 01 AA", true, false, false, false},
        {"80 A4 04 00 01 AA", false, false, false, false},
        {"80 D8 00 00 01 AA", false, true, false, false},
        {"80 CA 01 00 01 AA 00", false, false, true, false},
        {"80 CA 7F 3C 01 AA", false, false, true, false},
        {"00 CA 01 00 01 AA", false, false, false, false},
        {"80 C0 00 00 01 AA", false, false, false, true},
        {"84 C0 00 00 01 AA", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto cmd = NFCommandAPDU::initWithBytes(hex(c.bytes));
        ASSERT_TRUE(cmd.has_value());
        EXPECT_EQ(cmd->isOseSelectCommand(), c.select);
        EXPECT_EQ(cmd->isSendCertificateCommand(), c.certificate);
        EXPECT_EQ(cmd->isGetVasDataCommand(), c.vasData);
        EXPECT_EQ(cmd->isGetMoreVasDataCommand(), c.moreVasData);
    }
}

TEST(ResponseAPDU, SplitsTheStatusWordOff) {
    struct Case {
        const char* bytes;
        uint32_t status;
        const char* body;
    };
    const Case cases[] = {
        {"90 00", kNFResponseStatusSuccess, ""},
        {"6A 82", 0x6A82, ""},
        {"66 A5", kNFResponseStatusRestrictedMode, ""},
        {"6F 03 84 01 AA 90 00", 0x9000, "6F038401AA"},
        {"01 63 10", 0x6310, "01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto r = NFResponseAPDU::responseWithData(hex(c.bytes));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status(), c.status);
        EXPECT_EQ(r->response(), hex(c.body));
        EXPECT_EQ(r->data(), hex(c.bytes));
    }
}

TEST(ResponseAPDU, ShorterThanStatusWordIsRejected) {
    EXPECT_FALSE(NFResponseAPDU::initWithData(Bytes{}).has_value());
    EXPECT_FALSE(NFResponseAPDU::initWithData(hex("90")).has_value());
}

TEST(ResponseAPDU, LongResponseKeepsItsWholeBody) {
    Bytes in(256, 0x5A);
    in.push_back(0x90);
    in.push_back(0x00);
    auto r = NFResponseAPDU::initWithData(in);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->response(), Bytes(256, 0x5A));
    EXPECT_EQ(r->data().size(), 258u);
}

}  // namespace
}  // namespace tapnard

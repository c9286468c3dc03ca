#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"

namespace kestros::qpc {
namespace {

std::vector<uint8_t> hex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(WireTest, BodyRoundTripsEveryValueKind) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_value(d, "null", qpc_null_create());
    qpc_dictionary_set_bool(d, "bool", true);
    qpc_dictionary_set_int64(d, "i", -1);
    qpc_dictionary_set_uint64(d, "u", UINT64_MAX);
    qpc_dictionary_set_double(d, "d", 0.25);
    qpc_dictionary_set_string(d, "s", "h\xc3\xa9");
    qpc_dictionary_set_data(d, "data", "\0\1", 2);
    qpc_dictionary_set_date(d, "date", 123456789);
    uint8_t u[16] = {1, 2, 3};
    qpc_dictionary_set_uuid(d, "uuid", u);
    auto a = qpc_array_create();
    qpc_array_append_value(a, qpc_dictionary_create());
    qpc_dictionary_set_value(d, "array", a);
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ASSERT_TRUE(wire::encodeBody(*d, body, fds).ok());
    auto back = wire::decodeBody(body, fds);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_TRUE((*back)->equals(*d));
    EXPECT_EQ((*back)->entries().front().first, "null");
}

TEST(WireTest, EncodesAKnownDictionary) {
    // {"k": int64 1}: dictionary tag, count 1, key length 1, "k", int64 tag, 1.
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "k", 1);
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ASSERT_TRUE(wire::encodeBody(*d, body, fds).ok());
    EXPECT_EQ(body, hex("0b01000000010000006b030100000000000000"));
}

TEST(WireTest, RejectsMalformedBodies) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"top level not a dictionary", "03" "0100000000000000"},
        {"count beyond the body", "0b" "ffffff7f"},
        {"truncated key", "0b01000000" "0500000061"},
        {"string longer than the body", "0b01000000" "010000006b" "06" "ff000000"},
        {"descriptor index without descriptors", "0b01000000" "010000006b" "0c" "00000000"},
        {"unknown tag", "0b01000000" "010000006b" "63"},
        {"trailing bytes", "0b00000000" "00"},
    };
    for (const auto& c : cases) EXPECT_FALSE(wire::decodeBody(hex(c.bytes), {}).ok()) << c.what;
    std::vector<uint8_t> nested = hex("0b010000000100000061");
    for (int i = 0; i < 70; ++i) {
        auto more = hex("0a01000000");
        nested.insert(nested.end(), more.begin(), more.end());
    }
    nested.push_back(0);
    EXPECT_FALSE(wire::decodeBody(nested, {}).ok());
}

TEST(WireTest, HeaderChecksMagicVersionAndFlags) {
    uint8_t h[wire::kHeaderSize];
    wire::encodeHeader({wire::kWantsReply, 7, 0, 1, 9}, h);
    auto ok = wire::decodeHeader(std::span<const uint8_t>(h, sizeof h));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->id, 7u);
    EXPECT_EQ(ok->fdCount, 1u);
    wire::encodeHeader({wire::kWantsReply | wire::kIsReply, 7, 0, 0, 0}, h);
    EXPECT_FALSE(wire::decodeHeader(std::span<const uint8_t>(h, sizeof h)).ok());
    wire::encodeHeader({0, 1, 0, 0, 0}, h);
    h[4] = 9;  // version
    EXPECT_FALSE(wire::decodeHeader(std::span<const uint8_t>(h, sizeof h)).ok());
    EXPECT_FALSE(wire::decodeHeader(std::span<const uint8_t>(h, 10)).ok());
}

// The accept notice is a bare header; one that carries anything else is malformed.
TEST(WireTest, AcceptNoticeCarriesNothingElse) {
    struct Case {
        const char* what;
        wire::Header header;
        bool valid;
    };
    const Case cases[] = {
        {"bare", {wire::kAccepted, 0, 0, 0, 0}, true},
        {"with another flag", {wire::kAccepted | wire::kWantsReply, 0, 0, 0, 0}, false},
        {"with an id", {wire::kAccepted, 3, 0, 0, 0}, false},
        {"answering a message", {wire::kAccepted, 0, 3, 0, 0}, false},
        {"with a descriptor", {wire::kAccepted, 0, 0, 1, 0}, false},
        {"with a body", {wire::kAccepted, 0, 0, 0, 4}, false},
    };
    for (const auto& c : cases) {
        uint8_t h[wire::kHeaderSize];
        wire::encodeHeader(c.header, h);
        EXPECT_EQ(wire::decodeHeader(std::span<const uint8_t>(h, sizeof h)).ok(), c.valid) << c.what;
    }
}

}  // namespace
}  // namespace kestros::qpc

/*
 * Exercises the wire format through its two pairs of functions, one for message bodies and one for
 * headers. Body tests build messages with the qpc_ calls, encode them into a byte buffer with a
 * separate descriptor list, and compare against known bytes or decode them again. Malformed input
 * is written by hand with hex() or BodyWriter, so that the decoder meets bytes that do not come
 * from the encoder. Header tests encode a header into a fixed array and look at whether
 * decodeHeader accepts it.
 */
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"

namespace kestros::qpc {
namespace {

// Reads two digits per byte, so "0b01" gives 0x0b, 0x01. An odd digit at the end is dropped, and
// empty input gives an empty vector, which the "empty" malformed case below relies on.
std::vector<uint8_t> hex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(WireTest, BodyRoundTripsEveryValueKind) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_value(d, "null", qpc_null_create());
    qpc_dictionary_set_bool(d, "bool", true);
    // -1 and the UINT64_MAX below have the same 64 bits, so in the body just the type tag tells
    // them apart.
    qpc_dictionary_set_int64(d, "i", -1);
    qpc_dictionary_set_uint64(d, "u", UINT64_MAX);
    qpc_dictionary_set_double(d, "d", 0.25);
    // The accented letter takes two bytes in UTF-8. The length in the body counts bytes, so it is
    // 3 here, not 2.
    qpc_dictionary_set_string(d, "s", "h\xc3\xa9");
    // The data starts with a zero byte, which code that treated it as a C string would take for
    // the end.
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
    // "null" was set first and must come back first: the order of the entries survives the trip.
    EXPECT_EQ((*back)->entries().front().first, "null");
}

TEST(WireTest, EncodesAKnownDictionary) {
    // {"k": int64 1}: dictionary tag, count 1, key length 1, "k", int64 tag, 1.
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "k", 1);
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ASSERT_TRUE(wire::encodeBody(*d, body, fds).ok());
    // Counts and lengths are four bytes and the integer eight, lowest byte first: 5 bytes of tag
    // and count, 5 of key, 9 of tag and value, 19 in all.
    EXPECT_EQ(body, hex("0b01000000010000006b030100000000000000"));
}

// Every kind a body carries, byte for byte, appended after what the buffer held.
TEST(WireTest, EncodesEveryKindAsTheFormatSays) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_value(d, "n", qpc_null_create());
    qpc_dictionary_set_bool(d, "t", true);
    qpc_dictionary_set_bool(d, "f", false);
    qpc_dictionary_set_int64(d, "i", -2);
    // Eight different bytes, so that a wrong byte order shows: the body must start the value with
    // 08 and end it with 01.
    qpc_dictionary_set_uint64(d, "u", 0x0102030405060708ull);
    qpc_dictionary_set_double(d, "d", 0.25);
    qpc_dictionary_set_string(d, "s", "h\xc3\xa9");
    qpc_dictionary_set_data(d, "b", "\0\1", 2);
    qpc_dictionary_set_date(d, "t2", 123456789);
    uint8_t u[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    qpc_dictionary_set_uuid(d, "id", u);
    auto a = qpc_array_create();
    qpc_array_append_value(a, qpc_dictionary_create());
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto fdObject = qpc_fd_create(fd);
    ::close(fd);
    qpc_array_append_value(a, fdObject);
    qpc_array_append_value(a, qpc_string_create(""));
    qpc_dictionary_set_value(d, "a", a);
    qpc_dictionary_set_value(d, "e", QPC_ERROR_CONNECTION_INVALID);
    // Both outputs start with something in them. The encoder must keep the 0xee and the -7 and
    // append behind them.
    std::vector<uint8_t> body{0xee};
    std::vector<int> fds{-7};
    ASSERT_TRUE(wire::encodeBody(*d, body, fds).ok());
    // The descriptor in the array is written as an index into fds, not as its number. The index
    // counts from the start of the list, so with -7 at place 0 it is 1 ("0c01000000"). The error
    // carries its text: 0x12 is the 18 bytes of "Connection invalid".
    EXPECT_EQ(body, hex("ee"
                        "0b0c000000"                                  // dictionary of 12
                        "010000006e" "00"                             // n: null
                        "0100000074" "02"                             // t: true
                        "0100000066" "01"                             // f: false
                        "0100000069" "03feffffffffffffff"             // i: int64 -2
                        "0100000075" "040807060504030201"             // u: uint64
                        "0100000064" "05000000000000d03f"             // d: double 0.25
                        "0100000073" "060300000068c3a9"               // s: string
                        "0100000062" "07020000000001"                 // b: data
                        "020000007432" "0815cd5b0700000000"           // t2: date
                        "020000006964" "090102030405060708090a0b0c0d0e0f10"  // id: uuid
                        "0100000061" "0a03000000" "0b00000000" "0c01000000" "0600000000"  // a: array
                        "0100000065" "0f12000000436f6e6e656374696f6e20696e76616c6964"));  // e: error
    // Asks the object for its descriptor number, as the test has already closed fd itself.
    EXPECT_EQ(fds, (std::vector<int>{-7, fdObject->fdValue()}));
}

// What cannot be sent is refused, with the reason.
TEST(WireTest, RefusesWhatCannotBeEncoded) {
    auto deep = qpc_dictionary_create();
    auto inner = deep;
    // Each round adds an array and a dictionary, so 70 rounds nest 140 levels below the top. next
    // is filled after it was stored in its parent, so this works because containers share the
    // object rather than copy it.
    for (int i = 0; i < 70; ++i) {
        auto next = qpc_array_create();
        qpc_dictionary_set_value(inner, "x", next);
        inner = qpc_dictionary_create();
        qpc_array_append_value(next, inner);
    }
    auto manyFds = qpc_dictionary_create();
    auto list = qpc_array_create();
    for (size_t i = 0; i < wire::kMaxDescriptors; ++i) qpc_array_append_value(list, qpc_fd_create(0));
    qpc_dictionary_set_value(manyFds, "fds", list);
    struct Case {
        const char* what;
        qpc_object_t message;
        const char* error;
    } cases[] = {
        {"nested too deep", deep, "nested deeper"},
        {"too many descriptors", manyFds, "too many descriptors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> body;
        std::vector<int> fds;
        auto st = wire::encodeBody(*c.message, body, fds);
        ASSERT_FALSE(st.ok());
        // Comparing the reason keeps a case from passing because the encoder refused it for
        // something else.
        EXPECT_NE(st.error().description().find(c.error), std::string::npos) << st.error().description();
    }
}

// Writes a dictionary of int64 values without the encoder, so a key can appear more than once. It
// starts as an empty dictionary (tag and a zero count), and each entry() leaves bytes a complete
// body again. entry("a", 1) appends 14 bytes: key length, key, tag and value.
struct BodyWriter {
    std::vector<uint8_t> bytes{0x0b, 0, 0, 0, 0};
    uint32_t count = 0;
    void entry(std::string_view key, int64_t v) {
        auto put32 = [&](uint32_t x) {
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(x >> (8 * i)));
        };
        put32(uint32_t(key.size()));
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back(0x03);
        // The cast to unsigned makes the shift plain for negative values too: -7 is written as f9
        // followed by seven ff.
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(uint64_t(v) >> (8 * i)));
        ++count;
        // The count sits in bytes 1 to 4, right after the tag, and is patched in place after each
        // entry.
        for (int i = 0; i < 4; ++i) bytes[1 + i] = uint8_t(count >> (8 * i));
    }
};

TEST(WireTest, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
    BodyWriter w;
    w.entry("a", 1);
    w.entry("b", 2);
    w.entry("a", 3);
    // The body announces 3 entries and the result has 2: the second "a" replaces 1 by 3 but stays
    // ahead of "b".
    auto d = wire::decodeBody(w.bytes, {});
    ASSERT_TRUE(d.ok()) << d.error().description();
    ASSERT_EQ((*d)->count(), 2u);
    EXPECT_EQ((*d)->entries()[0].first, "a");
    EXPECT_EQ((*d)->getInt64("a"), 3);
    EXPECT_EQ((*d)->entries()[1].first, "b");
}

// A local client can send a dictionary with this many keys in one message; decoding it must not
// hold the receiving queue for long. The bound is far above the time taken, even under sanitizers.
TEST(WireTest, DecodesADictionaryWithManyKeysQuickly) {
    constexpr int kKeys = 200000;
    BodyWriter w;
    for (int i = 0; i < kKeys; ++i) w.entry("key." + std::to_string(i), i);
    // Repeats an early key behind all the others. The body now lists 200001 entries, and the
    // result must still have 200000, with "key.7" changed in its old place.
    w.entry("key.7", -7);
    // The decoding thread's own CPU time: a loaded machine stretches the wall clock, while a decoder
    // that searches every key it has for each new one would take minutes of CPU here.
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    // The body is built before the clock starts, so the time covers the decoding alone.
    auto start = cpu();
    auto d = wire::decodeBody(w.bytes, {});
    auto took = cpu() - start;
    ASSERT_TRUE(d.ok()) << d.error().description();
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_EQ((*d)->count(), size_t(kKeys));
    EXPECT_EQ((*d)->entries()[kKeys - 1].first, "key." + std::to_string(kKeys - 1));
    EXPECT_EQ((*d)->getInt64("key.7"), -7);
    EXPECT_EQ((*d)->getInt64("key.123456"), 123456);
}

TEST(WireTest, RejectsMalformedBodies) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one rule. Lengths are lowest byte first, so "ffffff7f" announces 0x7fffffff
    // entries and "ff000000" a string of 255 bytes, with nothing behind either. Descriptor index 0
    // is already out of range, because the list passed in is empty.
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
    // A dictionary with the key "a", then 70 arrays of one element, each inside the one before.
    std::vector<uint8_t> nested = hex("0b010000000100000061");
    for (int i = 0; i < 70; ++i) {
        auto more = hex("0a01000000");
        nested.insert(nested.end(), more.begin(), more.end());
    }
    // The innermost value is a null, which completes the body. Without it the body would be
    // refused as truncated and the depth limit would go untested.
    nested.push_back(0);
    EXPECT_FALSE(wire::decodeBody(nested, {}).ok());
}

TEST(WireTest, HeaderChecksMagicVersionAndFlags) {
    uint8_t h[wire::kHeaderSize];
    // The fields in order: flags, id, the id being answered, descriptor count, body length.
    wire::encodeHeader({wire::kWantsReply, 7, 0, 1, 9}, h);
    auto ok = wire::decodeHeader(std::span<const uint8_t>(h, sizeof h));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->id, 7u);
    EXPECT_EQ(ok->fdCount, 1u);
    // A message cannot both ask for a reply and be one.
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
    // Each refused case differs from the bare notice in a single field, so that field must be the
    // cause.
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
        // The encoder has to write the bad headers as given, since it is decodeHeader that is
        // expected to refuse them.
        wire::encodeHeader(c.header, h);
        EXPECT_EQ(wire::decodeHeader(std::span<const uint8_t>(h, sizeof h)).ok(), c.valid) << c.what;
    }
}

}  // namespace
}  // namespace kestros::qpc

/*
 * Pins the byte layout that the encoder writes, checks that parsing undoes it, and checks that
 * malformed messages and short values give errors or empty results.
 */
#include <gtest/gtest.h>

#include "kestros/qmi/Tlv.h"

using namespace kestros::qmi;

TEST(QmiTlv, EncodesTypeLittleEndianLengthAndValue) {
    // 01 len 0004 value a1000000 | 10 len 0002 value 0100
    Bytes body = encodeTlvs({tlvUint32(0x01, 0xa1), Tlv{0x10, {1, 0}}});
    EXPECT_EQ(toHex(body), "010400a1000000100200" "0100");
    // The body length 4 counts one type byte, two length bytes and one value byte, not the id or
    // itself.
    Bytes msg = encodeMessage(Message{0xa1, {tlvUint8(0x0a, 1)}});
    // id a100, body length 0400, then 0a 0100 01
    EXPECT_EQ(toHex(msg), "a10004000a010001");
}

TEST(QmiTlv, RoundTripsAMessage) {
    // The empty 0x12 value checks that a zero-length TLV survives at the end of a body.
    Message m{0x29, {Tlv{0x01, {3, '1', '2', '3'}}, tlvUint16(0x11, 7), Tlv{0x12, {}}}};
    auto back = parseMessage(encodeMessage(m));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->id, 0x29);
    EXPECT_EQ(back->tlvs, m.tlvs);
    ASSERT_NE(back->find(0x11), nullptr);
    EXPECT_EQ(readUint16(*back->find(0x11)), 7);
    EXPECT_EQ(back->find(0x99), nullptr);
}

TEST(QmiTlv, RejectsMalformedInput) {
    // In the last two cases the body length is right (2 and 4), so the TLV checks must reject
    // them.
    struct Case {
        const char* name;
        const char* hex;
    } cases[] = {
        {"header shorter than four bytes", "a100"},
        {"body length larger than the body", "a1000500" "0a010001"},
        {"body length smaller than the body", "a1000300" "0a010001"},
        {"TLV header cut short", "a1000200" "0a01"},
        {"TLV length runs past the end", "a1000400" "0a050001"},
    };
    for (const auto& c : cases) {
        auto r = parseMessage(fromHex(c.hex));
        EXPECT_FALSE(r.ok()) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error().domain(), kErrorDomain) << c.name;
        }
    }
}

TEST(QmiTlv, ReadersRefuseShortValues) {
    Tlv t{1, {1, 2, 3}};
    EXPECT_EQ(readUint8(t, 2), 3);
    EXPECT_FALSE(readUint8(t, 3).has_value());
    // The second argument is a byte offset: bytes 2, 3 read as 0x0302, while offset 2 leaves one
    // byte.
    EXPECT_EQ(readUint16(t, 1), 0x0302);
    EXPECT_FALSE(readUint16(t, 2).has_value());
    EXPECT_FALSE(readUint32(t).has_value());
    EXPECT_EQ(readUint32(tlvUint32(1, 0x12345678)), 0x12345678u);
}

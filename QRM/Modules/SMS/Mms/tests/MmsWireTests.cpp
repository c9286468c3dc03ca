// WSP primitives and charsets of the MMS codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace mms::charset;

class MmsWireTest : public kestros::testing::DeviceTest {};

TEST_F(MmsWireTest, WritesIntegersAndLengths) {
    struct Case {
        const char* name;
        void (*write)(MmsPduEncoder&);
        Bytes expected;
    } cases[] = {
        {"LongZero", [](MmsPduEncoder& e) { e.writeLongInteger(0); }, {0x01, 0x00}},
        {"Long256", [](MmsPduEncoder& e) { e.writeLongInteger(256); }, {0x02, 0x01, 0x00}},
        {"Integer127", [](MmsPduEncoder& e) { e.writeIntegerValue(127); }, {0xFF}},
        {"Integer128", [](MmsPduEncoder& e) { e.writeIntegerValue(128); }, {0x01, 0x80}},
        {"UintvarZero", [](MmsPduEncoder& e) { e.writeUintvar(0); }, {0x00}},
        {"Uintvar128", [](MmsPduEncoder& e) { e.writeUintvar(128); }, {0x81, 0x00}},
        {"Uintvar200", [](MmsPduEncoder& e) { e.writeUintvar(200); }, {0x81, 0x48}},
        {"ValueLength31", [](MmsPduEncoder& e) { e.writeValueLength(31); }, {0x1F, 0x1F}},
        {"HighText", [](MmsPduEncoder& e) { e.writeTextString("\xe9"); }, {0x7F, 0xE9, 0x00}},
        {"Utf8AsciiText", [](MmsPduEncoder& e) { e.writeEncodedString("abc", kUtf8); },
         {0x05, 0x83, 0x61, 0x62, 0x63, 0x00}},
        {"AsciiText", [](MmsPduEncoder& e) { e.writeEncodedString("abc", kUsAscii); }, {0x61, 0x62, 0x63, 0x00}},
    };
    for (const auto& c : cases) {
        MmsPduEncoder e;
        c.write(e);
        EXPECT_EQ(e.bytes(), c.expected) << c.name;
    }
}

TEST_F(MmsWireTest, ReaderLimits) {
    {
        const Bytes b = {0x1F, 0x81, 0x81, 0x81, 0x81, 0x81};  // uintvar with a fifth continued byte
        MmsPduDecoder d(b);
        uint32_t v;
        EXPECT_FALSE(d.readValueLength(v));
    }
    {
        const Bytes b = {0x00};
        MmsPduDecoder d(b);
        uint32_t v = 9;
        EXPECT_TRUE(d.readLongInteger(v));
        EXPECT_EQ(v, 0u);
    }
    {
        const Bytes b(40, 0x01);
        Bytes l = b;
        l[0] = 31;
        MmsPduDecoder d(l);
        uint32_t v;
        EXPECT_FALSE(d.readLongInteger(v));
    }
    {
        const Bytes b = {0x20};  // value-length 32 or more is not a length
        MmsPduDecoder d(b);
        uint32_t v;
        EXPECT_FALSE(d.readValueLength(v));
    }
    {
        const Bytes b = {0x05, 0x10};  // a long integer longer than what is left
        MmsPduDecoder d(b);
        uint32_t v;
        EXPECT_FALSE(d.readLongInteger(v));
    }
}

TEST_F(MmsWireTest, CountedStringsDropTheirLastByte) {
    for (const char* text : {"abcd", "abcde"}) {
        Bytes b(text, text + 4);
        b.push_back(text[4]);
        MmsPduDecoder d(b);
        std::string out;
        ASSERT_TRUE(d.readString(out, 5));
        EXPECT_EQ(out, "abcd");
    }
    const Bytes unterminated = {'a', 'b'};
    MmsPduDecoder d(unterminated);
    std::string out = "x";
    EXPECT_FALSE(d.readString(out));
    EXPECT_EQ(d.position(), 0u);
}

TEST_F(MmsWireTest, DecodesEncodedStrings) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
        int32_t charset;
        int32_t sent;
        size_t consumed;
    } cases[] = {
        {"Empty", {0x00, 0x41}, "", kUtf8, 0, 1},
        {"PlainText", {'h', 'i', 0x00}, "hi", kUtf8, 0, 3},
        {"Latin1", {0x03, 0x84, 0xE9, 0x00}, "\xc3\xa9", kUtf8, kIsoLatin1, 4},
        {"Quoted", {0x7F, 0xE9, 0x00}, "\xc3\xa9", kUtf8, 0, 3},
    };
    for (const auto& c : cases) {
        MmsPduDecoder d(c.bytes);
        std::string text;
        int32_t charset = -1;
        int32_t sent = -1;
        ASSERT_TRUE(d.readEncodedString(text, charset, sent)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(charset, c.charset) << c.name;
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(d.position(), c.consumed) << c.name;
    }
    const Bytes strictHigh = {0xE9, 0x00};
    MmsPduDecoder strict(strictHigh);
    strict.setStrict(true);
    std::string text;
    EXPECT_FALSE(strict.readTextString(text));
}

TEST_F(MmsWireTest, KoreanTargetConvertsWhatItCan) {
    MmsPduEncoder e;
    e.setTargetCharset(kKsc5601);
    e.writeEncodedString("\xea\xb0\x80", kUtf8);  // 가
    EXPECT_EQ(e.bytes(), (Bytes{0x05, 0xA4, 0x7F, 0xB0, 0xA1, 0x00}));  // quoted: the text starts above 127
}

TEST_F(MmsWireTest, CharsetTableAndRules) {
    EXPECT_EQ(charsetFromName("utf-8"), kUtf8);
    EXPECT_EQ(charsetFromName("UTF-8"), 0);
    EXPECT_EQ(charsetName(0), "UNKNOWN");
    EXPECT_EQ(charsetName(2027), "macintosh");
    EXPECT_EQ(platformEncodingForCharset(36), platformEncodingForCharset(38));
    std::string out;
    EXPECT_FALSE(convertText("", out, kUtf8, kIsoLatin1));
    EXPECT_FALSE(convertCharset("x", out, kUtf8, kUtf8));
    EXPECT_FALSE(convertCharset("x", out, kUtf8, 0));
    std::string same = "ascii";
    EXPECT_TRUE(convertCharset(same, same, kUsAscii, kUtf8));
    EXPECT_EQ(same, "ascii");
    EXPECT_TRUE(convertText("\xe4\xb8\xad" "a", out, kUtf8, kIsoLatin1));
    EXPECT_EQ(out, "?a");
    EXPECT_FALSE(convertText("\xff\xfe", out, kUtf8, kUtf8));  // not utf-8
    EXPECT_FALSE(convertText("abc", out, 9999, kUtf8));
}

TEST_F(MmsWireTest, StatefulCharsetsTakeTheRoomTheyNeed) {
    // Alternating scripts make iso-2022-jp switch with escape sequences at every character.
    std::string mixed;
    for (int i = 0; i < 20; ++i) mixed += "a\xe3\x81\x82";
    std::string jis;
    ASSERT_TRUE(convertText(mixed, jis, kUtf8, charsetFromName("iso-2022-jp")));
    EXPECT_GT(jis.size(), mixed.size() * 4 / 3);
    std::string back;
    ASSERT_TRUE(convertText(jis, back, charsetFromName("iso-2022-jp"), kUtf8));
    EXPECT_EQ(back, mixed);
}

}  // namespace

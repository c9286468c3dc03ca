// The stacked text converter: GSM 7-bit tables and packing, UCS-2, UTF-8, KSC 5601 and the DCS
// reader, checked against octets written down by hand from the alphabet tables.
#include <gtest/gtest.h>

#include <string>

#include "kestros/fku/TextConverter.h"

namespace {

using fku::TextConverter;

// Runs the encoder's stack: UTF-8 -> codes -> GSM -> packed octets -> hex.
std::string encodeGsm(const std::string& text, int table = 0, int phase = 0) {
    TextConverter c;
    c.setSource(text);
    c.pushConversion(TextConverter::kUtf8ToCodes);
    c.pushConversion(TextConverter::kCodesToGsm7, table);
    c.pushConversion(TextConverter::kSeptetsToOctets, phase);
    c.pushConversion(TextConverter::kOctetsToHex);
    return c.readChars();
}

// Runs the decoder's stack over hex text of packed septets.
std::string decodeGsm(const std::string& hex, int septets, int single = 0, int locking = 0, int phase = 0) {
    TextConverter c;
    c.setSource(hex);
    c.pushConversion(TextConverter::kHexToOctets);
    c.pushConversion(TextConverter::kOctetsToSeptets, phase, septets);
    c.pushConversion(TextConverter::kGsm7ToCodes, single, septets, locking);
    c.pushConversion(TextConverter::kCodesToUtf8);
    return c.readChars();
}

struct GsmCase {
    const char* name;
    const char* text;
    const char* hex;  // packed septets
    int septets;
};

// "hellohello" is the packing example of the SMS alphabet specification; the others pack the
// default table's non-ASCII positions and escapes, worked out bit by bit.
const GsmCase kGsmCases[] = {
    {"PackingExample", "hellohello", "e8329bfd4697d9ec37", 10},
    {"ThreeLetters", "abc", "61f118", 3},
    {"EightSeptetsFillSevenOctets", "12345678", "31d98c56b3dd70", 8},
    {"DefaultTableSymbols", "@\xc2\xa3$\xc2\xa5", "80806000", 4},
    {"EscapedEuro", "\xe2\x82\xac", "9b32", 2},
    {"EscapedBraces", "{}", "1bd42605", 4},
};

class GsmPacking : public ::testing::TestWithParam<GsmCase> {};

TEST_P(GsmPacking, EncodesToTheWrittenOctetsAndBack) {
    const GsmCase& c = GetParam();
    EXPECT_EQ(encodeGsm(c.text), c.hex);
    EXPECT_EQ(decodeGsm(c.hex, c.septets), c.text);
    EXPECT_EQ(TextConverter::countSeptetsInMessage(c.text, std::char_traits<char>::length(c.text),
                                                   TextConverter::kDefaultTables),
              static_cast<size_t>(c.septets));
}

INSTANTIATE_TEST_SUITE_P(Tables, GsmPacking, ::testing::ValuesIn(kGsmCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextConverter, EveryDefaultTableCharacterRoundTrips) {
    // All 127 non-escape positions, then the extension table, through the full stacks.
    std::string text;
    TextConverter toUtf8;
    std::string septets;
    for (int i = 0; i < 128; ++i) {
        if (i != 0x1B) septets.push_back(static_cast<char>(i));
    }
    for (char e : std::string("\x0a\x14\x28\x29\x2f\x3c\x3d\x3e\x40\x65")) {
        septets.push_back(0x1B);
        septets.push_back(e);
    }
    toUtf8.setSource(septets);
    toUtf8.pushConversion(TextConverter::kGsm7ToCodes);
    toUtf8.pushConversion(TextConverter::kCodesToUtf8);
    text = toUtf8.readChars();
    ASSERT_FALSE(toUtf8.exceptionOccurred());

    TextConverter back;
    back.setSource(text);
    back.pushConversion(TextConverter::kUtf8ToCodes);
    back.pushConversion(TextConverter::kCodesToGsm7);
    EXPECT_EQ(back.readChars(), septets);
    EXPECT_FALSE(back.exceptionOccurred());
    EXPECT_EQ(TextConverter::countSeptetsInMessage(text.data(), text.size(), TextConverter::kDefaultTables),
              septets.size());
}

TEST(TextConverter, FillBitsFollowTheHeaderPhase) {
    // A 6-octet header (UDHL 5) leaves phase 6: one fill bit before the first septet.
    const std::string packed = encodeGsm("abc", 0, 6);
    EXPECT_EQ(packed, "c2e231");
    EXPECT_EQ(decodeGsm(packed, 3, 0, 0, 6), "abc");
    // Phase 0 has no fill bits; phase 1 has six.
    EXPECT_EQ(decodeGsm(encodeGsm("hi", 0, 1), 2, 0, 0, 1), "hi");
}

TEST(TextConverter, UnrepresentableCharactersBecomeQuestionMarksAndFlag) {
    TextConverter c;
    c.setSource(std::string("a\xe4\xb8\xad"));  // a, CJK ideograph
    c.pushConversion(TextConverter::kUtf8ToCodes);
    c.pushConversion(TextConverter::kCodesToGsm7);
    EXPECT_EQ(c.readChars(), std::string("a?"));
    EXPECT_TRUE(c.exceptionOccurred());
}

struct ChoiceCase {
    const char* name;
    const char* text;
    int table;
    const char* septets;  // hex of the unpacked GSM codes
};

const ChoiceCase kChoices[] = {
    {"Latin1FoldsAccents", "\xc3\xa1\xc3\xa7", 1, "6109"},              // á ç -> a Ç
    {"TurkishUsesItsSingleShift", "\xc4\x9f\xc5\x9f", 2, "1b671b73"},  // ğ ş
    {"GreekFoldsToCapitals", "\xce\xb1\xce\xbb", 3, "4114"},            // α λ -> A Λ
    {"DefaultRefusesTurkish", "\xc4\x9f", 0, "3f"},
};

class TableChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(TableChoice, MapsTextOntoGsmCodes) {
    const ChoiceCase& c = GetParam();
    TextConverter conv;
    conv.setSource(std::string(c.text));
    conv.pushConversion(TextConverter::kUtf8ToCodes);
    conv.pushConversion(TextConverter::kCodesToGsm7, c.table);
    conv.pushConversion(TextConverter::kOctetsToHex);
    EXPECT_EQ(conv.readChars(), c.septets);
}

INSTANTIATE_TEST_SUITE_P(Choices, TableChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextConverter, NationalShiftTablesDecode) {
    struct Case {
        int single;
        int locking;
        std::string septets;
        const char* utf8;
    } cases[] = {
        {1, 0, "\x1b\x49\x1b\x69", "\xc4\xb0\xc4\xb1"},   // Turkish single: İ ı
        {2, 0, "\x1b\x41\x1b\x09", "\xc3\x81\xc3\xa7"},   // Spanish single: Á ç
        {3, 0, "\x1b\x7b\x1b\x12", "\xc3\xa3\xce\xa6"},   // Portuguese single: ã Φ
        {0, 1, "\x07\x40\x60", "\xc4\xb1\xc4\xb0\xc3\xa7"},  // Turkish locking: ı İ ç
        {0, 3, "\x04\x7b", "\xc3\xaa\xc3\xa3"},           // Portuguese locking: ê ã
        {0, 0, "\x1b\x41", "A"},                          // unknown escape shows the base letter
        {4, 4, "\x1b\x65\x40", "\xe2\x82\xac\xc2\xa1"},   // unknown ids read as the defaults
    };
    for (const auto& c : cases) {
        TextConverter conv;
        conv.setSource(c.septets);
        conv.pushConversion(TextConverter::kGsm7ToCodes, c.single, TextConverter::kUnlimited, c.locking);
        conv.pushConversion(TextConverter::kCodesToUtf8);
        EXPECT_EQ(conv.readChars(), c.utf8) << "single " << c.single << " locking " << c.locking;
    }
}

TEST(TextConverter, Ucs2CarriesSurrogatePairsAsOneCode) {
    const std::string text = "A\xf0\x9f\x98\x80";  // A, U+1F600
    TextConverter enc;
    enc.setSource(text);
    enc.pushConversion(TextConverter::kUtf8ToCodes);
    enc.pushConversion(TextConverter::kCodesToUcs2);
    enc.pushConversion(TextConverter::kOctetsToHex);
    const std::string hex = enc.readChars();
    EXPECT_EQ(hex, "0041d83dde00");
    EXPECT_EQ(TextConverter::countCharactersInUtf8Message(text.data(), text.size()), 3u);

    TextConverter dec;
    dec.setSource(hex);
    dec.pushConversion(TextConverter::kHexToOctets);
    dec.pushConversion(TextConverter::kUcs2ToCodes, 0, 3);
    dec.pushConversion(TextConverter::kCodesToUtf8);
    EXPECT_EQ(dec.readChars(), text);
    EXPECT_FALSE(dec.exceptionOccurred());
}

TEST(TextConverter, BrokenInputGivesSubstitutesNotCrashes) {
    TextConverter utf8;
    utf8.setSource(std::string("\xff" "a\xe2\x82" "b", 5));
    utf8.pushConversion(TextConverter::kUtf8ToCodes);
    EXPECT_EQ(utf8.nextCode(), 0xFFFD);
    EXPECT_EQ(utf8.nextCode(), 'a');
    EXPECT_EQ(utf8.nextCode(), 0xFFFD);
    EXPECT_EQ(utf8.nextCode(), 'b');
    EXPECT_LT(utf8.nextCode(), 0);
    EXPECT_TRUE(utf8.exceptionOccurred());

    TextConverter hex;
    hex.setSource(std::string("0g12"));
    hex.pushConversion(TextConverter::kHexToOctets);
    EXPECT_LT(hex.nextCode(), 0);

    TextConverter odd;
    odd.setSource(std::string("123"));
    odd.pushConversion(TextConverter::kHexToOctets);
    EXPECT_EQ(odd.nextCode(), 0x12);
    EXPECT_LT(odd.nextCode(), 0);
    EXPECT_EQ(odd.getSourceAvailableCount(), 0u);
}

TEST(TextConverter, KoreanOctetsDecode) {
    TextConverter c;
    c.setSource(std::string("\xb0\xa1" "A", 3));  // 가 A in KS C 5601
    c.pushConversion(TextConverter::kKsc5601ToCodes);
    c.pushConversion(TextConverter::kCodesToUtf8);
    EXPECT_EQ(c.readChars(), "\xea\xb0\x80" "A");
}

TEST(TextConverter, CountLimitsWhatALayerDelivers) {
    TextConverter c;
    c.setSource(std::string("00010203"));
    c.pushConversion(TextConverter::kHexToOctets, 0, 2);
    EXPECT_EQ(c.nextCode(), 0);
    EXPECT_EQ(c.nextCode(), 1);
    EXPECT_LT(c.nextCode(), 0);
    EXPECT_EQ(c.getSourceCount(), 4u);
    c.popConversion();
    c.pushConversion(TextConverter::kHexToOctets);
    EXPECT_EQ(c.nextCode(), 2);
    EXPECT_EQ(c.getBytesToCurrentOffset(2), "02");
}

TEST(TextConverter, EscapedCharactersCostFourteenBits) {
    EXPECT_EQ(TextConverter::getGsm7EncodedSize('a', TextConverter::kDefaultTables), 7);
    EXPECT_EQ(TextConverter::getGsm7EncodedSize(0x20AC, TextConverter::kDefaultTables), 14);
    EXPECT_EQ(TextConverter::getGsm7EncodedSize(0x011F, TextConverter::kTurkishTables), 14);
    const std::string turkish = "a\xc4\x9f";
    EXPECT_EQ(TextConverter::countSeptetsInMessage(turkish.data(), turkish.size(), TextConverter::kTurkishTables), 3u);
}

struct DcsCase {
    int dcs;
    TextConverter::MessageEncoding encoding;
    TextConverter::MessageClass messageClass;
    bool compressed;
    bool waitingPresent;
    bool waitingActive;
};

// Coding groups of the alphabet specification's data coding scheme.
const DcsCase kDcsCases[] = {
    {0x00, TextConverter::kGsm7, TextConverter::kClassNone, false, false, false},
    {0x04, TextConverter::k8Bit, TextConverter::kClassNone, false, false, false},
    {0x08, TextConverter::kUcs2, TextConverter::kClassNone, false, false, false},
    {0x10, TextConverter::kGsm7, TextConverter::kClass0, false, false, false},
    {0x28, TextConverter::kUcs2, TextConverter::kClassNone, true, false, false},
    {0x84, TextConverter::kKsc5601, TextConverter::kClassNone, false, false, false},
    {0xC8, TextConverter::kGsm7, TextConverter::kClassNone, false, true, true},
    {0xD0, TextConverter::kGsm7, TextConverter::kClassNone, false, true, false},
    {0xD9, TextConverter::kGsm7, TextConverter::kClassNone, false, false, false},  // fax: not voice
    {0xE8, TextConverter::kUcs2, TextConverter::kClassNone, false, true, true},
    {0xF2, TextConverter::kGsm7, TextConverter::kClass2, false, false, false},
    {0xF5, TextConverter::k8Bit, TextConverter::kClass1, false, false, false},
};

class DataCodingScheme : public ::testing::TestWithParam<DcsCase> {};

TEST_P(DataCodingScheme, ReadsTheCodingGroup) {
    const DcsCase& c = GetParam();
    TextConverter::MessageClass cls;
    TextConverter::MessageEncoding enc;
    bool a, compressed, present, active, b;
    TextConverter::decodeSmsDataCodingScheme(c.dcs, cls, enc, a, compressed, present, active, b);
    EXPECT_EQ(enc, c.encoding);
    EXPECT_EQ(cls, c.messageClass);
    EXPECT_EQ(compressed, c.compressed);
    EXPECT_EQ(present, c.waitingPresent);
    EXPECT_EQ(active, c.waitingActive);
}

INSTANTIATE_TEST_SUITE_P(Groups, DataCodingScheme, ::testing::ValuesIn(kDcsCases),
                         [](const auto& info) { return "Dcs" + std::to_string(info.param.dcs); });

}  // namespace

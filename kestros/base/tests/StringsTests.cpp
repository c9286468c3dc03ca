/*
 * Exercises the string helpers on UTF-8 text: validation, UTF-16 index mapping, comparison, case
 * mapping, transliteration, code pages and plain splitting and formatting. Most tests walk a table
 * of cases and print the failing input. The index tests share kEmoji, whose six bytes count as
 * four UTF-16 units: "a" is unit 0, the emoji units 1 and 2 (bytes 1 to 4), and "b" unit 3 (byte
 * 5).
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kestros/base/Strings.h"

namespace kestros::strings {
namespace {

// "a", U+1F600 (four bytes, a surrogate pair in UTF-16), "b".
const std::string kEmoji = "a\xF0\x9F\x98\x80" "b";

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"abc", true},
        {"\xC3\xA9", true},                // é
        {"\xF0\x9F\x98\x80", true},        // U+1F600
        {"\xC0\xAF", false},               // overlong '/'
        {"\xE0\x80\xAF", false},           // overlong, three bytes
        {"\xED\xA0\x80", false},           // surrogate
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xE2\x82", false},               // truncated
        {"\x80", false},                   // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    // Each byte of the truncated sequence becomes its own U+FFFD, so two bad bytes give two
    // replacements. utf16Length counts them the same way.
    EXPECT_EQ(sanitizeUtf8("a\xE2\x82z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(Utf8, CountsUtf16UnitsWithBadBytesAsOneEach) {
    struct Case {
        std::string text;
        size_t units;
    } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {kEmoji, 4}, {"\xFF", 1}, {"\xE2\x82", 2}};
    for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(Utf8, MapsUtf16IndicesToByteOffsetsAndBack) {
    struct Case {
        size_t index;
        // Index 2 falls between the two surrogates and 5 lies past the end, so neither has an
        // offset; index 4 is the end itself and maps to the full size, 6.
        size_t offset;  // kNotFound: the index has no offset
    } cases[] = {{0, 0}, {1, 1}, {2, kNotFound}, {3, 5}, {4, 6}, {5, kNotFound}};
    for (const auto& c : cases) {
        EXPECT_EQ(utf8OffsetForUtf16Index(kEmoji, c.index), c.offset) << c.index;
        if (c.offset != kNotFound) {
            EXPECT_EQ(utf16IndexForUtf8Offset(kEmoji, c.offset), c.index);
        }
    }
    // Offsets 2, 3 and 4 are continuation bytes of the emoji; 7 is past the end.
    for (size_t inside : {2u, 3u, 4u, 7u}) EXPECT_EQ(utf16IndexForUtf8Offset(kEmoji, inside), kNotFound);
}

// A length that runs past the end is cut there, kNotFound included. A range covering half a
// surrogate pair yields nothing rather than a broken character.
TEST(Utf8, SubstringsByUtf16Range) {
    struct Case {
        size_t location, length;
        std::string expected;
    } cases[] = {
        {1, 2, "\xF0\x9F\x98\x80"}, {0, 1, "a"},         {3, 100, "b"},  {1, 1, ""},  // half a pair
        {4, 0, ""},                 {5, 1, ""},          {kNotFound, 1, ""},
        {0, kNotFound, kEmoji},
    };
    for (const auto& c : cases)
        EXPECT_EQ(substringUtf16(kEmoji, c.location, c.length), c.expected) << c.location << "," << c.length;
}

TEST(Utf8, FindsRangesInUtf16Units) {
    EXPECT_EQ(rangeOf(kEmoji, "b"), (Range{3, 1}));
    // Counted in units, not bytes: "w" stands at byte 7 but unit 6, because é takes two bytes and
    // one unit.
    EXPECT_EQ(rangeOf("h\xC3\xA9llo w\xC3\xB6rld", "w\xC3\xB6rld"), (Range{6, 5}));
    EXPECT_FALSE(rangeOf("abc", "d").found());
    EXPECT_EQ(rangeOf("abc", "").location, kNotFound);
}

TEST(Utf8, ConvertsToUtf16AndBack) {
    std::u16string u = toUtf16("a\xF0\x9F\x98\x80\xC3\xA9");
    // The pair comes from 0x1F600 - 0x10000 = 0xF600: its upper ten bits, 0x3D, are added to
    // 0xD800 and its lower ten, 0x200, to 0xDC00.
    EXPECT_EQ(u, (std::u16string{u'a', 0xD83D, 0xDE00, 0xE9}));
    EXPECT_EQ(fromUtf16(u), "a\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(fromUtf16(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
    EXPECT_EQ(fromUtf16(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

// The size includes the terminating zero. With size 3 there is room for two bytes, so "a" fits but
// the two-byte é after it is left out whole; size 4 takes both.
TEST(Utf8, BoundedCopyNeverCutsASequence) {
    struct Case {
        std::string text;
        size_t size;
        std::string expected;
    } cases[] = {
        {"a\xC3\xA9", 3, "a"},           {"a\xC3\xA9", 4, "a\xC3\xA9"}, {"\xF0\x9F\x98\x80", 4, ""},
        {"\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80"}, {"abc", 2, "a"}, {"", 1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        // The fill makes a write past c.size visible: the byte right after the permitted area must
        // still be X.
        std::memset(buf, 'X', sizeof buf);
        size_t n = copyToBuffer(c.text, buf, c.size);
        EXPECT_EQ(std::string(buf), c.expected) << c.text << " into " << c.size;
        EXPECT_EQ(n, c.expected.size());
        EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer";
    }
    char one = 'X';
    // With size 0 not even the terminator may be written.
    EXPECT_EQ(copyToBuffer("abc", &one, 0), 0u);
    EXPECT_EQ(one, 'X');
}

// Digit runs compare by value, so 1.10 comes after 1.9 and leading zeros do not count. The
// 30-digit pair exceeds 64 bits and differs only in its last digit, so converting the runs to
// built-in integers would not do.
TEST(Compare, NumericComparesDigitRunsAsNumbers) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"9", "10", -1},        {"1.10", "1.9", 1},     {"1.2", "1.2", 0},   {"a2", "a10", -1},
        {"abc", "abd", -1},     {"1.2", "1.2.1", -1},   {"007", "7", 0},     {"x", "", 1},
        {"10a", "10b", -1},     {"2.0", "10.0", -1},
        {"123456789012345678901234567890", "123456789012345678901234567891", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareNumeric(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, as sorting relies on it.
        EXPECT_EQ(compareNumeric(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(Compare, CaseInsensitiveUsesFullCaseFolding) {
    // ß folds to "ss", so texts of different letter counts can be equal. The literal is split
    // because a hex escape would otherwise take the following "e" as another digit.
    EXPECT_EQ(compareCaseInsensitive("Stra\xC3\x9F" "e", "STRASSE"), 0);
    EXPECT_EQ(compareCaseInsensitive("abc", "ABD"), -1);
    EXPECT_EQ(compareCaseInsensitive("ABD", "abc"), 1);
    EXPECT_TRUE(equalsCaseInsensitive("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));
}

TEST(CaseMapping, MapsOutsideAsciiAndHonoursLocale) {
    EXPECT_EQ(lowercase("\xC3\x80\xC3\x89\xC3\x8E"), "\xC3\xA0\xC3\xA9\xC3\xAE");
    EXPECT_EQ(uppercase("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(lowercase("I"), "i");
    EXPECT_EQ(lowercase("I", "tr"), "\xC4\xB1");  // dotless i
    EXPECT_EQ(foldCase("Stra\xC3\x9F" "e"), "strasse");
}

TEST(Transliterate, AppliesTransformsByIdAndRejectsUnknownOnes) {
    EXPECT_EQ(*transliterate("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Any-Latin"), "Privet");
    EXPECT_EQ(*transliterate("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "Latin-ASCII"), "Creme brulee");
    auto bad = transliterate("x", "No-Such-Transform");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().localizedDescription().find("No-Such-Transform"), std::string::npos);
}

// In the Japanese sample the second byte of a character can be an ASCII value: 0x83 0x65 is one
// character, not a byte followed by "e".
TEST(Transcode, ConvertsLegacyCodePagesToUtf8) {
    // "한국어" in code page 949.
    EXPECT_EQ(*convertFromCodePage("\xC7\xD1\xB1\xB9\xBE\xEE", 949), "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4");
    // "テスト" in code page 932.
    EXPECT_EQ(*convertFromCodePage("\x83\x65\x83\x58\x83\x67", 932), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    EXPECT_EQ(*convertToUtf8("\x8E", "windows-1250"), "\xC5\xBD");  // Ž
    EXPECT_FALSE(convertFromCodePage("x", 123456).ok());
    EXPECT_FALSE(convertToUtf8("x", "no-such-charset").ok());
    // A truncated double-byte sequence is replaced, not dropped silently or crashed on.
    auto partial = convertFromCodePage("a\xC7", 949);
    ASSERT_TRUE(partial.ok());
    EXPECT_TRUE(hasPrefix(*partial, "a"));
    // Something must follow the "a" in place of the cut sequence; which replacement is left open.
    EXPECT_GT(partial->size(), 1u);
}

TEST(Text, TrimsSplitsAndJoins) {
    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim(" \n "), "");
    // Empty fields are kept, also after a trailing separator. Empty text gives one empty field,
    // and an empty separator leaves the text whole.
    EXPECT_EQ(split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(split("abc", ""), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_TRUE(hasPrefix("kestros", "kes"));
    EXPECT_FALSE(hasPrefix("ke", "kes"));
    EXPECT_TRUE(hasSuffix("file.plist", ".plist"));
    // The text is shorter than the suffix, a case where subtracting the sizes unchecked would wrap
    // around.
    EXPECT_FALSE(hasSuffix("st", ".plist"));
}

TEST(Text, FormatsPrintfStyleBeyondTheSmallBuffer) {
    EXPECT_EQ(format("%s-%03d", "x", 7), "x-007");
    // Long enough to need 1002 characters of output, so a result cut at a small fixed buffer would
    // fail the comparison.
    std::string big(1000, 'y');
    EXPECT_EQ(format("<%s>", big.c_str()), "<" + big + ">");
}

}  // namespace
}  // namespace kestros::strings

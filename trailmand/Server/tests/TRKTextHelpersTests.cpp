/*
 * Pins down the exact text that the helpers produce and the input they accept, from hex and byte
 * summaries to dates, intervals and team prefixes. Nearly every test loops over a local table of
 * inputs and expected results and needs no fixture. The date test runs on the device fixture,
 * because its results depend on the current time and the local time zone.
 */
#include <gtest/gtest.h>

#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {
namespace {

using TextHelpersTest = kestros::testing::DeviceTest;

TEST(TextHelpers, HexTextRoundTripsAndIsLowerCase) {
    EXPECT_EQ(TRKHexStringFromData(Bytes{}), "");
    // Each byte gives two digits, so the leading zeros of 0x00 and 0x0a must survive.
    EXPECT_EQ(TRKHexStringFromData(Bytes{0x00, 0x0a, 0xAB, 0xff}), "000aabff");
}

// Once blanks and dollars are skipped, characters are read in pairs, and the place within the pair
// decides what a bad one does. In "12 3x" the x is second and gives 0x30, while in "12-34" the
// dash opens a pair and the whole text is refused.
TEST(TextHelpers, HexFromTextForgivesBlanksAndDollarsAndRefusesOtherCharacters) {
    struct Case {
        const char* text;
        std::optional<Bytes> expected;
    };
    const Case cases[] = {
        {"0a 1B$ff", Bytes{0x0a, 0x1b, 0xff}},
        {"0g", Bytes{0x00}},          // a non-hex second character counts as 0
        {"zz", std::nullopt},         // a non-hex first character spoils everything
        {"", Bytes{}},
        {"$\n 12\n34", Bytes{0x12, 0x34}},
        {"abc", Bytes{0xab, 0xc0}},   // a lone last digit is the high half
        {"12 3x", Bytes{0x12, 0x30}},
        {"12-34", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKDataFromHexString(c.text), c.expected) << c.text;
}

// Data shorter than the limit is shown whole; from the limit on, half the limit is taken from each
// end. With limit 24 that is bytes 00 to 0b and 14 to 1f, with the full length of 32 between them.
TEST(TextHelpers, HexSummaryShortensLongDataAroundItsLength) {
    Bytes thirtyTwo(32);
    for (size_t i = 0; i < thirtyTwo.size(); ++i) thirtyTwo[i] = uint8_t(i);
    struct Case {
        std::optional<Bytes> data;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, 32, "$"},
        {Bytes{}, 32, "$"},
        {Bytes{0xde, 0xad}, 32, "$dead"},
        {Bytes(thirtyTwo.begin(), thirtyTwo.begin() + 31), 32, "$" + TRKHexStringFromData(std::span(thirtyTwo).first(31))},
        {thirtyTwo, 32, "$000102030405060708090a0b0c0d0e0f.. 32 ..101112131415161718191a1b1c1d1e1f"},
        {thirtyTwo, 24, "$000102030405060708090a0b.. 32 ..1415161718191a1b1c1d1e1f"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKHexSummaryOfData(c.data, c.limit), c.expected);
}

// Trailing blanks in some names are part of the expected text. Kinds without a name, such as 0 and
// 4, fall back to their number.
TEST(TextHelpers, KindNamesAndAdvertisableKinds) {
    struct Case {
        uint32_t kind;
        const char* name;
        bool advertisable;
    };
    const Case cases[] = {
        {1, "Trailmark", true},      {2, "NotificationType", true}, {3, "HardCodedType ", true},
        {5, "HeroApp ", false},      {10, "OpenURL ", false},       {0, "TRKSuggestedActionType=0", false},
        {4, "TRKSuggestedActionType=4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRKSuggestedActionTypeName(c.kind), c.name);
        EXPECT_EQ(TRKIsAdvertisableActionType(c.kind), c.advertisable) << c.kind;
    }
}

TEST_F(TextHelpersTest, DatesReadRelativeToNow) {
    const double now = kestros::time::absoluteTime();
    const double twoHoursAgo = now - 7200;
    // The expected time of day is built from local time, so the case holds in whatever zone the
    // test runs.
    auto local = kestros::time::localTime(int64_t(kestros::time::unixFromAbsoluteTime(twoHoursAgo)));
    char clock[32];
    snprintf(clock, sizeof clock, "at %02d:%02d:%02d", local.hour, local.minute, local.second);
    struct Case {
        std::optional<double> date;
        std::string expected;
    };
    // The form changes with distance: tenths of a second, whole seconds, minutes, a time of day,
    // then the full date. Seconds are cut and not rounded, so 150.7 gives 150.
    const Case cases[] = {
        {std::nullopt, "(nil)"},
        {now + 5, "5.0 seconds from now"},
        {now, "0.0 seconds ago"},
        {now - 90, "90 seconds ago"},
        {now + 150.7, "150 seconds from now"},
        {now - 600, "10 minutes ago"},
        {twoHoursAgo, clock},
        {now - 2 * 86400, kestros::plist::Value::date(now - 2 * 86400).description()},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKStringFromDate(c.date), c.expected);
}

TEST(TextHelpers, IntervalsDropTheSignAndGrowToDays) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // The padding belongs to the result. Hours are dropped for long spans: 600 hours is simply 25
    // days.
    const Case cases[] = {
        {3.5, " 3.5 seconds"},
        {-90, "90 seconds"},
        {600, "10 minutes"},
        {7200, "    2.000 hours"},
        {86400, " 1 days, 0 hours"},
        {86400 * 2 + 3600 * 5, " 2 days, 5 hours"},
        {600 * 3600, "   25 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKStringFromInterval(c.seconds), c.expected) << c.seconds;
}

// Only white space around a newline changes. With blanks beside it one blank remains; with none,
// as before the closing brace, nothing does.
TEST(TextHelpers, CollapsingNewlines) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"{\n    a = 1;\n    b = 2;\n}", "{ a = 1; b = 2;}"},
        {"no  line feed  here", "no  line feed  here"},
        {"one\n \n  two", "one two"},
        {"\n", ""},
        {"a \n b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKCollapseNewlines(c.text), c.expected) << c.text;
}

TEST(TextHelpers, ShortDataDescriptionShowsAtMost64Bytes) {
    EXPECT_EQ(TRKShortDataDescription(std::nullopt), "(null)");
    EXPECT_EQ(TRKShortDataDescription(Bytes{}), "<>");
    EXPECT_EQ(TRKShortDataDescription(Bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e}), "<0a1b2c3d 4e>");
    Bytes long_(100, 0xee);
    long_[63] = 0x01;
    auto text = TRKShortDataDescription(long_);
    // Two brackets, 128 digits for 64 bytes, and 15 blanks between 16 groups of four bytes make
    // 145. Index 63 holds the marker, so ending in 01 shows that the cut falls right after it.
    EXPECT_EQ(text.size(), 2 + 128 + 15u);
    EXPECT_EQ(text.substr(text.size() - 3), "01>");
}

// The prefix counts only when exactly ten characters stand before the dot. The dot is required,
// but nothing has to follow it.
TEST(TextHelpers, TeamFromApplicationIdentifier) {
    struct Case {
        const char* identifier;
        std::optional<std::string> team;
    };
    const Case cases[] = {
        {"TEAM4ALDER.com.fieldnotes", "TEAM4ALDER"},
        {"TEAM4ALDER.", "TEAM4ALDER"},
        {"TEAM4ALDER", std::nullopt},
        {"SHORT.com.fieldnotes", std::nullopt},
        {"TEAM4ALDERX.com.fieldnotes", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKTeamIDFromApplicationIdentifier(c.identifier), c.team) << c.identifier;
}

}  // namespace
}  // namespace trailmand

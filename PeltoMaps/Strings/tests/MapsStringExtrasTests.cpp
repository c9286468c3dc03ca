/*
 * Checks the text helpers against exact expected strings, mostly through tables of cases whose
 * failure message names the input. The fixture fixes the default time zone at UTC, so clock times
 * depend only on the date and on a zone that a test passes or sets itself. Expansion tests build a
 * format string with its tokens and compare the whole result, which also catches changes to the
 * text around the tokens. The expected words, digit grouping and day periods are English, except
 * where a test switches the locale.
 */
#include "PeltoMaps/Strings/MapsStringExtras.h"

#include <filesystem>
#include <fstream>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::MapsExtra;
using kestros::plist::Value;
using kestros::strings::kNotFound;
using kestros::strings::Range;

// Seconds count from 2001-01-01 UTC: 790128000 is 9145 whole days, which reaches 2026-01-15, and
// the rest adds 15:05. The sum, 790182300, is whole and fits 32 bits, so the casts to a token's
// uint32_t value below lose nothing.
constexpr AbsoluteTime kWinterAfternoon = 790128000 + 15 * 3600 + 5 * 60;  // 2026-01-15 15:05 UTC
const char* const kNarrowSpace = "\u202F";  // between the time and the day period in English

class MapsStringExtrasTest : public mapstest::MapsTest {
protected:
    // The base set-up runs first and the zone is set after it. Running before each test, this also
    // undoes the Chicago default that the clock-time test leaves behind.
    void SetUp() override {
        MapsTest::SetUp();
        TimeZone::setDefaultTimeZone(TimeZone::forSecondsFromGMT(0));
    }
};

// The type is a plain int32_t rather than the enum, so that tests can pass kinds outside it, such
// as 9 and -1.
ServerFormatToken token(int32_t type, std::string text, uint32_t value1 = 0, uint32_t value2 = 0,
                        std::optional<ServerFormatPrice> price = std::nullopt) {
    // The values fill ServerFormatToken by position, so this list must keep the order of the
    // struct's fields.
    return {type, std::move(text), value1, value2, std::move(price)};
}

TEST_F(MapsStringExtrasTest, ServerStringsReplaceEachTokenByItsKindsText) {
    struct Case {
        const char* what;
        ServerFormattedString string;
        // std::nullopt stands for "no text at all", which only the empty format gives; a removed
        // token still leaves a string, such as "ab".
        std::optional<std::string> expected;
    };
    // Durations round up, so 61 s is 2 min, while frequencies round to the nearest minute with a
    // floor of one: 29 s gives 1, 90 s gives 2, and 630 s (10.5 min) gives 11. In the last case
    // "{a" and "{ab}" both match at position 0; the one listed first is replaced by "1" and "b}"
    // stays behind.
    const Case cases[] = {
        {"integer", {"{n} stops", {token(0, "{n}", 1234)}}, "1,234 stops"},
        {"abbreviated duration at two places", {"{d}, then {d}", {token(3, "{d}", 61)}}, "2 min, then 2 min"},
        {"duration", {"in {d}", {token(4, "{d}", 3900)}}, "in 1 hour 5 minutes"},
        {"short distance", {"walk {m}", {token(1, "{m}", 1609)}}, "walk 1 mi"},
        {"frequency at least one minute", {"{f}", {token(5, "{f}", 29)}}, "every 1 min"},
        {"frequency halves round up", {"{f}", {token(5, "{f}", 90)}}, "every 2 min"},
        {"frequency range", {"{f}", {token(6, "{f}", 300, 630)}}, "every 5–11 min"},
        {"price without a price is removed", {"Fare: {p}.", {token(8, "{p}")}}, "Fare: ."},
        {"unknown kind is removed", {"a{x}b", {token(9, "{x}", 5)}}, "ab"},
        {"negative kind is removed", {"a{x}b", {token(-1, "{x}", 5)}}, "ab"},
        {"dollars", {"{p}", {token(8, "{p}", 0, 0, ServerFormatPrice{"USD", 3.5})}}, "$3.50"},
        {"bad currency code is removed", {"[{p}]", {token(8, "{p}", 0, 0, ServerFormatPrice{"U$D", 3.5})}}, "[]"},
        {"empty format", {"", {token(0, "{n}", 1)}}, std::nullopt},
        {"no tokens", {"plain", {}}, "plain"},
        {"empty token text is skipped", {"x{n}", {token(0, "", 7), token(0, "{n}", 2)}}, "x2"},
        // "min" is a later token's text inside the first token's replacement: the server's text is
        // replaced, not what replaced it.
        {"replacement runs once", {"{a} min", {token(3, "{a}", 61), token(0, "min", 7)}}, "2 min 7"},
        {"first listed token wins at a place", {"{ab}", {token(0, "{a", 1), token(0, "{ab}", 2)}}, "1b}"},
    };
    for (const auto& c : cases) EXPECT_EQ(_maps_stringForServerFormattedString(c.string), c.expected) << c.what;
}

TEST_F(MapsStringExtrasTest, TokensBeyondTheBoundAreLeftAsSentAndLogged) {
    ServerFormattedString many{"", {}};
    // The <= makes 257 tokens, "{0}" to "{256}", one more than the limit. The closing brace keeps
    // a token from being the start of another, as "{1" would be of "{10}".
    for (size_t i = 0; i <= kMaxServerFormatTokens; ++i) {
        const std::string text = "{" + std::to_string(i) + "}";
        many.formatString += text;
        many.formatTokens.push_back(token(0, text, 1));
    }
    const auto expanded = _maps_stringForServerFormattedString(many);
    ASSERT_TRUE(expanded);
    const std::string last = "{" + std::to_string(kMaxServerFormatTokens) + "}";
    // Each replaced token becomes a single "1", so the result is 256 ones followed by the
    // untouched "{256}".
    EXPECT_EQ(*expanded, std::string(kMaxServerFormatTokens, '1') + last);
    // The logged number is written out here, so a change of kMaxServerFormatTokens needs a change
    // of this text too.
    EXPECT_TRUE(logs().contains("only the first 256 are replaced"));
}

TEST_F(MapsStringExtrasTest, SpokenTextsUseFullDistancesAndTimesFollowTheGivenZone) {
    const ServerFormattedString walk{"walk {m}", {token(1, "{m}", 1609)}};
    // The same 1609 m reads "1 mi" when the text is not spoken; only the third argument differs.
    EXPECT_EQ(_maps_stringForServerFormattedString(walk, nullptr, true, nullptr), "walk 1 mile");
    const ServerFormattedString departs{"departs {t}", {token(2, "{t}", uint32_t(kWinterAfternoon))}};
    // Chicago is six hours behind UTC in January, so 15:05 becomes 9:05 AM. Without a zone
    // argument the fixture's UTC default applies and gives 3:05 PM.
    const TimeZone chicago = *TimeZone::withName("America/Chicago");
    // The zone's name stays out of the text even where it differs from the calendar's.
    EXPECT_EQ(_maps_stringForServerFormattedString(departs, &chicago), std::string("departs 9:05") + kNarrowSpace + "AM");
    EXPECT_EQ(_maps_stringForServerFormattedString(departs), std::string("departs 3:05") + kNarrowSpace + "PM");
    const ServerFormattedString arrives{"{t}", {token(7, "{t}", uint32_t(kWinterAfternoon))}};
    EXPECT_EQ(_maps_stringForServerFormattedString(arrives, &chicago), std::string("9:05") + kNarrowSpace + "AM");
}

TEST_F(MapsStringExtrasTest, OverridesReplaceTheTokensValues) {
    // Without an override these values read "every 1–20 min", so a case that ends in that text
    // shows that its override was ignored.
    const ServerFormatToken range = token(6, "{f}", 60, 1200);
    const ServerFormattedString string{"{f}", {range}};
    struct Case {
        const char* what;
        Value overrides;
        const char* expected;
    };
    // The two array elements are judged separately: with "x" first, the first value stays at 60 s
    // while the second still becomes 1800 s, giving 1–30. A double such as -1.0e30 or NaN has no
    // defined conversion to uint32_t in C++, so it must be handled before any cast; both end at
    // the one-minute floor.
    const Case cases[] = {
        {"array of one number changes only the first", Value::dictionary({{"{f}", Value::array({Value(600)})}}), "every 10–20 min"},
        {"array of two numbers", Value::dictionary({{"{f}", Value::array({Value(600), Value(1800.0)})}}), "every 10–30 min"},
        {"first element not a number", Value::dictionary({{"{f}", Value::array({Value("x"), Value(1800)})}}), "every 1–30 min"},
        {"a number changes the first", Value::dictionary({{"{f}", Value(120)}}), "every 2–20 min"},
        {"another kind of override changes nothing", Value::dictionary({{"{f}", Value("600")}}), "every 1–20 min"},
        {"an override of another token", Value::dictionary({{"{g}", Value(600)}}), "every 1–20 min"},
        {"overrides that are no dictionary", Value::array({Value(600)}), "every 1–20 min"},
        {"numbers out of range", Value::dictionary({{"{f}", Value::array({Value(-1.0e30), Value(NAN)})}}), "every 1–1 min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_maps_stringForServerFormattedString(string, nullptr, false, &c.overrides), c.expected) << c.what;
}

TEST_F(MapsStringExtrasTest, AYuanPriceKeepsThePlainYenSignJoinedToTheAmount) {
    const ServerFormattedString fare{"{p}", {token(8, "{p}", 0, 0, ServerFormatPrice{"CNY", 12})}};
    for (const char* locale : {"en_US", "zh_CN", "de_CH"}) {
        setLocale(locale);
        const std::string text = *_maps_stringForServerFormattedString(fare);
        // U+2060 is the invisible word joiner and U+00A5 the narrow yen sign; they are searched
        // for as one sequence, so the joiner must stand directly before the sign. The full-width
        // sign U+FFE5 must not appear.
        const size_t sign = text.find("\u2060\u00A5");
        ASSERT_NE(sign, std::string::npos) << locale << ": " << text;
        EXPECT_EQ(text.find("\uFFE5"), std::string::npos) << locale;
        const std::string after = text.substr(sign + std::string("\u2060\u00A5").size());
        // A locale may put the sign after the amount, and then nothing follows it. Where something
        // does follow, it must be a digit, with no space between.
        if (!after.empty()) {
            EXPECT_TRUE(after[0] >= '0' && after[0] <= '9') << locale << ": " << text;
        }
        EXPECT_NE(text.find("12"), std::string::npos) << locale << ": " << text;
    }
    setLocale("zh_CN");
    EXPECT_EQ(*_maps_stringForServerFormattedString(fare), "\u2060\u00A512");
}

TEST_F(MapsStringExtrasTest, DurationsRoundUpToMinutesWithoutCommas) {
    struct Case {
        uint64_t seconds;
        bool traffic;
        bool abbreviated;
        const char* expected;
    };
    // At most two units are kept, counted from the largest, and zero units are dropped afterwards:
    // 86400 + 300 s is 1 day, 0 hours and 5 minutes, which gives "1 day" and not "1 day 5 min".
    // Likewise 90120 s loses its 2 minutes.
    const Case cases[] = {
        {59, false, true, "1 min"},
        {60, false, true, "1 min"},
        {61, false, true, "2 min"},
        {3900, false, false, "1 hour 5 minutes"},
        {3900, false, true, "1 hr 5 min"},
        {7200, false, false, "2 hours"},
        {90000 + 120, false, false, "1 day 1 hour"},
        {86400 + 300, false, true, "1 day"},
        {0, false, true, "0 min"},
        {700, true, true, "12 min with traffic"},
        {UINT64_MAX, false, true, nullptr},
    };
    for (const auto& c : cases) {
        const auto text = stringWithSeconds(c.seconds, c.traffic, c.abbreviated);
        // A null expected text does not mean that no text is wanted: the largest input must give
        // some text without a comma. The continue also keeps the null pointer out of the string
        // comparison below.
        if (!c.expected) {
            EXPECT_TRUE(text && text->find(',') == std::string::npos) << c.seconds;
            continue;
        }
        EXPECT_EQ(text, c.expected) << c.seconds;
    }
}

TEST_F(MapsStringExtrasTest, SpeedsAltitudesAndDirectionsGiveAQuestionMarkForNoNumber) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // Compass sectors are 45 degrees wide and centred on their direction, with the lower edge
    // included: 22.5 is already North East, 22.4 still North, and 337.5 is North again. Angles
    // wrap, so 405 counts as 45 and -10 as 350. Numbers round to the nearest: 10 m/s is 22.37 mph,
    // 5 m is 16.4 ft and -20 m is -65.6 ft, hence -66.
    const Case cases[] = {
        {stringWithSpeed(-1), "?"},
        {stringWithSpeed(0), "0"},
        {stringWithSpeed(10), "22"},
        {stringWithSpeed(NAN), "?"},
        {stringWithSpeed(INFINITY), "?"},
        {stringWithSpeed(1e300), "?"},
        {stringWithSpeedUnits(), "m/h"},
        {stringWithAltitude(100, 0), "328"},
        {stringWithAltitude(100, 5), "328 ±16"},
        {stringWithAltitude(-20, 0), "-66"},
        {stringWithAltitude(100, -1), "?"},
        {stringWithAltitude(100, NAN), "?"},
        {stringWithAltitude(NAN, 0), "?"},
        {stringWithAltitude(INFINITY, 3), "?"},
        {stringWithAltitude(100, INFINITY), "?"},
        {stringWithAltitudeUnits(), "ft"},
        {stringWithDirection(-10, false), "North"},
        {stringWithDirection(-400, false), "?"},
        {stringWithDirection(-360, false), "North"},
        {stringWithDirection(22.5, false), "North East"},
        {stringWithDirection(22.4, false), "North"},
        {stringWithDirection(67.5, true), "E"},
        {stringWithDirection(200, true), "S"},
        {stringWithDirection(337.5, false), "North"},
        {stringWithDirection(337.4, true), "NW"},
        {stringWithDirection(405, false), "North East"},
        {stringWithDirection(NAN, false), "?"},
        {stringWithDirection(INFINITY, true), "?"},
        {stringWithDirection(-INFINITY, true), "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
    // Doubles of this size lie much further apart than 360, so the sector carries no meaning and
    // only a non-empty text is required.
    EXPECT_FALSE(stringWithDirection(1e300, false).empty()) << "a huge angle still names a sector";
}

TEST_F(MapsStringExtrasTest, ClockTimesAndTheirTimePart) {
    EXPECT_EQ(stringWithTime(kWinterAfternoon), std::string("3:05") + kNarrowSpace + "PM");
    EXPECT_EQ(stringWithTime(NAN), "?");
    EXPECT_FALSE(stringWithTime(-1e300).empty());
    // The same date is formatted again after the switch, which shows that the helper follows the
    // current default zone rather than one kept from its first call.
    TimeZone::setDefaultTimeZone(TimeZone::withName("America/Chicago"));
    EXPECT_EQ(stringWithTime(kWinterAfternoon), std::string("9:05") + kNarrowSpace + "AM");
    struct Case {
        const char* text;
        Range expected;
    };
    // Ranges are start and length in UTF-16 units, not bytes. In "at 12:30" the digits run from 3
    // to 7, giving {3, 5}. The Arabic-Indic digits and "é" take two bytes each in UTF-8 but one
    // unit here, so their cases fail if bytes are counted.
    const Case cases[] = {
        {"9:05 AM", {0, 4}},
        {"at 12:30", {3, 5}},
        {"9 AM", {kNotFound, kNotFound}},
        {"", {kNotFound, kNotFound}},
        {"noon", {kNotFound, kNotFound}},
        {"\u0661\u0662:\u0663\u0660", {0, 5}},
        {"\u00E9 7:45 \u00E9", {2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(_maps_rangeForTimePartOfFormattedShortTimeString(c.text), c.expected) << c.text;
}

// The closing marker sets a fixed mode and does not restore an earlier one: address and normal
// text both end in nav, while navigation text ends in normal. An empty text gets no markers.
TEST_F(MapsStringExtrasTest, SpeechMarkersWrapTheText) {
    EXPECT_EQ(stringByMakingPhonetic("Vask"), "\x1b\\toi=lhp\\Vask\x1b\\toi=orth\\");
    EXPECT_EQ(stringByMarkingAsAddress("1 Tern Row"), "\x1b\\tn=address\\1 Tern Row\x1b\\tn=nav\\");
    EXPECT_EQ(stringByMarkingAsNavigationText("Turn"), "\x1b\\tn=nav\\Turn\x1b\\tn=normal\\");
    EXPECT_EQ(stringByMarkingAsNormalText("Hi"), "\x1b\\tn=normal\\Hi\x1b\\tn=nav\\");
    EXPECT_EQ(stringByMakingPhonetic(""), "");
    EXPECT_EQ(stringByMarkingAsAddress(""), "");
}

TEST_F(MapsStringExtrasTest, FilesSortNewestFirstAndByNameWhenTheDatesAgree) {
    namespace fs = std::filesystem;
    // The names run against the dates: by name "c-newer" would come after "b-older", so a result
    // of -1 for that pair can only come from the modification time.
    const fs::path older = root() / "b-older.png";
    const fs::path newer = root() / "c-newer.png";
    const fs::path same = root() / "a-same.png";
    // Each stream is a temporary that closes at the end of its statement, so the files are fully
    // written before their times are set and no late flush can alter them.
    for (const auto& p : {older, newer, same}) std::ofstream(p) << "x";
    const auto base = fs::last_write_time(older);
    fs::last_write_time(newer, base + std::chrono::seconds(30));
    // The time read back from the older file is reused, which makes the two dates exactly equal
    // and leaves the decision to the path text.
    fs::last_write_time(same, base);
    const std::string missing = (root() / "gone.png").string();
    const std::string alsoMissing = (root() / "also-gone.png").string();
    EXPECT_EQ(fileCreationDateDescendingSort(newer.string(), older.string()), -1);
    EXPECT_EQ(fileCreationDateDescendingSort(older.string(), newer.string()), 1);
    EXPECT_EQ(fileCreationDateDescendingSort(same.string(), older.string()), -1) << "equal dates: by name";
    EXPECT_EQ(fileCreationDateDescendingSort(older.string(), same.string()), 1);
    // Comparing a path with itself must give 0, as a sort needs from its comparison.
    EXPECT_EQ(fileCreationDateDescendingSort(older.string(), older.string()), 0);
    EXPECT_EQ(fileCreationDateDescendingSort(missing, alsoMissing), 1) << "both missing: by name";
    EXPECT_EQ(fileCreationDateDescendingSort(missing, older.string()), 1);
    EXPECT_EQ(fileCreationDateDescendingSort(older.string(), missing), -1);
}

}  // namespace

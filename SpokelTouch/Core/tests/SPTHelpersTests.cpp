/*
 * Checks the free helper functions for screen geometry, localized text, spelling markup,
 * durations, language choice and index paths, mostly by comparing results with literal values. The
 * fixture points the bundle lookup at the source tree's resources and fixes English as the
 * preferred language, so the expected phrases come from the real string tables. Screen metrics and
 * preferred languages are process-wide, so they are reset around each test.
 */
#include "SpokelTouch/Core/SPTHelpers.h"

#include <gtest/gtest.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;

namespace {

// The screen reader's own bundle from the source tree, so that the tests read the real tables.
class SPTHelpersTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Must be in place before a test looks up its first string, as the tables are found
        // through this path.
        setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR);
        kestros::bundle::setPreferredLanguages({"en"});
        SPTSetScreenMetricsForTests(0, 0, 0);
    }
    void TearDown() override {
        kestros::bundle::setPreferredLanguages({});
        SPTSetScreenMetricsForTests(0, 0, 0);
        DeviceTest::TearDown();
    }
};

// The escape character followed by the literal text \tn=spell\. The kNormal sequence ends the
// spelled stretch, so the two are used as a pair around a letter.
const std::string kSpell = "\x1b\\tn=spell\\";
const std::string kNormal = "\x1b\\tn=normal\\";

}  // namespace

TEST_F(SPTHelpersTest, ScreenMetricsFromTheMainScreenAndScale) {
    EXPECT_EQ(SPTGetScreenMetrics().width, 0.0f);
    kestros::device::setAnswerForTests("main-screen-scale", kestros::plist::Value(2.0));
    // The metrics stay zero until this call, and the scale answer has to be set before it to be
    // taken into account.
    SPTInitializeScreenMetrics();
    const auto m = SPTGetScreenMetrics();
    EXPECT_EQ(m.width, 156.0f);
    EXPECT_EQ(m.height, 195.0f);
    EXPECT_EQ(m.scale, 2.0f);
    // Derived values follow the size: 156 / 2 = 78 and, below, 195 / 3 = 65.
    EXPECT_EQ(m.halfWidth, 78.0f);
    EXPECT_FLOAT_EQ(m.thirdHeight, 65.0f);
    kestros::device::clearAnswersForTests();
}

TEST_F(SPTHelpersTest, NormalizedPointsAndRotation) {
    SPTSetScreenMetricsForTests(100, 200, 2);
    // Each axis is divided by its own length: 50 / 100 = 0.5 and 50 / 200 = 0.25.
    EXPECT_EQ(SPTNormalizedScreenPoint({50, 50}), (SPTPoint{0.5f, 0.25f}));
    EXPECT_EQ(SPTScreenPointFromNormalized({0.5f, 0.25f}), (SPTPoint{50, 50}));
    // A distance has no axis of its own. Here 0.5 gives 100, so it is scaled by the 200 of the
    // height and not by the width.
    EXPECT_EQ(SPTScreenDistanceFromNormalized(0.5f), 100.0f);
    // On the 100 by 200 screen, orientation 1 turns the point half round: (100 - 10, 200 - 20).
    // Orientation 2 gives (200 - 20, 10) and 3 gives (20, 100 - 10); 0 leaves the point alone.
    EXPECT_EQ(SPTRotatePointForOrientation(1, {10, 20}), (SPTPoint{90, 180}));
    EXPECT_EQ(SPTRotatePointForOrientation(2, {10, 20}), (SPTPoint{180, 10}));
    EXPECT_EQ(SPTRotatePointForOrientation(3, {10, 20}), (SPTPoint{20, 90}));
    EXPECT_EQ(SPTRotatePointForOrientation(0, {10, 20}), (SPTPoint{10, 20}));
    EXPECT_FALSE(SPTTouchContainersEnabled());
    EXPECT_FALSE(SPTCurrentWiFiNetworkName().has_value());
}

TEST_F(SPTHelpersTest, RectEdgeDistance) {
    bool a = false, b = false;
    const SPTRect left{0, 0, 10, 10}, right{20, 0, 10, 10};
    // The gap is 20 - (0 + 10) = 10 for both 3 and 4. The direction shows only in the two flags,
    // which swap.
    EXPECT_EQ(SPTRectEdgeDistanceInDirection(&a, &b, 3, left, right, 0), 10.0f);
    EXPECT_FALSE(a);  // left.x - maxX(right) = -30
    EXPECT_TRUE(b);
    EXPECT_EQ(SPTRectEdgeDistanceInDirection(&a, &b, 4, left, right, 0), 10.0f);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    const SPTRect top{0, 0, 10, 10}, below{0, 15, 10, 10};
    // Vertically the gap is 15 - 10 = 5; direction 2 sets the flags as 3 does, and 1 as 4 does.
    EXPECT_EQ(SPTRectEdgeDistanceInDirection(&a, &b, 2, top, below, 0), 5.0f);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_EQ(SPTRectEdgeDistanceInDirection(&a, &b, 1, top, below, 0), 5.0f);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
}

TEST_F(SPTHelpersTest, LocalizedLookupWithAndWithoutFallback) {
    EXPECT_EQ(SPTLocalizedString(kSPTLocalizedStringsTable, "hours.singular"), "%@ hour");
    // A missing key gives no value instead of echoing the key, so callers can tell it from a real
    // text; a fallback is returned only when passed.
    EXPECT_FALSE(SPTLocalizedString(kSPTLocalizedStringsTable, "no.such.key").has_value());
    EXPECT_EQ(SPTLocalizedString(kSPTLocalizedStringsTable, "no.such.key", std::string("fb")), "fb");
    EXPECT_EQ(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "CapitalLetterFormat", std::nullopt,
                                          std::string("da")),
              "stort %@");
    // A locale that is no language code does not choose a folder.
    EXPECT_EQ(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "CapitalLetterFormat", std::nullopt,
                                          std::string("../da")),
              "capital %@");
}

// The function works from its arguments alone, so this test does without the fixture and its
// bundle.
TEST(SPTFillFormatTest, FillsTheStringTablesFormats) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* filled;
    };
    // The texts arrive ready made, even for %d and %ld: a specifier only marks a place. Numbered
    // places count from 1, and a place with no text left becomes empty.
    const Case cases[] = {
        {"%@ of %@", {"3", "7"}, "3 of 7"},
        {"%d items, %ld left", {"4", "2"}, "4 items, 2 left"},
        {"%2$@ before %1$@", {"one", "two"}, "two before one"},
        {"100%% %@", {"done"}, "100% done"},
        {"%@ and %@", {"only"}, "only and "},
        // Position 0 is taken in order, one past the texts fills nothing, and a huge one is no
        // position at all (never a throw).
        {"%0$@|%9$@", {"a"}, "a|"},
        {"%99999999999999999999$@", {"a"}, "%99999999999999999999$@"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(SPTFillFormat(c.format, c.args), c.filled) << c.format;
}

TEST_F(SPTHelpersTest, CharacterKeys) {
    // Small code points are padded to four hexadecimal digits and 0x1F600 to eight, in lower case.
    // The key has to match the table's spelling exactly to be found.
    EXPECT_EQ(SPTCharacterKey(0x21, "UnicodeHex."), "UnicodeHex.0021");
    EXPECT_EQ(SPTCharacterKey(0x1F600, "UnicodeHex."), "UnicodeHex.0001f600");
    EXPECT_EQ(SPTLocalizedStringForCharacter(0x21, "UnicodeHex.", kSPTOutputPunctuationTable, std::nullopt),
              "exclamation mark");
    EXPECT_EQ(SPTLocalizedStringForCharacter(0x1F600, "UnicodeHex.", kSPTOutputPunctuationTable, std::nullopt),
              "grinning face");
    EXPECT_EQ(SPTLocalizedPluralStringForCharacter(0x21, "UnicodeHex.", kSPTOutputPunctuationTable, std::nullopt),
              "exclamation marks");
    EXPECT_TRUE(SPTPunctuationTableHasCharacter(0x2c));
    EXPECT_TRUE(SPTPunctuationTableHasCharacter(0x2211));  // only under "UnicodeHex.Math."
    EXPECT_FALSE(SPTPunctuationTableHasCharacter(0x41));
}

TEST_F(SPTHelpersTest, LastTwoCharacters) {
    EXPECT_EQ(SPTLastTwoCharacters(""), 0u);
    EXPECT_EQ(SPTLastTwoCharacters("a"), 0x61u);
    // Two characters are packed into one number, the earlier in the upper 16 bits: 0x61 << 16 |
    // 0x62 = 0x00610062. The x is dropped, and a single character fills only the lower half.
    EXPECT_EQ(SPTLastTwoCharacters("xab"), 0x00610062u);
}

TEST_F(SPTHelpersTest, SpellingMarkup) {
    // Danish: å is spoken plainly, b is spelled.
    EXPECT_EQ(SPTSpellingStringForCharacter("\xc3\xa5", "voice", "da-DK"), "\xc3\xa5");
    EXPECT_EQ(SPTSpellingStringForCharacter("b", "voice", "da-DK"), kSpell + "b" + kNormal);
    // The word for a capital comes from the language's format, here "stort %@", and stays outside
    // the markup so that only the letter is spelled.
    EXPECT_EQ(SPTSpellingStringForCharacter("B", "voice", "da-DK"), "stort " + kSpell + "b" + kNormal);
    // English capital keeps its case, without markup.
    EXPECT_EQ(SPTSpellingStringForCharacter("B", "voice", "en-US"), "capital B");
    EXPECT_EQ(SPTSpellingStringForCharacter("b", "voice", "en-US"), kSpell + "b" + kNormal);
    // Another language lowers the capital and spells it.
    EXPECT_EQ(SPTSpellingStringForCharacter("B", "voice", "fr-FR"), "capital " + kSpell + "b" + kNormal);
    // The premium voice: its own markup, without a stray closing bracket.
    EXPECT_EQ(SPTSpellingStringForCharacter("b", kSPTPremiumVoiceIdentifier, "en-US"), "[[char ltrl]]b[[char norm]]");
    // Empty input returns empty, without a pair of markers around nothing.
    EXPECT_EQ(SPTSpellingStringForCharacter("", "voice", "en-US"), "");
}

// The key is put together from the parts that are not zero, each marked singular for 1 and plural
// otherwise, and n receives the numbers of those same parts. For example 7322 = 2 * 3600 + 2 * 60
// + 2 gives three plurals and {2, 2, 2}.
TEST_F(SPTHelpersTest, DurationKeys) {
    std::vector<int64_t> n;
    EXPECT_EQ(SPTDurationKey(0.5, &n), "seconds.with.subseconds");
    EXPECT_EQ(SPTDurationKey(1, &n), "seconds.singular");
    EXPECT_EQ(SPTDurationKey(61, &n), "minutes.singular.seconds.singular");
    EXPECT_EQ(SPTDurationKey(3600, &n), "hours.singular");
    EXPECT_EQ(SPTDurationKey(7322, &n), "hours.plural.minutes.plural.seconds.plural");
    EXPECT_EQ(n, (std::vector<int64_t>{2, 2, 2}));
    EXPECT_EQ(SPTDurationKey(3660, &n), "hours.singular.minutes.singular");
    EXPECT_EQ(SPTDurationKey(3601, &n), "hours.singular.seconds.singular");
    // The zero minutes are missing from the numbers as well as from the key, so the two stay in
    // step. The vector is replaced on each call, not appended to.
    EXPECT_EQ(n, (std::vector<int64_t>{1, 1}));
}

TEST_F(SPTHelpersTest, AHugeDurationIsTheLargestWholeNumberOfSeconds) {
    // 2^63 s and beyond (an application's text can say so) are clamped, not converted out of range.
    std::vector<int64_t> n;
    // The first value is exactly 2^63, one more than int64_t can hold, and converting such a
    // double is undefined behaviour. The clamp gives 2^63 - 1 = 2562047788015215 * 3600 + 30 * 60
    // + 7.
    for (double seconds : {9223372036854775808.0, 1e19, 1e300}) {
        EXPECT_EQ(SPTDurationKey(seconds, &n), "hours.plural.minutes.plural.seconds.plural");
        EXPECT_EQ(n, (std::vector<int64_t>{2562047788015215, 30, 7}));
    }
    EXPECT_EQ(SPTDurationDescription("en-US", 1e19), "2562047788015215 hours 30 minutes 7 seconds");
}

TEST_F(SPTHelpersTest, DurationDescriptions) {
    EXPECT_EQ(SPTDurationDescription("en-US", 0.5), "0.5 seconds");
    EXPECT_EQ(SPTDurationDescription("en-US", 61), "1 minute 1 second");
    EXPECT_EQ(SPTDurationDescription("en-US", 3600), "1 hour");
    EXPECT_EQ(SPTDurationDescription("en-US", 7322), "2 hours 2 minutes 2 seconds");
    // The decimal separator is always ".".
    EXPECT_EQ(SPTDurationDescription("de-DE", 2.5), "2.5 seconds");
}

// Hours, minutes and seconds can each be absent, one or several: 27 mixes, less the one with
// nothing, makes 26 whole durations. With 0.5 for the subsecond key the list has 27 values; a new
// form of key needs a value here too.
TEST_F(SPTHelpersTest, EveryDurationKeyIsInTheTable) {
    for (double s : {1.0, 2.0, 0.5, 60.0, 120.0, 61.0, 62.0, 121.0, 122.0, 3600.0, 7200.0, 3660.0, 3720.0, 7260.0,
                     7320.0, 3601.0, 3602.0, 7201.0, 7202.0, 3661.0, 3662.0, 3721.0, 3722.0, 7261.0, 7262.0, 7321.0,
                     7322.0}) {
        const std::string key = SPTDurationKey(s);
        EXPECT_TRUE(SPTLocalizedString(kSPTLocalizedStringsTable, key).has_value()) << key;
    }
}

TEST_F(SPTHelpersTest, SpeakableText) {
    SPTLanguageMap latinOnly = [](char32_t c) { return c < 0x250; };
    // Without a map there is nothing to judge by, and the text counts as speakable.
    EXPECT_TRUE(SPTTextIsSpeakable(nullptr, "\xd7\x90"));
    EXPECT_TRUE(SPTTextIsSpeakable(&latinOnly, ""));
    EXPECT_TRUE(SPTTextIsSpeakable(&latinOnly, "  \n"));
    // One character that the map accepts is enough; the text fails only in the next check, where
    // none is accepted.
    EXPECT_TRUE(SPTTextIsSpeakable(&latinOnly, "\xd7\x90 a"));
    EXPECT_FALSE(SPTTextIsSpeakable(&latinOnly, "\xd7\x90\xd7\x91"));
    // The added last character lies far above 0x250, so the map rejects it too, yet its presence
    // makes the text count as speakable.
    EXPECT_TRUE(SPTTextIsSpeakable(&latinOnly, "\xd7\x90\xef\xbf\xbc"));
}

TEST_F(SPTHelpersTest, LanguageForText) {
    SPTLanguageMap latinOnly = [](char32_t c) { return c < 0x250; };
    std::string actionText = "x";
    // The wearer's own language answers the default dialect (the system language without a workspace).
    EXPECT_EQ(SPTLanguageForText("en-GB", "hello", false, &actionText, &latinOnly), "en-US");
    EXPECT_EQ(SPTLanguageForText("  ", "hello", false, &actionText, &latinOnly), "en-US");
    // The tag is brought to its usual form on the way: underscore to hyphen, region in capitals.
    EXPECT_EQ(SPTLanguageForText("fr_ca", "bonjour", false, &actionText, &latinOnly), "fr-CA");
    // With true as the third argument the wearer's own language is not folded into the default
    // dialect, so en-GB survives.
    EXPECT_EQ(SPTLanguageForText("en-GB", "hello", true, &actionText, &latinOnly), "en-GB");
    EXPECT_EQ(actionText, "x");
    // Nothing fits and the text cannot be spoken: the action says so.
    EXPECT_EQ(SPTLanguageForText("qqq", "\xd7\x90\xd7\x91", false, &actionText, &latinOnly), "en-US");
    // The earlier "x" is replaced, not extended. All the calls before this one had to leave it
    // untouched.
    EXPECT_EQ(actionText, "unpronounceable, \xd7\x90\xd7\x91");
}

TEST_F(SPTHelpersTest, PhoneticDescription) {
    EXPECT_FALSE(SPTPhoneticDescription(std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(SPTPhoneticDescription(std::string("b"), std::string("en")), "bravo");
    // Only a single letter has a phonetic word; longer text comes back as it was.
    EXPECT_EQ(SPTPhoneticDescription(std::string("word"), std::string("en")), "word");
}

TEST_F(SPTHelpersTest, LanguageCodesAndFileNames) {
    EXPECT_TRUE(SPTLanguageCodesMatchIgnoringRegion(std::string("en-US"), std::string("en-GB")));
    // A missing code matches nothing, even when the other one is present.
    EXPECT_FALSE(SPTLanguageCodesMatchIgnoringRegion(std::string("en-US"), std::nullopt));
    EXPECT_FALSE(SPTLanguageCodesMatchIgnoringRegion(std::string("en-US"), std::string("fr-FR")));
    EXPECT_TRUE(SPTIsSafeLanguageFileName("de_CH"));
    // The name is meant to become part of a path, so separators and dots are refused, as are an
    // empty name and one of 36 characters.
    EXPECT_FALSE(SPTIsSafeLanguageFileName("../de"));
    EXPECT_FALSE(SPTIsSafeLanguageFileName(""));
    EXPECT_FALSE(SPTIsSafeLanguageFileName(std::string(36, 'a')));
}

TEST_F(SPTHelpersTest, IndexPaths) {
    const SPTIndexPath empty, one{1}, a{1, 2}, b{1, 3}, abc{1, 2, 3};
    // An empty path is a prefix of any path, but a null pointer is a prefix of none.
    EXPECT_TRUE(SPTIndexPathIsPrefix(&empty, &abc));
    EXPECT_TRUE(SPTIndexPathIsPrefix(&a, &abc));
    EXPECT_FALSE(SPTIndexPathIsPrefix(&abc, &a));
    EXPECT_FALSE(SPTIndexPathIsPrefix(nullptr, &a));
    // Agreeing on the first index is not enough: {1, 2} and {1, 3} differ at the second. {1}
    // agrees with {1, 3} over its whole length and so passes.
    EXPECT_FALSE(SPTIndexPathsShareCommonPrefix(&a, &b));
    EXPECT_TRUE(SPTIndexPathsShareCommonPrefix(&one, &b));
    EXPECT_TRUE(SPTIndexPathsShareCommonPrefix(&empty, &b));
    EXPECT_FALSE(SPTIndexPathsShareCommonPrefix(&a, nullptr));
}

TEST_F(SPTHelpersTest, RectText) {
    // Whole numbers are written without a decimal part and 2.5 keeps its own, the same form the
    // cursor messages use for frames.
    EXPECT_EQ(SPTStringFromRect({1, 2.5f, 30, 40}), "{{1, 2.5}, {30, 40}}");
}

TEST_F(SPTHelpersTest, AccessibilityBundleAbsent) { EXPECT_FALSE(SPTLoadAccessibilityBundle()); }

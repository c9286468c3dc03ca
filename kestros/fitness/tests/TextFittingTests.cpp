/*
 * Checks which locales ask for extended line spacing, which date style fits a given width, and how
 * a font shrinks to keep strings on one line. The fixture stores a locale preference before each
 * test, so that answers taken from it start from a known value. Most date widths are measured from
 * the expected text with the font under test, which keeps those cases free of hard-coded glyph
 * sizes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/TextFitting.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"

namespace kestros::fitness {
namespace {

class TextFittingTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setLocale("en_US");
    }
    void TearDown() override {
        // Drops an override even when a test stopped early, so that it cannot decide the answer in
        // the next test.
        setLanguageNeedsExtendedLineSpacingForTesting(std::nullopt);
        DeviceTest::TearDown();
    }
    // A failed ASSERT returns from this function only; the calling test runs on with the locale it
    // had.
    static void setLocale(const char* id) {
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(id), prefs::kAnyApplication));
    }
};

TEST_F(TextFittingTest, TallScriptLanguagesNeedExtendedLineSpacing) {
    struct Case {
        const char* locale;
        bool needs;
    };
    for (auto c : {Case{"th", true}, Case{"th_TH", true}, Case{"vi_VN", true}, Case{"hi-IN", true}, Case{"en", false},
                   Case{"en_US", false}, Case{"fr_FR@calendar=gregorian", false}, Case{"", false}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(languageNeedsExtendedLineSpacing(c.locale), c.needs);
    }
    EXPECT_FALSE(languageNeedsExtendedLineSpacing());
    setLocale("th_TH");
    // The answer was already asked for under en_US, so one cached from that call would fail here.
    EXPECT_TRUE(languageNeedsExtendedLineSpacing());
    setLanguageNeedsExtendedLineSpacingForTesting(false);
    EXPECT_FALSE(languageNeedsExtendedLineSpacing());
    setLanguageNeedsExtendedLineSpacingForTesting(std::nullopt);
    EXPECT_TRUE(languageNeedsExtendedLineSpacing());
}

// 9 March 2027, 23:30 UTC: already the 10th in Auckland.
constexpr double kLateEvening = 826327800;

TEST_F(TextFittingTest, TheDateTakesTheLongestStyleThatFitsAsTheWidthNarrows) {
    const auto font = mediumFont(13);
    const std::optional<std::string> utc = "UTC";
    const char* styles[] = {"Tuesday, March 9, 2027", "March 9, 2027", "Mar 9, 2027", "3/9/27"};
    for (const char* expected : styles) {
        SCOPED_TRACE(expected);
        // The width equals the text's own advance, so an exact fit has to count as fitting.
        const double width = ui::text::advance(expected, font);
        EXPECT_EQ(longestFittingDateString(kLateEvening, font, width, utc), expected);
    }
    // Just narrower than a style gives the next shorter one; nothing fits: the short style.
    EXPECT_EQ(longestFittingDateString(kLateEvening, font, ui::text::advance(styles[0], font) - 0.5, utc), styles[1]);
    EXPECT_EQ(longestFittingDateString(kLateEvening, font, 1, utc), "3/9/27");
    // kLateEvening is 9563 days and 84600 seconds after the start of 2001 in UTC; Auckland, 13
    // hours ahead in March, is then at 12:30 on the 10th.
    EXPECT_EQ(longestFittingDateString(kLateEvening, font, 1000, std::string("Pacific/Auckland")),
              "Wednesday, March 10, 2027");
    EXPECT_EQ(longestFittingDateString(std::numeric_limits<double>::quiet_NaN(), font, 1000, utc), "");
}

TEST_F(TextFittingTest, SingleLineFittingFitsEveryStringOrSaysThereIsNothingToFit) {
    const auto base = mediumFont(13);
    const std::vector<std::string> texts = {"Wednesday, March 10, 2027", "Last: 42.19 kilometers"};
    auto wide = singleLineFittingAttributes(texts, base, 1000);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->font.size, 13);
    // Both texts share one font, so the longer one decides its size.
    auto narrow = singleLineFittingAttributes(texts, base, 120);
    ASSERT_TRUE(narrow);
    EXPECT_LT(narrow->font.size, 13);
    for (const auto& t : texts) EXPECT_LE(ui::text::advance(t, narrow->font), 120) << t;
    EXPECT_FALSE(singleLineFittingAttributes({"", ""}, base, 120));
    EXPECT_FALSE(singleLineFittingAttributes({}, base, 120));
    EXPECT_FALSE(singleLineFittingAttributes(texts, base, 0));
    // NaN compares false with everything, so a plain "width <= 0" test would let it through.
    EXPECT_FALSE(singleLineFittingAttributes(texts, base, std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace kestros::fitness

/*
 * Checks how distances become text and how that text is styled, plus how a label picks its
 * wrapping width. The styling tests run strings through the digits-font function and compare the
 * resulting runs, while the later ones start from metres and go through formatting and styling
 * together. Locale is shared state that decides both units and separators, so a test sets it
 * before the calls whose output depends on it. Run counts are asserted before indexing, which
 * stops a test at a wrong split instead of reading past the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsLayoutAwareLabel.h"
#include "PeltoMaps/Theme/PeltoTheme.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::PeltoNavExtras;
using kestros::ui::AttributedString;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::FontWeight;
using kestros::ui::TextAttributes;

using TextsDistanceTest = mapstest::MapsTest;

// The runs as (text, has the font) pairs, for comparing.
std::vector<std::pair<std::string, bool>> styledPieces(const AttributedString& s, const Font& font) {
    std::vector<std::pair<std::string, bool>> out;
    // A run without a font compares unequal to the given one, so false covers both "no font" and
    // "a different font".
    for (const auto& run : s.runs()) out.emplace_back(run.text, run.attributes.font == font);
    return out;
}

TEST_F(TextsDistanceTest, DigitsFontGoesToEverythingButDigitsAndTheLocalesSeparators) {
    const Font unitFont = Font::system(9, FontWeight::Bold);
    struct Case {
        const char* what;
        const char* locale;
        std::string text;
        std::vector<std::pair<std::string, bool>> expected;
    };
    // Expected pieces are in text order, true marking those that took the font. With fi_FI, "12.5
    // km" splits into four because the point takes the font and so parts the digits around it; the
    // same text under en_US gives only two.
    const Case cases[] = {
        {"unit after a decimal point", "en_US", "12.5 km", {{"12.5", false}, {" km", true}}},
        {"a comma locale keeps its decimal comma", "de_DE", "12,5 km", {{"12,5", false}, {" km", true}}},
        {"grouping separator", "en_US", "1,234 mi", {{"1,234", false}, {" mi", true}}},
        {"a point is no separator where the comma is decimal", "fi_FI", "12.5 km",
         {{"12", false}, {".", true}, {"5", false}, {" km", true}}},
        {"digits of another script", "en_US", "\u0661\u0662 km", {{"\u0661\u0662", false}, {" km", true}}},
        {"text before the digits", "en_US", "in 300 ft", {{"in ", true}, {"300", false}, {" ft", true}}},
        {"bytes that are no character take the font", "en_US", "5\xff", {{"5", false}, {"\xff", true}}},
        {"empty", "en_US", "", {}},
    };
    for (const auto& c : cases) {
        setLocale(c.locale);
        AttributedString s;
        s.append(c.text);
        setFontForDigitsSubstring(s, unitFont);
        EXPECT_EQ(styledPieces(s, unitFont), c.expected) << c.what;
        // Styling may split the text but must not alter it, down to the lone \xff byte.
        EXPECT_EQ(s.string(), c.text) << c.what;
    }
}

// The string starts as two runs, "3" and ".5 mi", and only the second is split, before " mi". "3"
// and ".5" stay apart because their attributes differ. No locale is set here, so the result relies
// on the fixture's starting one having a decimal point.
TEST_F(TextsDistanceTest, DigitsFontKeepsTheRunsOtherAttributes) {
    const Font unitFont = Font::system(9);
    const Color red = Color::rgb(1, 0, 0);
    AttributedString s;
    s.append("3", {std::nullopt, red});
    s.append(".5 mi", {Font::system(20), Color::whiteColor()});
    setFontForDigitsSubstring(s, unitFont);
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[0].text, "3");
    EXPECT_EQ(s.runs()[0].attributes, (TextAttributes{std::nullopt, red}));
    EXPECT_EQ(s.runs()[1].text, ".5");
    EXPECT_EQ(s.runs()[1].attributes, (TextAttributes{Font::system(20), Color::whiteColor()}));
    EXPECT_EQ(s.runs()[2].text, " mi");
    // Only the font is replaced, size 20 giving way to size 9; the white colour stays.
    EXPECT_EQ(s.runs()[2].attributes, (TextAttributes{unitFont, Color::whiteColor()}));
}

TEST_F(TextsDistanceTest, DistanceTextsFollowTheLocaleAndTransportType) {
    struct Case {
        const char* locale;
        double metres;
        int32_t transportType;
        // An empty value here is itself an expectation: the distance must give no text.
        std::optional<std::string> abbreviated;
        // An empty value here only skips the full-word check.
        std::optional<std::string> full;
    };
    // Worked values: 2500 m is about 1.55 miles, shown as 1.6; 100 m is about 109.4 yards or 328
    // feet, shown as 110 yd and 330 ft.
    const Case cases[] = {
        {"en_US", 2500, 0, "1.6 mi", "1.6 miles"},
        {"fi_FI", 2500, 0, "2,5 km", "2,5 kilometriä"},
        {"fi_FI", 340, 0, "350 m", std::nullopt},
        {"fi_FI", 340, 2, "340 m", std::nullopt},  // walking rounds finer
        {"en_GB", 100, 2, "110 yd", std::nullopt},  // short distances in yards
        {"en_US", 100, 2, "330 ft", std::nullopt},
        {"en_US", -1, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        setLocale(c.locale);
        EXPECT_EQ(_stringFromDistance(c.metres, c.transportType), c.abbreviated) << c.locale << " " << c.metres;
        if (c.full) {
            EXPECT_EQ(_stringFromDistance(c.metres, c.transportType, false), c.full) << c.locale;
        }
    }
}

TEST_F(TextsDistanceTest, AttributedDistanceTextsOfTheCardsFooterAndSummary) {
    setLocale("fi_FI");
    const Color grey = PeltoTheme::peltoNavigationFutureStepDistanceColor();

    // The stepping text is a single run because one font covers digits and unit alike.
    const AttributedString stepping = attributedSteppingInstructionStringFromDistance(2500, 0);
    ASSERT_EQ(stepping.runs().size(), 1u);
    EXPECT_EQ(stepping.runs()[0].text, "2,5 km");
    EXPECT_EQ(stepping.runs()[0].attributes.font, Font::system(14, FontWeight::Semibold).withSmallCapitals());

    // The card's unit letters are in small capitals.
    const Font cardFont = Font::system(PeltoLayoutMetricFromPixels(46, 46)).withSmallCapitals();
    for (bool current : {true, false}) {
        const AttributedString card = attributedInstructionStringFromDistance(2500, 0, current);
        const Color color = current ? Color::whiteColor() : grey;
        // The comma in "2,5" counts as part of the number under fi_FI, so the card splits just
        // once, before " km".
        ASSERT_EQ(card.runs().size(), 2u);
        // The number carries a colour but no font; only the unit gets one.
        EXPECT_EQ(card.runs()[0].attributes, (TextAttributes{std::nullopt, color}));
        EXPECT_EQ(card.runs()[1].text, " km");
        EXPECT_EQ(card.runs()[1].attributes, (TextAttributes{cardFont, color}));

        const AttributedString footer = attributedInstructionFooterStringFromDistance(2500, 0, current);
        ASSERT_EQ(footer.runs().size(), 1u);
        EXPECT_EQ(footer.runs()[0].attributes, (TextAttributes{std::nullopt, color})) << "the footer sets no font";
    }

    // The summary is in full words, for the driving transport type.
    setLocale("en_US");
    const AttributedString summary = attributedRouteSummaryStringFromDistance(2500);
    const Font nondigits = PeltoTheme::peltoNavigationFontForRouteSummaryNondigits().font;
    const Font digits = PeltoTheme::peltoNavigationFontForRouteSummaryDigits().font;
    ASSERT_EQ(summary.runs().size(), 2u);
    EXPECT_EQ(summary.runs()[0].text, "1.6");
    EXPECT_EQ(summary.runs()[0].attributes, (TextAttributes{nondigits, Color::whiteColor()}));
    EXPECT_EQ(summary.runs()[1].text, " miles");
    EXPECT_EQ(summary.runs()[1].attributes, (TextAttributes{digits, Color::whiteColor()}));
    // Driving's rounding even where walking would round finer.
    setLocale("fi_FI");
    EXPECT_EQ(attributedRouteSummaryStringFromDistance(340).string(), "350 metriä");

    // No text for the distance: empty texts, never a crash.
    EXPECT_TRUE(attributedSteppingInstructionStringFromDistance(-3, 0).empty());
    // NaN needs its own check because a test such as metres < 0 is false for it.
    EXPECT_TRUE(attributedInstructionStringFromDistance(std::nan(""), 0, true).empty());
    EXPECT_TRUE(attributedRouteSummaryStringFromDistance(-3).empty());
}

TEST_F(TextsDistanceTest, LayoutAwareLabelWrapsAtItsFrameWidth) {
    auto label = LayoutAwareLabel::create({0, 0, 80, 40});
    label->setNumberOfLines(0);
    label->setText("Turn right onto Harjuvaarantie toward Vaarala");
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 0);
    // Measured before the first layout pass, while the preferred width is still 0 and the text is
    // not held to the frame. After layoutSubviews the same call would give the wrapped width.
    const double unwrapped = label->sizeThatFits({0, 0}).width;
    label->layoutSubviews();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 80);
    const auto wrapped = label->sizeThatFits({0, 0});
    EXPECT_LE(wrapped.width, 80);
    EXPECT_GT(unwrapped, 80);
    // Widening the frame shows that a later layout pass replaces the stored 80 instead of keeping
    // the first width.
    label->setFrame({0, 0, 200, 40});
    label->layoutSubviews();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 200);
}

}  // namespace

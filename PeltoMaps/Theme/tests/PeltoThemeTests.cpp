/*
 * Tests the theme's metrics, fonts and colours, the search for transport errors and the
 * remaining-time texts. The screen variant and the text-size scale outlive a single test, so the
 * fixture puts both back afterwards, and tests that change them rely on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Theme/PeltoErrorExtras.h"
#include "PeltoMaps/Theme/PeltoStringExtras.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/maps/MapAnnotation.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace peltomaps {
namespace {

using kestros::Error;
using kestros::ui::DeviceVariant;
using kestros::ui::Screen;

class ThemeTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        setPreferredContentSizeScale(1.0);
    }
    void TearDown() override {
        Screen::main().setVariant(DeviceVariant::Regular);
        // The scale goes back while the base fixture is still up, since changing it posts a
        // notification.
        setPreferredContentSizeScale(1.0);
        MapsTest::TearDown();
    }
};

TEST_F(ThemeTest, TheMetricTakesTheValueOfTheScreenSizeAndHalvesIt) {
    struct Case {
        DeviceVariant variant;
        double small, large, points;
    };
    // 98 on the larger screen gives 49, and 31 on the smaller gives 15.5: without a font the half
    // is not rounded.
    const Case cases[] = {
        {DeviceVariant::Compact, 92, 98, 46},
        {DeviceVariant::Regular, 92, 98, 49},
        {DeviceVariant::Regular, 46, 46, 23},
        {DeviceVariant::Compact, 31, 40, 15.5},
    };
    for (const auto& c : cases) {
        Screen::main().setVariant(c.variant);
        EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(c.small, c.large), c.points) << c.small << "/" << c.large;
    }
}

TEST_F(ThemeTest, WithAFontTheMetricScalesForTheTextSizeAndRoundsToThePixelGrid) {
    const auto font = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleBody);
    Screen::main().setVariant(DeviceVariant::Regular);
    EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(&font, 20, 30), 15) << "the default size scales by 1";

    setPreferredContentSizeScale(1.3);
    // The new font's own size is 16 x 1.3 = 20.8 points, but the metric does not read it: it uses
    // the current scale and needs only a style name that is not empty.
    const auto larger = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleBody);
    // 30 x 1.3 = 39 pixels, on the half-point grid 39, then halved.
    EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(&larger, 20, 30), 19.5);
    // 31 x 1.3 = 40.3 -> 40.5 on the grid -> 20.25.
    EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(&larger, 20, 31), 20.25);
    EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(20, 31), 15.5) << "without a font nothing scales";

    // The empty style name leaves 31 unscaled even at 1.3; rounding to the grid keeps it at 31,
    // and half is 15.5.
    PeltoFont plain{kestros::ui::Font::system(12), "", 0};
    EXPECT_DOUBLE_EQ(PeltoLayoutMetricFromPixels(&plain, 20, 31), 15.5) << "a font of no text style";

    // The 1.3 set above stays in force; the scale does not fall back to 1.
    setPreferredContentSizeScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(preferredContentSizeScale(), 1.3) << "a scale that is no number is ignored";
}

TEST_F(ThemeTest, ShortFontsAddTightLeadingAtTheStyleSize) {
    const auto preferred = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleHeadline);
    const auto tight = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleHeadline);
    EXPECT_FALSE(preferred.tightLeading());
    EXPECT_TRUE(tight.tightLeading());
    EXPECT_EQ(tight.symbolicTraits & 0x8000u, 0x8000u);
    EXPECT_EQ(tight.font.size, preferred.font.size);
    EXPECT_EQ(tight.font.weight, preferred.font.weight);

    const auto digits = PeltoTheme::peltoNavigationFontForRouteSummaryDigits();
    const auto words = PeltoTheme::peltoNavigationFontForRouteSummaryNondigits();
    // PeltoFont's equality compares the font, the style name and the traits together.
    EXPECT_EQ(words, PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleCaption2));
    EXPECT_EQ(digits.font.size, words.font.size);
    EXPECT_EQ(digits.font.weight, kestros::ui::FontWeight::Bold);
}

TEST_F(ThemeTest, ColoursComeFromTheMapFrameworkAndTheSystemPalette) {
    EXPECT_EQ(PeltoTheme::peltoBlue(), kestros::maps::MapColors::mapsBlue());
    EXPECT_EQ(PeltoTheme::peltoPuckColor(), kestros::maps::MapColors::puckColor());
    EXPECT_EQ(PeltoTheme::peltoNavigationArrowBackgroundGradientColorTop(), kestros::ui::SystemColors::blue());
    EXPECT_EQ(PeltoTheme::peltoNavigationFutureStepDistanceColor(), kestros::ui::SystemColors::grey());
    EXPECT_EQ(PeltoTheme::peltoNavigationFutureStepFooterInstructionColor(), kestros::ui::SystemColors::grey());
}

TEST_F(ThemeTest, TransportErrorsAreFoundThroughUnderlyingAndListedErrors) {
    const Error transport(kPLMDeviceConnectionErrorDomain, 5);
    const Error otherCode(kPLMDeviceConnectionErrorDomain, 4);
    const Error otherDomain("GEOErrorDomain", 5);
    // Neither wrapper matches by itself, so a true result for them must come from the chain: the
    // search reaches the transport error at depth 1 from wrapped and at depth 2 from twice.
    Error wrapped("GEOErrorDomain", -8);
    wrapped.setUnderlying(transport);
    Error twice("MapsErrorDomain", 1);
    twice.setUnderlying(wrapped);

    struct Case {
        const char* name;
        PeltoError error;
        bool transport;
    };
    // The tile requester's row mixes both routes: the listed error is at depth 1 and its
    // underlying transport error at depth 2.
    const Case cases[] = {
        {"itself", {transport, {}}, true},
        {"other code", {otherCode, {}}, false},
        {"other domain", {otherDomain, {}}, false},
        {"underlying", {wrapped, {}}, true},
        {"underlying of underlying", {twice, {}}, true},
        {"listed", {otherDomain, {{kUnderlyingErrorsKey, {{otherCode, {}}, {transport, {}}}}}}, true},
        {"listed by the tile requester", {otherDomain, {{kSimpleTileRequesterUnderlyingErrorsKey, {{wrapped, {}}}}}}, true},
        {"listed under another key", {otherDomain, {{"OtherErrors", {{transport, {}}}}}}, false},
        {"listed without one", {otherDomain, {{kUnderlyingErrorsKey, {{otherCode, {}}}}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(_peltomaps_isTransportError(c.error), c.transport) << c.name;
    // The overload for a plain platform error follows the same underlying chain.
    EXPECT_TRUE(_peltomaps_isTransportError(twice));

    // A chain deeper than the bound is not searched to its end.
    PeltoError inner{transport, {}};
    // Each pass lists the previous error one level further down, so the transport error ends at
    // depth 100. The search still looks at depth 32 and gives up at 33.
    for (int i = 0; i < 100; ++i) inner = PeltoError{otherDomain, {{kUnderlyingErrorsKey, {inner}}}};
    EXPECT_FALSE(_peltomaps_isTransportError(inner));
}

TEST_F(ThemeTest, RemainingTimeTexts) {
    struct Case {
        double seconds;
        bool shortForm;
        const char* text;
    };
    // Minutes round up below an hour and down from there on: 61 s gives 2 min, while 45296 s is 12
    // hours and 2096 s, or 34 whole minutes. The row with 35999 s allows the short form but has
    // only 9 hours, so it stays long.
    const Case cases[] = {
        {0, false, "1 min"},          {60, false, "1 min"},          {61, false, "2 min"},
        {-45, false, "1 min"},        {-600, false, "10 min"},       {3540, false, "59 min"},
        {3599, false, "59 min"},      {3600, false, "1 hr 0 min"},   {5430, false, "1 hr 30 min"},
        {35999, true, "9 hr 59 min"}, {36000, true, "10h 0m"},       {36000, false, "10 hr 0 min"},
        {45296, true, "12h 34m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeltoStringExtras::stringWithRemainingTime(c.seconds, c.shortForm), c.text) << c.seconds;
    EXPECT_EQ(PeltoStringExtras::stringWithRemainingTime(-600, false, true), "10 min ago");
    // A time still ahead gets no past wording even when past times are shown.
    EXPECT_EQ(PeltoStringExtras::stringWithRemainingTime(600, false, true), "10 min");
    EXPECT_EQ(PeltoStringExtras::stringWithRemainingTime(std::nan(""), false), "?");
    // Both times are cut to 1e12 s, so their texts are equal.
    EXPECT_EQ(PeltoStringExtras::stringWithRemainingTime(std::numeric_limits<double>::infinity(), true),
              PeltoStringExtras::stringWithRemainingTime(1e12, true));
}

}  // namespace
}  // namespace peltomaps

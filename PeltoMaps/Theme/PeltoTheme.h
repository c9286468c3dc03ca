#pragma once

// The app's theme: its colours, its text-style fonts and the metric function that sizes layout
// from the designers' pixel values for the two screen sizes.

#include <optional>
#include <string>
#include <string_view>

#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"

namespace peltomaps {

// The text styles the app asks fonts for, with their wrist sizes at the default text size.
inline constexpr char kPeltoTextStyleHeadline[] = "headline";
inline constexpr char kPeltoTextStyleBody[] = "body";
inline constexpr char kPeltoTextStyleSubheadline[] = "subheadline";
inline constexpr char kPeltoTextStyleFootnote[] = "footnote";
inline constexpr char kPeltoTextStyleCaption1[] = "caption1";
inline constexpr char kPeltoTextStyleCaption2[] = "caption2";

// The symbolic trait of a font with tight leading.
inline constexpr uint32_t kPeltoFontTraitTightLeading = 0x8000;

// A font of a text style: the toolkit's font at the style's current size, the style it came from
// and its symbolic traits.
struct PeltoFont {
    kestros::ui::Font font;
    std::string textStyle;   // empty: a font of no text style, not scaled with the text size
    uint32_t symbolicTraits = 0;

    bool tightLeading() const { return (symbolicTraits & kPeltoFontTraitTightLeading) != 0; }
    // The value scaled for the wearer's current text size as this font's style scales it (the
    // value unchanged for a font of no text style).
    double scaledValue(double value) const;
    bool operator==(const PeltoFont&) const = default;
};

// The wearer's text size as a factor of the default (1); the text-size setting sets it. Values
// that are not finite or not above zero are ignored; a change is posted as
// "PeltoContentSizeCategoryDidChange" on the default centre.
double preferredContentSizeScale();
void setPreferredContentSizeScale(double scale);

namespace PeltoTheme {

// ---- colours ----
// The app's blue: the map framework's own maps blue (status-bar titles, the home and work buttons).
kestros::ui::Color peltoBlue();
// The light secondary text colour.
kestros::ui::Color peltoLightTextColor();
// The wearer's location dot on the wrist: the map view's tint.
kestros::ui::Color peltoPuckColor();
// Guidance: the current step's arrow disc (top is the system blue), the future step's disc, the
// other roads of a junction in a maneuver arrow and in the step list, and the texts of the steps
// that are not current (the system grey).
kestros::ui::Color peltoNavigationArrowBackgroundGradientColorTop();
kestros::ui::Color peltoNavigationArrowBackgroundGradientColorBottom();
kestros::ui::Color peltoNavigationArrowBackgroundGradientColorGrayTop();
kestros::ui::Color peltoNavigationArrowBackgroundGradientColorGrayBottom();
kestros::ui::Color peltoNavigationArrowJunctionColor();
kestros::ui::Color peltoSteppingArrowJunctionColor();
kestros::ui::Color peltoNavigationFutureStepDistanceColor();
kestros::ui::Color peltoNavigationFutureStepFooterInstructionColor();

// ---- fonts ----
// The preferred font of the text style at the current text size (an unknown style gets the body
// style's size).
PeltoFont preferredFontForTextStyle(std::string_view textStyle);
// The same with the tight-leading trait added, at the same size.
PeltoFont shortPreferredFontForTextStyle(std::string_view textStyle);
// The route summary's texts: the caption-2 font, and the same in bold for its digits.
PeltoFont peltoNavigationFontForRouteSummaryNondigits();
PeltoFont peltoNavigationFontForRouteSummaryDigits();

}  // namespace PeltoTheme

// A layout metric in points from the designers' pixel values: the first for the smaller screen
// (device variant 0), the second for any other; with a font, the value is scaled for the font's
// current text size and rounded to the screen's pixel grid first. Half of it: the pixel values
// are at scale 2.
double PeltoLayoutMetricFromPixels(const PeltoFont* font, double smallerCasePixels, double largerCasePixels);
double PeltoLayoutMetricFromPixels(double smallerCasePixels, double largerCasePixels);

}  // namespace peltomaps

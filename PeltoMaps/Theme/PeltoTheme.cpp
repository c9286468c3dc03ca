/*
 * Supplies the theme's colours and fonts and turns pixel values into layout points. The fonts and
 * the metric share one process-wide text-size scale, held in an atomic: a font takes the scale
 * into its size when it is made, while scaling a value through a font reads the scale at the time
 * of the call. After a new scale is set and its notification posted, holders of older fonts must
 * ask for them again to get the new size.
 */
#include "PeltoMaps/Theme/PeltoTheme.h"

#include <atomic>
#include <cmath>

#include "PeltoMaps/Lists/PeltoSearchResultTableViewCell.h"
#include "kestros/maps/MapAnnotation.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace peltomaps {

using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::FontWeight;

namespace {

// The function-local static is built on first use, so the scale is 1.0 even for code that asks
// during static initialisation.
std::atomic<double>& contentSizeScale() {
    static std::atomic<double> scale{1.0};
    return scale;
}

struct StyleSize {
    const char* style;
    double size;  // points at the default text size
    FontWeight weight;
};

// The wrist's text styles.
constexpr StyleSize kStyles[] = {
    {kPeltoTextStyleHeadline, 16, FontWeight::Semibold}, {kPeltoTextStyleBody, 16, FontWeight::Regular},
    {kPeltoTextStyleSubheadline, 15, FontWeight::Regular}, {kPeltoTextStyleFootnote, 13, FontWeight::Regular},
    {kPeltoTextStyleCaption1, 14, FontWeight::Regular}, {kPeltoTextStyleCaption2, 13, FontWeight::Regular},
};

const StyleSize& styleFor(std::string_view style) {
    for (const auto& s : kStyles)
        if (style == s.style) return s;
    // Index 1 is the body row, so reordering the table changes the fallback for unknown names.
    return kStyles[1];
}

}  // namespace

double preferredContentSizeScale() { return contentSizeScale().load(std::memory_order_relaxed); }

void setPreferredContentSizeScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0) return;
    // The exchange stores the scale and returns the one it replaced in one step, so setting an
    // equal value posts nothing.
    if (contentSizeScale().exchange(scale, std::memory_order_relaxed) == scale) return;
    // Texts measured at the old size lay themselves out again.
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoContentSizeCategoryDidChangeNotification);
}

double PeltoFont::scaledValue(double value) const {
    if (textStyle.empty()) return value;
    return value * preferredContentSizeScale();
}

namespace PeltoTheme {

Color peltoBlue() { return kestros::maps::MapColors::mapsBlue(); }
Color peltoLightTextColor() { return Color::white(0.6); }
Color peltoPuckColor() { return kestros::maps::MapColors::puckColor(); }

Color peltoNavigationArrowBackgroundGradientColorTop() { return kestros::ui::SystemColors::blue(); }
// The divisors are floating point; 88 / 255 in integers would be 0.
Color peltoNavigationArrowBackgroundGradientColorBottom() { return Color::rgb(0.0, 88 / 255.0, 214 / 255.0); }
Color peltoNavigationArrowBackgroundGradientColorGrayTop() { return Color::white(0.45); }
Color peltoNavigationArrowBackgroundGradientColorGrayBottom() { return Color::white(0.3); }
Color peltoNavigationArrowJunctionColor() { return Color::white(1.0, 0.4); }
Color peltoSteppingArrowJunctionColor() { return Color::white(0.5); }
Color peltoNavigationFutureStepDistanceColor() { return kestros::ui::SystemColors::grey(); }
Color peltoNavigationFutureStepFooterInstructionColor() { return kestros::ui::SystemColors::grey(); }

PeltoFont preferredFontForTextStyle(std::string_view textStyle) {
    const StyleSize& s = styleFor(textStyle);
    PeltoFont f;
    f.font = Font::system(s.size * preferredContentSizeScale(), s.weight);
    // The table's own name is stored, not the requested one: an unknown style becomes body and,
    // its name not being empty, still scales.
    f.textStyle = s.style;
    return f;
}

PeltoFont shortPreferredFontForTextStyle(std::string_view textStyle) {
    PeltoFont f = preferredFontForTextStyle(textStyle);
    f.symbolicTraits |= kPeltoFontTraitTightLeading;
    return f;
}

PeltoFont peltoNavigationFontForRouteSummaryNondigits() { return preferredFontForTextStyle(kPeltoTextStyleCaption2); }

PeltoFont peltoNavigationFontForRouteSummaryDigits() {
    PeltoFont f = peltoNavigationFontForRouteSummaryNondigits();
    // Only the weight changes; size and style name stay those of caption 2, so digits and words
    // scale alike.
    f.font.weight = FontWeight::Bold;
    return f;
}

}  // namespace PeltoTheme

double PeltoLayoutMetricFromPixels(const PeltoFont* font, double smallerCasePixels, double largerCasePixels) {
    const auto& screen = kestros::ui::Screen::main();
    double value = screen.variant() == kestros::ui::DeviceVariant::Compact ? smallerCasePixels : largerCasePixels;
    if (font) {
        const double scale = screen.scale();
        // At a screen scale of 2 and a text scale of 1.3, 31 becomes 40.3, which is 80.6 pixels,
        // rounded to 81 and taken back to 40.5; the halving below gives 20.25.
        value = std::round(font->scaledValue(value) * scale) / scale;
    }
    return value * 0.5;
}

double PeltoLayoutMetricFromPixels(double smallerCasePixels, double largerCasePixels) {
    return PeltoLayoutMetricFromPixels(nullptr, smallerCasePixels, largerCasePixels);
}

}  // namespace peltomaps

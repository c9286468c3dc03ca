/*
 * Builds the fonts for fitness screens and shrinks a font until given strings fit a width. Sizes
 * passed to the constructors are first forced into a finite range, and the fitting code applies
 * the same limit to its starting size. Fitting measures the widest string at each candidate size
 * and steps down by half a point.
 */
#include "kestros/fitness/Fonts.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/GlyphMetrics.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace kestros::fitness {

namespace {

// Sizes stay in a sane range whatever a caller computes.
double saneSize(double size) { return std::isfinite(size) ? std::clamp(size, 1.0, 512.0) : 15.0; }

double widestLine(const std::vector<std::string>& strings, const ui::Font& font, bool includeLeftOffset) {
    double widest = 0;
    for (const auto& s : strings) {
        double w = ui::text::advance(s, font);
        // Only a positive ink offset widens the line; a negative one is ignored so that it can't
        // make the text seem narrower than its advance.
        if (includeLeftOffset) w += std::max(0.0, ui::text::leftInkOffset(s, font));
        widest = std::max(widest, w);
    }
    return widest;
}

}  // namespace

ui::Font mediumFont(double size) { return ui::Font::system(saneSize(size), ui::FontWeight::Medium); }

ui::Font mediumDisplayFont(double size) { return ui::Font::system(saneSize(size), ui::FontWeight::Medium); }

ui::Font mediumTextFont(double size) { return ui::Font::system(saneSize(size), ui::FontWeight::Medium); }

ui::Font displayFontForNumbersWithCenteredColons(double size) {
    ui::Font f = ui::Font::monospacedDigitSystem(saneSize(size), ui::FontWeight::Medium);
    f.centeredColons = true;
    return f;
}

ui::Font systemFontWithCenteredColons(double size, ui::FontWeight weight) {
    return ui::Font::system(saneSize(size), weight).withCenteredColons();
}

ui::Font fontWithCenteredColons(const ui::Font& font) { return font.withCenteredColons(); }

// Returns the largest size tried at which every string fits. All strings share that one size, so
// the widest decides: a 17 point base tries 17, 16.5, 16 and so on.
ui::Font fontFittingStrings(const std::vector<std::string>& strings, const ui::Font& baseFont, double width,
                            bool includeLeftOffset) {
    // Written as a negation so that a NaN width also returns the base font unchanged.
    if (!(width > 0)) return baseFont;
    double size = saneSize(baseFont.size);
    // Bounded: at most (512 - 8) * 2 steps.
    while (size > kMinimumFittingFontSize) {
        if (widestLine(strings, baseFont.withSize(size), includeLeftOffset) <= width) return baseFont.withSize(size);
        // The clamp makes the last step land exactly on the minimum, which ends the loop.
        size = std::max(kMinimumFittingFontSize, size - 0.5);
    }
    // The minimum is returned without measuring, so the text may still be wider than asked. A base
    // font already smaller than the minimum keeps its own size.
    return baseFont.withSize(std::min(saneSize(baseFont.size), kMinimumFittingFontSize));
}

ui::TextAttributes attributesFittingStrings(const std::vector<std::string>& strings, const ui::Font& baseFont,
                                            double width) {
    ui::TextAttributes a;
    a.font = fontFittingStrings(strings, baseFont, width);
    return a;
}

// Gives one font per line, each fitted on its own. Empty text yields one font, and a trailing
// newline adds one for the empty last line, so the count is the number of newlines plus one.
std::vector<ui::Font> fontsFittingLines(const std::string& text, const ui::Font& baseFont, double width) {
    std::vector<ui::Font> fonts;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        fonts.push_back(fontFittingStrings({line}, baseFont, width));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fonts;
}

double leftOffsetForText(const std::string& text, const ui::Font& font) { return ui::text::leftInkOffset(text, font); }

double screenScale() { return ui::Screen::main().scale(); }

}  // namespace kestros::fitness

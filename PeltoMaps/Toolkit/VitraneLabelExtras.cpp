/*
 * Builds preconfigured labels, derives spacing from font metrics, and measures and draws plain
 * strings. The string functions fall back to a new label's font when none is given, then use the
 * toolkit's line breaking and measuring. The two drawing functions paint in black: one places the
 * string at a point as a single piece, the other wraps it to a rectangle and stops at the bottom.
 */
#include "PeltoMaps/Toolkit/VitraneLabelExtras.h"

#include <cmath>

#include "kestros/ui/Color.h"

namespace peltomaps {

using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Label;
using kestros::ui::Size;

namespace {

// The font a label uses when nobody set one.
Font defaultFont() { return Label::create()->font(); }

// Ascender and descender as the text system reports them: the descender is below the baseline,
// so negative.
double ascender(const Font& f) { return kestros::ui::text::metrics(f).ascent; }
double descender(const Font& f) { return -kestros::ui::text::metrics(f).descent; }

}  // namespace

namespace VitraneExtras {

std::shared_ptr<Label> newStandardTextLabelWithFont(const Font& font) {
    auto label = Label::create();
    label->setFont(font);
    label->setBackgroundColor(Color::clear());
    return label;
}

std::shared_ptr<Label> shadowedTextLabelWithText(const std::string& text, const std::optional<Font>& font) {
    auto label = Label::create();
    label->setText(text);
    label->setBackgroundColor(std::nullopt);
    label->setTextColor(Color::whiteColor());
    if (font) label->setFont(*font);
    // Comes after the text and font are set because the fitted size depends on both. With empty
    // text the label keeps the frame it was created with.
    if (!text.empty()) label->sizeToFit();
    return label;
}

Font _maps_fontForAttributedText(const Label& label) {
    if (const auto& attributed = label.attributedText()) {
        for (const auto& run : attributed->runs()) {
            // Empty runs are skipped because their font affects no visible text. A run with text
            // but no font does not end the search, so a later run's font can still win over the
            // label's own.
            if (run.text.empty()) continue;
            if (run.attributes.font) return *run.attributes.font;
        }
    }
    return label.font();
}

}  // namespace VitraneExtras

namespace HIKitExtras {

float labelSpacingDerivedFromHIBaselineOffset(float offset, const Font& bottomLineFont, const Font& topLineFont) {
    // The offset runs between baselines, so what lies between them is taken off: the bottom line's
    // descent, already negative here, and the top line's ascent. Offset 30 with descent 4 and
    // ascent 16 gives 10.
    return std::round(float(offset + descender(bottomLineFont) - ascender(topLineFont)));
}

float labelSpacingDerivedFromHIBaselineOffset(float offset, const Font& font) {
    // Only the ascent is taken off: offset 30 with ascent 16.4 gives 13.6, which rounds to 14.
    return std::round(float(offset - ascender(font)));
}

}  // namespace HIKitExtras

namespace MapsStringDrawing {

Size _maps_sizeWithFont(const std::string& s, const std::optional<Font>& font) {
    const Font f = font ? *font : defaultFont();
    return kestros::ui::text::measure(kestros::ui::text::breakLines(s, f, 0, 0), f);
}

Size _maps_sizeWithFont(const std::string& s, const std::optional<Font>& font, Size constrainedToSize) {
    const Font f = font ? *font : defaultFont();
    // A width of 0 makes the same call as the unconstrained overload.
    auto lines = kestros::ui::text::breakLines(s, f, constrainedToSize.width, 0);
    const double lineHeight = kestros::ui::text::lineHeight(f);
    if (constrainedToSize.height > 0 && lineHeight > 0) {
        // Only whole lines count, but at least one is kept: height 50 with line height 20 allows 2
        // lines, and height 5 still allows 1. A height of 0 or less skips this limit.
        const auto fitting = size_t(std::max(1.0, std::floor(constrainedToSize.height / lineHeight)));
        if (lines.size() > fitting) lines.resize(fitting);
    }
    return kestros::ui::text::measure(lines, f);
}

void _maps_drawAtPoint(const std::string& s, kestros::ui::ImageContext& context, kestros::ui::Point point,
                       const std::optional<Font>& font) {
    const Font f = font ? *font : defaultFont();
    // Measured without a width constraint, so the rectangle passed on is the string's own size.
    const Size size = _maps_sizeWithFont(s, f);
    context.drawText(s, {point, size}, f, Color::black());
}

void _maps_drawInRect(const std::string& s, kestros::ui::ImageContext& context, const kestros::ui::Rect& rect,
                      const std::optional<Font>& font) {
    const Font f = font ? *font : defaultFont();
    const double lineHeight = kestros::ui::text::lineHeight(f);
    // The canvas draws one line at a time: each wrapped line below the last, while it fits.
    const auto lines = kestros::ui::text::breakLines(s, f, rect.size.width, 0);
    double y = rect.origin.y;
    for (const auto& line : lines) {
        // The small tolerance keeps rounding in the running y from dropping a line that fits
        // exactly, such as the second 20-point line in a height of 40. Unlike the constrained
        // measurement, no first line is guaranteed: a rectangle shorter than one line draws
        // nothing.
        if (y + lineHeight > rect.maxY() + 1e-9) break;
        context.drawText(line, {rect.origin.x, y, rect.size.width, lineHeight}, f, Color::black());
        y += lineHeight;
    }
}

}  // namespace MapsStringDrawing

}  // namespace peltomaps

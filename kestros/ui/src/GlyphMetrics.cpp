#include "kestros/ui/GlyphMetrics.h"

#include <algorithm>
#include <limits>

#include "TextInternal.h"
#include "kestros/ui/Text.h"

namespace kestros::ui::text {

namespace {

struct Ink {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
};

// Ink of one glyph in line coordinates (x from the line's left edge, y down from the line top).
bool glyphInk(const GlyphRun& run, const PositionedGlyph& g, double baseline, Ink& out) {
    if (!run.face || !run.face->hbFont) return false;
    hb_glyph_extents_t ext{};
    if (!hb_font_get_glyph_extents(run.face->hbFont, g.index, &ext)) return false;
    if (ext.width == 0 || ext.height == 0) return false;
    double k = run.size / run.face->unitsPerEm;
    out.left = run.x + g.x + ext.x_bearing * k;
    out.right = out.left + ext.width * k;
    // Font units are y up; y_bearing is the top of the ink above the glyph's origin.
    out.top = baseline + g.y - ext.y_bearing * k;
    out.bottom = out.top - ext.height * k;
    out.any = true;
    return true;
}

}  // namespace

double leftInkOffset(const std::string& text, const Font& font) {
    if (text.empty()) return 0;
    LayoutOptions o;
    o.font = font;
    o.direction = WritingDirection::LeftToRight;
    TextLayout t = layout(text, o);
    if (t.lines.empty()) return 0;
    const TextLine& line = t.lines.front();
    for (const GlyphRun& run : line.runs) {
        if (run.glyphs.empty()) continue;
        // The first glyph drawn: the leftmost of the first run.
        Ink ink;
        if (glyphInk(run, run.glyphs.front(), line.baseline, ink)) return ink.left;
        return 0;
    }
    return 0;
}

Rect inkBounds(const std::string& text, const Font& font) {
    if (text.empty()) return {};
    LayoutOptions o;
    o.font = font;
    TextLayout t = layout(text, o);
    if (t.lines.empty()) return {};
    const TextLine& line = t.lines.front();
    double left = std::numeric_limits<double>::max(), top = left;
    double right = std::numeric_limits<double>::lowest(), bottom = right;
    bool any = false;
    for (const GlyphRun& run : line.runs)
        for (const PositionedGlyph& g : run.glyphs) {
            Ink ink;
            if (!glyphInk(run, g, line.baseline, ink)) continue;
            any = true;
            left = std::min(left, ink.left);
            right = std::max(right, ink.right);
            top = std::min(top, ink.top);
            bottom = std::max(bottom, ink.bottom);
        }
    if (!any) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace kestros::ui::text

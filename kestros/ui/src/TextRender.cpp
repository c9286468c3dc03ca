/*
 * Paints finished text layouts into a cairo context, run by run with each run's own face, size and
 * colour, using one shared set of font options.
 */
#include <vector>

#include "TextInternal.h"

namespace kestros::ui::text::detail {

namespace {

// Fixed here so that nothing of the machine's font configuration reaches the pixels: grey
// antialiasing, outlines as designed, advances unrounded.
cairo_font_options_t* fontOptions() {
    // Built on the first call and kept for the life of the process, so callers must not destroy
    // it.
    static cairo_font_options_t* o = [] {
        cairo_font_options_t* f = cairo_font_options_create();
        cairo_font_options_set_antialias(f, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(f, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(f, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_subpixel_order(f, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        return f;
    }();
    return o;
}

}  // namespace

void drawLayout(cairo_t* cr, const TextLayout& layout, Point origin, double boxWidth, TextAlignment alignment) {
    cairo_save(cr);
    cairo_set_font_options(cr, fontOptions());
    std::vector<cairo_glyph_t> glyphs;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const TextLine& line = layout.lines[i];
        double x = origin.x + layout.lineOffset(i, boxWidth, alignment);
        double baseline = origin.y + line.baseline;
        for (const auto& run : line.runs) {
            if (!run.face || run.size <= 0) continue;
            glyphs.clear();
            // Glyph offsets count from the line's left edge and baseline: with origin.x 10, a line
            // offset of 20 and g.x 5, the glyph lands at x 35.
            for (const auto& g : run.glyphs) glyphs.push_back({g.index, x + g.x, baseline + g.y});
            cairo_set_font_face(cr, run.face->cairoFace);
            cairo_set_font_size(cr, run.size);
            cairo_set_source_rgba(cr, run.color.red, run.color.green, run.color.blue, run.color.alpha);
            cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
        }
    }
    // Gives the caller back its own font options, face, size and source colour.
    cairo_restore(cr);
}

}  // namespace kestros::ui::text::detail

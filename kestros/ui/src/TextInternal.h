#pragma once

// The font library behind text layout and drawing. Faces are loaded once per process and never
// freed: the renderer's glyph caches may hold them until the process ends.

#include <hb.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Font.h"
#include "kestros/ui/Text.h"

typedef struct FT_FaceRec_* FT_Face;

namespace kestros::ui::text {

class FontFace {
public:
    std::string file;     // relative to the font folder
    std::string package;
    hb_font_t* hbFont = nullptr;  // scaled to font units
    FT_Face ftFace = nullptr;
    cairo_font_face_t* cairoFace = nullptr;
    double unitsPerEm = 1000;
    double ascent = 0, descent = 0, lineGap = 0;  // font units; descent positive
    double capHeight = 0;                         // font units
    double xHeight = 0;                           // font units; 0 when the font gives none
    bool smallCapitalGlyphs = false;              // has its own small capitals ('smcp')
    double digitAdvance = 0;                      // the widest of 0-9, font units
    bool colour = false;                          // colour glyphs (emoji)

    bool hasGlyph(char32_t c) const {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(hbFont, c, &g) && g != 0;
    }
};

namespace detail {

// The faces for a font: its family's face of the weight first, then the fallbacks. Empty when the
// library could not load (the error is logged once).
const std::vector<FontFacePtr>& faceChain(const Font& f);

// Draws a layout's lines with their left edges at x = origin + lineOffset and the top of the text
// at origin.y.
void drawLayout(cairo_t* cr, const TextLayout& layout, Point origin, double boxWidth, TextAlignment alignment);

}  // namespace detail

}  // namespace kestros::ui::text

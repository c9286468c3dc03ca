#pragma once

// Where the ink of laid-out text lies, as opposed to its advance box: for placing text by what
// the eye sees (the first stroke of a value lined up with a margin).

#include <string>

#include "kestros/ui/Font.h"
#include "kestros/ui/Geometry.h"

namespace kestros::ui::text {

// Points from the text's origin (its left edge as layout places it, one line) to the left edge of
// the ink of the first glyph drawn: the glyph's left side bearing plus its position. Negative
// when the ink overhangs the origin; 0 for an empty text or a first glyph without ink (a space).
double leftInkOffset(const std::string& text, const Font& font);

// The box around the ink of the whole text on one line, in points, y down from the top of the
// line box (the same space as a label's bounds when the text starts at its origin). Empty when
// nothing has ink.
Rect inkBounds(const std::string& text, const Font& font);

}  // namespace kestros::ui::text

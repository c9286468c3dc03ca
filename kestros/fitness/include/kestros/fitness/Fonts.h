#pragma once

// The fitness faces and the fitting of text into a width. Faces are kestros/ui fonts: the
// display faces show numbers with monospaced digits so that counting values do not jitter, and
// the "centred colons" variants raise each ':' to the middle of the digits' height, as a clock
// shows it.

#include <string>
#include <vector>

#include "kestros/ui/Font.h"
#include "kestros/ui/Text.h"

namespace kestros::fitness {

// Medium system face (texts of buttons and cells).
ui::Font mediumFont(double size);
// Display face, medium, for descriptions beside values (units).
ui::Font mediumDisplayFont(double size);
// Text face, medium, for long descriptions (metric names).
ui::Font mediumTextFont(double size);
// Display face for metric values: medium, monospaced digits, colons centred.
ui::Font displayFontForNumbersWithCenteredColons(double size);
// The system face of a weight with colons centred.
ui::Font systemFontWithCenteredColons(double size, ui::FontWeight weight = ui::FontWeight::Regular);
// The same face with colons centred.
ui::Font fontWithCenteredColons(const ui::Font& font);

// Single-line fitting: the largest size, from the base font's size down in steps of half a
// point to the minimum, at which every string fits the width on one line (the widest advance,
// plus the first glyph's left offset when `includeLeftOffset`); the minimum when none does,
// the base size when the width is not positive. The result is the base face at that size.
inline constexpr double kMinimumFittingFontSize = 8;
ui::Font fontFittingStrings(const std::vector<std::string>& strings, const ui::Font& baseFont, double width,
                            bool includeLeftOffset = false);
// The same as text attributes (font only) for an attributed string.
ui::TextAttributes attributesFittingStrings(const std::vector<std::string>& strings, const ui::Font& baseFont,
                                            double width);
// Per-line fitting: the text split at line feeds, each line fitted on its own; one font per line.
std::vector<ui::Font> fontsFittingLines(const std::string& text, const ui::Font& baseFont, double width);

// The left offset of a text in a font: points from the text's origin to the ink of its first
// glyph (the glyph's left side bearing; negative when the ink overhangs the origin). 0 for an
// empty text or a first glyph without ink.
double leftOffsetForText(const std::string& text, const ui::Font& font);

// Pixels per point of the main screen.
double screenScale();

}  // namespace kestros::fitness

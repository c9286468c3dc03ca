#pragma once

// The preferred fonts of the text styles on the wrist's screens: what text in a style is set in
// unless a screen has a reason to differ.

#include "kestros/ui/Font.h"

namespace kestros::ui {

// Body text (most of what is read, a status-bar title among it): the system face at 16 points.
inline constexpr double kPreferredBodyFontSize = 16;
inline Font preferredBodyFont() { return Font::system(kPreferredBodyFontSize); }
// Footnotes (small print under a title): the system face at 13 points.
inline constexpr double kPreferredFootnoteFontSize = 13;
inline Font preferredFootnoteFont() { return Font::system(kPreferredFootnoteFontSize); }

}  // namespace kestros::ui

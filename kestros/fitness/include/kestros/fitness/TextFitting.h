#pragma once

// Text that has to fit a row: whether the current language needs taller lines, the longest of the
// locale's date styles that fits a width, and single-line fitting as text attributes (font and
// kerning) that tell "nothing to fit" apart. Main thread only, like the views that use them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/ui/Font.h"

namespace kestros::fitness {

// Whether the language of the locale writes in a script whose marks reach far above or below
// the line (Thai, Vietnamese, the Indic and Arabic scripts and the like), so that lines need more
// room between them.
bool languageNeedsExtendedLineSpacing(std::string_view localeIdentifier);
// The same for the current locale (currentLocaleIdentifier()), unless a test pinned the answer.
bool languageNeedsExtendedLineSpacing();
// Tests pin the answer; none goes back to the locale.
void setLanguageNeedsExtendedLineSpacingForTesting(std::optional<bool> needs);

// The date (seconds since 2001) in the longest of the current locale's date styles (full, long,
// medium, short) whose text fits maxWidth in the font on one line; the short style when none
// does; empty for a date that is no number. The time zone is an identifier ("Europe/Paris");
// none is the system's.
std::string longestFittingDateString(double date, const ui::Font& font, double maxWidth,
                                     const std::optional<std::string>& timeZone = std::nullopt);

// A font and a kerning with which every string fits the width on one line (fontFittingStrings:
// from the base font's size down).
struct FittedTextAttributes {
    ui::Font font;
    double kerning = 0;
    bool operator==(const FittedTextAttributes&) const = default;
};
// None when there is nothing to fit: every string empty, or a width that is not positive.
std::optional<FittedTextAttributes> singleLineFittingAttributes(const std::vector<std::string>& strings,
                                                                const ui::Font& baseFont, double width);

}  // namespace kestros::fitness

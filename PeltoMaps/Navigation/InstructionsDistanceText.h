#pragma once

// The distance texts of guidance: the distance to a step as the stepping list, the guidance card,
// the instruction footer and the route summary show it, in the locale's units, with their fonts
// and colours. Main thread (the texts take the current locale and theme).

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/ui/Font.h"
#include "kestros/ui/Text.h"

namespace peltomaps::PeltoNavExtras {

// The map framework's instruction distance for a geo transport type (2 walking rounds finer), in
// the current locale's measurement system (yards for short distances where the locale counts so);
// nothing when the formatter has no text for the distance.
std::optional<std::string> _stringFromDistance(double metres, int32_t transportType, bool abbreviateUnits);
std::optional<std::string> _stringFromDistance(double metres, int32_t transportType);

// The stepping list's distance: abbreviated, in the 14-point semibold system font ("" without a
// text).
kestros::ui::AttributedString attributedSteppingInstructionStringFromDistance(double metres, int32_t transportType);
// The guidance card's distance: white for the current step, the theme's future-step grey
// otherwise, with the card's distance font (46 pixels) outside the digits.
kestros::ui::AttributedString attributedInstructionStringFromDistance(double metres, int32_t transportType,
                                                                      bool stepIsCurrent);
// The footer's distance: coloured like the card's, with no font of its own.
kestros::ui::AttributedString attributedInstructionFooterStringFromDistance(double metres, int32_t transportType,
                                                                            bool stepIsCurrent);
// The route summary's distance: in full unit words, white, the summary's text font with its bold
// digits font outside the digits.
kestros::ui::AttributedString attributedRouteSummaryStringFromDistance(double metres);

// Gives the font to every character that is not a decimal digit nor the current locale's decimal
// or grouping separator: "12.5 km" gets it on " km", and the digits keep the font they had. The
// route summary's bold "digits" font therefore lands on its unit words, as the cards have always
// shown it.
void setFontForDigitsSubstring(kestros::ui::AttributedString& string, const kestros::ui::Font& font);

}  // namespace peltomaps::PeltoNavExtras

#pragma once

// The app's fixed colours, its configurable key colour, the hardware model and the text alignment
// its screens share. Main thread only, as the toolkit is.

#include <optional>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/Text.h"

namespace peltomaps {

// Standard defaults key: an integer that picks the key colour at launch (internal builds).
inline constexpr const char* kKeyColorOverrideDefaultsKey = "__internal__keyColorOverride";

namespace VitraneExtras {

// Colours of the toolkit's colour class; each is made on first use and kept.
kestros::ui::Color textShadowColor();
kestros::ui::Color directionsCellHighlightedBackgroundColor();
kestros::ui::Color infoCardBackgroundColor();
// The system colour the key-colour override names (1 red, 2 green, 4 orange, 5 yellow, 6 teal,
// 7 pink, 8 grey; anything else blue). Read once: a changed override counts from the next launch.
kestros::ui::Color _maps_keyColor();

// The device's hardware model ("hw.machine"), read once; nullopt when the kernel has none.
std::optional<std::string> hwMachine();

}  // namespace VitraneExtras

namespace TextAlignmentExtras {

// The natural alignment, whatever the locale: the text system already follows the writing
// direction.
kestros::ui::TextAlignment currentTextAlignment();

}  // namespace TextAlignmentExtras

}  // namespace peltomaps

#pragma once

// The toolkit's named system colours: the fixed palette that apps pick tints from. Values are the
// ones the renderer draws everywhere, so an app tinting with one matches the system's own use.

#include "kestros/ui/Color.h"

namespace kestros::ui::SystemColors {

inline Color red() { return Color::rgb(1.0, 59 / 255.0, 48 / 255.0); }
inline Color orange() { return Color::rgb(1.0, 149 / 255.0, 0.0); }
inline Color yellow() { return Color::rgb(1.0, 204 / 255.0, 0.0); }
inline Color green() { return Color::rgb(76 / 255.0, 217 / 255.0, 100 / 255.0); }
inline Color teal() { return Color::rgb(90 / 255.0, 200 / 255.0, 250 / 255.0); }
inline Color blue() { return Color::rgb(0.0, 122 / 255.0, 1.0); }
inline Color pink() { return Color::rgb(1.0, 45 / 255.0, 85 / 255.0); }
inline Color grey() { return Color::rgb(142 / 255.0, 142 / 255.0, 147 / 255.0); }

}  // namespace kestros::ui::SystemColors

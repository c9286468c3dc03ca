#pragma once

// Colours from hexadecimal texts, as the test screens' colour parameters come from the server:
// "RGB" or "RRGGBB", with or without a leading '#'. Anything else is black.

#include <string_view>

#include "kestros/ui/Color.h"

namespace diagnostics {

kestros::ui::Color colorWithHexValue(std::string_view text);

}  // namespace diagnostics

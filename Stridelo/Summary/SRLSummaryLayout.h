#pragma once

// Sizes of the summary's rows: each has a value for the smaller display and one for the larger
// (device variant 1); every other variant counts as the smaller.

#include <cmath>

#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"

namespace stridelo::summary {

inline bool isLargerDisplay() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }
// 0 the smaller display, 1 the larger.
inline int variantIndex() { return isLargerDisplay() ? 1 : 0; }
inline double pick(double smaller, double larger) { return isLargerDisplay() ? larger : smaller; }

// The rows' divider: opaque white of level 50/255.
inline kestros::ui::Color lineColor() { return kestros::ui::Color::white(50.0 / 255.0); }

inline double roundToPixel(double v) {
    const double s = kestros::ui::Screen::main().scale();
    return std::round(v * s) / s;
}

}  // namespace stridelo::summary

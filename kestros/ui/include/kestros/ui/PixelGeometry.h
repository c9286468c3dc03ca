#pragma once

// Centring a rectangle in another on whole pixels, as labels and glyph views lay themselves out:
// a centred origin that falls between pixels would blur the text drawn there. The size is kept;
// only the origin moves. A scale of 0 (or any scale that is not a positive number) means the main
// screen's.

#include <cmath>

#include "kestros/ui/Geometry.h"
#include "kestros/ui/Screen.h"

namespace kestros::ui {

namespace detail {

inline double pixelScale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : Screen::main().scale();
}

// The origin that centres `length` in [start, start + span), rounded to the nearest pixel.
inline double centeredPixelOrigin(double length, double start, double span, double scale) {
    double s = pixelScale(scale);
    return std::round((start + (span - length) / 2) * s) / s;
}

}  // namespace detail

// rect moved so that it is centred horizontally in `in`, on a whole pixel; its y is kept.
inline Rect rectCenteredXInRect(const Rect& rect, const Rect& in, double scale) {
    return {detail::centeredPixelOrigin(rect.size.width, in.origin.x, in.size.width, scale), rect.origin.y,
            rect.size.width, rect.size.height};
}

// rect moved so that it is centred vertically in `in`, on a whole pixel; its x is kept.
inline Rect rectCenteredYInRect(const Rect& rect, const Rect& in, double scale) {
    return {rect.origin.x, detail::centeredPixelOrigin(rect.size.height, in.origin.y, in.size.height, scale),
            rect.size.width, rect.size.height};
}

// rect moved so that it is centred in `in` both ways, on whole pixels.
inline Rect rectCenteredIntegralRect(const Rect& rect, const Rect& in, double scale) {
    return rectCenteredYInRect(rectCenteredXInRect(rect, in, scale), in, scale);
}

}  // namespace kestros::ui

/*
 * Derives new images that differ in rendering mode, stretchable edges or colour, leaving the
 * source untouched. The first two carry over the property they do not set; the recoloured one
 * takes over the cap insets but not the rendering mode.
 */
#include <algorithm>
#include <cmath>

#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"

namespace kestros::ui {

ImagePtr Image::withRenderingMode(ImageRenderingMode mode) const {
    ImagePtr copy(new Image(surface_, scale_));
    copy->renderingMode_ = mode;
    copy->capInsets_ = capInsets_;
    return copy;
}

ImagePtr Image::resizableWithCapInsets(const EdgeInsets& insets) const {
    ImagePtr copy(new Image(surface_, scale_));
    copy->renderingMode_ = renderingMode_;
    const Size sz = size();
    // Negative insets become 0, and a pair too big for its side shrinks in proportion: 30 and 10
    // in a room of 20 become 15 and 5.
    auto fit = [](double a, double b, double room) {
        a = std::max(0.0, a), b = std::max(0.0, b);
        if (a + b > room && a + b > 0) {
            const double k = room / (a + b);
            a *= k, b *= k;
        }
        return std::pair{a, b};
    };
    auto [top, bottom] = fit(insets.top, insets.bottom, sz.height);
    auto [left, right] = fit(insets.left, insets.right, sz.width);
    copy->capInsets_ = {top, left, bottom, right};
    return copy;
}

ImagePtr Image::filledWithColor(const Color& color) const {
    Surface s = surface_;
    auto channel = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double r = channel(color.red), g = channel(color.green), b = channel(color.blue), a = channel(color.alpha);
    for (auto& p : s.pixels) {
        // Pixels are premultiplied: each colour channel carries the new alpha.
        const double alpha = double(p >> 24) / 255.0 * a;
        auto byte = [](double v) { return uint32_t(std::lround(v * 255.0)); };
        p = (byte(alpha) << 24) | (byte(r * alpha) << 16) | (byte(g * alpha) << 8) | byte(b * alpha);
    }
    ImagePtr filled = fromSurface(std::move(s), scale_);
    filled->capInsets_ = capInsets_;
    return filled;
}

}  // namespace kestros::ui

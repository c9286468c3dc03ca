/*
 * Cuts a pixel rectangle out of an image into a new one with its own pixels, keeping the scale and
 * rendering mode.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestros/ui/Image.h"

namespace kestros::ui {

ImagePtr Image::croppedToPixelRect(const Rect& r) const {
    if (!std::isfinite(r.minX()) || !std::isfinite(r.minY()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height()) || r.width() <= 0 || r.height() <= 0)
        return nullptr;
    // Edges round outwards and are then held to the bitmap: x from 1.2 to 3.3 keeps columns 1 to
    // 3. A rectangle wholly outside gives null.
    double x0 = std::max(0.0, std::floor(r.minX())), y0 = std::max(0.0, std::floor(r.minY()));
    double x1 = std::min(double(surface_.width), std::ceil(r.maxX()));
    double y1 = std::min(double(surface_.height), std::ceil(r.maxY()));
    if (x1 <= x0 || y1 <= y0) return nullptr;
    int left = int(x0), top = int(y0), w = int(x1 - x0), h = int(y1 - y0);
    Surface s = Surface::make(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&s.pixels[size_t(y) * size_t(w)], &surface_.pixels[size_t(top + y) * size_t(surface_.width) + size_t(left)],
                    size_t(w) * 4);
    ImagePtr out = fromSurface(std::move(s), scale_);
    out->renderingMode_ = renderingMode_;
    return out;
}

}  // namespace kestros::ui

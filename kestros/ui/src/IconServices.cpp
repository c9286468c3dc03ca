/*
 * Renders a picture as an icon of fixed size and shape. A variant number is looked up in a
 * constant table that gives the side in points and the choice between a circle and a rounded
 * square; the picture is then resampled to that side and masked. The queries and the renderer
 * share one lookup, so they agree on which variants exist.
 */
#include "kestros/ui/IconServices.h"

#include <algorithm>
#include <cmath>

namespace kestros::ui {

namespace {
struct VariantInfo {
    uint32_t variant;
    double points;
    bool round;
};
constexpr VariantInfo kVariants[] = {
    {38, 24.0, true}, {39, 27.5, true}, {40, 24.0, false}, {41, 27.5, false}, {43, 86.0, true},
    {44, 98.0, true}, {45, 86.0, false}, {46, 98.0, false}, {49, 40.0, true}, {50, 44.0, true},
    {51, 40.0, false}, {52, 44.0, false},
};
const VariantInfo* find(uint32_t variant) {
    for (const auto& v : kVariants)
        if (v.variant == variant) return &v;
    return nullptr;
}

// Premultiplied pixel scaled by a coverage in 0..1.
uint32_t scalePixel(uint32_t p, double c) {
    if (c >= 1) return p;
    if (c <= 0) return 0;
    // Alpha is scaled along with the colours, which keeps the pixel premultiplied: a channel of
    // 128 at coverage 0.5 becomes 64.
    auto ch = [&](int shift) { return uint32_t(std::lround(double((p >> shift) & 0xFF) * c)) << shift; };
    return ch(24) | ch(16) | ch(8) | ch(0);
}
}  // namespace

bool IconServices::isKnownIconVariant(uint32_t variant) { return find(variant) != nullptr; }
bool IconServices::isRoundIconVariant(uint32_t variant) {
    auto v = find(variant);
    return v && v->round;
}
double IconServices::iconDimensionForVariant(uint32_t variant) {
    auto v = find(variant);
    return v ? v->points : 0;
}

ImagePtr IconServices::createIconForImage(const ImagePtr& image, uint32_t variant, uint32_t, double scale) {
    if (!image) return nullptr;
    const auto* info = find(variant);
    // An unknown variant returns the caller's own image, unscaled and unmasked.
    if (!info) return image;
    if (scale <= 0) scale = 2;
    const int side = std::max(1, int(std::lround(info->points * scale)));
    const Surface& src = image->surface();
    Surface out = Surface::make(side, side, 0);
    if (src.width <= 0 || src.height <= 0) return Image::fromSurface(std::move(out), scale);
    // Nearest sample of the picture stretched over the square, then the shape's mask with a
    // one-pixel soft edge.
    const double r = side / 2.0;
    // With the round shape r - corner is 0, so the distance below is measured from the centre;
    // otherwise a side of 48 gives a corner of 10.8.
    const double corner = info->round ? r : side * 0.225;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int sx = std::min(src.width - 1, int((x + 0.5) * src.width / side));
            const int sy = std::min(src.height - 1, int((y + 0.5) * src.height / side));
            const double px = x + 0.5, py = y + 0.5;
            // Distance outside the rounded rectangle [0, side]^2 with corner radius.
            const double qx = std::max(std::abs(px - r) - (r - corner), 0.0);
            const double qy = std::max(std::abs(py - r) - (r - corner), 0.0);
            const double outside = std::sqrt(qx * qx + qy * qy) - corner;
            // Coverage is 0.5 right on the edge, 1 from half a pixel inside it and 0 from half a
            // pixel outside.
            const double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
            out.pixels[size_t(y) * size_t(side) + size_t(x)] = scalePixel(src.at(sx, sy), coverage);
        }
    }
    return Image::fromSurface(std::move(out), scale);
}

Result<ImagePtr> IconServices::imageForCachedBitmap(const std::vector<uint8_t>& bitmap, double scale) {
    if (scale <= 0) scale = 2;
    return Image::fromData(bitmap, scale);
}

}  // namespace kestros::ui

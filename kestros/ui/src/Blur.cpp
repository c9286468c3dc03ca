/*
 * Blurs and dims 32-bit surfaces on the CPU. blurSurface runs a horizontal and a vertical box pass
 * three times over, which comes close to a Gaussian, and blurredImage then darkens the result by a
 * fixed factor. The surfaces passed in are left unchanged.
 */
#include "kestros/ui/Blur.h"

#include <algorithm>
#include <cmath>

namespace kestros::ui {

namespace {

// One box pass along rows (horizontal) or columns: each output is the mean of the 2r+1 inputs
// around it, the edge pixels standing in for those beyond the edge.
void boxPass(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, int w, int h, int r, bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const size_t step = horizontal ? 1 : size_t(w);
    const uint32_t window = uint32_t(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        const size_t base = horizontal ? size_t(line) * size_t(w) : size_t(line);
        auto px = [&](int i) { return in[base + size_t(std::clamp(i, 0, length - 1)) * step]; };
        uint32_t sum[4] = {0, 0, 0, 0};
        // Fills the window for the first pixel; after that it slides, so the cost per pixel does
        // not grow with r. With r = 1 and a channel of 10, 20, 30 the first sum is 10 + 10 + 20 =
        // 40, giving 13, and the next is 60, giving 20.
        for (int i = -r; i <= r; ++i) {
            const uint32_t p = px(i);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
        }
        for (int i = 0; i < length; ++i) {
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c) v |= ((sum[c] + window / 2) / window) << (8 * c);
            out[base + size_t(i) * step] = v;
            // Read from the input, which is why in and out must be different buffers.
            const uint32_t leaving = px(i - r), entering = px(i + r + 1);
            for (int c = 0; c < 4; ++c) sum[c] = sum[c] - ((leaving >> (8 * c)) & 0xFF) + ((entering >> (8 * c)) & 0xFF);
        }
    }
}

}  // namespace

Surface blurSurface(const Surface& surface, int radius) {
    // An empty surface has to stop here, as the edge clamp needs at least one pixel.
    if (radius <= 0 || surface.width <= 0 || surface.height <= 0) return surface;
    Surface out = surface;
    std::vector<uint32_t> scratch(out.pixels.size());
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(out.pixels, scratch, out.width, out.height, radius, true);
        boxPass(scratch, out.pixels, out.width, out.height, radius, false);
    }
    return out;
}

Surface dimSurface(const Surface& surface, double factor) {
    const double f = std::clamp(factor, 0.0, 1.0);
    Surface out = surface;
    for (auto& p : out.pixels) {
        // Alpha is kept. As the factor is at most 1, premultiplied colours cannot rise above it.
        uint32_t v = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c) v |= uint32_t(std::lround(double((p >> (8 * c)) & 0xFF) * f)) << (8 * c);
        p = v;
    }
    return out;
}

// The style is ignored: the radius is set in points and multiplied by the image's scale.
ImagePtr blurredImage(const Image& image, int) {
    const int radius = int(std::lround(kBlurStandardRadiusPoints * image.scale()));
    return Image::fromSurface(dimSurface(blurSurface(image.surface(), radius), kBlurStandardBrightness), image.scale());
}

}  // namespace kestros::ui

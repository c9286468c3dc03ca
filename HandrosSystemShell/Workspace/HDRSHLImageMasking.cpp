/*
 * Computes new bitmaps from premultiplied pixel surfaces: silhouettes in one colour, soft shadows
 * and borders, along with the sizes and blank surfaces of drawing contexts. The effects work
 * mostly on alpha: a coverage is read from the source, possibly blurred or combined, turned into a
 * premultiplied colour and composited on a canvas. Sizes in points go through one rounding helper,
 * so byte counts and bitmaps agree. A shadow or border canvas that would be too large gives back
 * the input image, while a context of such a size gives an empty surface.
 */
#include "HandrosSystemShell/Workspace/HDRSHLImageMasking.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"

using kestros::ui::Color;
using kestros::ui::Surface;

namespace {

uint32_t alphaOf(uint32_t p) { return p >> 24; }

// The colour premultiplied by a coverage of 0 to 255.
uint32_t colourAt(const Color& c, uint32_t coverage) {
    // Colour alpha and coverage multiply into one opacity, by which each channel is scaled. Red at
    // alpha 0.5 with coverage 255 gives 127.5, rounded to 128, so the word is 0x80800000.
    double a = std::clamp(c.alpha, 0.0, 1.0) * coverage / 255.0;
    auto ch = [&](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * a * 255.0)); };
    return (static_cast<uint32_t>(std::lround(a * 255.0)) << 24) | (ch(c.red) << 16) | (ch(c.green) << 8) | ch(c.blue);
}

// Source over destination, both premultiplied.
uint32_t over(uint32_t src, uint32_t dst) {
    uint32_t inv = 255 - alphaOf(src);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        // The + 127 rounds the division to nearest. 0x80800000 over opaque white has inv 127 and
        // gives 0xFFFF7F7F. The min keeps a channel from spilling into the next one when the
        // source is not properly premultiplied.
        out |= std::min<uint32_t>(255, s + (d * inv + 127) / 255) << shift;
    }
    return out;
}

// Part pixels round up, so 10.3 points at scale 2 take 21. The small subtraction absorbs
// floating-point noise: 20.0000000001 stays 20. Negative sizes become 0, which fits refuses.
int pixels(double points, double scale) { return std::max(0, static_cast<int>(std::ceil(points * scale - 1e-9))); }

bool fits(int w, int h) { return w > 0 && h > 0 && w <= Surface::kMaxDimension && h <= Surface::kMaxDimension; }

// A box blur run three times, close to a Gaussian of the radius.
std::vector<uint8_t> blurAlpha(std::vector<uint8_t> a, int w, int h, int radius) {
    if (radius <= 0) return a;
    std::vector<uint8_t> tmp(a.size());
    // Each pass blurs the rows into tmp and then the columns back into a. A pass spreads the
    // coverage by the radius, so three reach three times as far.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            int sum = 0;
            // Sums the window around x = 0. Positions outside the row count as 0: the clamp keeps
            // the index valid and the factor cancels the value.
            for (int x = -radius; x <= radius; ++x) sum += a[size_t(y) * w + std::clamp(x, 0, w - 1)] * (x >= 0 && x < w);
            for (int x = 0; x < w; ++x) {
                // The divisor stays the full window at the edges, so coverage fades out there.
                // With radius 1 the row 0, 0, 255, 0, 0 becomes 0, 85, 85, 85, 0.
                tmp[size_t(y) * w + x] = static_cast<uint8_t>(sum / (2 * radius + 1));
                // The sum slides along instead of being added up anew: one value leaves, one
                // enters, so the cost does not grow with the radius. The columns below do the
                // same.
                int out = x - radius, in = x + radius + 1;
                if (out >= 0) sum -= a[size_t(y) * w + out];
                if (in < w) sum += a[size_t(y) * w + in];
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = 0; y <= radius && y < h; ++y) sum += tmp[size_t(y) * w + x];
            for (int y = 0; y < h; ++y) {
                a[size_t(y) * w + x] = static_cast<uint8_t>(sum / (2 * radius + 1));
                int out = y - radius, in = y + radius + 1;
                if (out >= 0) sum -= tmp[size_t(out) * w + x];
                if (in < h) sum += tmp[size_t(in) * w + x];
            }
        }
    }
    return a;
}

void drawAt(Surface& canvas, const Surface& image, int ox, int oy) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            int cx = x + ox, cy = y + oy;
            // Parts that fall outside the canvas are cut off, so offsets may be negative.
            if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
            auto& d = canvas.pixels[size_t(cy) * canvas.width + cx];
            d = over(image.at(x, y), d);
        }
}

}  // namespace

size_t hdrshlg_bytesNeededForSize(double width, double height, double scale, int contextType) {
    size_t bytesPerPixel = contextType == kHDRSHLContextTypeAlphaOnly ? 1 : 4;
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 300 alpha-only
    // pixels take 304 bytes.
    size_t row = (size_t(pixels(width, scale)) * bytesPerPixel + 15) & ~size_t(15);
    return row * size_t(pixels(height, scale));
}

Surface hdrshlg_imageFromContextWithSize(double width, double height, double scale, const std::function<void(Surface&)>& drawing) {
    int w = pixels(width, scale), h = pixels(height, scale);
    // An impossible size returns before the callback runs; callers recognise it by the zero width
    // and height.
    if (!fits(w, h)) return Surface{};
    Surface s = Surface::make(w, h, 0);
    if (drawing) drawing(s);
    return s;
}

bool hdrshlg_hasAlpha(const Surface& image) {
    // A surface without pixels counts as having no alpha.
    return std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return alphaOf(p) != 0xFF; });
}

Surface hdrshlf_imageMaskedByColor(const Surface& image, const Color& color) {
    Surface out = image;
    // Just the source's alpha is used; its own colours have no effect on the result.
    for (auto& p : out.pixels) p = colourAt(color, alphaOf(p));
    return out;
}

Surface hdrshlf_maskImage(const Surface& image) { return hdrshlf_imageMaskedByColor(image, Color::black()); }

Surface hdrshlf_invertedMaskImage(const Surface& image) {
    Surface out = image;
    // With the colour bytes left at 0 the pixel is premultiplied black, so an alpha of 0x40
    // becomes 0xBF000000.
    for (auto& p : out.pixels) p = (255 - alphaOf(p)) << 24;
    return out;
}

Surface hdrshlf_imageWithShadow(const Surface& image, const std::optional<HDRSHLShadow>& shadow, double scale) {
    if (!shadow) return image;
    double blur = std::max(0.0, shadow->blurRadius);
    double wPt = image.width / scale + 2 * blur;
    double hPt = image.height / scale + 2 * blur + std::max(0.0, shadow->offsetY);
    int w = pixels(wPt, scale), h = pixels(hPt, scale);
    if (!fits(w, h)) return image;
    Surface canvas = Surface::make(w, h, 0);
    int ox = (w - image.width) / 2, oy = (h - image.height) / 2;
    if (shadow->color.alpha > 0) {
        // The silhouette gets a plane as large as the canvas, so that the blur can spread beyond
        // the image's edges.
        std::vector<uint8_t> a(size_t(w) * h, 0);
        int dx = static_cast<int>(std::lround(shadow->offsetX * scale)), dy = static_cast<int>(std::lround(shadow->offsetY * scale));
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                int cx = x + ox + dx, cy = y + oy + dy;
                if (cx >= 0 && cy >= 0 && cx < w && cy < h) a[size_t(cy) * w + cx] = static_cast<uint8_t>(alphaOf(image.at(x, y)));
            }
        // A third of the blur, because the three passes add up: 6 points at scale 2 are 12 pixels,
        // so the radius is 4 and the reach 12, the margin added on each side. Below 1.5 pixels the
        // radius rounds to 0 and the edge stays hard.
        a = blurAlpha(std::move(a), w, h, static_cast<int>(std::lround(blur * scale / 3)));
        for (size_t i = 0; i < a.size(); ++i) canvas.pixels[i] = colourAt(shadow->color, a[i]);
    }
    // Drawn after the shadow, which therefore shows just where the image is not opaque.
    drawAt(canvas, image, ox, oy);
    return canvas;
}

Surface hdrshlf_imageWithEtchedBorderOfColor(const Surface& image, const Color& color, double radius, double scale) {
    int grow = radius > 0 ? pixels(radius, scale) : 0;
    int w = image.width + 2 * grow, h = image.height + 2 * grow;
    if (!fits(w, h)) return image;
    // The border: the image stretched over the whole canvas where the centred image is not.
    Surface stretched = hdrshlg_resizeImageToSize(image, w, h);
    Surface canvas = Surface::make(w, h, 0);
    drawAt(canvas, image, grow, grow);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inside = x >= grow && y >= grow && x < grow + image.width && y < grow + image.height;
            uint32_t centre = inside ? alphaOf(image.at(x - grow, y - grow)) : 0;
            // Full where the stretched image is opaque and the centred one absent, nothing under
            // opaque pixels. At a soft edge with centre 128 and stretched 255 it is 127, which
            // fills up the remaining coverage.
            uint32_t border = alphaOf(stretched.at(x, y)) * (255 - centre) / 255;
            auto& d = canvas.pixels[size_t(y) * w + x];
            d = over(colourAt(color, border), d);
        }
    return canvas;
}

Surface hdrshlf_imageMaskedByColor(const Surface& image, const std::optional<Color>& color, const std::optional<HDRSHLShadow>& shadow,
                                   double scale) {
    // The colour comes first, so the shadow is cast by the masked image, whose alpha already
    // includes that of the colour.
    Surface out = color ? hdrshlf_imageMaskedByColor(image, *color) : image;
    return shadow ? hdrshlf_imageWithShadow(out, shadow, scale) : out;
}

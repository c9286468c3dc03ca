/*
 * Produces surfaces and images by capturing windows, turning and zooming, cropping, running
 * drawing callbacks or loading bundle files. Sizes given in points are multiplied by a scale and
 * rounded up to pixels, then checked against the surface limit before memory is allocated.
 * Failures come back as none or null, so callers must test each result. Pixels are 32-bit with
 * alpha in the top byte and colour premultiplied by it.
 */
#include "HandrosSystemShell/Workspace/HDRSHLSurfaceFunctions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"

using kestros::ui::Image;
using kestros::ui::ImagePtr;
using kestros::ui::Rect;
using kestros::ui::Surface;

namespace {

// Takes doubles so that callers can check before converting to int, where an oversized value would
// be undefined. NaN fails the comparisons and is refused.
bool fits(double w, double h) { return w >= 1 && h >= 1 && w <= Surface::kMaxDimension && h <= Surface::kMaxDimension; }

// Premultiplied source over destination.
uint32_t over(uint32_t src, uint32_t dst) {
    // Example: 0x80800000 over 0xFF0000FF has alpha 128, so the low byte becomes (255 * 127 + 127)
    // / 255 = 127 and the result is 0xFF80007F. The alpha byte goes through the same formula as
    // the colours.
    uint32_t a = src >> 24;
    if (a == 255) return src;
    if (a == 0) return dst;
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        uint32_t s = (src >> c) & 0xFF, d = (dst >> c) & 0xFF;
        // The clamp keeps a source whose colour exceeds its alpha from carrying into the next
        // channel.
        out |= std::min<uint32_t>(255, s + (d * (255 - a) + 127) / 255) << c;
    }
    return out;
}

}  // namespace

std::optional<Surface> HDRSHLCreateMainScreenSnapshot() { return HDRSHLCreateMainScreenSnapshotBelowWindow(nullptr); }

// Null means the whole screen. Otherwise the result covers only the given window's frame and
// leaves out that window and those on higher levels; other windows on the same level are included.
std::optional<Surface> HDRSHLCreateMainScreenSnapshotBelowWindow(const kestros::ui::WindowPtr& window) {
    double scale = kestros::ui::Screen::main().scale();
    if (!window) {
        auto s = kestros::ui::renderScreen({scale, true, std::nullopt});
        if (!s) return std::nullopt;
        return std::move(*s);
    }
    Rect frame = window->frame().standardized();
    int w = int(std::ceil(frame.width() * scale)), h = int(std::ceil(frame.height() * scale));
    if (!fits(w, h)) return std::nullopt;
    // Starts as opaque black, so areas no window covers are black rather than transparent.
    Surface out = Surface::make(w, h, 0xFF000000u);
    for (const auto& other : kestros::ui::Window::visibleWindows()) {
        if (other == window || other->level() > window->level()) continue;
        auto drawn = kestros::ui::renderView(*other, {scale, true, std::nullopt});
        // A window that cannot be drawn is skipped, and the capture goes on without it.
        if (!drawn) continue;
        Rect f = other->frame().standardized();
        // Offset in pixels from the captured frame, negative when the other window starts further
        // left or up. With left edges at 10 and 20 and scale 2, ox is -20, so the first 20 columns
        // are clipped below.
        int ox = int(std::lround((f.minX() - frame.minX()) * scale)), oy = int(std::lround((f.minY() - frame.minY()) * scale));
        for (int y = 0; y < drawn->height; ++y) {
            int ty = y + oy;
            if (ty < 0 || ty >= h) continue;
            for (int x = 0; x < drawn->width; ++x) {
                int tx = x + ox;
                if (tx < 0 || tx >= w) continue;
                uint32_t& d = out.pixels[size_t(ty) * size_t(w) + size_t(tx)];
                d = over(drawn->at(x, y), d);
            }
        }
    }
    return out;
}

// Non-positive scale and zoom fall back to the screen's scale and 1. Gives null for an empty
// surface, for a rotation that is not a quarter turn, and for a result outside the size limits.
ImagePtr HDRSHLImageFromIOSurface(const Surface& surface, double screenRotationRadians, bool opaque, double scale, double zoom) {
    if (scale <= 0) scale = kestros::ui::Screen::main().scale();
    if (zoom <= 0) zoom = 1;
    if (surface.width <= 0 || surface.height <= 0) return nullptr;
    // Truncates to whole degrees: 1.58 radians counts as 90, while 1.57 gives 89 and is refused
    // further down. Anything under one degree counts as no rotation.
    int angle = int(screenRotationRadians / 0.017453292519943295);
    Surface image = surface;
    if (zoom != 1 || angle != 0) {
        // Brings negative angles into 0 to 359: -90 becomes 270, which is three quarter turns.
        int turns = ((angle % 360) + 360) % 360;
        if (turns % 90 != 0) return nullptr;
        turns /= 90;
        bool swap = turns % 2 == 1;
        // Size of the turned picture before zoom; odd turns exchange width and height.
        int sw = swap ? surface.height : surface.width, sh = swap ? surface.width : surface.height;
        double ow = std::trunc(sw * zoom), oh = std::trunc(sh * zoom);
        if (!fits(ow, oh)) return nullptr;
        image = Surface::make(int(ow), int(oh), 0);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                // The point of the turned picture, then back to the source.
                int rx = std::min(sw - 1, int(x / zoom)), ry = std::min(sh - 1, int(y / zoom));
                int sx, sy;
                // Maps a turned pixel back to its source, so each output pixel gets exactly one
                // value and no holes appear. For one turn of a 2 by 4 surface, output (0, 0) reads
                // source (0, 3), the start of the last row.
                switch (turns) {
                    case 1: sx = ry, sy = surface.height - 1 - rx; break;
                    case 2: sx = surface.width - 1 - rx, sy = surface.height - 1 - ry; break;
                    case 3: sx = surface.width - 1 - ry, sy = rx; break;
                    default: sx = rx, sy = ry; break;
                }
                image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = surface.at(sx, sy);
            }
    }
    // Only alpha changes. As colour is premultiplied, the result looks as if drawn over black:
    // 0x80800000 becomes 0xFF800000.
    if (opaque)
        for (auto& p : image.pixels) p |= 0xFF000000u;
    return Image::fromSurface(std::move(image), scale);
}

ImagePtr WLXImageFromIOSurface(const Surface& surface, bool opaque, double zoom) {
    // Zoom is not supported through this entry; use HDRSHLImageFromIOSurface for it.
    if (zoom != 1) return nullptr;
    return HDRSHLImageFromIOSurface(surface, 0, opaque, kestros::ui::Screen::main().scale(), 1);
}

std::optional<Surface> HDRSHLCreateCroppedIOSurface(const Surface& surface, const Rect& sourcePixels, int outputWidth,
                                                    int outputHeight) {
    // Parts of the rectangle outside the surface are cut off, so what remains is stretched to the
    // full output size.
    Rect r = sourcePixels.standardized().intersection(Rect(0, 0, surface.width, surface.height));
    if (surface.width <= 0 || surface.height <= 0 || sourcePixels.isEmpty() || r.isEmpty() || !fits(outputWidth, outputHeight))
        return std::nullopt;
    // Rounds outward to whole pixels: a span from 1.2 to 3.1 takes columns 1, 2 and 3. The max
    // keeps at least one pixel in each direction.
    int x0 = int(std::floor(r.minX())), y0 = int(std::floor(r.minY()));
    int x1 = std::max(x0 + 1, int(std::ceil(r.maxX()))), y1 = std::max(y0 + 1, int(std::ceil(r.maxY())));
    Surface part = Surface::make(x1 - x0, y1 - y0, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) part.pixels[size_t(y - y0) * size_t(part.width) + size_t(x - x0)] = surface.at(x, y);
    return hdrshlg_resizeImageToSize(part, outputWidth, outputHeight);
}

bool HDRSHLImageFitsIOSurfaceLimits(const Image& image) {
    double scale = kestros::ui::Screen::main().scale();
    // Uses the main screen's scale, not one belonging to the image. Only the upper limit is
    // tested, so an empty image passes.
    double w = std::ceil(image.size().width * scale), h = std::ceil(image.size().height * scale);
    return w <= Surface::kMaxDimension && h <= Surface::kMaxDimension;
}

// The callback gets a zero-filled, transparent surface; without a callback that blank surface is
// returned. A width of 10.5 at scale 3 gives 32 pixels.
std::optional<Surface> HDRSHLCreateIOSurfaceWithDrawing(const std::function<void(Surface&)>& drawing, double width,
                                                        double height, double scale) {
    double w = std::ceil(width * scale), h = std::ceil(height * scale);
    if (!fits(w, h)) return std::nullopt;
    Surface s = Surface::make(int(w), int(h), 0);
    if (drawing) drawing(s);
    return s;
}

std::optional<Surface> HDRSHLCopyIOSurfaceForImage(const Image& image) {
    if (!HDRSHLImageFitsIOSurfaceLimits(image)) return std::nullopt;
    return image.surface();
}

ImagePtr HDRSHLImageWithDrawingBlock(const std::function<void(Surface&, const Rect&)>& drawing, double width, double height,
                                     double scale) {
    // A scale of practically zero selects the screen's scale. A negative one is kept and then
    // fails the size check, giving null.
    if (std::fabs(scale) < 1.1920929e-7) scale = kestros::ui::Screen::main().scale();
    double w = std::ceil(width * scale), h = std::ceil(height * scale);
    if (!fits(w, h)) return nullptr;
    Surface s = Surface::make(int(w), int(h), 0);
    // The rectangle is in pixels, already scaled, so the callback must not apply the scale to it
    // again.
    if (drawing) drawing(s, Rect(0, 0, w, h));
    return Image::fromSurface(std::move(s), scale);
}

// Uses six decimals, so 320 by 480 gives "{320.000000,480.000000}".
std::string HDRSHLSizeTagForOrientation(double width, double height) { return fmt::format("{{{:f},{:f}}}", width, height); }

std::string HDRSHLStringByAppendingSizeSuffix(const std::string& string, double width, double height) {
    // Rounds to whole numbers: 320 by 480 appends "-320w-480h".
    return string + fmt::format("-{:.0f}w-{:.0f}h", width, height);
}

ImagePtr HDRSHLCreateResourceImageWithoutCaching(const std::string& name) {
    double scale = kestros::ui::Screen::main().scale();
    // Above scale 1 only the suffixed name is requested; this function does not retry with the
    // plain one.
    std::string resource = scale > 1 ? name + HDRSHLScaleSuffixForScale(scale) : name;
    ImagePtr image;
    if (auto bundle = kestros::bundle::Bundle::main())
        // The bundle refuses names that would leave it ("/" or "..").
        if (auto path = bundle->pathForResource(resource, "png")) {
            // The decoded image gets the scale its suffix stands for, keeping its size in points
            // right.
            auto decoded = Image::fromPNGFile(*path, scale > 1 ? scale : 1);
            if (decoded.ok()) image = std::move(*decoded);
        }
    // A missing bundle, a missing file and a failed decode all end here, with the same message and
    // a null result.
    if (!image)
        kestros::log::message(kestros::log::kErr, "{} ERROR: Could not open image \"{}\" in the Leapdeck bundle.",
                              __PRETTY_FUNCTION__, resource);
    return image;
}

/*
 * Resizes and crops bitmaps by copying pixels, with the aspect-ratio arithmetic kept apart from
 * the sampling. Cropping clips first and then hands the part to the plain resize. The version for
 * images in points converts to pixels by the image's scale, tries a surface crop, and falls back
 * to the bitmap functions when that gives nothing.
 */
#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"

#include "HandrosSystemShell/Workspace/HDRSHLSurfaceFunctions.h"

#include <algorithm>
#include <cmath>

using kestros::ui::Surface;

// The longer side of the result may exceed the target. For an image of 400 by 200 the ratio is 2:
// a target of 100 by 300 becomes 100 by 50, while 100 by 100 becomes 200 by 100.
HDRSHLPixelSize HDRSHLSizePreservingAspectRatio(HDRSHLPixelSize image, HDRSHLPixelSize target) {
    if (image.width <= 0 || image.height <= 0 || target.width <= 0 || target.height <= 0) return target;
    double r = image.width / image.height;
    if (target.width / target.height == r) return target;
    // Width over height is r: a height follows from a width by dividing, a width from a height
    // by multiplying.
    if (target.width < target.height) target.height = std::floor(target.width / r);
    else target.width = std::floor(target.height * r);
    return target;
}

Surface hdrshlg_resizeImageToSize(const Surface& image, int width, int height) {
    if (width == image.width && height == image.height) return image;
    // Each side is limited on its own, so a request beyond the maximum can change the ratio; a
    // negative side becomes 0.
    width = std::clamp(width, 0, Surface::kMaxDimension);
    height = std::clamp(height, 0, Surface::kMaxDimension);
    Surface out = Surface::make(width, height, 0);
    if (image.width == 0 || image.height == 0) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Takes the source pixel under the centre of the output pixel, without blending. From
            // width 4 to 2, x = 0 reads column 1 and x = 1 reads column 3.
            int sx = std::min(image.width - 1, static_cast<int>((x + 0.5) * image.width / width));
            int sy = std::min(image.height - 1, static_cast<int>((y + 0.5) * image.height / height));
            out.pixels[size_t(y) * size_t(width) + size_t(x)] = image.at(sx, sy);
        }
    return out;
}

Surface hdrshlg_resizeImageToSizePreservingAspectRatio(const Surface& image, int width, int height, bool preserve) {
    if (width == image.width && height == image.height) return image;
    if (preserve) {
        auto t = HDRSHLSizePreservingAspectRatio({double(image.width), double(image.height)}, {double(width), double(height)});
        width = static_cast<int>(t.width);
        height = static_cast<int>(t.height);
    }
    return hdrshlg_resizeImageToSize(image, width, height);
}

Surface hdrshlg_squareImage(const Surface& image) {
    if (image.width == image.height) return image;
    int side = std::min(image.width, image.height);
    Surface out = Surface::make(side, side, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out.pixels[size_t(y) * size_t(side) + size_t(x)] = image.at(x, y);
    return out;
}

Surface hdrshlg_cropImageWithRect(const Surface& image, int x, int y, int width, int height, int outputWidth, int outputHeight) {
    // In these cases the image comes back at its own size and the output size is not applied.
    if (width <= 0 || height <= 0 || (x == 0 && y == 0 && width == image.width && height == image.height)) return image;
    // Both edges are clipped, not shifted: in an image 10 wide, x = -2 with width 5 gives columns
    // 0 to 2. The remaining part is then stretched to the output size. A rectangle wholly outside
    // leaves an empty part, and the resize returns a surface of zero pixels.
    int x0 = std::clamp(x, 0, image.width), y0 = std::clamp(y, 0, image.height);
    int x1 = std::clamp(x + width, 0, image.width), y1 = std::clamp(y + height, 0, image.height);
    Surface part = Surface::make(x1 - x0, y1 - y0, 0);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) part.pixels[size_t(yy - y0) * size_t(part.width) + size_t(xx - x0)] = image.at(xx, yy);
    return hdrshlg_resizeImageToSize(part, outputWidth, outputHeight);
}

kestros::ui::ImagePtr hdrshlg_cropImageWithRect(const kestros::ui::ImagePtr& image, const kestros::ui::Rect& rect,
                                                const kestros::ui::Size& outputSize) {
    if (!image) return nullptr;
    auto whole = image->size();
    if (rect.isEmpty() || (rect.minX() == 0 && rect.minY() == 0 && rect.width() == whole.width && rect.height() == whole.height))
        return image;
    double scale = image->scale();
    kestros::ui::Rect pixels(rect.minX() * scale, rect.minY() * scale, rect.width() * scale, rect.height() * scale);
    int outW = static_cast<int>(std::lround(outputSize.width * scale)), outH = static_cast<int>(std::lround(outputSize.height * scale));
    if (auto surface = HDRSHLCopyIOSurfaceForImage(*image))
        if (auto cropped = HDRSHLCreateCroppedIOSurface(*surface, pixels, outW, outH))
            return kestros::ui::Image::fromSurface(std::move(*cropped), scale);
    // Too large for a surface: cut the pixels out, and fit them to the output keeping their ratio.
    auto p = pixels.standardized();
    // Rounds outwards so that partly covered pixels are kept: edges at 1.5 and 4.2 give x = 1 and
    // w = 4.
    int x = static_cast<int>(std::floor(p.minX())), y = static_cast<int>(std::floor(p.minY()));
    int w = static_cast<int>(std::ceil(p.maxX())) - x, h = static_cast<int>(std::ceil(p.maxY())) - y;
    Surface cut = hdrshlg_cropImageWithRect(image->surface(), x, y, w, h, w, h);
    if (cut.width <= 0 || cut.height <= 0) return nullptr;
    // Since the shorter output side is kept and the other follows the ratio, the result can differ
    // from the requested size.
    if (outW != cut.width || outH != cut.height) cut = hdrshlg_resizeImageToSizePreservingAspectRatio(cut, outW, outH, true);
    return kestros::ui::Image::fromSurface(std::move(cut), scale);
}

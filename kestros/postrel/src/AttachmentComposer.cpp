/*
 * Turns the bytes of an attached image into a PNG thumbnail and the sizes that go with it.
 * composeAttachment decodes the image, asks the observer's delegate for size limits, lets
 * thumbnailGeometryForImage work out points and pixels, and has drawFilling paint exactly that
 * many pixels. The delegate may then swap the picture and the size for its own. Nothing is kept
 * between calls, and each failure comes back as an attachment error instead of a partly filled
 * result.
 */
#include "kestros/postrel/AttachmentComposer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestros/ui/Surface.h"

namespace kestros::postrel {

namespace {

Error attachmentError(int code, std::string what) { return Error(kPSTAttachmentErrorDomain, code, std::move(what)); }

// NaN, infinities, zero and negatives all fail here, so a limit with such a value counts as not
// set.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// The image scaled to fill w x h pixels, centred, what sticks out cut away.
Result<ui::Surface> drawFilling(const ui::Surface& src, int w, int h) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, src.width);
    // Cairo reads the source with this stride, so it must match rows packed at four bytes a pixel.
    // A width cairo cannot take gives a stride of -1 and ends here too.
    if (stride != src.width * 4) return attachmentError(kPSTAttachmentNotAnImage, "image rows of an unexpected size");
    // Cairo only reads the source; the pixels are premultiplied ARGB as cairo keeps them.
    cairo_surface_t* in = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(src.pixels.data())), CAIRO_FORMAT_ARGB32, src.width,
        src.height, stride);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Cairo hands back an error surface and not null, so both can be destroyed whichever of them
    // failed.
    if (cairo_surface_status(in) != CAIRO_STATUS_SUCCESS || cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(in);
        cairo_surface_destroy(out);
        return attachmentError(kPSTAttachmentNotAnImage, "no room to draw the thumbnail");
    }
    cairo_t* cr = cairo_create(out);
    // The larger ratio covers both sides. A 400 x 300 source into 200 x 200 gives max(0.5, 0.667),
    // so it is drawn about 267 x 200 and shifted left by about 33.
    const double f = std::max(double(w) / src.width, double(h) / src.height);
    cairo_translate(cr, (w - src.width * f) / 2, (h - src.height * f) / 2);
    cairo_scale(cr, f, f);
    cairo_set_source_surface(cr, in, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach memory before the pixels are read directly.
    cairo_surface_flush(out);
    ui::Surface s = ui::Surface::make(w, h);
    const unsigned char* p = cairo_image_surface_get_data(out);
    const int outStride = cairo_image_surface_get_stride(out);
    // Copied row by row because cairo may pad its rows, while the rows of the result are packed.
    for (int y = 0; y < h; ++y) std::memcpy(&s.pixels[size_t(y) * size_t(w)], p + size_t(y) * size_t(outStride), size_t(w) * 4);
    cairo_surface_destroy(out);
    cairo_surface_destroy(in);
    return s;
}

}  // namespace

// Size is in points, pixelWidth and pixelHeight are what gets drawn. Without constraints one point
// is one pixel; an image without area gives the default geometry.
PSTThumbnailGeometry thumbnailGeometryForImage(int width, int height,
                                               const std::optional<PSTThumbnailSizeConstraints>& c) {
    PSTThumbnailGeometry g;
    if (width <= 0 || height <= 0) return g;
    double scale = 1, w = width, h = height;
    if (c) {
        scale = positive(c->thumbnailScale) ? std::min(c->thumbnailScale, 4.0) : 1.0;
        // Without a fixed width the image keeps its own pixels: 400 pixels at scale 2 become 200
        // points.
        w = positive(c->fixedWidth) ? c->fixedWidth : width / scale;
        double aspect = double(width) / height;
        const double lo = c->minAspectRatio, hi = c->maxAspectRatio;
        // The limits count only as a valid pair, since std::clamp is undefined when the lower one
        // exceeds the upper.
        if (positive(lo) && positive(hi) && lo <= hi) aspect = std::clamp(aspect, lo, hi);
        h = w / aspect;
    }
    g.size = {w, h};
    double pw = w * scale, ph = h * scale;
    // A very large thumbnail keeps its size in points and is drawn with fewer pixels.
    const double longer = std::max(pw, ph);
    if (longer > kPSTMaxThumbnailPixels) {
        pw = pw * kPSTMaxThumbnailPixels / longer;
        ph = ph * kPSTMaxThumbnailPixels / longer;
    }
    // A very flat image can round to zero pixels on one side, and a surface needs at least one.
    g.pixelWidth = std::max(1, int(std::lround(pw)));
    g.pixelHeight = std::max(1, int(std::lround(ph)));
    return g;
}

Result<PSTComposedAttachment> composeAttachment(PSTObserver& observer, int64_t type, const std::vector<uint8_t>& image,
                                                const std::string& key) {
    auto delegate = observer.delegate();
    if (!delegate) return attachmentError(kPSTAttachmentNoObserver, "no observer to compose the attachment for");
    auto source = ui::decodeImage(image);
    if (!source) return attachmentError(kPSTAttachmentNotAnImage, "the attachment is no image: " + source.error().localizedDescription());
    const auto constraints = delegate->observerThumbnailSizeConstraintsForAttachmentType(observer, type);
    const auto g = thumbnailGeometryForImage(source->width, source->height, constraints);
    auto drawn = drawFilling(*source, g.pixelWidth, g.pixelHeight);
    if (!drawn) return drawn.error();
    auto png = ui::encodePNG(*drawn);
    if (!png) return attachmentError(kPSTAttachmentNotAnImage, "the thumbnail cannot be encoded: " + png.error().localizedDescription());
    PSTAttachmentData thumbnail = std::make_shared<const std::vector<uint8_t>>(std::move(*png));

    PSTComposedAttachment composed;
    composed.type = type;
    composed.key = key;
    composed.thumbnailSize = g.size;
    composed.thumbnailPixelWidth = g.pixelWidth;
    composed.thumbnailPixelHeight = g.pixelHeight;
    composed.image = thumbnail;
    // The delegate gets the finished thumbnail to work from. Its picture replaces composed.image
    // only; the thumbnail sizes set above still describe the PNG drawn here.
    if (delegate->observerShouldFetchAttachmentImageBeforeBulletinDelivery(observer)) {
        composed.image = delegate->observerComposedAttachmentImage(observer, type, thumbnail, key);
        if (!composed.image || composed.image->empty())
            return attachmentError(kPSTAttachmentNoComposedImage, "the observer made no image of the attachment");
    }
    composed.size = g.size;
    if (delegate->observerShouldFetchAttachmentSizeBeforeBulletinDelivery(observer))
        composed.size = delegate->observerComposedAttachmentSize(observer, type, g.size.width, g.size.height, key);
    return composed;
}

}  // namespace kestros::postrel

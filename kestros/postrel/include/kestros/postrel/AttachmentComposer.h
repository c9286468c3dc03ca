#pragma once

// The board composes a bulletin's attachment before it delivers the bulletin: it draws a
// thumbnail of the poster's image within the size constraints the observer gives for the
// attachment type (a fixed width, an aspect ratio kept between two bounds, a scale), then asks the
// observer for the image and the size it shows, when the observer wants them before delivery.
// Any queue; the observer's delegate is asked on the caller's queue (the board's main queue).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/postrel/Observer.h"

namespace kestros::postrel {

inline constexpr const char* kPSTAttachmentErrorDomain = "com.quillon.postrel.attachment";
enum PSTAttachmentErrorCode {
    kPSTAttachmentNotAnImage = 1,
    kPSTAttachmentNoObserver = 2,
    kPSTAttachmentNoComposedImage = 3,
};
// A thumbnail is drawn with at most this many pixels on its longer side.
inline constexpr int kPSTMaxThumbnailPixels = 2048;

struct PSTComposedAttachment {
    int64_t type = 0;
    std::string key;
    // The image the observer made of the thumbnail (encoded image bytes), and the size it shows
    // it at, in points.
    PSTAttachmentData image;
    PSTSize size;
    // The thumbnail the board drew: its size in points and in pixels.
    PSTSize thumbnailSize;
    int thumbnailPixelWidth = 0;
    int thumbnailPixelHeight = 0;
};

// A thumbnail's size in points and pixels for an image of width x height pixels.
struct PSTThumbnailGeometry {
    PSTSize size;
    int pixelWidth = 0;
    int pixelHeight = 0;
};
// Without constraints, the image as it is at scale 1. With them: the fixed width (the image's own
// when it is not positive), the image's aspect ratio (width over height) kept within the bounds
// (ignored unless 0 < minimum <= maximum), and the scale (1 unless positive; at most 4).
PSTThumbnailGeometry thumbnailGeometryForImage(int width, int height,
                                               const std::optional<PSTThumbnailSizeConstraints>& constraints);

// Draws the thumbnail of an image (PNG or JPEG) filling its size (centred, cut to fit) and asks
// the observer's delegate for the rest. Errors: no delegate, not an image, the observer made no
// image of it.
Result<PSTComposedAttachment> composeAttachment(PSTObserver& observer, int64_t type,
                                                const std::vector<uint8_t>& image, const std::string& key);

}  // namespace kestros::postrel

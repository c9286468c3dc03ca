#pragma once

// Named images for a screen scale with a process-wide cache, images derived from others (a
// colour, a mirror, an orientation, a size), and images loaded from the web. Main thread only,
// except where a function says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

// The toolkit's image orientations.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// Images fetched from the web are only taken from http(s), and no larger than this.
inline constexpr size_t kMaxLoadedImageBytes = size_t(4) << 20;
inline constexpr const char* kImageLoadingErrorDomain = "PeltoMapsImageLoading";
enum ImageLoadingErrorCode { kImageLoadingUnsupportedScheme = 1 };

namespace VitraneExtras {

// The scale as the cache keys it: truncated toward zero (2.9 gives 2, 0.5 gives 0).
int32_t integralScale(float scale);
// The resource name for an integral scale: base name with "@<scale>" from scale 2 on, and the
// name's extension, "png" when it has none.
struct ImageResourceName {
    std::string baseName;
    std::string extension;
};
ImageResourceName _maps_resourceNameForImageNamed(const std::string& name, int32_t integralScale);

// The main bundle's file of that resource; nullopt when there is none.
std::optional<std::filesystem::path> _maps_URLForImageNamed(const std::string& name, int32_t integralScale);
std::optional<std::filesystem::path> _maps_URLForImageNamedScale(const std::string& name, float scale);

// The cached image for (name, integral scale), else the resource decoded at scale 1 (its size in
// points is its size in pixels) and cached. nullptr when the resource is missing or does not
// decode; nothing is cached then. The cache empties on a memory warning.
kestros::ui::ImagePtr _maps_imageNamed(const std::string& name, float scale);
// On the main screen (or none) the toolkit's own lookup; on another screen the cache at its scale.
kestros::ui::ImagePtr _maps_imageNamedForScreen(const std::string& name, const kestros::ui::Screen* screen);
void _maps_evictCachedImagesAtMemoryWarning();

// A 1 x 1 point image at scale 1 filled with the colour.
kestros::ui::ImagePtr _maps_imageWithColor(const kestros::ui::Color& color);
// Mirrored left to right, same size and scale.
kestros::ui::ImagePtr _maps_horizontallyFlippedImage(const kestros::ui::ImagePtr& image);
// Redrawn in the orientation; Up gives the very same image. Values outside 0-7 redraw it as it is.
kestros::ui::ImagePtr _maps_imageInOrientation(const kestros::ui::ImagePtr& image, int orientation);
// Scaled to the size in points, drawn at the main screen's scale and wrapped at the source's
// scale; nullptr when a side is not greater than 0.
kestros::ui::ImagePtr _maps_imageScaledToSize(const kestros::ui::ImagePtr& image, kestros::ui::Size size);

}  // namespace VitraneExtras

namespace AsynchronousImageLoading {

// The image in bytes received from outside: PNG or JPEG, refused when it does not decode or is
// larger than the toolkit takes. Any thread.
kestros::Result<kestros::ui::ImagePtr> imageFromLoadedData(const std::vector<uint8_t>& data);

// Fetches the URL in the background and calls completion exactly once, on the main queue, with
// the decoded image (nullptr when nothing decodes) and the transfer's error (none on success).
// Only http and https URLs are fetched; others fail at once with kImageLoadingUnsupportedScheme.
using ImageLoadCompletion = std::function<void(kestros::ui::ImagePtr, std::optional<kestros::Error>)>;
void loadImageWithURL(const std::string& url, ImageLoadCompletion completion);

}  // namespace AsynchronousImageLoading

}  // namespace peltomaps

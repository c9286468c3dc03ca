#pragma once

// Image operations the shell offers its plug-ins: resizing (also keeping the aspect ratio),
// squaring, cropping, thumbnails, and bitmaps in shared-memory pools. Every result is a new
// image or the input itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Surface.h"

struct HDRSHLPixelSize {
    double width = 0, height = 0;
    bool operator==(const HDRSHLPixelSize&) const = default;
};

// The target that keeps the image's ratio: the shorter target side stays, the other follows the
// image's ratio.
HDRSHLPixelSize HDRSHLSizePreservingAspectRatio(HDRSHLPixelSize image, HDRSHLPixelSize target);
kestros::ui::Surface hdrshlg_resizeImageToSize(const kestros::ui::Surface& image, int width, int height);
kestros::ui::Surface hdrshlg_resizeImageToSizePreservingAspectRatio(const kestros::ui::Surface& image, int width, int height,
                                                                    bool preserve);
// The top-left square whose side is the shorter one.
kestros::ui::Surface hdrshlg_squareImage(const kestros::ui::Surface& image);
// The rectangle of the image (clipped to it), scaled to the output size.
kestros::ui::Surface hdrshlg_cropImageWithRect(const kestros::ui::Surface& image, int x, int y, int width, int height,
                                               int outputWidth, int outputHeight);

// The rectangle of the image (points) scaled to the output size (points), at the image's scale:
// by way of a surface of the image, cropped and scaled to fit; when the image is too large for a
// surface, its pixels are cut out and resized keeping their ratio. An empty rectangle, or the
// whole image, gives the image itself.
kestros::ui::ImagePtr hdrshlg_cropImageWithRect(const kestros::ui::ImagePtr& image, const kestros::ui::Rect& rect,
                                                const kestros::ui::Size& outputSize);

// ---- Pools, pixel sizes, animation and thumbnails -------------------------------------------


// Fixed-length slots of one shared-memory mapping, handed out in turn: a slot is written again
// once every other slot has been used since, so a pooled image is good until then.
class HDRSHLMemoryPool {
public:
    static std::shared_ptr<HDRSHLMemoryPool> create(size_t slotLength, size_t slotCount);
    ~HDRSHLMemoryPool();
    HDRSHLMemoryPool(const HDRSHLMemoryPool&) = delete;
    HDRSHLMemoryPool& operator=(const HDRSHLMemoryPool&) = delete;
    size_t slotLength() const { return slotLength_; }
    // The next slot holding a copy of the bytes; none when they are longer than a slot.
    std::optional<std::span<const uint8_t>> nextSlotWithBytes(const void* bytes, size_t length);
    // The shared memory, for handing to another process.
    int fileDescriptor() const { return fd_; }

private:
    HDRSHLMemoryPool(int fd, uint8_t* base, size_t slotLength, size_t slotCount)
        : fd_(fd), base_(base), slotLength_(slotLength), slotCount_(slotCount) {}
    int fd_;
    uint8_t* base_;
    size_t slotLength_, slotCount_, next_ = 0;
};

// An image whose pixels live in a pool slot: rows of bytesPerRow bytes, four bytes a pixel
// (0xAARRGGBB words) or, for the alpha-only context type, one.
struct HDRSHLPooledImage {
    int width = 0, height = 0;
    size_t bytesPerRow = 0;
    int bytesPerPixel = 4;
    double scale = 1;
    std::span<const uint8_t> pixels;
    std::shared_ptr<HDRSHLMemoryPool> pool;  // keeps the mapping
    // A copy in the ordinary image form (alpha-only pixels become black of that alpha).
    kestros::ui::Surface surface() const;
};

// The image's pixels copied into the pool's next slot; none when they do not fit a slot.
std::optional<HDRSHLPooledImage> hdrshlg_memoryMappedImageWithPool(const kestros::ui::Image& image,
                                                                   const std::shared_ptr<HDRSHLMemoryPool>& pool);
// A bitmap of the size in points at the scale, of the context type (2: alpha only), drawn by
// the callback and then copied into the pool's next slot with rows aligned as
// hdrshlg_bytesNeededForSize counts them.
std::optional<HDRSHLPooledImage> hdrshlg_imageFromContextWithSize(double width, double height, double scale, int contextType,
                                                                  const std::shared_ptr<HDRSHLMemoryPool>& pool,
                                                                  const std::function<void(kestros::ui::Surface&)>& drawing);

// What a drawn bitmap is handed out as: given the bitmap, its image orientation (always 0, up)
// and its scale.
using HDRSHLImageEncapsulation = std::function<kestros::ui::ImagePtr(kestros::ui::Surface bitmap, int orientation, double scale)>;
// The bitmap drawn by the callback (none drawn without one), in the pool's next slot when a pool
// is given, handed to the encapsulation callback when there is one, else an image at the scale;
// none when it cannot be made or does not fit a slot.
kestros::ui::ImagePtr hdrshlg_imageFromContextWithSize(double width, double height, double scale, int contextType,
                                                       const std::shared_ptr<HDRSHLMemoryPool>& pool,
                                                       const std::function<void(kestros::ui::Surface&)>& drawing,
                                                       const HDRSHLImageEncapsulation& encapsulation);

// The picture's size in pixels; zero without one.
HDRSHLPixelSize hdrshlg_pixelSize(const kestros::ui::ImagePtr& image);

// A picture that may be animated: its still image and its frames.
struct HDRSHLAnimatedImage {
    kestros::ui::ImagePtr image;
    std::vector<kestros::ui::ImagePtr> frames;
    double duration = 0;
};
bool hdrshlg_isAnimated(const HDRSHLAnimatedImage& image);

// The image fitted within the size in points on the main screen: its longer side at most the
// longer side of the size in the screen's pixels, its ratio kept, never enlarged. Made by way of
// a JPEG of the image (so without alpha), decoded at the reduced size; straight from the pixels
// when that fails. None for an empty image or size.
kestros::ui::ImagePtr hdrshlg_thumbnailFitToSize(const kestros::ui::Image& image, double width, double height);
// The JPEG step alone (quality 100), decoded to fit maxPixelDimension; none on any failure.
std::optional<kestros::ui::Surface> HDRSHLThumbnailByJPEG(const kestros::ui::Surface& image, int maxPixelDimension);

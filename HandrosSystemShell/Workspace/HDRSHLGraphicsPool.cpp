// Shared-memory pools, pooled bitmaps, pixel sizes, animation and thumbnails of the shell's
// image operations. The JPEG step goes through libjpeg, whose fatal errors jump back to the
// call; the state it could skip lives on the heap so that the jump needs no unwinding.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jpeglib.h>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageMasking.h"
#include "kestros/ui/Screen.h"

using kestros::ui::Image;
using kestros::ui::ImagePtr;
using kestros::ui::Surface;

namespace {
// One pool maps at most this much.
constexpr size_t kMaxPoolBytes = size_t(1) << 30;
}  // namespace

// The steps run in order: check the size, create an anonymous memory file, lengthen it, map it,
// and hand both to the object. A step that fails after the file is open closes the descriptor
// before returning nullptr.
std::shared_ptr<HDRSHLMemoryPool> HDRSHLMemoryPool::create(size_t slotLength, size_t slotCount) {
    // The limit is divided by the count so that the product below cannot overflow. With 262144
    // slots the quotient is 4096 and slots of 4096 bytes just pass; with 262145 it is 4095 and
    // they are refused. The zero tests come first because the division needs a count.
    if (slotLength == 0 || slotCount == 0 || slotLength > kMaxPoolBytes / slotCount) return nullptr;
    int fd = ::memfd_create("HDRSHLMemoryPool", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t total = slotLength * slotCount;
    // A new memory file has length 0, and touching a mapped page past the end of a file raises
    // SIGBUS, so the length is set before mapping.
    if (::ftruncate(fd, off_t(total)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns descriptor and mapping. Its destructor unmaps the same product of
    // slot length and count that was mapped above.
    return std::shared_ptr<HDRSHLMemoryPool>(new HDRSHLMemoryPool(fd, static_cast<uint8_t*>(base), slotLength, slotCount));
}

HDRSHLMemoryPool::~HDRSHLMemoryPool() {
    ::munmap(base_, slotLength_ * slotCount_);
    ::close(fd_);
}

// Slots are used as a ring: with three slots the fourth successful call writes to slot 0 again. A
// returned span points into the mapping, so it shows its bytes until the ring comes round to that
// slot, and must not be used after the pool is gone.
std::optional<std::span<const uint8_t>> HDRSHLMemoryPool::nextSlotWithBytes(const void* bytes, size_t length) {
    // Refused input returns before next_ moves, so it uses up no slot. A null pointer with length
    // 0 is accepted, gives an empty span and still takes a slot.
    if (length > slotLength_ || (length > 0 && !bytes)) return std::nullopt;
    uint8_t* slot = base_ + next_ * slotLength_;
    next_ = (next_ + 1) % slotCount_;
    if (length > 0) std::memcpy(slot, bytes, length);
    return std::span<const uint8_t>(slot, length);
}

// Copies the pixels out of the slot, so the result no longer depends on later use of the pool.
Surface HDRSHLPooledImage::surface() const {
    Surface s = Surface::make(width, height, 0);
    // Too few bytes give the cleared surface at full size, not an empty one.
    if (pixels.size() < bytesPerRow * size_t(height)) return s;
    for (int y = 0; y < height; ++y) {
        // Pool rows may end in padding while surface rows are packed, so the two sides advance by
        // different strides and padding is left behind.
        const uint8_t* row = pixels.data() + size_t(y) * bytesPerRow;
        uint32_t* out = &s.pixels[size_t(y) * size_t(width)];
        // A one-byte pixel is a coverage: 0x80 becomes 0x80000000, black at about half opacity in
        // premultiplied form.
        if (bytesPerPixel == 1)
            for (int x = 0; x < width; ++x) out[x] = uint32_t(row[x]) << 24;
        else
            std::memcpy(out, row, size_t(width) * 4);
    }
    return s;
}

std::optional<HDRSHLPooledImage> hdrshlg_memoryMappedImageWithPool(const Image& image,
                                                                   const std::shared_ptr<HDRSHLMemoryPool>& pool) {
    const Surface& s = image.surface();
    // The surface's packed rows are copied in one piece, so the stride is exactly the width times
    // 4, without the 16-byte alignment of the context bitmaps below.
    size_t bytesPerRow = size_t(s.width) * 4;
    size_t length = bytesPerRow * size_t(s.height);
    // pixels.size() counts 32-bit words, hence the factor 4. The test keeps the copy from reading
    // past a surface that holds fewer pixels than its size announces.
    if (!pool || pool->slotLength() < length || s.pixels.size() * 4 < length) return std::nullopt;
    auto slot = pool->nextSlotWithBytes(s.pixels.data(), length);
    if (!slot) return std::nullopt;
    return HDRSHLPooledImage{s.width, s.height, bytesPerRow, 4, image.scale(), *slot, pool};
}

std::optional<HDRSHLPooledImage> hdrshlg_imageFromContextWithSize(double width, double height, double scale, int contextType,
                                                                  const std::shared_ptr<HDRSHLMemoryPool>& pool,
                                                                  const std::function<void(Surface&)>& drawing) {
    if (!pool) return std::nullopt;
    // The callback draws into an ordinary four-byte surface, whatever the context type, and the
    // result is packed afterwards. It has therefore already run when the slot turns out to be too
    // short.
    Surface drawn = hdrshlg_imageFromContextWithSize(width, height, scale, drawing);
    if (drawn.width == 0 || drawn.height == 0) return std::nullopt;
    int bytesPerPixel = contextType == kHDRSHLContextTypeAlphaOnly ? 1 : 4;
    size_t length = hdrshlg_bytesNeededForSize(width, height, scale, contextType);
    // The length is the aligned row times the same rounded height, so this division is exact. An
    // alpha-only bitmap of 10 by 5 points at scale 2 has 20 by 10 pixels, 320 bytes and thus 32
    // bytes a row.
    size_t bytesPerRow = length / size_t(drawn.height);
    if (length > pool->slotLength()) return std::nullopt;
    std::vector<uint8_t> bytes(length, 0);
    for (int y = 0; y < drawn.height; ++y) {
        uint8_t* row = bytes.data() + size_t(y) * bytesPerRow;
        const uint32_t* in = &drawn.pixels[size_t(y) * size_t(drawn.width)];
        if (bytesPerPixel == 1)
            for (int x = 0; x < drawn.width; ++x) row[x] = uint8_t(in[x] >> 24);
        else
            std::memcpy(row, in, size_t(drawn.width) * 4);
    }
    auto slot = pool->nextSlotWithBytes(bytes.data(), bytes.size());
    if (!slot) return std::nullopt;
    return HDRSHLPooledImage{drawn.width, drawn.height, bytesPerRow, bytesPerPixel, scale, *slot, pool};
}

ImagePtr hdrshlg_imageFromContextWithSize(double width, double height, double scale, int contextType,
                                          const std::shared_ptr<HDRSHLMemoryPool>& pool, const std::function<void(Surface&)>& drawing,
                                          const HDRSHLImageEncapsulation& encapsulation) {
    Surface bitmap;
    if (pool) {
        auto pooled = hdrshlg_imageFromContextWithSize(width, height, scale, contextType, pool, drawing);
        // A pool that cannot take the bitmap makes the whole call fail; there is no fallback to
        // the unpooled branch.
        if (!pooled) return nullptr;
        // Copying the pixels out here lets the image outlive the slot, which the ring may reuse at
        // once.
        bitmap = pooled->surface();
    } else {
        bitmap = hdrshlg_imageFromContextWithSize(width, height, scale, drawing);
        if (bitmap.width == 0 || bitmap.height == 0) return nullptr;
        // An alpha-only bitmap keeps nothing but the coverage.
        if (contextType == kHDRSHLContextTypeAlphaOnly)
            for (auto& p : bitmap.pixels) p &= 0xFF000000u;
    }
    // An encapsulation, when given, takes over the bitmap and decides what is returned; otherwise
    // the surface is wrapped directly.
    if (encapsulation) return encapsulation(std::move(bitmap), 0, scale);
    return Image::fromSurface(std::move(bitmap), scale);
}

HDRSHLPixelSize hdrshlg_pixelSize(const ImagePtr& image) {
    if (!image) return {};
    return {double(image->surface().width), double(image->surface().height)};
}

bool hdrshlg_isAnimated(const HDRSHLAnimatedImage& image) { return !image.frames.empty(); }

// ---- Thumbnails -----------------------------------------------------------------------------

namespace {

// The size that fits within maxPixelDimension, keeping the ratio, never larger than the image.
std::pair<int, int> fittedSize(int width, int height, int maxPixelDimension) {
    int longer = std::max(width, height);
    if (longer <= maxPixelDimension) return {width, height};
    // Both sides shrink by one factor, and each is kept at 1 or more. An image of 4000 by 10
    // fitted to 100 has f = 0.025, so the height 0.25 rounds to 0 and is raised to 1.
    double f = double(maxPixelDimension) / longer;
    return {std::max(1, int(std::lround(width * f))), std::max(1, int(std::lround(height * f)))};
}

// Box-filtered reduction of premultiplied pixels (each output pixel averages the source area it covers).
Surface reduce(const Surface& in, int width, int height) {
    if (width == in.width && height == in.height) return in;
    Surface out = Surface::make(width, height, 0);
    for (int y = 0; y < height; ++y) {
        // Boxes meet without gap or overlap when shrinking: 5 rows reduced to 2 give 0 to 1 and 2
        // to 4. The 64-bit product avoids overflow, and the max keeps a box from being empty,
        // which would make n zero below.
        int y0 = int(int64_t(y) * in.height / height), y1 = std::max(y0 + 1, int(int64_t(y + 1) * in.height / height));
        for (int x = 0; x < width; ++x) {
            int x0 = int(int64_t(x) * in.width / width), x1 = std::max(x0 + 1, int(int64_t(x + 1) * in.width / width));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    uint32_t p = in.at(xx, yy);
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                }
            uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            uint32_t p = 0;
            // Adding n / 2 rounds to nearest. Alpha is averaged like the colours, which is right
            // for premultiplied values and keeps a colour from exceeding its alpha.
            for (int c = 0; c < 4; ++c) p |= uint32_t((sum[c] + n / 2) / n) << (8 * c);
            out.pixels[size_t(y) * size_t(width) + size_t(x)] = p;
        }
    }
    return out;
}

struct ErrorManager {
    // Must stay the first member: onError gets a pointer to this base and casts it back to the
    // whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process. The jump lands in
// the setjmp of runEncode or runDecode, so it is valid only while one of them is running.
void onError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void onMessage(j_common_ptr, int) {}

struct Encode {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Set right after the create call, so the destructor does not destroy a codec object that was
    // never set up.
    bool created = false;
    ~Encode() {
        if (created) jpeg_destroy_compress(&cinfo);
        // The output buffer comes from malloc inside jpeg_mem_dest, hence free and not delete.
        std::free(out);
    }
};

bool runEncode(Encode* e, const Surface& s) {
    // Has to come before the first libjpeg call, since any of them may jump back here, and then
    // the function returns false.
    if (setjmp(e->err.jump)) return false;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    jpeg_mem_dest(&e->cinfo, &e->out, &e->outSize);
    e->cinfo.image_width = JDIMENSION(s.width);
    e->cinfo.image_height = JDIMENSION(s.height);
    // 0xAARRGGBB words are the bytes B, G, R, A here; the alpha byte is dropped.
    e->cinfo.input_components = 4;
    e->cinfo.in_color_space = JCS_EXT_BGRX;
    // Derives its defaults from in_color_space, so the input format has to be set first; the
    // quality then replaces a default.
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, 100, TRUE);
    jpeg_start_compress(&e->cinfo, TRUE);
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        // The API takes a non-const row although it just reads it. next_scanline is advanced by
        // the write call, which is what ends the loop.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(&s.pixels[size_t(e->cinfo.next_scanline) * size_t(s.width)]));
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    // Flushes the last bytes and stores the final buffer and its length in out and outSize; they
    // are not valid as a result before this.
    jpeg_finish_compress(&e->cinfo);
    return true;
}

struct Decode {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Surface surface;
    bool created = false;
    ~Decode() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Decodes at the smallest of libjpeg's eighths that still covers the longer side.
bool runDecode(Decode* d, const unsigned char* data, unsigned long size, int longer) {
    if (setjmp(d->err.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    jpeg_mem_src(&d->cinfo, data, size);
    if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return false;
    // libjpeg rounds scaled sizes up, and the + 7 below does the same. For a longer side of 4000
    // and a wanted 600, two eighths give 1000 and one eighth only 500, so the loop stops at 2.
    JDIMENSION full = std::max(d->cinfo.image_width, d->cinfo.image_height);
    unsigned num = 8;
    while (num > 1 && (uint64_t(full) * (num - 1) + 7) / 8 >= uint64_t(longer)) --num;
    d->cinfo.scale_num = num;
    d->cinfo.scale_denom = 8;
    // The alpha byte is filled with 0xFF, so the words fit a surface directly and the picture is
    // opaque.
    d->cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d->cinfo);
    JDIMENSION w = d->cinfo.output_width, h = d->cinfo.output_height;
    // The scaled size is known once decompression has started. It is checked before memory is
    // taken for it; the Decode destructor cleans up after this early return.
    if (w == 0 || h == 0 || w > JDIMENSION(Surface::kMaxDimension) || h > JDIMENSION(Surface::kMaxDimension)) return false;
    d->surface = Surface::make(int(w), int(h));
    while (d->cinfo.output_scanline < h) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&d->surface.pixels[size_t(d->cinfo.output_scanline) * w]);
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

}  // namespace

std::optional<Surface> HDRSHLThumbnailByJPEG(const Surface& image, int maxPixelDimension) {
    // Sizes that JPEG cannot hold are turned away here, and hdrshlg_thumbnailFitToSize then
    // reduces the pixels directly.
    if (image.width <= 0 || image.height <= 0 || maxPixelDimension <= 0 ||
        image.pixels.size() < size_t(image.width) * size_t(image.height) || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION)
        return std::nullopt;
    auto [w, h] = fittedSize(image.width, image.height, maxPixelDimension);
    auto e = std::make_unique<Encode>();
    // The error manager is attached before runEncode because the create call already reports
    // errors through it.
    e->cinfo.err = jpeg_std_error(&e->err.base);
    e->err.base.error_exit = onError;
    e->err.base.emit_message = onMessage;
    if (!runEncode(e.get(), image)) return std::nullopt;
    auto d = std::make_unique<Decode>();
    d->cinfo.err = jpeg_std_error(&d->err.base);
    d->err.base.error_exit = onError;
    d->err.base.emit_message = onMessage;
    // The whole image is encoded, but decoding starts near the wanted size, which leaves less for
    // the box filter to do.
    if (!runDecode(d.get(), e->out, e->outSize, std::max(w, h))) return std::nullopt;
    // For 4000 by 3000 fitted to 600, the decoder gives 1000 by 750 and this step the exact 600 by
    // 450. The min covers a decoded side that rounding left shorter than the fitted one, so
    // nothing is enlarged.
    return reduce(d->surface, std::min(w, d->surface.width), std::min(h, d->surface.height));
}

ImagePtr hdrshlg_thumbnailFitToSize(const Image& image, double width, double height) {
    double screenScale = kestros::ui::Screen::main().scale();
    double longest = std::max(width, height) * screenScale;
    // Written as a negation so that a NaN is refused too; the upper bound keeps the cast to int
    // defined.
    if (!(longest >= 1) || longest > double(std::numeric_limits<int>::max())) return nullptr;
    int maxPixelDimension = int(longest);
    const Surface& s = image.surface();
    if (s.width <= 0 || s.height <= 0) return nullptr;
    // The image carries the screen's scale: 60 by 40 points at scale 3 allow 180 pixels, so a
    // source of 1000 by 500 becomes 180 by 90 pixels, or 60 by 30 points.
    if (auto viaJPEG = HDRSHLThumbnailByJPEG(s, maxPixelDimension)) return Image::fromSurface(std::move(*viaJPEG), screenScale);
    // Straight from the pixels, as an image source over them would.
    auto [w, h] = fittedSize(s.width, s.height, maxPixelDimension);
    return Image::fromSurface(reduce(s, w, h), screenScale);
}

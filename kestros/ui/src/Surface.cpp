/*
 * Converts between encoded image bytes and a Surface of packed 32-bit pixels, with cairo doing the
 * PNG work. Files are read whole into memory, then decoded; the general entry points look at the
 * leading bytes to choose JPEG or PNG, while the PNG ones accept nothing else. Failures travel
 * back as error results, which the Image factories pass on unchanged before they wrap a good
 * surface with its scale.
 */
#include "kestros/ui/Surface.h"

#include <cairo.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kestros/ui/Image.h"

namespace kestros::ui {

namespace {

Error imageError(int code, std::string what) { return Error(kImageErrorDomain, code, std::move(what)); }

// PNG stores integers with the high byte first: 00 00 01 2C becomes 300 on a host of either byte
// order.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Reader {
    // Borrowed, so the vector must outlive the decoding call.
    const std::vector<uint8_t>* data;
    size_t pos = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // cairo expects the full length or an error, so a truncated file fails here and nothing is
    // copied past its end.
    if (r->pos + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writeChunk(void* closure, const unsigned char* in, unsigned int length) {
    static_cast<std::vector<uint8_t>*>(closure)->insert(static_cast<std::vector<uint8_t>*>(closure)->end(), in,
                                                         in + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Surface Surface::make(int w, int h, uint32_t fill) {
    Surface s;
    s.width = std::max(0, w);
    s.height = std::max(0, h);
    // Widened before multiplying, so that large sides don't overflow int. Negative sides were
    // clamped to 0 above and give an empty surface.
    s.pixels.assign(size_t(s.width) * size_t(s.height), fill);
    return s;
}

// The header is checked by hand before cairo sees the data, so an image with excessive dimensions
// is refused before its pixels are allocated. Bytes 0 to 7 are the signature, 8 to 11 the chunk
// length, 12 to 15 its type, 16 to 19 the width and 20 to 23 the height, hence the minimum of 24.
Result<Surface> decodePNG(const std::vector<uint8_t>& data) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Signature, then the IHDR chunk: length, type, width, height.
    if (data.size() < 24 || std::memcmp(data.data(), kSignature, 8) != 0 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        return imageError(kImageUnreadable, "not a PNG image");
    uint32_t w = be32(data.data() + 16), h = be32(data.data() + 20);
    if (w == 0 || h == 0) return imageError(kImageUnreadable, "PNG image without pixels");
    // Compared as unsigned values: a width above the int range would turn negative in a cast and
    // slip under the limit.
    if (w > uint32_t(Surface::kMaxDimension) || h > uint32_t(Surface::kMaxDimension))
        return imageError(kImageTooLarge, "PNG image of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
    Reader r{&data};
    cairo_surface_t* cs = cairo_image_surface_create_from_png_stream(readChunk, &r);
    // cairo returns a surface object even on failure, so the status tells the outcome and the
    // object still has to be destroyed.
    if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(cs));
        cairo_surface_destroy(cs);
        return imageError(kImageUnreadable, "unreadable PNG image: " + why);
    }
    // Either an alias of cs or a converted copy that replaces it. In both cases one surface is
    // left, and the single destroy at the end releases it.
    cairo_surface_t* argb = cs;
    // A PNG without alpha can load in another format. Painting it onto an ARGB32 surface gives
    // each pixel the layout that the row copy below assumes, with opaque alpha.
    if (cairo_image_surface_get_format(cs) != CAIRO_FORMAT_ARGB32) {
        argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(cs),
                                          cairo_image_surface_get_height(cs));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, cs, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(cs);
    }
    cairo_surface_flush(argb);
    Surface s = Surface::make(cairo_image_surface_get_width(argb), cairo_image_surface_get_height(argb));
    const unsigned char* src = cairo_image_surface_get_data(argb);
    int stride = cairo_image_surface_get_stride(argb);
    // cairo chooses the stride, which may exceed width * 4, so rows are copied one at a time into
    // the packed buffer.
    for (int y = 0; y < s.height; ++y) std::memcpy(&s.pixels[size_t(y) * size_t(s.width)], src + size_t(y) * size_t(stride), size_t(s.width) * 4);
    cairo_surface_destroy(argb);
    return s;
}

namespace {

Result<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return imageError(kImageUnreadable, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    // Opened at the start and measured by seeking to the end, so an oversized file is refused
    // before any of it is loaded. A failed tellg gives -1 and is refused by the same test.
    auto size = in.tellg();
    // An image within the dimension limit is far below this even uncompressed.
    if (size < 0 || size > std::streamoff(512) * 1024 * 1024) return imageError(kImageTooLarge, path.string() + " is too large");
    in.seekg(0);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

Result<Surface> readPNG(const std::filesystem::path& path) {
    auto data = readFile(path);
    if (!data) return data.error();
    return decodePNG(*data);
}

Result<Surface> decodeImage(const std::vector<uint8_t>& data) {
    // Data that doesn't start like a JPEG, empty data included, goes to the PNG decoder, which
    // reports what it can't read.
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJPEG(data);
    return decodePNG(data);
}

Result<Surface> readImage(const std::filesystem::path& path) {
    auto data = readFile(path);
    if (!data) return data.error();
    return decodeImage(*data);
}

Result<std::vector<uint8_t>> encodePNG(const Surface& s) {
    // The row copies below trust width and height, so a pixel count that disagrees with them must
    // stop here.
    if (s.width <= 0 || s.height <= 0 || s.pixels.size() != size_t(s.width) * size_t(s.height))
        return imageError(kImageWriteFailed, "empty or inconsistent surface");
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_surface_flush(cs);
    unsigned char* dst = cairo_image_surface_get_data(cs);
    int stride = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < s.height; ++y) std::memcpy(dst + size_t(y) * size_t(stride), &s.pixels[size_t(y) * size_t(s.width)], size_t(s.width) * 4);
    // The pixels were written behind cairo's back; it has to be told before it reads them again.
    cairo_surface_mark_dirty(cs);
    std::vector<uint8_t> out;
    cairo_status_t st = cairo_surface_write_to_png_stream(cs, writeChunk, &out);
    cairo_surface_destroy(cs);
    if (st != CAIRO_STATUS_SUCCESS) return imageError(kImageWriteFailed, cairo_status_to_string(st));
    return out;
}

Status writePNG(const Surface& s, const std::filesystem::path& path) {
    // Encoding comes before the file is opened, because opening truncates: a surface that can't be
    // encoded leaves an existing file as it was.
    auto data = encodePNG(s);
    if (!data) return data.error();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return imageError(kImageWriteFailed, "cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    if (!out) return imageError(kImageWriteFailed, "cannot write " + path.string());
    return {};
}

// A scale of zero or below becomes 1.
ImagePtr Image::fromSurface(Surface s, double scale) { return ImagePtr(new Image(std::move(s), scale > 0 ? scale : 1)); }

Result<ImagePtr> Image::fromPNGData(const std::vector<uint8_t>& data, double scale) {
    auto s = decodePNG(data);
    if (!s) return s.error();
    return fromSurface(std::move(*s), scale);
}

Result<ImagePtr> Image::fromData(const std::vector<uint8_t>& data, double scale) {
    auto s = decodeImage(data);
    if (!s) return s.error();
    return fromSurface(std::move(*s), scale);
}

Result<ImagePtr> Image::fromFile(const std::filesystem::path& path, double scale) {
    auto s = readImage(path);
    if (!s) return s.error();
    return fromSurface(std::move(*s), scale);
}

Result<ImagePtr> Image::fromPNGFile(const std::filesystem::path& path, double scale) {
    auto s = readPNG(path);
    if (!s) return s.error();
    return fromSurface(std::move(*s), scale);
}

}  // namespace kestros::ui

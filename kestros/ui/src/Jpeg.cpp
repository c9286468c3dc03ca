// JPEG decoding through libjpeg. The library reports fatal errors through a callback that must
// not return; it jumps back to the decode call, whose state lives on the heap so that nothing
// the jump skips over needs unwinding.

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace kestros::ui {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings (corrupt but decodable data) are not worth a line each.
void onMessage(j_common_ptr, int) {}

struct Decode {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Surface surface;
    bool created = false;
    std::string failure;
    int failureCode = kImageUnreadable;
    ~Decode() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Bounds libjpeg's own working memory (progressive images buffer every coefficient).
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

// Everything that can jump lives here; d is on the heap.
bool run(Decode* d, const std::vector<uint8_t>& data) {
    if (setjmp(d->err.jump)) {
        if (d->failure.empty()) d->failure = std::string("unreadable JPEG image: ") + d->err.message;
        return false;
    }
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&d->cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) {
        d->failure = "JPEG image without a header";
        return false;
    }
    JDIMENSION w = d->cinfo.image_width, h = d->cinfo.image_height;
    if (w == 0 || h == 0) {
        d->failure = "JPEG image without pixels";
        return false;
    }
    if (w > JDIMENSION(Surface::kMaxDimension) || h > JDIMENSION(Surface::kMaxDimension)) {
        d->failure = "JPEG image of " + std::to_string(w) + "x" + std::to_string(h) + " is too large";
        d->failureCode = kImageTooLarge;
        return false;
    }
    if (d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK) {
        d->failure = "CMYK JPEG images are not supported";
        return false;
    }
    // Bytes B, G, R, A: 0xAARRGGBB words on this little-endian machine, opaque.
    d->cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d->cinfo);
    d->surface = Surface::make(int(w), int(h));
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&d->surface.pixels[size_t(d->cinfo.output_scanline) * w]);
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

}  // namespace

Result<Surface> decodeJPEG(const std::vector<uint8_t>& data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return Error(kImageErrorDomain, kImageUnreadable, "not a JPEG image");
    auto d = std::make_unique<Decode>();
    d->cinfo.err = jpeg_std_error(&d->err.base);
    d->err.base.error_exit = onError;
    d->err.base.emit_message = onMessage;
    if (!run(d.get(), data)) return Error(kImageErrorDomain, d->failureCode, d->failure);
    return std::move(d->surface);
}

// ---- Named images ----

Result<ImagePtr> Image::named(std::string_view name, const bundle::Bundle& bundle, double screenScale) {
    if (screenScale <= 0) screenScale = Screen::main().scale();
    std::string base(name);
    std::vector<std::string> types;
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0 && base.find('/', dot) == std::string::npos) {
        types.push_back(base.substr(dot + 1));
        base.resize(dot);
    } else {
        types = {"png", "jpg"};
    }
    // Candidates best first: the @2x file only on a 2x screen.
    struct Candidate {
        std::string name;
        double scale;
    };
    std::vector<Candidate> candidates;
    if (screenScale >= 2) candidates.push_back({base + "@2x", 2});
    candidates.push_back({base, 1});
    for (const auto& c : candidates)
        for (const auto& type : types)
            if (auto path = bundle.pathForResource(c.name, type)) return fromFile(*path, c.scale);
    return Error(kImageErrorDomain, kImageNotFound, "no image named " + std::string(name) + " in " + bundle.bundlePath().string());
}

}  // namespace kestros::ui

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::ui {

// An image in memory: 32-bit pixels 0xAARRGGBB with premultiplied alpha, rows top to bottom.
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    // Images larger than this in either direction are refused (decoding and allocation).
    static constexpr int kMaxDimension = 8192;

    static Surface make(int w, int h, uint32_t fill = 0);
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Error domain of images and rendering.
inline constexpr const char* kImageErrorDomain = "kestros.ui.image";
enum ImageErrorCode { kImageUnreadable = 1, kImageTooLarge = 2, kImageWriteFailed = 3, kImageNotFound = 4 };

Result<Surface> decodePNG(const std::vector<uint8_t>& data);
Result<Surface> readPNG(const std::filesystem::path& path);
// Baseline and progressive JPEG in grey or colour (CMYK is refused); pixels come out opaque.
Result<Surface> decodeJPEG(const std::vector<uint8_t>& data);
// PNG or JPEG, told apart by their signatures.
Result<Surface> decodeImage(const std::vector<uint8_t>& data);
Result<Surface> readImage(const std::filesystem::path& path);
Result<std::vector<uint8_t>> encodePNG(const Surface& s);
Status writePNG(const Surface& s, const std::filesystem::path& path);

}  // namespace kestros::ui

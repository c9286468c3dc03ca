/*
 * Finds an application's cached PNG on disk, decodes it and wraps it as an image at the main
 * screen's scale; a separate path redraws a given image at a new size, cropped to an oval. An icon
 * request passes through name check, file lookup and decoding in turn, and a failure at one of
 * these stages yields an empty result. Nothing is kept between calls, so each request reads the
 * file again.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconGenerator.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "kestros/root/Root.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

constexpr uintmax_t kMaxIconBytes = 4 * 1024 * 1024;

// A bundle identifier names one file of the cache: no separators or parent steps.
bool plainName(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    return s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::vector<uint8_t>> WLXUIApplicationIconGenerator::cachedIconBitmapData(const std::string& bundleIdentifier,
                                                                                        bool placeholder, int variant) {
    if (!plainName(bundleIdentifier)) return std::nullopt;
    std::string name = bundleIdentifier + (placeholder ? ".placeholder" : "") + "." + std::to_string(variant) + ".png";
    auto path = kestros::root::path("/var/mobile/Library/Caches/com.quillon.IconsCache/" + name);
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing. The size is
    // checked before reading, so an empty file or one above 4,194,304 bytes is not loaded; exactly
    // that size is still accepted.
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxIconBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ui::ImagePtr WLXUIApplicationIconGenerator::iconImageForApplication(const std::string& bundleIdentifier, bool placeholder) {
    auto data = cachedIconBitmapData(bundleIdentifier, placeholder, kIconVariant);
    if (!data) return nullptr;
    auto surface = ui::decodePNG(*data);
    if (!surface) return nullptr;
    return ui::Image::fromSurface(std::move(*surface), ui::Screen::main().scale());
}

ui::ImagePtr WLXUIApplicationIconGenerator::resizeImage(const ui::Image& image, ui::Size size) {
    ui::ImageContext ctx(size, false, ui::Screen::main().scale());
    ctx.setInterpolationQuality(ui::InterpolationQuality::High);
    // A size of 40.5 by 40.5 clips to a 40 by 40 oval, while the image itself is still drawn
    // across the full 40.5 points.
    ctx.clipToOval({0, 0, std::floor(size.width), std::floor(size.height)});
    // Our context draws images upright: no flip of the vertical axis is needed.
    ctx.drawImage(image, {0, 0, size.width, size.height});
    return ctx.image();
}

}  // namespace whirlex

/*
 * Finds the image data of an application's icon: the library gives the bundle path, and a bounded
 * read gives the bytes or nothing.
 */
#include "kestros/scene/ApplicationIcons.h"

#include <fstream>
#include <iterator>

#include "kestros/scene/ApplicationLibrary.h"

namespace kestros::scene {

namespace {
// Icon files are small; anything larger is not an icon.
constexpr std::uintmax_t kMaxIconFileSize = 4u << 20;

std::optional<std::vector<uint8_t>> readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    // On failure the size is meaningless, so the error is tested first. A file of exactly 4 MiB
    // still passes.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxIconFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that fails to open reads as no bytes, which must not pass for an icon.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}
}  // namespace

std::optional<std::vector<uint8_t>> applicationIconDataForVariant(const std::string& bundleIdentifier, uint32_t variant) {
    auto app = ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
    if (!app || app->bundlePath.empty()) return std::nullopt;
    if (auto own = readSmallFile(app->bundlePath / ("AppIcon-" + std::to_string(variant) + "@2x.png"))) return own;
    return readSmallFile(app->bundlePath / "AppIcon@2x.png");
}

}  // namespace kestros::scene

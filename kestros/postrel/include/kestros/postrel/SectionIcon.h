#pragma once

// A section's icon as the bulletin board keeps it: one variant per icon format, each carried as
// image bytes, as a named image of a bundle, or as an image file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::postrel {

struct PSTSectionIconVariant {
    int64_t format = 0;
    std::vector<uint8_t> imageData{};
    std::optional<std::string> imageName{};
    std::optional<std::string> bundlePath{};
    std::optional<std::string> imagePath{};
    // Already in its final shape: shown as it is, not masked.
    bool isPrecomposed = false;
};

struct PSTSectionIcon {
    std::vector<PSTSectionIconVariant> variants;
    // The variant of that format; else the one of the nearest format above it, else the largest
    // below it; none when the icon has no variants.
    const PSTSectionIconVariant* bestVariantForFormat(int64_t format) const;
};
using PSTSectionIconPtr = std::shared_ptr<const PSTSectionIcon>;

}  // namespace kestros::postrel

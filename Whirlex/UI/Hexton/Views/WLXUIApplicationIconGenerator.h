#pragma once

// Icon images from the platform's cached icon data, and images cropped to a circle.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Image.h"

namespace whirlex {

class WLXUIApplicationIconGenerator {
public:
    // The cached icon bitmap variant the field shows.
    static constexpr int kIconVariant = 42;

    // The cached icon of an installed application (of its install placeholder when placeholder is
    // set) at the main screen's scale; nullptr when there is no data or it does not decode.
    static kestros::ui::ImagePtr iconImageForApplication(const std::string& bundleIdentifier, bool placeholder);
    // The image drawn into a new clear image of that size at the device scale, with high-quality
    // resampling, clipped to the oval inscribed in the whole-point rectangle of that size.
    static kestros::ui::ImagePtr resizeImage(const kestros::ui::Image& image, kestros::ui::Size size);

    // The launch-services records' cached icon bitmap data: the file
    // "/var/mobile/Library/Caches/com.quillon.IconsCache/<bundle>[.placeholder].<variant>.png".
    static std::optional<std::vector<uint8_t>> cachedIconBitmapData(const std::string& bundleIdentifier,
                                                                    bool placeholder, int variant);
};

}  // namespace whirlex

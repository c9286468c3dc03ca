#include "kestros/ui/BackdropSettings.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/Blur.h"

namespace kestros::ui {

BackdropSettingsPtr BackdropSettings::settingsForPrivateStyle(int style) {
    return BackdropSettingsPtr(new BackdropSettings(style));
}

ImagePtr BackdropSettings::applyToImage(const Image& image, bool applyTints, bool applyBlur) const {
    Surface s = image.surface();
    if (applyBlur && std::isfinite(blurRadius_) && blurRadius_ > 0) {
        // Beyond the picture's own size a wider blur only averages the same pixels again, so a
        // silly radius is bounded there instead of running the passes for ever.
        const double pixels = std::min(blurRadius_ * image.scale(), double(std::max(s.width, s.height)));
        s = blurSurface(s, int(std::lround(pixels)));
    }
    const double a = std::isfinite(grayscaleTintAlpha_) ? std::clamp(grayscaleTintAlpha_, 0.0, 1.0) : 0.0;
    if (applyTints && a > 0) {
        const double grey = (std::isfinite(grayscaleTintLevel_) ? std::clamp(grayscaleTintLevel_, 0.0, 1.0) : 0.0) * 255;
        for (auto& p : s.pixels) {
            const uint32_t alpha = p >> 24;
            // Premultiplied: the grey is laid over as much as the pixel covers.
            uint32_t out = alpha << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const double c = double((p >> shift) & 0xFF);
                const double v = c * (1 - a) + grey * a * double(alpha) / 255.0;
                out |= uint32_t(std::clamp(std::lround(v), 0L, long(alpha))) << shift;
            }
            p = out;
        }
    }
    return Image::fromSurface(std::move(s), image.scale());
}

}  // namespace kestros::ui

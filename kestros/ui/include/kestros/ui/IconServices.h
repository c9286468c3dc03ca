#pragma once

// The icon service: turns a picture into an icon of one of the system's icon variants (masked to
// the variant's round or square shape at its size) and turns an application's cached icon bitmap
// into an image.
//
// Variants and their sizes in points (round: a disc; square: a rounded square):
//   round   38 24.0  39 27.5  43 86.0  44 98.0  49 40.0  50 44.0
//   square  40 24.0  41 27.5  45 86.0  46 98.0  51 40.0  52 44.0
// Any other variant keeps the picture's own size and shape.

#include <cstdint>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/ui/Image.h"

namespace kestros::ui {

class IconServices {
public:
    static bool isKnownIconVariant(uint32_t variant);
    static bool isRoundIconVariant(uint32_t variant);
    // In points; 0 for an unknown variant.
    static double iconDimensionForVariant(uint32_t variant);
    // The picture scaled to the variant's size at the scale and masked to its shape; an unknown
    // variant gives the picture itself. No picture gives none.
    static ImagePtr createIconForImage(const ImagePtr& image, uint32_t variant, uint32_t options, double scale);
    // An application's cached icon bitmap (PNG or JPEG bytes) as an image at the scale.
    static Result<ImagePtr> imageForCachedBitmap(const std::vector<uint8_t>& bitmap, double scale);
};

}  // namespace kestros::ui

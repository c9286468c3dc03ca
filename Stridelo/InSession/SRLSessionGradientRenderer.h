#pragma once

// Vertical two-colour gradients as images: the text colour of the progress banner, the goal
// set-up backgrounds. Main thread, like all drawing.

#include <string_view>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"

namespace stridelo {

class SRLSessionGradientRenderer {
public:
    // An opaque image of the size (points, at the main screen's scale) running from the top
    // colour to the bottom colour along the line from (2.5, 0) to (0, height); pixels beyond the
    // ends of that line stay black. Nothing for a zero (or negative, or too large) size.
    static kestros::ui::ImagePtr gradientImageWithSize(kestros::ui::Size size, kestros::ui::Color gradientTopColor,
                                                       kestros::ui::Color gradientBottomColor);
};

}  // namespace stridelo

namespace stridelo {

// The device-specific image of that name in the app's bundle (the main bundle at the screen's
// scale); nothing when the process has no bundle or the bundle no such image.
kestros::ui::ImagePtr srlsession_imageNamed(std::string_view name);

}  // namespace stridelo

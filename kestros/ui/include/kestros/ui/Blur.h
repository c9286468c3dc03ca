#pragma once

// The toolkit's blur: a soft, dimmed copy of a picture to lay under content that must stay
// readable (the lock screen's still of the clock face, for instance).

#include "kestros/ui/Image.h"
#include "kestros/ui/Surface.h"

namespace kestros::ui {

// Style 0, the standard blur: a radius of 8 points and the result dimmed to half its brightness.
// Other styles are not defined and blur as style 0.
inline constexpr int kBlurStyleStandard = 0;
inline constexpr double kBlurStandardRadiusPoints = 8;
inline constexpr double kBlurStandardBrightness = 0.5;

// Three box passes of radius radiusPixels in each direction (close to a Gaussian), edges clamped;
// premultiplied pixels stay premultiplied. A radius of 0 or less, or an empty surface, is copied.
Surface blurSurface(const Surface& surface, int radiusPixels);
// Every channel, alpha kept, multiplied by factor (clamped to 0-1).
Surface dimSurface(const Surface& surface, double factor);
// The image blurred in style at its own scale; the same size and scale.
ImagePtr blurredImage(const Image& image, int style = kBlurStyleStandard);

}  // namespace kestros::ui

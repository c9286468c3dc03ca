#include "Stridelo/InSession/SRLSessionGradientRenderer.h"

#include <cmath>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace stridelo {

using kestros::ui::Color;
using kestros::ui::Size;

kestros::ui::ImagePtr SRLSessionGradientRenderer::gradientImageWithSize(Size size, Color top, Color bottom) {
    if (!(size.width > 0) || !(size.height > 0)) return nullptr;
    // A size beyond what a bitmap can hold gives nothing rather than a failed context.
    const double scale = kestros::ui::Screen::main().scale();
    if (!(std::ceil(size.width * scale) <= kestros::ui::Surface::kMaxDimension) ||
        !(std::ceil(size.height * scale) <= kestros::ui::Surface::kMaxDimension))
        return nullptr;
    kestros::ui::ImageContext context(size, /*opaque=*/true, 0);
    // The axis starts 2.5 points to the right of the top-left corner, so the bands lean slightly;
    // nothing is painted beyond its ends.
    context.drawLinearGradient({top, bottom}, {0, 1}, {2.5, 0}, {0, size.height}, false, false);
    return context.image();
}

}  // namespace stridelo

namespace stridelo {

kestros::ui::ImagePtr srlsession_imageNamed(std::string_view name) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return nullptr;
    auto image = kestros::ui::Image::named(name, *bundle);
    return image.ok() ? *image : nullptr;
}

}  // namespace stridelo

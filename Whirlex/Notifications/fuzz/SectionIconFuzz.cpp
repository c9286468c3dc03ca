// A section icon's image bytes, as the board or the phone sends them: whatever the bytes, the
// icon step answers no image or one of the variant's size, and a precomposed variant keeps the
// decoded picture's own size within the decoder's limits.
//
// Input: first byte chooses the icon variant (38 to 52) and whether it is precomposed; the rest
// is the image data.
#include "FuzzSupport.h"
#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "kestros/ui/IconServices.h"
#include "kestros/ui/Surface.h"

#include <cmath>

using namespace whirlex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    const uint32_t variant = 38 + (data[0] & 0x0F) % 15;
    const bool precomposed = (data[0] & 0x80) != 0;
    auto icon = std::make_shared<kestros::postrel::PSTSectionIcon>();
    kestros::postrel::PSTSectionIconVariant v;
    v.format = WLXNotificationIconGrabber::sectionIconFormatForIconVariant(variant);
    v.imageData.assign(data + 1, data + size);
    v.isPrecomposed = precomposed;
    icon->variants.push_back(std::move(v));
    auto image = WLXNotificationIconGrabber::imageFromSectionIcon(icon, variant);
    if (!image) return 0;
    const auto& s = image->surface();
    if (s.width <= 0 || s.height <= 0 || s.width > kestros::ui::Surface::kMaxDimension ||
        s.height > kestros::ui::Surface::kMaxDimension)
        kestros::fuzz::fail("icon of impossible size");
    if (size_t(s.width) * size_t(s.height) != s.pixels.size()) kestros::fuzz::fail("pixels do not fill the icon");
    if (!precomposed && kestros::ui::IconServices::isKnownIconVariant(variant)) {
        const double side = kestros::ui::IconServices::iconDimensionForVariant(variant) * image->scale();
        if (s.width != int(std::lround(side)) || s.height != s.width) kestros::fuzz::fail("masked icon not of the variant's size");
    }
    return 0;
}

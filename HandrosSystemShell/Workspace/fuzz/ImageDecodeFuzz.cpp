// Image files of the shell's resources and of applications' bundles are outside input: any bytes
// either do not decode or give a picture within the surface limits that the shell's image
// operations (thumbnail, surface copy, crop) take without fault.

#include "FuzzSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLSurfaceFunctions.h"
#include "kestros/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto image = kestros::ui::Image::fromData(std::vector<uint8_t>(data, data + size), 2);
    if (!image.ok()) return 0;
    const auto& s = (*image)->surface();
    if (s.width <= 0 || s.height <= 0 || s.width > kestros::ui::Surface::kMaxDimension ||
        s.height > kestros::ui::Surface::kMaxDimension)
        kestros::fuzz::fail("decoded size out of range");
    if (s.pixels.size() != size_t(s.width) * size_t(s.height)) kestros::fuzz::fail("pixel count differs from the size");
    (void)hdrshlg_thumbnailFitToSize(**image, 20, 20);
    (void)HDRSHLCopyIOSurfaceForImage(**image);
    (void)hdrshlg_cropImageWithRect(s, 1, 1, s.width / 2, s.height / 2, 4, 4);
    return 0;
}

// Image bytes from the web: any bytes decode to an image within the toolkit's limits or are
// refused with an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/ui/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    auto image = peltomaps::AsynchronousImageLoading::imageFromLoadedData(bytes);
    if (!image) return 0;
    const auto& surface = (*image)->surface();
    if (surface.width <= 0 || surface.height <= 0 || surface.width > kestros::ui::Surface::kMaxDimension ||
        surface.height > kestros::ui::Surface::kMaxDimension)
        kestros::fuzz::fail("decoded image outside the limits");
    if (surface.pixels.size() != size_t(surface.width) * size_t(surface.height))
        kestros::fuzz::fail("pixel count does not match the size");
    (void)peltomaps::VitraneExtras::_maps_imageInOrientation(*image, 3);
    return 0;
}

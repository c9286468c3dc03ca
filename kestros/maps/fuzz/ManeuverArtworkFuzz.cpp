// Line artwork and shields are drawn from texts and colours that came from the phone: any shield
// text and colour string draws or gives nothing, never a picture beyond its size. The first byte
// picks the size and the shield type; the rest is "text\ncolour".
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kestros/maps/ManeuverArtwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    using namespace kestros::maps;
    const int32_t artworkSize = int32_t(data[0] % 5);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\n');
    const std::string text = rest.substr(0, cut);
    const std::string colour = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    GeoArtworkDataSource source;
    source.shieldDataSource = GeoShieldDataSource{text, colour, int64_t(data[0] >> 4)};
    if (data[0] & 0x08) source.iconDataSource = GeoIconDataSource{data[0], data[0]};
    if (auto image = renderTransitArtwork(source, artworkSize, 2)) {
        if (image->size().height > 24 || image->size().width > 200) kestros::fuzz::fail("transit artwork too large");
    }
    const int32_t shieldSizes[] = {0, 2, 3, 1};
    if (auto artwork = ShieldManager::sharedInstance().artworkForShieldType(
            int64_t(data[0] >> 4) - 2, text.size(), 2, shieldSizes[data[0] & 3], 0, std::nullopt, 1, 0)) {
        if (artwork->renderedSize().width > 200) kestros::fuzz::fail("shield too large");
        (void)artwork->renderWithText(text);
    }
    return 0;
}

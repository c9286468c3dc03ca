/*
 * Computes the fish-eye for one screen quadrant and writes the two installed tables. The formula
 * works in points from the screen's centre, while indices and stored values are in pixels, so
 * scale is applied at both ends. Each file is written under a temporary name and then renamed into
 * place.
 */
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"

#include <cerrno>
#include <cmath>
#include <fstream>

#include "Whirlex/UI/Hexton/Layout/WLXWarpCache.h"

namespace whirlex {

std::vector<uint8_t> WLXFishEyeWarpCache(double width, double height, double scale, double diameter) {
    // A 136 x 170 screen at scale 2 gives 136 x 170 entries, as halving and doubling cancel out.
    uint32_t w = uint32_t(std::lround(width / 2 * scale)), h = uint32_t(std::lround(height / 2 * scale));
    double reach = std::hypot(width / 2, height / 2);  // points from the centre to a corner
    return WLXWarpCacheBytes(w, h, uint32_t(width * scale), uint32_t(height * scale), [&](uint32_t c, uint32_t r) {
        double x = c / scale, y = r / scale, d = std::hypot(x, y);
        // t is 0 at the centre and 1 at the corner. At t = 0.5 an icon keeps 0.8 of its size and
        // moves in by 5 % of its distance.
        double t = std::min(d / reach, 1.5);
        // Full size inside a quarter of the reach, then down to 40 % at the corner.
        double size = t < 0.25 ? 1.0 : std::max(0.4, 1.0 - 0.8 * (t - 0.25));
        // Drawn in by up to a fifth of the distance, smoothly from the centre.
        double pull = d > 0 ? -0.2 * t * t * d : 0.0;
        // The centre has no direction, so this avoids 0 / 0.
        double ux = d > 0 ? x / d : 0, uy = d > 0 ? y / d : 0;
        return WLXWarpEntry{float(diameter * size * scale), float(pull * ux * scale), float(pull * uy * scale)};
    });
}

kestros::Status WLXWriteInstalledWarpCaches(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return kestros::Error::posix(ec.value(), folder.string());
    struct Table { const char* name; double width, height; } tables[] = {{"small", 136, 170}, {"large", 156, 195}};
    for (auto& t : tables) {
        auto bytes = WLXFishEyeWarpCache(t.width, t.height, 2, 40);
        auto path = folder / (std::string(t.name) + ".warpcache");
        auto temp = path;
        temp += ".new";
        {
            // The block closes the stream before the rename.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) return kestros::Error::posix(errno ? errno : EIO, temp.string());
        }
        // Renaming within one folder replaces an older table in one step, so a reader opening the
        // path does not meet a half-written file.
        std::filesystem::rename(temp, path, ec);
        if (ec) return kestros::Error::posix(ec.value(), path.string());
    }
    return {};
}

}  // namespace whirlex

#pragma once

// The fish-eye tables the installation ships ("small" and "large" of type "warpcache"), made
// from one fish-eye function: icons near the centre of the screen keep their full size, icons
// toward the edge shrink and are drawn in, so more of the field fits on the round of the screen.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kestros/base/Error.h"

namespace whirlex {

// The table for a screen of width x height points at `scale` pixels per point: one quadrant,
// (width / 2 * scale) x (height / 2 * scale) entries, for icons of `diameter` points.
std::vector<uint8_t> WLXFishEyeWarpCache(double width, double height, double scale, double diameter);
// Writes "small.warpcache" (136 x 170 points) and "large.warpcache" (156 x 195 points), both at
// scale 2, into the folder.
kestros::Status WLXWriteInstalledWarpCaches(const std::filesystem::path& folder);

}  // namespace whirlex

#pragma once

// The application registry's icons: the cached icon bitmap of an installed application for one
// of the system's icon variants. An application bundle carries "AppIcon-<variant>@2x.png" for the
// variants it draws itself and "AppIcon@2x.png" for the rest.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestros::scene {

// The bitmap's bytes; none when the application is not installed or has no icon file.
std::optional<std::vector<uint8_t>> applicationIconDataForVariant(const std::string& bundleIdentifier, uint32_t variant);

}  // namespace kestros::scene

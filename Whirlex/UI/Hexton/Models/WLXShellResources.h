#pragma once

// Resources of the shell's own bundle: the bundle the process runs from when it has one, else the
// shell's folder of the installation, "/System/Library/Whirlex" of the device root.

#include <filesystem>
#include <optional>
#include <string_view>

namespace whirlex {

inline constexpr const char* kWLXShellResourcesFolder = "/System/Library/Whirlex";

// "<name>.<type>"; none when neither place holds it.
std::optional<std::filesystem::path> WLXShellResourcePath(std::string_view name, std::string_view type);

}  // namespace whirlex

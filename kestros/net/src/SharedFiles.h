#pragma once

// The device's network files (configuration store, DNS, proxies, routes, networks of interest,
// statistics, Wi-Fi state) are read by every process of the device, whichever user it runs as.
// Each is replaced whole, so a reader sees the old or the new file, and always with the mode
// those readers need, never the writer's default.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"

namespace kestros::net::detail {

inline constexpr mode_t kSharedFileMode = 0644;

Status writeSharedFile(const std::filesystem::path& path, std::string_view bytes);
Status writeSharedFile(const std::filesystem::path& path, const plist::Value& value, plist::Format format);

}  // namespace kestros::net::detail

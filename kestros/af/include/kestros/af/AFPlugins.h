#pragma once

// The assistant plug-in folder: each plug-in is a directory "<name>.assistantBundle" holding an
// "Info.plist" whose "CFBundleIdentifier" names it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestros::af {

inline constexpr const char* kAFAssistantPluginsDirectory = "/System/Library/Assistant/Plugins";
inline constexpr const char* kAFAssistantPluginExtension = ".assistantBundle";

// The installed plug-in bundle of that identifier, under the device root; none when not installed.
std::optional<std::filesystem::path> AFInstalledAssistantPluginWithBundleIdentifier(std::string_view bundleIdentifier);

}  // namespace kestros::af

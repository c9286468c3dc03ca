#pragma once

// Localized texts: the server's downloaded strings table first, then the app's own table, then
// the key itself. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr const char* kDABundleIdentifier = "com.quillon.PeltoDiagnostics";
// The app's Application Support folder (device path).
inline constexpr const char* kDAApplicationSupportFolder = "/var/mobile/Library/Application Support";

// <Application Support>/com.quillon.PeltoDiagnostics (resolved under the device root): the app's
// clean-up removes it, so no strings of an earlier run survive.
std::filesystem::path DAApplicationSupportBundleFolder();
// .../com.quillon.PeltoDiagnostics/Localization.bundle
std::filesystem::path DALocalizationBundleFolder();
// .../Localization.bundle/Base.lproj/Localizable.strings: where the localization download puts
// the server's table.
std::filesystem::path DADownloadedStringsTablePath();

// The downloaded table (a dictionary of texts), loaded on the first successful read and then
// kept for the process; none while the file cannot be opened (the next call tries again). A file
// that is not a property list is logged and kept as none.
std::optional<kestros::plist::Value> DADownloadedStringsTable();

// The downloaded text for key (unless it is the key itself), else the app bundle's text in its
// default table, else the key.
std::string DALocalizedString(std::string_view key);
// The app bundle's own text for key, else the key: the fallback where the server's text cannot be
// used as it stands.
std::string DAAppLocalizedString(std::string_view key);

// Where the app's own table comes from: the app bundle (kestros::bundle::Bundle::main()) unless a
// test names a bundle folder.
void DASetAppBundlePathForTesting(std::optional<std::filesystem::path> bundlePath);
// Forgets the cached downloaded table (tests; the singleton reset calls it too).
void DAResetStringsTableForTesting();

}  // namespace diagnostics

#pragma once

// The accessibility preference domain that the settings, the screen reader and the assistive
// services share. It has two files, both of the domain "com.quillon.Accessibility":
// - the wearer's file, <mobile home>/Library/Preferences/com.quillon.Accessibility.plist (user
//   "mobile", any host): what `kestrosctl defaults write com.quillon.Accessibility KEY VALUE`
//   edits, and where every setting but the screen-reader switch is written;
// - the device file, /Library/Preferences/com.quillon.Accessibility.plist (any user): it holds the
//   screen-reader switch ("ScreenReaderEnabled"), which kestros/device/ScreenReader.h owns, and
//   reads as the lower layer of the domain (a key the wearer's file does not hold is looked up
//   there).
// A write to the wearer's file posts "kestros.prefs.changed.com.quillon.Accessibility" (prefs);
// the switch posts its own "com.quillon.accessibility.screenreader".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

inline constexpr const char* kAccessibilityDomain = "com.quillon.Accessibility";
inline constexpr const char* kAccessibilityEnabledKey = "AccessibilityEnabled";

const char* accessibilityDomainName();
// The wearer's file under the device root (absolute path).
std::filesystem::path accessibilityDomainPath();
// The device file (holds the screen-reader switch), absolute under the device root.
std::filesystem::path accessibilityDeviceDomainPath();
// Posted system-wide after every write of the wearer's file, by any process.
std::string accessibilityDomainChangedNotification();

// The value of a key: the wearer's file, else the device file. Re-reads a file that changed.
std::optional<plist::Value> copyAccessibilityValue(std::string_view key);
// Writes the wearer's file at once (no value removes the key) and synchronises.
Status setAccessibilityValue(std::string_view key, std::optional<plist::Value> value);
// Writes pending changes and re-reads the files that changed.
bool synchronizeAccessibilityDomain();

// Reads as the preference layer does: booleans, numbers, and the strings "YES"/"true"/"1"
// (any case), so that a value written with `defaults write` as text still reads as meant.
std::optional<bool> boolValue(const plist::Value& value);
std::optional<int64_t> integerValue(const plist::Value& value);
std::optional<double> doubleValue(const plist::Value& value);

}  // namespace kestros::accessibility

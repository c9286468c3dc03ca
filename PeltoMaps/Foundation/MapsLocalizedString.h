#pragma once

// The app's texts: looked up by key in the main string table of the app's bundle, and the small
// format language of those texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace peltomaps {

// What a missing key reads as, so that a forgotten entry shows on screen instead of a blank.
inline constexpr const char* kMapsLocalizedStringNotFound = "localized string not found";

// The entry of key in the app's "Localizable" table for the preferred languages; "localized
// string not found" when the key is missing or the process has no bundle.
std::string MapsLocalizedString(std::string_view key);

using MapsFormatArgument = std::variant<std::string, int64_t>;

// Fills a format of the string tables: "%@" takes a text, "%ld", "%d", "%li", "%lu" and "%u" take
// an integer, "%1$@" and "%2$ld" name their argument, "%%" is a percent sign. A directive without
// an argument of its kind, or an unknown one, is kept as it stands: table texts never reach a C
// formatting function.
std::string MapsFormat(std::string_view format, const std::vector<MapsFormatArgument>& arguments);

}  // namespace peltomaps

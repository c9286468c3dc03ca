#pragma once

#include <optional>
#include <string_view>

#include "kestros/prefs/UserDefaults.h"

namespace kestros::fitness::detail {

// The fitness preference domain, read afresh on every call.
prefs::UserDefaults& fitnessDefaults();
std::optional<bool> readBool(std::string_view key);
std::optional<int64_t> readInteger(std::string_view key);
// The region of the current locale ("US" for "en_US"), upper case; empty when it has none.
std::string currentRegion();
// Whether the current locale's region measures roads in miles.
bool regionUsesMiles();

}  // namespace kestros::fitness::detail

#pragma once

// The engine's preference domain "com.quillon.Diagnostics" (current user, any host) and its keys.
// Every read synchronises the domain first; a value of the wrong kind reads as the default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr const char* kDAPreferenceDomain = "com.quillon.Diagnostics";

inline constexpr const char* kDAServerKey = "Server";
inline constexpr const char* kDACustomServerURLKey = "CustomServerURL";
inline constexpr const char* kDARelaxTimeoutsKey = "RelaxTimeouts";
inline constexpr const char* kDALogLevelKey = "DALogLevel";
inline constexpr const char* kDAMinimumFreeSystemSpaceKey = "MinimumFreeSystemSpace";
inline constexpr const char* kDAMinimumFreeUserSpaceKey = "MinimumFreeUserSpace";
inline constexpr const char* kDACurrentSessionIDKey = "currentSessionID";
inline constexpr const char* kDAInCurrentSessionKey = "InCurrentSession";

inline constexpr int64_t kDADefaultMinimumFreeSystemSpace = 0;
inline constexpr int64_t kDADefaultMinimumFreeUserSpace = 314572800;  // 300 MiB

// The raw value of a key of the domain (after synchronising it).
std::optional<kestros::plist::Value> DACopyPreference(std::string_view key);
// Stores (or, with none, removes) a key of the domain and synchronises.
bool DASetPreference(std::string_view key, const std::optional<kestros::plist::Value>& value);

// "Server": 0-5, 0 (production) when absent or not a non-negative integer.
uint64_t DAPreferenceServer();
// "CustomServerURL": the text, when it is one.
std::optional<std::string> DAPreferenceCustomServerURL();
// "RelaxTimeouts": NO when absent.
bool DAPreferenceRelaxTimeouts();
// "DALogLevel": 0 when absent.
int64_t DAPreferenceLogLevel();
// The two space keys: a text is read by its leading integer (none reads as 0), a number as an
// unsigned one, anything else gives the default; a negative value counts as 0.
uint64_t DAPreferenceMinimumFreeSystemSpace();
uint64_t DAPreferenceMinimumFreeUserSpace();
// "currentSessionID": the text, when it is one.
std::optional<std::string> DAPreferenceCurrentSessionID();
std::optional<bool> DAPreferenceInCurrentSession();

}  // namespace diagnostics

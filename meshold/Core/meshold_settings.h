#pragma once

// The daemon's settings: one dictionary (the settings file merged with its managed override, as
// the privileged helper returns it) and its 64-bit hash. Until the helper first answers, queries
// see the local settings file read directly (hash 0). Every accessor may be called from any
// thread.

#include <cstdint>
#include <optional>

#include "kestros/qpc/Api.h"

inline constexpr const char* kMesholdSettingsPath = "/Library/Preferences/com.quillon.meshold.plist";
inline constexpr const char* kMesholdManagedSettingsPath =
    "/Library/Managed Preferences/mobile/com.quillon.meshold.plist";
inline constexpr const char* kMesholdSettingsNotification = "com.quillon.meshold.settings";

int64_t meshold_settings_get_int64(const char* key);
int64_t meshold_settings_get_int64_with_default(const char* key, int64_t defaultValue);
bool meshold_settings_get_bool_with_default(const char* key, bool defaultValue);
bool meshold_settings_get_bool(const char* key);
// The value retained for the caller, or null when missing or of another type (no type: any).
kestros::qpc::qpc_object_t meshold_settings_copy_value_of_type(const char* key,
                                                               std::optional<kestros::qpc::qpc_type_t> type);
// The whole dictionary and its hash; null and 0 when there is none.
kestros::qpc::qpc_object_t meshold_settings_copy_all(uint64_t* hash);
// Installs a new dictionary (null is ignored) and applies the log level it carries.
void meshold_settings_changed(const kestros::qpc::qpc_object_t& settings, uint64_t hash);
bool meshold_settings_pipenel_enabled();

// Runs the one-time set-up (the direct read of the local file when nothing is cached). Other
// threads that arrive meanwhile wait until it has ended.
void meshold_settings_init_once();
// Tests: called by the set-up just before it reads the local file.
void meshold_settings_set_direct_read_hook_for_tests(void (*hook)());

#pragma once
// Maintenance requests of the settings API: erasing the daemon's preference file and the
// baseband settings, deleting embedded-SIM user profiles, resetting every component's network
// settings, and reading and writing a fixed set of the daemon's preference keys.
#include <chrono>
#include <string>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace settingserase {
using kestros::qpc::qpc_object_t;

inline constexpr uint32_t kModelSettings = 0x4000;                 // bit 14
inline constexpr uint32_t kModelRegistrationAndSettings = 0x6000;  // bits 13, 14
// Handlers run on the one callback queue: no wait for another component may hold it for ever.
inline constexpr std::chrono::seconds kProfileDeleteTimeout{30};
inline constexpr std::chrono::seconds kNetworkResetTimeout{30};

void registerSettingsEraseRequestHandlers(TVNQpcServer& server);

void eraseTelvanesPreferences(const qpc_object_t& request, qpc_object_t& reply);
void eraseBasebandSettings(const qpc_object_t& request, qpc_object_t& reply);
void eraseAllUserProfiles(const qpc_object_t& request);
void eraseNetworkSettings(const qpc_object_t& request, qpc_object_t& reply);
void preferencesSetValue(const qpc_object_t& request, qpc_object_t& reply);
void preferencesCopyValue(const qpc_object_t& request, qpc_object_t& reply);

// "<wireless home>/Library/Preferences/com.quillon.telvane.plist".
const std::string& getTelvanePreferencesPath();
// Keys that turn verification off or redirect traffic: writable on internal builds only.
bool isSecurityRelevantPreferenceKey(const std::string& key);
}  // namespace settingserase

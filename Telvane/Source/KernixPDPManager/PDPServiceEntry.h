#pragma once
// The persistent cellular service of one host PDP interface in the network preferences: interface
// type "com.quillon.Telvane", device "ip"+(unit+1), the unit's APN under "Setup" (without its
// credentials: they stay in this process), a version, "AllowNetworkAccess" and the proxies.
#include <cstdint>

inline constexpr const char* kPDPInterfaceType = "com.quillon.Telvane";
inline constexpr const char* kAlteredByPreferencesKey = "SettingsHaveBeenAlteredByPreferences";
inline constexpr int32_t kPDPServiceVersion = 20;

enum class PDPServiceWriteMode : int32_t {
    kWhenNeeded = 0,      // construction of the manager
    kAlways = 1,          // store restart, APN list changed
    kUnchangedList = 2,   // APN list rebuilt without changes
};

// False when the preferences cannot be opened, locked, written or committed.
bool writeServiceEntryToSystemConfig(int32_t unit, PDPServiceWriteMode mode, bool isFirst, uint32_t technologyMask);

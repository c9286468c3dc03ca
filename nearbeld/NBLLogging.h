#pragma once

// The daemon's logging set-up: log files in "/var/mobile/Library/Logs/Bluetooth" whose level
// follows "ShouldLog" in the debug domain "com.quillon.nearbeld.debug", read again when the
// configuration profiles change and on every user signal 1.

namespace nearbeld {

inline constexpr const char* kNBLDebugDomain = "com.quillon.nearbeld.debug";
inline constexpr const char* kNBLShouldLogKey = "ShouldLog";
inline constexpr const char* kNBLLogDirectory = "/var/mobile/Library/Logs/Bluetooth";
inline constexpr const char* kNBLProfileListChangedNotification = "com.quillon.managedconfiguration.profilelistchanged";
inline constexpr int kNBLMaxLogFiles = 5;

// Once per process, first thing in main.
void setUpLogging();
// ShouldLog: at most 5 files, "nearbeld logging began", file level 7; else level 5 on an internal
// build and no file logging otherwise. The console level is 3 either way.
void applyLogLevels(bool shouldLog);
// Whether the persistent debug domain holds "ShouldLog" (any value).
bool readShouldLog();
// Forgets the set-up, so that a test's fresh device is watched again.
void NBLResetLoggingForTesting();

}  // namespace nearbeld

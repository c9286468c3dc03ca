#pragma once

// The paired-device preference synchronisation, as programs on the wrist device use it: whether
// the first synchronisation with the phone has completed, and the request to back named keys of a
// preference domain up to the phone. The synchronisation service (not on this machine) hears the
// request as a distributed notification and carries the keys' current values over.

#include <set>
#include <string>

namespace kestros::prefs {

inline constexpr const char* kPairedSyncDomain = "com.quillon.pairedsync";
inline constexpr const char* kPairedSyncInitialSyncCompletedKey = "InitialSyncCompleted";
// System-wide, posted by the service when the first synchronisation has completed.
inline constexpr const char* kPairedSyncInitialSyncCompletedNotification = "com.quillon.pairedsync.initialsynccompleted";
// Distributed; user information {"domain": string, "keys": array of strings}.
inline constexpr const char* kPairedPreferencesBackupNotification = "com.quillon.pairedsync.backupUserDefaults";

bool pairedSyncInitialSyncCompleted();

class PairedPreferencesManager {
public:
    // Failures are not reported: the next request carries the keys again.
    void backupUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys);
};

}  // namespace kestros::prefs

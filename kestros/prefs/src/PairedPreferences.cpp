/*
 * Reads one flag from a defaults domain, and asks for a domain's keys to be backed up by posting a
 * distributed notification. The message carries only the domain name and the key names, not the
 * values. A post that fails is logged at debug level and not reported to the caller.
 */
#include "kestros/prefs/PairedPreferences.h"

#include <vector>

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/UserDefaults.h"

namespace kestros::prefs {

bool pairedSyncInitialSyncCompleted() {
    UserDefaults d(kPairedSyncDomain);
    d.synchronize();
    return d.boolForKey(kPairedSyncInitialSyncCompletedKey);
}

void PairedPreferencesManager::backupUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys) {
    std::vector<plist::Value> names;
    for (auto& k : keys) names.emplace_back(k);
    auto info = plist::Value::dictionary({{"domain", plist::Value(domain)}, {"keys", plist::Value::array(std::move(names))}});
    if (auto s = notify::DistributedCenter::defaultCenter().post(kPairedPreferencesBackupNotification, std::nullopt, info); !s)
        KESTROS_LOG(log::kDebug, "paired preferences: backup of {} not requested: {}", domain, s.error().localizedDescription());
}

}  // namespace kestros::prefs

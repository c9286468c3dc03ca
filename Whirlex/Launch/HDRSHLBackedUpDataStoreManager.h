#pragma once

// Each application's data store, mirrored into the domain "com.quillon.HandrosSystemShell.
// ApplicationStateBackup" that the paired-device preference sync carries to the phone; after the
// first sync the backed-up values are written back. Values from the phone are decoded only as plain
// property lists (archives of plain values), at most kMaxRestoredEntryBytes each, and only for
// installed applications; a bad entry is skipped.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace whirlex {

inline constexpr const char* kHDRSHLBackupDomain = "com.quillon.HandrosSystemShell.ApplicationStateBackup";
inline constexpr const char* kHDRSHLBackupKey = "HDRSHLBackedUpDataStoreKey";
inline constexpr const char* kHDRSHLApplicationStateBackupChangedNotification =
    "HDRSHLApplicationStateBackupChangedNotification";
inline constexpr const char* kHDRSHLApplicationStateRestoredNotification = "HDRSHLApplicationStateRestoredNotification";
// The user-notification framework's key of an application's scheduled local notifications.
inline constexpr const char* kHDRSHLLocalNotificationsStoreKey = "UNScheduledLocalNotifications";
inline constexpr size_t kMaxRestoredEntryBytes = 256 * 1024;

// The platform's per-application data store: a property-list file per application.
class WLXApplicationDataStore {
public:
    explicit WLXApplicationDataStore(std::string bundleID);
    std::optional<kestros::plist::Value> objectForKey(const std::string& key) const;
    void setObject(const kestros::plist::Value& value, const std::string& key);
    void removeObject(const std::string& key);
    void removeAllObjects();

private:
    kestros::plist::Value load() const;
    void save(const kestros::plist::Value& v);
    std::string bundleID_;
};

// The paired-device preference sync, as far as the store uses it.
struct WLXPairedSync {
    std::function<bool()> initialSyncCompleted;
    std::function<void(const std::string& domain, const std::set<std::string>& keys)> backup;
    std::function<bool(const std::string& bundleID)> isInstalled;
    std::function<void(const std::string& bundleID, const kestros::plist::Value& notifications)> scheduleLocalNotifications;
};

class HDRSHLBackedUpDataStore {
public:
    static std::unique_ptr<HDRSHLBackedUpDataStore> storeForApplication(const std::string& bundleID);
    explicit HDRSHLBackedUpDataStore(std::string bundleID) : bundleID_(bundleID), store_(std::move(bundleID)) {}

    // The applications that have a data store.
    static std::vector<std::string> applicationsWithAvailableStores();

    std::optional<kestros::plist::Value> objectForKey(const std::string& key) const { return store_.objectForKey(key); }
    void objectForKey(const std::string& key, const std::function<void(std::optional<kestros::plist::Value>)>& result) const {
        if (result) result(objectForKey(key));
    }
    // The value only when it is of the type.
    std::optional<kestros::plist::Value> safeObjectForKey(const std::string& key, kestros::plist::Type type) const;
    // A value written with setArchivedObject, unarchived (none when absent or not a decodable archive).
    std::optional<kestros::plist::Value> archivedObjectForKey(const std::string& key) const;
    std::optional<kestros::plist::Value> safeArchivedObjectForKey(const std::string& key, kestros::plist::Type type) const;
    void setObject(const kestros::plist::Value& value, const std::string& key);
    // An archived value: kept archived in the backup.
    void setArchivedObject(const kestros::plist::Value& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();

private:
    std::string bundleID_;
    WLXApplicationDataStore store_;
};

class HDRSHLBackedUpDataStoreManager : public WLXSharedComponent<HDRSHLBackedUpDataStoreManager> {
public:
    static constexpr const char* kComponentName = "HDRSHLBackedUpDataStoreManager";
    static void setPairedSync(WLXPairedSync sync);
    ~HDRSHLBackedUpDataStoreManager();

    void setObject(const kestros::plist::Value& value, const std::string& key, const std::string& bundleID, bool archived);
    void removeObjectForKey(const std::string& key, const std::string& bundleID);
    void removeAllObjectsForApplication(const std::string& bundleID);
    // Writes the synchronised backup back into the stores.
    void restore();
    // The in-memory backup, read on the queue.
    kestros::plist::Value data();

private:
    friend class WLXSharedComponent<HDRSHLBackedUpDataStoreManager>;
    HDRSHLBackedUpDataStoreManager();
    void didCreate();
    void applicationStateChanged();
    void backup();

    kestros::dispatch::QueuePtr queue_;
    std::map<std::string, std::map<std::string, kestros::plist::Value>> data_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool observingInitialSync_ = false;
};

}  // namespace whirlex

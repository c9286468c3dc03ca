/*
 * Keeps a property-list store per application and copies its writes into a preferences domain that
 * the paired-device sync carries. A write through HDRSHLBackedUpDataStore goes first to the
 * application's file and then, asynchronously, to the manager's in-memory map, which is written
 * out whole once the first sync is done. In the other direction, a backup-changed or first-sync
 * notification makes the manager read the domain and write its entries back through the same store
 * methods. After didCreate the map is touched only on the manager's serial queue, while the
 * pairing callbacks sit behind a separate mutex.
 */
#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;
using plist::Value;

namespace {
// Guards gSync, which setPairedSync can replace while the manager's queue is reading it.
std::mutex gSyncMutex;
WLXPairedSync gSync;
// Returns a copy, so the callbacks run after the lock is released and may themselves call
// setPairedSync.
WLXPairedSync sync() {
    std::lock_guard lock(gSyncMutex);
    return gSync;
}
constexpr const char* kInitialSyncCompletedNotification = prefs::kPairedSyncInitialSyncCompletedNotification;
// The platform's answers where the start-up set none.
bool initialSyncCompleted(const WLXPairedSync& s) {
    return s.initialSyncCompleted ? s.initialSyncCompleted() : prefs::pairedSyncInitialSyncCompleted();
}
std::filesystem::path storePath(const std::string& bundleID) {
    return root::path("/var/mobile/Library/ApplicationDataStores/" + bundleID + ".plist");
}
}  // namespace

WLXApplicationDataStore::WLXApplicationDataStore(std::string bundleID) : bundleID_(std::move(bundleID)) {}

Value WLXApplicationDataStore::load() const {
    // The bundle ID becomes part of a path, so one that is not a plain file name reads as an empty
    // store, and save ignores it.
    if (!bundle::isPlainFileName(bundleID_)) return Value::dictionary({});
    auto v = plist::readFile(storePath(bundleID_));
    // A file that cannot be read, or whose top level is not a dictionary, also reads as empty, so
    // callers have no error case to handle.
    return v && v->isDictionary() ? *v : Value::dictionary({});
}

void WLXApplicationDataStore::save(const Value& v) {
    if (!bundle::isPlainFileName(bundleID_)) return;
    std::error_code ec;
    // Creates the folder when the first store is written. Neither a failure here nor one in the
    // write is reported to the caller.
    std::filesystem::create_directories(storePath(bundleID_).parent_path(), ec);
    (void)plist::writeFile(storePath(bundleID_), v, plist::Format::Binary);
}

std::optional<Value> WLXApplicationDataStore::objectForKey(const std::string& key) const {
    auto d = load();
    if (const Value* v = d.get(key)) return *v;
    return std::nullopt;
}

// Rewrites the whole file: entries under other keys are copied and the new one goes at the end, so
// the key occurs once even when it replaces an old value.
void WLXApplicationDataStore::setObject(const Value& value, const std::string& key) {
    std::vector<plist::Entry> entries;
    const Value current = load();
    for (auto& e : current.entries())
        if (e.first != key) entries.push_back(e);
    entries.emplace_back(key, value);
    save(Value::dictionary(std::move(entries)));
}

void WLXApplicationDataStore::removeObject(const std::string& key) {
    std::vector<plist::Entry> entries;
    const Value current = load();
    for (auto& e : current.entries())
        if (e.first != key) entries.push_back(e);
    save(Value::dictionary(std::move(entries)));
}

// Writes an empty dictionary instead of deleting the file, so applicationsWithAvailableStores
// still lists the application.
void WLXApplicationDataStore::removeAllObjects() { save(Value::dictionary({})); }

std::unique_ptr<HDRSHLBackedUpDataStore> HDRSHLBackedUpDataStore::storeForApplication(const std::string& bundleID) {
    return std::make_unique<HDRSHLBackedUpDataStore>(bundleID);
}

std::vector<std::string> HDRSHLBackedUpDataStore::applicationsWithAvailableStores() {
    std::vector<std::string> out;
    std::error_code ec;
    // The "x" is a throwaway name, used to get at the folder that storePath puts the files in.
    auto folder = storePath("x").parent_path();
    // Iterates with an error code, so a missing folder gives an empty list instead of an
    // exception. stem() drops just the last extension: com.example.lunch.plist gives
    // com.example.lunch.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".plist") out.push_back(it->path().stem().string());
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Value> HDRSHLBackedUpDataStore::safeObjectForKey(const std::string& key, plist::Type type) const {
    auto v = objectForKey(key);
    if (!v || v->type() != type) return std::nullopt;
    return v;
}

std::optional<Value> HDRSHLBackedUpDataStore::archivedObjectForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->isData()) return std::nullopt;
    auto value = plist::unarchiveValue(std::span<const uint8_t>(v->dataValue()));
    if (!value) return std::nullopt;
    return *value;
}

// Compares the type of the unarchived value. safeObjectForKey would see the archive itself, which
// is data whatever was put into it.
std::optional<Value> HDRSHLBackedUpDataStore::safeArchivedObjectForKey(const std::string& key, plist::Type type) const {
    auto v = archivedObjectForKey(key);
    if (!v || v->type() != type) return std::nullopt;
    return v;
}

// The file is handled before this returns, while the backup entry follows later on the manager's
// queue.
void HDRSHLBackedUpDataStore::setObject(const Value& value, const std::string& key) {
    store_.setObject(value, key);
    HDRSHLBackedUpDataStoreManager::sharedInstance()->setObject(value, key, bundleID_, false);
}

void HDRSHLBackedUpDataStore::setArchivedObject(const Value& value, const std::string& key) {
    auto archive = plist::archivedData(value);
    // A value that cannot be archived changes neither the store nor the backup.
    if (!archive) return;
    store_.setObject(Value::data(*archive), key);
    // The flag tells restore to unarchive these bytes before it stores them again.
    HDRSHLBackedUpDataStoreManager::sharedInstance()->setObject(Value::data(*archive), key, bundleID_, true);
}

void HDRSHLBackedUpDataStore::removeObjectForKey(const std::string& key) {
    store_.removeObject(key);
    HDRSHLBackedUpDataStoreManager::sharedInstance()->removeObjectForKey(key, bundleID_);
}

void HDRSHLBackedUpDataStore::removeAllObjects() {
    store_.removeAllObjects();
    HDRSHLBackedUpDataStoreManager::sharedInstance()->removeAllObjectsForApplication(bundleID_);
}

void HDRSHLBackedUpDataStoreManager::setPairedSync(WLXPairedSync s) {
    static std::once_flag once;
    // The reset is registered once, however often the callbacks are replaced.
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard lock(gSyncMutex);
            gSync = {};
        });
    });
    std::lock_guard lock(gSyncMutex);
    gSync = std::move(s);
}

HDRSHLBackedUpDataStoreManager::HDRSHLBackedUpDataStoreManager()
    : queue_(dispatch::Queue::createSerial("com.quillon.HandrosSystemShell.HDRSHLBackedUpDataStoreManager")) {}

HDRSHLBackedUpDataStoreManager::~HDRSHLBackedUpDataStoreManager() {
    // Goes first: queued blocks and notification callbacks test this pointer and return once it is
    // gone.
    alive_.reset();
    notify::SystemCenter::shared().removeObserver(this, kHDRSHLApplicationStateBackupChangedNotification);
    notify::SystemCenter::shared().removeObserver(this, kInitialSyncCompletedNotification);
}

void HDRSHLBackedUpDataStoreManager::didCreate() {
    prefs::UserDefaults domain(kHDRSHLBackupDomain);
    // Loads the last saved backup into the map. Because backup writes the whole map, starting
    // empty would drop the entries of earlier runs at the next change.
    if (auto stored = domain.objectForKey(kHDRSHLBackupKey); stored && stored->isDictionary())
        for (auto& [bundleID, entries] : stored->entries())
            for (auto& [key, entry] : entries.entries()) data_[bundleID][key] = entry;
    std::weak_ptr<bool> alive = alive_;
    auto run = [alive](const std::string&) {
        if (!alive.lock()) return;
        HDRSHLBackedUpDataStoreManager::sharedInstance()->restore();
    };
    notify::SystemCenter::shared().addObserver(this, kHDRSHLApplicationStateBackupChangedNotification, run);
    notify::SystemCenter::shared().addObserver(this, kInitialSyncCompletedNotification, run);
    observingInitialSync_ = true;
    // With the first sync already done, the stores are announced as restored straight away,
    // without running restore.
    if (initialSyncCompleted(sync())) notify::NotificationCenter::defaultCenter().post(kHDRSHLApplicationStateRestoredNotification);
}

void HDRSHLBackedUpDataStoreManager::setObject(const Value& value, const std::string& key, const std::string& bundleID,
                                               bool archived) {
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, value, key, bundleID, archived] {
        if (!alive.lock()) return;
        // restore reads the same two fields back; "archived" tells it whether "object" holds an
        // archive or a plain value.
        data_[bundleID][key] = Value::dictionary({{"object", value}, {"archived", Value(archived)}});
        applicationStateChanged();
    });
}

void HDRSHLBackedUpDataStoreManager::removeObjectForKey(const std::string& key, const std::string& bundleID) {
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, key, bundleID] {
        if (!alive.lock()) return;
        // Removing the last key leaves an empty dictionary for the application in the backup,
        // whereas removeAllObjectsForApplication drops the application itself.
        if (auto it = data_.find(bundleID); it != data_.end()) it->second.erase(key);
        applicationStateChanged();
    });
}

void HDRSHLBackedUpDataStoreManager::removeAllObjectsForApplication(const std::string& bundleID) {
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, bundleID] {
        if (!alive.lock()) return;
        data_.erase(bundleID);
        applicationStateChanged();
    });
}

void HDRSHLBackedUpDataStoreManager::applicationStateChanged() {
    // Until the first sync is done a change stays in data_. The next change after the sync carries
    // it along, as backup writes the whole map.
    if (initialSyncCompleted(sync())) backup();
}

Value HDRSHLBackedUpDataStoreManager::data() {
    // Waits on the serial queue, so the result includes writes queued earlier. Do not call this
    // from a block on that queue, which would then wait for itself.
    return queue_->syncValue([&] {
        std::vector<plist::Entry> apps;
        for (auto& [bundleID, entries] : data_) {
            std::vector<plist::Entry> e(entries.begin(), entries.end());
            apps.emplace_back(bundleID, Value::dictionary(std::move(e)));
        }
        return Value::dictionary(std::move(apps));
    });
}

// Runs on the queue already, by way of applicationStateChanged, so it reads data_ directly instead
// of through data().
void HDRSHLBackedUpDataStoreManager::backup() {
    std::vector<plist::Entry> apps;
    for (auto& [bundleID, entries] : data_) {
        std::vector<plist::Entry> e(entries.begin(), entries.end());
        apps.emplace_back(bundleID, Value::dictionary(std::move(e)));
    }
    prefs::UserDefaults domain(kHDRSHLBackupDomain);
    domain.setObject(Value::dictionary(std::move(apps)), kHDRSHLBackupKey);
    if (auto s = sync(); s.backup) s.backup(kHDRSHLBackupDomain, {kHDRSHLBackupKey});
    else prefs::PairedPreferencesManager().backupUserDefaultsDomain(kHDRSHLBackupDomain, {kHDRSHLBackupKey});
    domain.synchronize();
}

void HDRSHLBackedUpDataStoreManager::restore() {
    // The first restore, whichever notification caused it, ends the wait for the first sync; the
    // observer for later backup changes stays.
    if (observingInitialSync_) {
        notify::SystemCenter::shared().removeObserver(this, kInitialSyncCompletedNotification);
        observingInitialSync_ = false;
    }
    prefs::UserDefaults domain(kHDRSHLBackupDomain);
    domain.synchronize();
    auto stored = domain.objectForKey(kHDRSHLBackupKey);
    auto s = sync();
    if (stored && stored->isDictionary()) {
        for (auto& [bundleID, entries] : stored->entries()) {
            // Values from the phone go only into applications that are installed here.
            if (!bundle::isPlainFileName(bundleID) || !entries.isDictionary()) continue;
            // Without an isInstalled callback nothing is written back, since no application can be
            // confirmed as installed.
            if (!s.isInstalled || !s.isInstalled(bundleID)) continue;
            // Writing through this store also queues each restored entry into data_, so the map
            // follows what was put into the files.
            auto store = HDRSHLBackedUpDataStore::storeForApplication(bundleID);
            for (auto& [key, entry] : entries.entries()) {
                const Value* object = entry.get("object");
                if (!object) continue;
                bool archived = entry.getBool("archived").value_or(false);
                // The notifications entry is treated as an archive even when its flag is absent or
                // false.
                if (key == kHDRSHLLocalNotificationsStoreKey || archived) {
                    // The size is tested before decoding: 262144 bytes are accepted, 262145 are
                    // skipped. The continue drops this one entry and the loop goes on with the
                    // next.
                    if (!object->isData() || object->dataValue().size() > kMaxRestoredEntryBytes) continue;
                    auto value = plist::unarchiveValue(std::span<const uint8_t>(object->dataValue()));
                    if (!value) {
                        KESTROS_LOG(log::kNotice, "Skipping the backed-up entry {} of {}: {}", key, bundleID,
                                    value.error().localizedDescription());
                        continue;
                    }
                    if (key == kHDRSHLLocalNotificationsStoreKey) {
                        if (s.scheduleLocalNotifications) s.scheduleLocalNotifications(bundleID, *value);
                        else if (!usernotif::LocalNotificationScheduler(bundleID).setScheduledLocalNotifications(*value))
                            KESTROS_LOG(log::kNotice, "Skipping the backed-up local notifications of {}", bundleID);
                    } else {
                        // Archives the decoded value anew, so the file holds data that
                        // archivedObjectForKey can read.
                        store->setArchivedObject(*value, key);
                    }
                } else {
                    store->setObject(*object, key);
                }
            }
        }
    }
    // Posted even when the domain held no backup, so listeners hear that the attempt is over.
    notify::NotificationCenter::defaultCenter().post(kHDRSHLApplicationStateRestoredNotification);
}

}  // namespace whirlex

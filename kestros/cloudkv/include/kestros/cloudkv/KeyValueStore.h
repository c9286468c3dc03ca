#pragma once
// The cloud key-value store of the user's account, simulated by a property-list file that every
// device of the account shares: each process writes its changes into the file at synchronize and
// learns what the others wrote, which it reports to its observers as an external change (reason
// 0 and the changed keys). Instances of one file in one process see each other's writes at once;
// other processes see them when their watcher notices the file change.
//
// The default store's file is named by KESTROS_CLOUD_KVS or the "StorePath" key of the root's
// /Library/Preferences/com.quillon.kestros.cloudkv.plist; otherwise it lives in the device root
// (/var/mobile/Library/CloudKV/store.plist) and is this device's alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::cloudkv {

// Keys of a change notification's user information.
inline constexpr char kChangeReasonKey[] = "ChangeReasonKey";  // integer
inline constexpr char kChangedKeysKey[] = "ChangedKeysKey";    // array of keys
enum ChangeReason : int64_t {
    kServerChange = 0,
    kInitialSyncChange = 1,
    kQuotaViolationChange = 2,
    kAccountChange = 3,
};
// A store value larger than this is refused (the real store's per-key limit).
inline constexpr size_t kMaxValueBytes = 1024 * 1024;

class KeyValueStore : public std::enable_shared_from_this<KeyValueStore> {
public:
    static std::shared_ptr<KeyValueStore> defaultStore();
    // A store on its own file (a test's two devices open the same file).
    static std::shared_ptr<KeyValueStore> open(std::filesystem::path file);
    ~KeyValueStore();

    const std::filesystem::path& file() const;

    // The content as this device sees it, its unsynchronised changes included.
    plist::Value dictionaryRepresentation() const;
    std::optional<plist::Value> objectForKey(const std::string& key) const;
    // False for an empty key or a value over kMaxValueBytes.
    bool setObject(const std::string& key, const plist::Value& value);
    void removeObject(const std::string& key);
    // Writes this device's changes and reads the others'; false when the file cannot be written.
    bool synchronize();

    // Called with the user information of each external change, on the thread that found it.
    using Observer = std::function<void(const plist::Value& userInfo)>;
    int addObserver(Observer observer);
    int addIdentityObserver(std::function<void()> observer);
    void removeObserver(int token);

    // Re-reads the file now and reports what others changed.
    void checkForExternalChanges();
    // For tests and the device simulator: a change notification as given (any user information),
    // and an account change.
    void postChange(const plist::Value& userInfo);
    void postIdentityChange();

    struct Impl;

private:
    KeyValueStore();
    // Tells observers how others changed the file since it was last seen, then takes adopt as seen.
    void reportChanges(const plist::Value& others, const plist::Value& adopt);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::cloudkv

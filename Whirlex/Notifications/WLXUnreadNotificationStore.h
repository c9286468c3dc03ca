#pragma once

// Whether the wearer has seen each listed bulletin, and the one has-unread flag that the clock
// face shows. `WLXUnreadNotificationStore` answers from memory and owns the flag;
// `WLXUnreadNotificationPersistentStore` mirrors every change into "UnreadBulletinStore.sqlitedb"
// so that unread marks survive a restart. The list model is the only client and the delegate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Whirlex/Notifications/WLXBulletinKey.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"

namespace whirlex {

inline constexpr const char* kWLXUnreadBulletinStoreDirectory = "/var/mobile/Library/Whirlex/";
inline constexpr const char* kWLXUnreadBulletinStoreFileName = "UnreadBulletinStore.sqlitedb";

// Title ^ subtitle ^ message, each by a string hash that gives the same value in every run (it
// is stored and compared across restarts); an empty text counts as 0.
uint32_t WLXBulletinContentHash(const kestros::postrel::PSTBulletin& bulletin);
uint32_t WLXStableStringHash(const std::string& text);

struct WLXUnreadNotificationStoreItem {
    static std::shared_ptr<WLXUnreadNotificationStoreItem> withBulletin(const kestros::postrel::PSTBulletin& bulletin);

    WLXBulletinKey bulletinKey;
    // Seconds since 1970-01-01 00:00:00 UTC (the file keeps seconds since 2001).
    double date = 0;
    bool unread = true;
    uint32_t bulletinContentHash = 0;
    bool clearable = false;
    // Absent for records read from the file.
    std::optional<std::string> bulletinID;

    std::string description() const;
};
using WLXUnreadNotificationStoreItemPtr = std::shared_ptr<WLXUnreadNotificationStoreItem>;

class WLXUnreadNotificationPersistentStore {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.WLXUnreadNotificationPersistentStoreQueue";
    static constexpr const char* kCreateTable =
        "create table if not exists UnreadNotificationItems (publisherBulletinID TEXT,sectionID TEXT,date REAL,"
        "isUnread INTEGER,bulletinContentHash INT,isClearable INTEGER,PRIMARY KEY (publisherBulletinID, sectionID));";

    // Null (logged) when no file can be had; a file that is no usable store is made anew.
    static std::shared_ptr<WLXUnreadNotificationPersistentStore> create(const std::filesystem::path& directory,
                                                                        const std::string& fileName);
    ~WLXUnreadNotificationPersistentStore();

    // Writes are queued and return at once; reads wait for the writes before them.
    void insertOrReplaceItem(const WLXUnreadNotificationStoreItem& item);
    void markItemAsRead(const WLXUnreadNotificationStoreItem& item) { insertOrReplaceItem(item); }
    void markAllItemsAsRead();
    void removeItemForKey(const WLXBulletinKey& key);
    void clearItemsBeforeDate(double date);
    std::vector<WLXUnreadNotificationStoreItemPtr> existingItemsOnOrAfterDate(std::optional<double> date);
    WLXUnreadNotificationStoreItemPtr existingItemForKey(const WLXBulletinKey& key);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    struct Sql;
    WLXUnreadNotificationPersistentStore() = default;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<Sql> sql_;
};

class WLXUnreadNotificationStore;

class WLXUnreadNotificationStoreDelegate {
public:
    virtual ~WLXUnreadNotificationStoreDelegate() = default;
    // On the store's queue, outside the flag's lock.
    virtual void unreadNotificationStoreDidChangeStatus(WLXUnreadNotificationStore& store) = 0;
};

class WLXUnreadNotificationStore {
public:
    static constexpr const char* kQueueLabel = "whirlex.unreadNotificationStore";

    // On the device's "/var/mobile/Library/Whirlex/" "UnreadBulletinStore.sqlitedb".
    static std::shared_ptr<WLXUnreadNotificationStore> defaultStore();
    static std::shared_ptr<WLXUnreadNotificationStore> create(const std::filesystem::path& directory,
                                                              const std::string& fileName);

    // Any thread.
    bool hasUnreadNotifications() const;

    // The rest waits for the store's queue.
    bool hasReadStateForBulletin(const kestros::postrel::PSTBulletin& bulletin);
    bool isBulletinUnread(const kestros::postrel::PSTBulletin& bulletin);
    void addUnreadBulletin(const kestros::postrel::PSTBulletin& bulletin);
    void addUnreadBulletinIfExists(const kestros::postrel::PSTBulletin& bulletin);
    void markBulletinAsRead(const kestros::postrel::PSTBulletin& bulletin);
    void markAllBulletinsAsRead();
    void removeBulletin(const kestros::postrel::PSTBulletin& bulletin);
    void removeBulletinWithID(const std::string& bulletinID);
    void clearBulletinsBeforeDate(double date);

    void setDelegate(std::weak_ptr<WLXUnreadNotificationStoreDelegate> delegate);
    const std::shared_ptr<WLXUnreadNotificationPersistentStore>& persistentStore() const { return persistentStore_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    using Item = WLXUnreadNotificationStoreItemPtr;
    WLXUnreadNotificationStore() = default;
    Item existingItemForBulletin(const kestros::postrel::PSTBulletin& bulletin);
    void removeItemWithKey(const std::optional<WLXBulletinKey>& key);
    void calculateUnreadStatus();
    void setHasUnreadNotifications(bool value);

    mutable std::mutex unreadNotificationFlagLock_;
    bool hasUnreadNotifications_ = false;
    std::weak_ptr<WLXUnreadNotificationStoreDelegate> delegate_;
    kestros::dispatch::QueuePtr queue_;
    std::unordered_map<WLXBulletinKey, Item> sessionBulletins_;
    std::unordered_map<WLXBulletinKey, Item> preloadedPersistentBulletins_;
    std::shared_ptr<WLXUnreadNotificationPersistentStore> persistentStore_;
};

}  // namespace whirlex

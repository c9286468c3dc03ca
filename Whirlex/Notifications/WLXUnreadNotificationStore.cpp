#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXNotificationCenterRootQueue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
using kestros::postrel::PSTBulletin;
using kestros::sqlite::Database;
using kestros::sqlite::Statement;
using Item = WLXUnreadNotificationStoreItem;
using ItemPtr = WLXUnreadNotificationStoreItemPtr;

namespace {

using kestros::Status;

// "[WLXUnreadNotificationStore] " lines; the persistent store's own lines.
constexpr uint64_t kStoreCategory = kestros::wlx::WLXLogCategory::kNotificationCenter;
constexpr uint64_t kPersistentCategory = kestros::wlx::WLXLogCategory::kNotificationCenter;
constexpr uint64_t kDirectoryCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

constexpr const char* kStatements[] = {
    "insert or replace into UnreadNotificationItems values ( ?, ?, ?, ?, ?, ?);",
    "delete from UnreadNotificationItems where publisherBulletinID== ? and sectionID == ?;",
    "update UnreadNotificationItems set isUnread = 0;",
    "delete from UnreadNotificationItems where isClearable == 1 and date < ?;",
    "select 1 from UnreadNotificationItems where isUnread==1;",
    "select * from UnreadNotificationItems where publisherBulletinID== ? and sectionID == ?;",
    "select * from UnreadNotificationItems where date >= ?;",
};
enum { kUpdate, kRemove, kMarkAllAsRead, kClearBeforeDate, kHasUnread, kFetch, kFetchAfterDate };

constexpr double kObsoletionSeconds = 86400;

// Absent key parts are written, deleted and looked up as empty text alike.
std::optional<std::string> orEmpty(const std::optional<std::string>& s) { return s.value_or(""); }

Status setUpTable(Database& db) {
    auto create = db.prepare(WLXUnreadNotificationPersistentStore::kCreateTable);
    if (!create) {
        WLXLOG(kPersistentCategory, 3, "SQL not understood:\n{}", WLXUnreadNotificationPersistentStore::kCreateTable);
        return create.error();
    }
    if (create->step() != kestros::sqlite::kDone) return db.error("create UnreadNotificationItems");
    auto columns = db.tableColumns("UnreadNotificationItems");
    if (!columns) return columns.error();
    auto has = [&](const char* name) { return std::find(columns->begin(), columns->end(), name) != columns->end(); };
    for (const char* name : {"publisherBulletinID", "sectionID", "date", "isUnread", "bulletinContentHash"}) {
        if (!has(name))
            return kestros::Error(kestros::sqlite::kErrorDomain, 1,
                                  "UnreadNotificationItems belongs to another program (no " + std::string(name) + ")");
    }
    // The exact name: a column whose name is a prefix of it is another column.
    if (!has("isClearable")) {
        const char* alter = "ALTER TABLE UnreadNotificationItems ADD COLUMN isClearable INTEGER;";
        if (Status s = db.exec(alter); !s) WLXLOG(kPersistentCategory, 3, "SQL not understood:\n{}", alter);
    }
    // The statements take the columns by position: a table they do not fit is another program's.
    for (const char* text : kStatements) {
        if (auto s = db.prepare(text); !s) return s.error();
    }
    return {};
}

}  // namespace

uint32_t WLXStableStringHash(const std::string& text) {
    // FNV-1a over the UTF-8 bytes.
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

uint32_t WLXBulletinContentHash(const PSTBulletin& b) {
    auto part = [](const std::string& s) { return s.empty() ? 0u : WLXStableStringHash(s); };
    return part(b.title) ^ part(b.subtitle) ^ part(b.message);
}

ItemPtr WLXUnreadNotificationStoreItem::withBulletin(const PSTBulletin& bulletin) {
    auto item = std::make_shared<Item>();
    item->bulletinKey = WLXBulletinKey::bulletinKeyWithBulletin(bulletin);
    item->date = WLXBulletinDateOrRecencyDate(bulletin).value_or(0);
    item->unread = true;
    item->bulletinContentHash = WLXBulletinContentHash(bulletin);
    item->clearable = bulletin.clearable;
    item->bulletinID = bulletin.bulletinID;
    return item;
}

std::string WLXUnreadNotificationStoreItem::description() const {
    return fmt::format("<WLXUnreadNotificationStoreItem {}; sectionID = {}; publisherMatchID = {}; unread = {}; date = {:.0f}; "
                       "bulletinContentHash = {}; clearable = {}>",
                       static_cast<const void*>(this), bulletinKey.sectionID().value_or("(null)"),
                       bulletinKey.publisherMatchID().value_or("(null)"), unread ? "YES" : "NO", date,
                       bulletinContentHash, clearable ? "YES" : "NO");
}

// ---- persistent store -----------------------------------------------------------------------

struct WLXUnreadNotificationPersistentStore::Sql {
    std::unique_ptr<Database> db;
    std::vector<Statement> statements;

    Statement& at(int i) { return statements[size_t(i)]; }
    void run(int i) {
        (void)at(i).step();
        at(i).reset();
    }
    ItemPtr row(Statement& s) {
        auto match = s.columnText(0), section = s.columnText(1);
        if (!match && !section) return nullptr;
        auto item = std::make_shared<Item>();
        item->bulletinKey = WLXBulletinKey(section, match);
        item->date = kestros::time::unixFromAbsoluteTime(s.columnDouble(2));
        item->unread = s.columnInt(3) != 0;
        item->bulletinContentHash = uint32_t(int32_t(s.columnInt(4)));
        item->clearable = !s.columnIsNull(5) && s.columnInt(5) != 0;
        return item;
    }
};

std::shared_ptr<WLXUnreadNotificationPersistentStore> WLXUnreadNotificationPersistentStore::create(
    const fs::path& directory, const std::string& fileName) {
    std::shared_ptr<WLXUnreadNotificationPersistentStore> store(new WLXUnreadNotificationPersistentStore());
    store->queue_ = WLXNotificationCenterRootQueue::createQueueWithLabel(kQueueLabel);
    store->sql_ = std::make_shared<Sql>();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        WLXLOG(kDirectoryCategory, 3, "Error creating Whirlex directory: {}", ec.message());
        return nullptr;
    }
    const fs::path file = directory / fileName;
    std::string recreated;
    auto db = Database::openOrRecreate(file, setUpTable, &recreated);
    if (!recreated.empty())
        KESTROS_LOG(kestros::log::kErr, "Whirlex: the unread bulletin store {} was unusable ({}); it was made anew",
                    file.string(), recreated);
    if (!db) {
        WLXLOG(kPersistentCategory, 3, "Couldn't open unread bulletin store database at path {} - error code {}",
               directory.string(), db.error().code());
        return nullptr;
    }
    store->sql_->db = std::move(*db);
    for (const char* text : kStatements) {
        auto s = store->sql_->db->prepare(text);
        if (!s) {
            WLXLOG(kPersistentCategory, 3, "Sqlite statement prepare failed for \"{}\"", text);
            return nullptr;
        }
        store->sql_->statements.push_back(std::move(*s));
    }
    return store;
}

WLXUnreadNotificationPersistentStore::~WLXUnreadNotificationPersistentStore() {
    // Closed on its queue, after the writes queued before.
    if (queue_) queue_->async([sql = std::move(sql_)]() mutable { sql.reset(); });
}

void WLXUnreadNotificationPersistentStore::insertOrReplaceItem(const Item& item) {
    queue_->async([sql = sql_, item] {
        Statement& s = sql->at(kUpdate);
        s.bindText(1, orEmpty(item.bulletinKey.publisherMatchID()))
            .bindText(2, orEmpty(item.bulletinKey.sectionID()))
            .bindDouble(3, kestros::time::absoluteTimeFromUnix(item.date))
            .bindInt(4, item.unread ? 1 : 0)
            .bindInt(5, int32_t(item.bulletinContentHash))
            .bindInt(6, item.clearable ? 1 : 0);
        sql->run(kUpdate);
    });
}

void WLXUnreadNotificationPersistentStore::markAllItemsAsRead() {
    queue_->async([sql = sql_] { sql->run(kMarkAllAsRead); });
}

void WLXUnreadNotificationPersistentStore::removeItemForKey(const WLXBulletinKey& key) {
    queue_->async([sql = sql_, key] {
        sql->at(kRemove).bindText(1, orEmpty(key.publisherMatchID())).bindText(2, orEmpty(key.sectionID()));
        sql->run(kRemove);
    });
}

void WLXUnreadNotificationPersistentStore::clearItemsBeforeDate(double date) {
    queue_->async([sql = sql_, date] {
        sql->at(kClearBeforeDate).bindDouble(1, kestros::time::absoluteTimeFromUnix(date));
        sql->run(kClearBeforeDate);
    });
}

std::vector<ItemPtr> WLXUnreadNotificationPersistentStore::existingItemsOnOrAfterDate(std::optional<double> date) {
    std::vector<ItemPtr> items;
    if (!date) return items;
    queue_->sync([&] {
        Statement& s = sql_->at(kFetchAfterDate);
        s.bindDouble(1, kestros::time::absoluteTimeFromUnix(*date));
        while (s.step() == kestros::sqlite::kRow)
            if (auto item = sql_->row(s)) items.push_back(item);
        s.reset();
    });
    return items;
}

ItemPtr WLXUnreadNotificationPersistentStore::existingItemForKey(const WLXBulletinKey& key) {
    ItemPtr item;
    queue_->sync([&] {
        Statement& s = sql_->at(kFetch);
        s.bindText(1, orEmpty(key.publisherMatchID())).bindText(2, orEmpty(key.sectionID()));
        if (s.step() == kestros::sqlite::kRow) {
            item = sql_->row(s);
            if (item) item->bulletinKey = key;
        }
        s.reset();
    });
    return item;
}

// ---- in-memory store ------------------------------------------------------------------------

std::shared_ptr<WLXUnreadNotificationStore> WLXUnreadNotificationStore::defaultStore() {
    return create(kestros::root::path(kWLXUnreadBulletinStoreDirectory), kWLXUnreadBulletinStoreFileName);
}

std::shared_ptr<WLXUnreadNotificationStore> WLXUnreadNotificationStore::create(const fs::path& directory,
                                                                               const std::string& fileName) {
    std::shared_ptr<WLXUnreadNotificationStore> store(new WLXUnreadNotificationStore());
    store->persistentStore_ = WLXUnreadNotificationPersistentStore::create(directory, fileName);
    if (!store->persistentStore_)
        KESTROS_LOG(kestros::log::kErr,
                    "Whirlex: the unread bulletin store in {} cannot be used; unread marks are kept in memory only",
                    directory.string());
    store->queue_ = kestros::dispatch::Queue::createSerial(kQueueLabel);
    std::weak_ptr<WLXUnreadNotificationStore> weak = store;
    store->queue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->persistentStore_) return;
        // Only what the list can still show: the last 24 hours.
        const double cutOff = kestros::time::wallSeconds() - kObsoletionSeconds;
        for (auto& item : self->persistentStore_->existingItemsOnOrAfterDate(cutOff))
            self->preloadedPersistentBulletins_[item->bulletinKey] = item;
    });
    return store;
}

bool WLXUnreadNotificationStore::hasUnreadNotifications() const {
    std::lock_guard lock(unreadNotificationFlagLock_);
    return hasUnreadNotifications_;
}

void WLXUnreadNotificationStore::setDelegate(std::weak_ptr<WLXUnreadNotificationStoreDelegate> delegate) {
    queue_->sync([&] { delegate_ = std::move(delegate); });
}

ItemPtr WLXUnreadNotificationStore::existingItemForBulletin(const PSTBulletin& bulletin) {
    auto key = WLXBulletinKey::bulletinKeyWithBulletin(bulletin);
    if (auto it = sessionBulletins_.find(key); it != sessionBulletins_.end()) return it->second;
    if (auto it = preloadedPersistentBulletins_.find(key); it != preloadedPersistentBulletins_.end()) {
        sessionBulletins_[key] = it->second;
        return it->second;
    }
    return nullptr;
}

bool WLXUnreadNotificationStore::hasReadStateForBulletin(const PSTBulletin& bulletin) {
    return queue_->syncValue([&] { return existingItemForBulletin(bulletin) != nullptr; });
}

bool WLXUnreadNotificationStore::isBulletinUnread(const PSTBulletin& bulletin) {
    return queue_->syncValue([&] {
        auto item = existingItemForBulletin(bulletin);
        return item && item->unread;
    });
}

void WLXUnreadNotificationStore::addUnreadBulletin(const PSTBulletin& bulletin) {
    queue_->sync([&] {
        auto item = WLXUnreadNotificationStoreItem::withBulletin(bulletin);
        WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] addUnreadBulletin {}", item->bulletinKey.description());
        sessionBulletins_[item->bulletinKey] = item;
        if (persistentStore_) persistentStore_->insertOrReplaceItem(*item);
        setHasUnreadNotifications(true);
    });
}

void WLXUnreadNotificationStore::addUnreadBulletinIfExists(const PSTBulletin& bulletin) {
    queue_->sync([&] {
        auto item = WLXUnreadNotificationStoreItem::withBulletin(bulletin);
        auto existing = existingItemForBulletin(bulletin);
        if (!existing) {
            WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] Tried to add bulletin {} but it doesn't exist",
                   item->description());
            return;
        }
        if (!existing->unread && existing->bulletinContentHash == item->bulletinContentHash) {
            WLXLOG(kStoreCategory, 6,
                   "[WLXUnreadNotificationStore] Tried to add bulletin {} but policy prevents it from updated existing item {}",
                   item->description(), existing->description());
            return;
        }
        WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] addUnreadBulletinIfExists {}",
               existing->bulletinKey.description());
        sessionBulletins_[item->bulletinKey] = item;
        if (persistentStore_) persistentStore_->insertOrReplaceItem(*item);
        setHasUnreadNotifications(true);
    });
}

void WLXUnreadNotificationStore::markBulletinAsRead(const PSTBulletin& bulletin) {
    queue_->sync([&] {
        auto item = existingItemForBulletin(bulletin);
        if (!item) return;
        WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] markBulletinAsRead {}", item->bulletinKey.description());
        item->unread = false;
        if (persistentStore_) persistentStore_->markItemAsRead(*item);
        calculateUnreadStatus();
    });
}

void WLXUnreadNotificationStore::markAllBulletinsAsRead() {
    queue_->sync([&] {
        WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] markAllBulletinsAsRead");
        for (auto& [key, item] : sessionBulletins_) item->unread = false;
        // The preloaded records too: the file now holds them read, and a later lookup would
        // otherwise bring back a stale unread mark.
        for (auto& [key, item] : preloadedPersistentBulletins_) item->unread = false;
        if (persistentStore_) persistentStore_->markAllItemsAsRead();
        setHasUnreadNotifications(false);
    });
}

void WLXUnreadNotificationStore::removeItemWithKey(const std::optional<WLXBulletinKey>& key) {
    if (!key) return;
    WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] removeUnreadNotificationStoreItem {}", key->description());
    sessionBulletins_.erase(*key);
    preloadedPersistentBulletins_.erase(*key);
    if (persistentStore_) persistentStore_->removeItemForKey(*key);
    calculateUnreadStatus();
}

void WLXUnreadNotificationStore::removeBulletin(const PSTBulletin& bulletin) {
    queue_->sync([&] { removeItemWithKey(WLXBulletinKey::bulletinKeyWithBulletin(bulletin)); });
}

void WLXUnreadNotificationStore::removeBulletinWithID(const std::string& bulletinID) {
    queue_->sync([&] {
        std::optional<WLXBulletinKey> key;
        for (const auto& [k, item] : sessionBulletins_) {
            if (item->bulletinID == bulletinID) {
                key = k;
                break;
            }
        }
        removeItemWithKey(key);
    });
}

void WLXUnreadNotificationStore::clearBulletinsBeforeDate(double date) {
    queue_->sync([&] {
        WLXLOG(kStoreCategory, 6, "[WLXUnreadNotificationStore] remove bulletins before date {:.0f}", date);
        if (persistentStore_) persistentStore_->clearItemsBeforeDate(date);
        auto old = [&](const auto& entry) { return entry.second->clearable && entry.second->date <= date; };
        std::erase_if(sessionBulletins_, old);
        std::erase_if(preloadedPersistentBulletins_, old);
        calculateUnreadStatus();
    });
}

void WLXUnreadNotificationStore::calculateUnreadStatus() {
    bool unread = std::any_of(sessionBulletins_.begin(), sessionBulletins_.end(),
                              [](const auto& entry) { return entry.second->unread; });
    setHasUnreadNotifications(unread);
}

void WLXUnreadNotificationStore::setHasUnreadNotifications(bool value) {
    {
        std::lock_guard lock(unreadNotificationFlagLock_);
        if (hasUnreadNotifications_ == value) return;
        hasUnreadNotifications_ = value;
    }
    if (auto d = delegate_.lock()) d->unreadNotificationStoreDidChangeStatus(*this);
}

}  // namespace whirlex

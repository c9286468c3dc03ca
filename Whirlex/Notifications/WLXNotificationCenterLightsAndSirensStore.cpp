/*
 * Remembers whether lights and sirens were to play for a bulletin, so that the same bulletin gets
 * the same answer again, even after a restart. The map, used on queue_, gives the answers; the
 * SQLite table, used on sqlQueue_, is read once in open() and afterwards only written. A change
 * edits the map first and then queues the matching row, so answers do not wait for the disk. An
 * item added in this run stands under two keys, its bulletin ID and its section with match ID,
 * while a loaded one has just the second.
 */
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXNotificationCenterRootQueue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
using kestros::postrel::PSTBulletin;
using kestros::sqlite::Database;
using kestros::sqlite::Statement;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
constexpr const char* kUpsert =
    "INSERT OR REPLACE INTO bulletin (sectionID,publisherMatchID,publicationDate,playLightsAndSirens) VALUES (?, ?, ?, ?);";
// IS rather than =: a row whose section or match identifier is NULL is found too (with = it would
// never be deleted, and come back at every start).
constexpr const char* kDelete = "DELETE FROM bulletin WHERE publisherMatchID IS ? AND sectionID IS ?;";
constexpr const char* kFetch = "SELECT ROWID,sectionID,publisherMatchID,publicationDate,playLightsAndSirens FROM bulletin;";

// The table as this store writes it; older files may lack the last two columns.
kestros::Status setUpTable(Database& db) {
    auto create = db.prepare(WLXNotificationCenterLightsAndSirensStore::kCreateTable);
    if (!create) {
        WLXLOG(kCategory, 3, "SQL not understood:\n{}", WLXNotificationCenterLightsAndSirensStore::kCreateTable);
        WLXLOG(kCategory, 3, "Couldn't create bulletin table");
        return create.error();
    }
    if (create->step() != kestros::sqlite::kDone) {
        WLXLOG(kCategory, 3, "Couldn't create bulletin table");
        return db.error("create bulletin table");
    }
    // Read after the create step, so a new table and an existing one go through the same checks.
    auto columns = db.tableColumns("bulletin");
    if (!columns) return columns.error();
    auto has = [&](const char* name) {
        for (const auto& c : *columns)
            if (c == name) return true;
        return false;
    };
    // Rows cannot be matched without both key columns, so the table is refused with an error and
    // not extended.
    if (!has("sectionID") || !has("publisherMatchID"))
        return kestros::Error(kestros::sqlite::kErrorDomain, 1, "the bulletin table belongs to another program");
    // Existing rows get NULL in an added column. They load without a date, and the next
    // clearBulletinsBeforeDate removes them.
    if (!has("publicationDate")) KESTROS_RETURN_IF_ERROR(db.exec("ALTER TABLE bulletin ADD COLUMN publicationDate REAL;"));
    if (!has("playLightsAndSirens"))
        KESTROS_RETURN_IF_ERROR(db.exec("ALTER TABLE bulletin ADD COLUMN playLightsAndSirens INTEGER;"));
    return {};
}

}  // namespace

struct WLXNotificationCenterLightsAndSirensStore::Sql {
    // Declared before the statements because members are destroyed in reverse order: the
    // statements go first, then the connection they belong to. Null means there is no usable file,
    // and upsert and remove then do nothing.
    std::unique_ptr<Database> db;
    Statement upsertBulletin, deleteBulletin, fetchBulletins;

    // Writes one record: a row with a NULL key part is not replaced by INSERT OR REPLACE, so the
    // old row goes first, in one transaction with the new one.
    void upsert(const WLXNotificationCenterLightsAndSirensStoreItem& item) {
        if (!db) return;
        (void)db->transaction([&]() -> kestros::Status {
            if (!item.sectionID || !item.publisherMatchID) {
                deleteBulletin.bindText(1, item.publisherMatchID).bindText(2, item.sectionID);
                int rc = deleteBulletin.step();
                // Reset comes before the result is looked at, so the statement is ready for its
                // next use on the failure path too.
                deleteBulletin.reset();
                if (rc != kestros::sqlite::kDone) return db->error("delete before insert");
            }
            upsertBulletin.bindText(1, item.sectionID).bindText(2, item.publisherMatchID);
            // SQLite keeps bound values across a reset, so a missing date is bound as NULL; left
            // out, it could store the date of the row written before.
            if (item.publicationDate) upsertBulletin.bindDouble(3, *item.publicationDate);
            else upsertBulletin.bindNull(3);
            upsertBulletin.bindInt(4, item.playLightsAndSirens ? 1 : 0);
            int rc = upsertBulletin.step();
            upsertBulletin.reset();
            if (rc != kestros::sqlite::kDone) return db->error("insert");
            return {};
        });
    }
    // A failure is only logged. The map has dropped the item by then, but the row would be loaded
    // again at the next start.
    void remove(const std::optional<std::string>& publisherMatchID, const std::optional<std::string>& sectionID) {
        if (!db) return;
        deleteBulletin.bindText(1, publisherMatchID).bindText(2, sectionID);
        int rc = deleteBulletin.step();
        deleteBulletin.reset();
        if (rc != kestros::sqlite::kDone) WLXLOG(kCategory, 3, "Could not delete bulletin");
    }
};

// Section a with match ID 7 gives a-7. An absent part is replaced by a fixed text, so a bulletin
// without a match ID finds its item again, also after loading.
std::string WLXNotificationCenterLightsAndSirensStore::compositeKey(const std::optional<std::string>& sectionID,
                                                                    const std::optional<std::string>& publisherMatchID) {
    return sectionID.value_or(kAbsentKeyPart) + "-" + publisherMatchID.value_or(kAbsentKeyPart);
}

// The queues and the Sql object must exist before open(), which uses all of them.
std::shared_ptr<WLXNotificationCenterLightsAndSirensStore> WLXNotificationCenterLightsAndSirensStore::create(
    fs::path directory) {
    std::shared_ptr<WLXNotificationCenterLightsAndSirensStore> store(new WLXNotificationCenterLightsAndSirensStore());
    store->sqlQueue_ = kestros::dispatch::Queue::createSerial(kSQLQueueLabel);
    store->queue_ = WLXNotificationCenterRootQueue::createQueueWithLabel(kQueueLabel);
    store->sql_ = std::make_shared<Sql>();
    store->open(directory.empty() ? kestros::root::path(kWLXWhirlexLibraryDirectory) : directory);
    return store;
}

// Reads the table on sqlQueue_ into a local map, then hands that over on queue_. Both steps block,
// so the saved answers are in place before create() returns and the first question is asked.
void WLXNotificationCenterLightsAndSirensStore::open(const fs::path& directory) {
    std::map<std::string, Item> loaded;
    sqlQueue_->sync([&] {
        Sql& sql = *sql_;
        std::error_code ec;
        fs::create_directories(directory, ec);
        if (ec) {
            WLXLOG(kCategory, 3, "Error creating Whirlex directory: {}", ec.message());
        } else {
            const fs::path file = directory / kWLXLightsAndSirensStoreFileName;
            std::string recreated;
            auto db = Database::openOrRecreate(file, setUpTable, &recreated);
            if (!recreated.empty())
                KESTROS_LOG(kestros::log::kErr, "Whirlex: the lights-and-sirens store {} was unusable ({}); it was made anew",
                            file.string(), recreated);
            if (!db) {
                WLXLOG(kCategory, 3, "Couldn't open notification center lights and sirens store database at path {} - error code {}",
                       directory.string(), db.error().code());
            } else {
                sql.db = std::move(*db);
                bool prepared = true;
                // All three statements or none: one failure puts the whole Sql back to its empty
                // state, so a check of db is enough to know that the statements can be used.
                for (auto [text, slot] : {std::pair{kUpsert, &sql.upsertBulletin}, std::pair{kDelete, &sql.deleteBulletin},
                                          std::pair{kFetch, &sql.fetchBulletins}}) {
                    auto s = sql.db->prepare(text);
                    if (!s) {
                        WLXLOG(kCategory, 3, "Sqlite statement prepare failed for \"{}\"", text);
                        prepared = false;
                        break;
                    }
                    *slot = std::move(*s);
                }
                if (!prepared) sql = Sql();
            }
        }
        if (!sql.db) {
            // Answers are kept for this run at least; the list is not emptied by a missing file.
            KESTROS_LOG(kestros::log::kErr,
                        "Whirlex: the lights-and-sirens store in {} cannot be used; answers are kept in memory only",
                        directory.string());
            return;
        }
        int rc;
        // Column numbers follow the SELECT list of kFetch, where 0 is the ROWID, which is not
        // needed here.
        while ((rc = sql.fetchBulletins.step()) == kestros::sqlite::kRow) {
            auto item = std::make_shared<WLXNotificationCenterLightsAndSirensStoreItem>();
            item->sectionID = sql.fetchBulletins.columnText(1);
            item->publisherMatchID = sql.fetchBulletins.columnText(2);
            if (!sql.fetchBulletins.columnIsNull(3)) item->publicationDate = sql.fetchBulletins.columnDouble(3);
            item->playLightsAndSirens = sql.fetchBulletins.columnInt(4) != 0;
            // The table has no bulletin ID, so a loaded item gets the composite key alone, and
            // removeBulletinWithID does not find it until the bulletin is added again.
            loaded[compositeKey(item->sectionID, item->publisherMatchID)] = item;
        }
        sql.fetchBulletins.reset();
    });
    queue_->sync([&] { bulletinKeyToLightsAndSirens_ = std::move(loaded); });
}

WLXNotificationCenterLightsAndSirensStore::~WLXNotificationCenterLightsAndSirensStore() {
    // The statements and the connection close on their queue, after what was queued for them.
    sqlQueue_->async([sql = std::move(sql_)]() mutable { sql.reset(); });
}

// Waits for the writes queued so far, and must not be called on sqlQueue_ itself, where the wait
// would never end.
bool WLXNotificationCenterLightsAndSirensStore::isPersistent() const {
    bool persistent = false;
    sqlQueue_->sync([&] { persistent = sql_->db != nullptr; });
    return persistent;
}

// Must run on queue_, since it changes the map without any locking of its own.
void WLXNotificationCenterLightsAndSirensStore::addBulletin(const PSTBulletin& bulletin, bool play) {
    auto item = std::make_shared<WLXNotificationCenterLightsAndSirensStoreItem>();
    item->playLightsAndSirens = play;
    item->publicationDate = WLXBulletinPublishDate(bulletin);
    item->sectionID = WLXBulletinUniversalSectionID(bulletin);
    item->publisherMatchID = bulletin.publisherMatchID;
    // Both keys share one item object, which lets removeItem find them by comparing pointers.
    bulletinKeyToLightsAndSirens_[bulletin.bulletinID] = item;
    bulletinKeyToLightsAndSirens_[compositeKey(item->sectionID, item->publisherMatchID)] = item;
    // The row is copied and the Sql object is shared with the task, so the write needs neither the
    // map nor the store when it runs.
    sqlQueue_->async([sql = sql_, row = *item] { sql->upsert(row); });
}

// Search and insertion happen in one block on queue_, so the first caller's answer is settled
// before the next one looks. If the first asks with play true, a second asking with false gets
// true, unless it forces its own value, which then replaces the stored one. It blocks, so it must
// not be called on queue_.
bool WLXNotificationCenterLightsAndSirensStore::shouldPlayLightsAndSirensForBulletin(const PSTBulletin& bulletin,
                                                                                    bool play, bool force) {
    bool answer = play;
    queue_->sync([&] {
        auto it = bulletinKeyToLightsAndSirens_.find(
            compositeKey(WLXBulletinUniversalSectionID(bulletin), bulletin.publisherMatchID));
        if (it == bulletinKeyToLightsAndSirens_.end() || force) {
            addBulletin(bulletin, play);
            answer = play;
        } else {
            answer = it->second->playLightsAndSirens;
        }
    });
    return answer;
}

// Runs on queue_. Erasing by identity drops the item under all its keys at once. The callers pass
// their own copy of the pointer: a reference into the map would dangle as soon as its entry was
// erased.
void WLXNotificationCenterLightsAndSirensStore::removeItem(const Item& item) {
    std::erase_if(bulletinKeyToLightsAndSirens_, [&](const auto& entry) { return entry.second == item; });
    sqlQueue_->async([sql = sql_, match = item->publisherMatchID, section = item->sectionID] {
        sql->remove(match, section);
    });
}

// The key is worked out before queueing, so the task does not need the bulletin. The weak
// reference keeps a waiting removal from prolonging the store's life; if the store goes first, the
// row stays in the table.
void WLXNotificationCenterLightsAndSirensStore::removeBulletin(const PSTBulletin& bulletin) {
    std::string key = compositeKey(WLXBulletinUniversalSectionID(bulletin), bulletin.publisherMatchID);
    queue_->async([weak = weak_from_this(), key] {
        auto self = weak.lock();
        if (!self) return;
        auto& map = self->bulletinKeyToLightsAndSirens_;
        if (auto it = map.find(key); it != map.end()) self->removeItem(Item(it->second));
    });
}

// Looks up the plain bulletin ID, the key that addBulletin enters beside the composite one.
void WLXNotificationCenterLightsAndSirensStore::removeBulletinWithID(const std::string& bulletinID) {
    queue_->async([weak = weak_from_this(), bulletinID] {
        auto self = weak.lock();
        if (!self) return;
        auto& map = self->bulletinKeyToLightsAndSirens_;
        if (auto it = map.find(bulletinID); it != map.end()) self->removeItem(Item(it->second));
    });
}

void WLXNotificationCenterLightsAndSirensStore::clearBulletinsBeforeDate(double date) {
    queue_->async([weak = weak_from_this(), date] {
        auto self = weak.lock();
        if (!self) return;
        // Collected first, because removeItem erases from the map this loop walks through.
        std::vector<Item> expired;
        for (const auto& [key, item] : self->bulletinKeyToLightsAndSirens_) {
            // The limit itself is included: with a date of 100, an item of 100 goes and one of 101
            // stays. An item without a date goes as well.
            if (item->publicationDate && *item->publicationDate > date) continue;
            // An item under two keys comes by twice; listing it once avoids deleting its row a
            // second time.
            if (std::find(expired.begin(), expired.end(), item) == expired.end()) expired.push_back(item);
        }
        for (const auto& item : expired) self->removeItem(item);
    });
}

}  // namespace whirlex

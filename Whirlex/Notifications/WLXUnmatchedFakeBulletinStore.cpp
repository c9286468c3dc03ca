/*
 * Keeps a set of bulletin items in memory, mirrors it to an SQLite table and drops items once they
 * pass the expiry age. Creation opens the database, prepares its statements and loads the
 * surviving rows. After that, additions, removals and withdrawals are queued on one serial queue,
 * which guards the set, the statements and the next check time. Additions and removals first run
 * the expiry check, which also tells the observers what was purged. If the database cannot be
 * used, the same calls work on memory alone.
 */
#include "Whirlex/Notifications/WLXUnmatchedFakeBulletinStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
using kestros::sqlite::Database;
using kestros::sqlite::Statement;
using Item = WLXUnmatchedFakeBulletinStoreItem;
using ItemPtr = WLXUnmatchedFakeBulletinStoreItemPtr;

namespace {

using kestros::Status;

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
constexpr const char* kUpsert =
    "INSERT OR REPLACE INTO bulletin (mirroredSectionID,publisherMatchID,publicationDate,isWithdrawn,bulletinID) "
    "VALUES (?, ?, ?, ?, ?);";
// IS rather than =, with NULL for an absent identifier: rows with a NULL identifier (those
// written before the bulletinID column existed) are deleted too, not reloaded at every start.
constexpr const char* kDelete =
    "DELETE FROM bulletin WHERE publisherMatchID IS ? AND mirroredSectionID IS ? AND bulletinID IS ?;";
constexpr const char* kFetch =
    "SELECT ROWID,mirroredSectionID,publisherMatchID,publicationDate,isWithdrawn,bulletinID FROM bulletin;";

size_t hashOf(const std::optional<std::string>& s) { return s ? std::hash<std::string>()(*s) : 0; }

bool sameString(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

double now() { return kestros::time::wallSeconds(); }

// An item exactly at the expiry age is still kept. A missing date counts as time 0, so such an
// item is expired as soon as the clock reads more than the expiry span.
bool expired(const Item& item, double at) {
    return at - item.publicationDate.value_or(0) > kWLXUnmatchedBulletinExpirySeconds;
}

// Set-up step that openOrRecreate runs on the database: it creates the table, then brings one with
// fewer columns up to the present layout.
kestros::Status setUpTable(Database& db) {
    auto create = db.prepare(WLXUnmatchedFakeBulletinStore::kCreateTable);
    if (!create) {
        WLXLOG(kCategory, 3, "SQL not understood:\n{}", WLXUnmatchedFakeBulletinStore::kCreateTable);
        WLXLOG(kCategory, 3, "Couldn't create bulletin table");
        return create.error();
    }
    if (create->step() != kestros::sqlite::kDone) {
        WLXLOG(kCategory, 3, "Couldn't create bulletin table");
        return db.error("create bulletin table");
    }
    auto columns = db.tableColumns("bulletin");
    if (!columns) return columns.error();
    // Exact names: a column whose name merely begins with one of ours is not it.
    auto has = [&](const char* name) { return std::find(columns->begin(), columns->end(), name) != columns->end(); };
    // These two columns are not added when absent: a table without them is refused, not altered.
    if (!has("mirroredSectionID") || !has("publisherMatchID"))
        return kestros::Error(kestros::sqlite::kErrorDomain, 1, "the bulletin table belongs to another program");
    for (auto [name, type] : {std::pair{"publicationDate", "REAL"}, std::pair{"isWithdrawn", "INTEGER"},
                              std::pair{"bulletinID", "TEXT"}}) {
        if (has(name)) continue;
        std::string alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {};", "bulletin", name, type);
        // A failed ALTER is only logged here. The statements that open prepares name these
        // columns, so a column still missing makes preparation fail there and the store falls back
        // to memory.
        if (Status s = db.exec(alter); !s) WLXLOG(kCategory, 3, "SQL not understood:\n{}", alter);
    }
    return {};
}

}  // namespace

ItemPtr WLXUnmatchedFakeBulletinStoreItem::withBulletin(const kestros::postrel::PSTBulletin& mirrored) {
    auto item = std::make_shared<Item>();
    item->mirroredSectionID = mirrored.sectionID;
    item->publisherMatchID = mirrored.publisherMatchID;
    item->publicationDate = WLXBulletinPublishDate(mirrored);
    item->bulletinID = mirrored.bulletinID;
    return item;
}

// An absent identifier matches nothing, not even another absent one. The address test comes first
// so that an item lacking an identifier still equals itself.
bool WLXUnmatchedFakeBulletinStoreItem::isEqualToItem(const Item& other) const {
    if (this == &other) return true;
    return sameString(mirroredSectionID, other.mirroredSectionID) && sameString(publisherMatchID, other.publisherMatchID) &&
           sameString(bulletinID, other.bulletinID);
}

// Agrees with isEqualToItem: equal items hold the same three strings and so hash alike. An absent
// identifier adds 0 to the XOR.
size_t WLXUnmatchedFakeBulletinStoreItem::hash() const {
    return hashOf(mirroredSectionID) ^ hashOf(publisherMatchID) ^ hashOf(bulletinID);
}

// The connection is declared first so that, when the struct is destroyed, the statements go before
// it. An empty db means memory-only mode; the statements may be used only while it is set.
struct WLXUnmatchedFakeBulletinStore::Sql {
    std::unique_ptr<Database> db;
    Statement upsertBulletin, deleteBulletin, fetchBulletins;
};

// The store is held by a shared_ptr from the start because the queued methods rely on
// weak_from_this. Opening runs directly on the caller's thread, which needs no queue since nobody
// else has the store yet.
std::shared_ptr<WLXUnmatchedFakeBulletinStore> WLXUnmatchedFakeBulletinStore::create(fs::path directory) {
    std::shared_ptr<WLXUnmatchedFakeBulletinStore> store(new WLXUnmatchedFakeBulletinStore());
    store->queue_ = kestros::dispatch::Queue::createSerial(kQueueLabel);
    store->sql_ = std::make_unique<Sql>();
    store->open(directory.empty() ? kestros::root::path(kWLXWhirlexLibraryDirectory) : directory);
    return store;
}

// Defined here because Sql is a complete type only after its definition above.
WLXUnmatchedFakeBulletinStore::~WLXUnmatchedFakeBulletinStore() = default;

void WLXUnmatchedFakeBulletinStore::open(const fs::path& directory) {
    Sql& sql = *sql_;
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        WLXLOG(kCategory, 3, "Error creating Whirlex directory: {}", ec.message());
    } else {
        const fs::path file = directory / kWLXUnmatchedBulletinStoreFileName;
        std::string recreated;
        auto db = Database::openOrRecreate(file, setUpTable, &recreated);
        if (!recreated.empty())
            KESTROS_LOG(kestros::log::kErr, "Whirlex: the unmatched bulletin store {} was unusable ({}); it was made anew",
                        file.string(), recreated);
        if (!db) {
            WLXLOG(kCategory, 3, "Couldn't open unmatched fake bulletin store database at path {} - error code {}",
                   directory.string(), db.error().code());
        } else {
            sql.db = std::move(*db);
            for (auto [text, slot] : {std::pair{kUpsert, &sql.upsertBulletin}, std::pair{kDelete, &sql.deleteBulletin},
                                      std::pair{kFetch, &sql.fetchBulletins}}) {
                auto s = sql.db->prepare(text);
                if (!s) {
                    WLXLOG(kCategory, 3, "Sqlite statement prepare failed for \"{}\"", text);
                    // One unusable statement gives up the whole database: clearing db sends
                    // control into the memory-only branch below.
                    sql = Sql();
                    break;
                }
                *slot = std::move(*s);
            }
        }
    }
    if (!sql.db) {
        KESTROS_LOG(kestros::log::kErr,
                    "Whirlex: the unmatched bulletin store in {} cannot be used; unmatched bulletins are kept in memory only",
                    directory.string());
        return;
    }
    // Loading: what is older than seven days goes, without telling observers.
    const double at = now();
    std::vector<ItemPtr> kept, old;
    std::optional<double> earliest;
    int rc;
    while ((rc = sql.fetchBulletins.step()) == kestros::sqlite::kRow) {
        auto item = std::make_shared<Item>();
        // Column 0 is the ROWID, which is not kept, so the fields start at 1.
        item->mirroredSectionID = sql.fetchBulletins.columnText(1);
        item->publisherMatchID = sql.fetchBulletins.columnText(2);
        if (!sql.fetchBulletins.columnIsNull(3)) item->publicationDate = sql.fetchBulletins.columnDouble(3);
        item->isWithdrawn = sql.fetchBulletins.columnInt(4) != 0;
        item->bulletinID = sql.fetchBulletins.columnText(5);
        // Example with seven days as 604800 seconds: at time 1000000 the limit is 395200. A row
        // dated 395199 goes; one dated 395200 stays and is due at 1000000.
        if (at - kWLXUnmatchedBulletinExpirySeconds > item->publicationDate.value_or(0)) {
            old.push_back(item);
        } else {
            double due = item->publicationDate.value_or(0) + kWLXUnmatchedBulletinExpirySeconds;
            if (!earliest || due < *earliest) earliest = due;
            kept.push_back(item);
        }
    }
    // The read is ended before any row is deleted; expired rows were collected in the loop so that
    // the table does not change under the running SELECT.
    sql.fetchBulletins.reset();
    timeToCheck_ = earliest;
    for (const auto& item : old) deleteRow(*item);
    bulletins_ = std::move(kept);
}

bool WLXUnmatchedFakeBulletinStore::isPersistent() {
    return queue_->syncValue([&] { return sql_->db != nullptr; });
}

std::string WLXUnmatchedFakeBulletinStore::description() const {
    return fmt::format("<WLXUnmatchedFakeBulletinStore {}; {} items; timeToCheck = {}>", static_cast<const void*>(this),
                       bulletins_.size(), timeToCheck_ ? fmt::format("{:.0f}", *timeToCheck_) : std::string("(null)"));
}

void WLXUnmatchedFakeBulletinStore::write(const Item& item) {
    if (!sql_->db) return;
    Statement& s = sql_->upsertBulletin;
    // One statement is its own transaction: on disk before the next one runs.
    s.bindText(1, item.mirroredSectionID).bindText(2, item.publisherMatchID);
    // SQLite's own reset keeps old bindings, so an absent date is bound as NULL explicitly;
    // otherwise the previous item's date could be stored.
    if (item.publicationDate) s.bindDouble(3, *item.publicationDate);
    else s.bindNull(3);
    s.bindInt(4, item.isWithdrawn ? 1 : 0).bindText(5, item.bulletinID);
    int rc = s.step();
    // Reset comes before the result is examined, so the shared statement is ready for the next
    // item after a failure too. A failed write is logged and the item stays in memory.
    s.reset();
    if (rc != kestros::sqlite::kDone) KESTROS_LOG(kestros::log::kErr, "Whirlex: unmatched bulletin not written: {}", rc);
}

// The parameters follow kDelete, with the match identifier before the section, the reverse of the
// upsert. Date and withdrawn flag play no part in choosing the row.
void WLXUnmatchedFakeBulletinStore::deleteRow(const Item& item) {
    if (!sql_->db) return;
    Statement& s = sql_->deleteBulletin;
    s.bindText(1, item.publisherMatchID).bindText(2, item.mirroredSectionID).bindText(3, item.bulletinID);
    int rc = s.step();
    s.reset();
    if (rc != kestros::sqlite::kDone) WLXLOG(kCategory, 3, "Could not delete bulletin");
}

// Must run on the store's queue, as it changes the set and the check time without further
// protection.
void WLXUnmatchedFakeBulletinStore::checkCache() {
    WLXLOG(kCategory, 6, "request to check cache: {}", description());
    const double at = now();
    // Skips the scan until the earliest item is due. Example with 604800 seconds: items dated
    // 395200 and 500000 are due at 1000000 and 1104800. At 999999 this returns; at 1000001 the
    // first is purged and the next check becomes 1104800.
    if (timeToCheck_ && at < *timeToCheck_) return;
    std::vector<ItemPtr> purged;
    std::optional<double> next;
    for (const auto& item : bulletins_) {
        if (expired(*item, at)) {
            purged.push_back(item);
        } else {
            double due = item->publicationDate.value_or(0) + kWLXUnmatchedBulletinExpirySeconds;
            if (!next || due < *next) next = due;
        }
    }
    // Compares pointers, not identifiers, so exactly the collected objects leave, including those
    // that lack an identifier.
    std::erase_if(bulletins_, [&](const ItemPtr& i) { return std::find(purged.begin(), purged.end(), i) != purged.end(); });
    for (const auto& item : purged) deleteRow(*item);
    // Observers hear of the purge after the items have left both the set and the table.
    observableImpl_.updateObservers(this, WLXUnmatchedFakeBulletinStoreUpdatePurge(purged));
    timeToCheck_ = next;
    WLXLOG(kCategory, 6, "check cache purge complete: {}", description());
}

// Returns before the work has run; work still queued when the store is gone does nothing. The
// queue is serial, so a later allItems from the same thread sees the result.
void WLXUnmatchedFakeBulletinStore::addItem(ItemPtr item) {
    if (!item) return;
    queue_->async([weak = weak_from_this(), item] {
        auto self = weak.lock();
        if (!self) return;
        self->checkCache();
        auto& set = self->bulletins_;
        // A set: an equal item already there stays.
        if (std::none_of(set.begin(), set.end(), [&](const ItemPtr& i) { return i->isEqualToItem(*item); }))
            set.push_back(item);
        self->write(*item);
        // No check time at this point means that the check above left no items, so the new item's
        // due time is the earliest.
        if (!self->timeToCheck_)
            self->timeToCheck_ = item->publicationDate.value_or(0) + kWLXUnmatchedBulletinExpirySeconds;
    });
}

// The argument may be a copy, since the set is searched by identifiers. The check time is left
// alone: if it is now too early, the next scan recomputes it.
void WLXUnmatchedFakeBulletinStore::removeItem(ItemPtr item) {
    if (!item) return;
    queue_->async([weak = weak_from_this(), item] {
        auto self = weak.lock();
        if (!self) return;
        self->checkCache();
        std::erase_if(self->bulletins_, [&](const ItemPtr& i) { return i->isEqualToItem(*item); });
        self->deleteRow(*item);
    });
}

// Marks the stored item, not the caller's copy, and writes the stored one so that its own date is
// kept. An item already withdrawn is skipped, which saves a second write; one that is not in the
// set writes nothing.
void WLXUnmatchedFakeBulletinStore::setItemWithdrawn(ItemPtr item) {
    if (!item) return;
    queue_->async([weak = weak_from_this(), item] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& i : self->bulletins_) {
            if (!i->isEqualToItem(*item) || i->isWithdrawn) continue;
            i->isWithdrawn = true;
            self->write(*i);
        }
    });
}

std::vector<ItemPtr> WLXUnmatchedFakeBulletinStore::allItems() {
    // Copies: the items of the set change on the store's queue.
    return queue_->syncValue([&] {
        std::vector<ItemPtr> copies;
        for (const auto& i : bulletins_) copies.push_back(std::make_shared<Item>(*i));
        return copies;
    });
}

std::optional<double> WLXUnmatchedFakeBulletinStore::timeToCheck() {
    return queue_->syncValue([&] { return timeToCheck_; });
}

// Works from a snapshot and queues one removal per item, so it can return before they have run. A
// different item added after the snapshot is not touched.
void WLXUnmatchedFakeBulletinStore::reset() {
    for (auto& item : allItems()) removeItem(item);
}

// Observers are added and removed on the queue that also sends the purge updates, so the list does
// not change from another thread while an update goes out.
void WLXUnmatchedFakeBulletinStore::addObserver(std::shared_ptr<kestros::wlx::WLXObserver> observer) {
    queue_->async([weak = weak_from_this(), observer] {
        if (auto self = weak.lock()) self->observableImpl_.addObserver(observer);
    });
}

void WLXUnmatchedFakeBulletinStore::removeObserver(std::shared_ptr<kestros::wlx::WLXObserver> observer) {
    queue_->async([weak = weak_from_this(), observer] {
        if (auto self = weak.lock()) self->observableImpl_.removeObserver(observer);
    });
}

}  // namespace whirlex

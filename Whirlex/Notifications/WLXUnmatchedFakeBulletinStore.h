#pragma once

// The mirrored bulletins whose local twin has not arrived yet, kept in memory and in
// "UnmatchedBulletinStore.sqlite3" so that the de-duplicator still recognises them after a
// restart; each is forgotten seven days after its publication. The de-duplicator is the only
// client and observer. Everything after creation runs on the serial queue
// "com.quillon.Whirlex.unmatchedfakebulletinstore"; observers are told there.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/wlx/WLXObservable.h"

namespace whirlex {

inline constexpr const char* kWLXUnmatchedBulletinStoreFileName = "UnmatchedBulletinStore.sqlite3";
inline constexpr double kWLXUnmatchedBulletinExpirySeconds = 604800;

struct WLXUnmatchedFakeBulletinStoreItem {
    static std::shared_ptr<WLXUnmatchedFakeBulletinStoreItem> withBulletin(const kestros::postrel::PSTBulletin& mirrored);

    std::optional<std::string> mirroredSectionID;
    std::optional<std::string> publisherMatchID;
    std::optional<std::string> bulletinID;
    // Seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> publicationDate;
    bool isWithdrawn = false;

    // The three identifiers are each equal strings; an absent one equals nothing.
    bool isEqualToItem(const WLXUnmatchedFakeBulletinStoreItem& other) const;
    size_t hash() const;
};
using WLXUnmatchedFakeBulletinStoreItemPtr = std::shared_ptr<WLXUnmatchedFakeBulletinStoreItem>;

// Given to observers after every expiry check, also when nothing expired.
class WLXUnmatchedFakeBulletinStoreUpdatePurge : public kestros::wlx::WLXObservableUpdate {
public:
    explicit WLXUnmatchedFakeBulletinStoreUpdatePurge(std::vector<WLXUnmatchedFakeBulletinStoreItemPtr> purged)
        : purgedItems_(std::move(purged)) {}
    const std::vector<WLXUnmatchedFakeBulletinStoreItemPtr>& purgedItems() const { return purgedItems_; }

private:
    std::vector<WLXUnmatchedFakeBulletinStoreItemPtr> purgedItems_;
};

class WLXUnmatchedFakeBulletinStore : public std::enable_shared_from_this<WLXUnmatchedFakeBulletinStore> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.unmatchedfakebulletinstore";
    static constexpr const char* kCreateTable =
        "CREATE TABLE IF NOT EXISTS bulletin (mirroredSectionID     TEXT,publisherMatchID      TEXT,"
        "publicationDate       REAL,isWithdrawn           INTEGER,PRIMARY KEY (publisherMatchID, mirroredSectionID));";

    // Opens the store in the directory (the device's "/var/mobile/Library/Whirlex" when empty)
    // and loads what is younger than seven days. A file that cannot be used is moved aside and
    // made anew; when no file can be had at all the store says so in the log and keeps its items
    // in memory for this run.
    static std::shared_ptr<WLXUnmatchedFakeBulletinStore> create(std::filesystem::path directory = {});
    ~WLXUnmatchedFakeBulletinStore();

    void addItem(WLXUnmatchedFakeBulletinStoreItemPtr item);
    void removeItem(WLXUnmatchedFakeBulletinStoreItemPtr item);
    void setItemWithdrawn(WLXUnmatchedFakeBulletinStoreItemPtr item);
    std::vector<WLXUnmatchedFakeBulletinStoreItemPtr> allItems();
    void reset();
    void addObserver(std::shared_ptr<kestros::wlx::WLXObserver> observer);
    void removeObserver(std::shared_ptr<kestros::wlx::WLXObserver> observer);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    bool isPersistent();
    // The earliest time an item expires; nullopt when a check is due.
    std::optional<double> timeToCheck();
    std::string description() const;

private:
    struct Sql;
    WLXUnmatchedFakeBulletinStore() = default;
    void open(const std::filesystem::path& directory);
    void checkCache();
    void write(const WLXUnmatchedFakeBulletinStoreItem& item);
    void deleteRow(const WLXUnmatchedFakeBulletinStoreItem& item);

    kestros::wlx::WLXObservable observableImpl_;
    std::vector<WLXUnmatchedFakeBulletinStoreItemPtr> bulletins_;
    kestros::dispatch::QueuePtr queue_;
    std::unique_ptr<Sql> sql_;
    std::optional<double> timeToCheck_;
};

}  // namespace whirlex

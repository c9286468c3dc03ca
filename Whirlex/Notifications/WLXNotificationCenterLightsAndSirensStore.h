#pragma once

// Whether each bulletin offered to the notification list played lights and sirens when it first
// arrived. The list admits a bulletin only when this store answers yes, and asks again when the
// board re-delivers it (after a restart, say): the remembered answer then decides unless the
// caller forces a new one. Kept in memory and mirrored into "NCLSStore.sqlite3".
//
// The dictionary lives on the queue "com.quillon.Whirlex.nslsstore" (on the notification root
// queue), the connection on "com.quillon.Whirlex.nslsstore.write". A file that cannot be used is
// moved aside and made anew; when even that fails the store keeps its answers in memory only and
// says so in the log, instead of answering no to everything.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"

namespace whirlex {

inline constexpr const char* kWLXWhirlexLibraryDirectory = "/var/mobile/Library/Whirlex";
inline constexpr const char* kWLXLightsAndSirensStoreFileName = "NCLSStore.sqlite3";

struct WLXNotificationCenterLightsAndSirensStoreItem {
    bool playLightsAndSirens = false;
    // Seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> publicationDate;
    // The universal section identifier, not the local one.
    std::optional<std::string> sectionID;
    std::optional<std::string> publisherMatchID;
};

class WLXNotificationCenterLightsAndSirensStore
    : public std::enable_shared_from_this<WLXNotificationCenterLightsAndSirensStore> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.nslsstore";
    static constexpr const char* kSQLQueueLabel = "com.quillon.Whirlex.nslsstore.write";
    static constexpr const char* kCreateTable =
        "CREATE TABLE IF NOT EXISTS bulletin (sectionID             TEXT,publisherMatchID      TEXT,"
        "publicationDate       REAL,playLightsAndSirens   INTEGER,PRIMARY KEY (publisherMatchID, sectionID));";
    // The text an absent part of a composite key is written as.
    static constexpr const char* kAbsentKeyPart = "(null)";

    // Opens the store in the directory (the device's "/var/mobile/Library/Whirlex" when empty),
    // waiting until the file is read.
    static std::shared_ptr<WLXNotificationCenterLightsAndSirensStore> create(std::filesystem::path directory = {});
    ~WLXNotificationCenterLightsAndSirensStore();

    // Synchronous on the store's queue.
    bool shouldPlayLightsAndSirensForBulletin(const kestros::postrel::PSTBulletin& bulletin, bool playLightsAndSirens,
                                              bool forceLightsAndSirens);
    // Asynchronous on the store's queue.
    void removeBulletin(const kestros::postrel::PSTBulletin& bulletin);
    void removeBulletinWithID(const std::string& bulletinID);
    // Every record published up to the date (inclusive), and every record without a date.
    void clearBulletinsBeforeDate(double date);

    // False when the file could not be had and answers live in memory only.
    bool isPersistent() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const kestros::dispatch::QueuePtr& sqlQueue() const { return sqlQueue_; }

    // "%@-%@" of the universal section identifier and the match identifier.
    static std::string compositeKey(const std::optional<std::string>& sectionID,
                                    const std::optional<std::string>& publisherMatchID);

private:
    using Item = std::shared_ptr<WLXNotificationCenterLightsAndSirensStoreItem>;
    struct Sql;
    WLXNotificationCenterLightsAndSirensStore() = default;
    void open(const std::filesystem::path& directory);
    void addBulletin(const kestros::postrel::PSTBulletin& bulletin, bool play);
    void removeItem(const Item& item);

    std::map<std::string, Item> bulletinKeyToLightsAndSirens_;
    kestros::dispatch::QueuePtr sqlQueue_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<Sql> sql_;
};

}  // namespace whirlex

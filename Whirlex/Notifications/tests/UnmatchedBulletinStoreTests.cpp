// The unmatched bulletin store: seven-day expiry at start and on adds and removes, what observers
// are told, matching by the three identifiers, the file's layout and its upgrade, and files or
// folders it cannot use.

#include <gtest/gtest.h>

#include <fstream>

#include "Whirlex/Notifications/WLXUnmatchedFakeBulletinStore.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
using Store = WLXUnmatchedFakeBulletinStore;
using ItemPtr = WLXUnmatchedFakeBulletinStoreItemPtr;
constexpr double kDay = 86400;

struct RecordingObserver : kestros::wlx::WLXObserver {
    void observedChanged(const void*, const kestros::wlx::WLXObservableUpdate& what) override {
        auto* purge = dynamic_cast<const WLXUnmatchedFakeBulletinStoreUpdatePurge*>(&what);
        ASSERT_TRUE(purge);
        std::vector<std::string> ids;
        for (auto& i : purge->purgedItems()) ids.push_back(i->bulletinID.value_or("(none)"));
        updates.push_back(ids);
    }
    std::vector<std::vector<std::string>> updates;
};

class UnmatchedBulletinStoreTest : public kestros::testing::DeviceTest {
protected:
    fs::path file() const { return kestros::root::path("/var/mobile/Library/Whirlex/UnmatchedBulletinStore.sqlite3"); }
    double now() const { return kestros::time::wallSeconds(); }
    ItemPtr item(std::string id, std::optional<double> published, std::string match = "m1",
                 std::string section = "com.example.mail.mirrored") {
        auto i = std::make_shared<WLXUnmatchedFakeBulletinStoreItem>();
        i->mirroredSectionID = std::move(section);
        i->publisherMatchID = std::move(match);
        i->bulletinID = std::move(id);
        i->publicationDate = published;
        return i;
    }
    // As the de-duplicator builds them: identifiers only.
    ItemPtr key(std::string id, std::string match = "m1") { return item(std::move(id), std::nullopt, std::move(match)); }
    std::shared_ptr<Store> open() {
        auto store = Store::create();
        store->addObserver(observer_);
        kestros::dispatch::drain();
        return store;
    }
    std::vector<std::string> ids(const std::shared_ptr<Store>& store) {
        std::vector<std::string> out;
        for (auto& i : store->allItems()) out.push_back(i->bulletinID.value_or("(none)"));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> rowIDs() {
        kestros::dispatch::drain();
        auto db = kestros::sqlite::Database::open(file());
        std::vector<std::string> out;
        if (!db) return out;
        auto s = (*db)->prepare("SELECT bulletinID FROM bulletin;");
        while (s->step() == kestros::sqlite::kRow) out.push_back(s->columnText(0).value_or("(none)"));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(UnmatchedBulletinStoreTest, AnExpiredItemGoesAtTheNextAddOrRemoveAndObserversAreTold) {
    auto store = open();
    store->addItem(item("old", now() - 8 * kDay));
    kestros::dispatch::drain();
    // The first add ran a check on an empty store: an update with nothing in it.
    EXPECT_EQ(observer_->updates, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_LT(*store->timeToCheck(), now());
    EXPECT_EQ(ids(store), (std::vector<std::string>{"old"}));
    store->removeItem(key("unknown"));
    kestros::dispatch::drain();
    EXPECT_EQ(observer_->updates.back(), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(ids(store).empty());
    EXPECT_TRUE(rowIDs().empty());
    EXPECT_EQ(store->timeToCheck(), std::nullopt);
}

TEST_F(UnmatchedBulletinStoreTest, WithALaterCheckTimeAnExpiredItemStaysUntilThatTime) {
    auto store = open();
    store->addItem(item("fresh", now() - 1 * kDay));  // expires in six days
    store->addItem(item("old", now() - 8 * kDay, "m2"));
    kestros::dispatch::drain();
    const size_t checks = observer_->updates.size();
    store->addItem(item("other", now(), "m3"));
    kestros::dispatch::drain();
    EXPECT_EQ(observer_->updates.size(), checks);  // no check was due
    EXPECT_EQ(ids(store), (std::vector<std::string>{"fresh", "old", "other"}));
    clock().advance(std::chrono::hours(24 * 6 + 1));
    store->removeItem(key("nothing"));
    kestros::dispatch::drain();
    EXPECT_EQ(observer_->updates.back(), (std::vector<std::string>{"fresh", "old"}));
    EXPECT_EQ(ids(store), (std::vector<std::string>{"other"}));
}

TEST_F(UnmatchedBulletinStoreTest, AtStartRowsOlderThanAWeekAreDeletedWithoutAnUpdate) {
    {
        auto store = open();
        store->addItem(item("young", now() - 6 * kDay));
        store->addItem(item("aging", now() - 5 * kDay, "m2"));
        kestros::dispatch::drain();
    }
    clock().advance(std::chrono::hours(24 * 1 + 1));
    observer_->updates.clear();
    auto store = open();
    EXPECT_EQ(ids(store), (std::vector<std::string>{"aging"}));
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"aging"}));
    EXPECT_TRUE(observer_->updates.empty());
    // "aging" expires seven days after its publication.
    EXPECT_DOUBLE_EQ(*store->timeToCheck(), now() - 25 * 3600 + 2 * kDay);
}

TEST_F(UnmatchedBulletinStoreTest, RemovalAndWithdrawalMatchAllThreeIdentifiers) {
    auto store = open();
    store->addItem(item("b1", now()));
    kestros::dispatch::drain();
    store->removeItem(key("b2"));
    kestros::dispatch::drain();
    EXPECT_EQ(ids(store), (std::vector<std::string>{"b1"}));
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"b1"}));

    store->setItemWithdrawn(key("b1"));
    kestros::dispatch::drain();
    ASSERT_EQ(store->allItems().size(), 1u);
    EXPECT_TRUE(store->allItems()[0]->isWithdrawn);
    {
        // Mark the row by hand: a second withdrawal must not write it again.
        auto db = kestros::sqlite::Database::open(file());
        ASSERT_TRUE((*db)->exec("UPDATE bulletin SET isWithdrawn = 7;").ok());
    }
    store->setItemWithdrawn(key("b1"));
    kestros::dispatch::drain();
    {
        auto db = kestros::sqlite::Database::open(file());
        auto s = (*db)->prepare("SELECT isWithdrawn FROM bulletin;");
        ASSERT_EQ(s->step(), kestros::sqlite::kRow);
        EXPECT_EQ(s->columnInt(0), 7);
    }

    store->removeItem(key("b1"));
    kestros::dispatch::drain();
    EXPECT_TRUE(ids(store).empty());
    EXPECT_TRUE(rowIDs().empty());
}

TEST_F(UnmatchedBulletinStoreTest, ResetForgetsEveryItemInMemoryAndOnDisk) {
    auto store = open();
    store->addItem(item("b1", now()));
    store->addItem(item("b2", now(), "m2"));
    kestros::dispatch::drain();
    auto copies = store->allItems();
    ASSERT_EQ(copies.size(), 2u);
    copies[0]->isWithdrawn = true;  // a copy: the store's own item is untouched
    EXPECT_FALSE(store->allItems()[0]->isWithdrawn);
    store->removeObserver(observer_);
    const size_t updates = observer_->updates.size();
    store->reset();
    kestros::dispatch::drain();
    EXPECT_TRUE(store->allItems().empty());
    EXPECT_TRUE(rowIDs().empty());
    EXPECT_EQ(observer_->updates.size(), updates);  // no longer observing
}

TEST_F(UnmatchedBulletinStoreTest, TwoVersionsShareARowAndOnlyTheLaterOneComesBack) {
    {
        auto store = open();
        store->addItem(item("first", now()));
        store->addItem(item("second", now()));
        kestros::dispatch::drain();
        EXPECT_EQ(ids(store), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(rowIDs(), (std::vector<std::string>{"second"}));
    }
    auto store = open();
    EXPECT_EQ(ids(store), (std::vector<std::string>{"second"}));
}

TEST_F(UnmatchedBulletinStoreTest, AnOldLayoutGainsItsColumnAndItsRowsCanBeDeleted) {
    fs::create_directories(file().parent_path());
    {
        auto db = kestros::sqlite::Database::open(file());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->exec("CREATE TABLE bulletin (mirroredSectionID     TEXT,publisherMatchID      TEXT,"
                                "publicationDate       REAL,isWithdrawn           INTEGER,bulletinIDs TEXT,"
                                "PRIMARY KEY (publisherMatchID, mirroredSectionID));").ok());
        auto insert = (*db)->prepare("INSERT INTO bulletin VALUES (?, ?, ?, 0, NULL);");
        insert->bindText(1, "s").bindText(2, "old").bindDouble(3, now() - 8 * kDay);
        ASSERT_EQ(insert->step(), kestros::sqlite::kDone);
        insert->reset();
        insert->bindText(1, "s").bindText(2, "kept").bindDouble(3, now() - kDay);
        ASSERT_EQ(insert->step(), kestros::sqlite::kDone);
    }
    auto store = open();
    {
        auto db = kestros::sqlite::Database::open(file());
        auto columns = (*db)->tableColumns("bulletin");
        // The column is added even though a column's name begins with it.
        EXPECT_NE(std::find(columns->begin(), columns->end(), "bulletinID"), columns->end());
    }
    // The expired row without a bulletin identifier is gone for good; the kept one has none and equals no item.
    auto items = store->allItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->bulletinID, std::nullopt);
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"(none)"}));
    auto same = item("x", std::nullopt, "kept", "s");
    same->bulletinID.reset();
    EXPECT_FALSE(items[0]->isEqualToItem(*same));
    EXPECT_TRUE(items[0]->isEqualToItem(*items[0]));
}

TEST_F(UnmatchedBulletinStoreTest, TheFileHoldsTheTableAsCreated) {
    auto store = open();
    auto db = kestros::sqlite::Database::open(file());
    auto s = (*db)->prepare("SELECT sql FROM sqlite_master WHERE name = 'bulletin';");
    ASSERT_EQ(s->step(), kestros::sqlite::kRow);
    std::string created = Store::kCreateTable;
    created.erase(created.find("IF NOT EXISTS "), 14);
    // The upgrade appends its column to the stored text.
    EXPECT_EQ(s->columnText(0).value_or("").rfind(created.substr(0, created.find(",PRIMARY KEY")), 0), 0u)
        << *s->columnText(0);
    EXPECT_EQ(*(*db)->tableColumns("bulletin"),
              (std::vector<std::string>{"mirroredSectionID", "publisherMatchID", "publicationDate", "isWithdrawn",
                                        "bulletinID"}));
}

TEST_F(UnmatchedBulletinStoreTest, AnUnusableFileIsMadeAnewAndWithoutAFolderItemsStayInMemory) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << std::string(2048, '\x01');
    {
        auto store = open();
        EXPECT_TRUE(store->isPersistent());
        EXPECT_TRUE(fs::exists(fs::path(file()) += ".corrupt"));
        store->addItem(item("b1", now()));
        EXPECT_EQ(rowIDs(), (std::vector<std::string>{"b1"}));
    }
    fs::remove_all(file().parent_path());
    std::ofstream(file().parent_path()) << "not a folder";
    auto store = open();
    EXPECT_FALSE(store->isPersistent());
    store->addItem(item("b2", now()));
    kestros::dispatch::drain();
    EXPECT_EQ(ids(store), (std::vector<std::string>{"b2"}));
}

}  // namespace
}  // namespace whirlex

// The unread notification store: the has-unread flag and its delegate, what a restart keeps and
// brings back, mark-all-read, clearing, the file's layout and upgrade, and unusable files.

#include <gtest/gtest.h>

#include <fstream>

#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
using kestros::postrel::PSTBulletin;
using Store = WLXUnreadNotificationStore;

struct CountingDelegate : WLXUnreadNotificationStoreDelegate {
    void unreadNotificationStoreDidChangeStatus(WLXUnreadNotificationStore& store) override {
        flags.push_back(store.hasUnreadNotifications());
    }
    std::vector<bool> flags;
};

class UnreadNotificationStoreTest : public kestros::testing::DeviceTest {
protected:
    fs::path file() const { return kestros::root::path("/var/mobile/Library/Whirlex/UnreadBulletinStore.sqlitedb"); }
    double now() const { return kestros::time::wallSeconds(); }
    PSTBulletin bulletin(std::string id, std::string match, std::string message = "See you at five",
                         bool clearable = true, std::optional<double> date = std::nullopt) {
        PSTBulletin b;
        b.bulletinID = std::move(id);
        b.sectionID = "com.example.mail";
        b.publisherMatchID = std::move(match);
        b.title = "Dana";
        b.message = std::move(message);
        b.clearable = clearable;
        b.date = date ? *date : now() - 60;
        return b;
    }
    std::shared_ptr<Store> open() {
        auto store = Store::defaultStore();
        store->setDelegate(delegate_);
        return store;
    }
    std::shared_ptr<Store> restart(std::shared_ptr<Store>& store) {
        kestros::dispatch::drain();
        store.reset();
        kestros::dispatch::drain();
        return open();
    }
    struct Row {
        std::string match;
        int64_t unread;
        std::optional<int64_t> clearable;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows() {
        kestros::dispatch::drain();
        std::vector<Row> out;
        auto db = kestros::sqlite::Database::open(file());
        if (!db) return out;
        auto s = (*db)->prepare("SELECT publisherBulletinID, isUnread, isClearable FROM UnreadNotificationItems ORDER BY 1;");
        while (s->step() == kestros::sqlite::kRow) {
            Row r{s->columnText(0).value_or(""), s->columnInt(1), std::nullopt};
            if (!s->columnIsNull(2)) r.clearable = s->columnInt(2);
            out.push_back(r);
        }
        return out;
    }
    std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
};

TEST_F(UnreadNotificationStoreTest, TheFlagFollowsUnreadRecordsAndTheDelegateHearsEachChange) {
    auto store = open();
    store->addUnreadBulletinIfExists(bulletin("b1", "m1"));  // never recorded: nothing happens
    EXPECT_FALSE(store->hasReadStateForBulletin(bulletin("b1", "m1")));
    EXPECT_FALSE(store->hasUnreadNotifications());
    store->addUnreadBulletin(bulletin("b1", "m1"));
    store->addUnreadBulletin(bulletin("b2", "m2"));
    EXPECT_TRUE(store->hasUnreadNotifications());
    EXPECT_TRUE(store->isBulletinUnread(bulletin("b1-newer", "m1")));
    store->markBulletinAsRead(bulletin("b1", "m1"));
    EXPECT_TRUE(store->hasUnreadNotifications());
    store->removeBulletinWithID("b2");
    EXPECT_FALSE(store->hasUnreadNotifications());
    EXPECT_EQ(delegate_->flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(rows(), (std::vector<Row>{{"m1", 0, 1}}));
    store->removeBulletin(bulletin("other-version", "m1"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(UnreadNotificationStoreTest, ARestartKeepsReadMarksUntilTheContentChanges) {
    auto store = open();
    store->addUnreadBulletin(bulletin("b1", "m1"));
    store->addUnreadBulletin(bulletin("b2", "m2"));
    store->markAllBulletinsAsRead();
    EXPECT_FALSE(store->hasUnreadNotifications());
    store = restart(store);
    store->addUnreadBulletinIfExists(bulletin("b1", "m1"));
    EXPECT_FALSE(store->isBulletinUnread(bulletin("b1", "m1")));
    EXPECT_FALSE(store->hasUnreadNotifications());
    store->addUnreadBulletinIfExists(bulletin("b2", "m2", "Make it six"));
    EXPECT_TRUE(store->isBulletinUnread(bulletin("b2", "m2")));
    EXPECT_TRUE(store->hasUnreadNotifications());
}

TEST_F(UnreadNotificationStoreTest, AfterARestartTheFlagWaitsForARedeliveryAndOldRowsAreNotLoaded) {
    auto store = open();
    store->addUnreadBulletin(bulletin("b1", "m1"));
    store->addUnreadBulletin(bulletin("old", "m0", "x", true, now() - 2 * 86400));
    store = restart(store);
    EXPECT_FALSE(store->hasUnreadNotifications());
    EXPECT_FALSE(store->hasReadStateForBulletin(bulletin("old", "m0")));
    store->addUnreadBulletinIfExists(bulletin("b1", "m1"));  // still unread: marked again
    EXPECT_TRUE(store->hasUnreadNotifications());
}

TEST_F(UnreadNotificationStoreTest, MarkAllReadAlsoCoversRecordsLoadedAtStart) {
    auto store = open();
    store->addUnreadBulletin(bulletin("b1", "m1"));
    store = restart(store);
    store->markAllBulletinsAsRead();
    // A later lookup must not bring back the unread mark the file no longer has.
    EXPECT_FALSE(store->isBulletinUnread(bulletin("b1", "m1")));
    store->addUnreadBulletinIfExists(bulletin("b1", "m1"));
    EXPECT_FALSE(store->hasUnreadNotifications());
    EXPECT_EQ(rows(), (std::vector<Row>{{"m1", 0, 1}}));
}

TEST_F(UnreadNotificationStoreTest, ClearingTakesClearableRecordsAndKeepsTheOthers) {
    auto store = open();
    store->addUnreadBulletin(bulletin("c", "m1", "x", true, now() - 600));
    store->addUnreadBulletin(bulletin("n", "m2", "x", false, now() - 600));
    store->markBulletinAsRead(bulletin("n", "m2"));
    store->clearBulletinsBeforeDate(now());
    EXPECT_FALSE(store->hasReadStateForBulletin(bulletin("c", "m1")));
    EXPECT_TRUE(store->hasReadStateForBulletin(bulletin("n", "m2")));
    EXPECT_FALSE(store->hasUnreadNotifications());  // the one left is read
    EXPECT_EQ(rows(), (std::vector<Row>{{"m2", 0, 0}}));
    // Two versions of one bulletin share one row.
    store->addUnreadBulletin(bulletin("n2", "m2", "y", false));
    EXPECT_EQ(rows(), (std::vector<Row>{{"m2", 1, 0}}));
    store->clearBulletinsBeforeDate(now());
    EXPECT_TRUE(store->hasUnreadNotifications());
}

TEST_F(UnreadNotificationStoreTest, AnOldLayoutGainsTheClearableColumnAndItsRowsAreKept) {
    fs::create_directories(file().parent_path());
    {
        auto db = kestros::sqlite::Database::open(file());
        ASSERT_TRUE((*db)->exec("create table UnreadNotificationItems (publisherBulletinID TEXT,sectionID TEXT,date REAL,"
                                "isUnread INTEGER,bulletinContentHash INT,"
                                "PRIMARY KEY (publisherBulletinID, sectionID));").ok());
        auto insert = (*db)->prepare("insert into UnreadNotificationItems values (?, 'com.example.mail', ?, 1, ?);");
        insert->bindText(1, "m1").bindDouble(2, kestros::time::absoluteTimeFromUnix(now() - 60));
        insert->bindInt(3, int32_t(WLXBulletinContentHash(bulletin("b1", "m1"))));
        ASSERT_EQ(insert->step(), kestros::sqlite::kDone);
    }
    auto store = open();
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".corrupt"));
    EXPECT_TRUE(store->hasReadStateForBulletin(bulletin("b1", "m1")));
    store->clearBulletinsBeforeDate(now());
    EXPECT_TRUE(store->hasReadStateForBulletin(bulletin("b1", "m1")));  // not clearable
    auto db = kestros::sqlite::Database::open(file());
    auto columns = (*db)->tableColumns("UnreadNotificationItems");
    EXPECT_NE(std::find(columns->begin(), columns->end(), "isClearable"), columns->end());
}

TEST_F(UnreadNotificationStoreTest, TheFileHoldsTheTableAsCreatedAndUnusableFilesAreMadeAnew) {
    {
        auto store = open();
        store->addUnreadBulletin(bulletin("b1", "m1"));
        kestros::dispatch::drain();
    }
    kestros::dispatch::drain();
    {
        auto db = kestros::sqlite::Database::open(file());
        auto s = (*db)->prepare("SELECT sql FROM sqlite_master WHERE name = 'UnreadNotificationItems';");
        ASSERT_EQ(s->step(), kestros::sqlite::kRow);
        std::string created = WLXUnreadNotificationPersistentStore::kCreateTable;
        // The file keeps the text without "if not exists", its first words in capitals.
        created.replace(0, std::string("create table if not exists ").size(), "CREATE TABLE ");
        EXPECT_EQ(*s->columnText(0) + ";", created);
    }
    std::ofstream(file(), std::ios::trunc) << "SQLite format 2\nnot really";
    auto store = open();
    ASSERT_TRUE(store->persistentStore());
    EXPECT_TRUE(fs::exists(fs::path(file()) += ".corrupt"));
    store->addUnreadBulletin(bulletin("b2", "m2"));
    EXPECT_EQ(rows(), (std::vector<Row>{{"m2", 1, 1}}));
}

TEST_F(UnreadNotificationStoreTest, ATableTheStatementsDoNotFitIsMadeAnew) {
    fs::create_directories(file().parent_path());
    {
        auto db = kestros::sqlite::Database::open(file());
        // A column whose name only begins like the clearable one, and one too many for the statements.
        ASSERT_TRUE((*db)->exec("create table UnreadNotificationItems (publisherBulletinID TEXT,sectionID TEXT,date REAL,"
                                "isUnread INTEGER,bulletinContentHash INT,isClear INTEGER,"
                                "PRIMARY KEY (publisherBulletinID, sectionID));").ok());
    }
    auto store = open();
    ASSERT_TRUE(store->persistentStore());
    EXPECT_TRUE(fs::exists(fs::path(file()) += ".corrupt"));
    store->addUnreadBulletin(bulletin("b1", "m1"));
    EXPECT_EQ(rows(), (std::vector<Row>{{"m1", 1, 1}}));
}

TEST_F(UnreadNotificationStoreTest, WithoutAFolderTheStoreWorksInMemory) {
    fs::create_directories(kestros::root::path("/var/mobile/Library"));
    std::ofstream(kestros::root::path("/var/mobile/Library/Whirlex")) << "not a folder";
    auto store = open();
    EXPECT_FALSE(store->persistentStore());
    store->addUnreadBulletin(bulletin("b1", "m1"));
    EXPECT_TRUE(store->hasUnreadNotifications());
    EXPECT_TRUE(store->isBulletinUnread(bulletin("b1", "m1")));
}

TEST(BulletinContentHashTest, TheHashIsTheSameInEveryRunAndCombinesTheThreeTexts) {
    EXPECT_EQ(WLXStableStringHash("a"), 0xe40c292cu);
    PSTBulletin b;
    b.title = "a";
    EXPECT_EQ(WLXBulletinContentHash(b), 0xe40c292cu);
    b.message = "a";
    EXPECT_EQ(WLXBulletinContentHash(b), 0u);  // a ^ a
    b.subtitle = "b";
    EXPECT_EQ(WLXBulletinContentHash(b), WLXStableStringHash("b"));
}

}  // namespace
}  // namespace whirlex

// The lights-and-sirens store: remembered and forced answers, what survives a restart (and a
// kill), removal and clearing, the file's layout, and files or folders it cannot use.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
using kestros::postrel::PSTBulletin;
using Store = WLXNotificationCenterLightsAndSirensStore;

// Each test asks the store for an answer and then checks the result twice: by asking again with a
// contrary value, and by reading the SQLite table over a separate connection. bulletin() builds
// the inputs, with a universal section that differs from the plain one so that a test can tell
// which was stored. Work on the file goes through the dispatch scheduler, so it must be drained
// before the table is read, the file is replaced or another store is opened. restart() and rows()
// do this themselves, while the tests that damage the file or kill the process drain by hand.
PSTBulletin bulletin(std::string id, std::optional<std::string> match, std::optional<double> date = 1000,
                     std::optional<std::string> universal = "com.example.mail") {
    PSTBulletin b;
    b.bulletinID = std::move(id);
    b.sectionID = "com.example.watch.mail";
    b.sectionMatchID = std::move(universal);
    b.publisherMatchID = std::move(match);
    b.recencyDate = date;
    return b;
}

// The members follow the column order of the query in rows(). The optionals keep a NULL column
// apart from an empty string or a date of 0, and play stays an integer so that a stored value
// other than 0 or 1 would show up as a mismatch.
struct Row {
    std::optional<std::string> sectionID, publisherMatchID;
    std::optional<double> publicationDate;
    int64_t play;
    bool operator==(const Row&) const = default;
};

class LightsAndSirensStoreTest : public kestros::testing::DeviceTest {
protected:
    fs::path file() const { return kestros::root::path("/var/mobile/Library/Whirlex/NCLSStore.sqlite3"); }
    // Takes the caller's pointer by reference so that reset() drops the caller's own hold before
    // create() runs; a copy would leave the old store alive beside the new one on the same file.
    // The second drain lets work queued by the release finish first.
    std::shared_ptr<Store> restart(std::shared_ptr<Store>& store) {
        kestros::dispatch::drain();
        store.reset();
        kestros::dispatch::drain();
        return Store::create();
    }
    // Rows come back in rowid order, so tests can compare whole vectors in the order the records
    // were inserted. A failed open is recorded with EXPECT and gives an empty vector, because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<Row> rows() {
        kestros::dispatch::drain();
        auto db = kestros::sqlite::Database::open(file());
        EXPECT_TRUE(db.ok());
        std::vector<Row> out;
        if (!db) return out;
        auto s = (*db)->prepare(
            "SELECT sectionID, publisherMatchID, publicationDate, playLightsAndSirens FROM bulletin ORDER BY ROWID;");
        while (s->step() == kestros::sqlite::kRow) {
            Row r{s->columnText(0), s->columnText(1), std::nullopt, s->columnInt(3)};
            // SQLite reads a NULL as 0.0 when asked for a double, so the NULL test has to come
            // first to keep "no date" distinct from date 0.
            if (!s->columnIsNull(2)) r.publicationDate = s->columnDouble(2);
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(LightsAndSirensStoreTest, TheFirstAnswerIsRememberedUntilForced) {
    auto store = Store::create();
    EXPECT_TRUE(store->isPersistent());
    auto b = bulletin("b1", "m1");
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(b, false, false));
    // The second argument is only a proposal once a record exists: true is offered here, but the
    // stored false comes back. The third argument makes the proposal replace the record, as the
    // next call shows.
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(b, true, false));
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(b, true, true));
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(b, false, false));
    // The stored section is the universal one, not the bulletin's com.example.watch.mail.
    EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail", "m1", 1000, 1}}));
    // Another version of the same bulletin (same universal section and match) shares the record and the row.
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b2", "m1", 2000), false, false));
    EXPECT_EQ(rows().size(), 1u);
}

// After the restart each bulletin is asked with the opposite of its stored answer (m1 stored true
// and asked false, m2 stored false and asked true), so a matching result can only have come from
// the file.
TEST_F(LightsAndSirensStoreTest, AnswersSurviveARestartAndAreFoundByBulletinOnly) {
    auto store = Store::create();
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false));
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b2", "m2"), false, false));
    store = restart(store);
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), false, false));
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b2", "m2"), true, false));
    // Records from the file carry no bulletin identifier.
    store->removeBulletinWithID("b1");
    kestros::dispatch::drain();
    // Both rows are still there: removal by identifier found nothing to match among the reloaded
    // records.
    EXPECT_EQ(rows().size(), 2u);
    // The identifier b1-newer was never stored, yet the m1 row goes, because this removal matches
    // on universal section and match identifier.
    store->removeBulletin(bulletin("b1-newer", "m1"));
    kestros::dispatch::drain();
    EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail", "m2", 1000, 0}}));
    store = restart(store);
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false));
}

TEST_F(LightsAndSirensStoreTest, ARecordMadeThisRunIsFoundByItsBulletinIdentifier) {
    auto store = Store::create();
    store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false);
    store->removeBulletinWithID("b1");
    kestros::dispatch::drain();
    EXPECT_TRUE(rows().empty());
    // Proposing false and getting false shows that the true answer also left memory, not just the
    // table.
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), false, false));
}

// The limit is inclusive: with 1000 as the date, the records dated 500 and 1000 go and 1001 stays.
// The two questions at the end both propose false, so "exact" answering false means forgotten and
// "late" answering true means remembered.
TEST_F(LightsAndSirensStoreTest, ClearingRemovesWhatWasPublishedUpToTheDateAndWhatHasNoDate) {
    auto store = Store::create();
    store->shouldPlayLightsAndSirensForBulletin(bulletin("early", "m1", 500), true, false);
    store->shouldPlayLightsAndSirensForBulletin(bulletin("exact", "m2", 1000), true, false);
    store->shouldPlayLightsAndSirensForBulletin(bulletin("late", "m3", 1001), true, false);
    store->shouldPlayLightsAndSirensForBulletin(bulletin("undated", "m4", std::nullopt), true, false);
    store->clearBulletinsBeforeDate(1000);
    EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail", "m3", 1001, 1}}));
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("exact", "m2", 1000), false, false));
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("late", "m3", 1001), false, false));
}

TEST_F(LightsAndSirensStoreTest, AnAbsentUniversalSectionIsStoredAsNullAndFoundAgain) {
    auto store = Store::create();
    auto b = bulletin("b1", "m1", 1000, std::nullopt);
    // The key spells a missing section as the literal text (null), while the table below holds a
    // real NULL.
    EXPECT_EQ(Store::compositeKey(std::nullopt, "m1"), "(null)-m1");
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(b, true, false));
    // SQLite treats NULLs as distinct from each other in a unique key, so a key conflict alone
    // would not merge this second write with the first row.
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(b, true, true));  // forced again: still one row
    EXPECT_EQ(rows(), (std::vector<Row>{{std::nullopt, "m1", 1000, 1}}));
    store = restart(store);
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(b, false, false));
    // Such a row is deleted too, not reloaded at every start.
    store->removeBulletin(b);
    kestros::dispatch::drain();
    // In SQL a comparison with = NULL is never true, so this row disappears only if the delete
    // handles a missing section separately.
    EXPECT_TRUE(rows().empty());
}

// The bulletin carries com.example.mail as its own universal section, but the mapping for
// com.example.watch.mail takes precedence and its third identifier is what gets stored.
TEST_F(LightsAndSirensStoreTest, TheUniversalSectionComesFromTheDistributorsMapping) {
    kestros::postrel::TidrelSectionIdentifierMapper::shared().addMapping(
        {"com.example.watch.mail", "com.example.mail.mirrored", "com.example.mail.universal"});
    auto store = Store::create();
    store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false);
    EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail.universal", "m1", 1000, 1}}));
    // The mapper is shared by the whole process, so a mapping left behind could change the section
    // stored in later tests.
    kestros::postrel::TidrelSectionIdentifierMapper::shared().removeAllMappings();
}

TEST_F(LightsAndSirensStoreTest, TheFileHoldsTheTableAsCreatedAndOldLayoutsGainTheirColumns) {
    {
        auto store = Store::create();
        kestros::dispatch::drain();
    }
    kestros::dispatch::drain();
    {
        auto db = kestros::sqlite::Database::open(file());
        ASSERT_TRUE(db.ok());
        auto s = (*db)->prepare("SELECT sql FROM sqlite_master WHERE name = 'bulletin';");
        ASSERT_EQ(s->step(), kestros::sqlite::kRow);
        // The file keeps the text without its "IF NOT EXISTS".
        std::string created = Store::kCreateTable;
        // "IF NOT EXISTS " is 14 characters with its trailing space. The removal is done on a
        // copy, so the store's own statement stays intact.
        created.erase(created.find("IF NOT EXISTS "), 14);
        // SQLite keeps the statement without its final semicolon, hence the one added here.
        EXPECT_EQ(std::string(s->columnText(0).value_or("")) + ";", created);
    }
    fs::remove(file());
    {
        auto db = kestros::sqlite::Database::open(file());
        ASSERT_TRUE(db.ok());
        // This older layout has neither the date column nor the answer column, so opening the
        // store has to add both while keeping the existing row.
        ASSERT_TRUE((*db)->exec("CREATE TABLE bulletin (sectionID TEXT, publisherMatchID TEXT, "
                                "PRIMARY KEY (publisherMatchID, sectionID));").ok());
        ASSERT_TRUE((*db)->exec("INSERT INTO bulletin VALUES ('com.example.mail', 'old');").ok());
    }
    auto store = Store::create();
    EXPECT_TRUE(store->isPersistent());
    // The old row reads as "did not alert"; new rows get every column.
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("o", "old"), true, false));
    store->shouldPlayLightsAndSirensForBulletin(bulletin("n", "new"), true, false);
    // The columns added to the old row read as NULL for the date and 0 for the answer.
    EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail", "old", std::nullopt, 0}, {"com.example.mail", "new", 1000, 1}}));
}

TEST_F(LightsAndSirensStoreTest, AnUnusableFileIsReportedAndMadeAnew) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // The three files fail at different depths: the first has no SQLite header, the second stops
    // at 50 bytes, inside the 100-byte header, and the third is a valid database whose bulletin
    // table lacks the expected columns.
    const Case cases[] = {
        {"garbage", [](const fs::path& p) { std::ofstream(p) << std::string(4096, '\x5a'); }},
        {"a truncated store",
         [](const fs::path& p) {
             std::string bytes;
             {
                 // The inner scope closes the reader before the same path is opened for
                 // truncation.
                 std::ifstream in(p, std::ios::binary);
                 bytes.assign(std::istreambuf_iterator<char>(in), {});
             }
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes.substr(0, 50);
         }},
        {"a table of another program",
         [](const fs::path& p) {
             fs::remove(p);
             auto db = kestros::sqlite::Database::open(p);
             ASSERT_TRUE(db.ok());
             ASSERT_TRUE((*db)->exec("CREATE TABLE bulletin (id INTEGER, payload BLOB);").ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A working store is made first so that the truncated case has real bytes to cut, and
            // the scope releases it before the file is changed underneath.
            auto store = Store::create();
            store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false);
            kestros::dispatch::drain();
        }
        kestros::dispatch::drain();
        c.make(file());
        auto store = Store::create();
        EXPECT_TRUE(store->isPersistent());
        // += appends to the whole name without a separator, giving NCLSStore.sqlite3.corrupt.
        EXPECT_TRUE(fs::exists(fs::path(file()) += ".corrupt"));
        EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b2", "m2"), false, false));
        // Only m2 is present: nothing of the earlier m1 record is carried over from the unusable
        // file.
        EXPECT_EQ(rows(), (std::vector<Row>{{"com.example.mail", "m2", 1000, 0}}));
    }
}

TEST_F(LightsAndSirensStoreTest, WithoutAUsableFolderAnswersAreKeptInMemory) {
    // A file where the store's folder should be.
    fs::create_directories(kestros::root::path("/var/mobile/Library"));
    // A plain file at this path keeps a directory of the same name from being created.
    std::ofstream(kestros::root::path("/var/mobile/Library/Whirlex")) << "not a folder";
    auto store = Store::create();
    EXPECT_FALSE(store->isPersistent());
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false));
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), false, false));
    store->removeBulletinWithID("b1");
    kestros::dispatch::drain();
    EXPECT_FALSE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), false, false));
}

TEST_F(LightsAndSirensStoreTest, AnAnswerWrittenBeforeAKillIsThereAfterIt) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The store is opened only after the fork, so no SQLite connection is shared between
        // parent and child.
        auto store = Store::create();
        store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), true, false);
        // Work still queued would die with the process, so the write has to be done before the
        // signal.
        kestros::dispatch::drain();
        // SIGKILL cannot be caught, so no destructor or orderly close runs. The _exit below is a
        // fallback that keeps the child from returning into the test runner.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    // Waiting also guarantees that the child is gone before the parent opens the file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto store = Store::create();
    EXPECT_TRUE(store->shouldPlayLightsAndSirensForBulletin(bulletin("b1", "m1"), false, false));
}

}  // namespace
}  // namespace whirlex

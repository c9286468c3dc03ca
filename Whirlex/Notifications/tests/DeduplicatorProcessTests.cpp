// The running shell keeps the mirrored bulletins that are still waiting for their local twin in
// its unmatched bulletin store: once the board allows publication at start-up the shell opens
// the file, keeps what is younger than a week and drops the rest, as another program reading the
// file sees it.

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/sqlite/Database.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;

class DeduplicatorProcessTest : public whirlextest::ShellProcessTest {
protected:
    // Same order as the start demands in reverse: the harness goes before the port cache and mach
    // state on this side are reset, then the base fixture cleans up.
    void TearDown() override {
        harness_.reset();
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
    static std::filesystem::path file() {
        return root::path("/var/mobile/Library/Whirlex/UnmatchedBulletinStore.sqlite3");
    }
    // The shell runs on the real clock.
    static double realNow() {
        // Seconds since 1970 with the fraction kept, the unit in which the tests write publication
        // dates.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // Writes the store as an earlier run would have left it, so it has to be called before
    // startShell. The table is created without IF NOT EXISTS and therefore expects that no store
    // is there yet.
    static void seed(const std::vector<std::pair<std::string, double>>& rows) {
        std::filesystem::create_directories(file().parent_path());
        auto db = sqlite::Database::open(file());
        ASSERT_TRUE(db) << db.error().description();
        ASSERT_TRUE((*db)->exec("CREATE TABLE bulletin (mirroredSectionID     TEXT,publisherMatchID      TEXT,"
                                "publicationDate       REAL,isWithdrawn           INTEGER,bulletinID TEXT,"
                                "PRIMARY KEY (publisherMatchID, mirroredSectionID));"));
        for (auto& [id, published] : rows) {
            // The literal 0 fills isWithdrawn, so the fourth placeholder lands in the fifth
            // column, bulletinID. All rows share one section; the "match-" text built from the id
            // is what keeps the primary key unique.
            auto s = (*db)->prepare("INSERT INTO bulletin VALUES (?, ?, ?, 0, ?);");
            ASSERT_TRUE(s);
            s->bindText(1, std::string("com.example.mirror.chat")).bindText(2, "match-" + id).bindDouble(3, published);
            s->bindText(4, id);
            ASSERT_EQ(s->step(), sqlite::kDone);
        }
    }
    // Opens the file afresh on each call, so every poll sees what the shell has committed by then.
    // A store that cannot be opened or queried also reads as empty; callers expecting no rows
    // therefore first check that the file exists or that a row was in it.
    static std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto db = sqlite::Database::open(file());
        if (!db) return out;
        auto s = (*db)->prepare("SELECT bulletinID FROM bulletin ORDER BY bulletinID;");
        if (!s) return out;
        while (s->step() == sqlite::kRow) out.push_back(s->columnText(0).value_or("(none)"));
        return out;
    }
};

TEST_F(DeduplicatorProcessTest, TheShellLoadsItsUnmatchedBulletinsAndDropsThoseOlderThanAWeek) {
    const double now = realNow();
    // One row is a day old and the other eight days, against a limit of seven. Both are a full day
    // away from the limit, so the time the shell takes to start cannot change the outcome.
    seed({{"fresh", now - 86400}, {"stale", now - 8 * 86400}});
    startShell();
    const std::vector<std::string> kept{"fresh"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The seeded file holds both rows, so this comparison can match only after "stale" has been
    // deleted and "fresh" kept.
    while (rows() != kept && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rows(), kept) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(DeduplicatorProcessTest, WithoutAStoreTheShellMakesOneOnceTheBoardAllowsPublication) {
    // Guards the meaning of the test: the file seen later must have appeared after this point.
    ASSERT_FALSE(std::filesystem::exists(file()));
    startShell();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(file()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(file())) << output();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// A program posting to the running shell's board: the phone's copy of a notification waits in the
// store for its local twin, and the twin arriving locally takes it out again.
TEST_F(DeduplicatorProcessTest, APhonesBulletinWaitsInTheStoreUntilTheSameOneArrivesLocallyAndThePairShowsOnce) {
    // The entitlement is keyed by the board service's name and is put in place before this process
    // connects to it.
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)}})));
    startShell();
    auto board = qpc::ObjectConnection::toService(postrel::kPSTBoardServiceName);
    ASSERT_TRUE(board);
    // The interface is set before resume, and calls are made only once the connection is running.
    board->setRemoteObjectInterface(postrel::PSTBoardServiceInterface());
    board->resume();
    using I = postrel::PSTBoardServiceExportedInterface;
    auto proxy = board->remoteObjectProxy<I>();
    // The two bulletins below carry different section IDs. This mapping ties the mirrored section
    // to the local one, so it is sent ahead of both.
    proxy.call<&I::addSectionMapping>(std::string("com.example.chat"), std::string("com.example.mirror.chat"),
                                      std::string("chat"));
    // Both posts share publisherMatchID "match-555" and the title; the bulletin ID and section
    // tell them apart. The date is taken anew on each call, which keeps it well inside the
    // one-week limit.
    auto posted = [&](const char* id, const char* section) {
        return plist::Value::dictionary({{"bulletinID", plist::Value(id)},
                                         {"sectionID", plist::Value(section)},
                                         {"publisherMatchID", plist::Value("match-555")},
                                         {"title", plist::Value("Juno Park")},
                                         {"date", plist::Value(realNow())}});
    };
    auto waitForRows = [&](const std::vector<std::string>& expected) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (rows() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Reads once more after the loop, so a change that lands right at the deadline still
        // counts.
        return rows() == expected;
    };
    // Waiting for "fake-1" to be stored before posting the twin is what gives the empty store
    // afterwards its meaning: the row was there and has been taken out.
    proxy.call<&I::publishBulletin>(posted("fake-1", "com.example.mirror.chat"), uint64_t(13));
    EXPECT_TRUE(waitForRows({"fake-1"})) << output();
    proxy.call<&I::publishBulletin>(posted("real-1", "com.example.chat"), uint64_t(13));
    EXPECT_TRUE(waitForRows({})) << output();
    // The pair shows once: the shell takes the phone's copy off the board and keeps the local one.
    auto onBoard = [&] {
        // The reply may arrive after onBoard has given up and returned, so the promise and the
        // flag are owned jointly with the callback. The flag guards against a second reply, since
        // setting a promise twice throws.
        auto ids = std::make_shared<std::promise<std::vector<std::string>>>();
        auto once = std::make_shared<std::once_flag>();
        proxy.call<&I::copyBulletinIDs>([ids, once](std::vector<std::string> v) {
            std::call_once(*once, [&] { ids->set_value(std::move(v)); });
        });
        auto f = ids->get_future();
        // A silent shell yields a placeholder entry instead of an empty list, so it cannot pass
        // for an empty board when {} is expected.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::vector<std::string>{"(no answer)"};
        return f.get();
    };
    auto waitForBoard = [&](const std::vector<std::string>& expected) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each query can itself wait up to ten seconds, so the loop may end later than its
        // deadline. The last answer is kept and judged, with no further query after the loop.
        auto ids = onBoard();
        while (ids != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ids = onBoard();
        }
        return ids == expected;
    };
    EXPECT_TRUE(waitForBoard({"real-1"})) << output();
    // Withdrawing the local copy must leave nothing behind: had the phone's copy merely been
    // hidden behind its twin, it would still be listed here.
    proxy.call<&I::withdrawBulletin>(posted("real-1", "com.example.chat"), uint64_t(13));
    EXPECT_TRUE(waitForBoard({})) << output();
    board->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// A bulletin posted to the running shell's board reaches the list model, which asks the
// lights-and-sirens store about it: its answer is on disk for the next start.
TEST_F(DeduplicatorProcessTest, APostedBulletinReachesTheListModelWhoseLightsAndSirensAnswerIsOnDisk) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)}})));
    startShell();
    auto board = qpc::ObjectConnection::toService(postrel::kPSTBoardServiceName);
    ASSERT_TRUE(board);
    board->setRemoteObjectInterface(postrel::PSTBoardServiceInterface());
    board->resume();
    using I = postrel::PSTBoardServiceExportedInterface;
    // Uses a section without a mapping and a match ID of its own, so the bulletin has no twin to
    // be paired with.
    board->remoteObjectProxy<I>().call<&I::publishBulletin>(
        plist::Value::dictionary({{"bulletinID", plist::Value("local-1")},
                                  {"sectionID", plist::Value("com.example.notes")},
                                  {"publisherMatchID", plist::Value("match-556")},
                                  {"title", plist::Value("Ravi Mehta")},
                                  {"clearable", plist::Value(true)},
                                  {"date", plist::Value(realNow())}}),
        uint64_t(13));
    const auto ncls = root::path("/var/mobile/Library/Whirlex/NCLSStore.sqlite3");
    // Turns each row into its match ID plus "alerted" for a non-zero playLightsAndSirens or
    // "silent" for zero. While the store or its table is not there yet the list is empty, which
    // differs from the expected one, so polling goes on.
    auto answers = [&] {
        std::vector<std::string> out;
        auto db = sqlite::Database::open(ncls);
        if (!db) return out;
        auto s = (*db)->prepare("SELECT publisherMatchID, playLightsAndSirens FROM bulletin;");
        if (!s) return out;
        while (s->step() == sqlite::kRow)
            out.push_back(s->columnText(0).value_or("(none)") + (s->columnInt(1) ? " alerted" : " silent"));
        return out;
    };
    // Worn, unlocked, no call, no do-not-disturb: the distributor lets it alert.
    const std::vector<std::string> expected{"match-556 alerted"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Compares the whole list, so a second row or a "silent" answer for the same bulletin would
    // not satisfy it.
    while (answers() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers(), expected) << output();
    // The client side is closed before the shell is asked to stop, and stop must still report 0.
    board->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace

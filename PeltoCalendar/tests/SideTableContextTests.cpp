/*
 * Exercises the side-table context against a real Extras.db file: where the store is created,
 * which reads see unsaved changes, and what happens when the file or its model can't be used. Rows
 * and settings are written through one context and saved, and a second context on the same file
 * then shows what was really stored. Alarm queries answer from saved rows, while settings can be
 * read back before the save. An unusable store gives a null context and log lines, but an unusable
 * model fails an assertion.
 */
#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/root/Users.h"
#include "kestros/testing/ExpectAssertion.h"

namespace peltocalendar::testing {
namespace {

namespace fs = std::filesystem;

class SideTableTest : public ProviderTest {
protected:
    void TearDown() override {
        // The model path is static state shared by all contexts, so a path left behind by one test
        // would break the next one that opens a store.
        AGXSideTableContext::setModelPathForTesting(std::nullopt);
        ProviderTest::TearDown();
    }

    fs::path home() const { return kestros::root::homePath("mobile", "Library/Calendar/"); }

    // Only inserts the row; the caller must save the context before the alarm queries can see it.
    AGXSideAlarmPtr addRow(const AGXSideTableContextPtr& c, double fireTime, bool refiring = false, int32_t alarmID = 1) {
        auto row = c->insertNewAlarm();
        row->setFireTime(fireTime);
        row->setAlarmID(alarmID);
        row->setRefiring(refiring);
        return row;
    }

    // Gives fire times as offsets from now, in the order of the rows, so a row at now + 10 reads
    // as 10. A row without a fire time comes out as a large negative number and can't match an
    // expected offset.
    static std::vector<double> times(const std::vector<AGXSideAlarmPtr>& rows) {
        std::vector<double> out;
        for (const auto& r : rows) out.push_back(r->fireTime().value_or(-1) - now());
        return out;
    }
};

TEST_F(SideTableTest, StoreLivesInThePrivateCalendarFolderOfTheHome) {
    auto c = AGXSideTableContext::sideTableContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_pathForPersistentStore(), home() / "Extras.db");
    EXPECT_TRUE(fs::exists(home() / "Extras.db"));
    struct stat st {};
    ASSERT_EQ(::stat(home().c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: full access for the
    // owner, none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SideTableTest, ExplicitRootIsUsedAsItIsAndNotCreated) {
    const fs::path explicitRoot = root() / "tables";
    // A given root has to exist already. The call fails without making the folder, and the same
    // call succeeds once the test has created it.
    EXPECT_EQ(AGXSideTableContext::sideTableContextWithPath(explicitRoot.string()), nullptr);
    EXPECT_FALSE(fs::exists(explicitRoot));
    fs::create_directory(explicitRoot);
    auto c = AGXSideTableContext::sideTableContextWithPath(explicitRoot.string());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_pathForPersistentStore(), explicitRoot / "Extras.db");
    EXPECT_TRUE(fs::exists(explicitRoot / "Extras.db"));
    // An explicit root replaces the default location, so the folder in the home must not appear as
    // a side effect.
    EXPECT_FALSE(fs::exists(home()));
    EXPECT_TRUE(logs().contains("Failed to create a valid persistent coordinator or store; context will be nil!"));
}

TEST_F(SideTableTest, AlarmQueriesReadSavedRowsByFireTime) {
    auto c = AGXSideTableContext::sideTableContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nextAlarmFireTime(), std::nullopt);
    addRow(c, now() - 100, true, 1);
    addRow(c, now(), true, 2);
    addRow(c, now() + 50, false, 3);
    addRow(c, now() + 10, false, 4);
    auto delayed = addRow(c, now() + 20, false, 5);
    delayed->setIsDelayedProximityAlarm(true);
    // Not saved yet: no Alarm query sees the rows.
    EXPECT_EQ(c->nextAlarmFireTime(), std::nullopt);
    EXPECT_TRUE(c->alarmsBetweenStartDate(now() - 1000, now() + 1000).empty());
    // From here the five rows are visible, at offsets -100, 0, 50, 10 and 20.
    ASSERT_TRUE(c->save().ok());

    // Strictly after now: the row at exactly now is not the next fire time.
    EXPECT_EQ(c->nextAlarmFireTime(), now() + 10);
    // Both bounds inclusive.
    EXPECT_EQ(times(c->alarmsBetweenStartDate(now(), now() + 20)), (std::vector<double>{0, 10, 20}));
    // Fired before now only: the refiring row at exactly now is left out.
    EXPECT_EQ(times(c->refiringAlarms()), (std::vector<double>{-100}));
    // The lookup by alarm ID keeps the same bound as the refiring query: alarm 1 fired 100 s ago
    // and is found, alarm 2 is due exactly now and is not.
    EXPECT_TRUE(c->refiringAlarmAlreadyExists(1));
    EXPECT_FALSE(c->refiringAlarmAlreadyExists(2));
    EXPECT_EQ(times(c->delayedProximityAlarms()), (std::vector<double>{20}));
    // A null predicate matches every saved row, whatever its flags.
    EXPECT_EQ(c->_alarmsMatchingPredicate(nullptr).size(), 5u);

    // Deleting is saved by a later save, and another context reads the saved state.
    c->deleteAllAlarms();
    // The deletion is still pending, so the query goes on answering with the five saved rows.
    EXPECT_EQ(c->_alarmsMatchingPredicate(nullptr).size(), 5u);
    ASSERT_TRUE(c->save().ok());
    EXPECT_EQ(AGXSideTableContext::sideTableContext()->nextAlarmFireTime(), std::nullopt);
}

TEST_F(SideTableTest, SettingsAreReadBeforeTheSaveAndKeptInOneRow) {
    auto c = AGXSideTableContext::sideTableContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->settingForKey("LastDBSequence"), std::nullopt);
    c->setSetting("7", "LastDBSequence");
    // Unlike the alarm queries, a setting is seen by its own context before any save.
    EXPECT_EQ(c->settingForKey("LastDBSequence"), "7");
    c->setSetting("8", "LastDBSequence");
    EXPECT_EQ(c->settingForKey("LastDBSequence"), "8");
    ASSERT_TRUE(c->save().ok());

    auto again = AGXSideTableContext::sideTableContext();
    EXPECT_EQ(again->settingForKey("LastDBSequence"), "8");
    again->setSetting("9", "LastDBSequence");
    ASSERT_TRUE(again->save().ok());
    // Fetches the Setting entity without a predicate to count its rows. The values 7, 8 and 9 were
    // written under one key, by two contexts, and must have left a single row holding 9.
    kestros::calendar::FetchRequest all;
    all.entityName = "Setting";
    auto rows = AGXSideTableContext::sideTableContext()->executeFetchRequest(all);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()->stringValue("value"), "9");
}

TEST_F(SideTableTest, DamagedFileIsReplacedByAnEmptyStore) {
    {
        // The inner scope lets go of this context before the file is overwritten beneath it.
        auto c = AGXSideTableContext::sideTableContext();
        c->setSetting("12", "LastDBSequence");
        c->setSetting("100.000000", "CacheEndDate");
        ASSERT_TRUE(c->save().ok());
    }
    {
        // Truncating and refilling the file leaves no valid SQLite header. The stream closes at
        // the end of the block, so the damage is on disk before the next open.
        std::ofstream damaged(home() / "Extras.db", std::ios::trunc);
        damaged << std::string(8192, '\x5a');
    }
    auto c = AGXSideTableContext::sideTableContext();
    ASSERT_NE(c, nullptr);
    // Recovery gives up the old contents: both saved settings are gone, but the caller gets a
    // working context.
    EXPECT_EQ(c->settingForKey("LastDBSequence"), std::nullopt);
    EXPECT_EQ(c->settingForKey("CacheEndDate"), std::nullopt);
    EXPECT_TRUE(logs().contains("Creating new database..."));
    EXPECT_TRUE(logs().contains("Created new database successfully."));
}

TEST_F(SideTableTest, StoreThatCanNeitherBeOpenedNorRemovedGivesNoContext) {
    // A folder that isn't empty stands where the file belongs, so it can't be opened as a database
    // and a plain remove fails on it too.
    fs::create_directories(home() / "Extras.db" / "in-the-way");
    EXPECT_EQ(AGXSideTableContext::sideTableContext(), nullptr);
    EXPECT_TRUE(logs().contains("Error while importing "));
    EXPECT_TRUE(logs().contains("Unable to recover by deleting old database! "));
    EXPECT_TRUE(logs().contains("-[AGXSideTableContext _persistentStoreCoordinator] - Unable to remove sqlite files"));
    EXPECT_TRUE(logs().contains("+[AGXSideTableContext sideTableContextWithPath:] - Failed to create a valid persistent coordinator or store; context will be nil!"));
    EXPECT_FALSE(logs().contains("Created new database successfully."));
}

TEST_F(SideTableTest, MissingOrBrokenModelIsAFaultOfTheInstall) {
    AGXSideTableContext::setModelPathForTesting(root() / "Missing.momd");
    EXPECT_TRUE(kestros::testing::failsAssertion([] { AGXSideTableContext::sideTableContext(); }, "Couldn't get modelPath."));
    const fs::path broken = root() / "SideTables.momd";
    fs::create_directories(broken);
    // The temporary stream closes at the end of the statement. The model path now exists, so the
    // failure moves on from finding the model to loading it.
    std::ofstream(broken / "SideTables.mom") << "not a model";
    AGXSideTableContext::setModelPathForTesting(broken);
    EXPECT_TRUE(kestros::testing::failsAssertion([] { AGXSideTableContext::sideTableContext(); }, "Failed to load schema at"));
}

}  // namespace
}  // namespace peltocalendar::testing

// The recovery store: one recovery point in "Library/Workout/recovery.data" and the preference
// keys, handed out once; the delayed summary workout, also once; and the decoding of both, which
// builds only the session's own classes and gives nil for any damaged or foreign data.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/Workout.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo {
namespace {

using kestros::plist::Bytes;
using kestros::plist::Value;

// A whole number, which a double holds exactly. The same is true of the offsets used below (+15,
// +30, +120), so dates that went through an archive or the preferences can be compared with
// EXPECT_EQ instead of a tolerance.
constexpr double kPointDate = 820000000.0;

// Each call makes a new handle, so a check made after readPreferencesAgainFromDisk does not go
// through a handle opened before the reset.
kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

// The level of the first log line containing `text`, or -1.
int levelOf(const kestros::log::CaptureSink& logs, std::string_view text) {
    // Messages and priorities are two separate snapshots paired by index. The loop stops at the
    // shorter one, so a line logged between the two calls cannot cause a read past the end.
    const auto messages = logs.messages();
    const auto priorities = logs.priorities();
    for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i) {
        // The first match wins. A test that wants the level of a later line with the same text has
        // to clear the sink first.
        if (messages[i].find(text) != std::string::npos) return priorities[i];
    }
    return -1;
}

// The preferences as the next launch reads them: nothing cached in this process.
void readPreferencesAgainFromDisk() {
    // The user is read before the reset and set again after it, so the reads that follow go to the
    // same user's preferences as before. If setting the user failed, the result dropped below
    // would show up as failed expectations in the calling test.
    const std::string user = kestros::prefs::currentUser();
    kestros::prefs::resetForTests();
    (void)kestros::prefs::setCurrentUser(user);
}

// An archivable class that is not the session's: its decoder must never run from a stored file.
bool gForeignDecoderRan = false;
// Its archive is well formed and its decoder works, so when a store refuses it the class name is
// the one thing wrong with it.
class ForeignObject final : public kestros::plist::Archivable {
public:
    std::string className() const override { return "StoreTestsForeignObject"; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override { coder.encodeInt("payload", 7); }
    // Sets the flag before it returns a valid object. A decoder that ran by mistake is thus
    // noticed even if the store later throws the object away and still answers nil.
    static kestros::Result<std::shared_ptr<ForeignObject>> decode(kestros::plist::Unarchiver&) {
        gForeignDecoderRan = true;
        return std::make_shared<ForeignObject>();
    }
};

class StoreRecoveryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Opens the mask down to debug, so the log checks see lines of each level. The mask
        // returned here is the one TearDown puts back.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        SRLSessionActivity::registerArchiveClasses();
        // Registered on purpose: the unarchiver then knows how to build this class, and a refusal
        // has to come from the store's list of allowed classes, not from an unknown name.
        kestros::plist::registerArchivableClass<ForeignObject>("StoreTestsForeignObject");
        // The flag is a global shared by the tests of this process, so it starts false for each
        // test. Within a test nothing resets it: once a case in a loop sets it, the later cases
        // fail as well.
        gForeignDecoderRan = false;
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    // Builds a session without a goal, by default an outdoor run. Tests that check the decoded
    // type pass other values, so that a default cannot pass for a decoded one.
    std::shared_ptr<SRLSessionActivity> makeActivity(uint32_t type = kSRLActivityTypeRunning, bool indoor = false) {
        return SRLSessionActivity::create(SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(type, indoor), nullptr);
    }

    std::filesystem::path recoveryFile() const { return root() / "var/mobile/Library/Workout/recovery.data"; }

    // Replaces the file's whole content and leaves the preference keys alone. The store then still
    // believes that a point waits, which is what the tests with damaged files need.
    void writeRecoveryFile(const Bytes& bytes) {
        std::filesystem::create_directories(recoveryFile().parent_path());
        std::ofstream out(recoveryFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // A missing file reads as empty bytes, not as an error. Tests that cut the result into pieces
    // therefore check its size first.
    Bytes readRecoveryFile() const {
        std::ifstream in(recoveryFile(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A good point on disk and in the keys, as a save leaves them.
    void saveGoodPoint(bool screenLocked = true, double date = kPointDate) {
        // Goes through the real save, so the file, the version, the screen-lock key, the timestamp
        // and the waiting flag are all set together. The assertion below leaves this helper only:
        // the calling test goes on with the failure recorded.
        store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(makeActivity(), screenLocked, date));
        ASSERT_TRUE(store_.hasActiveRecoveryPoint());
    }

    // One store object serves the whole test, also across readPreferencesAgainFromDisk. The
    // answers expected after such a reset must therefore come from the preferences and the file,
    // not from something the object remembers.
    SRLSessionActivityRecoveryStore store_;
    int previousMask_ = 0;
};

TEST_F(StoreRecoveryTest, SavedPointIsHandedOutOnceAndTheFileStays) {
    // Indoor cycling differs from the helper's default in both type and indoor flag, so the checks
    // on the decoded activity type show that both values travelled through the file.
    auto activity = makeActivity(kSRLActivityTypeCycling, true);
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(activity, true, kPointDate));

    EXPECT_TRUE(std::filesystem::is_regular_file(recoveryFile()));
    EXPECT_TRUE(store_.hasActiveRecoveryPoint());
    ASSERT_TRUE(store_.recoveryPointDate());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate);
    auto defaults = appDefaults();
    EXPECT_EQ(defaults.integerForKey(kSRLRecoveryStoreDataVersionKey), 1);
    EXPECT_TRUE(defaults.boolForKey(kSRLRecoveryStoreScreenLockedKey));
    auto stamp = defaults.objectForKey(kSRLRecoveryStoreRecoveryDataTimestampKey);
    ASSERT_TRUE(stamp);
    // The timestamp is stored as a property-list date, not as a bare number, although
    // recoveryPointDate hands it out as a number.
    EXPECT_TRUE(stamp->isDate());
    EXPECT_TRUE(logs().contains("[WRKT] Saved recovery point at "));

    auto point = store_.recoveryPoint();
    ASSERT_TRUE(point);
    ASSERT_TRUE(point->activity());
    EXPECT_TRUE(point->screenLocked());
    EXPECT_EQ(point->creationDate(), kPointDate);
    ASSERT_TRUE(point->activity()->activityType());
    EXPECT_EQ(point->activity()->activityType()->identifier(), kSRLActivityTypeCycling);
    EXPECT_TRUE(point->activity()->activityType()->isIndoor());
    EXPECT_EQ(point->activity()->state(), activity->state());
    EXPECT_TRUE(logs().contains("[WRKT] Recovered activity <SRLSessionActivity: "));
    // Reading the point is what clears the flag; no call to clearRecoveryPoint is needed. That
    // call is what deletes the file, which is why the file is still there below.
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());

    // Cleared so that the line checked next can only come from the second read.
    logs().clear();
    EXPECT_FALSE(store_.recoveryPoint());
    EXPECT_TRUE(logs().contains("[WRKT] No session activity recovery point found"));
    EXPECT_TRUE(std::filesystem::is_regular_file(recoveryFile()));
    // The date is still known after the point was handed out.
    ASSERT_TRUE(store_.recoveryPointDate());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate);
}

// The waiting mark is on disk at once, both ways: a point saved just before the app is killed is
// found by the next launch, and one handed out is not handed out again after a crash.
TEST_F(StoreRecoveryTest, WaitingMarkIsOnDiskForTheNextLaunch) {
    saveGoodPoint(true, kPointDate);
    readPreferencesAgainFromDisk();
    EXPECT_TRUE(store_.hasActiveRecoveryPoint());
    ASSERT_TRUE(store_.recoveryPointDate());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate);
    EXPECT_EQ(appDefaults().integerForKey(kSRLRecoveryStoreDataVersionKey), 1);
    EXPECT_TRUE(appDefaults().boolForKey(kSRLRecoveryStoreScreenLockedKey));

    ASSERT_TRUE(store_.recoveryPoint());
    EXPECT_EQ(levelOf(logs(), "[WRKT] Recovered activity <SRLSessionActivity: "), 6);
    // The process's own view is dropped a second time, now after the point was handed out. Without
    // this the two checks below would also pass if the cleared flag had stayed in memory and never
    // reached the disk.
    readPreferencesAgainFromDisk();
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
    EXPECT_FALSE(store_.recoveryPoint());

    // A failed save's cleared mark is on disk too.
    saveGoodPoint();
    const auto folder = recoveryFile().parent_path();
    // Takes the good file away together with its folder. The plain file then written under the
    // folder's name is closed at the end of its statement, so it is in place before the save. This
    // makes the write fail whatever rights the test runs with, which changed permissions would not
    // do.
    std::filesystem::remove_all(folder);
    { std::ofstream(folder.string()) << "x"; }
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(makeActivity(), false, kPointDate + 15));
    EXPECT_EQ(levelOf(logs(), "[WRKT] Failed to save recovery point at "), 3);
    readPreferencesAgainFromDisk();
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
}

TEST_F(StoreRecoveryTest, PointTakenNowCarriesTheClockDate) {
    auto point = SRLSessionRecoveryPoint::sessionRecoveryPointWithActivity(makeActivity(), false);
    // An exact comparison of two clock readings, one taken inside the factory and one here. It
    // needs a test clock that stands still between the two calls.
    EXPECT_EQ(point->creationDate(), kestros::time::absoluteTime());
    EXPECT_FALSE(point->screenLocked());
}

TEST_F(StoreRecoveryTest, TooOldDataVersionIsRefusedAndStillConsumesThePoint) {
    struct Case {
        const char* name;
        std::optional<int64_t> version;
        const char* shown;
    };
    // The version is compared as a signed number but logged as an unsigned one. For -1 the store
    // must still say "too old", while the message shows 2^64 - 1, that is 18446744073709551615. An
    // absent key reads as 0 and so looks the same as a stored 0.
    const Case cases[] = {
        {"absent", std::nullopt, "0"},
        {"zero", 0, "0"},
        {"negative", -1, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new save: the read in the previous round consumed the flag, and the
        // save also puts version 1 back before the case changes or removes it.
        saveGoodPoint();
        if (c.version) {
            appDefaults().setInteger(*c.version, kSRLRecoveryStoreDataVersionKey);
        } else {
            appDefaults().removeObject(kSRLRecoveryStoreDataVersionKey);
        }
        logs().clear();
        EXPECT_FALSE(store_.recoveryPoint());
        EXPECT_TRUE(logs().contains(std::string("[WRKT] Cannot recovery activity because recoveryDataVersion ") + c.shown +
                                    " is too old"));
        EXPECT_FALSE(store_.hasActiveRecoveryPoint());
    }
}

TEST_F(StoreRecoveryTest, FileDeletedBehindTheStoreGivesNilAndClearsTheFlag) {
    saveGoodPoint();
    // The keys still say that a point waits, so the read gets past the flag and fails at the file.
    // The flag must be cleared on this path too, or each later launch would try the same missing
    // file again.
    std::filesystem::remove(recoveryFile());
    EXPECT_FALSE(store_.recoveryPoint());
    EXPECT_TRUE(logs().contains("[WRKT] Could not restore activity from recovery point because recovery data is nil. Error: "));
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());

    // A later good file is not read: nothing waits.
    logs().clear();
    saveGoodPoint();
    const Bytes good = readRecoveryFile();
    // Consumes the flag but leaves the file. Writing the same good bytes back afterwards shows
    // that the flag decides whether a point waits, not the presence of a readable file.
    ASSERT_TRUE(store_.recoveryPoint());
    writeRecoveryFile(good);
    EXPECT_FALSE(store_.recoveryPoint());
    EXPECT_TRUE(logs().contains("[WRKT] No session activity recovery point found"));
}

TEST_F(StoreRecoveryTest, DamagedOrForeignFileGivesNilWithoutBuildingForeignObjects) {
    saveGoodPoint();
    const Bytes good = readRecoveryFile();
    // Guards the cuts made below: half of the file and the file without its last byte must both be
    // non-empty and differ from the good one.
    ASSERT_GT(good.size(), 16u);

    // Archived under the key the store reads, so the lookup succeeds and the class check is what
    // has to stop it.
    auto foreign = SRLArchiveObjectUnderKey(std::make_shared<ForeignObject>(), kSRLRecoveryStoreSessionActivityArchiveKey);
    ASSERT_TRUE(foreign);
    // The session archived under the archiver's own "root" key, not the store's.
    auto underRoot = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(makeActivity()));
    ASSERT_TRUE(underRoot);
    // A plain property list that is no archive at all.
    auto plain = kestros::plist::encodeBinary(Value::dictionary({{"SRLSessionActivityRecoveryStoreSessionActivity", 1}}));
    ASSERT_TRUE(plain);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"truncated to half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"last byte cut", Bytes(good.begin(), good.end() - 1)},
        {"garbage", Bytes(64, 0xA5)},
        {"foreign class", *foreign},
        {"activity under root", *underRoot},
        {"plain plist", *plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The save makes the flag and the other keys good for this case, and then just the file is
        // replaced. A nil answer can thus be put down to the bytes alone, and the flag check after
        // it has something to test.
        saveGoodPoint();
        writeRecoveryFile(c.bytes);
        logs().clear();
        EXPECT_FALSE(store_.recoveryPoint());
        EXPECT_FALSE(store_.hasActiveRecoveryPoint());
        EXPECT_FALSE(gForeignDecoderRan);
    }
}

TEST_F(StoreRecoveryTest, MissingTimestampGivesNilAfterTheRecoveredLine) {
    saveGoodPoint();
    // File and version stay good, so the activity is decoded and the line about it is logged, with
    // "(null)" where the date belongs. The missing date then makes the whole answer nil.
    appDefaults().removeObject(kSRLRecoveryStoreRecoveryDataTimestampKey);
    EXPECT_FALSE(store_.recoveryPoint());
    EXPECT_TRUE(logs().contains("from recovery point at (null)"));
}

TEST_F(StoreRecoveryTest, FailedSaveClearsTheFlagKeepsTheKeysAndALaterSaveWritesThemAgain) {
    saveGoodPoint(true, kPointDate);
    // A file where the folder belongs: the folder cannot be made, the write fails.
    const auto folder = recoveryFile().parent_path();
    std::filesystem::remove_all(folder);
    { std::ofstream(folder.string()) << "x"; }

    // Both the date (+15) and the screen-lock value (false) differ from the saved point's. The old
    // values found below therefore prove that a failed save writes neither key and changes just
    // the flag.
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(makeActivity(), false, kPointDate + 15));
    EXPECT_TRUE(logs().contains("[WRKT] Failed to save recovery point at "));
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
    ASSERT_TRUE(store_.recoveryPointDate());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate);
    EXPECT_TRUE(appDefaults().boolForKey(kSRLRecoveryStoreScreenLockedKey));
    EXPECT_FALSE(store_.recoveryPoint());

    // With the blocking file gone the next save has to make the folder again itself, since the
    // test does not create it.
    std::filesystem::remove(folder);
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(makeActivity(), false, kPointDate + 30));
    EXPECT_TRUE(store_.hasActiveRecoveryPoint());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate + 30);
    EXPECT_FALSE(appDefaults().boolForKey(kSRLRecoveryStoreScreenLockedKey));
    EXPECT_EQ(appDefaults().integerForKey(kSRLRecoveryStoreDataVersionKey), 1);
    auto point = store_.recoveryPoint();
    ASSERT_TRUE(point);
    EXPECT_EQ(point->creationDate(), kPointDate + 30);
}

TEST_F(StoreRecoveryTest, ClearRemovesTheFileAndKeepsTheDate) {
    saveGoodPoint();
    store_.clearRecoveryPoint();
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
    ASSERT_TRUE(store_.recoveryPointDate());
    EXPECT_EQ(*store_.recoveryPointDate(), kPointDate);
    // Has to stand before the second clear: the sink collects lines for the whole test, and the
    // next call is expected to log this very error.
    EXPECT_FALSE(logs().contains("[WRKT] Error removing recovery point"));

    // Again, with no file left: the removal error is logged, the flag stays false.
    store_.clearRecoveryPoint();
    EXPECT_TRUE(logs().contains("[WRKT] Error removing recovery point: "));
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
}

TEST_F(StoreRecoveryTest, NothingSavedAnswersNothing) {
    // Relies on the fixture starting each test with empty preferences and no recovery file;
    // nothing is removed here first.
    EXPECT_FALSE(store_.hasActiveRecoveryPoint());
    EXPECT_FALSE(store_.recoveryPointDate());
    EXPECT_FALSE(store_.recoveryPoint());
    EXPECT_FALSE(store_.workoutForDelayedSummary());
}

// ---------------------------------------------------------------- delayed summary

std::shared_ptr<kestros::health::Workout> makeWorkout() {
    return kestros::health::Workout::workoutWithActivityType(
        kSRLActivityTypeRunning, kPointDate, kPointDate + 1800, {},
        kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, 310),
        kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5200), Value::dictionary({}));
}

TEST_F(StoreRecoveryTest, DelayedSummaryWorkoutIsReturnedOnceAndItsDataRemoved) {
    auto workout = makeWorkout();
    store_.saveWorkoutForDelayedSummary(workout);
    EXPECT_TRUE(appDefaults().boolForKey(kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey));
    // Unlike the recovery point, this workout is kept inside the preferences themselves, so a flag
    // and a data value are all there is to clean up after the read.
    EXPECT_TRUE(appDefaults().objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey));
    // The archive key names the workout inside the data, never a preference.
    EXPECT_FALSE(appDefaults().objectForKey(kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey));

    auto back = store_.workoutForDelayedSummary();
    ASSERT_TRUE(back);
    // The identifier shows that the very workout saved came back, and not another one with the
    // same type and dates.
    EXPECT_EQ(back->uuid(), workout->uuid());
    EXPECT_EQ(back->workoutActivityType(), workout->workoutActivityType());
    EXPECT_FALSE(appDefaults().boolForKey(kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey));
    EXPECT_FALSE(appDefaults().objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey));
    EXPECT_FALSE(store_.workoutForDelayedSummary());
}

TEST_F(StoreRecoveryTest, DelayedSummaryWithoutGoodDataGivesNilAndClearsTheFlag) {
    auto foreign = SRLArchiveObjectUnderKey(std::make_shared<ForeignObject>(), kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
    ASSERT_TRUE(foreign);
    // A session archive is no workout, though its classes are the app's own.
    auto session = SRLArchiveObjectUnderKey(makeActivity(), kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
    ASSERT_TRUE(session);
    struct Case {
        const char* name;
        std::optional<Value> data;
    };
    // The cases fail at different stages: no value at all, a value of the wrong property-list
    // type, bytes that are no archive, and two sound archives under the right key that hold the
    // wrong class.
    const std::vector<Case> cases = {
        {"no data", std::nullopt},
        {"not data", Value("text")},
        {"garbage", Value::data(Bytes(40, 0x5A))},
        {"foreign class", Value::data(*foreign)},
        {"session instead of workout", Value::data(*session)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by hand in place of a save, so that the read passes the flag check and gets as far
        // as the bad data.
        appDefaults().setBool(true, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
        if (c.data) {
            appDefaults().setObject(*c.data, kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
        } else {
            appDefaults().removeObject(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
        }
        EXPECT_FALSE(store_.workoutForDelayedSummary());
        EXPECT_FALSE(appDefaults().boolForKey(kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey));
        // Bad data is removed as well as refused, so it is not kept in the preferences after the
        // one failed attempt.
        EXPECT_FALSE(appDefaults().objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey));
        EXPECT_FALSE(gForeignDecoderRan);
    }
}

TEST_F(StoreRecoveryTest, DelayedSummaryFlagOffLeavesTheDataAlone) {
    store_.saveWorkoutForDelayedSummary(makeWorkout());
    // Leaves the data in place and takes away just the flag. The read must stop at the flag, so
    // the data survives, whereas a read with the flag on removes it whether it decodes or not.
    appDefaults().setBool(false, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
    EXPECT_FALSE(store_.workoutForDelayedSummary());
    EXPECT_TRUE(appDefaults().objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey));
}

// ---------------------------------------------------------------- allow-lists

// A live workout as it would sit in an archive (the health framework makes real ones only from
// its store): the workout's fields under the live workout's class name.
class LiveWorkoutInArchive final : public kestros::plist::Archivable {
public:
    explicit LiveWorkoutInArchive(std::shared_ptr<kestros::health::Workout> workout) : workout_(std::move(workout)) {}
    // This name is what the allow-lists look at. The fields are those of an ordinary workout, so
    // the refusals below cannot be blamed on missing content.
    std::string className() const override { return kestros::health::kActiveWorkoutClassName; }
    // Names the finished workout as its parent, as an archived subclass would. The delayed summary
    // and the cache admit that parent and must still refuse this object, so an allowed superclass
    // is not enough.
    std::vector<std::string> superclassNames() const override { return {kestros::health::kWorkoutClassName}; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override {
        workout_->encodeWithCoder(coder);
        coder.encodeInt("state", 2);
    }

private:
    std::shared_ptr<kestros::health::Workout> workout_;
};

// Each stored archive admits only what it can hold: a session with its live workout; a finished
// workout in the delayed summary and in the cache. A heart-rate sample is refused everywhere, and
// a live workout everywhere but inside a session.
TEST_F(StoreRecoveryTest, StoredArchivesRefuseClassesTheyCannotHold) {
    using kestros::plist::ErrorCode;
    const std::shared_ptr<const kestros::plist::Archivable> sample =
        kestros::health::QuantitySample::heartRateSample(132, kPointDate, kPointDate + 1);
    const std::shared_ptr<const kestros::plist::Archivable> live = std::make_shared<LiveWorkoutInArchive>(makeWorkout());

    // Calls the decoder directly, because the store turns each error into nil and the table needs
    // the error code. An empty optional means that decoding succeeded. The lambda uses EXPECT and
    // not ASSERT because ASSERT returns without a value, which a lambda with a result cannot do.
    auto recoveryError = [](const std::shared_ptr<const kestros::plist::Archivable>& object) {
        auto data = SRLArchiveObjectUnderKey(object, kSRLRecoveryStoreSessionActivityArchiveKey);
        EXPECT_TRUE(data);
        auto decoded = SRLDecodeRecoveryData(*data);
        return decoded ? std::optional<kestros::Error>() : std::optional<kestros::Error>(decoded.error());
    };
    auto delayedError = [](const std::shared_ptr<const kestros::plist::Archivable>& object) {
        auto data = SRLArchiveObjectUnderKey(object, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
        EXPECT_TRUE(data);
        auto decoded = SRLDecodeWorkoutData(*data, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
        return decoded ? std::optional<kestros::Error>() : std::optional<kestros::Error>(decoded.error());
    };
    auto cacheError = [](const std::shared_ptr<const kestros::plist::Archivable>& object) {
        // The cache is archived under the archiver's default root key, unlike the other two forms,
        // which each have a key of their own.
        auto data = kestros::plist::archivedData(object);
        EXPECT_TRUE(data);
        auto decoded = SRLDecodeCachedLastWorkoutData(*data);
        return decoded ? std::optional<kestros::Error>() : std::optional<kestros::Error>(decoded.error());
    };

    struct Case {
        const char* name;
        std::optional<kestros::Error> error;
        std::optional<ErrorCode> expected;  // none: decodes
    };
    // The decoders run while this table is built, before the loop sets its trace. An EXPECT that
    // fails inside one of the lambdas is therefore reported without the case name.
    const Case cases[] = {
        {"sample as recovery point", recoveryError(sample), ErrorCode::ClassRefused},
        {"sample as delayed summary", delayedError(sample), ErrorCode::ClassRefused},
        {"sample as cached workout", cacheError(sample), ErrorCode::ClassRefused},
        {"live workout as delayed summary", delayedError(live), ErrorCode::ClassRefused},
        {"live workout as cached workout", cacheError(live), ErrorCode::ClassRefused},
        // A session's live workout is admitted; alone it is still no session.
        {"live workout as recovery point", recoveryError(live), ErrorCode::ArchiveInvalid},
        {"finished workout as delayed summary", delayedError(makeWorkout()), std::nullopt},
        {"finished workout as cached workout", cacheError(makeWorkout()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.expected) {
            EXPECT_FALSE(c.error) << c.error->description();
            continue;
        }
        ASSERT_TRUE(c.error);
        // Codes are only unique within a domain, so the domain is checked before the number is
        // compared.
        EXPECT_EQ(c.error->domain(), kestros::plist::kErrorDomain);
        EXPECT_EQ(c.error->code(), static_cast<int64_t>(*c.expected)) << c.error->description();
    }

    // Through the stores: nil, and the flag consumed.
    appDefaults().setBool(true, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
    appDefaults().setObject(Value::data(*SRLArchiveObjectUnderKey(sample, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey)),
                            kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
    EXPECT_FALSE(store_.workoutForDelayedSummary());
    // The cache has no flag beside it: the data is set and read directly. For this reason the log
    // line is checked too, which tells refused data from data that was not there.
    appDefaults().setObject(Value::data(*kestros::plist::archivedData(live)), kSRLCachedLastWorkoutDataKey);
    EXPECT_FALSE(SRLSmartGoalStore().cachedLastWorkout());
    EXPECT_TRUE(logs().contains("[WRKT] Cannot decode cached last workout: "));
}

// ---------------------------------------------------------------- seed corpus

// The fuzz harness's seeds decode as the store reads them: the good ones give a session, the
// damaged ones nil (the corpus itself is replayed by the harness's own test).
TEST_F(StoreRecoveryTest, SeedCorpusReadsAsTheStoreReadsIt) {
    const std::filesystem::path corpus = STRIDELO_STORE_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    size_t good = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator are needed. Without them C++ reads this
        // line as the declaration of a function named bytes.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file has no path byte. Without this skip the size below would be 0 - 1, which
        // wraps to a huge unsigned length.
        if (bytes.empty()) continue;
        // The first byte picks the path: 0 recovery data, 1 delayed summary, else the cache.
        const std::span<const uint8_t> data(bytes.data() + 1, bytes.size() - 1);
        if (bytes[0] != 0) {
            auto workout = bytes[0] == 1 ? SRLDecodeWorkoutData(data, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey)
                                         : SRLDecodeCachedLastWorkoutData(data);
            // This good is a bool that hides the counter of the same name outside the loop.
            // Delayed and cached seeds are therefore checked but not counted; the counter covers
            // recovery seeds alone.
            const bool good = entry.path().filename().string().rfind("good", 0) == 0;
            // Checked both ways: a seed whose name starts with "good" must give a workout, and one
            // with another name must not. A decoder that succeeds with a null workout counts as a
            // failure.
            EXPECT_EQ(workout && *workout, good) << entry.path();
            continue;
        }
        auto decoded = SRLDecodeRecoveryData(data);
        if (entry.path().filename().string().rfind("good", 0) == 0) {
            ASSERT_TRUE(decoded) << entry.path();
            EXPECT_TRUE(*decoded) << entry.path();
            ++good;
        } else {
            // An error and a successful result without a session are both accepted, since the
            // store answers nil for either.
            EXPECT_TRUE(!decoded || !*decoded) << entry.path();
        }
    }
    // Keeps the test from passing on a directory without any good recovery seed, where the loop
    // would have had nothing to prove.
    EXPECT_GE(good, 1u);
}

// Rewrites the good seeds of the corpus after a change of the session's archive:
// stridelo_store_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteSeedCorpus*'
TEST_F(StoreRecoveryTest, DISABLED_WriteSeedCorpus) {
    const std::filesystem::path corpus = STRIDELO_STORE_CORPUS_DIR;
    // Writes one path byte and then the archive, the layout that SeedCorpusReadsAsTheStoreReadsIt
    // takes apart. The name matters as much as the bytes: that test expects a seed to decode
    // exactly when its name starts with "good".
    auto write = [&](const std::string& name, uint8_t path, const Bytes& bytes) {
        std::ofstream out(corpus / name, std::ios::binary | std::ios::trunc);
        out.put(char(path));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    // The seed is made by a real save and then read back from the file, so it holds exactly the
    // bytes the store writes. Archiving the session here directly could drift away from them.
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(makeActivity(kSRLActivityTypeCycling, true), true, kPointDate));
    const Bytes recovery = readRecoveryFile();
    ASSERT_FALSE(recovery.empty());
    write("good-recovery-indoor-cycling", 0, recovery);
    write("bad-recovery-truncated", 0, Bytes(recovery.begin(), recovery.begin() + recovery.size() / 2));
    // A run with a distance goal and a few heart-rate readings: the nested objects and data.
    auto run = SRLSessionActivity::create(SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false),
                                          SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
                                              1, kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5000)));
    ASSERT_TRUE(run->heartRateAccumulator());
    std::vector<SRLHeartRateSample> samples;
    // Readings 5 apart that rise by 1: the first is 110 at kPointDate, the last (i = 23) is 133 at
    // kPointDate + 115. All of them lie before the point's own date of kPointDate + 120.
    for (int i = 0; i < 24; ++i) samples.push_back({110.0 + i, kPointDate + 5.0 * i, kPointDate + 5.0 * i});
    run->heartRateAccumulator()->receivedNewHeartRateSamples(samples);
    store_.saveRecoveryPoint(SRLSessionRecoveryPoint::initWithSessionActivity(run, false, kPointDate + 120));
    write("good-recovery-run-goal-heart-rate", 0, readRecoveryFile());
    auto workout = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(makeWorkout()));
    ASSERT_TRUE(workout);
    // Path byte 2 stands for the cache; the reading test sends any value other than 0 and 1 there.
    write("good-cache-workout", 2, *workout);
    auto delayed = SRLArchiveObjectUnderKey(makeWorkout(), kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
    ASSERT_TRUE(delayed);
    write("good-delayed-workout", 1, *delayed);
    auto foreign = SRLArchiveObjectUnderKey(std::make_shared<ForeignObject>(), kSRLRecoveryStoreSessionActivityArchiveKey);
    ASSERT_TRUE(foreign);
    write("bad-recovery-foreign-class", 0, *foreign);
    // Health records the stored forms never hold.
    const std::shared_ptr<const kestros::plist::Archivable> sample =
        kestros::health::QuantitySample::heartRateSample(132, kPointDate, kPointDate + 1);
    const std::shared_ptr<const kestros::plist::Archivable> live = std::make_shared<LiveWorkoutInArchive>(makeWorkout());
    write("bad-recovery-quantity-sample", 0, *SRLArchiveObjectUnderKey(sample, kSRLRecoveryStoreSessionActivityArchiveKey));
    write("bad-delayed-quantity-sample", 1, *SRLArchiveObjectUnderKey(sample, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey));
    write("bad-delayed-live-workout", 1, *SRLArchiveObjectUnderKey(live, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey));
    write("bad-cache-quantity-sample", 2, *kestros::plist::archivedData(sample));
    write("bad-cache-live-workout", 2, *kestros::plist::archivedData(live));
    // What the cache holds after the saving delegate handed it the live workout: its finished
    // record.
    kestros::health::registerArchivableClasses();
    auto liveWorkout = kestros::plist::unarchive<kestros::health::ActiveWorkout>(*kestros::plist::archivedData(live),
                                                                                  kestros::health::allowedArchiveClassNames());
    ASSERT_TRUE(liveWorkout && *liveWorkout);
    // The finished copy is cached, not the live workout, whose class the cache refuses when it
    // reads. The bytes are then taken back from the preference key, so the seed is what the goal
    // store itself wrote.
    SRLSmartGoalStore().setCachedLastWorkout((*liveWorkout)->inactiveCopy());
    auto cached = appDefaults().objectForKey(kSRLCachedLastWorkoutDataKey);
    ASSERT_TRUE(cached && cached->isData());
    write("good-cache-finished-live-workout", 2, cached->dataValue());
}

}  // namespace
}  // namespace stridelo

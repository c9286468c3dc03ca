// The smart goal store: the per-type memory in the app's preferences, the occurrence counts with
// the location inference and the frequency order, the best goal value and the last workout from
// the health store, and the cached last workout.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/fitness/FitnessTypes.h"
#include "kestros/fitness/Settings.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Workout.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo {
namespace {

using kestros::health::Quantity;
using kestros::health::QuantityPtr;
using kestros::health::Workout;
using kestros::plist::Value;

// Base time for the made workouts. Tests add offsets in seconds, such as 4000 or 8000, so which
// workout is newer doesn't depend on the clock.
constexpr double kStart = 820000000.0;

// Opens the preferences domain directly, so a test can check the raw keys or plant values that the
// store's own setters would not write.
kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

// Leaving out `indoor` gives the outdoor variant: type(37) and type(37, true) share an identifier
// but are different types to the store.
std::shared_ptr<SRLSessionActivityType> type(uint32_t identifier, bool indoor = false) {
    return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(identifier, indoor);
}

// The end is derived from the start, so a duration of 1800 ends 1800 seconds after `start`. Both
// energy and distance are set, which lets one workout serve the distance, time and energy goals.
std::shared_ptr<Workout> makeWorkout(uint64_t activityType, bool indoor, double start, double duration, double meters,
                                     double kilocalories) {
    // An outdoor workout carries no indoor key at all, rather than the key set to false.
    Value metadata = indoor ? Value::dictionary({{kestros::health::kMetadataKeyIndoorWorkout, true}}) : Value::dictionary({});
    return Workout::workoutWithActivityType(activityType, start, start + duration, {},
                                            Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, kilocalories),
                                            Quantity::quantityWithUnit(kestros::health::kUnitMeter, meters), metadata);
}

// The level of the first log line containing `text`, or -1.
int levelOf(const kestros::log::CaptureSink& logs, std::string_view text) {
    const auto messages = logs.messages();
    const auto priorities = logs.priorities();
    // Messages and priorities are parallel lists matched by index. Stopping at the shorter one
    // keeps the index valid in both.
    for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i) {
        if (messages[i].find(text) != std::string::npos) return priorities[i];
    }
    // The levels expected by the tests are 3 and 7, so -1 makes a missing line fail the comparison
    // instead of passing as some level.
    return -1;
}

// Backed-up keys are listed as domain, slash, key, so the bare preference key has to be prefixed
// before the search.
bool backedUp(const std::string& key) {
    const auto keys = kestros::fitness::backedUpDefaultsKeys();
    return std::find(keys.begin(), keys.end(), "com.quillon.Stridelo/" + key) != keys.end();
}

// Fixture around one goal store and one health store. Answers from the health store arrive through
// queues, so helpers and tests call drain() before they look at a result.
class StoreSmartGoalTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Some tests look for lines at level 7, so the mask is opened up to debug. setlogmask
        // returns the mask it replaces, which TearDown puts back.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        // The list of backed-up keys is shared outside the store object. One test compares the
        // whole list, so keys left by an earlier test would make it fail.
        kestros::fitness::resetBackedUpDefaultsKeysForTesting();
        SRLSmartGoalStore::setStoreDemoModeForTesting(false);
    }
    void TearDown() override {
        // Demo mode is a static switch on the store class, not a member of store_. A test may end
        // with it on, so it is cleared here as well as in SetUp.
        SRLSmartGoalStore::setStoreDemoModeForTesting(false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    // Replaces the whole stored dictionary, so counts from an earlier call do not linger. It
    // bypasses the store's own counting, which lets tests plant strings, negative numbers or keys
    // that are not numbers.
    void setCounts(const std::map<std::string, Value>& counts) {
        std::vector<kestros::plist::Entry> entries(counts.begin(), counts.end());
        appDefaults().setObject(Value::dictionary(std::move(entries)), kSRLOccurenceDictionaryKey);
    }

    // The handler writes to the local `done` by reference, so drain() must run before this
    // returns. A failing ASSERT here leaves just the helper; the calling test goes on.
    void saveWorkout(const std::shared_ptr<Workout>& workout) {
        bool done = false;
        healthStore_->saveObject(workout, [&](bool success, const std::optional<kestros::Error>& error) {
            EXPECT_TRUE(success) << (error ? error->description() : "");
            done = true;
        });
        drain();
        ASSERT_TRUE(done);
    }

    // `answered` tells a handler that was called with neither value nor error, as when no workout
    // matches, from a handler that was not called.
    struct Best {
        bool answered = false;
        QuantityPtr value;
        std::optional<kestros::Error> error;
    };
    // Turns the asynchronous lookup into a plain return value. The handler holds a reference to
    // the local `best`, so the queues are drained while it still exists; an answer after the
    // return would write to a dead object.
    Best bestValue(const SRLSessionActivityType& t, uint64_t goalType) {
        Best best;
        store_->bestGoalValueWithActivityType(t, goalType, [&](QuantityPtr value, std::optional<kestros::Error> error) {
            best = {true, std::move(value), std::move(error)};
        });
        drain();
        return best;
    }

    // Must stay declared before store_: members are initialised in declaration order, and store_
    // is built from this pointer.
    std::shared_ptr<kestros::health::HealthStore> healthStore_ = kestros::health::HealthStore::create();
    std::shared_ptr<SRLSmartGoalStore> store_ = SRLSmartGoalStore::initWithHealthStore(healthStore_);
    int previousMask_ = 0;
};

// Writes go to four separate keys: the metric, alternate metric and last goal type each have their
// own name, and the indoor variant adds ".indoor". Swapping or sharing any of them would change
// one of the values read below.
TEST_F(StoreSmartGoalTest, IndoorAndOutdoorVariantsKeepSeparateKeysAndBackThemUp) {
    store_->setLastViewedMetric(1, *type(37));
    store_->setLastViewedMetric(3, *type(37, true));
    store_->setLastViewedAltMetric(5, *type(37, true));
    store_->setLastUsedGoalType(2, *type(37));

    EXPECT_EQ(appDefaults().integerForKey("com.quillon.health.stridelo.metric.activitytype_37"), 1);
    EXPECT_EQ(appDefaults().integerForKey("com.quillon.health.stridelo.metric.activitytype_37.indoor"), 3);
    EXPECT_EQ(appDefaults().integerForKey("com.quillon.health.stridelo.altmetric.activitytype_37.indoor"), 5);
    EXPECT_EQ(appDefaults().integerForKey("com.quillon.health.stridelo.lastgoaltype.activitytype_37"), 2);

    // Another store object reads the same memory.
    SRLSmartGoalStore other(healthStore_);
    EXPECT_EQ(other.lastViewedMetricForActivityType(*type(37)), 1u);
    EXPECT_EQ(other.lastViewedMetricForActivityType(*type(37, true)), 3u);
    // The alternate metric was stored for the indoor variant alone, so the outdoor one reads 0
    // instead of borrowing the 5.
    EXPECT_EQ(other.lastViewedAltMetricForActivityType(*type(37)), 0u);
    EXPECT_EQ(other.lastViewedAltMetricForActivityType(*type(37, true)), 5u);
    EXPECT_TRUE(other.hasLastUsedGoalTypeForActivityType(*type(37)));
    EXPECT_EQ(other.lastUsedGoalTypeForActivityType(*type(37)), 2u);
    // A missing goal type also reads as 0, so the value by itself cannot say whether something was
    // stored; the has... call is what tells the two apart.
    EXPECT_FALSE(other.hasLastUsedGoalTypeForActivityType(*type(37, true)));
    EXPECT_EQ(other.lastUsedGoalTypeForActivityType(*type(37, true)), 0u);

    // The order is that of the four setter calls above, and comparing the full list also catches
    // an extra or repeated key.
    const std::vector<std::string> backedUp = {
        "com.quillon.Stridelo/com.quillon.health.stridelo.metric.activitytype_37",
        "com.quillon.Stridelo/com.quillon.health.stridelo.metric.activitytype_37.indoor",
        "com.quillon.Stridelo/com.quillon.health.stridelo.altmetric.activitytype_37.indoor",
        "com.quillon.Stridelo/com.quillon.health.stridelo.lastgoaltype.activitytype_37",
    };
    EXPECT_EQ(kestros::fitness::backedUpDefaultsKeys(), backedUp);
}

// Metrics 4 and 8 are the two pace metrics: whichever was stored, the one matching the selected
// pace comes back. Stored 8 with current pace selected reads as 4, and stored 4 with average pace
// reads as 8. Metric 5 is not a pace and passes through unchanged.
TEST_F(StoreSmartGoalTest, StoredPaceMetricFollowsTheSelectedPace) {
    struct Case {
        uint64_t stored;
        kestros::fitness::WorkoutMetric selected;
        uint64_t expected;
    };
    const Case cases[] = {
        {8, kestros::fitness::WorkoutMetric::CurrentPace, 4},
        {4, kestros::fitness::WorkoutMetric::AveragePace, 8},
        {8, kestros::fitness::WorkoutMetric::AveragePace, 8},
        {5, kestros::fitness::WorkoutMetric::AveragePace, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        kestros::fitness::setSelectedPaceMetric(c.selected);
        store_->setLastViewedMetric(c.stored, *type(37));
        store_->setLastViewedAltMetric(c.stored, *type(37));
        EXPECT_EQ(store_->lastViewedMetricForActivityType(*type(37)), c.expected);
        EXPECT_EQ(store_->lastViewedAltMetricForActivityType(*type(37)), c.expected);
    }
}

// The string "4" is not parsed into a number, and -2 is not converted to unsigned, which would
// give a huge goal type. Both read as 0, the same as nothing stored.
TEST_F(StoreSmartGoalTest, UnusableStoredMetricReadsAsNothing) {
    appDefaults().setObject(Value("4"), "com.quillon.health.stridelo.metric.activitytype_13");
    appDefaults().setObject(Value::integer(int64_t(-2)), "com.quillon.health.stridelo.lastgoaltype.activitytype_13");
    EXPECT_EQ(store_->lastViewedMetricForActivityType(*type(13)), 0u);
    EXPECT_EQ(store_->lastUsedGoalTypeForActivityType(*type(13)), 0u);
}

// The results are 2 for indoor, 3 for outdoor and 1 for undecided. A place wins when it has a
// count and that count is at least three times the other's: with 1 indoor and 3 outdoor, 3 reaches
// 3 x 1 and gives 3; with 4 indoor and 2 outdoor, 4 falls short of 6 and gives 1.
TEST_F(StoreSmartGoalTest, LocationNeedsThreeTimesTheOtherPlacesCount) {
    struct Case {
        int64_t indoor, outdoor;
        int32_t expected;
    };
    const Case cases[] = {{2, 0, 2}, {1, 2, 1}, {1, 3, 3}, {0, 0, 1}, {3, 1, 2}, {0, 1, 3}, {4, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indoor << " indoor, " << c.outdoor << " outdoor");
        std::map<std::string, Value> counts;
        // A zero count is left out of the dictionary, so these cases cover a missing key, not a
        // stored 0.
        if (c.indoor) counts["37.indoor"] = Value::integer(c.indoor);
        if (c.outdoor) counts["37"] = Value::integer(c.outdoor);
        // A large count of another type, present in each case, must not sway the answer for 37.
        counts["13"] = Value::integer(int64_t(40));
        setCounts(counts);
        EXPECT_EQ(store_->inferLocationTypeForActivityTypeIdentifier(37), c.expected);
    }
    // Type 52 has no entry while other types do, and that too is undecided.
    EXPECT_EQ(store_->inferLocationTypeForActivityTypeIdentifier(52), 1);
}

// Counts reorder the given defaults but add nothing to them. Type 24 has the highest count, 9, yet
// stays out because it is not among the defaults; 37 with 5 comes before 13 with 2, and 52,
// without a count, is kept at the end.
TEST_F(StoreSmartGoalTest, DefaultsAreOrderedByCountAndUncountedTypesDropped) {
    setCounts({{"37", Value::integer(int64_t(5))}, {"13", Value::integer(int64_t(2))}, {"24", Value::integer(int64_t(9))}});
    const std::vector<std::shared_ptr<SRLSessionActivityType>> defaults = {type(52), type(37), type(13)};
    auto ordered = store_->workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(defaults);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]->identifier(), 37u);
    EXPECT_EQ(ordered[1]->identifier(), 13u);
    EXPECT_EQ(ordered[2]->identifier(), 52u);

    // In demo mode the stored counts are still there but have no effect: the defaults come back in
    // the order they were passed.
    SRLSmartGoalStore::setStoreDemoModeForTesting(true);
    ordered = store_->workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(defaults);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0]->identifier(), 52u);
    EXPECT_EQ(ordered[1]->identifier(), 37u);
    EXPECT_EQ(ordered[2]->identifier(), 13u);
}

// Counts belong to a type and a place together. The 4 indoor runs lift type(37, true) to the
// front, while the outdoor type(37) has no count and falls behind 52 with its single one.
TEST_F(StoreSmartGoalTest, IndoorCountsOrderTheIndoorVariantOnly) {
    setCounts({{"37.indoor", Value::integer(int64_t(4))}, {"52", Value::integer(int64_t(1))}});
    auto ordered = store_->workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(
        {type(37), type(52), type(37, true)});
    ASSERT_EQ(ordered.size(), 3u);
    // isEqual is used because the identifier alone, 37 for both variants, could not show which of
    // them came first.
    EXPECT_TRUE(ordered[0]->isEqual(type(37, true)));
    EXPECT_TRUE(ordered[1]->isEqual(type(52)));
    EXPECT_TRUE(ordered[2]->isEqual(type(37)));
}

TEST_F(StoreSmartGoalTest, MistypedOccurrenceEntriesAreIgnored) {
    setCounts({
        {"37", Value::integer(int64_t(2))},
        {"13", Value("many")},
        {"52", Value::integer(int64_t(-5))},
        {"24", Value(true)},
        {"walking", Value::integer(int64_t(50))},
        {"16", Value(3.0)},
    });
    // The real number 3.0 is accepted as a count of 3 and puts 16 ahead of 37 with 2. The text for
    // 13 and the negative count for 52 give them no rank, and they follow in the order they were
    // passed.
    auto ordered = store_->workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities({type(13), type(52), type(37), type(16)});
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered[0]->identifier(), 16u);
    EXPECT_EQ(ordered[1]->identifier(), 37u);
    EXPECT_EQ(ordered[2]->identifier(), 13u);
    EXPECT_EQ(ordered[3]->identifier(), 52u);
    // A key that is no number is logged at level 3 and skipped; it does not spoil the other
    // entries. The dump of the dictionary is logged at level 7.
    EXPECT_EQ(levelOf(logs(), "Cannot parse invalid occurence key walking"), 3);
    EXPECT_EQ(levelOf(logs(), "[WRKT] plist occurence dict: "), 7);

    // A stored value that is not a dictionary counts as nothing, and counting starts afresh.
    appDefaults().setObject(Value("broken"), kSRLOccurenceDictionaryKey);
    EXPECT_TRUE(store_->_workoutOccurenceDict().empty());
    // Counting over the unusable value replaces it: the result is a fresh dictionary holding just
    // this workout, not an error.
    store_->registerWorkoutOccurence(makeWorkout(37, false, kStart, 600, 1000, 50));
    EXPECT_EQ(store_->_workoutOccurenceDict(), (SRLSmartGoalStore::OccurenceCounts{{"37", 1}}));
}

// The place comes from the workout's metadata and picks the key, so two indoor runs and one
// outdoor run give "37.indoor" 2 and "37" 1.
TEST_F(StoreSmartGoalTest, SavedWorkoutsAreCountedPerTypeAndPlace) {
    store_->registerWorkoutOccurence(makeWorkout(37, true, kStart, 600, 1000, 50));
    store_->registerWorkoutOccurence(makeWorkout(37, true, kStart, 600, 1000, 50));
    store_->registerWorkoutOccurence(makeWorkout(37, false, kStart, 600, 1000, 50));
    // A null workout is ignored and adds no key.
    store_->registerWorkoutOccurence(nullptr);
    EXPECT_EQ(store_->_workoutOccurenceDict(), (SRLSmartGoalStore::OccurenceCounts{{"37", 1}, {"37.indoor", 2}}));
    // Two indoor against one outdoor misses the threefold lead, 2 being less than 3, so the place
    // stays undecided.
    EXPECT_EQ(store_->inferLocationTypeForActivityTypeIdentifier(37), 1);
    const auto backedUp = kestros::fitness::backedUpDefaultsKeys();
    ASSERT_FALSE(backedUp.empty());
    // The key is spelled out here, so a change of the stored name, which would orphan existing
    // counts, fails this test.
    EXPECT_EQ(backedUp.back(), "com.quillon.Stridelo/SRLOccurenceDictionaryVersion2");
}

// An unreadable key still gives a type object, with identifier 0, plus a log line. The ".indoor"
// part is judged separately, so the bare key "indoor" gives identifier 0 but indoor. 99999999999
// does not fit 32 bits and becomes 0, where plain truncation would give 1215752191.
TEST_F(StoreSmartGoalTest, OccurrenceKeysReadBack) {
    struct Case {
        const char* key;
        uint32_t identifier;
        bool indoor;
        bool logged;
    };
    const Case cases[] = {
        {"37", 37, false, false}, {"37.indoor", 37, true, false}, {"3000", 3000, false, false},
        {"indoor", 0, true, true}, {"", 0, false, true},          {"99999999999", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The log is emptied for each case; otherwise a message from an earlier bad key would
        // count for a later one.
        logs().clear();
        auto t = SRLSmartGoalStore::_activityTypeForWorkoutOccurenceKey(c.key);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->identifier(), c.identifier);
        EXPECT_EQ(t->isIndoor(), c.indoor);
        EXPECT_EQ(logs().contains("Cannot parse invalid occurence key"), c.logged);
    }
    // In goal value keys the ".indoor" suffix comes last, after the goal type, and not directly
    // behind the activity type.
    EXPECT_EQ(SRLSmartGoalStore::_goalValueAttributeNameForActivityType(*type(13, true), 1),
              "com.quillon.health.stridelo.goalvalue.activitytype_13.goaltype_1.indoor");
}

// The best is found per metric, so it may come from different workouts: the first outdoor run has
// the longest distance, 5000, while the second has the longest time, 2400, and the most energy,
// 420. The indoor run and the type 13 workout beat these in all three and must be filtered out.
TEST_F(StoreSmartGoalTest, BestGoalValueIsTheLargestOfTheSameTypeAndPlace) {
    saveWorkout(makeWorkout(37, false, kStart, 1800, 5000, 300));
    saveWorkout(makeWorkout(37, false, kStart + 4000, 2400, 4000, 420));
    saveWorkout(makeWorkout(37, true, kStart + 8000, 3600, 9000, 600));
    saveWorkout(makeWorkout(13, false, kStart + 12000, 7200, 40000, 900));

    struct Case {
        uint64_t goalType;
        const kestros::health::Unit& unit;
        double expected;
    };
    const Case cases[] = {
        {1, kestros::health::kUnitMeter, 5000},
        {2, kestros::health::kUnitSecond, 2400},
        {3, kestros::health::kUnitKilocalorie, 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goalType);
        auto best = bestValue(*type(37), c.goalType);
        ASSERT_TRUE(best.answered);
        EXPECT_FALSE(best.error);
        ASSERT_TRUE(best.value);
        // The conversion gives an optional. -1 stands in for a value in an incompatible unit and
        // cannot equal the positive expected numbers.
        EXPECT_DOUBLE_EQ(best.value->doubleValueForUnit(c.unit).value_or(-1), c.expected);
    }
    // Asking for the indoor variant turns the filter around: 9000 comes from the indoor run that
    // the cases above left out.
    auto indoor = bestValue(*type(37, true), 1);
    ASSERT_TRUE(indoor.value);
    EXPECT_DOUBLE_EQ(indoor.value->doubleValueForUnit(kestros::health::kUnitMeter).value_or(-1), 9000);
}

// Finding no workout is a normal answer, without value or error and logged at level 7. A failed
// query passes its error on and is logged at level 3.
TEST_F(StoreSmartGoalTest, BestGoalValueWithoutWorkoutsOrWithAnErrorGivesNone) {
    auto none = bestValue(*type(52), 1);
    ASSERT_TRUE(none.answered);
    EXPECT_FALSE(none.value);
    EXPECT_FALSE(none.error);
    EXPECT_EQ(levelOf(logs(), "[WRKT] No sessions of type 52 with goal type 1 found"), 7);

    // The fault is set before the lookup is made, so the same question that just gave an empty
    // answer now gives an error.
    kestros::health::HealthService::shared().failNext(kestros::health::HealthOperation::SampleQuery,
                                                      kestros::health::healthError(6, "database inaccessible"));
    auto failed = bestValue(*type(52), 1);
    ASSERT_TRUE(failed.answered);
    EXPECT_FALSE(failed.value);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 6);
    EXPECT_EQ(levelOf(logs(), "[WRKT] Failed to query best goal with error "), 3);
}

// The found workout's value per goal type: the query's answer and any other caller go through it.
TEST_F(StoreSmartGoalTest, FoundWorkoutGivesTheValueOfTheGoalsMetric) {
    const auto workout = makeWorkout(37, false, kStart, 1500, 4200, 350);
    // A null unit marks the cases where the handler gets neither a value nor an error; `expected`
    // is not read for them.
    struct Case {
        const char* name;
        std::shared_ptr<const Workout> workout;
        uint64_t goalType;
        const kestros::health::Unit* unit;  // null: no value
        double expected;
    };
    const Case cases[] = {
        {"distance", workout, 1, &kestros::health::kUnitMeter, 4200},
        {"time in seconds", workout, 2, &kestros::health::kUnitSecond, 1500},
        {"energy", workout, 3, &kestros::health::kUnitKilocalorie, 350},
        {"open goal", workout, 0, nullptr, 0},
        {"unknown goal type", workout, 7, nullptr, 0},
        {"no workout", nullptr, 2, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        QuantityPtr value;
        std::optional<kestros::Error> error;
        // This is a static call with the workout already in hand and it answers before returning,
        // so the count is checked without drain(). Each case must answer exactly once, the ones
        // without a value included.
        SRLSmartGoalStore::_handleBestGoalValueResultWithActivityType(
            *type(37), c.goalType, c.workout, [&](QuantityPtr v, std::optional<kestros::Error> e) {
                ++calls;
                value = std::move(v);
                error = std::move(e);
            });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error);
        // Goal types 0 and 7 give no error here, unlike bestGoalValueWithActivityType, which
        // rejects an unusable goal type before any query.
        if (!c.unit) {
            EXPECT_FALSE(value);
            continue;
        }
        ASSERT_TRUE(value);
        EXPECT_DOUBLE_EQ(value->doubleValueForUnit(*c.unit).value_or(-1), c.expected);
    }
}

TEST_F(StoreSmartGoalTest, UnknownGoalTypeFailsAtOnce) {
    // 0 and 4 lie just outside the valid range of 1 to 3, and 1 << 40 does not fit 32 bits.
    for (uint64_t goalType : {uint64_t(0), uint64_t(4), uint64_t(1) << 40}) {
        SCOPED_TRACE(goalType);
        bool answered = false;
        store_->bestGoalValueWithActivityType(*type(37), goalType, [&](QuantityPtr value, std::optional<kestros::Error> error) {
            answered = true;
            EXPECT_FALSE(value);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kestros::health::kHealthErrorDomain);
            EXPECT_EQ(error->code(), 0);
            EXPECT_EQ(error->localizedDescription(), "Invalid goal type");
        });
        // There is no drain() before this check: the refusal reaches the handler during the call
        // itself, not through a queue.
        EXPECT_TRUE(answered);
    }
}

// Follows the cache through a successful lookup, a failed one and a lookup by type. The newer
// workout starts after the older one has ended, so it is the latest by start and by end.
TEST_F(StoreSmartGoalTest, SuccessfulLookupReplacesTheCacheAndAFailedOneKeepsIt) {
    EXPECT_FALSE(store_->cachedLastWorkout());
    auto older = makeWorkout(37, false, kStart, 1800, 5000, 300);
    auto newer = makeWorkout(13, false, kStart + 4000, 2400, 12000, 420);
    saveWorkout(older);
    saveWorkout(newer);

    std::shared_ptr<Workout> answered;
    std::shared_ptr<Workout> cachedInHandler;
    store_->lastWorkoutWithHandler([&](std::shared_ptr<Workout> workout, std::optional<kestros::Error> error) {
        // The locals are captured by reference, which works because drain() below delivers the
        // answer while they are in scope.
        EXPECT_FALSE(error);
        // The cache is written before the handler hears of the workout.
        cachedInHandler = store_->cachedLastWorkout();
        answered = std::move(workout);
    });
    drain();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->uuid(), newer->uuid());
    ASSERT_TRUE(cachedInHandler);
    EXPECT_EQ(cachedInHandler->uuid(), newer->uuid());
    // The cache is no memory of the wearer's: it is not backed up.
    EXPECT_FALSE(backedUp(kSRLCachedLastWorkoutDataKey));
    auto cached = store_->cachedLastWorkout();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->uuid(), newer->uuid());

    // The fault hits one query: the lookup below fails, while the one by type at the end of the
    // test succeeds again.
    kestros::health::HealthService::shared().failNext(kestros::health::HealthOperation::SampleQuery,
                                                      kestros::health::healthError(6, "database inaccessible"));
    bool failed = false;
    store_->lastWorkoutWithHandler([&](std::shared_ptr<Workout> workout, std::optional<kestros::Error> error) {
        failed = error.has_value();
        EXPECT_FALSE(workout);
    });
    drain();
    EXPECT_TRUE(failed);
    // The cache is read again after the failure. Clearing it on error would lose the last known
    // workout.
    cached = store_->cachedLastWorkout();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->uuid(), newer->uuid());

    // Of one type: the older run.
    std::shared_ptr<Workout> run;
    // The latest workout overall is of type 13, so getting the older one shows that the type is
    // part of the lookup and not checked on its result alone.
    store_->lastWorkoutWithActivityType(type(37), [&](std::shared_ptr<Workout> workout, std::optional<kestros::Error>) {
        run = std::move(workout);
    });
    drain();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->uuid(), older->uuid());
}

TEST_F(StoreSmartGoalTest, CacheIgnoresNilAndDamagedOrForeignData) {
    auto workout = makeWorkout(37, false, kStart, 1800, 5000, 300);
    store_->setCachedLastWorkout(workout);
    EXPECT_TRUE(appDefaults().objectForKey(kSRLCachedLastWorkoutDataKey));
    EXPECT_FALSE(backedUp(kSRLCachedLastWorkoutDataKey));
    // Null does not clear the cache; the workout stored before is still there afterwards.
    store_->setCachedLastWorkout(nullptr);
    auto cached = store_->cachedLastWorkout();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->uuid(), workout->uuid());
    EXPECT_EQ(cached->workoutActivityType(), 37u);

    // A well-formed archive of another class: decoding has to check what the archive holds, not
    // just that it can be read.
    auto typeArchive = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(type(37)));
    ASSERT_TRUE(typeArchive);
    auto good = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(workout));
    ASSERT_TRUE(good);
    struct Case {
        const char* name;
        Value stored;
    };
    // The cases fail at different depths: not a data value, bytes that are no archive, the first
    // half of a real archive, and a whole archive of the wrong class. In each the cache reads as
    // empty.
    const std::vector<Case> cases = {
        {"not data", Value::integer(int64_t(3))},
        {"garbage", Value::data(kestros::plist::Bytes(50, 0x11))},
        {"truncated", Value::data(kestros::plist::Bytes(good->begin(), good->begin() + good->size() / 2))},
        {"an activity type, not a workout", Value::data(*typeArchive)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        appDefaults().setObject(c.stored, kSRLCachedLastWorkoutDataKey);
        EXPECT_FALSE(store_->cachedLastWorkout());
    }
}

// A live workout as the saving delegate is handed it: an ended indoor run with a pause, its
// totals, basal energy and distance goal, decoded as the session's archive holds it, then frozen.
std::shared_ptr<kestros::health::ActiveWorkout> endedLiveWorkout() {
    // Wraps a plain workout so that it is archived under the live workout's class name: it writes
    // the workout's own fields and then adds the ended state. This gives an archive of a live
    // workout without running a session.
    class LiveFields final : public kestros::plist::Archivable {
    public:
        explicit LiveFields(std::shared_ptr<Workout> workout) : workout_(std::move(workout)) {}
        std::string className() const override { return kestros::health::kActiveWorkoutClassName; }
        std::vector<std::string> superclassNames() const override { return {kestros::health::kWorkoutClassName}; }
        void encodeWithCoder(kestros::plist::Archiver& coder) const override {
            workout_->encodeWithCoder(coder);
            coder.encodeInt("state", kestros::health::kActiveWorkoutStateEnded);
        }

    private:
        std::shared_ptr<Workout> workout_;
    };
    // The pause from 600 to 660 seconds is taken off the elapsed time: 1860 - 60 leaves a duration
    // of 1800, which the test below expects.
    auto fields = Workout::workoutWithActivityType(
        37, kStart, kStart + 1860, {{kStart + 600, kestros::health::kWorkoutEventTypePause}, {kStart + 660, kestros::health::kWorkoutEventTypeResume}},
        Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, 372),
        Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5250),
        Value::dictionary({{kestros::health::kMetadataKeyIndoorWorkout, true}}));
    fields->setTotalBasalEnergyBurned(Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, 36));
    fields->setGoal(Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5000));
    fields->setGoalType(kestros::health::kWorkoutGoalTypeDistance);
    auto data = kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(std::make_shared<LiveFields>(fields)));
    EXPECT_TRUE(data);
    // EXPECT_TRUE does not stop the function, and the ASSERT macros cannot be used in one that
    // returns a value. So failures return null, and the caller asserts on that.
    if (!data) return nullptr;
    kestros::health::registerArchivableClasses();
    auto live = kestros::plist::unarchive<kestros::health::ActiveWorkout>(*data, kestros::health::allowedArchiveClassNames());
    EXPECT_TRUE(live) << live.error().description();
    // Two things can be missing: the decoding result itself, or the pointer inside a successful
    // result. Both are checked before the pointer is used.
    if (!live || !*live) return nullptr;
    return (*live)->inactiveCopy();
}

// The saving delegate is handed the live workout: the cache keeps the finished record made from
// it, which reads back with the same type, dates, events, totals, goal and place.
TEST_F(StoreSmartGoalTest, CachingTheLiveWorkoutKeepsItsFinishedRecord) {
    const auto live = endedLiveWorkout();
    ASSERT_TRUE(live);
    // Without this check the test could pass on a plain workout and show nothing about the
    // conversion.
    ASSERT_EQ(live->className(), kestros::health::kActiveWorkoutClassName);
    store_->setCachedLastWorkout(live);
    const auto cached = store_->cachedLastWorkout();
    ASSERT_TRUE(cached);
    EXPECT_FALSE(logs().contains("[WRKT] Cannot decode cached last workout"));
    // The stored record is of the plain class, so what is read back is no longer a live workout
    // although one was handed in.
    EXPECT_EQ(cached->className(), kestros::health::kWorkoutClassName);
    EXPECT_EQ(cached->workoutActivityType(), 37u);
    EXPECT_TRUE(cached->isIndoor());
    EXPECT_EQ(cached->startDate(), live->startDate());
    EXPECT_EQ(cached->endDate(), kStart + 1860);
    EXPECT_EQ(cached->workoutEvents(), live->workoutEvents());
    EXPECT_DOUBLE_EQ(cached->duration(), 1800);
    struct Total {
        const char* name;
        QuantityPtr value;
        kestros::health::Unit unit;
        double expected;
    };
    const Total totals[] = {
        {"energy", cached->totalEnergyBurned(), kestros::health::kUnitKilocalorie, 372},
        {"distance", cached->totalDistance(), kestros::health::kUnitMeter, 5250},
        {"basal energy", cached->totalBasalEnergyBurned(), kestros::health::kUnitKilocalorie, 36},
        {"goal", cached->goal(), kestros::health::kUnitMeter, 5000},
    };
    for (const auto& t : totals) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(t.value);
        // Compared as an optional, so a total in an incompatible unit, which has no value, fails.
        // The equality is exact: archiving must not round the numbers.
        EXPECT_EQ(t.value->doubleValueForUnit(t.unit), t.expected);
    }
    EXPECT_EQ(cached->goalType(), kestros::health::kWorkoutGoalTypeDistance);
    EXPECT_EQ(cached->source(), live->source());
    // The same workout, not a new one: the cache is matched against the store by UUID.
    EXPECT_EQ(cached->uuid(), live->uuid());
}

// A store made without a health store creates one on the first call and returns the same one after
// that. A store that was given one keeps using it.
TEST_F(StoreSmartGoalTest, HealthStoreIsMadeOnFirstUse) {
    SRLSmartGoalStore store;
    auto first = store._healthStore();
    ASSERT_TRUE(first);
    EXPECT_EQ(store._healthStore(), first);
    EXPECT_EQ(store_->_healthStore(), healthStore_);
}

}  // namespace
}  // namespace stridelo

/*
 * Checks workout metrics, settings, units, display texts, colours, fonts, the heart-rate buffer,
 * bundle strings and the heart-rate view, mostly by running tables of inputs against worked
 * results. The fixture pins the locale to en_US, so miles, yards, a decimal point and grouping
 * commas hold until a test changes the locale or a unit. Settings travel through stored
 * preferences, and a write is expected to show in the very next read, with no reload step between.
 * Replaced strings and the list of backed-up keys live outside the fixture object, so tear-down
 * resets them before the next test. The view tests add a small bundle of numbered images written
 * under the device root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/Fitness.h"
#include "kestros/fitness/WorkoutPredicates.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/GlyphMetrics.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Layer.h"

namespace kestros::fitness {
namespace {

// Non-finite inputs for the edge cases. NaN compares unequal to everything, itself included, so a
// plain range check written the wrong way round lets it through; the tables therefore expect
// ordinary values such as 0 or "0:00" for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixture gives each test the same region to start from. The unit defaults and number formats
// expected below follow from en_US, so changing that locale would break expectations that never
// mention it.
class FitnessTest : public testing::DeviceTest {
protected:
    // The base set-up goes first, so that the locale is written into the device state it prepares.
    void SetUp() override {
        DeviceTest::SetUp();
        setLocale("en_US");
    }
    // The resets run while the device state still exists, and the base class finishes last,
    // mirroring SetUp. Without them, strings or keys left by one test would be seen by the next.
    void TearDown() override {
        resetFitnessStringsForTesting();
        resetBackedUpDefaultsKeysForTesting();
        DeviceTest::TearDown();
    }
    // Returns void because ASSERT_TRUE needs a function it can return from. A failed write is
    // recorded as a fatal failure but leaves only this helper; the calling test carries on.
    static void setLocale(const char* id) {
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(id), prefs::kAnyApplication));
    }
    // Searches for membership alone, so the tests put no demand on the order in which metrics are
    // listed.
    static bool has(const std::vector<WorkoutMetric>& metrics, WorkoutMetric m) {
        return std::find(metrics.begin(), metrics.end(), m) != metrics.end();
    }
};

// --- Workout data ---

TEST_F(FitnessTest, ActivitiesMeasureTheMetricsOfWhatTheyCover) {
    // One row per activity and place, with the metrics that vary between them. Indoor cycling
    // loses distance and pace but keeps heart rate, while indoor swimming keeps distance and loses
    // both pace and heart rate. Number 0 gives the same answers as kActivityOther.
    struct Case {
        uint32_t activity;
        bool indoor;
        bool distance;
        bool pace;
        bool heartRate;
    };
    for (auto c : {Case{kActivityRunning, false, true, true, true}, Case{kActivityRunning, true, true, true, true},
                   Case{kActivityWalking, true, true, true, true}, Case{kActivityCycling, false, true, true, true},
                   Case{kActivityCycling, true, false, false, true}, Case{kActivityHiking, false, true, true, true},
                   Case{kActivityElliptical, true, false, false, true}, Case{kActivityOther, false, false, false, true},
                   Case{kActivitySwimming, true, true, false, false}, Case{0, false, false, false, true}}) {
        // Names the row in a failure message, since all rows share the same expectation lines.
        SCOPED_TRACE(::testing::Message() << c.activity << " indoor " << c.indoor);
        auto metrics = supportedWorkoutMetrics(c.activity, c.indoor);
        // Time and both energies belong to every row, and the clock to none, so these four need no
        // column in the table.
        EXPECT_TRUE(has(metrics, WorkoutMetric::ElapsedTime));
        EXPECT_TRUE(has(metrics, WorkoutMetric::ActiveEnergy));
        EXPECT_TRUE(has(metrics, WorkoutMetric::TotalEnergy));
        EXPECT_FALSE(has(metrics, WorkoutMetric::Clock));
        EXPECT_EQ(has(metrics, WorkoutMetric::Distance), c.distance);
        EXPECT_EQ(has(metrics, WorkoutMetric::CurrentPace), c.pace);
        EXPECT_EQ(has(metrics, WorkoutMetric::AveragePace), c.pace);
        EXPECT_EQ(has(metrics, WorkoutMetric::HeartRate), c.heartRate);
        // The single-metric queries must agree with the list. A rule changed in one place and not
        // the other would fail here even if each answer looked reasonable alone.
        EXPECT_EQ(isHeartRateSupported(c.activity, c.indoor), c.heartRate);
        EXPECT_EQ(isWorkoutMetricSupported(WorkoutMetric::Distance, c.activity, c.indoor), c.distance);
    }
}

// The setting has to override the activity's own support in both the direct query and the list.
// Running normally has heart rate, so a false answer can come only from the setting, and switching
// it back on must restore it.
TEST_F(FitnessTest, TheWearersHeartRateSettingTurnsHeartRateOffEverywhere) {
    setHeartRateEnabled(false);
    EXPECT_FALSE(isHeartRateSupported(kActivityRunning, false));
    EXPECT_FALSE(has(supportedWorkoutMetrics(kActivityRunning, false), WorkoutMetric::HeartRate));
    setHeartRateEnabled(true);
    EXPECT_TRUE(isHeartRateSupported(kActivityRunning, false));
}

TEST_F(FitnessTest, GoalTypesAndActivitiesMapToTheirMetricAndDistanceType) {
    struct GoalCase {
        uint32_t goalType;
        WorkoutMetric metric;
    };
    // Goal types 1 to 3 have a metric. The rows for 0 and 4 sit just outside that range and must
    // give None instead of a neighbouring metric.
    for (auto c : {GoalCase{0, WorkoutMetric::None}, GoalCase{1, WorkoutMetric::Distance},
                   GoalCase{2, WorkoutMetric::ElapsedTime}, GoalCase{3, WorkoutMetric::ActiveEnergy},
                   GoalCase{4, WorkoutMetric::None}}) {
        EXPECT_EQ(metricForGoalType(c.goalType), c.metric) << c.goalType;
    }
    struct TypeCase {
        uint32_t activity;
        DistanceType type;
    };
    // Cycling and swimming have distance types of their own. The rows for kActivityOther and 0
    // show that walking and running is the fallback, not a match on the running number.
    for (auto c : {TypeCase{kActivityCycling, DistanceType::Cycling}, TypeCase{kActivitySwimming, DistanceType::Swimming},
                   TypeCase{kActivityRunning, DistanceType::WalkingRunning},
                   TypeCase{kActivityOther, DistanceType::WalkingRunning}, TypeCase{0, DistanceType::WalkingRunning}}) {
        EXPECT_EQ(distanceTypeForActivityType(c.activity), c.type) << c.activity;
    }
}

TEST_F(FitnessTest, TheIndoorPredicateReadsTheHealthRecordsIndoorFlag) {
    auto indoor = health::Workout::workoutWithActivityType(
        kActivityRunning, 0, 60, {}, nullptr, nullptr,
        plist::Value::dictionary({{kWorkoutMetadataKeyIndoorWorkout, plist::Value(true)}}));
    // This workout carries no metadata at all. A missing entry must count as not indoor, so the
    // predicate built with false still has to match it.
    auto outdoor = health::Workout::workoutWithActivityType(kActivityRunning, 0, 60, {}, nullptr, nullptr, {});
    EXPECT_TRUE(indoor->isIndoor());
    // Both predicates are tried on both workouts: the two must be exact opposites, so that a
    // workout falls on one side and is never lost or listed twice.
    EXPECT_TRUE(predicateForWorkoutsWithIndoorFlag(true)->evaluate(*indoor));
    EXPECT_FALSE(predicateForWorkoutsWithIndoorFlag(true)->evaluate(*outdoor));
    EXPECT_TRUE(predicateForWorkoutsWithIndoorFlag(false)->evaluate(*outdoor));
    EXPECT_FALSE(predicateForWorkoutsWithIndoorFlag(false)->evaluate(*indoor));
}

// --- Settings ---

TEST_F(FitnessTest, SettingsHaveTheirDefaultsAndKeepOnlyPaceMetrics) {
    // The defaults are read before anything is written; these four lines lose their meaning if a
    // setter is moved above them.
    EXPECT_TRUE(isHeartRateEnabled());
    EXPECT_EQ(selectedPaceMetric(), WorkoutMetric::CurrentPace);
    EXPECT_FALSE(showsAveragePace());
    EXPECT_FALSE(isProSettingEnabled());

    setSelectedPaceMetric(WorkoutMetric::AveragePace);
    EXPECT_EQ(selectedPaceMetric(), WorkoutMetric::AveragePace);
    EXPECT_TRUE(showsAveragePace());
    // Distance is not a pace metric, so the setter has to drop it and leave the stored choice
    // alone. Average pace was chosen just before because it is not the default: a reset to the
    // default would show.
    setSelectedPaceMetric(WorkoutMetric::Distance);
    EXPECT_EQ(selectedPaceMetric(), WorkoutMetric::AveragePace);

    // Written by the settings app: any other stored number reads as current pace.
    ASSERT_TRUE(prefs::setAppValue(kSelectedPaceMetricKey, plist::Value(int64_t(5)), kFitnessPreferencesDomain));
    // The number went straight into the preferences and past the setter's check, so the getter
    // must do its own check when it reads.
    EXPECT_EQ(selectedPaceMetric(), WorkoutMetric::CurrentPace);

    setProSettingEnabled(true);
    EXPECT_TRUE(isProSettingEnabled());
}

// A check tells whether anything was posted since the previous check on the same token, and clears
// that state. Each setter call is therefore followed by its own check; two calls before one check
// could not be told apart.
TEST_F(FitnessTest, ChangingASettingPostsTheWorkoutPreferencesNotificationOnce) {
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kWorkoutPreferencesChangedNotification, &token), 0u);
    int check = 0;
    notify::notify_check(token, &check);  // the first check after registration reports a change
    notify::notify_check(token, &check);
    // Fatal on purpose: if the state is not quiet here, a later 1 would prove nothing about the
    // setters.
    ASSERT_EQ(check, 0);

    setProSettingEnabled(true);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
    setProSettingEnabled(true);  // unchanged: no post
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 0);
    // Average pace differs from the default current pace, so this is a real change and has to
    // post. The same goes for turning heart rate off below, as it starts on.
    setSelectedPaceMetric(WorkoutMetric::AveragePace);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
    setHeartRateEnabled(false);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
    // Gives the registration back, as the token is a plain number that nothing else releases.
    notify::notify_cancel(token);
}

TEST_F(FitnessTest, DefaultsBackupRecordsEachKeyAskedFor) {
    backUpDefaultsKey("com.quillon.Stridelo", "a");
    backUpDefaultsKey("com.quillon.Stridelo", "b");
    // Entries have the form domain/key and stay in the order of the calls. Comparing the whole
    // list works only because tear-down empties it between tests.
    EXPECT_EQ(backedUpDefaultsKeys(), (std::vector<std::string>{"com.quillon.Stridelo/a", "com.quillon.Stridelo/b"}));
}

// --- Units ---

TEST_F(FitnessTest, DefaultUnitsFollowTheLocalesRegion) {
    struct Case {
        const char* locale;
        DistanceUnit road;
        DistanceUnit pool;
    };
    // The region decides, not the language: en_GB still gets miles and yards, and de_DE gets
    // kilometres and metres. In zh-Hant-TW the region is the third part, after the script, so
    // taking the second part would go wrong. The last two rows have no region, and the language
    // alone must then lead to a default.
    for (auto c : {Case{"en_US", DistanceUnit::Miles, DistanceUnit::Yards},
                   Case{"en_GB", DistanceUnit::Miles, DistanceUnit::Yards},
                   Case{"de_DE", DistanceUnit::Kilometers, DistanceUnit::Meters},
                   Case{"zh-Hant-TW", DistanceUnit::Kilometers, DistanceUnit::Meters},
                   Case{"en", DistanceUnit::Miles, DistanceUnit::Yards},
                   Case{"fr", DistanceUnit::Kilometers, DistanceUnit::Meters}}) {
        SCOPED_TRACE(c.locale);
        // No unit has been stored in this test, so each locale change must show through at once. A
        // default cached from the first row would make the de_DE row fail.
        setLocale(c.locale);
        EXPECT_EQ(userDistanceUnit(DistanceType::WalkingRunning), c.road);
        EXPECT_EQ(userDistanceUnit(DistanceType::Cycling), c.road);
        EXPECT_EQ(userDistanceUnit(DistanceType::Swimming), c.pool);
        // Kilocalories are the default for every locale in the table; unlike distance, energy does
        // not follow the region here.
        EXPECT_EQ(userEnergyUnit(), EnergyUnit::Kilocalories);
    }
}

TEST_F(FitnessTest, TheUnitManagerKeepsUnitsPerDistanceTypeAndTellsOfChanges) {
    int posts = 0;
    const void* poster = nullptr;
    // The callback writes to two locals by reference, so the observer has to be removed before
    // they go out of scope. The count is checked straight after each setter, which means delivery
    // must happen inside the setter call.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kUnitPreferencesDidChangeNotification, nullptr, [&](const notify::Notification& n) {
            ++posts;
            poster = n.object;
        });
    auto& manager = UnitManager::shared();
    manager.setDistanceUnit(DistanceType::Cycling, DistanceUnit::Kilometers);
    EXPECT_EQ(posts, 1);
    // The notification's object must be the shared manager itself, so that observers can filter on
    // the sender or read the new units from it.
    EXPECT_EQ(poster, &manager);
    EXPECT_EQ(manager.distanceUnit(DistanceType::Cycling), DistanceUnit::Kilometers);
    // Walking and running still has the en_US default, which shows that a change to cycling stays
    // with cycling.
    EXPECT_EQ(manager.distanceUnit(DistanceType::WalkingRunning), DistanceUnit::Miles);

    // None of these three calls may post. The first repeats the stored value, and the other two
    // name a unit that the distance type does not accept, so the count stays at 1 and swimming
    // stays in yards.
    manager.setDistanceUnit(DistanceType::Cycling, DistanceUnit::Kilometers);  // unchanged
    manager.setDistanceUnit(DistanceType::Cycling, DistanceUnit::Yards);       // not a road unit
    manager.setDistanceUnit(DistanceType::Swimming, DistanceUnit::Miles);      // not a pool unit
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(manager.distanceUnit(DistanceType::Swimming), DistanceUnit::Yards);

    manager.setEnergyUnit(EnergyUnit::Kilojoules);
    // Energy changes go out under the same notification name as distance changes, which is why the
    // one observer sees the count rise to 2.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(manager.energyUnit(), EnergyUnit::Kilojoules);
    notify::NotificationCenter::defaultCenter().removeObserver(token);

    // A stored number that is no unit of the type reads as the default.
    ASSERT_TRUE(prefs::setAppValue(distanceUnitKey(DistanceType::WalkingRunning), plist::Value(int64_t(4)),
                                   kFitnessPreferencesDomain));
    EXPECT_EQ(manager.distanceUnit(DistanceType::WalkingRunning), DistanceUnit::Miles);
}

TEST_F(FitnessTest, DistancesAndEnergiesConvertBetweenTheWearersUnitsAndStoredUnits) {
    EXPECT_DOUBLE_EQ(metersPerUserUnit(DistanceType::WalkingRunning), 1609.344);
    // 4828.032 m divided by 1609.344 m per mile is 3.
    EXPECT_DOUBLE_EQ(userDistanceFromMeters(4828.032, DistanceType::WalkingRunning), 3.0);
    EXPECT_DOUBLE_EQ(metersFromUserDistance(1000, DistanceType::WalkingRunning), 1609344);
    // Swimming is in yards under en_US, so 100 of them are 100 × 0.9144 = 91.44 m. The distance
    // type picks the factor, even where the number alone looks the same.
    EXPECT_DOUBLE_EQ(metersFromUserDistance(100, DistanceType::Swimming), 91.44);
    // A NaN distance gives 0 and so cannot spread into later sums. The infinite energy at the end
    // of this test is treated the same way.
    EXPECT_EQ(userDistanceFromMeters(kNaN, DistanceType::WalkingRunning), 0);
    UnitManager::shared().setDistanceUnit(DistanceType::WalkingRunning, DistanceUnit::Kilometers);
    EXPECT_DOUBLE_EQ(userDistanceFromMeters(5000, DistanceType::WalkingRunning), 5.0);

    EXPECT_DOUBLE_EQ(userEnergyFromKilocalories(100), 100);
    UnitManager::shared().setEnergyUnit(EnergyUnit::Kilojoules);
    // One kilocalorie is 4.184 kJ, so 100 become 418.4, and the next line goes back the other way.
    EXPECT_DOUBLE_EQ(userEnergyFromKilocalories(100), 418.4);
    EXPECT_DOUBLE_EQ(kilocaloriesFromUserEnergy(418.4), 100);
    EXPECT_EQ(kilocaloriesFromUserEnergy(kInf), 0);
}

// --- Texts ---

TEST_F(FitnessTest, DurationsReadInEachTimeFormat) {
    // Type 1 always shows hours, type 2 counts on in minutes, and type 3 shows hours only when
    // there are some. So 3661 s, which is 1 h 1 min 1 s, reads "1:01:01" in types 1 and 3 but
    // "61:01" in type 2.
    struct Case {
        double seconds;
        int32_t type;
        const char* text;
    };
    // Fractions are cut, not rounded: 59.75 s stays at 59. Negative, NaN and infinite times read
    // as zero in the format asked for, and the unknown type 9 still gives a full time. 359999 s is
    // the last second before 100 hours.
    for (auto c : {Case{3661, 1, "1:01:01"}, Case{59.75, 1, "0:00:59"}, Case{3661, 2, "61:01"}, Case{59.75, 2, "00:59"},
                   Case{3661, 3, "1:01:01"}, Case{59.75, 3, "0:59"}, Case{600, 3, "10:00"}, Case{5400, 3, "1:30:00"},
                   Case{0, 3, "0:00"}, Case{-5, 3, "0:00"}, Case{kNaN, 2, "00:00"}, Case{kInf, 1, "0:00:00"},
                   Case{3661, 9, "1:01:01"}, Case{359999, 1, "99:59:59"}}) {
        EXPECT_EQ(timeText(c.seconds, c.type), c.text) << c.seconds << " type " << c.type;
    }
}

TEST_F(FitnessTest, DistanceTextsRoundDownInTheUnitStyle) {
    // With kilometres the expected text is the metres divided by 1000, which makes the rounding in
    // the table easy to follow.
    UnitManager::shared().setDistanceUnit(DistanceType::WalkingRunning, DistanceUnit::Kilometers);
    struct Case {
        double meters;
        UnitStyle style;
        int decimals;
        const char* text;
    };
    // Distances are cut so that a goal never shows as reached too early: 4999.9 m is 4.9999 km and
    // reads 4.99. A tiny tolerance comes first, so 4999.99999999 m still reads 5.00. Style 2 picks
    // singular or plural, style 3 puts the capital unit on a second line, and the unknown style 7
    // gives the bare value.
    for (auto c : {Case{5000, 1, 2, "5.00 km"}, Case{4999.9, 0, 2, "4.99"}, Case{4999.99999999, 0, 2, "5.00"},
                   Case{12345.6, 0, 1, "12.3"}, Case{1234567, 0, 0, "1,234"}, Case{1000, 2, 0, "1 kilometer"},
                   Case{2500, 2, 1, "2.5 kilometers"}, Case{5000, 3, 0, "5\nKILOMETERS"}, Case{-20, 1, 2, "0.00 km"},
                   Case{kNaN, 0, 2, "0.00"}, Case{5000, 7, 2, "5.00"}}) {
        EXPECT_EQ(distanceText(c.meters, DistanceType::WalkingRunning, c.style, c.decimals), c.text)
            << c.meters << " style " << c.style;
    }
    EXPECT_EQ(distanceText(4828.032, DistanceUnit::Miles, kUnitStyleShort, 2), "3.00 mi");
    // Whole miles and yards whose metres divide back to a hair below the whole number (7 mi reads
    // 6.9999999999999991) still read as whole, not as the one below.
    struct WholeCase {
        double units;
        DistanceUnit unit;
        int decimals;
        const char* text;
    };
    for (auto c : {WholeCase{7, DistanceUnit::Miles, 0, "7"}, WholeCase{14, DistanceUnit::Miles, 0, "14"},
                   WholeCase{28, DistanceUnit::Miles, 2, "28.00"}, WholeCase{29, DistanceUnit::Yards, 0, "29"},
                   WholeCase{45, DistanceUnit::Yards, 1, "45.0"}}) {
        // Multiplying here produces the same rounding error that the conversion back has to
        // absorb; typed-in metres might miss it. Any unit other than miles is taken as yards, so a
        // row in another unit would need its own factor.
        double meters = c.units * (c.unit == DistanceUnit::Miles ? 1609.344 : 0.9144);
        EXPECT_EQ(distanceText(meters, c.unit, kUnitStyleValueOnly, c.decimals), c.text) << c.units;
    }
    // Walking was switched to kilometres at the top, while swimming still has its default of
    // yards.
    EXPECT_EQ(shortUppercaseDistanceUnitText(DistanceType::WalkingRunning), "KM");
    EXPECT_EQ(shortUppercaseDistanceUnitText(DistanceType::Swimming), "YD");
}

TEST_F(FitnessTest, AdaptiveDistancesSwitchToTheShortUnitBelowATenth) {
    struct Case {
        DistanceUnit userUnit;
        double meters;
        const char* text;
        DistanceUnit unit;
    };
    // The limit is a tenth of the wearer's unit. 85.7 m is 0.0857 km, below it, so it shows as 85
    // whole metres, while 100 m is exactly 0.1 km and stays in kilometres with two decimals. 146.3
    // m is about 0.09 mi and 159.996 yd, cut to 159.
    for (auto c : {Case{DistanceUnit::Kilometers, 85.7, "85", DistanceUnit::Meters},
                   Case{DistanceUnit::Kilometers, 100, "0.10", DistanceUnit::Kilometers},
                   Case{DistanceUnit::Kilometers, 0, "0", DistanceUnit::Meters},
                   Case{DistanceUnit::Miles, 146.3, "159", DistanceUnit::Yards},
                   Case{DistanceUnit::Miles, 1609.344, "1.00", DistanceUnit::Miles}}) {
        SCOPED_TRACE(c.meters);
        UnitManager::shared().setDistanceUnit(DistanceType::Cycling, c.userUnit);
        auto a = adaptiveDistanceText(c.meters, DistanceType::Cycling, kUnitStyleValueOnly);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.unit, c.unit);
    }
    // Pool distances are already in a short unit and do not switch: 50 m is 54.68 yd, cut to 54.
    auto pool = adaptiveDistanceText(50, DistanceType::Swimming, kUnitStyleShort);
    EXPECT_EQ(pool.text, "54 yd");
    EXPECT_EQ(pool.unit, DistanceUnit::Yards);
}

TEST_F(FitnessTest, NumbersFollowTheLocale) {
    // Plain numbers round to the nearest value, unlike distance texts, which are cut: 1234.56
    // becomes 1,234.6.
    EXPECT_EQ(localizedNumber(1234.56, 1), "1,234.6");
    EXPECT_EQ(localizedNumber(0.4, 0), "0");
    // 42.5 goes up to 43. Rounding halves to the even neighbour, a common default in number
    // formatters, would give 42.
    EXPECT_EQ(localizedPercent(0.425, 0), "43%");
    EXPECT_EQ(decimalSeparatorText(), ".");
    EXPECT_EQ(currentNumberingSystemName(), "latn");
    // The new locale must reach formatters that have already been used above, so one kept from
    // en_US would fail the next lines.
    setLocale("de_DE");
    EXPECT_EQ(localizedNumber(1234.56, 1), "1.234,6");
    EXPECT_EQ(decimalSeparatorText(), ",");
    // The locale acts twice here: it picks kilometres as the unit and the comma as the separator.
    EXPECT_EQ(distanceText(5000, DistanceType::WalkingRunning, kUnitStyleShort, 2), "5,00 km");
    // Takes its locale as an argument, so the answer must not depend on the current de_DE setting.
    EXPECT_EQ(numberingSystemName("ar_EG"), "arab");
    setLocale("tr_TR");
    // Turkish pairs the dotted small i with a dotted capital, U+0130. Upper-casing without the
    // locale would give a plain I.
    EXPECT_EQ(localizedUppercase("mi"), "M\u0130");
}

TEST_F(FitnessTest, EnergyTextsUseTheWearersEnergyUnit) {
    // Energy rounds to the nearest whole number, so 312.6 reads 313 where a distance would be cut
    // to 312.
    EXPECT_EQ(activeEnergyText(312.6, kUnitStyleShort), "313 kcal");
    EXPECT_EQ(activeEnergyText(312.6, kUnitStyleValueOnly), "313");
    EXPECT_EQ(energyText(1, EnergyType::Active, kUnitStyleLong), "1 kilocalorie");
    // Total energy adds the word "total" in the long style, to tell it from active energy; a value
    // of exactly 1 takes the singular, as the line above shows.
    EXPECT_EQ(energyText(500, EnergyType::Total, kUnitStyleLong), "500 total kilocalories");
    EXPECT_EQ(activeEnergyText(-3, kUnitStyleValueOnly), "0");
    EXPECT_EQ(shortActiveEnergyUnitText(), "kcal");
    UnitManager::shared().setEnergyUnit(EnergyUnit::Kilojoules);
    // The input stays in kilocalories whatever the wearer's unit: 100 × 4.184 = 418.4, shown as
    // 418 kJ.
    EXPECT_EQ(activeEnergyText(100, kUnitStyleShort), "418 kJ");
    EXPECT_EQ(shortActiveEnergyUnitText(), "kJ");
}

TEST_F(FitnessTest, PacesAreGatedAndSpeedsPerHour) {
    struct Case {
        double seconds;
        bool gate;
        const char* text;
    };
    // Paces round to the nearest second, so 329.6 s reads like 330 s, 5 min 30 s. With the gate
    // on, zero, negative, non-finite and very slow paces such as 6000 s give the placeholder; with
    // it off, 0 is written out as a pace. 3725 s is 1 h 2 min 5 s.
    for (auto c : {Case{330, true, "5'30\""}, Case{329.6, true, "5'30\""}, Case{3725, true, "1:02'05\""},
                   Case{0, true, kInvalidPaceText}, Case{-1, true, kInvalidPaceText}, Case{6000, true, kInvalidPaceText},
                   Case{kNaN, true, kInvalidPaceText}, Case{kInf, true, kInvalidPaceText}, Case{0, false, "0'00\""}}) {
        EXPECT_EQ(paceText(c.seconds, c.gate), c.text) << c.seconds;
    }
    UnitManager::shared().setDistanceUnit(DistanceType::Cycling, DistanceUnit::Kilometers);
    // 6 m in 1 s is 21,600 m in an hour, or 21.6 km/h.
    EXPECT_EQ(speedText(6, 1, DistanceType::Cycling), "21.6");
    EXPECT_EQ(speedText(6, 1, DistanceType::Cycling, kUnitStyleShort), "21.6 km/h");
    EXPECT_EQ(speedText(0, 1, DistanceType::Cycling), "0.0");
    // No time has passed, so the speed must read 0.0 and not come from a division by zero.
    EXPECT_EQ(speedText(6, 0, DistanceType::Cycling), "0.0");
    // Only cycling was switched to kilometres, so walking is still in miles: 1609.344 m in 3600 s
    // is one mile per hour.
    EXPECT_EQ(speedText(1609.344, 3600, DistanceType::WalkingRunning, kUnitStyleLong), "1.0 miles per hour");
}

// --- Colours ---

TEST_F(FitnessTest, MetricColourSetsAreSharedPerMetric) {
    // Compares pointers, not colours: two calls must hand out the same set.
    EXPECT_EQ(MetricColors::distanceColors(), MetricColors::distanceColors());
    struct Case {
        WorkoutMetric metric;
        MetricColorsPtr colors;
    };
    // Both energies share one set, as do both paces. The value 42 names no metric and must fall
    // back to the set for None, so that callers can use the result without a check.
    for (const auto& c : {Case{WorkoutMetric::Distance, MetricColors::distanceColors()},
                          Case{WorkoutMetric::ActiveEnergy, MetricColors::energyColors()},
                          Case{WorkoutMetric::TotalEnergy, MetricColors::energyColors()},
                          Case{WorkoutMetric::ElapsedTime, MetricColors::elapsedTimeColors()},
                          Case{WorkoutMetric::CurrentPace, MetricColors::paceColors()},
                          Case{WorkoutMetric::AveragePace, MetricColors::paceColors()},
                          Case{WorkoutMetric::HeartRate, MetricColors::heartRateColors()},
                          Case{WorkoutMetric::Clock, MetricColors::clockColors()},
                          Case{WorkoutMetric::None, MetricColors::noMetricColors()},
                          Case{WorkoutMetric(42), MetricColors::noMetricColors()}}) {
        EXPECT_EQ(MetricColors::colorsForMetric(c.metric), c.colors) << uint32_t(c.metric);
    }
    // Goal types must lead to the colours of the metric that metricForGoalType gives for them, or
    // a goal and its metric would be drawn in different colours.
    EXPECT_EQ(MetricColors::colorsForGoalType(1), MetricColors::distanceColors());
    EXPECT_EQ(MetricColors::colorsForGoalType(2), MetricColors::elapsedTimeColors());
    EXPECT_EQ(MetricColors::colorsForGoalType(3), MetricColors::energyColors());
    EXPECT_EQ(MetricColors::colorsForGoalType(0), MetricColors::noMetricColors());

    // A changed copy leaves the shared set alone.
    auto copy = MetricColors::elapsedTimeColors()->copy();
    copy->valueDisplayColor = ui::Color::whiteColor();
    // Holds only while the shared elapsed-time value colour is not white itself; if that colour
    // ever becomes white, the copy above needs another one.
    EXPECT_NE(MetricColors::elapsedTimeColors()->valueDisplayColor, ui::Color::whiteColor());
    EXPECT_NE(MetricColors::distanceColors()->gradientLightColor, MetricColors::distanceColors()->gradientDarkColor);
}

// --- Fonts ---

TEST_F(FitnessTest, DisplayFontsCentreColonsBetweenDigits) {
    ui::Font display = displayFontForNumbersWithCenteredColons(47);
    EXPECT_TRUE(display.centeredColons);
    EXPECT_TRUE(display.monospacedDigits);
    EXPECT_EQ(display.size, 47);
    EXPECT_TRUE(systemFontWithCenteredColons(20).centeredColons);

    // The colon's ink sits higher with centred colons, and nothing else moves.
    ui::Rect plainColon = ui::text::inkBounds(":", display.withCenteredColons(false));
    ui::Rect centredColon = ui::text::inkBounds(":", display);
    // y grows downwards, so a smaller top edge means higher on the screen. The shift must be more
    // than one point, while the equal height below shows that the colon is moved and not redrawn
    // at another size.
    EXPECT_LT(centredColon.minY(), plainColon.minY() - 1);
    EXPECT_DOUBLE_EQ(centredColon.height(), plainColon.height());
    ui::Rect digits = ui::text::inkBounds("00", display);
    EXPECT_EQ(ui::text::inkBounds("00", display.withCenteredColons(false)), digits);
    // The aim of the shift is that the middle of the colon meets the middle of the digits, to
    // within a point.
    EXPECT_NEAR(centredColon.midY(), digits.midY(), 1.0);
}

TEST_F(FitnessTest, FittingFindsTheLargestSizeThatFitsTheWidth) {
    ui::Font base = mediumTextFont(26);
    std::vector<std::string> strings{"ACTIVE CALORIES", "DISTANCE"};
    ui::Font fitted = fontFittingStrings(strings, base, 100);
    EXPECT_LT(fitted.size, 26);
    EXPECT_EQ(fitted.weight, base.weight);
    // The longer string decides the size. It must fit at the size found and no longer fit half a
    // point above it, which pins the result from both sides.
    EXPECT_LE(ui::text::advance("ACTIVE CALORIES", fitted), 100);
    EXPECT_GT(ui::text::advance("ACTIVE CALORIES", fitted.withSize(fitted.size + 0.5)), 100);
    EXPECT_EQ(fontFittingStrings({"GO"}, base, 200).size, 26);           // already fits
    // A width of 0 is taken as not known yet and leaves the font alone, whereas a real width of 1
    // goes down to the minimum size and stops there, even though the text still does not fit.
    EXPECT_EQ(fontFittingStrings(strings, base, 0).size, 26);            // no width: unchanged
    EXPECT_EQ(fontFittingStrings(strings, base, 1).size, kMinimumFittingFontSize);
    EXPECT_EQ(attributesFittingStrings(strings, base, 100).font, fitted);

    // Each line is fitted by itself, so "GO" keeps 26 points. The long line gets the same font as
    // the joint fit above, because it was the string that limited that fit.
    auto perLine = fontsFittingLines("GO\nACTIVE CALORIES", base, 100);
    ASSERT_EQ(perLine.size(), 2u);
    EXPECT_EQ(perLine[0].size, 26);
    EXPECT_EQ(perLine[1], fitted);
}

TEST_F(FitnessTest, TheLeftOffsetIsWhereTheFirstGlyphsInkStarts) {
    ui::Font f = displayFontForNumbersWithCenteredColons(54);
    double offset = leftOffsetForText("1:05", f);
    EXPECT_GT(offset, 0);
    // Only the first character counts, so the offset of "1:05" is the left edge of the ink of "1".
    // A view can move its text by this much to line up the ink and not the glyph's box.
    EXPECT_DOUBLE_EQ(offset, ui::text::inkBounds("1", f).minX());
    EXPECT_EQ(leftOffsetForText("", f), 0);
    EXPECT_EQ(leftOffsetForText(" 1", f), 0);  // a space has no ink
    EXPECT_EQ(screenScale(), 2);
}

// --- Heart-rate buffer ---

TEST_F(FitnessTest, HeartRateReadingsRoundTripAndBadOnesAreDropped) {
    // Readings are packed one after another into plain bytes. An append reports whether it stored
    // the reading, and refuses a rate of zero or NaN and an infinite date.
    std::vector<uint8_t> buffer;
    EXPECT_TRUE(appendHeartRate(buffer, 120, 1000));
    EXPECT_FALSE(appendHeartRate(buffer, 0, 1001));
    EXPECT_FALSE(appendHeartRate(buffer, kNaN, 1002));
    EXPECT_FALSE(appendHeartRate(buffer, 90, kInf));
    EXPECT_TRUE(appendHeartRate(buffer, 130.5, 1010));
    // The size shows that the three refused readings left no bytes behind, not even part of a
    // record.
    EXPECT_EQ(buffer.size(), 2 * kHeartRateReadingSize);
    EXPECT_EQ(heartRateReadings(buffer), (std::vector<HeartRateReading>{{120, 1000}, {130.5, 1010}}));

    // A damaged tail is ignored and cut off by the next append.
    buffer.push_back(7);
    EXPECT_EQ(heartRateReadings(buffer).size(), 2u);
    EXPECT_TRUE(appendHeartRate(buffer, 140, 1020));
    // The stray byte has to go before the new record is written. Otherwise the record would start
    // one byte late and its fields would be read from the wrong places.
    EXPECT_EQ(heartRateReadings(buffer).back(), (HeartRateReading{140, 1020}));
}

TEST_F(FitnessTest, TheAverageWeighsEachRateByTheTimeItHeld) {
    std::vector<uint8_t> buffer;
    appendHeartRate(buffer, 100, 0);
    appendHeartRate(buffer, 160, 30);  // out of order: sorted before weighing
    appendHeartRate(buffer, 120, 10);
    struct Case {
        double start, end, average;
    };
    // A rate holds until the next reading or the end of the range. From 0 to 40 that is 100 for 10
    // s, 120 for 20 s and 160 for 10 s: 5000 / 40 = 125. From 5, the reading at 0 is outside and
    // is not carried in, so weighing starts at 10 and divides by 30. A range with no readings, or
    // one that runs backwards, gives 0.
    for (auto c : {Case{0, 40, (100 * 10 + 120 * 20 + 160 * 10) / 40.0}, Case{0, 30, (100 * 10 + 120 * 20 + 160 * 0) / 30.0},
                   Case{5, 40, (120 * 20 + 160 * 10) / 30.0}, Case{30, 30, 160}, Case{50, 60, 0}, Case{40, 0, 0}}) {
        EXPECT_NEAR(weightedAverageHeartRate(buffer, c.start, c.end), c.average, 1e-9) << c.start << "-" << c.end;
    }
    std::vector<uint8_t> sameDate;
    appendHeartRate(sameDate, 100, 5);
    appendHeartRate(sameDate, 110, 5);
    // Neither reading lasts any time, so the weights add up to zero. The plain mean, (100 + 110) /
    // 2, takes their place.
    EXPECT_EQ(weightedAverageHeartRate(sameDate, 5, 5), 105);
    EXPECT_EQ(weightedAverageHeartRate({}, 0, 100), 0);

    // Far-apart dates and huge rates from a damaged archive overflow a double's products.
    std::vector<uint8_t> extreme;
    appendHeartRate(extreme, 1e308, -1e308);
    appendHeartRate(extreme, 1e308, 1e308);
    // The span alone is 2e308, above the largest double of about 1.8e308, and rate times span is
    // far beyond it. The weights must be scaled down before they are multiplied, or the result
    // would be infinite or NaN.
    EXPECT_EQ(weightedAverageHeartRate(extreme, -1e308, 1e308), 1e308);
}

// --- Bundle texts ---

TEST_F(FitnessTest, PlainActivityNamesHaveKeysForTheKnownNumbersOnly) {
    // A null key marks a number that must have none, and its name is then empty. The known numbers
    // are 1 to 57 and 3000, so 0, 58 and 2999 test the edges of that set.
    struct Case {
        int64_t number;
        const char* key;
        const char* name;
    };
    for (auto c : {Case{1, "ACTIVITY_TYPE_NAME_1", "American Football"}, Case{24, "ACTIVITY_TYPE_NAME_24", "Hiking"},
                   Case{57, "ACTIVITY_TYPE_NAME_57", "Yoga"}, Case{3000, "ACTIVITY_TYPE_NAME_3000", "Other"},
                   Case{0, nullptr, ""}, Case{58, nullptr, ""}, Case{2999, nullptr, ""}, Case{-1, nullptr, ""}}) {
        SCOPED_TRACE(c.number);
        auto key = indoorAgnosticActivityNameKey(c.number);
        EXPECT_EQ(key.has_value(), c.key != nullptr);
        if (c.key) {
            EXPECT_EQ(*key, c.key);
        }
        EXPECT_EQ(localizedIndoorAgnosticActivityName(c.number), c.name);
    }
    // A sweep over the whole run of numbers finds one that has a key but no text, which the few
    // rows above could miss.
    for (int64_t n = 1; n <= 57; ++n) EXPECT_FALSE(localizedIndoorAgnosticActivityName(n).empty()) << n;
}

TEST_F(FitnessTest, MissingKeysReadEmptyAndADeviceBundleComesFirst) {
    EXPECT_EQ(fitnessLocalizedString("NO_SUCH_KEY"), "");
    // The built-in text is read once before the bundle exists, so the later check also shows that
    // this first answer is not kept.
    EXPECT_EQ(fitnessLocalizedString("ACTIVITY_OUTDOOR_RUNNING"), "Outdoor Run");

    auto dir = root::path(kFitnessBundleDevicePath);
    ASSERT_TRUE(root::createDirectories(dir / "en.lproj").ok());
    plist::Value info = plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(kFitnessBundleIdentifier)}});
    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", info, plist::Format::Xml).ok());
    ASSERT_TRUE(root::writeFileAtomically(dir / "en.lproj/Localizable.strings",
                                          "\"ACTIVITY_OUTDOOR_RUNNING\" = \"Run Outside\";\n")
                    .ok());
    // The texts lie in en.lproj, so English must be the preferred language for the bundle to use
    // them. The list is emptied again below, as this fixture's own tear-down does not do it.
    bundle::setPreferredLanguages({"en"});
    EXPECT_EQ(fitnessLocalizedString("ACTIVITY_OUTDOOR_RUNNING"), "Run Outside");
    EXPECT_EQ(fitnessLocalizedString("ACTIVITY_ROWING"), "Rower");  // not in the bundle: built in
    bundle::setPreferredLanguages({});

    // Test strings replace the whole table. A key missing from them reads empty and does not fall
    // back to the bundle or the built-in text, as the second line below shows.
    setFitnessStringsForTesting({{"ACTIVITY_ROWING", "Row"}});
    EXPECT_EQ(fitnessLocalizedString("ACTIVITY_ROWING"), "Row");
    EXPECT_EQ(fitnessLocalizedString("ACTIVITY_OUTDOOR_RUNNING"), "");
}

TEST_F(FitnessTest, FormatsTakeTheirArgumentsInOrderOrByPosition) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* text;
    };
    // "%@" takes the next argument and "%2$@" the second, counted from 1. An argument that is not
    // there leaves nothing, so "%@ %@ %@" with only "x" ends in two spaces. "%%" gives one percent
    // sign, while "%d" and a lone "%" at the end are copied as they stand.
    for (const auto& c : {Case{"%@%@", {"5.00", "KM"}, "5.00KM"}, Case{"%2$@ of %1$@", {"a", "b"}, "b of a"},
                          Case{"%@ %@ %@", {"x"}, "x  "}, Case{"100%% %@", {"done"}, "100% done"},
                          Case{"%d %", {}, "%d %"}, Case{"%9$@", {"a"}, ""}, Case{"Other (%@)", {"Hiking"}, "Other (Hiking)"}}) {
        EXPECT_EQ(fillFormat(c.format, c.args), c.text) << c.format;
    }
}

// --- Heart-rate status view ---

class HeartRateStatusViewTest : public FitnessTest {
protected:
    // Writes an application bundle with the given number of frames and opens it, or gives null if
    // it cannot be opened. The folder is the same on each call and is not cleared, so a second
    // call in one test with fewer frames would still find the old ones.
    std::shared_ptr<bundle::Bundle> makeBundle(int frames) {
        auto dir = root::path("/Applications/Beat.app");
        EXPECT_TRUE(root::createDirectories(dir).ok());
        plist::Value info = plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.quillon.beat-test")}});
        EXPECT_TRUE(plist::writeFile(dir / "Info.plist", info, plist::Format::Xml).ok());
        for (int i = 0; i < frames; ++i) {
            char name[64];
            // Numbers start at 0 with three digits, to match the "HeartOutline_%03d" pattern the
            // tests pass in. The "@2x" suffix makes 44 × 40 pixels count as 22 × 20 points.
            std::snprintf(name, sizeof name, "HeartOutline_%03d@2x.png", i);
            EXPECT_TRUE(ui::writePNG(ui::Surface::make(44, 40, 0xffff0000u), dir / name).ok());
        }
        auto b = bundle::Bundle::open(dir);
        EXPECT_TRUE(b.ok());
        return b.ok() ? b.value() : nullptr;
    }
};

TEST_F(HeartRateStatusViewTest, FramesComeFromTheNumberedImagesUpToTheFirstGap) {
    auto all = HeartRateStatusView::create("HeartOutline_%03d", makeBundle(5), 1);
    EXPECT_EQ(all->frames().size(), 5u);
    EXPECT_EQ(all->sizeThatFits({}), (ui::Size{22, 20}));
    EXPECT_EQ(all->image(), all->frames().front());
    auto everyOther = HeartRateStatusView::create("HeartOutline_%03d", makeBundle(5), 2);
    // A step of 2 over five images takes numbers 0, 2 and 4.
    EXPECT_EQ(everyOther->frames().size(), 3u);
    // Without a bundle there are no frames, yet the view must still report a usable size for
    // layout.
    auto none = HeartRateStatusView::create("HeartOutline_%03d", nullptr);
    EXPECT_TRUE(none->frames().empty());
    EXPECT_EQ(none->sizeThatFits({}), HeartRateStatusView::kFallbackSize);
}

TEST_F(HeartRateStatusViewTest, EachStateAnimatesAsItSays) {
    auto v = HeartRateStatusView::create("HeartOutline_%03d", nullptr);
    struct Case {
        uint32_t state;
        double rate;
        double beat;
        double opacity;
    };
    // State 2 beats at the measured rate: 60 / 120 = 0.5 s. At 600 that would be 0.1 s, so it is
    // held at 0.25, and with no rate it stands still. States 1 and 4 pulse at 1.2 s whatever the
    // rate, and state 6 is still and half transparent.
    for (auto c : {Case{1, 0, 1.2, 1}, Case{2, 0, 0, 1}, Case{2, 120, 0.5, 1}, Case{2, 600, 0.25, 1},
                   Case{4, 120, 1.2, 1}, Case{6, 120, 0, 0.5}, Case{3, 120, 0, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.state << " at " << c.rate);
        v->setHeartRate(c.rate);
        // One view goes through all the rows, so each state must also clear what the last one set:
        // state 3 comes after state 6 and has to bring the opacity back to 1.
        v->setState(c.state);
        EXPECT_DOUBLE_EQ(v->beatDuration(), c.beat);
        auto anim = v->layer()->animation(HeartRateStatusView::kBeatAnimationKey);
        EXPECT_EQ(anim != nullptr, c.beat > 0);
        if (anim) {
            EXPECT_DOUBLE_EQ(anim->duration, c.beat);
        }
        EXPECT_EQ(v->layer()->opacity(), c.opacity);
    }
    v->setState(2);
    v->setHeartRate(60);
    ASSERT_NE(v->layer()->animation(HeartRateStatusView::kBeatAnimationKey), nullptr);
    v->stopAnimations();
    EXPECT_EQ(v->layer()->animation(HeartRateStatusView::kBeatAnimationKey), nullptr);
    v->setHeartRate(90);  // a reading while stopped does not restart the beat
    EXPECT_EQ(v->layer()->animation(HeartRateStatusView::kBeatAnimationKey), nullptr);
    v->restartAnimations();
    auto anim = v->layer()->animation(HeartRateStatusView::kBeatAnimationKey);
    ASSERT_NE(anim, nullptr);
    // The reading of 90 that came in while stopped was kept, so the beat restarts at 60 / 90 s and
    // not at the earlier 1 s.
    EXPECT_DOUBLE_EQ(anim->duration, 60.0 / 90);
}

}  // namespace
}  // namespace kestros::fitness

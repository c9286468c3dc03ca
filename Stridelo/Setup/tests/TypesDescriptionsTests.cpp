// Workout descriptions: the key metric by goal and activity, the completion factor, the effective
// goal type of the goal texts, the goal texts and the share texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLWorkoutDescriptions.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"
#include "kestros/health/Workout.h"

namespace stridelo {
namespace {

namespace health = kestros::health;

// The defaults describe an outdoor run from the wrist with an open goal and no measures, so a case
// names only what matters to it. Cases use designated initializers, which must follow the order of
// these members; reordering them breaks the rows below.
struct WorkoutShape {
    uint32_t activityType = 37;
    bool indoor = false;
    double meters = 0;
    double kilocalories = 0;
    double seconds = 0;
    int64_t goalType = 0;
    // Null stands for a workout without a goal quantity, which is separate from the goal type: a
    // case can set either one alone.
    health::QuantityPtr goal = nullptr;
    bool fromWrist = true;
};

std::shared_ptr<health::Workout> makeWorkout(const WorkoutShape& s) {
    kestros::plist::Value metadata = kestros::plist::Value::dictionary({});
    // The indoor key is written only for indoor workouts, so outdoor ones are tested with the key
    // absent, not with it set to false.
    if (s.indoor) metadata = kestros::plist::Value::dictionary({{health::kMetadataKeyIndoorWorkout, true}});
    // The end is the start plus the wanted seconds, so the span between the two dates equals the
    // shape's duration whatever the start.
    auto w = health::Workout::workoutWithActivityType(
        s.activityType, 1000, 1000 + s.seconds, {},
        health::Quantity::quantityWithUnit(health::kUnitKilocalorie, s.kilocalories),
        health::Quantity::quantityWithUnit(health::kUnitMeter, s.meters), metadata);
    w->setGoalType(s.goalType);
    w->setGoal(s.goal);
    // The source chooses the branch in the effective goal type: wrist workouts keep a recorded
    // goal type, while for others it is worked out from the measures.
    w->setSource(s.fromWrist ? health::Source::thisWristDevice() : health::Source{"Phone", "com.example.phone"});
    return w;
}

health::QuantityPtr meters(double m) { return health::Quantity::quantityWithUnit(health::kUnitMeter, m); }
health::QuantityPtr seconds(double s) { return health::Quantity::quantityWithUnit(health::kUnitSecond, s); }
health::QuantityPtr kilocalories(double k) { return health::Quantity::quantityWithUnit(health::kUnitKilocalorie, k); }

using TypesDescriptionsTest = testing::TypesTest;

// A goal type of 1, 2 or 3 picks distance, time or energy whatever the activity. Otherwise the
// activity decides: runs and walks show distance, outdoor cycling shows distance only if there is
// some, 3000 shows duration, and the other activities tested show energy even when they have a
// distance.
TEST_F(TypesDescriptionsTest, KeyMetricFollowsTheGoalThenTheActivity) {
    struct Case {
        const char* what;
        WorkoutShape workout;
        std::string expected;
    };
    // Durations show hours only when needed: 3661 s is 1 h, 1 min and 1 s, so "1:01:01", while 90
    // s is "1:30". Energy is rounded to whole units, so 312.6 becomes "313 kcal". Distance turns
    // from metres to kilometres between the 85 m and 5000 m rows.
    const Case cases[] = {
        {"open outdoor run: distance", {.activityType = 37, .meters = 5000, .kilocalories = 300, .seconds = 1800}, "5.00 km"},
        {"open walk: distance", {.activityType = 52, .meters = 85, .kilocalories = 10, .seconds = 60}, "85 m"},
        {"open indoor cycling: energy",
         {.activityType = 13, .indoor = true, .meters = 10000, .kilocalories = 300, .seconds = 1800}, "300 kcal"},
        {"open outdoor cycling without distance: energy",
         {.activityType = 13, .kilocalories = 300, .seconds = 1800}, "300 kcal"},
        {"open outdoor cycling: distance", {.activityType = 13, .meters = 20000, .kilocalories = 300}, "20.00 km"},
        {"open other: duration", {.activityType = 3000, .meters = 5000, .kilocalories = 300, .seconds = 1800}, "30:00"},
        {"open rowing: energy", {.activityType = 35, .meters = 5000, .kilocalories = 300, .seconds = 1800}, "300 kcal"},
        {"open hiking: energy", {.activityType = 24, .meters = 5000, .kilocalories = 300}, "300 kcal"},
        {"distance goal on a rower", {.activityType = 35, .meters = 5000, .goalType = 1}, "5.00 km"},
        {"time goal on a run", {.activityType = 37, .meters = 5000, .seconds = 3661, .goalType = 2}, "1:01:01"},
        {"energy goal on a run", {.activityType = 37, .meters = 5000, .kilocalories = 312.6, .goalType = 3}, "313 kcal"},
        {"unknown goal type reads as open", {.activityType = 3000, .seconds = 90, .goalType = 9}, "1:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RZ_localizedKeyMetricStringWithUnitStyle(*makeWorkout(c.workout), 1), c.expected);
    }
}

// The measure named by the goal type is divided by the goal quantity in the same unit, and the
// result may exceed 1: 6000 m of 5000 m gives 1.2. An open goal gives 1.0 without needing a
// quantity. A zero goal, a missing or unfit quantity and an unknown type give 0, so a caller never
// gets an infinite value from these.
TEST_F(TypesDescriptionsTest, CompletionFactorIsDoneOverGoal) {
    struct Case {
        const char* what;
        WorkoutShape workout;
        double expected;
    };
    const Case cases[] = {
        {"distance 6000 of 5000", {.meters = 6000, .goalType = 1, .goal = meters(5000)}, 1.2},
        {"distance goal in miles", {.meters = 1609.344, .goalType = 1,
                                    .goal = health::Quantity::quantityWithUnit(health::kUnitMile, 1)}, 1.0},
        {"time 900 of 1800", {.seconds = 900, .goalType = 2, .goal = seconds(1800)}, 0.5},
        {"time goal of 0", {.seconds = 900, .goalType = 2, .goal = seconds(0)}, 0},
        {"energy 450 of 300", {.kilocalories = 450, .goalType = 3, .goal = kilocalories(300)}, 1.5},
        {"open goal", {.meters = 10}, 1.0},
        {"no goal quantity", {.meters = 10, .goalType = 1}, 0},
        {"goal of another kind", {.meters = 10, .goalType = 1, .goal = kilocalories(5)}, 0},
        {"unknown goal type", {.meters = 10, .goalType = 4, .goal = meters(5)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The results come from floating-point division and unit conversion, as with one mile
        // against 1609.344 m, so they are compared with a small tolerance.
        EXPECT_NEAR(RZ_completionFactor(*makeWorkout(c.workout)), c.expected, 1e-12);
    }
}

// For wrist workouts a recorded type other than 0 is kept, even an unknown one, and an open goal
// becomes 1 only if there is distance; duration alone leaves it at 0. For other sources the
// recorded type is ignored: distance gives 1, else duration gives 2, else 3. So a phone workout
// recorded with type 2 but covering 3000 m gives 1.
TEST_F(TypesDescriptionsTest, EffectiveGoalTypeBySourceAndMeasures) {
    struct Case {
        const char* what;
        WorkoutShape workout;
        int64_t expected;
    };
    const Case cases[] = {
        {"wrist, time goal", {.meters = 3000, .seconds = 60, .goalType = 2}, 2},
        {"wrist, open, 3 km", {.meters = 3000, .seconds = 60}, 1},
        {"wrist, open, no distance", {.seconds = 60}, 0},
        {"wrist, unknown recorded type kept", {.goalType = 7}, 7},
        {"other source, distance", {.meters = 3000, .seconds = 60, .goalType = 2, .fromWrist = false}, 1},
        {"other source, duration only", {.seconds = 60, .fromWrist = false}, 2},
        {"other source, nothing", {.fromWrist = false}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_RZ_effectiveGoalType(*makeWorkout(c.workout)), c.expected);
    }
}

TEST_F(TypesDescriptionsTest, GoalTextsByEffectiveGoalType) {
    struct Case {
        const char* what;
        WorkoutShape workout;
        std::string goal;
        std::string value;
        std::string description;
    };
    // The texts show what was done, not the goal set: the time row has no goal quantity and still
    // reads "30:00". The value is the number without its unit, except for time, where both are the
    // same. Effective types 0 and 3 both end in energy, so 99.6 kcal on an open goal without
    // distance gives "100kcal".
    const Case cases[] = {
        {"distance", {.activityType = 37, .meters = 5000, .goalType = 1, .goal = meters(5000)}, "5.00KM", "5.00",
         "5.00KM Outdoor Run"},
        {"time", {.activityType = 52, .indoor = true, .seconds = 1800, .goalType = 2}, "30:00", "30:00",
         "30:00 Indoor Walk"},
        {"energy", {.activityType = 16, .kilocalories = 250, .goalType = 3}, "250kcal", "250", "250kcal Elliptical"},
        {"open without distance: energy", {.activityType = 3000, .kilocalories = 99.6}, "100kcal", "100",
         "100kcal Other"},
        {"other source without measures: energy", {.activityType = 24, .fromWrist = false}, "0kcal", "0",
         "0kcal Other (Hiking)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = makeWorkout(c.workout);
        // The marker text shows whether the function wrote to the value at all, since it matches
        // none of the expected ones.
        std::string value = "untouched";
        EXPECT_EQ(RZ_fitnessLocalizedGoalWithValue(*w, &value), c.goal);
        EXPECT_EQ(value, c.value);
        // Set back before the second call; otherwise the value left by the first call would
        // satisfy the check.
        value = "untouched";
        EXPECT_EQ(RZ_fitnessLocalizedGoalDescriptionWithValue(*w, &value), c.description);
        EXPECT_EQ(value, c.value);
        // The value pointer may be left out, and the goal text stays the same.
        EXPECT_EQ(RZ_fitnessLocalizedGoalWithValue(*w), c.goal);
    }
    // A recorded goal type the texts do not know: empty, the value left alone.
    auto w = makeWorkout({.goalType = 7});
    // A wrist workout keeps its recorded type 7, so this case reaches the texts as an unknown type
    // and does not fall back to energy.
    std::string value = "untouched";
    EXPECT_EQ(RZ_fitnessLocalizedGoalWithValue(*w, &value), "");
    EXPECT_EQ(RZ_fitnessLocalizedGoalDescriptionWithValue(*w, &value), "");
    EXPECT_EQ(value, "untouched");
}

TEST_F(TypesDescriptionsTest, ShareTextsExistForTheAppsActivities) {
    struct Case {
        uint32_t activityType;
        bool indoor;
        std::optional<std::string> expected;
    };
    // The flag matters only for 13, 37 and 52; an indoor 16 has the same kind of single text as
    // the rest. Activity 24 has a plain name but no share text, and the result is then an absent
    // optional, not an empty string.
    const Case cases[] = {
        {13, true, "Rode 20 km indoors."},  {13, false, "Rode 20 km outdoors."},
        {37, true, "Ran 20 km indoors."},   {37, false, "Ran 20 km outdoors."},
        {52, true, "Walked 20 km indoors."}, {52, false, "Walked 20 km outdoors."},
        {16, true, "Did 20 km on the elliptical."}, {35, false, "Rowed 20 km."},
        {44, false, "Climbed 20 km of stairs."}, {3000, false, "Worked out for 20 km."},
        {24, false, std::nullopt},          {0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activityType);
        EXPECT_EQ(RZ_localizedShareTextWithShareValue(*makeWorkout({.activityType = c.activityType, .indoor = c.indoor}),
                                                      "20 km"),
                  c.expected);
    }
}

TEST_F(TypesDescriptionsTest, AShareTextWithADirectiveTooManyLosesIt) {
    // The change is made on a copy of the test table, so only the rowing text differs from the
    // usual one.
    auto strings = fitnessStrings();
    strings["WORKOUT_SHARING_ROWING_%@"] = "%@ and %@";
    kestros::fitness::setFitnessStringsForTesting(strings);
    // One share value meets two directives: the first takes "one", the second becomes empty, and
    // the space before it remains.
    EXPECT_EQ(RZ_localizedShareTextWithShareValue(*makeWorkout({.activityType = 35}), "one"), "one and ");
}

}  // namespace
}  // namespace stridelo

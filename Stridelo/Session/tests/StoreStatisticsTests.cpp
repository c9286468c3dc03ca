// The statistics collector: the eleven counters and distributions of one finished workout under
// "com.quillon.Stridelo", and the hand-off to the utility queue.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionStatisticsCollector.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo {
namespace {

using kestros::health::Quantity;
using kestros::health::QuantityPtr;
using kestros::plist::Value;
namespace metrics = kestros::metrics;

// Fixed start time, in seconds. No test reads it back, since makeWorkout derives the end from it
// and only the length of the interval matters.
constexpr double kStart = 820000000.0;

// The defaults describe an outdoor workout of type 37, half an hour long, with goal type 0. A null
// quantity stands for a workout that carries no such value. Keep the member order: fields() fills
// the struct by position.
struct WorkoutFields {
    uint64_t activityType = 37;
    bool indoor = false;
    int64_t goalType = 0;
    QuantityPtr goal;
    double duration = 1800;
    QuantityPtr distance;
    QuantityPtr energy;
};

WorkoutFields fields(uint64_t activityType, bool indoor, int64_t goalType = 0, QuantityPtr goal = nullptr, double duration = 1800,
                 QuantityPtr distance = nullptr, QuantityPtr energy = nullptr) {
    return WorkoutFields{activityType, indoor, goalType, std::move(goal), duration, std::move(distance), std::move(energy)};
}

// The end time is start plus duration, so 1800 ends the workout 1800 seconds after kStart. Goal
// type and goal are set separately, which lets a test pair a goal type with a missing or
// mismatched goal.
std::shared_ptr<kestros::health::Workout> makeWorkout(const WorkoutFields& s) {
    // An outdoor workout leaves the indoor key out instead of storing false, so the names ending
    // in ".0" also cover absent metadata.
    Value metadata = s.indoor ? Value::dictionary({{kestros::health::kMetadataKeyIndoorWorkout, true}}) : Value::dictionary({});
    auto workout = kestros::health::Workout::workoutWithActivityType(s.activityType, kStart, kStart + s.duration, {}, s.energy,
                                                                     s.distance, metadata);
    workout->setGoalType(s.goalType);
    workout->setGoal(s.goal);
    return workout;
}

QuantityPtr q(const kestros::health::Unit& unit, double value) { return Quantity::quantityWithUnit(unit, value); }

class StoreStatisticsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The recorder is shared by the whole process. Rows left by an earlier test would break
        // the exact counts and the checks for an empty recorder.
        metrics::recorder().clear();
    }
    // Both readers return a copy of the map, so the tests can index it freely. A name that was
    // never written then reads as 0 or as an empty vector instead of failing.
    std::map<std::string, int64_t> counters() const { return metrics::recorder().counters(); }
    std::map<std::string, std::vector<double>> distributions() const { return metrics::recorder().distributions(); }
};

TEST_F(StoreStatisticsTest, AbsentRecordWritesNothing) {
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(nullptr);
    EXPECT_TRUE(metrics::recorder().records().empty());
}

TEST_F(StoreStatisticsTest, IndoorTimedWalkWritesEveryRowInOrder) {
    const std::string p = "com.quillon.Stridelo";
    // Per-activity names carry the activity type and then the indoor flag: type 52 indoors gives
    // "52.1".
    const std::string k = p + ".activity.type.52.1";
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(
        makeWorkout(fields(52, true, 2, q(kestros::health::kUnitMinute, 30), 1800, q(kestros::health::kUnitMile, 2),
                     q(kestros::health::kUnitKilojoule, 418.4))));

    // Kind and name are compared as one ordered list, so a missing, extra, repeated or reordered
    // row fails the test.
    std::vector<std::pair<metrics::Kind, std::string>> written;
    for (const auto& r : metrics::recorder().records()) written.emplace_back(r.kind, r.name);
    const std::vector<std::pair<metrics::Kind, std::string>> expected = {
        {metrics::Kind::Scalar, p + ".activity.count"},
        {metrics::Kind::Scalar, k},
        {metrics::Kind::Scalar, p + ".goalType.2"},
        {metrics::Kind::Scalar, k + ".goalType.2"},
        {metrics::Kind::Distribution, k + ".value"},
        {metrics::Kind::Distribution, p + ".activity.duration"},
        {metrics::Kind::Distribution, k + ".duration"},
        {metrics::Kind::Distribution, p + ".activity.distance"},
        {metrics::Kind::Distribution, k + ".distance"},
        {metrics::Kind::Distribution, p + ".activity.calories"},
        {metrics::Kind::Distribution, k + ".calories"},
    };
    EXPECT_EQ(written, expected);

    auto c = counters();
    EXPECT_EQ(c[p + ".activity.count"], 1);
    EXPECT_EQ(c[k], 1);
    auto d = distributions();
    // The goal is reported in seconds: 30 minutes * 60 = 1800.
    EXPECT_EQ(d[k + ".value"], std::vector<double>{1800});
    EXPECT_EQ(d[k + ".duration"], std::vector<double>{1800});
    // Size is asserted before indexing, because a missing row would be an empty vector and [0]
    // would read past its end.
    ASSERT_EQ(d[k + ".distance"].size(), 1u);
    // Distance is reported in metres: 2 miles * 1609.344 = 3218.688.
    EXPECT_DOUBLE_EQ(d[k + ".distance"][0], 3218.688);
    ASSERT_EQ(d[k + ".calories"].size(), 1u);
    // Energy is reported in kilocalories: 418.4 kJ / 4.184 = 100.
    EXPECT_DOUBLE_EQ(d[k + ".calories"][0], 100);
}

TEST_F(StoreStatisticsTest, GoalValueIsInItsGoalTypesUnit) {
    struct Case {
        const char* name;
        int64_t goalType;
        QuantityPtr goal;
        double expected;
    };
    // The first three rows convert: 0.5 h * 3600 = 1800 s, and 4184 kJ / 4.184 = 1000 kcal. The
    // other four have no usable goal and expect a recorded 0, not a missing row.
    const Case cases[] = {
        {"distance in metres", 1, q(kestros::health::kUnitMile, 1), 1609.344},
        {"time in seconds", 2, q(kestros::health::kUnitHour, 0.5), 1800},
        {"energy in kilocalories", 3, q(kestros::health::kUnitKilojoule, 4184), 1000},
        {"open goal", 0, q(kestros::health::kUnitMeter, 5000), 0},
        {"unknown goal type", 7, q(kestros::health::kUnitMeter, 5000), 0},
        {"absent goal", 1, nullptr, 0},
        {"goal of another kind", 1, q(kestros::health::kUnitKilocalorie, 300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per case. Without this, the second case would find
        // two values under the same name.
        metrics::recorder().clear();
        SRLSessionStatisticsCollector::gatherStatisticsForWorkout(makeWorkout(fields(37, false, c.goalType, c.goal)));
        auto values = distributions()["com.quillon.Stridelo.activity.type.37.0.value"];
        ASSERT_EQ(values.size(), 1u);
        EXPECT_NEAR(values[0], c.expected, 1e-9);
        // The goal type is counted even when its value falls back to 0, so the unknown type 7
        // still gets its own counter.
        EXPECT_EQ(counters()[std::string("com.quillon.Stridelo.goalType.") + std::to_string(c.goalType)], 1);
    }
}

TEST_F(StoreStatisticsTest, ZeroDistanceSkipsOnlyTheOverallDistanceAndZeroEnergyIsPushed) {
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(makeWorkout(fields(16, true, 0, nullptr, 600, nullptr, nullptr)));
    auto d = distributions();
    // count() tells a row that was never written from one that holds a value. The per-type
    // distance below is still pushed as 0.
    EXPECT_EQ(d.count("com.quillon.Stridelo.activity.distance"), 0u);
    EXPECT_EQ(d["com.quillon.Stridelo.activity.type.16.1.distance"], std::vector<double>{0});
    EXPECT_EQ(d["com.quillon.Stridelo.activity.calories"], std::vector<double>{0});
    EXPECT_EQ(d["com.quillon.Stridelo.activity.type.16.1.calories"], std::vector<double>{0});
    EXPECT_EQ(counters()["com.quillon.Stridelo.goalType.0"], 1);
}

TEST_F(StoreStatisticsTest, CountsAddUpOverWorkouts) {
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(makeWorkout(fields(37, false)));
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(makeWorkout(fields(37, true)));
    SRLSessionStatisticsCollector::gatherStatisticsForWorkout(makeWorkout(fields(37, false)));
    // Nothing is cleared between the three calls: two outdoor workouts and one indoor one give 2 +
    // 1 = 3 overall.
    auto c = counters();
    EXPECT_EQ(c["com.quillon.Stridelo.activity.count"], 3);
    EXPECT_EQ(c["com.quillon.Stridelo.activity.type.37.0"], 2);
    EXPECT_EQ(c["com.quillon.Stridelo.activity.type.37.1"], 1);
}

TEST_F(StoreStatisticsTest, HandOffRunsOnTheUtilityQueueNotTheCaller) {
    SRLSessionStatisticsCollector::gatherStatisticsForWorkoutOnUtilityQueue(makeWorkout(fields(37, false)));
    // This has to come before drain(): it shows that the call returned without recording anything
    // itself.
    EXPECT_TRUE(metrics::recorder().records().empty());
    drain();
    EXPECT_EQ(counters()["com.quillon.Stridelo.activity.count"], 1);
}

}  // namespace
}  // namespace stridelo

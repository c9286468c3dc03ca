/*
 * Gives the summary tests one fixed setting and a way to build finished workouts without running a
 * session. A test derives from SummaryTest, fills a WorkoutShape with the fields it cares about
 * and passes it to makeWorkout, which turns the plain numbers into quantities, metadata and a
 * goal. The fixture sets process-wide state, so SetUp fixes it before each test and TearDown
 * resets the time zone override, the screen variant and the preferred languages.
 */
#pragma once

// The summary's tests: the app's bundle from the source tree (its real string table and the
// check-mark frames), English in "en_US" on UTC, the larger device unless a test picks the smaller,
// the manual clock, and workouts made to order.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/Summary/SRLSummarySessionDateTimeTableViewCell.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/Units.h"
#include "kestros/health/ActivitySummaryQuery.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Workout.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"

namespace stridelo::summarytest {

// 2026-06-01 14:05:00 UTC in seconds since 2001.
inline constexpr double kJune1At1405 = 802015500.0;

// The defaults fit together: 14:05 plus 1800 s ends at 14:35, and 5250 m passes the 5000 m goal.
// An empty optional leaves its value out of the workout, which is not the same as a value of zero.
struct WorkoutShape {
    uint64_t activityType = 37;
    double start = kJune1At1405;
    double duration = 1800;
    double kilocalories = 312;
    std::optional<double> meters = 5250;
    int64_t goalType = 1;
    double goalValue = 5000;
    bool indoor = false;
    std::optional<double> averageHeartRate = 142;
    bool lostGPS = false;
    std::optional<std::string> weather;
    double basalKilocalories = 88;
};

inline kestros::health::WorkoutPtr makeWorkout(const WorkoutShape& s) {
    namespace health = kestros::health;
    kestros::plist::Dictionary metadata;
    if (s.indoor) metadata.set(health::kMetadataKeyIndoorWorkout, kestros::plist::Value(true));
    if (s.averageHeartRate) metadata.set("SRLWorkoutMetadataKeyAverageHeartRate", kestros::plist::Value(*s.averageHeartRate));
    // Written even when false, while the indoor key above is present only when true.
    metadata.set("SRLWorkoutMetadataKeyLostGPSAtSomePoint", kestros::plist::Value(s.lostGPS));
    if (s.weather) metadata.set("FitnessWorkoutMetadataKeyWeatherCurrentConditions", kestros::plist::Value(*s.weather));
    auto w = health::Workout::workoutWithActivityType(
        s.activityType, s.start, s.start + s.duration, {},
        health::Quantity::quantityWithUnit(health::kUnitKilocalorie, s.kilocalories),
        s.meters ? health::Quantity::quantityWithUnit(health::kUnitMeter, *s.meters) : nullptr, metadata.freeze());
    w->setTotalBasalEnergyBurned(health::Quantity::quantityWithUnit(health::kUnitKilocalorie, s.basalKilocalories));
    // The goal type picks the unit of goalValue: type 2 with 1200 becomes 1200 seconds. With a
    // type outside 1 to 3 goalValue is ignored and only the type is set.
    if (s.goalType == 1) w->setGoal(health::Quantity::quantityWithUnit(health::kUnitMeter, s.goalValue));
    if (s.goalType == 2) w->setGoal(health::Quantity::quantityWithUnit(health::kUnitSecond, s.goalValue));
    if (s.goalType == 3) w->setGoal(health::Quantity::quantityWithUnit(health::kUnitKilocalorie, s.goalValue));
    w->setGoalType(s.goalType);
    return w;
}

class SummaryTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        useStrideloBundle();
        useEnglishUS();
        SRLSummarySessionDateTimeTableViewCell::setTimeZoneIdentifierForTesting("UTC");
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::health::resetActivitySummaryServiceForTests();
        // The metric units whatever the region: kilometres (tests that want miles switch).
        auto& units = kestros::fitness::UnitManager::shared();
        // The unit manager is shared and TearDown leaves it alone, so setting it here keeps one
        // test's switch to miles from reaching the next.
        units.setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning, kestros::fitness::DistanceUnit::Kilometers);
        units.setDistanceUnit(kestros::fitness::DistanceType::Cycling, kestros::fitness::DistanceUnit::Kilometers);
    }
    // Draining comes first so that work still queued runs under the test's own settings; the base
    // class goes last, mirroring SetUp.
    void TearDown() override {
        drain();
        kestros::health::resetActivitySummaryServiceForTests();
        SRLSummarySessionDateTimeTableViewCell::setTimeZoneIdentifierForTesting(std::nullopt);
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::bundle::setPreferredLanguages({});
        StrideloDeviceTest::TearDown();
    }
    // The level (priority without facility) of the first line starting so; -1 when none.
    int logLevel(const std::string& prefix) {
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        // The two lists are fetched separately, so the loop stops at the shorter. The low three
        // bits hold the level: priority 14 is facility 1 times 8 plus level 6, and gives 6.
        for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
            if (messages[i].rfind(prefix, 0) == 0) return priorities[i] & 7;
        return -1;
    }
    bool logged(const std::string& prefix) {
        for (const auto& m : logs().messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace stridelo::summarytest

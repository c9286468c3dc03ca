#pragma once

// The fixture of the type and goal tests: a device root whose main bundle carries the app's real
// string table, a fitness string table of the tests' own (so that the tests check which key is
// used, whatever the framework's wording), the manual clock, the wearer's units fixed
// (kilometres, kilocalories) and a shortcut that writes the app's preferences.

#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <string_view>

#include "Stridelo/App/tests/StrideloTestBundle.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Units.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo::testing {

class TypesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The app's bundle as root install lays it out (string tables, images, Info.plist).
        setEnvironment("KESTROS_BUNDLE_PATH", stridelo::testing::layOutStrideloBundle(root()).string());
        useKilometres();
        kestros::fitness::UnitManager::shared().setEnergyUnit(kestros::fitness::EnergyUnit::Kilocalories);
        kestros::fitness::setFitnessStringsForTesting(fitnessStrings());
    }
    void TearDown() override {
        kestros::fitness::resetFitnessStringsForTesting();
        DeviceTest::TearDown();
    }

    static std::map<std::string, std::string> fitnessStrings() {
        return {
            {"ACTIVITY_INDOOR_CYCLING", "Indoor Cycle"},
            {"ACTIVITY_OUTDOOR_CYCLING", "Outdoor Cycle"},
            {"ACTIVITY_ELLIPTICAL", "Elliptical"},
            {"ACTIVITY_ROWING", "Rower"},
            {"ACTIVITY_INDOOR_RUNNING", "Indoor Run"},
            {"ACTIVITY_OUTDOOR_RUNNING", "Outdoor Run"},
            {"ACTIVITY_CLIMBING", "Stair Stepper"},
            {"ACTIVITY_INDOOR_WALKING", "Indoor Walk"},
            {"ACTIVITY_OUTDOOR_WALKING", "Outdoor Walk"},
            {"ACTIVITY_OTHER", "Other"},
            {"ACTIVITY_OTHER_FORMAT_%@", "Other (%@)"},
            {"ACTIVITY_TYPE_NAME_1", "Field Game"},
            {"ACTIVITY_TYPE_NAME_24", "Hiking"},
            {"ACTIVITY_TYPE_NAME_37", "Running"},
            {"ACTIVITY_TYPE_NAME_57", "Yoga"},
            {"ACTIVITY_TYPE_NAME_3000", "Other"},
            {"WORKOUT_STATISTICS_UNIT_FORMAT_NO_SPACE", "%1$@%2$@"},
            {"ENERGY_GOAL_FORMAT", "%1$@%2$@ %3$@"},
            {"DISTANCE_GOAL_FORMAT", "%1$@%2$@ %3$@"},
            {"TIME_GOAL_FORMAT", "%1$@ %2$@"},
            {"WORKOUT_SHARING_INDOOR_CYCLING_%@", "Rode %@ indoors."},
            {"WORKOUT_SHARING_OUTDOOR_CYCLING_%@", "Rode %@ outdoors."},
            {"WORKOUT_SHARING_ELLIPTICAL_%@", "Did %@ on the elliptical."},
            {"WORKOUT_SHARING_ROWING_%@", "Rowed %@."},
            {"WORKOUT_SHARING_INDOOR_RUNNING_%@", "Ran %@ indoors."},
            {"WORKOUT_SHARING_OUTDOOR_RUNNING_%@", "Ran %@ outdoors."},
            {"WORKOUT_SHARING_CLIMBING_%@", "Climbed %@ of stairs."},
            {"WORKOUT_SHARING_INDOOR_WALKING_%@", "Walked %@ indoors."},
            {"WORKOUT_SHARING_OUTDOOR_WALKING_%@", "Walked %@ outdoors."},
            {"WORKOUT_SHARING_OTHER_%@", "Worked out for %@."},
        };
    }

    static void useKilometres() { setWalkingAndCyclingUnit(kestros::fitness::DistanceUnit::Kilometers); }
    static void useMiles() { setWalkingAndCyclingUnit(kestros::fitness::DistanceUnit::Miles); }

    static void setAppPreference(std::string_view key, const kestros::plist::Value& value) {
        ASSERT_TRUE(kestros::prefs::UserDefaults("com.quillon.Stridelo").setObject(value, key).ok());
    }

private:
    static void setWalkingAndCyclingUnit(kestros::fitness::DistanceUnit unit) {
        auto& units = kestros::fitness::UnitManager::shared();
        units.setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning, unit);
        units.setDistanceUnit(kestros::fitness::DistanceType::Cycling, unit);
    }
};

}  // namespace stridelo::testing

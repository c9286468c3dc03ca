#pragma once

// Demonstration data: fixed metric values from the app's preferences that the session, the
// accumulators and the elapsed-time clock answer instead of measured ones while "showFakeData" is
// on. The two switches are read once per process; the values afresh on every call, so they can
// change while the app runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/health/Quantity.h"
#include "kestros/plist/Value.h"

namespace stridelo {

// The app's preference domain.
inline constexpr const char* kSRLStrideloPreferencesDomain = "com.quillon.Stridelo";

class SRLSessionActivityFakeDataManager {
public:
    static bool shouldShowFakeData();
    static bool shouldShowFakeBests();

    // The stored preference value, read afresh; none when unset.
    static std::optional<kestros::plist::Value> fakeValueForKey(std::string_view key);

    // The numbers under their keys as doubles: a number, a boolean (1/0) or a text that is wholly
    // a number (as an untyped `defaults write` stores it); 0 when unset, anything else or not
    // finite (logged once per key at debug level).
    static double fakeValueForHeartRate();       // "currentHeartRate", beats per minute
    static double fakeValueForDistance();        // "totalDistance", meters
    static double fakeValueForCurrentPace();     // "currentPace"
    static double fakeValueForAveragePace();     // "averagePace"
    static double fakeValueForActiveCalories();  // "totalActiveCalories", kilocalories
    static double fakeValueForBasalCalories();   // "totalBasalCalories", kilocalories
    static double fakeValueForDuration();        // "totalDuration", seconds

    // "goalType": "distance" 1, "time" 2, "calories" 3 (exactly so written); anything else 0.
    static uint32_t fakeGoalType();
    // "goal" in the unit of fakeGoalType; none for the open goal type.
    static kestros::health::QuantityPtr fakeValueForGoal();

    // 1 best distance, 2 best time, 3 best calories; anything else 0.
    static double fakeValueForBestOfGoalType(uint32_t goalType);
    static double fakeValueForBestDistance();  // "fakeBestDistance", meters
    static double fakeValueForBestTime();      // "fakeBestTime", seconds
    static double fakeValueForBestCalories();  // "fakeBestCalories", kilocalories

    // Tests only: forget the switches read once, so the next call reads them again, and which
    // unreadable values were logged (the test fixture's singleton reset does this after every
    // test).
    static void resetCachedSwitchesForTesting();
};

}  // namespace stridelo

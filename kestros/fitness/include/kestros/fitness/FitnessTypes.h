#pragma once

// The numbers the fitness UI framework shares with its clients. They cross into the workout app
// and its stored preferences, so the values are fixed.

#include <cstdint>

namespace kestros::fitness {

// Workout metrics, as the metric pages number them (6 is the clock, which no activity "supports"
// as a measured value but every page list may show).
enum class WorkoutMetric : uint32_t {
    None = 0,
    Distance = 1,
    ActiveEnergy = 2,
    ElapsedTime = 3,
    CurrentPace = 4,
    HeartRate = 5,
    Clock = 6,
    TotalEnergy = 7,
    AveragePace = 8,
};

// Goal types of the health framework: 0 open, 1 distance (metres), 2 time (seconds), 3 active
// energy (kilocalories).
enum class GoalType : uint32_t { Open = 0, Distance = 1, Time = 2, Energy = 3 };

// What kind of distance an activity covers; it selects the wearer's unit. Cycling (2) is the type
// whose pace is shown as a speed.
enum class DistanceType : int32_t {
    WalkingRunning = 0,  // on foot, and every activity without a type of its own
    Swimming = 1,        // pool lengths: metres or yards
    Cycling = 2,
};

// Distance units of the unit manager.
enum class DistanceUnit : int32_t { Meters = 1, Kilometers = 2, Miles = 3, Yards = 4 };

// Energy units of the unit manager.
enum class EnergyUnit : int32_t { Kilocalories = 1, Kilojoules = 2 };

// Which energy a text names: 1 active energy, 2 total (active plus resting).
enum class EnergyType : int32_t { Active = 1, Total = 2 };

// How a value text carries its unit. A signed number that callers pass through unchanged.
//   0  the bare value                       "5.00"
//   1  value and short unit                 "5.00 km"
//   2  value and long unit                  "5.00 kilometers"
//   3  value and upper-case long unit on two lines (banners)   "5\nKILOMETERS"
// Any other number reads as 0.
using UnitStyle = int32_t;
inline constexpr UnitStyle kUnitStyleValueOnly = 0;
inline constexpr UnitStyle kUnitStyleShort = 1;
inline constexpr UnitStyle kUnitStyleLong = 2;
inline constexpr UnitStyle kUnitStyleTwoLines = 3;

// Forms of a duration text (see timeText in Formatting.h).
enum class TimeFormatType : int32_t { HoursMinutesSeconds = 1, MinutesSeconds = 2, Workout = 3 };

// Workout activity type numbers the framework knows by name.
inline constexpr uint32_t kActivityCycling = 13;
inline constexpr uint32_t kActivityElliptical = 16;
inline constexpr uint32_t kActivityHiking = 24;
inline constexpr uint32_t kActivityRowing = 35;
inline constexpr uint32_t kActivityRunning = 37;
inline constexpr uint32_t kActivityStairClimbing = 44;
inline constexpr uint32_t kActivitySwimming = 46;
inline constexpr uint32_t kActivityWalking = 52;
inline constexpr uint32_t kActivityOther = 3000;

}  // namespace kestros::fitness

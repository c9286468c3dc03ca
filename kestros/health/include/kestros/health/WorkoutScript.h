#pragma once

// The workout script: what the simulated health service feeds a live workout. A JSON file:
//
//   {
//     "version": 1,
//     "totals": "cumulative",            // or "incremental": each value adds to the total so far
//     "timeline": [                      // offsets in seconds from the workout's start date
//       { "at": 60, "distance": 190.0, "activeEnergy": 14.5, "basalEnergy": 1.2, "heartRate": 128 },
//       { "at": 62, "heartRate": [129, 131] },          // several readings at one offset
//       { "at": 600, "state": "pause" },                // the service pauses the workout
//       { "at": 660, "state": "resume" },
//       { "at": 900, "error": 9 },                      // an interruption (code in the health domain)
//       { "at": 950, "error": { "code": 8, "description": "Another app started a workout" } },
//       { "at": 1800, "state": "end" }                  // the service ends it
//     ],
//     "motion": [                        // the pedometer's and odometer's readings, same offsets
//       { "at": 5, "pace": 0.33, "steps": 14, "distance": 15.0 },   // pace in s/m
//       { "at": 5, "speed": 3.1 },                                  // speed in m/s
//       { "at": 300, "gps": false }, { "at": 320, "gps": true },
//       { "at": 400, "motionError": 103 }                           // a failed reading
//     ]
//   }
//
// distance is meters, energies kilocalories, heart rate beats per minute. Every key but "at" may
// be left out; "version" (1), "totals" and both lists are optional. Unknown keys are refused, so
// a misspelt key does not go unnoticed. Limits: at most kMaxWorkoutScriptSteps entries per list,
// offsets from 0 to 7 days, values finite and not negative (heart rate up to 300).
//
// Totals are reported while the workout runs: one that comes while it is paused is held and
// reported at the resume. Heart-rate readings are recorded whatever the state (a heart-rate query
// sees them). A workout re-attached later goes on at the offset of its elapsed wall time; steps
// already passed are applied at once as one report of each total.
//
// Where the script comes from: the path the caller gave (HealthService::setWorkoutScriptPath, the
// runner's option), else the default file kDefaultWorkoutScriptPath under the device root. No file
// there: the workout runs with no readings. A file that cannot be parsed: the begin answers an
// error naming the entry and field, and the workout is not begun.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/motion/MotionFeed.h"

namespace kestros::health {

inline constexpr char kDefaultWorkoutScriptPath[] = "/var/mobile/Library/Health/WorkoutScript.json";
inline constexpr size_t kMaxWorkoutScriptSteps = 100000;
inline constexpr size_t kMaxWorkoutScriptBytes = 16 * 1024 * 1024;
inline constexpr double kMaxWorkoutScriptOffset = 7 * 24 * 3600.0;

enum class ScriptedState { Pause, Resume, End };

struct WorkoutScriptStep {
    double at = 0;
    std::optional<double> distance;      // meters
    std::optional<double> activeEnergy;  // kilocalories
    std::optional<double> basalEnergy;   // kilocalories
    std::vector<double> heartRates;      // beats per minute
    std::optional<ScriptedState> state;
    std::optional<Error> error;
};

struct WorkoutScript {
    bool incremental = false;
    std::vector<WorkoutScriptStep> timeline;        // sorted by offset (stable)
    std::vector<motion::MotionFeedStep> motion;     // sorted by offset (stable)
};

// Errors are in the health domain, code kHealthErrorInvalidArgument, with a description naming
// the place: "timeline[3].distance: must be a number >= 0" or "line 4: ..." for a syntax error.
Result<WorkoutScript> parseWorkoutScript(std::string_view json);
// Reads and parses a file (real path); a missing file is the POSIX ENOENT error.
Result<WorkoutScript> loadWorkoutScript(const std::filesystem::path& path);

}  // namespace kestros::health

#pragma once

// The simulated health service behind every HealthStore of the process: the in-memory records
// (heart-rate samples, the live workout), the finished workouts kept in kSavedWorkoutsPath under
// the device root, the running queries and the keep-alive registrations. It runs on its own serial
// queue and answers on the stores' answer queue; the live workout's script plays on timers of
// the platform clock (the manual clock in tests, the real one in the runner).
//
// This header is for the programs that stand in for the rest of the device (the runner, tests):
// where the workout script comes from, faults to inject, what the service holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/WorkoutScript.h"
#include "kestros/health/Workout.h"

namespace kestros::health {

// The finished workouts, a binary property list { "version": 1, "workouts": [ <keyed archive of a
// workout>, ... ] }, written atomically on every save.
inline constexpr char kSavedWorkoutsPath[] = "/var/mobile/Library/Health/workouts.plist";
inline constexpr size_t kMaxSavedWorkouts = 10000;

// Reads a saved-workouts file; a damaged file (not a property list, a wrong layout, an entry that
// does not decode to a workout) is an error, never a crash.
Result<std::vector<WorkoutPtr>> decodeSavedWorkouts(std::span<const uint8_t> bytes);
Result<std::string> encodeSavedWorkouts(const std::vector<WorkoutPtr>& workouts);

// The operations a test can make fail once.
enum class HealthOperation {
    Begin, Activate, Pause, Resume, End, Reattach, Save, RegisterKeepAlive, UnregisterKeepAlive,
    SampleQuery, AnchoredQuery, ObserverQuery
};

class HealthService {
public:
    static HealthService& shared();

    // The workout script of the next begin: a file (real path), or the default under the device
    // root when none is given. setWorkoutScript gives one in memory, over any file.
    void setWorkoutScriptPath(std::optional<std::filesystem::path> path);
    void setWorkoutScript(std::optional<WorkoutScript> script);

    // The next call of the operation answers this error (for a query: its next answer, and an
    // anchored query that runs gets it at once on its handler).
    void failNext(HealthOperation operation, Error error);
    // The live workout gets this error now, through its delegate (code 8: another app began a
    // workout: the script stops feeding it, its app still ends it; others: an interruption, the
    // workout is detached until re-attached).
    void reportErrorOnLiveWorkout(Error error);

    // The live workout (begun, not yet saved or replaced); nullptr when none.
    ActiveWorkoutPtr liveWorkout() const;
    // Records a heart-rate reading now (as the sensor does); running anchored queries see it.
    void addHeartRateSample(double beatsPerMinute, double date);
    // The finished workouts as the file holds them (empty for a missing or damaged file; the
    // damage is logged).
    std::vector<WorkoutPtr> savedWorkouts() const;
    std::set<std::string> keepAliveIdentifiers() const;

    // The serial queue every answer comes on.
    dispatch::QueuePtr answerQueue() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    HealthService();
    Impl* impl_;
};

}  // namespace kestros::health

#pragma once

// Usage statistics of each finished workout, in the platform's aggregate counters under the
// app's bundle identifier: how many workouts, of which type, indoors or outdoors, with which goal,
// and the distributions of goal values, durations, distances and energy. No state.

#include <memory>

namespace kestros::health {
class Workout;
}

namespace stridelo {

// "com.quillon.Stridelo", the prefix of every counter key.
inline constexpr const char* kSRLStatisticsKeyPrefix = "com.quillon.Stridelo";

class SRLSessionStatisticsCollector {
public:
    // Writes the counters of one finished workout; nil writes nothing. Reads only the record.
    static void gatherStatisticsForWorkout(const std::shared_ptr<const kestros::health::Workout>& workout);
    // The session's hand-off at the end of tracking: gatherStatisticsForWorkout on the shared
    // concurrent queue at utility priority, off the caller's thread.
    static void gatherStatisticsForWorkoutOnUtilityQueue(std::shared_ptr<const kestros::health::Workout> workout);
};

}  // namespace stridelo

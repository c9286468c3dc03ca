#pragma once

// The app's memory of how the wearer works out, kept in the app's preferences: per activity type
// the metric page and alternative metric last viewed and the goal type last started with; over all
// types the number of saved workouts per type (the activity list's order, the location of a voice
// request that named none); and a cache of the last saved workout. It also asks the health store
// for the best value reached so far for a goal and for the last workout. Nothing is kept in memory
// but the health store, so several stores see each other's writes.
//
// Preference reads and writes run on the caller's thread (the main thread); query answers arrive
// on the health store's answer queue, and the store does not change queues.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/health/Quantity.h"
#include "kestros/health/Workout.h"

namespace kestros::health {
class HealthStore;
}

namespace stridelo {

class SRLSessionActivityType;

// Preference keys ("%@": the activity type key, "37" or "37.indoor").
inline constexpr const char* kSRLSmartGoalMetricKeyFormat = "com.quillon.health.stridelo.metric.activitytype_{}";
inline constexpr const char* kSRLSmartGoalAltMetricKeyFormat = "com.quillon.health.stridelo.altmetric.activitytype_{}";
inline constexpr const char* kSRLSmartGoalLastGoalTypeKeyFormat = "com.quillon.health.stridelo.lastgoaltype.activitytype_{}";
inline constexpr const char* kSRLOccurenceDictionaryKey = "SRLOccurenceDictionaryVersion2";
inline constexpr const char* kSRLCachedLastWorkoutDataKey = "SRLCachedLastWorkoutData";
// At most this many occurrence entries are read; the list has one per activity type and place.
inline constexpr size_t kSRLMaxOccurenceEntries = 512;

class SRLSmartGoalStore {
public:
    using QuantityCompletion = std::function<void(kestros::health::QuantityPtr, std::optional<kestros::Error>)>;
    using WorkoutHandler = std::function<void(std::shared_ptr<kestros::health::Workout>, std::optional<kestros::Error>)>;
    using OccurenceCounts = std::map<std::string, int64_t>;

    // init: a store that makes its health store on first use.
    SRLSmartGoalStore();
    // initWithHealthStore: keeps the given store, or makes one when none is given.
    explicit SRLSmartGoalStore(std::shared_ptr<kestros::health::HealthStore> healthStore);
    static std::shared_ptr<SRLSmartGoalStore> initWithHealthStore(std::shared_ptr<kestros::health::HealthStore> healthStore);

    // The health store, made on first use (locked).
    std::shared_ptr<kestros::health::HealthStore> _healthStore();

    // Metric types (a stored current or average pace comes back as the pace metric the wearer
    // selected); 0 when nothing is stored.
    uint64_t lastViewedMetricForActivityType(const SRLSessionActivityType& type) const;
    uint64_t lastViewedAltMetricForActivityType(const SRLSessionActivityType& type) const;
    void setLastViewedMetric(uint64_t metric, const SRLSessionActivityType& type);
    void setLastViewedAltMetric(uint64_t metric, const SRLSessionActivityType& type);

    bool hasLastUsedGoalTypeForActivityType(const SRLSessionActivityType& type) const;
    uint64_t lastUsedGoalTypeForActivityType(const SRLSessionActivityType& type) const;
    void setLastUsedGoalType(uint64_t goalType, const SRLSessionActivityType& type);

    // The largest value of the goal's metric among the saved workouts of the type (a quantity in
    // the goal's kind), or none; an unknown goal type fails at once with "Invalid goal type".
    void bestGoalValueWithActivityType(const SRLSessionActivityType& type, uint64_t goalType, QuantityCompletion completion);
    // The found workout's value of the goal type's metric (distance, duration in seconds, energy),
    // handed to the completion; static, as the query's answer may outlive the store.
    static void _handleBestGoalValueResultWithActivityType(const SRLSessionActivityType& type, uint64_t goalType,
                                                    const std::shared_ptr<const kestros::health::Workout>& workout,
                                                    const QuantityCompletion& completion);

    // The last saved workout of the type (nil: of any type), as the app's last-workout query
    // answers.
    void lastWorkoutWithActivityType(const std::shared_ptr<const SRLSessionActivityType>& type, WorkoutHandler handler);
    // The same for any type; an answer without error replaces the cache first.
    void lastWorkoutWithHandler(WorkoutHandler handler);
    // Nil is ignored (the old cache stays). A live workout is cached as its finished record (same
    // UUID), which is what cachedLastWorkout() gives back.
    void setCachedLastWorkout(const std::shared_ptr<const kestros::health::Workout>& workout);
    // Nil when nothing is stored or the stored data does not decode to a workout.
    std::shared_ptr<kestros::health::Workout> cachedLastWorkout() const;

    // 2 indoor, 3 outdoor, 1 not stated: one place must have at least three times the count of
    // the other.
    int32_t inferLocationTypeForActivityTypeIdentifier(uint64_t identifier) const;
    // Counts one saved workout of its type and place; nil does nothing.
    void registerWorkoutOccurence(const std::shared_ptr<const kestros::health::Workout>& workout);
    // The defaults reordered by how often each was saved (most first), the rest in their given
    // order; unchanged in store demonstration mode.
    std::vector<std::shared_ptr<SRLSessionActivityType>> workoutActivityTypesInFrequenceOrderDescendingWithDefaultActivities(
        const std::vector<std::shared_ptr<SRLSessionActivityType>>& defaultActivities) const;

    // Internal.
    static std::string _activityTypeKeyForActivityType(const SRLSessionActivityType& type);
    static std::string _activityTypeKeyForActivityTypeIdentifier(uint64_t identifier, bool isIndoor);
    static std::shared_ptr<SRLSessionActivityType> _activityTypeForWorkoutOccurenceKey(const std::string& key);
    void _incrementOccurencesOfActivityType(const SRLSessionActivityType& type);
    // The stored counts; entries whose count is not a number (or is negative) are left out.
    OccurenceCounts _workoutOccurenceDict() const;
    void _storeWorkoutOccurenceDict(const std::optional<OccurenceCounts>& counts);
    static std::string _goalValueAttributeNameForActivityType(const SRLSessionActivityType& type, uint64_t goalType);

    // The platform's store demonstration mode (kestros::retaildemo), for the app's callers.
    static bool isStoreDemoMode();
    static void setStoreDemoModeForTesting(bool storeDemo);

private:
    std::mutex healthStoreMutex_;
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
};

// The reading of the cached last workout's data (for the store and its fuzz harness): a finished
// workout, or an error for damaged data or any other class.
kestros::Result<std::shared_ptr<kestros::health::Workout>> SRLDecodeCachedLastWorkoutData(std::span<const uint8_t> data);

}  // namespace stridelo

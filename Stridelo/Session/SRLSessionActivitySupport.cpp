/*
 * Builds a sample query for the latest workout by start date that this wrist device recorded,
 * optionally narrowed to an activity type. The conditions are joined into one predicate, and the
 * result callback turns the sample list into a single workout for the handler. Nothing is fetched
 * until the caller runs the query.
 */
#include "Stridelo/Session/SRLSessionActivitySupport.h"

#include <vector>

#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/fitness/WorkoutPredicates.h"
#include "kestros/health/Query.h"
#include "kestros/health/Workout.h"

namespace stridelo {

namespace health = kestros::health;

std::shared_ptr<health::SampleQuery> SRL_lastWorkoutQueryWithActivityType(
    const std::shared_ptr<const SRLSessionActivityType>& activityType, SRLLastWorkoutHandler handler) {
    std::vector<health::PredicatePtr> conditions{health::Predicate::predicateForObjectsFromThisWristDevice()};
    if (activityType) {
        conditions.push_back(health::Predicate::predicateForWorkoutsWithActivityType(activityType->identifier()));
        // Indoor and outdoor workouts of one type are told apart by the record's indoor flag.
        conditions.push_back(kestros::fitness::predicateForWorkoutsWithIndoorFlag(activityType->isIndoor()));
    }
    // Without a type the device condition stands alone; with one, all three conditions must hold.
    auto predicate = conditions.size() == 1 ? conditions.front()
                                            : health::Predicate::andPredicateWithSubpredicates(std::move(conditions));
    // Descending start date with a limit of 1 makes the single result the newest match.
    return health::SampleQuery::create(
        health::SampleType::Workout, std::move(predicate), 1,
        {health::SortDescriptor{health::WorkoutSortIdentifier::StartDate, false}},
        [handler = std::move(handler)](const std::shared_ptr<health::SampleQuery>&,
                                       const std::vector<health::SamplePtr>& results,
                                       const std::optional<kestros::Error>& error) {
            if (!handler) return;
            std::shared_ptr<health::Workout> workout;
            // An empty result leaves the workout null, as does a sample of another class; the
            // handler still runs and gets the error as delivered.
            if (!results.empty()) {
                // Workout records are locked for reading on any queue.
                workout = std::const_pointer_cast<health::Workout>(
                    std::dynamic_pointer_cast<const health::Workout>(results.back()));
            }
            handler(std::move(workout), error);
        });
}

}  // namespace stridelo

/*
 * Builds the predicates that pick samples and the query objects that carry them. A predicate pairs
 * a readable description with a test on one sample, and the tests hold their arguments by value,
 * so a predicate can outlive the call that made it. A combined predicate keeps its parts and asks
 * them in turn. The query factories construct their object and hand it back in a shared pointer.
 */
#include "kestros/health/Query.h"

#include <fmt/format.h>

#include "QueryRun.h"

namespace kestros::health {

PredicatePtr Predicate::predicateForObjectsFromThisWristDevice() {
    return std::make_shared<const Predicate>("source == this wrist device",
                                             [](const Sample& s) { return s.source().isThisWristDevice(); });
}

PredicatePtr Predicate::predicateForWorkoutsWithActivityType(uint64_t activityType) {
    return std::make_shared<const Predicate>(fmt::format("workoutActivityType == {}", activityType),
                                             [activityType](const Sample& s) {
                                                 // A sample that is not a Workout casts to null and
                                                 // does not match, so this predicate may be run over
                                                 // samples of mixed types.
                                                 const auto* w = dynamic_cast<const Workout*>(&s);
                                                 return w && w->workoutActivityType() == activityType;
                                             });
}

PredicatePtr Predicate::predicateForObjectsWithMetadataBool(std::string key, bool value) {
    // The description is made first because key is moved into the test below.
    auto description = fmt::format("metadata.{} == {}", key, value ? "YES" : "NO");
    return std::make_shared<const Predicate>(std::move(description), [key = std::move(key), value](const Sample& s) {
        auto metadata = s.metadata();
        const auto* v = metadata.get(key);
        // A missing key counts as false: value == false also matches samples without the key,
        // while value == true needs the key with a true value.
        return (v && v->truthValue()) == value;
    });
}

PredicatePtr Predicate::predicateForSamplesWithStartDateOnOrAfter(double date) {
    return std::make_shared<const Predicate>(fmt::format("startDate >= {:.3f}", date),
                                             [date](const Sample& s) { return s.startDate() >= date; });
}

PredicatePtr Predicate::andPredicateWithSubpredicates(std::vector<PredicatePtr> subpredicates) {
    std::string description;
    for (const auto& p : subpredicates) {
        if (!p) continue;
        // Two parts A and B read "(A) AND (B)"; the brackets keep a nested AND in one piece.
        if (!description.empty()) description += " AND ";
        description += "(" + p->description() + ")";
    }
    // With no parts, or with null ones alone, the text is TRUEPREDICATE and the test below finds
    // nothing to refuse, so each sample matches.
    return std::make_shared<const Predicate>(description.empty() ? "TRUEPREDICATE" : description,
                                             [subpredicates = std::move(subpredicates)](const Sample& s) {
                                                 for (const auto& p : subpredicates)
                                                     if (p && !p->evaluate(s)) return false;
                                                 return true;
                                             });
}

// Other goal types give nullopt, so the caller has to decide what a goal without a sort key means.
std::optional<WorkoutSortIdentifier> workoutSortIdentifierForGoalType(int64_t goalType) {
    switch (goalType) {
        case kWorkoutGoalTypeDistance: return WorkoutSortIdentifier::TotalDistance;
        case kWorkoutGoalTypeTime: return WorkoutSortIdentifier::Duration;
        case kWorkoutGoalTypeEnergy: return WorkoutSortIdentifier::TotalEnergyBurned;
        default: return std::nullopt;
    }
}

std::shared_ptr<SampleQuery> SampleQuery::create(SampleType type, PredicatePtr predicate, size_t limit,
                                                 std::vector<SortDescriptor> sortDescriptors, ResultsHandler handler) {
    return std::shared_ptr<SampleQuery>(
        new SampleQuery(type, std::move(predicate), limit, std::move(sortDescriptors), std::move(handler)));
}

std::shared_ptr<AnchoredObjectQuery> AnchoredObjectQuery::create(SampleType type, PredicatePtr predicate,
                                                                 uint64_t anchor, size_t limit, Handler resultsHandler) {
    return std::shared_ptr<AnchoredObjectQuery>(
        new AnchoredObjectQuery(type, std::move(predicate), anchor, limit, std::move(resultsHandler)));
}

std::shared_ptr<ObserverQuery> ObserverQuery::create(SampleType type, PredicatePtr predicate, UpdateHandler handler) {
    return std::shared_ptr<ObserverQuery>(new ObserverQuery(type, std::move(predicate), std::move(handler)));
}

}  // namespace kestros::health

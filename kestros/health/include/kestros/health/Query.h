#pragma once

// Queries over the health store's records: a one-shot sample query (workouts: predicate, limit,
// sort), the long-lived anchored query (new heart-rate samples as they are recorded) and the
// observer query (told when matching records change). A query does nothing until the store
// executes it (HealthStore::executeQuery) and stops with HealthStore::stopQuery; its handlers are
// called on the store's answer queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/health/Workout.h"

namespace kestros::health {

// A condition on records.
class Predicate {
public:
    using Test = std::function<bool(const Sample&)>;

    // Recorded by this wrist device.
    static std::shared_ptr<const Predicate> predicateForObjectsFromThisWristDevice();
    // A workout of this activity type.
    static std::shared_ptr<const Predicate> predicateForWorkoutsWithActivityType(uint64_t activityType);
    // A record whose boolean metadata value under key equals value (absent reads as false); the
    // indoor test is this with kMetadataKeyIndoorWorkout.
    static std::shared_ptr<const Predicate> predicateForObjectsWithMetadataBool(std::string key, bool value);
    // A sample starting at or after the date (no end).
    static std::shared_ptr<const Predicate> predicateForSamplesWithStartDateOnOrAfter(double date);
    // All of them (an empty list matches everything).
    static std::shared_ptr<const Predicate> andPredicateWithSubpredicates(
        std::vector<std::shared_ptr<const Predicate>> subpredicates);

    explicit Predicate(std::string description, Test test) : description_(std::move(description)), test_(std::move(test)) {}
    bool evaluate(const Sample& sample) const { return test_(sample); }
    const std::string& description() const { return description_; }

private:
    std::string description_;
    Test test_;
};
using PredicatePtr = std::shared_ptr<const Predicate>;

enum class WorkoutSortIdentifier { StartDate, TotalDistance, Duration, TotalEnergyBurned };

struct SortDescriptor {
    WorkoutSortIdentifier key = WorkoutSortIdentifier::StartDate;
    bool ascending = true;
};

// The sort identifier of a goal type (1 distance, 2 duration, 3 energy); none for others.
std::optional<WorkoutSortIdentifier> workoutSortIdentifierForGoalType(int64_t goalType);

class Query : public std::enable_shared_from_this<Query> {
public:
    virtual ~Query() = default;
    SampleType sampleType() const { return sampleType_; }
    const PredicatePtr& predicate() const { return predicate_; }
    // True from execute to stop (or to the end of a one-shot query).
    bool isRunning() const { return running_.load(); }

    struct Run;  // the store's bookkeeping of an executed query

protected:
    Query(SampleType type, PredicatePtr predicate) : sampleType_(type), predicate_(std::move(predicate)) {}

private:
    friend class HealthService;
    friend class HealthStore;
    SampleType sampleType_;
    PredicatePtr predicate_;
    std::atomic<bool> running_{false};
    std::shared_ptr<Run> run_;  // on the service's queue only
};
using QueryPtr = std::shared_ptr<Query>;

inline constexpr size_t kQueryNoLimit = 0;

// Matching records, sorted, at most `limit` (kQueryNoLimit: all); answered once.
class SampleQuery final : public Query {
public:
    using ResultsHandler = std::function<void(const std::shared_ptr<SampleQuery>& query,
                                              const std::vector<SamplePtr>& results, const std::optional<Error>& error)>;
    static std::shared_ptr<SampleQuery> create(SampleType type, PredicatePtr predicate, size_t limit,
                                               std::vector<SortDescriptor> sortDescriptors, ResultsHandler handler);

    size_t limit() const { return limit_; }
    const std::vector<SortDescriptor>& sortDescriptors() const { return sort_; }
    const ResultsHandler& resultsHandler() const { return handler_; }

private:
    SampleQuery(SampleType type, PredicatePtr predicate, size_t limit, std::vector<SortDescriptor> sort, ResultsHandler h)
        : Query(type, std::move(predicate)), limit_(limit), sort_(std::move(sort)), handler_(std::move(h)) {}
    size_t limit_;
    std::vector<SortDescriptor> sort_;
    ResultsHandler handler_;
};

inline constexpr uint64_t kAnchoredQueryNoAnchor = 0;

// The matching records after the anchor (kAnchoredQueryNoAnchor: from the beginning), then, until
// stopped, every matching record added later. The results handler gets the first answer; the
// update handler each later one (the results handler when none is set). An error goes to the
// handler that would have got the next answer; the query keeps running.
class AnchoredObjectQuery final : public Query {
public:
    using Handler = std::function<void(const std::shared_ptr<AnchoredObjectQuery>& query,
                                       const std::vector<SamplePtr>& addedObjects, uint64_t newAnchor,
                                       const std::optional<Error>& error)>;
    static std::shared_ptr<AnchoredObjectQuery> create(SampleType type, PredicatePtr predicate, uint64_t anchor,
                                                       size_t limit, Handler resultsHandler);

    // Before executing.
    void setUpdateHandler(Handler handler) { updateHandler_ = std::move(handler); }
    uint64_t anchor() const { return anchor_; }
    size_t limit() const { return limit_; }
    const Handler& resultsHandler() const { return resultsHandler_; }
    const Handler& updateHandler() const { return updateHandler_; }

private:
    AnchoredObjectQuery(SampleType type, PredicatePtr predicate, uint64_t anchor, size_t limit, Handler h)
        : Query(type, std::move(predicate)), anchor_(anchor), limit_(limit), resultsHandler_(std::move(h)) {}
    uint64_t anchor_;
    size_t limit_;
    Handler resultsHandler_;
    Handler updateHandler_;
};

// Told once when executed and again whenever a matching record is saved, until stopped. The
// handler calls the completion it is given when it has taken the news in.
class ObserverQuery final : public Query {
public:
    using Completion = std::function<void()>;
    using UpdateHandler = std::function<void(const std::shared_ptr<ObserverQuery>& query, Completion completion,
                                             const std::optional<Error>& error)>;
    static std::shared_ptr<ObserverQuery> create(SampleType type, PredicatePtr predicate, UpdateHandler handler);

    const UpdateHandler& updateHandler() const { return handler_; }

private:
    ObserverQuery(SampleType type, PredicatePtr predicate, UpdateHandler h)
        : Query(type, std::move(predicate)), handler_(std::move(h)) {}
    UpdateHandler handler_;
};

}  // namespace kestros::health

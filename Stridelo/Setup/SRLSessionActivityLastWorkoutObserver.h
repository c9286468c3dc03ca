#pragma once

// Tells its owner, on the main queue, about the wearer's last saved workout whenever the health
// store reports that workouts recorded on this wrist device changed. Bursts of reports are
// coalesced: at most one lookup runs at a time and at most one more follows it. Every state
// change happens on the main queue, where start and stop are called too.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/base/Error.h"

namespace kestros::health {
class HealthStore;
class Workout;
class ObserverQuery;
class SampleQuery;
}  // namespace kestros::health

namespace stridelo {

class SRLSessionActivityLastWorkoutObserver : public std::enable_shared_from_this<SRLSessionActivityLastWorkoutObserver> {
public:
    using UpdateHandler = std::function<void(std::shared_ptr<kestros::health::Workout>, std::optional<kestros::Error>)>;

    // initWitHealthStore:workoutUpdateHandler: (the name is spelled so).
    static std::shared_ptr<SRLSessionActivityLastWorkoutObserver> initWitHealthStore(
        std::shared_ptr<kestros::health::HealthStore> healthStore, UpdateHandler workoutUpdateHandler);
    // Stops the observer query when one exists.
    ~SRLSessionActivityLastWorkoutObserver();

    // Observes when not observing yet.
    void start();
    // Stops the observer query and the running lookup; a later start observes again.
    void stop();

    const std::shared_ptr<kestros::health::HealthStore>& healthStore() const { return healthStore_; }
    const std::shared_ptr<kestros::health::ObserverQuery>& observerQuery() const { return observerQuery_; }
    const std::shared_ptr<kestros::health::SampleQuery>& workoutQuery() const { return workoutQuery_; }
    bool hasPendingWorkoutFetch() const { return hasPendingWorkoutFetch_; }

    // Internal (main queue).
    void _startObservingWorkouts();
    void _workoutObserverTriggeredRefresh();
    void _fetchLastWorkout();
    void _handleQueryResultWithWorkout(std::shared_ptr<kestros::health::Workout> workout, std::optional<kestros::Error> error);

    SRLSessionActivityLastWorkoutObserver(std::shared_ptr<kestros::health::HealthStore> healthStore, UpdateHandler handler);

private:
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
    UpdateHandler updateHandler_;
    std::shared_ptr<kestros::health::ObserverQuery> observerQuery_;
    std::shared_ptr<kestros::health::SampleQuery> workoutQuery_;
    bool hasPendingWorkoutFetch_ = false;
};

}  // namespace stridelo

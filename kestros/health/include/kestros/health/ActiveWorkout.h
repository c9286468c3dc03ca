#pragma once

// The live workout the health store keeps for an app: begun through the store
// (HealthStore::_beginWorkoutWithActivityType), activated, paused, resumed and ended by the app or
// by the health service itself, its totals fed by the service (here: the workout script,
// WorkoutScript.h). It is a workout record too: its totals, events and duration grow while it
// runs, and inactiveCopy() freezes them.
//
// Every completion and every delegate call arrives on the store's answer queue (a serial queue,
// HealthStore::answerQueue()), never on the caller's; an app that touches its own state there
// hops to its main queue first.
//
// Archived (class name kActiveWorkoutClassName), a live workout keeps its identity, dates, events,
// totals and goal; the decoded one is detached from the service until the store re-attaches it
// (HealthStore::_reattachWorkout).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/base/Error.h"
#include "kestros/health/Workout.h"

namespace kestros::health {

// The live workout's state. 0 is a begun workout not yet activated.
inline constexpr int64_t kActiveWorkoutStateNotActivated = 0;
inline constexpr int64_t kActiveWorkoutStateRunning = 1;
inline constexpr int64_t kActiveWorkoutStatePaused = 2;
inline constexpr int64_t kActiveWorkoutStateEnded = 3;

class ActiveWorkout;

// What the health service tells the app about its live workout (all on the store's answer queue).
class ActiveWorkoutDelegate {
public:
    virtual ~ActiveWorkoutDelegate() = default;
    virtual void activeWorkoutDidUpdateTotalDistance(const std::shared_ptr<ActiveWorkout>& workout, const QuantityPtr& total) {}
    virtual void activeWorkoutDidUpdateTotalActiveEnergyBurned(const std::shared_ptr<ActiveWorkout>& workout,
                                                               const QuantityPtr& total) {}
    virtual void activeWorkoutDidUpdateTotalBasalEnergyBurned(const std::shared_ptr<ActiveWorkout>& workout,
                                                              const QuantityPtr& total) {}
    virtual void activeWorkoutDidUpdateState(const std::shared_ptr<ActiveWorkout>& workout, int64_t state, double date) {}
    // Error domain kHealthErrorDomain, code kHealthErrorAnotherWorkoutStarted: another app began a
    // workout and this one is over; other codes: the service lost the workout (re-attach it).
    virtual void activeWorkoutDidEncounterError(const std::shared_ptr<ActiveWorkout>& workout, const Error& error) {}
};

class ActiveWorkout final : public Workout, public std::enable_shared_from_this<ActiveWorkout> {
public:
    using SuccessCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
    using ErrorCompletion = std::function<void(const std::optional<Error>& error)>;

    // Starts the clock of a begun workout: state Running from its start date (a report of the
    // state follows through the delegate). Fails for a detached or ended workout.
    void activateWorkoutWithCompletion(SuccessCompletion completion);
    // A pause or resume event at the date; fails unless running (pause) or paused (resume).
    void pauseWorkoutWithDate(double date, ErrorCompletion completion);
    void resumeWorkoutFromDate(double date, ErrorCompletion completion);
    // Ends at the date with the metadata (merged over the workout's own); the end date and state
    // Ended are reported through the delegate too. A detached workout can be ended (its app gives
    // it up); fails for an already ended one.
    void endWorkoutWithDate(double date, plist::Value metadata, SuccessCompletion completion);

    int64_t workoutState() const;
    // Total active energy is the record's total energy burned.
    QuantityPtr totalActiveEnergyBurned() const { return totalEnergyBurned(); }
    // Running time so far (to now while running, to the end once ended), without paused stretches.
    double duration() const override;
    // A frozen copy: the same identity and values, no delegate, not live (its state stays what
    // it was; a running or paused copy's duration is the one at the copy).
    std::shared_ptr<ActiveWorkout> inactiveCopy() const;
    // The finished workout record of this workout as the store saves it: the same identity (UUID),
    // type, dates, events, totals, basal energy, goal, source and metadata.
    WorkoutPtr finishedRecord() const;
    // Whether the health service is feeding this object now.
    bool isAttached() const;

    void setDelegate(std::weak_ptr<ActiveWorkoutDelegate> delegate);
    std::shared_ptr<ActiveWorkoutDelegate> delegate() const;

    std::string className() const override { return kActiveWorkoutClassName; }
    std::vector<std::string> superclassNames() const override { return {kWorkoutClassName}; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<ActiveWorkout>> decode(plist::Unarchiver& coder);

    struct Live;

private:
    friend class HealthService;
    friend class HealthStore;
    ActiveWorkout(uint64_t activityType, double startDate, int64_t goalType, QuantityPtr goal, plist::Value metadata);

    int64_t state_ = kActiveWorkoutStateNotActivated;
    std::weak_ptr<ActiveWorkoutDelegate> delegate_;
    std::shared_ptr<Live> live_;  // set while the service feeds this object
    std::optional<double> frozenAt_;  // a copy's duration measures to this date
};
using ActiveWorkoutPtr = std::shared_ptr<ActiveWorkout>;

}  // namespace kestros::health

/*
 * Keeps a live workout's record readable and archivable while the service changes it. The state,
 * end date, events and totals are written by the service under the same record lock that the
 * methods here take, so a reader on another queue gets one consistent picture. A finished record,
 * an inactive copy and a decoded workout carry the data without the feed.
 */
#include "kestros/health/ActiveWorkout.h"

#include "kestros/time/Clock.h"

namespace kestros::health {

ActiveWorkout::ActiveWorkout(uint64_t activityType, double startDate, int64_t goalType, QuantityPtr goal,
                             plist::Value metadata)
    : Workout(activityType, startDate, 0, {}, nullptr, nullptr, std::move(metadata)) {
    goalType_ = goalType;
    goal_ = std::move(goal);
}

int64_t ActiveWorkout::workoutState() const {
    std::lock_guard l(mutex_);
    return state_;
}

// A copy measures to its freeze time and a live workout to now. Start 1000, pause 1060, resume
// 1090, now 1100 gives 100 - 30 = 70 seconds.
double ActiveWorkout::duration() const {
    std::lock_guard l(mutex_);
    switch (state_) {
        case kActiveWorkoutStateRunning:
        case kActiveWorkoutStatePaused: return durationUntil_locked(frozenAt_.value_or(time::absoluteTime()));
        case kActiveWorkoutStateEnded: return durationUntil_locked(endDate_);
        default: return 0;
    }
}

// The record keeps the UUID, and the service's save replaces an entry of the same UUID, so saving
// twice leaves one entry.
WorkoutPtr ActiveWorkout::finishedRecord() const {
    std::lock_guard lock(mutex_);
    // Fields are read directly because the getters lock mutex_, which is already held and not
    // recursive.
    auto record = Workout::workoutWithActivityType(activityType_, startDate_, endDate_, events_, totalEnergyBurned_,
                                                   totalDistance_, metadata_);
    record->uuid_ = uuid_;
    record->source_ = source_;
    record->totalBasalEnergyBurned_ = totalBasalEnergyBurned_;
    record->goal_ = goal_;
    record->goalType_ = goalType_;
    return record;
}

// Neither live_ nor the delegate is copied. A copy of a copy keeps the first freeze time.
std::shared_ptr<ActiveWorkout> ActiveWorkout::inactiveCopy() const {
    std::lock_guard l(mutex_);
    auto copy = std::shared_ptr<ActiveWorkout>(new ActiveWorkout(activityType_, startDate_, goalType_, goal_, metadata_));
    copy->endDate_ = endDate_;
    copy->uuid_ = uuid_;
    copy->source_ = source_;
    copy->events_ = events_;
    copy->totalEnergyBurned_ = totalEnergyBurned_;
    copy->totalDistance_ = totalDistance_;
    copy->totalBasalEnergyBurned_ = totalBasalEnergyBurned_;
    copy->state_ = state_;
    // A running or paused copy measures to when it was made, not to now.
    copy->frozenAt_ = frozenAt_ ? frozenAt_ : std::optional<double>(time::absoluteTime());
    return copy;
}

bool ActiveWorkout::isAttached() const {
    std::lock_guard l(mutex_);
    return live_ != nullptr;
}

void ActiveWorkout::setDelegate(std::weak_ptr<ActiveWorkoutDelegate> delegate) {
    std::lock_guard l(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ActiveWorkoutDelegate> ActiveWorkout::delegate() const {
    std::lock_guard l(mutex_);
    return delegate_.lock();
}

void ActiveWorkout::encodeWithCoder(plist::Archiver& coder) const {
    std::lock_guard l(mutex_);
    encodeWorkoutFields(coder);
    coder.encodeInt("state", state_);
}

Result<std::shared_ptr<ActiveWorkout>> ActiveWorkout::decode(plist::Unarchiver& coder) {
    // The feed is not archived, so a decoded workout must be re-attached to be fed.
    auto workout = std::shared_ptr<ActiveWorkout>(new ActiveWorkout(0, 0, 0, nullptr, {}));
    KESTROS_RETURN_IF_ERROR(workout->decodeWorkoutFields(coder));
    const int64_t state = coder.decodeInt("state").value_or(kActiveWorkoutStateNotActivated);
    if (state < kActiveWorkoutStateNotActivated || state > kActiveWorkoutStateEnded)
        return healthError(kHealthErrorInvalidArgument, "live workout of an unknown state");
    workout->state_ = state;
    return workout;
}

}  // namespace kestros::health

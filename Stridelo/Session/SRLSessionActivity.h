#pragma once

// One live workout: the health store's active workout, the five metric accumulators and the goal
// progress tracker, turned into one small state machine and a stream of delegate calls. Everything
// the session does for the interface happens on the main queue; ending the platform workout,
// re-attach-end-save and the statistics hand-off run on the utility queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::health {
class HealthStore;
class ActiveWorkout;
class Workout;
}  // namespace kestros::health

namespace stridelo {

class SRLSessionActivityType;
class SRLSessionActivityGoal;
class SRLSessionActivityGoalProgressTracker;
class SRLSessionActivityProgressEvent;
class SRLSessionActivityDataAccumulator;
class SRLSessionActivityEnergyBurnAccumulator;
class SRLSessionActivityDistanceAccumulator;
class SRLSessionActivityTimeAccumulator;
class SRLSessionActivityPaceAccumulator;
class SRLSessionActivityHeartRateAccumulator;
class SRLSessionActivityWeatherManager;
class SRLSessionRetryTimer;
class SRLSessionActivity;

using SRLSessionActivityState = uint32_t;
inline constexpr SRLSessionActivityState SRLSessionActivityStateNotStarted = 0;
inline constexpr SRLSessionActivityState SRLSessionActivityStatePaused = 1;
inline constexpr SRLSessionActivityState SRLSessionActivityStateRunning = 2;
inline constexpr SRLSessionActivityState SRLSessionActivityStateEnded = 3;
inline constexpr SRLSessionActivityState SRLSessionActivityStateRecovering = 4;

using SRLSessionActivityEndReason = uint32_t;
inline constexpr SRLSessionActivityEndReason SRLSessionActivityEndReasonFailed = 0;
inline constexpr SRLSessionActivityEndReason SRLSessionActivityEndReasonUser = 1;
inline constexpr SRLSessionActivityEndReason SRLSessionActivityEndReasonReplaced = 2;
inline constexpr SRLSessionActivityEndReason SRLSessionActivityEndReasonServerInitiated = 3;

// Paused or Running.
bool SRLSessionActivityStateIsInSession(SRLSessionActivityState state);
// NotStarted, Running or Recovering.
bool SRLSessionActivityStateNeedsBackgroundAssertion(SRLSessionActivityState state);

// Keys of the session's keyed archive.
inline constexpr char kSRLSessionActivityActiveWorkoutKey[] = "SRLSessionActivityActiveWorkout";
inline constexpr char kSRLSessionActivityActivityTypeKey[] = "SRLSessionActivityActivityType";
inline constexpr char kSRLSessionActivityActivityBeginDateKey[] = "SRLSessionActivityActivityBeginDate";
inline constexpr char kSRLSessionActivityActivityEndDateKey[] = "SRLSessionActivityActivityEndDate";
inline constexpr char kSRLSessionActivityGoalKey[] = "SRLSessionActivityGoal";
inline constexpr char kSRLSessionActivityProgressTrackerKey[] = "SRLSessionActivityProgressTracker";
inline constexpr char kSRLSessionActivityEnergyBurnAccumulatorKey[] = "SRLSessionActivityEnergyBurnAccumulator";
inline constexpr char kSRLSessionActivityDistanceBurnAccumulatorKey[] = "SRLSessionActivityDistanceBurnAccumulator";
inline constexpr char kSRLSessionActivityPaceAccumulatorKey[] = "SRLSessionActivityPaceAccumulator";
inline constexpr char kSRLSessionActivityTimeAccumulatorKey[] = "SRLSessionActivityTimeAccumulator";
inline constexpr char kSRLSessionActivityHeartRateAccumulatorKey[] = "SRLSessionActivityHeartRateAccumulator";
inline constexpr char kSRLSessionActivityStateKey[] = "SRLSessionActivityState";
inline constexpr char kSRLSessionActivityLostGPSAtSomePointKey[] = "SRLSessionActivityLostGPSAtSomePoint";

// Metadata of the summary workout.
inline constexpr char kSRLWorkoutMetadataKeyAverageHeartRate[] = "SRLWorkoutMetadataKeyAverageHeartRate";
inline constexpr char kSRLWorkoutMetadataKeyLostGPSAtSomePoint[] = "SRLWorkoutMetadataKeyLostGPSAtSomePoint";
inline constexpr char kSRLWeatherCurrentConditionsIndexKey[] = "SRLWeatherCurrentConditionsIndex";

// The root controller. Every call comes on the main queue.
class SRLSessionActivityDelegate {
public:
    virtual ~SRLSessionActivityDelegate() = default;
    virtual void activityDidChangeFromStateToState(SRLSessionActivity&, SRLSessionActivityState /*from*/,
                                                   SRLSessionActivityState /*to*/) {}
    // The summary workout (nil when there never was an active workout).
    virtual void activityDidCompleteWorkout(SRLSessionActivity&, const std::shared_ptr<kestros::health::Workout>&,
                                            SRLSessionActivityEndReason) {}
    virtual void activityDidUpdateEnergyBurnAccumulator(SRLSessionActivity&, SRLSessionActivityEnergyBurnAccumulator&) {}
    virtual void activityDidUpdateDistanceAccumulator(SRLSessionActivity&, SRLSessionActivityDistanceAccumulator&) {}
    virtual void activityDidUpdateTimeAccumulator(SRLSessionActivity&, SRLSessionActivityTimeAccumulator&) {}
    virtual void activityDidUpdateHeartRateAccumulator(SRLSessionActivity&, SRLSessionActivityHeartRateAccumulator&) {}
    // The current pace; -1 when there is none.
    virtual void activityDidUpdatePace(SRLSessionActivity&, double /*pace*/) {}
    // Declared for the screens; the session never sends it.
    virtual void activityDidUpdatePaceAccumulator(SRLSessionActivity&, SRLSessionActivityPaceAccumulator&) {}
    virtual void activityDidUpdateIsGPSAvailable(SRLSessionActivity&, bool /*available*/) {}
    virtual void activityDidUpdateHeartRateUpdatesSuspended(SRLSessionActivity&, bool /*suspended*/) {}
    virtual void activityDidProgressTowardsGoal(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityGoal>&,
                                                double /*completionFactor*/) {}
    virtual void activityDidReachProgressEvent(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityProgressEvent>&,
                                               const std::shared_ptr<SRLSessionActivityGoal>&) {}
};

// The application delegate. Every call comes on the main queue.
class SRLSessionActivitySavingDelegate {
public:
    virtual ~SRLSessionActivitySavingDelegate() = default;
    // Before every save attempt, with the active workout.
    virtual void activityWillSaveWorkout(SRLSessionActivity&, const std::shared_ptr<kestros::health::ActiveWorkout>&) {}
    // After the health store answered (an inactive copy of the active workout). `success` is
    // false when the save failed, or when a save that waited for the platform end never ran
    // because that end failed: the point must then be kept.
    virtual void activityDidSaveWorkout(SRLSessionActivity&, const std::shared_ptr<kestros::health::ActiveWorkout>&,
                                        bool /*success*/) {}
    // Declared for the screens; the session never sends it.
    virtual void activityDidDiscardWorkout(SRLSessionActivity&, const std::shared_ptr<kestros::health::ActiveWorkout>&) {}
};

class SRLSessionActivity final : public kestros::plist::Archivable, public std::enable_shared_from_this<SRLSessionActivity> {
    struct Private;

public:
    static constexpr const char* kClassName = "SRLSessionActivity";

    // initWithActivityType:goal: (state NotStarted). A nil health store makes one of its own.
    static std::shared_ptr<SRLSessionActivity> create(std::shared_ptr<SRLSessionActivityType> activityType,
                                                      std::shared_ptr<SRLSessionActivityGoal> goal,
                                                      std::shared_ptr<kestros::health::HealthStore> healthStore = nullptr);
    // initWithCoder: (the state it was archived with, no state-change call).
    static kestros::Result<std::shared_ptr<SRLSessionActivity>> decode(kestros::plist::Unarchiver& coder);
    // Registers the session's archive factory (and those it needs to decode itself) once.
    static void registerArchiveClasses();
    // The class names a reader of a session archive allows: the session, its members, workouts,
    // quantities.
    static std::set<std::string> archiveClassNames();

    ~SRLSessionActivity() override;

    // Operations (main queue).
    void resumeTracking();
    void pauseTracking();
    void endTrackingWithEndReason(SRLSessionActivityEndReason reason);
    void saveWorkout();
    void reattachEndAndSaveWorkoutWithEndDate(double endDate);
    void reactivateActivityWithDate(double date, std::function<void()> completion);
    void resetForVendrel();

    void setDelegate(std::weak_ptr<SRLSessionActivityDelegate> delegate);
    void setSavingDelegate(std::weak_ptr<SRLSessionActivitySavingDelegate> delegate);
    std::shared_ptr<SRLSessionActivityDelegate> delegate() const;
    std::shared_ptr<SRLSessionActivitySavingDelegate> savingDelegate() const;

    // Accessors.
    const std::shared_ptr<SRLSessionActivityType>& activityType() const;
    std::optional<double> activityBeginDate() const;
    std::optional<double> activityEndDate() const;
    SRLSessionActivityState state() const;
    bool needsSaving() const;
    bool lostGPSAtSomePoint() const;
    const std::shared_ptr<SRLSessionActivityEnergyBurnAccumulator>& energyBurnAccumulator() const;
    const std::shared_ptr<SRLSessionActivityTimeAccumulator>& timeAccumulator() const;
    const std::shared_ptr<SRLSessionActivityDistanceAccumulator>& distanceAccumulator() const;
    const std::shared_ptr<SRLSessionActivityPaceAccumulator>& paceAccumulator() const;
    const std::shared_ptr<SRLSessionActivityHeartRateAccumulator>& heartRateAccumulator() const;
    const std::shared_ptr<SRLSessionActivityGoal>& goal() const;
    const std::shared_ptr<SRLSessionActivityGoalProgressTracker>& progressTracker() const;
    std::shared_ptr<kestros::health::HealthStore> healthStore();
    void setHealthStore(std::shared_ptr<kestros::health::HealthStore> store);
    const std::shared_ptr<kestros::health::ActiveWorkout>& activeWorkout() const;
    const std::shared_ptr<kestros::health::ActiveWorkout>& workout() const { return activeWorkout(); }
    // Setting it makes the session the workout's delegate.
    void setActiveWorkout(std::shared_ptr<kestros::health::ActiveWorkout> workout);
    const std::shared_ptr<SRLSessionActivityWeatherManager>& weatherManager() const;
    // Optional; the application attaches none.
    void setWeatherManager(std::shared_ptr<SRLSessionActivityWeatherManager> manager);
    std::optional<kestros::plist::Value> weatherMetadata() const;
    // The platform background task "ActiveWorkoutResume"; 0 when none runs.
    uint64_t activeWorkoutResumeTaskIdentifier() const;
    bool isKeepAliveRegistered() const;

    // Derived.
    double duration() const;
    bool hasGoal() const;
    bool isInSession() const;
    bool needsBackgroundAssertion() const;

    // The summary workout for the end date: nil without an active workout.
    std::shared_ptr<kestros::health::Workout> _workoutCopyForSummaryWithEndDate(double endDate) const;

    // Accumulator and tracker callbacks (main queue). The accumulators and the tracker reach
    // these through the session's delegate adapter.
    void energyBurnAccumulatorDidUpdate(SRLSessionActivityEnergyBurnAccumulator& accumulator);
    void distanceAccumulatorDidUpdate(SRLSessionActivityDistanceAccumulator& accumulator);
    void timeAccumulatorDidUpdate(SRLSessionActivityTimeAccumulator& accumulator);
    void heartRateAccumulatorDidUpdate(SRLSessionActivityHeartRateAccumulator& accumulator);
    void paceAccumulatorDidUpdate(SRLSessionActivityPaceAccumulator& accumulator);
    void paceAccumulatorDidUpdateIsGPSAvailable(SRLSessionActivityPaceAccumulator& accumulator, bool available);
    // accumulator:isDateDuringActivityStateActive: walks the active workout's events up to the
    // date (an event at the date counts): NO after a pause, YES after a resume or without either.
    bool accumulatorIsDateDuringActivityStateActive(const SRLSessionActivityDataAccumulator& accumulator, double date) const;
    void progressTrackerProgressedFromCompletionFactor(double from, double to);
    void weatherManagerDidUpdate(SRLSessionActivityWeatherManager& manager);

    // Archivable.
    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;

    // "activityState=%lu, workoutState=%ld", as the logs describe the session.
    std::string stateDescription() const;

    // How the store-demo reset ends the process (exit status 0); a test replaces it.
    static void setProcessExitHandler(std::function<void(int status)> handler);

    // For tests and the runner: the reactivation retry timer (nil before the first interruption).
    std::shared_ptr<SRLSessionRetryTimer> activeWorkoutReactivationRetryTimer() const;

    SRLSessionActivity(const SRLSessionActivity&) = delete;
    SRLSessionActivity& operator=(const SRLSessionActivity&) = delete;

private:
    friend class SRLSessionActivityAdapter;
    SRLSessionActivity();

    void commonSetUp();
    void setState(SRLSessionActivityState state);
    void logPowerEvent(const char* name) const;
    void updateHeartRateUpdateAvailability();
    void startTrackingWithStartDate(double startDate);
    void handleBeginActiveWorkout(const std::shared_ptr<kestros::health::ActiveWorkout>& workout,
                                  const std::optional<kestros::Error>& error);
    void endOrphanedWorkout(const std::shared_ptr<kestros::health::ActiveWorkout>& workout);
    void startAccumulatingDataWithStartDate(double startDate);
    void reportProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event);
    void handleWorkoutStateReport(const std::shared_ptr<kestros::health::ActiveWorkout>& workout, int64_t workoutState);
    void handleWorkoutError(const kestros::Error& error);
    void stopTrackingActivityWithEndDate(double endDate);
    static void endActiveWorkout(const std::shared_ptr<kestros::health::ActiveWorkout>& workout, double endDate,
                                 std::function<void(bool ended)> done);
    void activeWorkoutEndDidFinish(bool ended);
    void reportSaveResult(const std::shared_ptr<kestros::health::ActiveWorkout>& workout, bool success);
    void handleRecoveredReattach(const std::shared_ptr<kestros::health::ActiveWorkout>& workout, bool success,
                                 const std::optional<kestros::Error>& error, std::function<void()> completion);
    void restartInterruptedSessionIfNeeded();
    void reactivateInterruptedWorkoutWithRetryCompletion(std::function<void(bool success)> result);
    void completeReactivationRetryWithSuccess(bool success);
    void startKeepAlive();
    void registerKeepAlive();
    void dropKeepAliveTimer();
    void unregisterKeepAliveWithCompletion(std::function<void()> completion);
    void unregisterStoreKeepAliveWithCompletion(std::function<void()> completion);
    void beginResumeBackgroundTaskIfNeeded();
    void endResumeBackgroundTaskIfNeeded();

    std::unique_ptr<Private> d_;
};

}  // namespace stridelo

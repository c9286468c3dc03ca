#pragma once

// Follows a session's metric values towards its goal: reports the completion factor (value over
// goal) to its delegate and produces the milestones the wearer is shown (halfway, goal reached,
// and whole distance units passed). Archived with the session, so that a recovered workout does
// not announce the same milestones again.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/fitness/FitnessTypes.h"
#include "kestros/plist/KeyedArchive.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"

namespace stridelo {

// A higher value is a more important event.
enum SRLSessionActivityProgressType : int32_t {
    SRLSessionActivityProgressTypeDistance = 1,    // a whole distance unit mark was passed
    SRLSessionActivityProgressTypeHalfway = 2,     // half of the goal reached
    SRLSessionActivityProgressTypeCompletion = 3,  // the goal reached
};

class SRLSessionActivityProgressEvent {
public:
    // A new event dated now (the platform clock).
    static std::shared_ptr<SRLSessionActivityProgressEvent> sessionActivityProgressEventWithGoal(
        std::shared_ptr<SRLSessionActivityGoal> goal, kestros::fitness::DistanceType distanceType,
        int32_t progressType, double value);
    SRLSessionActivityProgressEvent(std::shared_ptr<SRLSessionActivityGoal> goal,
                                    kestros::fitness::DistanceType distanceType, int32_t progressType, double value,
                                    double eventDate);

    int32_t progressType() const { return progressType_; }
    const std::shared_ptr<SRLSessionActivityGoal>& goal() const { return goal_; }
    kestros::fitness::DistanceType distanceType() const { return distanceType_; }
    double eventDate() const { return eventDate_; }
    // Completion and halfway: the metric value that reached the mark (goal unit); distance
    // marker: the meters of the whole-unit mark passed.
    double value() const { return value_; }

    // More important than no event; else the higher type; with equal types the later date.
    bool isMoreImportantThanProgressEvent(const std::shared_ptr<const SRLSessionActivityProgressEvent>& other) const;

    // The banner's two lines: the text split at its line break when it has exactly one,
    // otherwise an empty first line and the whole text.
    std::array<std::string, 2> localizedProgressDescriptionWithUnitStyle(kestros::fitness::UnitStyle unitStyle) const;

    // "SRLSessionActivityProgressEvent(progresType=%ld, value=%f" (as logs have always shown it).
    std::string description() const;

private:
    int32_t progressType_;
    std::shared_ptr<SRLSessionActivityGoal> goal_;
    kestros::fitness::DistanceType distanceType_;
    double eventDate_;
    double value_;
};

using SRLSessionActivityProgressEventPtr = std::shared_ptr<SRLSessionActivityProgressEvent>;

class SRLSessionActivityGoalProgressTracker;

class SRLSessionActivityProgressTrackerDelegate {
public:
    virtual ~SRLSessionActivityProgressTrackerDelegate() = default;
    // progressTracker:progressedFromCompletionFactor:toCompletionFactor:
    virtual void progressTrackerProgressedFromCompletionFactor(SRLSessionActivityGoalProgressTracker& tracker,
                                                               double fromCompletionFactor,
                                                               double toCompletionFactor) = 0;
};

inline constexpr const char* kSRLProgressTrackerGoalKey = "Goal";
inline constexpr const char* kSRLProgressTrackerActivityTypeIdentifierKey = "ActivityTypeIdentifier";
inline constexpr const char* kSRLProgressTrackerLastGoalProgressValueKey = "LastGoalProgressValue";
inline constexpr const char* kSRLProgressTrackerLastDistanceValueKey = "LastDistanceValue";
inline constexpr const char* kSRLProgressTrackerLastGoalCompletionFactorKey = "LastGoalCompletionFactor";

class SRLSessionActivityGoalProgressTracker : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityGoalProgressTracker";

    // initWithActivityTypeIdentifier:goal:. goalValue is the goal's doubleValue from now on.
    SRLSessionActivityGoalProgressTracker(uint32_t activityTypeIdentifier, std::shared_ptr<SRLSessionActivityGoal> goal);

    // A value of the goal's own metric (goal unit: meters, seconds or kilocalories). Nil when
    // the type is not the goal's, when the value did not grow, or when no mark was reached.
    std::shared_ptr<SRLSessionActivityProgressEvent> trackProgressForGoalType(uint32_t goalType, double value);
    // A distance total in meters; a Distance event when a whole-unit mark of the activity's
    // marker interval was passed (walking and running every unit, cycling every 5 units).
    std::shared_ptr<SRLSessionActivityProgressEvent> trackProgressForDistanceValue(double meters);

    double goalValue() const { return goalValue_; }
    const std::shared_ptr<SRLSessionActivityGoal>& goal() const { return goal_; }
    // Replaces the goal; goalValue keeps the value computed at construction.
    void setGoal(std::shared_ptr<SRLSessionActivityGoal> goal) { goal_ = std::move(goal); }
    uint32_t activityTypeIdentifier() const { return activityTypeIdentifier_; }
    std::weak_ptr<SRLSessionActivityProgressTrackerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionActivityProgressTrackerDelegate> delegate) { delegate_ = std::move(delegate); }
    double lastGoalProgressValue() const { return lastGoalProgressValue_; }
    double lastDistanceValue() const { return lastDistanceValue_; }
    double lastGoalCompletionFactor() const { return lastGoalCompletionFactor_; }

    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityGoalProgressTracker>> decode(
        kestros::plist::Unarchiver& coder);

private:
    std::shared_ptr<SRLSessionActivityProgressEvent> trackCompletion(double oldValue, double newValue);
    std::shared_ptr<SRLSessionActivityProgressEvent> trackProgressWithOldDistance(double oldMeters, double newMeters,
                                                                                 double notificationDistanceInterval);

    double goalValue_ = 0;
    std::shared_ptr<SRLSessionActivityGoal> goal_;
    uint32_t activityTypeIdentifier_;
    std::weak_ptr<SRLSessionActivityProgressTrackerDelegate> delegate_;
    double lastGoalProgressValue_ = 0;
    double lastDistanceValue_ = 0;
    double lastGoalCompletionFactor_ = 0;
};

using SRLSessionActivityGoalProgressTrackerPtr = std::shared_ptr<SRLSessionActivityGoalProgressTracker>;

}  // namespace stridelo

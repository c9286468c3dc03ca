/*
 * Turns growing workout totals into milestone events. A total enters either as a value of the
 * goal's own metric, which is divided by the goal value and compared with 0.5 and 1.0, or as a
 * distance, which is converted to the user's unit and compared by whole units. Both paths ignore a
 * total that did not grow past the last one kept, and hand back one event or null. The kept totals
 * and the last factor are archived, so a decoded tracker continues where it stood; the delegate is
 * not archived and has to be set again.
 */
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"

#include <cmath>
#include <cstdio>

#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/time/Clock.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"

namespace stridelo {

namespace plist = kestros::plist;
namespace fitness = kestros::fitness;

// MARK: - Progress event

std::shared_ptr<SRLSessionActivityProgressEvent> SRLSessionActivityProgressEvent::sessionActivityProgressEventWithGoal(
    std::shared_ptr<SRLSessionActivityGoal> goal, fitness::DistanceType distanceType, int32_t progressType,
    double value) {
    return std::make_shared<SRLSessionActivityProgressEvent>(std::move(goal), distanceType, progressType, value,
                                                             kestros::time::absoluteTime());
}

SRLSessionActivityProgressEvent::SRLSessionActivityProgressEvent(std::shared_ptr<SRLSessionActivityGoal> goal,
                                                                 fitness::DistanceType distanceType,
                                                                 int32_t progressType, double value, double eventDate)
    : progressType_(progressType),
      goal_(std::move(goal)),
      distanceType_(distanceType),
      eventDate_(eventDate),
      value_(value) {}

// Two events of equal type and equal date are neither more important than the other, so a caller
// that replaces its event only on true keeps the one it has.
bool SRLSessionActivityProgressEvent::isMoreImportantThanProgressEvent(
    const std::shared_ptr<const SRLSessionActivityProgressEvent>& other) const {
    if (!other) return true;
    if (progressType_ != other->progressType_) return progressType_ > other->progressType_;
    return eventDate_ > other->eventDate_;
}

std::array<std::string, 2> SRLSessionActivityProgressEvent::localizedProgressDescriptionWithUnitStyle(
    fitness::UnitStyle unitStyle) const {
    std::string text;
    switch (progressType_) {
    case SRLSessionActivityProgressTypeDistance:
        text = fitness::distanceText(value_, distanceType_, unitStyle, 0);
        break;
    case SRLSessionActivityProgressTypeHalfway:
        text = SRLLocalizedString("GOAL_PROGRESS_HALFWAY");
        break;
    case SRLSessionActivityProgressTypeCompletion:
        text = SRLLocalizedString("GOAL_PROGRESS_COMPLETION");
        break;
    default:
        break;
    }
    // "A\nB" gives {"A", "B"}, "A" gives {"", "A"}, and "A\nB\nC" stays whole in the second line.
    // An unknown progress type leaves the text empty, so both lines are empty.
    const size_t lineBreak = text.find('\n');
    if (lineBreak != std::string::npos && text.find('\n', lineBreak + 1) == std::string::npos)
        return {text.substr(0, lineBreak), text.substr(lineBreak + 1)};
    return {std::string(), text};
}

std::string SRLSessionActivityProgressEvent::description() const {
    // snprintf cuts a text that does not fit at 95 characters plus the terminator. The cast to
    // long matches %ld, since int32_t need not be a long.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "SRLSessionActivityProgressEvent(progresType=%ld, value=%f", long(progressType_),
                  value_);
    return buffer;
}

// MARK: - Tracker

SRLSessionActivityGoalProgressTracker::SRLSessionActivityGoalProgressTracker(
    uint32_t activityTypeIdentifier, std::shared_ptr<SRLSessionActivityGoal> goal)
    : goal_(std::move(goal)), activityTypeIdentifier_(activityTypeIdentifier) {
    // A goal that is no number (a damaged archive, an unchecked request) counts as no goal, so
    // that the completion factor never becomes one.
    const double value = goal_ ? goal_->doubleValue() : 0.0;
    // Computed once here; 0 is the mark for "no usable goal value" that trackCompletion tests
    // before it divides.
    goalValue_ = std::isfinite(value) ? value : 0.0;
}

std::shared_ptr<SRLSessionActivityProgressEvent> SRLSessionActivityGoalProgressTracker::trackProgressForGoalType(
    uint32_t goalType, double value) {
    if (!goal_ || goal_->goalTypeIdentifier() != goalType) return nullptr;
    // A value that is no number would stick as the last value and silence every later mark.
    if (!std::isfinite(value)) return nullptr;
    // Totals start at 0, so a first value of 0 is ignored too. A repeated or falling total changes
    // no state and does not reach the delegate.
    if (lastGoalProgressValue_ >= value) return nullptr;
    auto event = trackCompletion(lastGoalProgressValue_, value);
    lastGoalProgressValue_ = value;
    // A distance goal shares its total with the marker path: once 5000 m has been tracked here,
    // trackProgressForDistanceValue(5000) sees no growth and returns null.
    if (goalType == SRLSessionGoalTypeDistance) lastDistanceValue_ = value;
    return event;
}

std::shared_ptr<SRLSessionActivityProgressEvent> SRLSessionActivityGoalProgressTracker::trackCompletion(double oldValue,
                                                                                                        double newValue) {
    // Without a goal value there is no factor: the delegate is not called, but the caller still
    // stores the new total.
    if (goalValue_ == 0.0) return nullptr;
    const double newFactor = newValue / goalValue_;
    // The delegate is called before any state changes, so a delegate that reads the tracker here
    // still sees the previous factor and total.
    if (auto delegate = delegate_.lock())
        delegate->progressTrackerProgressedFromCompletionFactor(*this, lastGoalCompletionFactor_, newFactor);
    const double oldFactor = oldValue / goalValue_;
    int32_t type = 0;
    // Completion is tested first, so a jump over both marks gives completion alone. With a goal of
    // 5000, going from 2400 to 2600 (0.48 to 0.52) gives halfway, while 2400 to 5100 (0.48 to
    // 1.02) gives completion, and halfway is not reported afterwards because the kept total is
    // already past it.
    if (oldFactor < 1.0 && newFactor >= 1.0) type = SRLSessionActivityProgressTypeCompletion;
    else if (oldFactor < 0.5 && newFactor >= 0.5) type = SRLSessionActivityProgressTypeHalfway;
    lastGoalCompletionFactor_ = newFactor;
    if (!type) return nullptr;
    return SRLSessionActivityProgressEvent::sessionActivityProgressEventWithGoal(
        goal_, fitness::distanceTypeForActivityType(activityTypeIdentifier_), type, newValue);
}

std::shared_ptr<SRLSessionActivityProgressEvent> SRLSessionActivityGoalProgressTracker::trackProgressForDistanceValue(
    double meters) {
    // NaN compares false with everything, so it would pass the growth test below and then be
    // stored as the last distance.
    if (!std::isfinite(meters)) return nullptr;
    if (lastDistanceValue_ >= meters) return nullptr;
    // The interval counts whole user units, not meters. It stays 0 for activities without markers,
    // whose distance is still stored below.
    double interval = 0;
    switch (activityTypeIdentifier_) {
    case kSRLActivityTypeWalking:
    case kSRLActivityTypeRunning: interval = 1; break;
    case kSRLActivityTypeCycling: interval = 5; break;
    default: break;
    }
    std::shared_ptr<SRLSessionActivityProgressEvent> event;
    if (interval > 0) event = trackProgressWithOldDistance(lastDistanceValue_, meters, interval);
    lastDistanceValue_ = meters;
    return event;
}

std::shared_ptr<SRLSessionActivityProgressEvent> SRLSessionActivityGoalProgressTracker::trackProgressWithOldDistance(
    double oldMeters, double newMeters, double notificationDistanceInterval) {
    const fitness::DistanceType distanceType = fitness::distanceTypeForActivityType(activityTypeIdentifier_);
    // Flooring both totals finds a newly entered unit. For cycling, 4.9 to 5.2 becomes 4 to 5, and
    // 5 is a multiple of 5, so an event follows; 5.2 to 5.8 stays at 5 and gives none.
    const double oldWhole = std::floor(fitness::userDistanceFromMeters(oldMeters, distanceType));
    const double newWhole = std::floor(fitness::userDistanceFromMeters(newMeters, distanceType));
    if (oldWhole == newWhole) return nullptr;
    // Whole units compared as integers; a step over a multiple (4.9 to 6.1 by 5) gives nothing.
    if (std::fmod(newWhole, std::floor(notificationDistanceInterval)) != 0.0) return nullptr;
    // The event carries the mark converted back to meters, not the total that crossed it: 5.2
    // units reports the meters of 5. The goal may be null here, as distance markers do not need
    // one.
    return SRLSessionActivityProgressEvent::sessionActivityProgressEventWithGoal(
        goal_, distanceType, SRLSessionActivityProgressTypeDistance,
        fitness::metersFromUserDistance(newWhole, distanceType));
}

void SRLSessionActivityGoalProgressTracker::encodeWithCoder(plist::Archiver& coder) const {
    // The goal value is not written, because decode gets it again from the goal through the
    // constructor.
    coder.encodeObject(kSRLProgressTrackerGoalKey, goal_);
    coder.encodeInt(kSRLProgressTrackerActivityTypeIdentifierKey, int64_t(activityTypeIdentifier_));
    coder.encodeDouble(kSRLProgressTrackerLastGoalProgressValueKey, lastGoalProgressValue_);
    coder.encodeDouble(kSRLProgressTrackerLastDistanceValueKey, lastDistanceValue_);
    coder.encodeDouble(kSRLProgressTrackerLastGoalCompletionFactorKey, lastGoalCompletionFactor_);
}

kestros::Result<std::shared_ptr<SRLSessionActivityGoalProgressTracker>> SRLSessionActivityGoalProgressTracker::decode(
    plist::Unarchiver& coder) {
    std::shared_ptr<SRLSessionActivityGoal> goal;
    // An archive without a goal still gives a tracker, one that can only produce distance markers.
    // A goal that is present but cannot be decoded fails the whole decode.
    if (coder.containsValue(kSRLProgressTrackerGoalKey)) {
        auto decoded = coder.decodeObjectOf<SRLSessionActivityGoal>(kSRLProgressTrackerGoalKey);
        if (!decoded) return decoded.error();
        goal = *decoded;
    }
    const int64_t raw = coder.decodeInt(kSRLProgressTrackerActivityTypeIdentifierKey).value_or(0);
    // The range check comes before the narrowing cast, which would otherwise wrap: 4294967297
    // would turn into 1, the identifier of something else. Out-of-range numbers become 0.
    const uint32_t activityType = raw >= 0 && raw <= int64_t(UINT32_MAX) ? uint32_t(raw) : 0;
    auto tracker = std::make_shared<SRLSessionActivityGoalProgressTracker>(activityType, std::move(goal));
    // A damaged value (not a number) reads as 0, where a new tracker starts.
    auto finite = [&](const char* key) {
        const double d = coder.decodeDouble(key).value_or(0.0);
        return std::isfinite(d) ? d : 0.0;
    };
    tracker->lastGoalProgressValue_ = finite(kSRLProgressTrackerLastGoalProgressValueKey);
    tracker->lastDistanceValue_ = finite(kSRLProgressTrackerLastDistanceValueKey);
    tracker->lastGoalCompletionFactor_ = finite(kSRLProgressTrackerLastGoalCompletionFactorKey);
    return tracker;
}

}  // namespace stridelo

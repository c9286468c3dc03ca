// The activity type, goal and goal progress tracker as a recovery file brings them back: any
// bytes either fail to decode or give objects that can be used. A decoded tracker keeps its
// promises: its last values are numbers, a value that does not grow gives no event and changes
// nothing, and events carry a known type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/health/Workout.h"
#include "kestros/plist/KeyedArchive.h"

namespace {

using namespace stridelo;

void checkEvent(const SRLSessionActivityProgressEventPtr& event) {
    if (!event) return;
    const int32_t type = event->progressType();
    if (type < SRLSessionActivityProgressTypeDistance || type > SRLSessionActivityProgressTypeCompletion)
        kestros::fuzz::fail("event of unknown type");
    (void)event->localizedProgressDescriptionWithUnitStyle(1);
    (void)event->description();
}

void exercise(SRLSessionActivityGoalProgressTracker& tracker) {
    for (double v : {tracker.lastGoalProgressValue(), tracker.lastDistanceValue(), tracker.lastGoalCompletionFactor()})
        if (!std::isfinite(v)) kestros::fuzz::fail("tracker value is no number");
    const uint32_t goalType = tracker.goal() ? tracker.goal()->goalTypeIdentifier() : 0;
    const double last = tracker.lastGoalProgressValue();
    if (tracker.trackProgressForGoalType(goalType, last)) kestros::fuzz::fail("event for a value that did not grow");
    if (tracker.lastGoalProgressValue() != last) kestros::fuzz::fail("a value that did not grow was stored");
    for (double step : {1.0, 500.0, 1e6}) {
        checkEvent(tracker.trackProgressForGoalType(goalType, last + step));
        checkEvent(tracker.trackProgressForDistanceValue(tracker.lastDistanceValue() + step));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    (void)kestros::fuzz::temporaryRoot();
    SRLRegisterTypeArchivableClasses();
    kestros::health::registerArchivableClasses();
    auto allowed = kestros::health::allowedArchiveClassNames();
    allowed.insert({SRLSessionActivityType::kClassName, SRLSessionActivityGoal::kClassName,
                    SRLSessionActivityGoalProgressTracker::kClassName});
    auto root = kestros::plist::unarchive(std::span<const uint8_t>(data, size), allowed);
    if (!root || !*root) return 0;
    if (auto type = std::dynamic_pointer_cast<SRLSessionActivityType>(*root)) {
        (void)type->hash();
        (void)type->description();
    } else if (auto goal = std::dynamic_pointer_cast<SRLSessionActivityGoal>(*root)) {
        (void)goal->doubleValue();
        (void)goal->description();
    } else if (auto tracker = std::dynamic_pointer_cast<SRLSessionActivityGoalProgressTracker>(*root)) {
        exercise(*tracker);
    }
    return 0;
}

#pragma once

// The app's last-workout query: the wearer's most recent workout recorded by the wrist device,
// overall or of one activity type (indoor and outdoor kept apart). The query is built, not run:
// the caller executes it in its health store.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/base/Error.h"

namespace kestros::health {
class SampleQuery;
class Workout;
}  // namespace kestros::health

namespace stridelo {

class SRLSessionActivityType;

// The newest matching workout or nil, and the store's error or none, on the health framework's
// answer queue.
using SRLLastWorkoutHandler =
    std::function<void(std::shared_ptr<kestros::health::Workout> workout, std::optional<kestros::Error> error)>;

// activityType nil: any type.
std::shared_ptr<kestros::health::SampleQuery> SRL_lastWorkoutQueryWithActivityType(
    const std::shared_ptr<const SRLSessionActivityType>& activityType, SRLLastWorkoutHandler handler);

}  // namespace stridelo

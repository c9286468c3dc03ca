#pragma once

// The health framework's errors: one domain, the codes below.

#include <cstdint>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::health {

inline constexpr char kHealthErrorDomain[] = "com.quillon.health.ErrorDomain";

inline constexpr int64_t kHealthErrorUnknown = 0;
inline constexpr int64_t kHealthErrorInvalidArgument = 3;
inline constexpr int64_t kHealthErrorDatabaseInaccessible = 6;
inline constexpr int64_t kHealthErrorNoActiveWorkout = 7;
// Another app began a workout: the one that gets this error is over.
inline constexpr int64_t kHealthErrorAnotherWorkoutStarted = 8;
// The health service lost a live workout (it restarted, say); re-attach to go on.
inline constexpr int64_t kHealthErrorWorkoutInterrupted = 9;

inline Error healthError(int64_t code, std::string description) { return Error(kHealthErrorDomain, code, std::move(description)); }

}  // namespace kestros::health

#pragma once

// The vibration motor. A pattern is a list of durations in seconds, alternately on and off,
// starting with on. There is no motor here: each start and stop is recorded with the time of the
// process clock, so that tests and the device simulator can feel what would have vibrated. A
// pattern that does not repeat stops by itself once its durations have passed (on the main queue,
// on the process clock). Patterns come with outside messages (bulletins), so they are checked.
// Thread-safe.

#include <cstdint>
#include <functional>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* kVibrationErrorDomain = "kestros.audio.vibration";
inline constexpr size_t kMaxVibrationPatternSteps = 64;
inline constexpr double kMaxVibrationStep = 30;  // seconds

using VibrationPattern = std::vector<double>;

// Empty, too long, or with a duration that is negative, not finite or above kMaxVibrationStep:
// an error saying which.
Status checkVibrationPattern(const VibrationPattern& pattern);
// The length of one run through the pattern.
double vibrationPatternDuration(const VibrationPattern& pattern);

// Starts the motor on the pattern; the handle (never 0) stops it. ended runs once, on the main
// queue, when a pattern that does not repeat has run through (not when it is stopped).
Result<uint64_t> startVibration(VibrationPattern pattern, bool repeats = false, std::function<void()> ended = nullptr);
// False when the vibration is not running (it ended or was stopped).
bool stopVibration(uint64_t handle);
bool isVibrating();

struct VibrationEvent {
    uint64_t handle = 0;
    bool start = false;
    VibrationPattern pattern;
    bool repeats = false;
    int64_t monotonicNanoseconds = 0;
};
// What vibrated since the last clear, oldest first.
std::vector<VibrationEvent> recordedVibrations();
void clearRecordedVibrations();

}  // namespace kestros::audio

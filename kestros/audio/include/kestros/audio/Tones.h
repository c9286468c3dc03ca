#pragma once

// Ringtones and the tone library's alerts. There is no sound device here: each play and stop is
// recorded with the time of the process clock, so that tests and the device simulator can see what
// would have sounded.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestros::audio {

enum class ToneKind { Ringtone, ToneAlert };

struct TonePlay {
    ToneKind kind = ToneKind::Ringtone;
    // The ringtone's name, or the tone alert's tone identifier (none: the alert type's default).
    std::optional<std::string> toneIdentifier;
    // Tone alerts only.
    int32_t alertType = 0;
    std::optional<std::string> accountIdentifier;
    std::optional<std::string> vibrationIdentifier;
    bool repeats = false;
    bool start = true;
    int64_t monotonicNanoseconds = 0;
};

// Records the start and gives the play its handle (never 0). stopped, when given, runs once when
// the play is stopped (by stopTone or stopAllToneAlerts), after the stop was recorded.
uint64_t startTone(TonePlay play, std::function<void()> stopped = nullptr);
// Records the stop of a play still sounding; false when it is not.
bool stopTone(uint64_t handle);

// Stops every tone alert still sounding, whoever started it; true when one was.
bool stopAllToneAlerts();

// What was played since the last clear, oldest first. Thread-safe.
std::vector<TonePlay> recordedTones();
void clearRecordedTones();

}  // namespace kestros::audio

#pragma once

// System sounds. There is no sound device here: each start and stop is recorded with the time of
// the process clock, so that tests and the device simulator can see what would have sounded. A
// play with a vibration pattern runs the vibration motor (Vibration.h) on it; such a play ends
// by itself when its pattern has run through, and then its completion is reported. A play without
// one has no length here and lasts until it is stopped.

#include <cstdint>
#include <functional>
#include <vector>

using SystemSoundID = uint32_t;

void AudioServicesStartSystemSound(SystemSoundID id);
// The sound and, with a pattern, the motor on it. A pattern that the motor refuses plays the
// sound alone (logged); behavior is the caller's word, recorded with the play.
void AudioServicesPlaySystemSoundWithVibration(SystemSoundID id, uint32_t behavior, const std::vector<double>& pattern);
// flag 1 stops at once. Its vibration stops too; no completion is reported. A sound that is not
// playing is left alone (nothing is recorded).
void AudioServicesStopSystemSound(SystemSoundID id, int32_t flag);

// Called on the main queue when a play of the sound ends by itself. One per sound: a second
// registration replaces the first. 0 on success.
using SystemSoundCompletion = std::function<void(SystemSoundID)>;
int32_t AudioServicesAddSystemSoundCompletion(SystemSoundID id, SystemSoundCompletion completion);
void AudioServicesRemoveSystemSoundCompletion(SystemSoundID id);

namespace kestros::audio {

struct SoundEvent {
    SystemSoundID id = 0;
    bool start = false;
    int64_t monotonicNanoseconds = 0;
    // Starts only: the behaviour word and whether the motor ran with it.
    uint32_t behavior = 0;
    bool vibrated = false;
};

// What was played since the last clear, oldest first. Thread-safe.
std::vector<SoundEvent> recordedSounds();
void clearRecordedSounds();
// The sounds now sounding.
std::vector<SystemSoundID> playingSounds();

}  // namespace kestros::audio

#pragma once

// System sounds. There is no sound device here: each start and stop is recorded with the time of
// the process clock, so that tests and the device simulator can see what would have sounded.

#include <cstdint>
#include <vector>

using SystemSoundID = uint32_t;

void AudioServicesStartSystemSound(SystemSoundID id);
// flag 1 stops at once.
void AudioServicesStopSystemSound(SystemSoundID id, int32_t flag);

namespace kestros::audio {

struct SoundEvent {
    SystemSoundID id = 0;
    bool start = false;
    int64_t monotonicNanoseconds = 0;
};

// What was played since the last clear, oldest first. Thread-safe.
std::vector<SoundEvent> recordedSounds();
void clearRecordedSounds();
// The sounds now sounding.
std::vector<SystemSoundID> playingSounds();

}  // namespace kestros::audio

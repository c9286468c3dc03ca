#include "kestros/audio/SystemSound.h"

#include <algorithm>
#include <mutex>

#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct State {
    std::mutex mutex;
    std::vector<SoundEvent> events;
    std::vector<SystemSoundID> playing;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

void record(SystemSoundID id, bool start) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.push_back({id, start, time::clock().monotonicNanoseconds()});
    if (start) s.playing.push_back(id);
    else if (auto it = std::find(s.playing.begin(), s.playing.end(), id); it != s.playing.end()) s.playing.erase(it);
}

}  // namespace

std::vector<SoundEvent> recordedSounds() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearRecordedSounds() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.clear();
    s.playing.clear();
}

std::vector<SystemSoundID> playingSounds() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.playing;
}

}  // namespace kestros::audio

void AudioServicesStartSystemSound(SystemSoundID id) { kestros::audio::record(id, true); }
void AudioServicesStopSystemSound(SystemSoundID id, int32_t) { kestros::audio::record(id, false); }

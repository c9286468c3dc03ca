/*
 * Keeps an in-process record of system sounds: a log of starts and stops, the sounds now playing,
 * their vibrations and the callbacks waiting on them. Starts pass through recordStart and stops
 * through recordStop, so the log and the playing list change together. A play lasts until it is
 * stopped or its vibration ends. The one State is guarded by a mutex that is not recursive, so
 * vibrations are started and stopped, and callbacks run, only after the lock is released.
 */
#include "kestros/audio/SystemSound.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kestros/audio/SystemSoundPlayback.h"
#include "kestros/audio/Vibration.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct State {
    std::mutex mutex;
    std::vector<SoundEvent> events;
    // Holds one entry per unfinished play, so an id can appear more than once.
    std::vector<SystemSoundID> playing;
    // The vibration of the latest play of each sound that has one.
    std::map<SystemSoundID, uint64_t> vibrations;
    // At most one per sound, run when its vibration ends by itself. It stays registered
    // afterwards, unlike the play completions below, which are used once.
    std::map<SystemSoundID, SystemSoundCompletion> completions;
    // The completions of plays with one, run when the sound is stopped.
    std::multimap<SystemSoundID, std::function<void()>> playCompletions;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

void recordStart(SystemSoundID id, uint32_t behavior, bool vibrated) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.events.push_back({id, true, time::clock().monotonicNanoseconds(), behavior, vibrated});
        s.playing.push_back(id);
    }
    // Seen from outside the process (a process test waits for it).
    KESTROS_LOG(kestros::log::kNotice, "System sound {} started", id);
}

// The stop of one play; false (and nothing recorded) when the sound was not playing.
bool recordStop(SystemSoundID id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Removes just the first match, so two starts need two stops: with 5, 7, 5 playing, stopping 5
    // leaves 7, 5.
    auto it = std::find(s.playing.begin(), s.playing.end(), id);
    if (it == s.playing.end()) return false;
    s.playing.erase(it);
    s.events.push_back({id, false, time::clock().monotonicNanoseconds()});
    return true;
}

// Hands the handle over to the caller and forgets it; 0 means there was none. Once the record is
// gone, a late vibrationEnded for that handle finds nothing and returns, so the stop is not
// recorded a second time.
uint64_t takeVibration(SystemSoundID id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.vibrations.find(id);
    if (it == s.vibrations.end()) return 0;
    uint64_t v = it->second;
    s.vibrations.erase(it);
    return v;
}

void vibrationEnded(SystemSoundID id, uint64_t handle) {
    SystemSoundCompletion completion;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.vibrations.find(id);
        // A later play of the same sound owns the record now.
        if (it == s.vibrations.end() || it->second != handle) return;
        s.vibrations.erase(it);
        // Copied, not moved, so that the registration serves later plays too.
        if (auto c = s.completions.find(id); c != s.completions.end()) completion = c->second;
    }
    // recordStop locks the mutex itself, and the completion may call back into these services, so
    // both must come after the scope above has closed.
    recordStop(id);
    if (completion) completion(id);
}

}  // namespace

std::vector<SoundEvent> recordedSounds() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearRecordedSounds() {
    auto& s = state();
    std::vector<uint64_t> vibrations;
    {
        std::lock_guard lock(s.mutex);
        s.events.clear();
        s.playing.clear();
        // Handles are gathered here and stopped after the lock is released. With the records
        // already cleared, an end callback for one of them does nothing. Waiting completions are
        // dropped without being run.
        for (auto& [id, v] : s.vibrations) vibrations.push_back(v);
        s.vibrations.clear();
        s.completions.clear();
        s.playCompletions.clear();
    }
    for (auto v : vibrations) stopVibration(v);
}

std::vector<SystemSoundID> playingSounds() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.playing;
}

}  // namespace kestros::audio

void AudioServicesStartSystemSound(SystemSoundID id) { kestros::audio::recordStart(id, 0, false); }

void AudioServicesPlaySystemSoundWithVibration(SystemSoundID id, uint32_t behavior, const std::vector<double>& pattern) {
    using namespace kestros::audio;
    // An earlier vibration of this sound gives way to the new play.
    if (auto earlier = takeVibration(id)) stopVibration(earlier);
    // The end callback has to be built before startVibration can return the handle, so both sides
    // share this box, which is filled in once the handle is known.
    auto handle = std::make_shared<uint64_t>(0);
    auto v = startVibration(pattern, false, [id, handle] { vibrationEnded(id, *handle); });
    // A vibration that cannot start does not prevent the sound: the play is still recorded, marked
    // as not vibrated.
    if (!v) {
        KESTROS_LOG(kestros::log::kErr, "System sound {}: vibration not played: {}", id, v.error().localizedDescription());
        recordStart(id, behavior, false);
        return;
    }
    *handle = *v;
    recordStart(id, behavior, true);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.vibrations[id] = *v;
}

void AudioServicesStopSystemSound(SystemSoundID id, int32_t) {
    using namespace kestros::audio;
    if (auto v = takeVibration(id)) stopVibration(v);
    std::vector<std::function<void()>> ended;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto [from, to] = s.playCompletions.equal_range(id);
        // Takes every waiting completion of this sound and erases them under the same lock, so
        // each runs at most once. They are queued even if recordStop finds nothing playing.
        for (auto it = from; it != to; ++it) ended.push_back(std::move(it->second));
        s.playCompletions.erase(from, to);
    }
    recordStop(id);
    for (auto& completion : ended) kestros::dispatch::Queue::main()->async(std::move(completion));
}

void AudioServicesPlaySystemSoundWithCompletion(SystemSoundID id, std::function<void()> completion) {
    using namespace kestros::audio;
    recordStart(id, 0, false);
    if (!completion) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.playCompletions.emplace(id, std::move(completion));
}

int32_t AudioServicesAddSystemSoundCompletion(SystemSoundID id, SystemSoundCompletion completion) {
    if (!completion) return -50;  // a parameter error, as the platform answers
    auto& s = kestros::audio::state();
    std::lock_guard lock(s.mutex);
    // A second registration for the same sound replaces the first.
    s.completions[id] = std::move(completion);
    return 0;
}

void AudioServicesRemoveSystemSoundCompletion(SystemSoundID id) {
    auto& s = kestros::audio::state();
    std::lock_guard lock(s.mutex);
    // Does nothing for a sound without a registration. A completion that vibrationEnded has
    // already copied still runs.
    s.completions.erase(id);
}

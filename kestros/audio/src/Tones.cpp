/*
 * Keeps a log of tone starts and stops, and a table of the tones now playing; no sound is made
 * here. startTone logs a start and hands out a handle, and stopTone or stopAllToneAlerts turns a
 * table entry into a stop event. One mutex guards the log, the table and the handle counter, and
 * stop hooks run after it is released.
 */
#include "kestros/audio/Tones.h"

#include <map>
#include <mutex>

#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct Playing {
    TonePlay play;
    std::function<void()> stopped;
};

struct State {
    std::mutex mutex;
    std::vector<TonePlay> events;
    std::map<uint64_t, Playing> playing;
    uint64_t next = 1;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

}  // namespace

uint64_t startTone(TonePlay play, std::function<void()> stopped) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    play.start = true;
    play.monotonicNanoseconds = time::clock().monotonicNanoseconds();
    s.events.push_back(play);
    uint64_t handle = s.next++;
    // The log took a copy above, so the table can have the original by move.
    s.playing.emplace(handle, Playing{std::move(play), std::move(stopped)});
    return handle;
}

namespace {

// Records the stop of a play that the caller took out of the playing table (lock held); answers
// its stop hook, which the caller runs without the lock.
std::function<void()> recordStopLocked(State& s, Playing playing) {
    TonePlay stop = std::move(playing.play);
    stop.start = false;
    stop.monotonicNanoseconds = time::clock().monotonicNanoseconds();
    s.events.push_back(std::move(stop));
    return std::move(playing.stopped);
}

}  // namespace

bool stopTone(uint64_t handle) {
    auto& s = state();
    std::function<void()> stopped;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.playing.find(handle);
        if (it == s.playing.end()) return false;
        Playing playing = std::move(it->second);
        s.playing.erase(it);
        stopped = recordStopLocked(s, std::move(playing));
    }
    // Run with the mutex released, so a hook may start or stop tones itself without a deadlock.
    if (stopped) stopped();
    return true;
}

bool stopAllToneAlerts() {
    auto& s = state();
    std::vector<std::function<void()>> hooks;
    bool any = false;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.playing.begin(); it != s.playing.end();) {
            if (it->second.play.kind != ToneKind::ToneAlert) {
                ++it;
                continue;
            }
            Playing playing = std::move(it->second);
            // erase answers the entry after the removed one, which keeps the walk valid.
            it = s.playing.erase(it);
            if (auto hook = recordStopLocked(s, std::move(playing))) hooks.push_back(std::move(hook));
            any = true;
        }
    }
    for (auto& hook : hooks) hook();
    return any;
}

std::vector<TonePlay> recordedTones() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearRecordedTones() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.clear();
    // Tones still playing are dropped with no stop event and no call of their hooks. The counter
    // is not reset, so an old handle cannot match a later tone.
    s.playing.clear();
}

}  // namespace kestros::audio

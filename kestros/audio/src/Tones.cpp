#include "kestros/audio/Tones.h"

#include <map>
#include <mutex>

#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct State {
    std::mutex mutex;
    std::vector<TonePlay> events;
    std::map<uint64_t, TonePlay> playing;
    uint64_t next = 1;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

}  // namespace

uint64_t startTone(TonePlay play) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    play.start = true;
    play.monotonicNanoseconds = time::clock().monotonicNanoseconds();
    s.events.push_back(play);
    uint64_t handle = s.next++;
    s.playing.emplace(handle, std::move(play));
    return handle;
}

bool stopTone(uint64_t handle) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.playing.find(handle);
    if (it == s.playing.end()) return false;
    TonePlay stop = std::move(it->second);
    s.playing.erase(it);
    stop.start = false;
    stop.monotonicNanoseconds = time::clock().monotonicNanoseconds();
    s.events.push_back(std::move(stop));
    return true;
}

bool stopAllToneAlerts() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    bool any = false;
    for (auto it = s.playing.begin(); it != s.playing.end();) {
        if (it->second.kind != ToneKind::ToneAlert) {
            ++it;
            continue;
        }
        TonePlay stop = std::move(it->second);
        it = s.playing.erase(it);
        stop.start = false;
        stop.monotonicNanoseconds = time::clock().monotonicNanoseconds();
        s.events.push_back(std::move(stop));
        any = true;
    }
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
    s.playing.clear();
}

}  // namespace kestros::audio

/*
 * Records vibrations as start and stop events and tracks the ones still running; no motor is
 * driven here. startVibration checks the pattern, logs the start and, unless the pattern repeats,
 * queues a block on the main queue that ends it after one pass. That block and stopVibration both
 * go through recordStop, so whichever comes first writes the one stop event.
 */
#include "kestros/audio/Vibration.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct Running {
    VibrationPattern pattern;
    bool repeats = false;
};

struct State {
    std::mutex mutex;
    std::vector<VibrationEvent> events;
    std::map<uint64_t, Running> running;
    uint64_t next = 1;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

Error vibrationError(std::string text) { return Error(kVibrationErrorDomain, 1, std::move(text)); }

// Records the stop of a running vibration; false when it was not running.
bool recordStop(uint64_t handle) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.running.find(handle);
    if (it == s.running.end()) return false;
    // Takes the pattern out of the table entry, so this must come before the erase.
    VibrationEvent e{handle, false, std::move(it->second.pattern), it->second.repeats, time::clock().monotonicNanoseconds()};
    s.running.erase(it);
    s.events.push_back(std::move(e));
    return true;
}

}  // namespace

Status checkVibrationPattern(const VibrationPattern& pattern) {
    if (pattern.empty()) return vibrationError("vibration pattern is empty");
    if (pattern.size() > kMaxVibrationPatternSteps)
        return vibrationError("vibration pattern has more than " + std::to_string(kMaxVibrationPatternSteps) + " steps");
    for (double d : pattern)
        if (!std::isfinite(d) || d < 0 || d > kMaxVibrationStep)
            return vibrationError("vibration pattern step out of range (0 to 30 s)");
    // The steps are known to be finite and not negative by now, so a sum of zero means that every
    // step is zero.
    if (vibrationPatternDuration(pattern) <= 0) return vibrationError("vibration pattern never turns the motor on");
    return {};
}

double vibrationPatternDuration(const VibrationPattern& pattern) {
    double total = 0;
    for (double d : pattern) total += d;
    return total;
}

Result<uint64_t> startVibration(VibrationPattern pattern, bool repeats, std::function<void()> ended) {
    KESTROS_RETURN_IF_ERROR(checkVibrationPattern(pattern));
    // Measured before the pattern is moved into the table below.
    const double length = vibrationPatternDuration(pattern);
    uint64_t handle;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        handle = s.next++;
        s.events.push_back({handle, true, pattern, repeats, time::clock().monotonicNanoseconds()});
        s.running.emplace(handle, Running{std::move(pattern), repeats});
    }
    if (!repeats) {
        auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(length));
        // Steps of 0.2, 0.1 and 0.2 s end after 0.5 s. Stopping early does not cancel this block:
        // it then finds no entry for the handle and leaves ended uncalled.
        dispatch::Queue::main()->after(delay, [handle, ended = std::move(ended)] {
            if (recordStop(handle) && ended) ended();
        });
    }
    return handle;
}

bool stopVibration(uint64_t handle) { return recordStop(handle); }

bool isVibrating() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !s.running.empty();
}

std::vector<VibrationEvent> recordedVibrations() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearRecordedVibrations() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.clear();
    // Blocks still queued for these handles will find nothing to stop. Handles go on counting, so
    // such a block cannot end a newer vibration.
    s.running.clear();
}

}  // namespace kestros::audio

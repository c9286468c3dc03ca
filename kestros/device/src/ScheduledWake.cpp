/*
 * Keeps a process-wide, mutex-guarded list of wakes with at most one entry per identifier.
 * Scheduling and cancelling edit the list, and the readers hand out copies, so a caller can use a
 * result after the lock is gone. No timer is armed here: the times are only stored and returned.
 */
#include "kestros/device/ScheduledWake.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {
struct Wakes {
    std::mutex mutex;
    std::vector<ScheduledWake> list;
};
// Leaked on purpose: a queue thread may still schedule while the process exits.
Wakes& wakes() {
    static Wakes* w = [] {
        auto* made = new Wakes();
        // The callback enters wakes() again, so it must run only after this initializer has
        // returned.
        registerSingletonReset([] { clearScheduledWakesForTests(); });
        return made;
    }();
    return *w;
}
}  // namespace

void scheduleWake(const std::string& identifier, double absoluteTime) {
    auto& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    // Erasing first makes a repeated identifier replace its old time; the new entry moves to the
    // end.
    std::erase_if(w.list, [&](const ScheduledWake& s) { return s.identifier == identifier; });
    w.list.push_back({identifier, absoluteTime});
}

bool cancelWake(const std::string& identifier) {
    auto& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    return std::erase_if(w.list, [&](const ScheduledWake& s) { return s.identifier == identifier; }) > 0;
}

std::vector<ScheduledWake> scheduledWakes() {
    auto& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.list;
}

std::optional<ScheduledWake> scheduledWake(const std::string& identifier) {
    auto& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const auto& s : w.list)
        if (s.identifier == identifier) return s;
    return std::nullopt;
}

void clearScheduledWakesForTests() {
    auto& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.list.clear();
}

}  // namespace kestros::device

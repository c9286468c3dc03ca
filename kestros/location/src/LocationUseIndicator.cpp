/*
 * Remembers when each bundle last used location and reports those whose use is recent enough to
 * show. Showing stores the time and posts a change notification; the queries compare the stored
 * time with the clock, so an entry lapses without a timer and no notification is posted at that
 * moment.
 */
#include "kestros/location/LocationUseIndicator.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestros::location {

namespace {

struct Uses {
    std::mutex m;
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, double, std::less<>> lastUse;  // absolute time of the last use
};

Uses& uses() {
    static Uses* u = new Uses;
    return *u;
}

bool isBundleIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    });
}

// A use exactly as old as the duration no longer counts.
bool recent(double at, double now) { return now - at < kLocationUseIndicatorDuration; }

}  // namespace

bool showLocationUseIndicator(std::string_view bundleIdentifier) {
    if (!isBundleIdentifier(bundleIdentifier)) return false;
    {
        auto& u = uses();
        std::lock_guard lock(u.m);
        u.lastUse[std::string(bundleIdentifier)] = time::absoluteTime();
    }
    // Posted after the lock is released, so a listener that queries the indicator does not wait on
    // this thread.
    notify::notify_post(kLocationUseIndicatorDidChangeNotification);
    return true;
}

bool isLocationUseIndicatorShown(std::string_view bundleIdentifier) {
    auto& u = uses();
    std::lock_guard lock(u.m);
    auto it = u.lastUse.find(bundleIdentifier);
    return it != u.lastUse.end() && recent(it->second, time::absoluteTime());
}

std::vector<std::string> bundlesShowingLocationUse() {
    auto& u = uses();
    std::lock_guard lock(u.m);
    const double now = time::absoluteTime();
    std::vector<std::string> out;
    for (const auto& [bundle, at] : u.lastUse)
        if (recent(at, now)) out.push_back(bundle);
    return out;
}

void resetLocationUseIndicatorForTests() {
    auto& u = uses();
    std::lock_guard lock(u.m);
    u.lastUse.clear();
}

}  // namespace kestros::location

#pragma once

// Whether the device is the smaller case (the wrist UI's device variant 0). Each class that adapts
// to the case size asks once and keeps its answer: isDeviceCompact<PLGMainView>().

#include <atomic>
#include <cstdint>

namespace diagnostics {

// Asks the wrist UI for the current device variant (no caching).
bool queryDeviceCompact();

namespace detail {
// Bumped by resetDeviceCompactAnswers so that a test can switch the variant.
extern std::atomic<uint64_t> deviceCompactGeneration;
}  // namespace detail

// The answer kept for Owner (asked at the first call). Main thread.
template <class Owner = void>
bool isDeviceCompact() {
    static uint64_t generation = 0;
    static bool compact = false;
    uint64_t now = detail::deviceCompactGeneration.load() + 1;
    if (generation != now) {
        compact = queryDeviceCompact();
        generation = now;
    }
    return compact;
}

// Forgets every kept answer (tests that change the device variant).
void resetDeviceCompactAnswers();

}  // namespace diagnostics

/*
 * Emits trace points behind a default that is cached under a mutex on first use.
 */
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"

#include <mutex>
#include <optional>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/Preferences.h"

namespace {
std::mutex gMutex;
std::optional<bool> gShouldTrace;
}  // namespace

bool RWDSignposts::shouldTraceSingposts() {
    std::lock_guard lock(gMutex);
    // A change to the default after this read has no effect until resetForTests() empties the
    // cache.
    if (!gShouldTrace) gShouldTrace = kestros::prefs::getAppBooleanValue("shouldTraceSignposts", DWXBundleIdentifierDialwickFramework);
    return *gShouldTrace;
}

void RWDSignposts::trace(uint32_t code) {
    if (!shouldTraceSingposts()) return;
    // Code 3, for example, becomes 0x2B170000 + (3 << 2) = 0x2B17000C.
    kestros::metrics::tracePoint(debugIdentifierForCode(code), 0, 0, 0, 0);
}

void RWDSignposts::resetForTests() {
    std::lock_guard lock(gMutex);
    gShouldTrace.reset();
}

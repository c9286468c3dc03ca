/*
 * Finds the state of an application by scanning the process table and taking, among the processes
 * with its bundle identifier, the state nearest the foreground.
 */
#include "kestros/wlx/LDSApplicationState.h"

#include "kestros/scene/ApplicationStateMonitor.h"

namespace kestros::wlx {

namespace {
// Higher is nearer the foreground; obscured ranks just below fully visible.
int rank(int64_t state) {
    switch (state) {
        case scene::kApplicationStateForegroundRunning: return 5;
        case scene::kApplicationStateForegroundRunningObscured: return 4;
        case scene::kApplicationStateBackgroundRunning: return 3;
        case scene::kApplicationStateSuspended: return 2;
        case scene::kApplicationStateTerminated: return 1;
        default: return 0;
    }
}
}  // namespace

int32_t LDSGetApplicationState(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty()) return kLDSApplicationStateUnknown;
    int64_t best = scene::kApplicationStateUnknown;
    for (const scene::Process& p : scene::ProcessTable::processes()) {
        if (p.bundleIdentifier != bundleIdentifier) continue;
        // With one suspended process (2) and one running in the background (3), the background
        // state wins in either order. Unlisted states rank 0 and cannot replace the unknown start
        // value.
        if (rank(p.state) > rank(best)) best = p.state;
    }
    return int32_t(best);
}

}  // namespace kestros::wlx

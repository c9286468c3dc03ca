/*
 * Keeps the orientation client that was set last, with a count of the calls that set it, under one
 * mutex. A singleton reset empties the client and puts the count back to zero, but keeps the State
 * object itself.
 */
#include "kestros/device/HIDServices.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {
namespace {
struct State {
    std::mutex m;
    OrientationClient client;
    uint64_t changes = 0;
};
State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            std::lock_guard lock(created->m);
            created->client = {};
            created->changes = 0;
        });
        return created;
    }();
    return *s;
}
}  // namespace

void HIDServicesSetOrientationClient(const std::optional<std::string>& bundleIdentifier, bool wants) {
    std::lock_guard lock(state().m);
    state().client = {bundleIdentifier, wants};
    // Counts calls, not differences: setting an equal client twice adds two.
    ++state().changes;
}

OrientationClient HIDServicesOrientationClient() {
    std::lock_guard lock(state().m);
    return state().client;
}

uint64_t HIDServicesOrientationClientChanges() {
    std::lock_guard lock(state().m);
    return state().changes;
}

}  // namespace kestros::device

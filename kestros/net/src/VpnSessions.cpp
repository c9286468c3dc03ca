/*
 * Counts VPN sessions by plugin identifier and logs stop requests in one mutex-guarded state.
 */
#include "kestros/net/VpnSessions.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::net::vpn {
namespace {
struct State {
    std::mutex m;
    std::map<std::string, int> sessions;
    std::vector<std::string> stops;
};
State& state() {
    static auto* s = [] {
        auto* created = new State;
        registerSingletonReset([created] {
            // Clears in place, because state() keeps handing out this same object.
            std::lock_guard l(created->m);
            created->sessions.clear();
            created->stops.clear();
        });
        return created;
    }();
    return *s;
}
}  // namespace

void startSession(const std::string& pluginIdentifier) {
    std::lock_guard l(state().m);
    ++state().sessions[pluginIdentifier];
}

// The map is ordered, so identifiers come out sorted and without duplicates.
std::vector<std::string> pluginsWithSessions() {
    std::lock_guard l(state().m);
    std::vector<std::string> out;
    for (const auto& [id, n] : state().sessions)
        if (n > 0) out.push_back(id);
    return out;
}

// One stop drops the whole count: after three starts, a single call leaves no session. The request
// is logged even for an unknown identifier. The state is already changed when done is queued, and
// a null queue selects the global one.
void stopAllSessions(const std::string& pluginIdentifier, const kestros::dispatch::QueuePtr& queue, std::function<void()> done) {
    {
        std::lock_guard l(state().m);
        state().sessions.erase(pluginIdentifier);
        state().stops.push_back(pluginIdentifier);
    }
    auto q = queue ? queue : kestros::dispatch::Queue::global();
    q->async([done = std::move(done)] {
        if (done) done();
    });
}

std::vector<std::string> stopRequestsForTests() {
    std::lock_guard l(state().m);
    return state().stops;
}

void resetForTests() {
    std::lock_guard l(state().m);
    state().sessions.clear();
    state().stops.clear();
}

}  // namespace kestros::net::vpn

#pragma once

// The task-metrics manager of the assistant-services layer: the identifiers of the requests whose
// task metrics (an app launched for a request, its punch-out) are still to be collected. One per
// process; any thread.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestros::af {

class AFVeloraTaskMetricsManager {
public:
    static AFVeloraTaskMetricsManager& sharedManager();

    void registerIdentifier(const std::string& identifier);
    std::vector<std::string> registeredIdentifiers() const;
    // Forgets every registered identifier (an assistant that is destroyed leaves none behind).
    void deleteRegisteredIdentifiers();

private:
    AFVeloraTaskMetricsManager() = default;
    mutable std::mutex m_;
    std::set<std::string> identifiers_;
};

}  // namespace kestros::af

#pragma once

// The task-metrics manager of the assistant-services layer: the identifiers of the requests whose
// task metrics (an app launched for a request, its punch-out) are still to be collected. One per
// process; any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::af {

class AFVeloraTaskMetricsManager {
public:
    static AFVeloraTaskMetricsManager& sharedManager();

    void registerIdentifier(const std::string& identifier);
    std::vector<std::string> registeredIdentifiers() const;
    // Forgets every registered identifier (an assistant that is destroyed leaves none behind).
    void deleteRegisteredIdentifiers();
    // The metrics record (an ACE metrics dictionary) of the last app launched for a request, kept
    // until the next request asks for it; it is handed out once.
    void setMetricsForPreviousPunchout(std::optional<plist::Value> metrics);
    // Answers on the caller's thread: the kept record, or none.
    void retrieveMetricsFromPreviousPunchout(const std::function<void(std::optional<plist::Value>)>& completion);

private:
    AFVeloraTaskMetricsManager() = default;
    mutable std::mutex m_;
    std::set<std::string> identifiers_;
    std::optional<plist::Value> previousPunchoutMetrics_;
};

}  // namespace kestros::af

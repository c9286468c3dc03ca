#pragma once

// The background-task agent: named jobs a client asks to run inside a time window, with network
// and power criteria. The agent runs a job once its window opened and, when it needs the network,
// the network is up; when the window closes first the job runs anyway, marked expired. A job stays
// until its client removes it (a job that ran is not run again unless added again). Jobs are kept
// per client in "/var/db/kestros/bta/<client>.plist" so that they outlive the process: a client
// that registers again gets the jobs it left. Times run on the platform clock.
//
// Criteria (a dictionary): kBTAWindowStart / kBTAWindowEnd (seconds since 2001, optional),
// kBTANetworkRequired, kBTACellularAllowed (booleans), kBTAPowerOptimizationLevel (integer),
// kBTAUserContext (any value, handed back in the event).
// Events (a dictionary): kBTAEventStatus (0 ran, 1 error), kBTAEventExpired, kBTAEventNetwork
// (booleans) and kBTAUserContext when the job had one.

#include <functional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::qpc::bta {

inline constexpr const char* kBTAWindowStart = "WindowStart";
inline constexpr const char* kBTAWindowEnd = "WindowEnd";
inline constexpr const char* kBTANetworkRequired = "NetworkRequired";
inline constexpr const char* kBTACellularAllowed = "CellularAllowed";
inline constexpr const char* kBTAPowerOptimizationLevel = "PowerOptimizationLevel";
inline constexpr const char* kBTAUserContext = "UserContext";

inline constexpr const char* kBTAEventStatus = "Status";
inline constexpr const char* kBTAEventExpired = "Expired";
inline constexpr const char* kBTAEventNetwork = "Network";

using Handler = std::function<void(const std::string& jobName, const qpc_object_t& event)>;

// Registering a client again replaces its queue and handler.
void registerClient(const std::string& clientName, dispatch::QueuePtr queue, Handler handler);
void unregisterClient(const std::string& clientName);
// Adding a job of the same name replaces it. Errors: an unknown client, criteria that are not a
// dictionary, a name that is empty.
Status addJob(const std::string& clientName, const std::string& jobName, const qpc_object_t& criteria);
void removeJob(const std::string& clientName, const std::string& jobName);
std::vector<std::string> jobNames(const std::string& clientName);
qpc_object_t copyJobCriteria(const std::string& clientName, const std::string& jobName);

// The network as the agent sees it (up unless told otherwise); a change re-examines waiting jobs.
void setNetworkAvailable(bool available);
bool networkAvailable();

}  // namespace kestros::qpc::bta

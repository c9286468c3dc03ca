#pragma once

// Background activities: work a process asks to run later under criteria. This is an in-process
// scheduler on the platform clock: an activity waits for its delay (QPC_ACTIVITY_DELAY seconds)
// and then runs its handler with state RUN on the activity queue. What the handler leaves:
//   RUN -> DONE (repeating activities wait their interval again), CONTINUE -> runs until set_state
//   DONE, DEFER -> waits its delay (or grace period when given) again.
// Registering without criteria is a check-in: the handler runs once with state CHECK_IN; when the
// launch description of this job names the activity under LaunchEvents
// kActivityLaunchEventStream (identifier -> criteria dictionary), the activity then waits under
// those criteria.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/qpc/Api.h"

namespace kestros::qpc {

class Activity;
using qpc_activity_t = std::shared_ptr<Activity>;
using qpc_activity_handler_t = std::function<void(qpc_activity_t)>;
using qpc_activity_state_t = long;

inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_CHECK_IN = 0;
inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_WAIT = 1;
// The activity may run now.
inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_RUN = 2;
inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_DEFER = 3;
inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_CONTINUE = 4;
inline constexpr qpc_activity_state_t QPC_ACTIVITY_STATE_DONE = 5;

inline constexpr const char* kActivityLaunchEventStream = "com.quillon.qpc.activity";

// Criteria keys (a dictionary): int64 seconds, bools.
inline constexpr const char* QPC_ACTIVITY_DELAY = "Delay";
inline constexpr const char* QPC_ACTIVITY_GRACE_PERIOD = "GracePeriod";
inline constexpr const char* QPC_ACTIVITY_INTERVAL = "Interval";
inline constexpr const char* QPC_ACTIVITY_REPEATING = "Repeating";
inline constexpr const char* QPC_ACTIVITY_POWER_NAP = "PowerNap";
inline constexpr const char* QPC_ACTIVITY_ALLOW_BATTERY = "AllowBattery";
// A string: how urgent the work is (QPC_ACTIVITY_PRIORITY_UTILITY or _MAINTENANCE).
inline constexpr const char* QPC_ACTIVITY_PRIORITY = "Priority";
inline constexpr const char* QPC_ACTIVITY_PRIORITY_UTILITY = "Utility";
inline constexpr const char* QPC_ACTIVITY_PRIORITY_MAINTENANCE = "Maintenance";

// The criteria to register with for a check-in (any criteria that are not a dictionary check in).
const qpc_object_t& qpc_activity_check_in_criteria();

// Registering an identifier again replaces its criteria (when given) and handler.
void qpc_activity_register(const char* identifier, const qpc_object_t& criteria, qpc_activity_handler_t handler);
void qpc_activity_unregister(const char* identifier);
qpc_activity_state_t qpc_activity_get_state(const qpc_activity_t& activity);
bool qpc_activity_set_state(const qpc_activity_t& activity, qpc_activity_state_t state);
qpc_object_t qpc_activity_copy_criteria(const qpc_activity_t& activity);
void qpc_activity_set_criteria(const qpc_activity_t& activity, const qpc_object_t& criteria);
const char* qpc_activity_get_identifier(const qpc_activity_t& activity);
// Waits (state WAIT) until the network changes, then runs.
void qpc_activity_defer_until_network_change(const qpc_activity_t& activity);
void qpc_activity_set_network_threshold(const qpc_activity_t& activity, int64_t bytes);
int64_t qpc_activity_get_network_threshold(const qpc_activity_t& activity);
// The scheduler's network threshold for the whole process: 0 lets every activity that waits for a
// network change run now (as the change itself would).
void qpc_activity_set_network_threshold(int64_t bytes);

namespace testing {
// Runs the activities that wait for a network change.
void simulateNetworkChange();
// The last process-wide threshold set, none since the last reset.
std::optional<int64_t> schedulerNetworkThreshold();
// Tells a registered activity's handler once, on the activity queue, with state CHECK_IN, as the
// scheduler does when the process starts again with it registered; false when none is.
bool checkIn(const char* identifier);
// The next set-state of any activity to this state fails (returns false, state unchanged), as
// the scheduler's can when it has lost the activity; once. Cleared with each test.
void failNextSetState(qpc_activity_state_t state);
}  // namespace testing

}  // namespace kestros::qpc

#pragma once

// The power log service's registered queries, as a client sees them: a query name, its kind and a
// payload dictionary in, an answer dictionary out (none when the service cannot be reached or
// does not know the query). On this system the service answers from files under the device root,
// so the running programs and the tests see the same behaviour:
//
//   "BatteryQueryForCapacity" (kind 32, no payload): the dictionary in
//       /var/mobile/Library/BatteryLife/CapacityHistory.json (JSON; e.g.
//       {"fullChargeCapacityMax": 310, "fullChargeCapacityMin": 280, "fullChargeCapacityAvg": 297}).
//   "SafeLogFile" (kind 32, payload {"path": P}): a consistent copy of the current power log
//       /var/mobile/Library/BatteryLife/CurrentPowerlog.PLSQL written to P, answered as
//       {"path": P}; {} when there is no current power log or P cannot be written. P is a real
//       path and must lie inside the device root and name no existing file (the copy is created
//       exclusively and never follows a link).
//
// Tests may put in a handler of their own for a query name. Thread-safe.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::metrics {

inline constexpr int kPowerLogRegisteredQueryKind = 32;
inline constexpr const char* kPowerLogQueryBatteryCapacity = "BatteryQueryForCapacity";
inline constexpr const char* kPowerLogQuerySafeLogFile = "SafeLogFile";
// Device paths of the service's files.
inline constexpr const char* kPowerLogCurrentLogPath = "/var/mobile/Library/BatteryLife/CurrentPowerlog.PLSQL";
inline constexpr const char* kPowerLogCapacityHistoryPath = "/var/mobile/Library/BatteryLife/CapacityHistory.json";
inline constexpr const char* kPowerLogArchivesPath = "/var/mobile/Library/BatteryLife/Archives";

std::optional<plist::Value> powerLogQuery(std::string_view name, int kind, const plist::Value& payload);

using PowerLogQueryHandler = std::function<std::optional<plist::Value>(int kind, const plist::Value& payload)>;
// Replaces the service's answer to one query name; an empty handler restores the service.
void setPowerLogQueryHandlerForTesting(std::string_view name, PowerLogQueryHandler handler);

}  // namespace kestros::metrics

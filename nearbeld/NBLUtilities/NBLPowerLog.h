#pragma once

// Power-log events of the daemon: registered event 34 with a name and
// {"State": "Start"/"Stop", "pid": client pid, "id": client process name}. The power log's
// library is loaded by its path at first use; without it (or either function) nothing is written.

#include <optional>
#include <string>

namespace nearbeld {

inline constexpr int kNBLPowerLogEvent = 34;

void logPowerEvent(const std::string& eventName, const std::optional<std::string>& state,
                   const std::optional<std::string>& processName, int pid);

// Test hook: the next event loads the library again.
void NBLResetPowerLogForTesting();

}  // namespace nearbeld

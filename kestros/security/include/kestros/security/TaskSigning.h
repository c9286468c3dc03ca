#pragma once

// The code-signing identity of a running process, as a task object made from its audit token
// gives it: the process is named by pid and start time together, so a pid that was reused after
// the process ended does not pass for it.

#include <cstdint>
#include <optional>
#include <string>

namespace kestros::security {

// The signing identifier of the process's executable when its signature validates against the
// device's trusted authorities (an ad-hoc signature names whatever its maker chose, so it counts
// as none); none for an unsigned or modified executable or a process that has gone. startTime is
// the audit token's pid version (clock ticks since boot); 0 skips that check.
std::optional<std::string> signingIdentifierOfProcess(int pid, uint64_t startTime);

}  // namespace kestros::security

#pragma once

// The client side of the shell's routine ports, for other programs: a cached send right per port
// (looked up again once the shell's port died) and one call per routine.

#include <optional>
#include <string>
#include <vector>

#include "kestros/wlx/WLXSMigCodec.h"

namespace kestros::wlx {

// The cached send right to a named port, looked up again when the cached one is dead or gone; 0
// when nobody serves the name. Serialised on one process-wide mutex.
mach::mach_port_t WLXSLookUpServicePort(const char* serviceName);
// Tests: forgets every cached right.
void WLXSResetPortCacheForTests();

struct WLXSRoutineResult {
    mach::kern_return_t code = mach::KERN_FAILURE;  // transport error, -30x, or the routine's code
    std::vector<MigValue> results;
};

// Sends routine `id` with the arguments to the named port and waits for its reply.
WLXSRoutineResult WLXSCallRoutine(const char* serviceName, mach::mach_msg_id_t id,
                                  const std::vector<MigValue>& arguments, const std::vector<MigType>& resultTypes);

// Routine 1000000 on the watchdog port: 1 while the shell's main thread answers.
std::optional<int32_t> WLXSWatchdogPing();

struct WLXSBatteryUsageTimes {
    float usageSeconds = 0;
    float standbySeconds = 0;
    bool trusted = false;
    bool chargedPartially = false;
};
// Routine 2000045 on the services port.
std::optional<WLXSBatteryUsageTimes> LDGetBatteryUsageTimesInSeconds();

// Routine 2000002: the frontmost application's identifier.
std::optional<std::string> LDFrontmostApplicationDisplayIdentifier();

}  // namespace kestros::wlx

#pragma once

// Power-management assertions: a holder keeps the system from (or lets it go into) a power
// state while the assertion lives. The power controller is simulated in process, so the
// assertions are kept in a process-wide table that the simulator and tests read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::device {

inline constexpr char kPowerAssertionEnableIdleSleep[] = "EnableIdleSleep";
inline constexpr char kPowerAssertionNoIdleSleep[] = "NoIdleSleepAssertion";
inline constexpr int kPowerAssertionLevelOn = 255;
inline constexpr int kPowerAssertionLevelOff = 0;

struct PowerAssertionInfo {
    uint32_t id = 0;
    std::string type;
    int level = 0;
    std::string name;
    // Free text for whoever lists the assertions: why it is held.
    std::string details;
};

// Errors: kPowerErrorBadArgument for an empty type or name or a level other than 0 and 255.
Result<uint32_t> createPowerAssertion(const std::string& type, int level, const std::string& name,
                                      const std::string& details = {});
// Releasing an unknown or released assertion: kPowerErrorNotRegistered.
Status releasePowerAssertion(uint32_t id);
// The live assertions, oldest first.
std::vector<PowerAssertionInfo> powerAssertions();
// Whether an assertion of the type at level 255 is held.
bool isPowerAssertionHeld(const std::string& type);
void resetPowerAssertionsForTests();

}  // namespace kestros::device

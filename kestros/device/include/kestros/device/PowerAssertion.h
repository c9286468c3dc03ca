#pragma once

// Power-management assertions: a holder keeps the system from (or lets it go into) a power
// state while the assertion lives. The power controller is simulated in process, so the
// assertions are kept in a process-wide table that the simulator and tests read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::plist {
class Value;
}

namespace kestros::device {

inline constexpr char kPowerAssertionEnableIdleSleep[] = "EnableIdleSleep";
inline constexpr char kPowerAssertionNoIdleSleep[] = "NoIdleSleepAssertion";
inline constexpr int kPowerAssertionLevelOn = 255;
inline constexpr int kPowerAssertionLevelOff = 0;

// Assertion types of the property form, and its keys.
inline constexpr char kPowerAssertionPreventUserIdleSystemSleep[] = "PreventUserIdleSystemSleep";
inline constexpr char kPowerAssertionBackgroundTask[] = "BackgroundTask";
inline constexpr char kPowerAssertTypeKey[] = "AssertType";
inline constexpr char kPowerAssertLevelKey[] = "AssertLevel";
inline constexpr char kPowerAssertNameKey[] = "AssertName";
inline constexpr char kPowerAssertTimeoutSecondsKey[] = "TimeoutSeconds";
inline constexpr char kPowerAssertTimeoutActionKey[] = "TimeoutAction";
// What the platform does when a timed assertion runs out: turn it off (level 0) or release it.
inline constexpr char kPowerAssertTimeoutActionTurnOff[] = "TimeoutActionTurnOff";
inline constexpr char kPowerAssertTimeoutActionRelease[] = "TimeoutActionRelease";

struct PowerAssertionInfo {
    uint32_t id = 0;
    std::string type;
    int level = 0;
    std::string name;
    // Free text for whoever lists the assertions: why it is held.
    std::string details;
    // A timeout (0: none) counts from the last raise to 255; when it has run out on the platform
    // clock the assertion reads as turned off (or is gone, for the release action).
    int64_t timeoutSeconds = 0;
    std::string timeoutAction;
    int64_t raisedAtNanoseconds = 0;  // monotonic
};

// Errors: kPowerErrorBadArgument for an empty type or name or a level other than 0 and 255.
Result<uint32_t> createPowerAssertion(const std::string& type, int level, const std::string& name,
                                      const std::string& details = {});
// The property form: a dictionary with "AssertType" and "AssertName" (strings), "AssertLevel"
// (0 or 255; 255 when absent), optional "TimeoutSeconds" (a non-negative number) and "TimeoutAction"
// ("TimeoutActionTurnOff" unless given). Errors: kPowerErrorBadArgument.
Result<uint32_t> createPowerAssertionWithProperties(const plist::Value& properties);
// Changes "AssertLevel" or "TimeoutSeconds" (renewed from now) or "TimeoutAction" of a live
// assertion; a raise to 255 restarts its timeout. Unknown id: kPowerErrorNotRegistered; other keys
// or bad values: kPowerErrorBadArgument.
Status setPowerAssertionProperty(uint32_t id, std::string_view key, const plist::Value& value);
// The live assertion, with its timeout applied; none when unknown.
std::optional<PowerAssertionInfo> powerAssertion(uint32_t id);
// Releasing an unknown or released assertion: kPowerErrorNotRegistered.
Status releasePowerAssertion(uint32_t id);
// The live assertions, oldest first.
std::vector<PowerAssertionInfo> powerAssertions();
// Whether an assertion of the type at level 255 is held.
bool isPowerAssertionHeld(const std::string& type);
void resetPowerAssertionsForTests();
// Tests: the next `count` creations from properties fail (kPowerErrorBadArgument), as a platform
// out of assertions would answer. A test reset clears it.
void failPowerAssertionCreationsForTests(int count);

// What the system can do in its present power state. A full wake has CPU, video, audio, network
// and disk; a dark wake (awake with the display off) has CPU, network and disk and lets
// background tasks run. The simulator and tests set it; a test reset returns to a full wake.
enum SystemCapability : uint32_t {
    kSystemCapabilityCPU = 0x01,
    kSystemCapabilityVideo = 0x02,
    kSystemCapabilityAudio = 0x04,
    kSystemCapabilityNetwork = 0x08,
    kSystemCapabilityDisk = 0x10,
    kSystemCapabilityBackgroundTask = 0x40,
};
inline constexpr uint32_t kSystemCapabilitiesFullWake = kSystemCapabilityCPU | kSystemCapabilityVideo |
                                                        kSystemCapabilityAudio | kSystemCapabilityNetwork |
                                                        kSystemCapabilityDisk;
inline constexpr uint32_t kSystemCapabilitiesDarkWake =
    kSystemCapabilityCPU | kSystemCapabilityNetwork | kSystemCapabilityDisk | kSystemCapabilityBackgroundTask;
uint32_t currentSystemCapabilities();
void setCurrentSystemCapabilities(uint32_t capabilities);
inline bool systemCapabilitiesAllowBackgroundTask(uint32_t capabilities) {
    return (capabilities & kSystemCapabilityBackgroundTask) != 0;
}

}  // namespace kestros::device

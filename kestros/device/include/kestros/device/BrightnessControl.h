#pragma once

// The display's ambient-light brightness control as its clients see it: a table of properties
// under the control's own keys. The control is simulated. Its measurement windows ("WndCoordinates")
// come from the device's configuration file (written by the simulator before the programs start;
// absent: the control reports no windows); what clients write ("WndLeakageTimestamp",
// "WndBrightness") is kept and published under the device root, where another process reads it.

#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

// The control's configuration: a dictionary whose "WndCoordinates" is what the control reports.
inline constexpr char kBrightnessControlConfigurationPath[] = "/Library/Kestros/BrightnessControl.plist";
// What clients wrote, rewritten atomically at each write.
inline constexpr char kBrightnessControlStatePath[] = "/var/run/kestros/brightnesscontrol.plist";

inline constexpr char kBrightnessControlWindowCoordinatesKey[] = "WndCoordinates";

class BrightnessControlClient {
public:
    // The property's value: a written one, else the configuration's; none when neither has it.
    std::optional<plist::Value> copyProperty(const std::string& key) const;
    // False for an empty key.
    bool setProperty(const std::string& key, const plist::Value& value);
};

// Every property write since start (or the last reset), oldest first.
std::vector<std::pair<std::string, plist::Value>> brightnessControlWrites();
void resetBrightnessControlForTests();

// The properties another process wrote, as published under the current device root.
Result<plist::Value> readPublishedBrightnessControlState();

}  // namespace kestros::device

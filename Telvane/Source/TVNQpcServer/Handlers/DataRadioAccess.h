#pragma once
// The radio-module operations the packet-data, data-plan and erase requests use that the radio
// module does not offer yet. Each answers as the module of a device without a baseband does: it
// logs that the operation is not supported and queries answer true (none for dictionaries).
// Every caller gates these calls on model bits this device does not report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

namespace dataradio {
bool isFastDormancySupportEnabled();
bool getCellularDataIsEnabledByUser();
bool getCellularDataIsEnabled();
void setCellularDataIsEnabled(bool enabled, bool persist);
void enableFastDormancySupport(bool enabled, bool persist);
void forceFastDormancyAfterDelay();
std::vector<std::string> getSubscriberID();
bool hasCellularDataBeenUsedForSubscriberIDs(const std::vector<std::string>& ids);
std::optional<kestros::plist::Value> copyCellularDataPlanDeviceInfo();
void resetNetworkSettings(kestros::dispatch::Group& group);
}  // namespace dataradio

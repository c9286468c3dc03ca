#pragma once
// Events the data contexts fire on the daemon's event bus.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QRM/Modules/Data/QRMPacketAddress.h"
#include "Telvane/Source/Events/EventLogger.h"

// Interface names; the bus prints them as "{en0}".
using InterfaceNameList = std::vector<std::string>;

namespace event::data {
// PDP index, the interface's IPv6 address.
inline EventLogger<int32_t, const QRMPacketAddress&> IPv6ServiceUp{"IPv6ServiceUp"};
// Whether the default path runs over Wi-Fi, and the default path's interface.
inline EventLogger<bool, const std::vector<std::string>&> dataWifiAvailable{"dataWifiAvailable"};
}  // namespace event::data

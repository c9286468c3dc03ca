#pragma once
// Events the data contexts fire on the daemon's event bus.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Telvane/Source/Events/EventLogger.h"

// Interface names as the events print them: "{en0}".
struct InterfaceNameList {
    std::vector<std::string> names;
    bool operator==(const InterfaceNameList&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const InterfaceNameList& list) {
    out << "{";
    for (size_t i = 0; i < list.names.size(); ++i) out << (i ? "," : "") << list.names[i];
    return out << "}";
}

namespace event::data {
// PDP index, the interface's IPv6 address.
inline EventLogger<int32_t, std::string> IPv6ServiceUp{"IPv6ServiceUp"};
// Whether the default path runs over Wi-Fi, and the default path's interface.
inline EventLogger<bool, InterfaceNameList> dataWifiAvailable{"dataWifiAvailable"};
}  // namespace event::data

#pragma once
// The event-bus events of the Wi-Fi data path.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Telvane/Source/Events/EventLogger.h"

// A P-CSCF list as the event bus prints it.
struct ProxyAddressList {
    std::vector<std::string> addresses;
};
inline std::ostream& operator<<(std::ostream& out, const ProxyAddressList& list) {
    out << "[";
    for (size_t i = 0; i < list.addresses.size(); ++i) out << (i ? ", " : "") << list.addresses[i];
    return out << "]";
}

namespace event::data {
// P-CSCF list, connection-type mask of the settings' connections, context type.
inline EventLogger<ProxyAddressList, uint32_t, int32_t> proxyUpdate{"proxyUpdate"};
// True: low power cannot keep the tunnel, IMS should de-register.
inline EventLogger<bool> controlServiceOnLowPowerModeTransistion{"controlServiceOnLowPowerModeTransistion"};
// A keep-alive is due on the context.
inline EventLogger<int32_t> TechKeepAlive{"TechKeepAlive"};
// Whether the Wi-Fi interface stays usable while the device sleeps, and its name.
inline EventLogger<bool, std::string> wakeOnWifiChanged{"wakeOnWifiChanged"};
}  // namespace event::data

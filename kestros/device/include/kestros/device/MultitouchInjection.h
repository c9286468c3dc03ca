#pragma once

// Lets another program put contacts on the simulated touch surface of a running program, as the
// controller would report them: the program starts the service, and an entitled client (a test,
// `kestrosctl multitouch`) sends it contact updates over QPC. Each update reaches the program's
// contact callbacks through simulator::deliverContact (Multitouch.h).
//
// Protocol on the named service: one dictionary per request, answered with {"ok": true} once the
// update was handed to the surface, or {"error": text} (nothing is delivered then). Only a peer
// whose entitlement kContactInjectionEntitlement is true is served; others are answered
// "not entitled" and logged.
//   {"kind": "contact", "stage": integer 0-255 (1-4: down), "x": 0-1 (left to right),
//    "y": 0-1 (bottom to top), "pressure": 0-10000, "delay": seconds before it, 0-10 (optional)}

#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::device::multitouch {

inline constexpr const char* kContactInjectionServiceName = "com.quillon.kestros.device.multitouch-injection";
inline constexpr const char* kContactInjectionEntitlement = "com.quillon.kestros.device.multitouch-injection";

// "<bundle identifier>.multitouch-injection"; empty for an identifier that cannot name a service
// (letters, digits, '.', '-' and '_' only, 1-180 bytes, not starting with '.').
std::string contactInjectionServiceName(std::string_view bundleIdentifier);

class ContactInjectionService {
public:
    // Listens on the name (kContactInjectionServiceName when empty). A second call while running
    // does nothing.
    static Status start(const std::string& serviceName = {});
    static void stop();
    static bool isRunning();
    static std::string serviceName();
};

}  // namespace kestros::device::multitouch

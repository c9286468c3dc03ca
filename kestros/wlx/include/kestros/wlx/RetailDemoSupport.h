#pragma once

// The retail-demo support library, as the shell uses it: the demo host's connection (one event per
// call about what the shell is showing) and the device command object that resets the demo data.
// Both reach the retail-demo daemon as distributed notifications, so the daemon (or a test) sees
// them as another process would.

#include <optional>
#include <string>

namespace kestros::retaildemo {

// User information {"event": name, "argument": string (only for events that carry one)}.
inline constexpr const char* kRetailDemoShellEventNotification = "com.quillon.retaildemo.shellEvent";
// The daemon puts the demo's own data (photos, messages, health samples…) back to its defaults.
inline constexpr const char* kRetailDemoResetStoreDemoDataNotification = "com.quillon.retaildemo.resetStoreDemoData";

// The device runs as a store demonstration unit: the "StoreDemoMode" boolean of the preference
// domain "com.quillon.retaildemo" (set when the unit is enrolled as a demo; absent otherwise).
inline constexpr const char* kRetailDemoPreferencesDomain = "com.quillon.retaildemo";
inline constexpr const char* kRetailDemoStoreDemoModeKey = "StoreDemoMode";
bool isStoreDemoMode();
// A test forces the answer (none: read the preference again).
void setStoreDemoModeForTesting(std::optional<bool> on);

class RetailDemoConnection {
public:
    static RetailDemoConnection& sharedConnection();
    // Delivery failures are not seen by the caller (the host may not run).
    void sendEvent(const std::string& event, const std::optional<std::string>& argument = std::nullopt);
};

class RetailDemoDeviceCommands {
public:
    void resetStoreDemoData();
};

}  // namespace kestros::retaildemo

#pragma once

// The external-accessory manager: the accessories connected to the device's connector (chargers,
// docks), each with its dock type, and the connect and disconnect notifications it posts on the
// process's default notification centre once a client registered for local notifications. The
// simulator and tests attach and detach accessories.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestros::device {

inline constexpr const char* kExternalAccessoryDidConnectNotification = "EAAccessoryDidConnectNotification";
inline constexpr const char* kExternalAccessoryDidDisconnectNotification = "EAAccessoryDidDisconnectNotification";
// The user-info key of the accessory's dock type in both notifications.
inline constexpr const char* kExternalAccessoryDockTypeKey = "EAAccessoryDockType";

struct ExternalAccessory {
    uint64_t connectionID = 0;
    std::string name;
    std::string dockType;
};

class ExternalAccessoryManager {
public:
    static ExternalAccessoryManager& shared();

    void registerForLocalNotifications();
    bool isRegisteredForLocalNotifications() const;
    // In the order they were connected.
    std::vector<ExternalAccessory> connectedAccessories() const;

    // --- the simulator's side ---
    uint64_t connectAccessory(std::string name, std::string dockType);
    void disconnectAccessory(uint64_t connectionID);

private:
    ExternalAccessoryManager() = default;
    mutable std::mutex m_;
    bool registered_ = false;
    uint64_t nextID_ = 1;
    std::vector<ExternalAccessory> accessories_;
};

}  // namespace kestros::device

#pragma once
// A client of the platform's Wi-Fi manager. While a program holds one, the Wi-Fi link stays up
// for it (the relay-calling keep-alive holds one); the simulated manager counts the clients so
// that tests and the device simulator can see who keeps the link.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::net {

class WiFiManagerClient {
public:
    // kind 0: a normal client, 1: a plain client. Answers null for an unknown kind.
    static std::shared_ptr<WiFiManagerClient> create(int32_t kind, std::string owner = {});
    ~WiFiManagerClient();
    WiFiManagerClient(const WiFiManagerClient&) = delete;
    WiFiManagerClient& operator=(const WiFiManagerClient&) = delete;

    int32_t kind() const { return kind_; }
    const std::string& owner() const { return owner_; }

    // Clients alive in this process.
    static size_t activeClients();

    // The Wi-Fi devices attached now (interface names, sorted). The simulated manager keeps them
    // in the device root, so every process of the device sees the same list.
    std::vector<std::string> copyDevices() const;
    // Called on the scheduled queue with (interface, attached) for every change after schedule().
    void setDeviceAttachmentCallback(std::function<void(const std::string& interface, bool attached)> callback);
    void schedule(dispatch::QueuePtr queue);
    void unschedule();
    // Wake on wireless for the device; false for an unknown device.
    bool setWakeOnWireless(const std::string& interface, bool enabled);
    static bool isWakeOnWirelessEnabled(const std::string& interface);

    // The manager's own settings ("WakeMode", "DisassociationInterval", "LPASEnabled", ...),
    // kept for the whole device; false when the key is empty or the store cannot be written.
    bool setProperty(const std::string& key, const plist::Value& value);
    static std::optional<plist::Value> property(const std::string& key);

    // The simulator's control (tests, `kestrosctl wifi up|down IFACE`).
    static bool setDeviceAttached(const std::string& interface, bool attached);

    // The network the device is associated with (its name), none when it has joined none or is
    // not attached.
    std::optional<std::string> copyCurrentNetwork(const std::string& interface) const;
    // The simulator's control: joins the device to a network, or leaves it with none.
    static bool setCurrentNetwork(const std::string& interface, const std::optional<std::string>& network);

    // The client's type: 0 normal (the Wi-Fi time-out applies), 1 background and 2 foreground use
    // (the time-out is off while this client lives). False (and unchanged) for another value.
    bool setType(int32_t type);
    int32_t type() const;
    // Whether some client in this process holds the time-out off.
    static bool isWiFiTimeoutDisabled();

    // Device clients and manager events. Scheduling on a run loop delivers the manager's and its
    // device clients' callbacks there (the main run loop: on the main queue, which it drains);
    // until then, and after unscheduling, events are dropped.
    void scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode);
    void unscheduleFromRunLoop();
    // Each registration replaces the previous one; an empty function unregisters.
    void setServerRestartCallback(std::function<void()> callback);
    void setWakeOnWirelessStateCallback(std::function<void(uint8_t state)> callback);
    void setDeviceClientAttachmentCallback(std::function<void(const WiFiDeviceClientPtr& device)> callback);
    // A client for each attached device, in the order of copyDevices().
    std::vector<WiFiDeviceClientPtr> copyDeviceClients() const;
    bool isPowered() const;

private:
    WiFiManagerClient(int32_t kind, std::string owner);
    void refresh();
    int32_t kind_;
    std::string owner_;
    int32_t type_ = 0;
    mutable std::mutex mutex_;
    std::function<void(const std::string&, bool)> callback_;
    dispatch::QueuePtr queue_;
    int token_ = -1;
    std::vector<std::string> known_;
    std::shared_ptr<WiFiSchedule> schedule_;
};

}  // namespace kestros::net

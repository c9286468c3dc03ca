#pragma once
// The device side of the Wi-Fi manager client: one client per Wi-Fi device (interface) with its
// power, current network, event callbacks and driver coexistence parameters; the network object
// the device reports; and the simulator that scripts the device for tests and the device
// simulator. Callbacks arrive on the queue the owning manager client is scheduled on (the main
// queue for a client scheduled on the main run loop), never while the manager is unscheduled.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::net {

// Operating band of a network.
enum class WiFiBand : int32_t { Unknown = 0, Band2GHz = 1, Band5GHz = 2 };

// What a device reports of the network it is associated with. Properties are the device's own
// dictionary ("BSSID", "AP_MODE", "CHANNEL", "SSID_STR", "RSSI", "SNR", ...).
struct WiFiNetworkInfo {
    plist::Value properties = plist::Value::dictionary({});
    WiFiBand band = WiFiBand::Unknown;
    bool captive = false;
    bool personalHotspot = false;
};

class WiFiNetwork {
public:
    explicit WiFiNetwork(WiFiNetworkInfo info) : info_(std::move(info)) {}
    // The property of that key, none when absent.
    const plist::Value* property(std::string_view key) const { return info_.properties.get(key); }
    std::optional<std::string> ssid() const { return info_.properties.getString("SSID_STR"); }
    // The channel number, none when the network reports no channel.
    std::optional<int32_t> channel() const;
    WiFiBand band() const { return info_.band; }
    bool isCaptive() const { return info_.captive; }
    bool isPersonalHotspot() const { return info_.personalHotspot; }

private:
    WiFiNetworkInfo info_;
};
using WiFiNetworkPtr = std::shared_ptr<const WiFiNetwork>;

struct WiFiSchedule;

class WiFiDeviceClient : public std::enable_shared_from_this<WiFiDeviceClient> {
public:
    using DictionaryCallback = std::function<void(const plist::Value&)>;
    using PowerCallback = std::function<void(bool)>;

    ~WiFiDeviceClient();
    WiFiDeviceClient(const WiFiDeviceClient&) = delete;
    WiFiDeviceClient& operator=(const WiFiDeviceClient&) = delete;

    const std::string& interfaceName() const { return interface_; }
    bool isPowered() const;
    // The network the device is associated with now, none when it has joined none.
    WiFiNetworkPtr copyCurrentNetwork() const;

    // Each registration replaces the previous one; an empty function unregisters. A block already
    // queued for a callback that is unregistered before it runs is dropped.
    void setLinkQualityCallback(DictionaryCallback callback);
    void setExtendedLinkCallback(DictionaryCallback callback);
    void setPowerCallback(PowerCallback callback);
    void setDeviceAvailableCallback(DictionaryCallback callback);
    void setHostedAccessPointCallback(DictionaryCallback callback);
    bool hasLinkQualityCallback() const;
    bool hasExtendedLinkCallback() const;
    bool hasDeviceAvailableCallback() const;
    bool hasHostedAccessPointCallback() const;
    bool hasPowerCallback() const;
    // Called once when the device is detached from the manager (the device object stays valid but
    // hears nothing more from the device).
    void setRemovalCallback(std::function<void()> callback);

    // A driver coexistence parameter. The simulated driver records every write, in order, in the
    // device root so that a tool in another process can read it back. False when it cannot.
    bool setCoexistenceParameter(const std::string& key, const plist::Value& value);

private:
    friend class WiFiManagerClient;
    friend class WiFiSimulator;
    friend struct WiFiDeviceClientFactory;
    WiFiDeviceClient(std::string interface, std::shared_ptr<WiFiSchedule> schedule)
        : interface_(std::move(interface)), schedule_(std::move(schedule)) {}

    enum class Event { LinkQuality, ExtendedLink, Power, DeviceAvailable, HostedAccessPoint, Removal };
    void deliver(Event event, plist::Value payload);

    std::string interface_;
    std::shared_ptr<WiFiSchedule> schedule_;
    mutable std::mutex mutex_;
    DictionaryCallback linkQuality_, extendedLink_, deviceAvailable_, hostedAccessPoint_;
    PowerCallback power_;
    std::function<void()> removal_;
};
using WiFiDeviceClientPtr = std::shared_ptr<WiFiDeviceClient>;

// The simulated Wi-Fi manager and devices (tests, the device simulator's tool). The state is the
// device's, shared by every process under the device root; every post reaches the live clients of
// the named device (or every manager client) in every process, on their scheduled queue.
class WiFiSimulator {
public:
    // Attaches the device (it joins the manager's device list) and tells every scheduled manager
    // client with an attachment callback.
    static bool attachDevice(const std::string& interface);
    // Detaches the device (it leaves the device list) and tells the removal callback of every
    // device client of it.
    static bool detachDevice(const std::string& interface);
    static void setManagerPowered(bool powered);
    static bool isManagerPowered();
    static void setDevicePowered(const std::string& interface, bool powered);
    // Joins the device to a network, or leaves it with none.
    static void setNetwork(const std::string& interface, std::optional<WiFiNetworkInfo> network);

    static void postServerRestart();
    static void postWakeOnWirelessState(uint8_t state);
    static void postLinkQuality(const std::string& interface, const plist::Value& report);
    static void postExtendedLink(const std::string& interface, const plist::Value& event);
    static void postPower(const std::string& interface, bool powered);
    static void postDeviceAvailable(const std::string& interface, const plist::Value& info);
    static void postHostedAccessPoint(const std::string& interface, const plist::Value& info);

    // A post by name, for the tool: "restart", "wake" (payload the state), "attach", "detach", "lqm", "link",
    // "power" (payload the flag), "available", "hostap". False for an unknown kind or device name.
    static bool postEventNamed(const std::string& kind, const std::string& interface, const plist::Value& payload);

    // The coexistence parameters written to the device, oldest first (from the device root; the
    // last 1024).
    static std::vector<std::pair<std::string, plist::Value>> coexistenceWrites(const std::string& interface);
    static void clearCoexistenceWrites(const std::string& interface);
};

}  // namespace kestros::net

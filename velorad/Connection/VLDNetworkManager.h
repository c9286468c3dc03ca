#pragma once

// The session's view of the network: the switch of the Wi-Fi time-out while a connection can use
// Wi-Fi directly, and the technology a connected stream runs over. It watches no network of its
// own, so its delegate is never called.

#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "velorad/Session/VLDConnectionType.h"

namespace kestros::net {
class OutputStream;
}

class VLDNetworkManager;
class VLDWiFiManagerClient;

class VLDNetworkManagerDelegate {
public:
    virtual ~VLDNetworkManagerDelegate() = default;
    virtual void networkManagerNonWWANDidBecomeAvailable(VLDNetworkManager* manager) = 0;
    virtual void networkManagerLostNonWWANConnectivity(VLDNetworkManager* manager) = 0;
};

class VLDNetworkManager {
public:
    VLDNetworkManager();
    ~VLDNetworkManager();

    void startMonitoringNetworkForHost(const std::string& host, const kestros::dispatch::QueuePtr& queue);
    void stopMonitoringNetwork();
    void forceFastDormancy();
    void enableWiFiTimeout();
    void disableWiFiTimeout();

    std::weak_ptr<VLDNetworkManagerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<VLDNetworkManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Never made by this manager: none.
    std::shared_ptr<VLDWiFiManagerClient> _wiFiManagerClient() const { return wiFiManagerClient_; }

    // Whether the interface's current media is IEEE 802.11; false for none or an unknown name.
    static bool _ifnameIsWiFi(const char* name);
    // Cellular (2000) when the stream says so, Wi-Fi (1000) for a Wi-Fi interface, else unknown.
    static std::shared_ptr<VLDConnectionType> connectionTypeForStream(const kestros::net::OutputStream& stream,
                                                                      const std::optional<std::string>& interfaceName);

private:
    std::weak_ptr<VLDNetworkManagerDelegate> delegate_;
    std::shared_ptr<VLDWiFiManagerClient> wiFiManagerClient_;
};

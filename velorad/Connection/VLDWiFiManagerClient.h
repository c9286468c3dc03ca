#pragma once

// One client of the platform's Wi-Fi manager: whether Wi-Fi is associated with a network, and the
// switch of the Wi-Fi time-out (client type 0: the time-out applies, 1: it is off).

#include <cstdint>
#include <memory>

namespace kestros::net {
class WiFiManagerClient;
}

class VLDWiFiManagerClient {
public:
    VLDWiFiManagerClient();
    ~VLDWiFiManagerClient();
    VLDWiFiManagerClient(const VLDWiFiManagerClient&) = delete;
    VLDWiFiManagerClient& operator=(const VLDWiFiManagerClient&) = delete;

    void enableWiFiTimeout();
    void disableWiFiTimeout();
    bool hasAssociatedNetwork();

    int32_t type() const { return type_; }
    // Made on first use with client type 0.
    const std::shared_ptr<kestros::net::WiFiManagerClient>& _primitiveWiFiManagerClient();
    void _setWiFiManagerClientType(int32_t type);

private:
    int32_t type_ = 0;
    std::shared_ptr<kestros::net::WiFiManagerClient> primitiveWiFiManagerClient_;
};

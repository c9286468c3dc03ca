/*
 * Makes one Wi-Fi manager client on first need and shares it between the time-out switch and the
 * network query. The remembered type decides whether a switch has to reach the client at all.
 */
#include "velorad/Connection/VLDWiFiManagerClient.h"

#include "kestros/af/AFLog.h"
#include "kestros/net/WiFiManagerClient.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

VLDWiFiManagerClient::VLDWiFiManagerClient() = default;

VLDWiFiManagerClient::~VLDWiFiManagerClient() = default;

const std::shared_ptr<kestros::net::WiFiManagerClient>& VLDWiFiManagerClient::_primitiveWiFiManagerClient() {
    // A null result is not remembered as a failure: the next call finds the pointer still empty
    // and tries again.
    if (!primitiveWiFiManagerClient_) {
        type_ = 0;
        primitiveWiFiManagerClient_ = kestros::net::WiFiManagerClient::create(0, "velorad");
    }
    return primitiveWiFiManagerClient_;
}

void VLDWiFiManagerClient::_setWiFiManagerClientType(int32_t type) {
    // The type starts at 0, so enableWiFiTimeout() as the very first call returns here without
    // making a client.
    if (type == type_) return;
    AFLog(6, AFLogContext::Connection, "{} {}", __func__, type);
    // The client is made first: making it resets the type.
    const auto& client = _primitiveWiFiManagerClient();
    type_ = type;
    if (client) client->setType(type);
}

void VLDWiFiManagerClient::enableWiFiTimeout() { _setWiFiManagerClientType(0); }

void VLDWiFiManagerClient::disableWiFiTimeout() { _setWiFiManagerClientType(1); }

bool VLDWiFiManagerClient::hasAssociatedNetwork() {
    const auto& client = _primitiveWiFiManagerClient();
    if (!client) return false;
    const auto devices = client->copyDevices();
    if (devices.empty()) return false;
    // Only the first device in the list is asked.
    return client->copyCurrentNetwork(devices.front()).has_value();
}

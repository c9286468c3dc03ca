/*
 * Classifies a connected stream as cellular, Wi-Fi or unknown, and forwards the Wi-Fi time-out
 * switch to a client object when there is one. The monitoring and dormancy calls do nothing.
 */
#include "velorad/Connection/VLDNetworkManager.h"

#include <cstdio>

#include "kestros/net/Interfaces.h"
#include "kestros/net/StreamTask.h"
#include "velorad/Connection/VLDWiFiManagerClient.h"

VLDNetworkManager::VLDNetworkManager() = default;

VLDNetworkManager::~VLDNetworkManager() = default;

void VLDNetworkManager::startMonitoringNetworkForHost(const std::string&, const kestros::dispatch::QueuePtr&) {}

void VLDNetworkManager::stopMonitoringNetwork() {}

void VLDNetworkManager::forceFastDormancy() {}

void VLDNetworkManager::enableWiFiTimeout() {
    if (wiFiManagerClient_) wiFiManagerClient_->enableWiFiTimeout();
}

void VLDNetworkManager::disableWiFiTimeout() {
    if (auto client = _wiFiManagerClient()) client->disableWiFiTimeout();
}

bool VLDNetworkManager::_ifnameIsWiFi(const char* name) {
    if (!name) return false;
    // The media request carries the name in a 16-byte field.
    char field[16] = {};
    // Cuts the name to 15 characters and always ends it with a null, so a longer name cannot
    // overrun the field.
    std::snprintf(field, sizeof field, "%s", name);
    auto media = kestros::net::interfaceMediaStatus(field);
    // Only the type bits are compared; the other bits of the media word may vary on a Wi-Fi
    // interface. A failed query counts as not Wi-Fi.
    return media.ok() && (*media & kestros::net::kMediaTypeMask) == kestros::net::kMediaTypeIEEE80211;
}

std::shared_ptr<VLDConnectionType> VLDNetworkManager::connectionTypeForStream(
    const kestros::net::OutputStream& stream, const std::optional<std::string>& interfaceName) {
    // The stream's own answer comes first, so a cellular stream needs no interface query.
    if (stream.isCellular()) return VLDConnectionType::initWithTechnology(VLDConnectionType::kWWAN);
    if (interfaceName && _ifnameIsWiFi(interfaceName->c_str())) {
        return VLDConnectionType::initWithTechnology(VLDConnectionType::kWiFi);
    }
    return VLDConnectionType::initWithTechnology(VLDConnectionType::kUnknown);
}

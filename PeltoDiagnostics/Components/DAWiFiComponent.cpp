#include "PeltoDiagnostics/Components/DAWiFiComponent.h"

#include <mutex>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/WiFiManagerClient.h"

namespace diagnostics {

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

std::mutex gSourceMutex;
DAWiFiComponent::DeviceCountSource& deviceCountSource() {
    static DAWiFiComponent::DeviceCountSource source;
    return source;
}

std::optional<int64_t> managerDeviceCount() {
    auto client = kestros::net::WiFiManagerClient::create(0, "PeltoDiagnostics");
    if (!client) return std::nullopt;
    return static_cast<int64_t>(client->copyDevices().size());
}

}  // namespace

void DAWiFiComponent::setDeviceCountSource(DeviceCountSource source) {
    std::lock_guard lock(gSourceMutex);
    deviceCountSource() = std::move(source);
}

int64_t DAWiFiComponent::wifiDeviceCount() {
    DeviceCountSource source;
    {
        std::lock_guard lock(gSourceMutex);
        source = deviceCountSource();
    }
    auto count = source ? source() : managerDeviceCount();
    if (!count) {
        DALog(kDALogError, "Could not create the Wi-Fi manager client.");
        return -1;
    }
    return *count;
}

int64_t DAWiFiComponent::checkPresence() {
    const int64_t count = wifiDeviceCount();
    if (count >= 1) return kDAComponentPresent;
    if (count == 0) return kDAComponentNotFound;
    return kDAComponentNoCheck;
}

std::optional<Value> DAWiFiComponent::serialNumber() {
    auto v = kestros::device::copyAnswer("WirelessBoardSnum");
    if (!v) return std::nullopt;
    return v;
}

Value DAWiFiComponent::wifiAddress() { return kestros::device::copyAnswer("WiFiAddress").value_or(Value::null()); }

std::optional<Value> DAWiFiComponent::profile() {
    Dictionary own;
    own.set("wifiAddress", wifiAddress());
    return withBaseProfile(std::move(own));
}

}  // namespace diagnostics

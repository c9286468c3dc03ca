#pragma once
// Wi-Fi: present when the Wi-Fi manager reports at least one Wi-Fi device.
#include <functional>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Components/DAComponent.h"

namespace diagnostics {

class DAWiFiComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeWiFi; }
    // count >= 1: 0; 0: 900; the manager unreachable: -901.
    int64_t checkPresence() override;
    // The "WirelessBoardSnum" answer; none (no key) when absent.
    std::optional<kestros::plist::Value> serialNumber() override;
    std::optional<kestros::plist::Value> profile() override;

    // The number of Wi-Fi devices, -1 when the Wi-Fi manager cannot be reached.
    int64_t wifiDeviceCount();
    // "WiFiAddress" answer (null object when none).
    kestros::plist::Value wifiAddress();

    // How the manager is reached: answers the device count, none when no client can be made.
    using DeviceCountSource = std::function<std::optional<int64_t>()>;
    // An empty function restores the Wi-Fi manager client.
    static void setDeviceCountSource(DeviceCountSource source);
};

}  // namespace diagnostics

#pragma once

// The paired-device registry: the phones this device was paired with, which one is active, and the
// operating-system versions the pairing recorded. The registry lives in
// <root>/var/mobile/Library/DeviceRegistry/PairedDevices.plist:
//   {"devices": [{"pairingID": text, "name": text, "systemVersion": "2.2.0", "active": bool}],
//    "localSystemVersion": "2.2.0"}
// written by the pairing (and by tests and `kestrosctl`); an absent or broken file is an empty
// registry. Versions are encoded as 0xMMmmpp (2.2.0 = 0x20200).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::lks {

inline constexpr const char* kPairedDeviceRegistryPath = "/var/mobile/Library/DeviceRegistry/PairedDevices.plist";

struct PairedDevice {
    std::string pairingID;
    std::string name;
    uint32_t systemVersion = 0;
    bool active = false;
};

// "2.2" / "2.2.0" / "2.2.0.1" -> 0x20200; each component kept to 0-255; 0 for text that does not
// begin with a number.
uint32_t encodeSystemVersion(std::string_view version);

class PairedDeviceRegistry {
public:
    // Read at each call, so a pairing made by another process shows at once.
    static std::vector<PairedDevice> devices();
    static std::optional<PairedDevice> activePairedDevice();
    // This device's version as the pairing recorded it; the device's own product version when the
    // registry names none.
    static uint32_t localSystemVersion();

    static Status write(const std::vector<PairedDevice>& devices, std::optional<std::string> localSystemVersion = {});
};

}  // namespace kestros::lks

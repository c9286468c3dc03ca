#pragma once

// The UI toolkit's current device: the system's name and version and the name the wearer gave the
// device, from the device-information query.

#include <string>

namespace kestros::ui {

class Device {
public:
    static const Device& current();
    // "ProductName", else "Kestros".
    std::string systemName() const;
    // "ProductVersion".
    std::string systemVersion() const;
    // "UserAssignedDeviceName".
    std::string name() const;
};

}  // namespace kestros::ui

#pragma once

// One device a Bluetooth discovery scan reported.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace diagnostics {

class ZRBBluetoothDevice {
public:
    ZRBBluetoothDevice(std::string address, std::string name, std::string defaultName, uint32_t deviceType,
                       uint32_t deviceClass)
        : address_(std::move(address)),
          name_(std::move(name)),
          defaultName_(std::move(defaultName)),
          deviceType_(deviceType),
          deviceClass_(deviceClass) {}

    const std::string& address() const { return address_; }
    const std::string& name() const { return name_; }
    const std::string& defaultName() const { return defaultName_; }
    uint32_t deviceType() const { return deviceType_; }
    uint32_t deviceClass() const { return deviceClass_; }
    // "<ZRBBluetoothDevice: 0x...>: name defaultName [address]".
    std::string description() const;

private:
    std::string address_;
    std::string name_;
    std::string defaultName_;
    uint32_t deviceType_;
    uint32_t deviceClass_;
};

using ZRBBluetoothDevices = std::vector<std::shared_ptr<ZRBBluetoothDevice>>;

}  // namespace diagnostics

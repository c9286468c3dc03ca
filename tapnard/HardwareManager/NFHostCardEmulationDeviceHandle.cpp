#include "tapnard/HardwareManager/NFHostCardEmulationDeviceHandle.h"

#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

#define HANDLE_LOG(level, ...) NF_LOG_INSTANCE(NFLogUnit::HostCardEmulationDeviceHandle, (level), kClassName, __VA_ARGS__)

std::optional<std::vector<uint8_t>> NFHostCardEmulationDeviceHandle::readAPDU() {
    auto driver = this->driver();
    NFDataPtr data = driver ? driver->readFromHCEDevice(devHandle()) : nullptr;
    if (!data || data->length == 0 || !data->bytes) {
        HANDLE_LOG(4, "Failed to read APDU from remote device");
        return std::nullopt;
    }
    return std::vector<uint8_t>(data->bytes, data->bytes + data->length);
}

bool NFHostCardEmulationDeviceHandle::sendAPDU(const std::vector<uint8_t>& data) {
    auto driver = this->driver();
    if (!driver || !driver->sendToHCEDevice(devHandle(), data.data(), uint32_t(data.size()))) {
        HANDLE_LOG(3, "Failed to initiate send of data");
        return false;
    }
    return true;
}

}  // namespace tapnard

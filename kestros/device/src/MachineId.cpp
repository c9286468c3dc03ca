/*
 * Hands out the machine id as raw bytes, or an empty vector when no usable answer exists.
 */
#include "kestros/device/MachineId.h"

#include "kestros/device/DeviceInfo.h"

namespace kestros::device {

std::vector<uint8_t> copyMachineId() {
    auto answer = copyAnswer(kMachineIdKey);
    if (!answer || !answer->isData()) return {};
    const auto& bytes = answer->dataValue();
    // Too long is refused whole, never cut short.
    if (bytes.size() > kMaxMachineIdBytes) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace kestros::device

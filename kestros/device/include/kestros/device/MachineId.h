#pragma once
// The device's machine identifier: opaque bytes that name this device to its carrier, the
// "MachineID" data answer of the device information. The simulated device has none unless its
// DeviceInfo.plist (or a test) gives one, so callers must expect no bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestros::device {

inline constexpr const char* kMachineIdKey = "MachineID";
inline constexpr size_t kMaxMachineIdBytes = 64;

// Empty when there is no answer, the answer is not data, or it is longer than
// kMaxMachineIdBytes (an edited file must not grow whatever the identifier is appended to).
std::vector<uint8_t> copyMachineId();

}  // namespace kestros::device

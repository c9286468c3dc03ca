#pragma once

// The car's external display the device is connected to, when it is: its model and the
// identifiers of its screens. The simulator and tests connect and disconnect it. Thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace kestros::device {

struct CarExternalDevice {
    std::string modelName;
    std::vector<std::string> screenIDs;
};

std::optional<CarExternalDevice> currentCarExternalDevice();

// --- the simulator's side: none disconnects ---
void setCurrentCarExternalDevice(std::optional<CarExternalDevice> device);

}  // namespace kestros::device

// The paired-device list the registry reads from the device root: whatever the bytes, the names
// that come out are non-empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/security/PairedDeviceRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    for (const auto& name : kestros::security::registry::parseDevices(kestros::fuzz::text(data, size)))
        if (name.empty()) kestros::fuzz::fail("an empty device name");
    return 0;
}

// EAP and EAP-AKA packets from an entitlement challenge: decoded, printed and, when they decode,
// encoded again. Malformed packets give nothing.
#include <cstdint>
#include <vector>

#include "Telvane/Source/Entitlements/EapPayload.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvane::fuzz::FuzzDevice::instance();
    auto payload = EAP::deserialize(std::vector<uint8_t>(data, data + size));
    if (!payload) return 0;
    (void)payload->print();
    (void)payload->serialize();
    return 0;
}

// The controller's RF settings buffer comes from the controller's firmware. Whatever its bytes,
// the walk must stay inside the buffer and keep only records that fit.
#include "FuzzSupport.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"

using namespace kestros;
using namespace tapnard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // The driver reports the length in 16 bits.
    if (size > 0xFFFF) size = 0xFFFF;
    NFRFSettings settings;
    NFParseRFSettings(std::span<const uint8_t>(data, size), settings);
    size_t used = 0;
    for (const auto& [key, value] : settings) {
        if (key.size() != 6 || key.compare(0, 2, "0x") != 0) fuzz::fail("key not in 0x%04X form");
        if (value.size() > 255) fuzz::fail("value longer than a one-byte length");
        used += 3 + value.size();
    }
    if (used > size) fuzz::fail("records take more bytes than the buffer has");
    return 0;
}

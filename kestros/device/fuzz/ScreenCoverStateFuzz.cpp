// The screen-cover reading another program leaves in the broker's state: any 64-bit state decodes
// to a reading whose own state is the same (for a report) or none (no report yet), never a crash.

#include <algorithm>
#include <cstring>

#include "kestros/device/ScreenCover.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Eight bytes a state; a short last one is padded with zeros.
    for (size_t at = 0; at < size; at += 8) {
        uint64_t state = 0;
        std::memcpy(&state, data + at, std::min<size_t>(8, size - at));
        auto reading = device::ScreenCoverReading::fromState(state);
        if (reading.hasEvent != ((state & 1) != 0)) __builtin_trap();
        if (!reading.hasEvent && (reading.on || reading.state() != 0)) __builtin_trap();
        if (reading.hasEvent && reading.state() != state) __builtin_trap();
    }
    return 0;
}

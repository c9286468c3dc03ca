#pragma once
// Byte-buffer helpers of the loyalty exchange with terminals.
#include <cstdint>
#include <vector>

namespace tapnard {

// Appends `value` as two bytes, most significant first: how every status word goes to a terminal.
inline void nfc_appendInt16AsBigE(std::vector<uint8_t>& buffer, uint16_t value) {
    buffer.push_back(static_cast<uint8_t>(value >> 8));
    buffer.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace tapnard

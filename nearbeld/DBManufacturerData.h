#pragma once

// The split of a received manufacturer-data structure into its typed entries:
//   [company identifier: 2 bytes, LSB first] then entries [type][length byte][payload]
// where the low five bits of the length byte are the payload length and the high three an
// advertising-interval field kept as received. Each entry comes out as the company identifier,
// its type byte, its length byte and its payload. Every entry is bounded by the received bytes.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace nearbeld {

// Entry type to entry bytes; a later entry of one type replaces an earlier one. Malformed input
// ends the walk with a log line; what was read before it is kept.
std::map<int32_t, std::vector<uint8_t>> DBSplitManufacturerData(std::span<const uint8_t> data);

}  // namespace nearbeld

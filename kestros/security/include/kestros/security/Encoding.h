#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::security {

// Standard alphabet with padding; lineLength > 0 wraps lines with "\n" (PEM uses 64).
std::string base64Encode(std::span<const uint8_t> data, size_t lineLength = 0);
// Accepts padding and ignores ASCII whitespace; nullopt on any other character or bad length.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Lower-case hex.
std::string hexEncode(std::span<const uint8_t> data);
// Either case; nullopt on an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text);

}  // namespace kestros::security

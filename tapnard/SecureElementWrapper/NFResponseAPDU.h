#pragma once

// A response APDU from the secure element: the body followed by the status word SW1 SW2.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tapnard {

// The only status word the secure element wrapper accepts as success.
inline constexpr uint32_t kNFResponseStatusSuccess = 0x9000;
// The secure element is in restricted mode.
inline constexpr uint32_t kNFResponseStatusRestrictedMode = 0x66A5;

class NFResponseAPDU {
public:
    // Nothing when the buffer is shorter than the status word.
    static std::optional<NFResponseAPDU> responseWithData(std::span<const uint8_t> data) { return initWithData(data); }
    static std::optional<NFResponseAPDU> initWithData(std::span<const uint8_t> data);

    // SW1 in bits 15..8, SW2 in bits 7..0.
    uint32_t status() const { return status_; }
    // The whole response, status word included.
    const std::vector<uint8_t>& data() const { return data_; }
    // The body without the status word; empty when there is none.
    std::vector<uint8_t> response() const { return {data_.begin(), data_.end() - 2}; }

private:
    NFResponseAPDU() = default;

    uint32_t status_ = 0;
    std::vector<uint8_t> data_;
};

}  // namespace tapnard

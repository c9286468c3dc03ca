#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {

std::optional<NFResponseAPDU> NFResponseAPDU::initWithData(std::span<const uint8_t> d) {
    const size_t n = d.size();
    if (n < 2) return std::nullopt;
    NFResponseAPDU r;
    r.status_ = uint32_t(d[n - 2]) << 8 | d[n - 1];
    r.data_.assign(d.begin(), d.end());
    return r;
}

}  // namespace tapnard

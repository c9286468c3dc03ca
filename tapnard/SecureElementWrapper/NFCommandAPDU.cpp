#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"

namespace tapnard {

std::optional<NFCommandAPDU> NFCommandAPDU::initWithBytes(std::span<const uint8_t> b) {
    const size_t n = b.size();
    if (n < 5) return std::nullopt;
    NFCommandAPDU c;
    c.class_ = b[0];
    c.instruction_ = b[1];
    c.p1_ = b[2];
    c.p2_ = b[3];
    size_t lc = b[4];
    size_t header = 5;
    if (lc == 0) {
        if (n < 7) return std::nullopt;
        lc = size_t(b[5]) << 8 | b[6];
        header = 7;
    }
    if (header + lc > n) return std::nullopt;
    c.payloadLength_ = int32_t(lc);
    c.data_.assign(b.begin() + header, b.begin() + header + lc);

    const auto rest = b.subspan(header + lc);
    if (rest.size() == 3 && rest[0] == 0x00) {
        c.lengthExpected_ = int32_t(rest[1]) << 8 | rest[2];
    } else if (rest.size() >= 2) {
        // Further bytes after a two-byte Le are ignored.
        c.lengthExpected_ = int32_t(rest[0]) << 8 | rest[1];
    } else if (rest.size() == 1) {
        c.lengthExpected_ = rest[0] == 0x00 ? 256 : rest[0];
    }
    return c;
}

}  // namespace tapnard

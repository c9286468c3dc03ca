#include "Marionel/Generated/MRNProtoRuntime.h"

#include <cmath>

namespace marionel::proto {

namespace {
constexpr uint32_t kGolden = 2654435761u;
}

uint32_t hashInteger(uint64_t v) { return uint32_t(v) * kGolden; }

uint32_t hashReal(double x) {
    const double a = std::fabs(x);
    if (!std::isfinite(a)) return 0;
    const double i = std::floor(a + 0.5);
    const uint32_t whole = uint32_t(std::fmod(i, 4294967295.0)) * kGolden;
    const uint32_t fraction = uint32_t(int64_t((a - i) * 4294967295.0));
    return whole + fraction;
}

uint32_t hashBytes(std::span<const uint8_t> bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

}  // namespace marionel::proto

#pragma once

#include <cstdint>
#include <string_view>

namespace kestros::device::detail {

// 64-bit FNV-1a: small, stable across builds and machines, enough for naming (not security).
inline uint64_t fnv1a(std::string_view s, uint64_t seed = 0xcbf29ce484222325ULL) {
    uint64_t h = seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace kestros::device::detail

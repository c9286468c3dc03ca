/*
 * Hashes a byte string under a 16-byte key to a 64-bit value. The key seeds four words of state,
 * each eight-byte block is compressed into them, and the state is mixed further before its words
 * are folded into one. Blocks are read little-endian whatever the host, and no state outlives a
 * call.
 */
#include "meshold/Util/siphash.h"

#include <cstring>

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct State {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t siphash_2_4(const uint8_t key[16], const void* data, size_t length) {
    const uint64_t k0 = load64(key);
    const uint64_t k1 = load64(key + 8);
    State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
            k1 ^ 0x7465646279746573ull};
    const auto* in = static_cast<const uint8_t*>(data);
    size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) s.compress(load64(in + i));
    uint8_t last[8] = {};
    if (length > whole) memcpy(last, in + whole, length - whole);
    // The tail is at most 7 bytes, so this slot is free for the length's low byte: 10 bytes give
    // whole = 8, two tail bytes and a 10 here. Inputs that differ only in trailing zeros thus fill
    // different blocks.
    last[7] = uint8_t(length);
    s.compress(load64(last));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

#pragma once

#include <cstddef>
#include <cstdint>

// SipHash-2-4: two compression rounds, four finalisation rounds, 64-bit result.
uint64_t siphash_2_4(const uint8_t key[16], const void* data, size_t length);

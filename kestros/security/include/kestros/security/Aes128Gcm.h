#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

// AES-128-GCM with the caller's 12-byte IV and a 16-byte tag, for record formats that lay out
// ciphertext, tag and IV themselves.
namespace kestros::security {

constexpr size_t kAes128KeySize = 16;
constexpr size_t kAes128GcmIvSize = 12;
constexpr size_t kAes128GcmTagSize = 16;

struct Aes128GcmOutput {
    std::vector<uint8_t> ciphertext;
    std::array<uint8_t, kAes128GcmTagSize> tag{};
};

// errSecParam for a key that is not 16 bytes or an IV that is not 12 bytes.
Result<Aes128GcmOutput> aes128GcmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                         std::span<const uint8_t> plaintext, std::span<const uint8_t> aad = {});
// errSecAuthFailed when the ciphertext, tag, IV or associated data were altered; the tag is
// compared in constant time by the cipher.
Result<std::vector<uint8_t>> aes128GcmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                              std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag,
                                              std::span<const uint8_t> aad = {});

}  // namespace kestros::security

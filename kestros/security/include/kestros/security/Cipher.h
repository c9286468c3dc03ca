#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

// AES-256-GCM authenticated encryption with a 12-byte nonce and a 16-byte tag.
namespace kestros::security {

constexpr size_t kAesGcmKeySize = 32;
constexpr size_t kAesGcmNonceSize = 12;
constexpr size_t kAesGcmTagSize = 16;

struct SealedBox {
    std::array<uint8_t, kAesGcmNonceSize> nonce{};
    std::vector<uint8_t> ciphertext;
    std::array<uint8_t, kAesGcmTagSize> tag{};

    // nonce || ciphertext || tag, the stored form.
    std::vector<uint8_t> combined() const;
    // The inverse; errSecDecode when shorter than nonce + tag.
    static Result<SealedBox> fromCombined(std::span<const uint8_t> bytes);
};

// Seals with a fresh random nonce. errSecParam for a key that is not 32 bytes.
Result<SealedBox> aesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                             std::span<const uint8_t> associatedData = {});
// Seals with the caller's nonce: for known-answer checks only; never reuse a nonce under a key.
Result<SealedBox> aesGcmSealWithNonce(std::span<const uint8_t> key,
                                      std::span<const uint8_t, kAesGcmNonceSize> nonce,
                                      std::span<const uint8_t> plaintext,
                                      std::span<const uint8_t> associatedData = {});
// errSecAuthFailed when the ciphertext, tag, nonce or associated data were altered.
Result<std::vector<uint8_t>> aesGcmOpen(std::span<const uint8_t> key, const SealedBox& box,
                                        std::span<const uint8_t> associatedData = {});

}  // namespace kestros::security

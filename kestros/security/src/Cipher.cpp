/*
 * Seals and opens data with AES-256-GCM, keeping nonce, ciphertext and tag together in a
 * SealedBox. aesGcmSeal draws a random nonce and passes it to aesGcmSealWithNonce, which does the
 * encryption; aesGcmOpen reverses it and returns plaintext only if the tag matches. combined and
 * fromCombined turn a box into one byte string and back. Key and associated data are not stored in
 * the box, so the opener must supply the same ones.
 */
#include "kestros/security/Cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "kestros/security/Random.h"
#include "kestros/security/Status.h"

namespace kestros::security {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key goes to OpenSSL as a pointer without a length, so its size has to be settled here. The
// INT_MAX limit keeps the later casts to int from turning negative.
Status checkSizes(std::span<const uint8_t> key, size_t textSize, size_t aadSize) {
    if (key.size() != kAesGcmKeySize) return statusError(errSecParam, "AES-256-GCM needs a 32-byte key");
    if (textSize > INT_MAX || aadSize > INT_MAX) return statusError(errSecParam, "input too large");
    return {};
}

// Must run after the key and nonce are set and before any text. The null output pointer is what
// tells OpenSSL to authenticate the bytes without producing output.
Status feedAad(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> aad, bool encrypt) {
    if (aad.empty()) return {};
    int len = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()))
                     : EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    if (ok != 1) return statusError(errSecInternalComponent, "AES-GCM associated data failed");
    return {};
}

}  // namespace

// The layout is nonce, ciphertext, tag, with no length fields. With a 12-byte nonce and a 16-byte
// tag, 5 bytes of ciphertext give 33 bytes.
std::vector<uint8_t> SealedBox::combined() const {
    std::vector<uint8_t> out;
    out.reserve(nonce.size() + ciphertext.size() + tag.size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Result<SealedBox> SealedBox::fromCombined(std::span<const uint8_t> bytes) {
    // Both fixed parts must fit, or the iterators below would cross. Input of exactly this size is
    // valid and gives an empty ciphertext, as sealing an empty plaintext does.
    if (bytes.size() < kAesGcmNonceSize + kAesGcmTagSize)
        return statusError(errSecDecode, "sealed box too short");
    SealedBox box;
    std::copy_n(bytes.begin(), kAesGcmNonceSize, box.nonce.begin());
    box.ciphertext.assign(bytes.begin() + kAesGcmNonceSize, bytes.end() - kAesGcmTagSize);
    std::copy_n(bytes.end() - kAesGcmTagSize, kAesGcmTagSize, box.tag.begin());
    return box;
}

Result<SealedBox> aesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> plaintext,
                             std::span<const uint8_t> associatedData) {
    std::array<uint8_t, kAesGcmNonceSize> nonce{};
    // A failed random source ends the call; going on would seal with the all-zero nonce set above.
    KESTROS_RETURN_IF_ERROR(fillRandom(nonce));
    return aesGcmSealWithNonce(key, nonce, plaintext, associatedData);
}

// A nonce must never serve twice under one key: in GCM that reveals the XOR of the two plaintexts
// and lets tags be forged. Callers without a reason to choose the nonce should use aesGcmSeal.
Result<SealedBox> aesGcmSealWithNonce(std::span<const uint8_t> key,
                                      std::span<const uint8_t, kAesGcmNonceSize> nonce,
                                      std::span<const uint8_t> plaintext,
                                      std::span<const uint8_t> associatedData) {
    KESTROS_RETURN_IF_ERROR(checkSizes(key, plaintext.size(), associatedData.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return statusError(errSecAllocate, "no cipher context");
    SealedBox box;
    std::copy(nonce.begin(), nonce.end(), box.nonce.begin());
    // 12 bytes is the library's default GCM nonce length, so no length control is needed.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.nonce.data()) != 1)
        return statusError(errSecInternalComponent, "AES-GCM init failed");
    KESTROS_RETURN_IF_ERROR(feedAad(ctx.get(), associatedData, true));
    box.ciphertext.resize(plaintext.size());
    int len = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), box.ciphertext.data(), &len, plaintext.data(),
                              static_cast<int>(plaintext.size())) != 1)
            return statusError(errSecInternalComponent, "AES-GCM encrypt failed");
    }
    // The final call needs somewhere to write, but GCM leaves no remainder, so the ciphertext is
    // already complete and tail is dropped.
    uint8_t tail[16];
    if (EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1)
        return statusError(errSecInternalComponent, "AES-GCM final failed");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, box.tag.data()) != 1)
        return statusError(errSecInternalComponent, "AES-GCM tag failed");
    return box;
}

Result<std::vector<uint8_t>> aesGcmOpen(std::span<const uint8_t> key, const SealedBox& box,
                                        std::span<const uint8_t> associatedData) {
    KESTROS_RETURN_IF_ERROR(checkSizes(key, box.ciphertext.size(), associatedData.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return statusError(errSecAllocate, "no cipher context");
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.nonce.data()) != 1)
        return statusError(errSecInternalComponent, "AES-GCM init failed");
    KESTROS_RETURN_IF_ERROR(feedAad(ctx.get(), associatedData, false));
    // These bytes are unauthenticated until the final call below has compared the tags.
    std::vector<uint8_t> plain(box.ciphertext.size());
    int len = 0;
    if (!box.ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, box.ciphertext.data(),
                          static_cast<int>(box.ciphertext.size())) != 1)
        return statusError(errSecInternalComponent, "AES-GCM decrypt failed");
    // The control call takes a non-const pointer and box is const, hence the copy.
    std::array<uint8_t, kAesGcmTagSize> tag = box.tag;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()) != 1)
        return statusError(errSecInternalComponent, "AES-GCM tag failed");
    uint8_t tail[16];
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
        // Never hand out plaintext that failed authentication.
        OPENSSL_cleanse(plain.data(), plain.size());
        return statusError(errSecAuthFailed, "sealed data failed authentication");
    }
    return plain;
}

}  // namespace kestros::security

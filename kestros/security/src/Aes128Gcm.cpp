/*
 * Encrypts and decrypts whole buffers with AES-128-GCM through OpenSSL's EVP calls. Encryption
 * returns ciphertext and tag separately; decryption needs both, with the same key, IV and
 * associated data, or it ends in errSecAuthFailed. Both directions check sizes first and feed the
 * associated data before the text, the order GCM demands. No state outlives a call, so the caller
 * must keep IVs distinct under one key.
 */
#include "kestros/security/Aes128Gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "kestros/security/Status.h"

namespace kestros::security {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL takes key and IV as bare pointers without lengths, so a shorter span would be read past
// its end. Text lengths are int there, hence the limit: 2147483648 bytes would turn negative in
// the casts below.
Status checkInputs(std::span<const uint8_t> key, std::span<const uint8_t> iv, size_t textSize, size_t aadSize) {
    if (key.size() != kAes128KeySize) return statusError(errSecParam, "AES-128-GCM needs a 16-byte key");
    if (iv.size() != kAes128GcmIvSize) return statusError(errSecParam, "AES-128-GCM needs a 12-byte IV");
    if (textSize > INT_MAX || aadSize > INT_MAX) return statusError(errSecParam, "input too large");
    return {};
}

}  // namespace

Result<Aes128GcmOutput> aes128GcmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                         std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
    KESTROS_RETURN_IF_ERROR(checkInputs(key, iv, plaintext.size(), aad.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv.data()) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM set-up failed");
    int len = 0;
    // A null output pointer marks the bytes as associated data: covered by the tag, but absent
    // from the ciphertext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM associated data failed");
    Aes128GcmOutput out;
    // GCM pads nothing, so 5 plaintext bytes give 5 ciphertext bytes.
    out.ciphertext.resize(plaintext.size());
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM encryption failed");
    int tail = 0;
    // The tag can be fetched only after the final call has completed it.
    if (EVP_EncryptFinal_ex(ctx.get(), out.ciphertext.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(out.tag.size()), out.tag.data()) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM tag failed");
    return out;
}

Result<std::vector<uint8_t>> aes128GcmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                              std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag,
                                              std::span<const uint8_t> aad) {
    KESTROS_RETURN_IF_ERROR(checkInputs(key, iv, ciphertext.size(), aad.size()));
    // Insisting on the full length also bounds the copy into expected below.
    if (tag.size() != kAes128GcmTagSize) return statusError(errSecParam, "AES-128-GCM needs a 16-byte tag");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv.data()) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM set-up failed");
    int len = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM associated data failed");
    std::vector<uint8_t> plain(ciphertext.size());
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM decryption failed");
    std::array<uint8_t, kAes128GcmTagSize> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) != 1)
        return statusError(errSecInternalComponent, "AES-128-GCM tag set-up failed");
    int tail = 0;
    // The final call compares the tags. Until it succeeds plain holds unauthenticated bytes, so it
    // is returned only afterwards.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1)
        return statusError(errSecAuthFailed, "AES-128-GCM authentication failed");
    return plain;
}

}  // namespace kestros::security

#include "kestros/security/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kestros/base/Assert.h"

namespace kestros::security {

namespace {

const EVP_MD* evpDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5: return EVP_md5();
        case DigestAlgorithm::Sha1: return EVP_sha1();
        case DigestAlgorithm::Sha256: return EVP_sha256();
        case DigestAlgorithm::Sha384: return EVP_sha384();
        case DigestAlgorithm::Sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

}  // namespace

size_t digestSize(DigestAlgorithm algorithm) {
    return static_cast<size_t>(EVP_MD_get_size(evpDigest(algorithm)));
}

Bytes digest(DigestAlgorithm algorithm, std::span<const uint8_t> data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // Only fails on allocation failure inside the library, which is not recoverable here.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, evpDigest(algorithm), nullptr) != 1)
        len = 0;
    out.resize(len);
    return out;
}

Bytes digest(DigestAlgorithm algorithm, std::string_view data) {
    return digest(algorithm, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Bytes sha256(std::span<const uint8_t> data) { return digest(DigestAlgorithm::Sha256, data); }

Bytes hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    static const uint8_t empty = 0;
    if (!HMAC(evpDigest(algorithm), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
              data.data(), data.size(), out.data(), &len))
        len = 0;
    out.resize(len);
    return out;
}

bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Hasher::Hasher(DigestAlgorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
    KESTROS_ASSERT(ctx_ != nullptr);
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), evpDigest(algorithm_), nullptr);
}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Hasher::update(std::span<const uint8_t> data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

void Hasher::update(std::string_view data) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

Bytes Hasher::finish() {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1) len = 0;
    out.resize(len);
    EVP_DigestInit_ex(ctx, evpDigest(algorithm_), nullptr);
    return out;
}

}  // namespace kestros::security

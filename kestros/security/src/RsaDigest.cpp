#include "kestros/security/RsaDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "kestros/security/Digest.h"
#include "kestros/security/Status.h"

namespace kestros::security {

namespace {
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

CtxPtr digestContext(const Key& key, bool signing) {
    auto* pkey = static_cast<EVP_PKEY*>(key.nativeHandle());
    if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return nullptr;
    CtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!ctx) return nullptr;
    if ((signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0) return nullptr;
    return ctx;
}
}  // namespace

Result<Key> rsaPublicKeyFromPkcs1Der(std::span<const uint8_t> der) {
    if (der.empty() || der.size() > LONG_MAX) return statusError(errSecParam, "no key");
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (pkey && p != der.data() + der.size()) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    if (!pkey) {
        auto spki = Key::publicKeyFromDer(der);
        if (!spki) return spki.error();
        if (spki->type() != KeyType::Rsa) return statusError(errSecDecode, "not an RSA key");
        return spki;
    }
    return Key::adoptNative(pkey, false);
}

std::vector<uint8_t> rsaPublicKeyPkcs1Der(const Key& key) {
    auto* pkey = static_cast<EVP_PKEY*>(key.nativeHandle());
    if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return {};
    unsigned char* out = nullptr;
    int n = i2d_PublicKey(pkey, &out);
    if (n <= 0) return {};
    std::vector<uint8_t> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

bool verifyRsaSha1Digest(const Key& key, std::span<const uint8_t> digest, std::span<const uint8_t> signature) {
    if (digest.size() != 20 || signature.empty()) return false;
    if (key.type() != KeyType::Rsa || key.bits() < kMinimumRsaVerifyBits) return false;
    auto ctx = digestContext(key, false);
    if (!ctx) return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

Result<std::vector<uint8_t>> signRsaSha1Digest(const Key& key, std::span<const uint8_t> digest) {
    if (digest.size() != 20) return statusError(errSecParam, "a SHA-1 digest is 20 bytes");
    if (!key.hasPrivateKey()) return statusError(errSecParam, "no private key");
    auto ctx = digestContext(key, true);
    if (!ctx) return statusError(errSecParam, "not an RSA key");
    size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0)
        return statusError(errSecInternalComponent, "signing failed");
    std::vector<uint8_t> signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0)
        return statusError(errSecInternalComponent, "signing failed");
    signature.resize(length);
    return signature;
}

Result<std::vector<uint8_t>> sha1OfFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno, "open " + path.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::posix(err, "stat " + path.string());
    }
    Hasher hasher(DigestAlgorithm::Sha1);
    uint8_t buffer[4096];
    uint64_t left = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    while (left > 0) {
        const size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Error::posix(err, "read " + path.string());
        }
        if (n == 0) break;
        hasher.update(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    return hasher.finish();
}

}  // namespace kestros::security

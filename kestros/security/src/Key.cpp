#include "kestros/security/Key.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "KeyInternal.h"
#include "kestros/security/Status.h"

namespace kestros::security {

struct Key::Impl {
    EVP_PKEY* pkey = nullptr;
    bool hasPrivate = false;
    ~Impl() { EVP_PKEY_free(pkey); }
};

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

const EVP_MD* detail::evpDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5: return EVP_md5();
        case DigestAlgorithm::Sha1: return EVP_sha1();
        case DigestAlgorithm::Sha256: return EVP_sha256();
        case DigestAlgorithm::Sha384: return EVP_sha384();
        case DigestAlgorithm::Sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

Result<Key> Key::generateRsa(int bits) {
    if (bits < 2048 || bits > 8192) return statusError(errSecParam, "RSA key size out of range");
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!pkey) return statusError(errSecInternalComponent, "RSA key generation failed");
    return adoptNative(pkey, true);
}

Result<Key> Key::generateEcP256() {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    if (!pkey) return statusError(errSecInternalComponent, "EC key generation failed");
    return adoptNative(pkey, true);
}

static Result<Key> checkedKey(EVP_PKEY* pkey, bool hasPrivate) {
    if (!pkey) return statusError(errSecDecode, "key could not be decoded");
    int id = EVP_PKEY_get_base_id(pkey);
    bool supported = id == EVP_PKEY_RSA;
    if (id == EVP_PKEY_EC) {
        char group[32] = {};
        size_t len = 0;
        supported = EVP_PKEY_get_utf8_string_param(pkey, "group", group, sizeof group, &len) == 1 &&
                    std::string_view(group) == "prime256v1";
    }
    if (!supported) {
        EVP_PKEY_free(pkey);
        return statusError(errSecParam, "unsupported key type");
    }
    return Key::adoptNative(pkey, hasPrivate);
}

Key Key::adoptNative(void* pkey, bool hasPrivate) {
    auto impl = std::make_shared<Impl>();
    impl->pkey = static_cast<EVP_PKEY*>(pkey);
    impl->hasPrivate = hasPrivate;
    return Key(std::move(impl));
}

Result<Key> Key::publicKeyFromDer(std::span<const uint8_t> der) {
    if (der.size() > LONG_MAX) return statusError(errSecParam, "key too large");
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (pkey && p != der.data() + der.size()) {
        EVP_PKEY_free(pkey);
        return statusError(errSecDecode, "trailing bytes after the public key");
    }
    return checkedKey(pkey, false);
}

Result<Key> Key::publicKeyFromPem(const std::string& pem) {
    if (pem.size() > INT_MAX) return statusError(errSecParam, "key too large");
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return statusError(errSecAllocate, "no buffer");
    return checkedKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), false);
}

Result<Key> Key::privateKeyFromPem(const std::string& pem) {
    if (pem.size() > INT_MAX) return statusError(errSecParam, "key too large");
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return statusError(errSecAllocate, "no buffer");
    // A null passphrase callback refuses encrypted keys instead of prompting.
    static pem_password_cb* noPassword = [](char*, int, int, void*) { return 0; };
    return checkedKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr), true);
}

KeyType Key::type() const {
    return EVP_PKEY_get_base_id(impl_->pkey) == EVP_PKEY_RSA ? KeyType::Rsa : KeyType::EcP256;
}

bool Key::hasPrivateKey() const { return impl_->hasPrivate; }

int Key::bits() const { return EVP_PKEY_get_bits(impl_->pkey); }

void* Key::nativeHandle() const { return impl_->pkey; }

Result<std::vector<uint8_t>> Key::sign(DigestAlgorithm digest, std::span<const uint8_t> data) const {
    if (!impl_->hasPrivate) return statusError(errSecParam, "signing needs a private key");
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx) return statusError(errSecAllocate, "no digest context");
    if (EVP_DigestSignInit(ctx.get(), nullptr, detail::evpDigest(digest), nullptr, impl_->pkey) != 1)
        return statusError(errSecInternalComponent, "sign init failed");
    size_t len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
        return statusError(errSecInternalComponent, "sign failed");
    std::vector<uint8_t> sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1)
        return statusError(errSecInternalComponent, "sign failed");
    sig.resize(len);
    return sig;
}

Status Key::verify(DigestAlgorithm digest, std::span<const uint8_t> data,
                   std::span<const uint8_t> signature) const {
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx) return statusError(errSecAllocate, "no digest context");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, detail::evpDigest(digest), nullptr, impl_->pkey) != 1)
        return statusError(errSecInternalComponent, "verify init failed");
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) != 1)
        return statusError(errSecVerifyFailed, "signature does not match");
    return {};
}

std::vector<uint8_t> Key::publicKeyDer() const {
    unsigned char* der = nullptr;
    int len = i2d_PUBKEY(impl_->pkey, &der);
    if (len <= 0) return {};
    std::vector<uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::string Key::publicKeyPem() const {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), impl_->pkey) != 1) return {};
    return bioText(bio.get());
}

Result<std::string> Key::privateKeyPem() const {
    if (!impl_->hasPrivate) return statusError(errSecParam, "no private key");
    Owned<BIO> bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return statusError(errSecInternalComponent, "private key export failed");
    return bioText(bio.get());
}

Key Key::publicKey() const {
    // The same handle, marked public-only: nothing reaches the private half through it.
    EVP_PKEY_up_ref(impl_->pkey);
    return adoptNative(impl_->pkey, false);
}

}  // namespace kestros::security

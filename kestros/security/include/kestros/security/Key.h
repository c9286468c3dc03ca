#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Digest.h"

namespace kestros::security {

enum class KeyType { Rsa, EcP256 };

// An asymmetric key: a private key pair, or a public key alone. Copies share the same
// underlying handle (keys are immutable once made).
class Key {
public:
    // RSA with 2048 to 8192 bits (errSecParam otherwise), public exponent 65537.
    static Result<Key> generateRsa(int bits = 2048);
    static Result<Key> generateEcP256();
    // A public key from its SubjectPublicKeyInfo DER or PEM form.
    static Result<Key> publicKeyFromDer(std::span<const uint8_t> der);
    static Result<Key> publicKeyFromPem(const std::string& pem);
    // A private key from PKCS#8 PEM (unencrypted).
    static Result<Key> privateKeyFromPem(const std::string& pem);

    KeyType type() const;
    bool hasPrivateKey() const;
    int bits() const;

    // RSA: PKCS#1 v1.5 padding; EC: DER-encoded ECDSA signature. Needs the private key.
    Result<std::vector<uint8_t>> sign(DigestAlgorithm digest, std::span<const uint8_t> data) const;
    // errSecVerifyFailed when the signature does not match.
    Status verify(DigestAlgorithm digest, std::span<const uint8_t> data,
                  std::span<const uint8_t> signature) const;

    // SubjectPublicKeyInfo.
    std::vector<uint8_t> publicKeyDer() const;
    std::string publicKeyPem() const;
    // PKCS#8, unencrypted: for storing in the keychain only, never for logs.
    Result<std::string> privateKeyPem() const;
    Key publicKey() const;

    // For the module's own use: the library's key handle, and a key taking ownership of one.
    void* nativeHandle() const;
    static Key adoptNative(void* nativeKey, bool hasPrivate);

private:
    struct Impl;
    explicit Key(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::security

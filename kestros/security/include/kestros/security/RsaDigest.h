#pragma once

// RSA PKCS#1 v1.5 signatures over a SHA-1 digest that the caller computed itself (streamed over
// a canonical encoding, say), with keys in the bare PKCS#1 "RSAPublicKey" DER form that older
// signed formats carry. SHA-1 here is for formats that fix it; new formats sign with SHA-256.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Key.h"

namespace kestros::security {

// Keys under this size are refused: a signature they make can be forged.
inline constexpr int kMinimumRsaVerifyBits = 2048;

// An RSA public key from PKCS#1 RSAPublicKey DER or from SubjectPublicKeyInfo DER.
Result<Key> rsaPublicKeyFromPkcs1Der(std::span<const uint8_t> der);
// The PKCS#1 RSAPublicKey DER of an RSA key; empty for other keys.
std::vector<uint8_t> rsaPublicKeyPkcs1Der(const Key& key);

// True only when the signature verifies for the 20-byte digest; false for a key that is not RSA,
// is smaller than kMinimumRsaVerifyBits, or a digest of another length.
bool verifyRsaSha1Digest(const Key& key, std::span<const uint8_t> digest, std::span<const uint8_t> signature);
// The counterpart, for tools and tests. Needs the private key.
Result<std::vector<uint8_t>> signRsaSha1Digest(const Key& key, std::span<const uint8_t> digest);

// The SHA-1 of a file, read in chunks of 4096 bytes; an error for a file that cannot be opened
// or read (a file that shrinks while read ends the digest at its end).
Result<std::vector<uint8_t>> sha1OfFile(const std::filesystem::path& path);

}  // namespace kestros::security

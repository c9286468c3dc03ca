#pragma once
// Digests and signatures of the carrier-bundle update check: a SHA-1 over a canonical encoding
// of a property-list dictionary (sorted keys, no "signature"), its RSA PKCS#1 v1.5 check against
// the versions-list signer of the device root's trust folder, and the SHA-1 of a file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

using Sha1Digest = std::array<uint8_t, 20>;

// The trust folder file of the versions-list signer: a PKCS#1 RSAPublicKey (or
// SubjectPublicKeyInfo) DER, under <root>/System/Library/Kestros/Trust/.
inline constexpr const char* kVersionsSignerKeyFile = "CarrierBundleVersionsSigner.der";

// 0 and the digest, or -1 when the encoding fails (a real number, an unsupported array).
std::pair<int, Sha1Digest> computeDictionaryDigest(const kestros::plist::Value& dictionary);
// False when the signature does not verify, or there is no usable signer key.
bool verifyBundleSignature(const uint8_t* digest, size_t digestLength, const uint8_t* signature, size_t signatureLength);
std::pair<int, Sha1Digest> computeFileDigest(const std::string& path);
// The signed-dictionary check: "signature" must be data and verify over the rest.
bool verifySignedDictionary(const kestros::plist::Value& dictionary);

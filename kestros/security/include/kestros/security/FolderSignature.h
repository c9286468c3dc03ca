#pragma once

// Signatures of whole folders (carrier bundles and other data bundles that hold no executable).
//
// The signature lives in the folder as "_CodeSignature/FolderSignature.plist":
//   { "Seal": data (the resource seal of every file and link outside _CodeSignature),
//     "Signature": data (the signer's signature over the seal, SHA-256),
//     "Signer": data (the signer's public key, SubjectPublicKeyInfo DER) }
// A folder verifies only when its signer is one of the keys a trust set names and every file
// is as it was signed. Trust sets are folders of PEM public keys under
// <root>/System/Library/Kestros/Trust/<set>/.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Key.h"

namespace kestros::security::folder {

inline constexpr const char* kSignatureFile = "_CodeSignature/FolderSignature.plist";

enum class Verdict { Valid, NotSigned, Malformed, Untrusted, BadSignature, Modified, Unreadable };
const char* verdictText(Verdict verdict);

// Writes (or replaces) the folder's signature with the private key.
Status sign(const std::filesystem::path& folder, const Key& privateKey);
Verdict verify(const std::filesystem::path& folder, std::span<const Key> trusted);
// Verifies against the named trust set of the device root.
Verdict verify(const std::filesystem::path& folder, std::string_view trustSet);

std::filesystem::path trustFolder(std::string_view trustSet);
// The public keys of the set; unreadable or malformed files are skipped.
std::vector<Key> trustedKeys(std::string_view trustSet);
// Stores the public part of the key in the set as <name>.pem.
Status trustKey(std::string_view trustSet, std::string_view name, const Key& key);

}  // namespace kestros::security::folder

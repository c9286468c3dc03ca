#pragma once

// The code-signature library: signs and validates Mach-O executables and the bundles that hold
// them.
//
// Each slice carries its own signature blob in the data of its LC_CODE_SIGNATURE command:
//   "KSG1", payload length (u32 LE), then a binary property list
//   { "Payload": data, "Signature": data (absent when ad-hoc), "Certificate": {TBS, Signature} }
// where Payload is itself a binary property list { "Identifier", "Entitlements" (dictionary),
// "CodeDigest" (SHA-256 of the slice without what signing changes), "ResourceSeal" (SHA-256 of
// the bundle's other files, when the slice was signed inside a bundle) }.
//
// A certificate is { "TBS": binary plist { "Subject", "Issuer", "PublicKey" (SPKI DER) },
// "Signature": the issuer's ECDSA signature over TBS }. Issuers are trusted when they stand in
// <root>/System/Library/Kestros/CodeSigning/Anchors.plist (an array of { "Name", "PublicKey",
// "Maker" }); "Maker" marks the platform maker's own authority.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/security/Key.h"

namespace kestros::security::codesign {

using Bytes = std::vector<uint8_t>;

// Result codes: system 58, subsystem 2 for the library's own; system 0, subsystem 3 with the
// errno in the low 14 bits for file-system failures.
inline constexpr uint32_t kErrGeneric = 0xE8008001;
inline constexpr uint32_t kErrNotSigned = 0xE8008002;
inline constexpr uint32_t kErrMalformed = 0xE8008003;
inline constexpr uint32_t kErrCodeModified = 0xE8008004;
inline constexpr uint32_t kErrBadSignature = 0xE8008005;
inline constexpr uint32_t kErrUntrusted = 0xE8008006;
inline constexpr uint32_t kErrAdhocNotAllowed = 0xE8008007;
inline constexpr uint32_t kErrResourcesModified = 0xE8008008;
inline constexpr uint32_t kErrInconsistentSlices = 0xE8008009;
uint32_t posixCode(int err);
// The library's text for one of its own codes; empty for codes it does not know.
std::string errorText(uint32_t code);

// A signing authority (the test CA the build and tests use) and an identity it issued.
struct Authority {
    std::string name;
    Key key;
    bool maker = false;
};
struct SigningIdentity {
    Key key;
    plist::Value certificate;
    std::string subject;
};
Result<Authority> createAuthority(std::string name, bool maker);
Result<SigningIdentity> issueIdentity(const Authority& authority, std::string subject);
// Adds the authority to the device root's anchors (replacing one of the same name).
Status trustAuthority(const Authority& authority);
// Storing an authority or identity (private key PEM plus certificate) in one property list.
plist::Value authorityToValue(const Authority& authority);
Result<Authority> authorityFromValue(const plist::Value& value);
plist::Value identityToValue(const SigningIdentity& identity);
Result<SigningIdentity> identityFromValue(const plist::Value& value);

struct SignOptions {
    std::string identifier;
    std::optional<plist::Value> entitlements;
    const SigningIdentity* identity = nullptr;  // nullptr: ad-hoc
};
// Signs every slice of an executable's bytes; resourceSeal is recorded when given.
Result<Bytes> signExecutable(std::span<const uint8_t> file, const SignOptions& options,
                             std::optional<Bytes> resourceSeal = std::nullopt);
// Signs a bundle (its "CFBundleExecutable", sealing the other files) or a single executable file.
Status sign(const std::filesystem::path& path, const SignOptions& options);

// SHA-256 over the bundle's files other than the main executable: relative path and content
// digest of each regular file, relative path and target of each link, in path order.
Result<Bytes> resourceSeal(const std::filesystem::path& bundle, const std::filesystem::path& executable);

struct ValidateOptions {
    bool signatureOnly = true;      // the executable's signature without the sealed resources
    bool logResourceErrors = true;
    bool allowAdhoc = false;
    bool softwareCertificate = false;
};
struct ValidationInfo {
    std::string identifier;
    plist::Value entitlements;              // dictionary, empty when none were signed
    std::optional<std::string> certificateSubject;  // none when ad-hoc
    bool makerSigned = false;
};
// Validates a bundle directory or an executable file; 0 on success.
uint32_t validate(const std::filesystem::path& path, const ValidateOptions& options, ValidationInfo* info);

// One slice's blob, as validation reads it (exposed for the fuzz harness).
struct ParsedBlob {
    Bytes payload;
    std::optional<Bytes> signature;
    std::optional<plist::Value> certificate;
    std::string identifier;
    plist::Value entitlements;
    Bytes codeDigest;
    std::optional<Bytes> resourceSeal;
};
// kErrNotSigned for an empty blob, kErrMalformed for anything that is not a blob.
Result<ParsedBlob> parseBlob(std::span<const uint8_t> blob);

}  // namespace kestros::security::codesign

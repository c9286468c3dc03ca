#pragma once
// A device identity (a certificate with its private key) and trusted certificates in the
// keychain, as generic items of the service kIdentityService / kCertificateService with the label
// as account. The key never leaves the keychain's sealed data; only an item's label is printable.
#include <optional>
#include <string>
#include <vector>

#include "kestros/keychain/Keychain.h"
#include "kestros/security/Key.h"

namespace kestros::keychain {

inline constexpr const char* kIdentityService = "com.quillon.kestros.identity";
inline constexpr const char* kCertificateService = "com.quillon.kestros.certificate";

struct Identity {
    std::string certificatePem;
    security::Key key;
};

// Replaces an identity of the label. errSecParam for a key without its private half or a
// certificate text without a certificate; errSecInteractionNotAllowed while locked.
OSStatus saveIdentity(const std::string& label, const std::string& certificatePem, const security::Key& key);
// errSecItemNotFound, errSecInteractionNotAllowed or errSecDecode as the keychain answers.
OSStatus copyIdentity(const std::string& label, std::optional<Identity>* identity);
// Replaces the certificates of the label (each "-----BEGIN CERTIFICATE-----" block in order).
OSStatus saveCertificates(const std::string& label, const std::string& pem);
OSStatus deleteIdentity(const std::string& label);

}  // namespace kestros::keychain

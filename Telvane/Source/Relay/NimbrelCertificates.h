#pragma once
// The certificate side of the relay crypto service, which a wrist device uses to obtain and keep
// its own relay client certificate: an RSA-2048 key pair, the PKCS#10 request for it in PEM, the
// certificates of a PEM text, the identity (certificate and private key) under a label and the
// chain certificates. No state: every operation may run on any queue.
//
// Keychain items are generic items of the access group "com.quillon.identities" (identity key and
// certificate, account = label, services kIdentityKeyService / kIdentityCertificateService) and
// "com.quillon.certificates" (chain certificates, account = SHA-256 of the DER), accessible
// always, this device only. A replaced identity is restored when its replacement fails, and a
// chain that fails part-way removes the certificates it added.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/security/Certificate.h"
#include "kestros/security/Key.h"
#include "kestros/security/Status.h"

namespace nimbrel {

inline constexpr const char* kIdentitiesGroup = "com.quillon.identities";
inline constexpr const char* kCertificatesGroup = "com.quillon.certificates";
inline constexpr const char* kIdentityKeyService = "com.quillon.telvane.identity.key";
inline constexpr const char* kIdentityCertificateService = "com.quillon.telvane.identity.certificate";
inline constexpr const char* kChainCertificateService = "com.quillon.telvane.certificate";

struct KeyPair {
    std::optional<kestros::security::Key> publicKey;
    std::optional<kestros::security::Key> privateKey;
};

struct CSRSubject {
    std::string commonName{};
    std::string organization{};
    std::string organizationalUnit{};
    std::string locality{};
    std::string stateOrProvince{};
    std::string country{};
    std::string emailAddress{};
};

using CertificateList = std::shared_ptr<std::vector<kestros::security::Certificate>>;

KeyPair generateKeyPair();
// The request as UTF-8 PEM text; none without a common name or when it cannot be made.
std::optional<std::vector<uint8_t>> createCSR(const KeyPair& keys, const CSRSubject& subject);
// DER as PEM: the boundary lines of label around base64 in lines of 64 characters, "\n" endings.
std::string pemFromDer(const std::vector<uint8_t>& der, const std::string& label);
// Every certificate of a PEM text, in order; blocks that do not decode are skipped. Null when
// none was found.
CertificateList addCertificateFromPEM(const std::string& text);
// Stores key and certificate under the label, only when they belong together.
bool saveIdentity(const std::string& label, const kestros::security::Certificate& certificate,
                  const kestros::security::Key& privateKey);
// Stores every certificate of the list in order and fills the subject summaries.
bool saveCertificate(const CertificateList& list, std::vector<std::string>& summaries);
std::string copySubjectSummary(const kestros::security::Certificate& certificate);
bool checkCertificateKeyMatch(const kestros::security::Certificate& certificate, const kestros::security::Key& key);
void logStatus(const char* step, kestros::security::OSStatus status);

// The identity stored under the label: (certificate DER, private key PEM), for tests and dumps
// that only compare them.
std::optional<std::pair<std::vector<uint8_t>, std::string>> copyIdentityItems(const std::string& label);
bool hasChainCertificate(const kestros::security::Certificate& certificate);

// Tests: an add of an item for which refuse answers true fails with errSecAllocate.
void setKeychainAddRefusalForTests(std::function<bool(const kestros::plist::Value& item)> refuse);

}  // namespace nimbrel

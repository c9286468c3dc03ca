/*
 * Keeps certificates and private keys as generic password items, with the label as account and a
 * binary property list as the secret. Saving checks its input, encodes it and hands it to
 * replace(), which adds the item or updates the one already there. Reading runs the same steps
 * backwards through copyMatching() and answers errSecDecode as soon as one layer does not have the
 * expected form.
 */
#include "kestros/keychain/Identity.h"

#include "kestros/plist/Serialization.h"
#include "kestros/security/Certificate.h"

namespace kestros::keychain {

namespace {

plist::Value itemQuery(const char* service, const std::string& label) {
    return plist::Value::dictionary({{kClass, kClassGenericPassword}, {kService, service}, {kAccount, label}});
}

// Adds first and updates only on errSecDuplicateItem, so no earlier lookup is needed. The update
// carries just the new secret; label and accessibility stay as the existing item has them.
OSStatus replace(const char* service, const std::string& label, const plist::Value& content) {
    auto bytes = plist::encodeBinary(content);
    if (!bytes) return errSecParam;
    plist::Dictionary attrs(itemQuery(service, label));
    attrs.set(kLabel, label).set(kAccessible, kAccessibleAfterFirstUnlockThisDeviceOnly).set(kValueData, plist::Value::data(*bytes));
    OSStatus s = add(attrs.freeze());
    if (s == errSecDuplicateItem)
        s = update(itemQuery(service, label), plist::Value::dictionary({{kValueData, plist::Value::data(*bytes)}}));
    return s;
}

}  // namespace

OSStatus saveIdentity(const std::string& label, const std::string& certificatePem, const security::Key& key) {
    // The checks run before the keychain is touched, so input that does not parse leaves a stored
    // identity as it was.
    if (label.empty() || !key.hasPrivateKey()) return errSecParam;
    if (!security::parseCertificatesPem(certificatePem)) return errSecParam;
    auto privatePem = key.privateKeyPem();
    if (!privatePem) return errSecParam;
    return replace(kIdentityService, label,
                   plist::Value::dictionary({{"certificate", certificatePem}, {"key", *privatePem}}));
}

OSStatus copyIdentity(const std::string& label, std::optional<Identity>* identity) {
    plist::Dictionary q(itemQuery(kIdentityService, label));
    q.set(kReturnData, true);
    plist::Value data;
    OSStatus s = copyMatching(q.freeze(), &data);
    if (s != errSecSuccess) return s;
    if (!data.isData()) return errSecDecode;
    auto content = plist::decodeBinary(data.dataValue());
    if (!content || !content->isDictionary()) return errSecDecode;
    auto cert = content->getString("certificate");
    auto keyPem = content->getString("key");
    if (!cert || !keyPem) return errSecDecode;
    auto key = security::Key::privateKeyFromPem(*keyPem);
    if (!key) return errSecDecode;
    // Written only after both parts decoded; on failure the caller's identity keeps its old value.
    if (identity) *identity = Identity{*cert, *key};
    return errSecSuccess;
}

OSStatus saveCertificates(const std::string& label, const std::string& pem) {
    auto certs = security::parseCertificatesPem(pem);
    if (label.empty() || !certs) return errSecParam;
    plist::Array list;
    for (auto& c : *certs) list.append(c.pem);
    return replace(kCertificateService, label, plist::Value::dictionary({{"certificates", list.freeze()}}));
}

OSStatus deleteIdentity(const std::string& label) { return deleteItems(itemQuery(kIdentityService, label)); }

}  // namespace kestros::keychain

/*
 * Makes RSA keys and certificate requests through OpenSSL, reads certificates out of PEM text, and
 * writes both kinds of result to the keychain. The store functions build one query with item() and
 * use it to read, to delete and, completed by withData(), to add. A write replaces: the old item
 * is deleted first and the new one added after, so saveIdentity keeps the old values to put back
 * and saveCertificate keeps a list of the items it created. Failures are logged and reach the
 * caller as false, null or an empty optional. The only shared state is the test hook behind
 * addRefusal().
 */
#include "Telvane/Source/Relay/NimbrelCertificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"

namespace kc = kestros::keychain;
namespace sec = kestros::security;
using kestros::plist::Value;

namespace nimbrel {
namespace {

constexpr auto kLevel = fku::level::kInfo;
constexpr const char* kBeginCertificate = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndCertificate = "-----END CERTIFICATE-----";

fku::StaticLogger log() { return makeStaticLogger("ent.crypto"); }

// Made on first use and never destroyed, so an add during process exit still finds a valid object.
// Returning a reference lets the test setter assign through it.
std::function<bool(const Value&)>& addRefusal() {
    static auto* f = new std::function<bool(const Value&)>();
    return *f;
}

// The hook is checked for being set before it is called, since calling an empty std::function
// throws. The restore step of saveIdentity calls kc::add directly, so a refusing hook cannot block
// it.
sec::OSStatus addItem(const Value& attributes) {
    if (addRefusal() && addRefusal()(attributes)) return sec::errSecAllocate;
    return kc::add(attributes);
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
// Frees the stack together with the extensions in it, so an extension that was pushed must not be
// freed on its own as well.
struct ExtsFree {
    void operator()(STACK_OF(X509_EXTENSION) * s) const { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// d2i_X509 moves the pointer it is given past the bytes it read, hence the local copy p. Null
// means the bytes are not a certificate.
std::unique_ptr<X509, X509Free> x509FromDer(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The RSA modulus of a key in hex; empty for anything else.
std::string modulusHex(EVP_PKEY* key) {
    // OpenSSL allocates the number because n starts as null, so it has to be freed here. A key
    // without an "n" parameter, such as an elliptic-curve key, leaves through the next line.
    BIGNUM* n = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, "n", &n) != 1 || !n) return {};
    char* hex = BN_bn2hex(n);
    std::string out = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(n);
    return out;
}

// These four attributes identify one item. The same value serves as search query, as delete query
// and as the base of an add, so the three cannot drift apart.
Value item(const char* service, const std::string& account, const char* group) {
    return Value::dictionary({{kc::kClass, Value(kc::kClassGenericPassword)},
                              {kc::kService, Value(service)},
                              {kc::kAccount, Value(account)},
                              {kc::kAccessGroup, Value(group)}});
}

// Works on a copy, so the caller's query stays usable for lookups. Accessibility and label are set
// only here and never in a query, so an item is found whatever label it has.
Value withData(const Value& query, Value data, const std::string& label) {
    kestros::plist::Dictionary d(query);
    d.set(kc::kValueData, std::move(data));
    d.set(kc::kAccessible, kc::kAccessibleAlwaysThisDeviceOnly);
    if (!label.empty()) d.set(kc::kLabel, label);
    return d.freeze();
}

// A failed lookup and a result that is not data both come back as nullopt, so callers treat them
// alike as "not stored".
std::optional<Value> copyData(const Value& query) {
    kestros::plist::Dictionary q(query);
    q.set(kc::kReturnData, true);
    Value out;
    if (kc::copyMatching(q.freeze(), &out) != kc::errSecSuccess || !out.isData()) return std::nullopt;
    return out;
}

// The account follows from the certificate's bytes, so saving the same certificate again hits the
// same item instead of adding a second one.
std::string chainAccount(const sec::Certificate& c) {
    return sec::hexEncode(sec::digest(sec::DigestAlgorithm::Sha256, c.der));
}

// What an add answers, as the persistent reference the caller logs.
std::string persistentReference(const Value& query) {
    return query.getString(kc::kService).value_or("") + "/" + query.getString(kc::kAccessGroup).value_or("");
}

}  // namespace

// Status 0 logs nothing, so callers can pass the result of a step without testing it first.
void logStatus(const char* step, sec::OSStatus status) {
    if (status != 0) FKU_LOG(log(), kLevel) << step << " failed with " << status;
}

// On failure both halves stay empty, which createCSR then refuses.
KeyPair generateKeyPair() {
    KeyPair pair;
    auto key = sec::Key::generateRsa(2048);
    logStatus("SecKeyGeneratePair", key ? 0 : sec::statusOf(key.error()));
    if (!key) return pair;
    pair.privateKey = *key;
    pair.publicKey = key->publicKey();
    return pair;
}

std::string pemFromDer(const std::vector<uint8_t>& der, const std::string& label) {
    std::string text = "-----BEGIN " + label + "-----\n";
    const std::string b64 = sec::base64Encode(der);
    // For example, 100 bytes of DER give 136 base64 characters and so lines of 64, 64 and 8. Empty
    // DER gives just the two boundary lines.
    for (size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + "\n";
    text += "-----END " + label + "-----\n";
    return text;
}

std::optional<std::vector<uint8_t>> createCSR(const KeyPair& keys, const CSRSubject& subject) {
    // The common name is needed twice: in the subject and as the DNS name of the subject
    // alternative name below.
    if (subject.commonName.empty()) {
        FKU_LOG(log(), kLevel) << "CSR cannot be created without CN";
        return std::nullopt;
    }
    auto fail = [] {
        FKU_LOG(log(), kLevel) << "SecGenerateCertificateRequestWithParameters - failed";
        return std::nullopt;
    };
    // The request is signed with the key it carries, so a public half alone is not enough.
    if (!keys.privateKey || !keys.privateKey->hasPrivateKey()) return fail();
    // Borrowed from the key object: it is not wrapped in PkeyFree and must not be freed here.
    auto* pkey = static_cast<EVP_PKEY*>(keys.privateKey->nativeHandle());
    std::unique_ptr<X509_REQ, ReqFree> req(X509_REQ_new());
    // Version is stored as 0 for PKCS#10 version 1.
    if (!req || X509_REQ_set_version(req.get(), 0) != 1) return fail();
    // Points into the request, which owns it, so entries added to it need no separate set call and
    // it is not freed.
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    const std::pair<int, const std::string*> fields[] = {
        {NID_commonName, &subject.commonName},       {NID_countryName, &subject.country},
        {NID_stateOrProvinceName, &subject.stateOrProvince}, {NID_localityName, &subject.locality},
        {NID_organizationName, &subject.organization}, {NID_organizationalUnitName, &subject.organizationalUnit},
        {NID_pkcs9_emailAddress, &subject.emailAddress}};
    // The table order becomes the order of the attributes in the subject. Empty values are left
    // out rather than written as empty attributes.
    for (auto& [nid, value] : fields) {
        if (value->empty()) continue;
        // One attribute per name, each a UTF8String (set -1 adds a new name).
        if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(value->data()),
                                       static_cast<int>(value->size()), -1, 0) != 1)
            return fail();
    }
    std::unique_ptr<STACK_OF(X509_EXTENSION), ExtsFree> exts(sk_X509_EXTENSION_new_null());
    const std::string san = "DNS:" + subject.commonName;
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                                "digitalSignature,nonRepudiation,keyEncipherment");
    X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    // Neither extension belongs to the stack yet, so when one could not be made the other has to
    // be freed by hand. X509_EXTENSION_free accepts null.
    if (!usage || !alt) {
        X509_EXTENSION_free(usage);
        X509_EXTENSION_free(alt);
        return fail();
    }
    // From here the stack owns both extensions and ExtsFree releases them.
    sk_X509_EXTENSION_push(exts.get(), usage);
    sk_X509_EXTENSION_push(exts.get(), alt);
    // The extensions are encoded into the request's attributes, so the stack remains ours to free.
    if (X509_REQ_add_extensions(req.get(), exts.get()) != 1) return fail();
    // The public key goes in before signing because the signature covers it. X509_REQ_sign returns
    // the signature length, so success is any value above 0, not just 1.
    if (X509_REQ_set_pubkey(req.get(), pkey) != 1 || X509_REQ_sign(req.get(), pkey, EVP_sha256()) <= 0) return fail();
    unsigned char* der = nullptr;
    // With der null, i2d_X509_REQ allocates the buffer itself, which is why OPENSSL_free follows
    // once the bytes are copied.
    int len = i2d_X509_REQ(req.get(), &der);
    if (len <= 0) return fail();
    std::vector<uint8_t> bytes(der, der + len);
    OPENSSL_free(der);
    const std::string pem = pemFromDer(bytes, "CERTIFICATE REQUEST");
    FKU_LOG(log(), kLevel) << "CSR was successfully created";
    return std::vector<uint8_t>(pem.begin(), pem.end());
}

CertificateList addCertificateFromPEM(const std::string& text) {
    if (text.empty()) {
        FKU_LOG(log(), kLevel) << "CFStringCreateFromExternalRepresentation return empty string";
        return nullptr;
    }
    auto list = std::make_shared<std::vector<sec::Certificate>>();
    const std::string begin = kBeginCertificate, end = kEndCertificate;
    size_t pos = 0;
    for (;;) {
        // The scan also ends here after the last block, so this log line appears on success too.
        size_t start = text.find(begin, pos);
        if (start == std::string::npos) {
            FKU_LOG(log(), kLevel) << "start position not found";
            break;
        }
        FKU_LOG(log(), kLevel) << "start position " << start;
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) {
            FKU_LOG(log(), kLevel) << "end position not found";
            break;
        }
        FKU_LOG(log(), kLevel) << "end position " << stop << ", len " << (stop - start);
        // The payload lies between the markers. With a 27-character begin marker at 0 and 4
        // characters of base64, from is 27, stop is 31, and the logged length 31 includes the
        // begin marker.
        const size_t from = start + begin.size();
        auto der = sec::base64Decode(std::string_view(text).substr(from, stop - from));
        std::optional<sec::Certificate> cert;
        // The bytes must parse as a certificate first. They are then wrapped again as a single
        // block, so the parser sees one certificate in regular lines whatever surrounded it in the
        // text.
        if (der && !der->empty() && x509FromDer(*der)) {
            auto parsed = sec::parseCertificatesPem(pemFromDer(*der, "CERTIFICATE"));
            if (parsed && parsed->size() == 1) cert = parsed->front();
        }
        if (cert) {
            list->push_back(std::move(*cert));
            FKU_LOG(log(), kLevel) << "Certificate ADDED to the list";
        } else {
            FKU_LOG(log(), kLevel) << "SecCertificateCreateWithData, Invalid certificate data provided";
        }
        // Resuming after the end marker means a block that does not decode costs only itself.
        pos = stop + end.size();
    }
    if (list->empty()) return nullptr;
    return list;
}

std::string copySubjectSummary(const sec::Certificate& certificate) { return certificate.summary; }

bool checkCertificateKeyMatch(const sec::Certificate& certificate, const sec::Key& key) {
    auto x = x509FromDer(certificate.der);
    logStatus("checkCertificateKeyMatch.SecTrustCreateWithCertificates", x ? 0 : sec::errSecDecode);
    if (!x) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> certKey(X509_get_pubkey(x.get()));
    logStatus("checkCertificateKeyMatch.SecTrustEvaluate", certKey ? 0 : sec::errSecDecode);
    // The temporary public key lives until the end of the statement, so its handle stays valid
    // while the modulus is read.
    const std::string m1 = modulusHex(static_cast<EVP_PKEY*>(key.publicKey().nativeHandle()));
    const std::string m2 = modulusHex(certKey.get());
    // The test for empty matters: two keys that are not RSA would both give "" and otherwise count
    // as a match.
    if (m1.empty() || m1 != m2) {
        FKU_LOG(log(), kLevel) << "checkCertificateKeyMatch, mismatch, modulus1: [" << m1 << "], modulus2: [" << m2
                               << "]";
        return false;
    }
    return true;
}

bool saveIdentity(const std::string& label, const sec::Certificate& certificate, const sec::Key& privateKey) {
    FKU_LOG(log(), kLevel) << "saveIdentity: [" << label << "]\nCert: " << certificate.summary << "\nKey: RSA "
                           << privateKey.bits() << " bits";
    auto keyPem = privateKey.privateKeyPem();
    // Both checks come before the first delete, so a key that cannot be exported or does not match
    // leaves the stored identity untouched.
    if (!keyPem || !checkCertificateKeyMatch(certificate, privateKey)) {
        FKU_LOG(log(), kLevel) << "saveIdentity [" << label << "] failed";
        return false;
    }
    const Value keyItem = item(kIdentityKeyService, label, kIdentitiesGroup);
    const Value certItem = item(kIdentityCertificateService, label, kIdentitiesGroup);
    // The identity being replaced, put back when the new one cannot be stored whole.
    const auto previousKey = copyData(keyItem);
    const auto previousCert = copyData(certItem);
    // The delete results are only logged, as a first save under a label has nothing to delete.
    logStatus("delete key", kc::deleteItems(keyItem));
    logStatus("delete certificate", kc::deleteItems(certItem));
    const sec::OSStatus keyStatus = addItem(withData(keyItem, Value(*keyPem), label));
    logStatus("save key SecItemAdd", keyStatus);
    if (keyStatus == 0) FKU_LOG(log(), kLevel) << "save key result: " << persistentReference(keyItem);
    // Starts as an error so that a failed key add, which skips the certificate, cannot look like a
    // whole identity.
    sec::OSStatus certStatus = sec::errSecParam;
    if (keyStatus == 0) {
        certStatus = addItem(withData(certItem, Value::data(certificate.der), label));
        logStatus("save certificate SecItemAdd", certStatus);
        if (certStatus == 0) FKU_LOG(log(), kLevel) << "save certificate result: " << persistentReference(certItem);
    }
    if (keyStatus == 0 && certStatus == 0) return true;
    // Clears whichever half was written before the old pair returns under the same queries. The
    // result is still false after a successful restore.
    kc::deleteItems(keyItem);
    kc::deleteItems(certItem);
    if (previousKey) logStatus("restore key", kc::add(withData(keyItem, *previousKey, label)));
    if (previousCert) logStatus("restore certificate", kc::add(withData(certItem, *previousCert, label)));
    FKU_LOG(log(), kLevel) << "saveIdentity [" << label << "] failed";
    return false;
}

bool saveCertificate(const CertificateList& list, std::vector<std::string>& summaries) {
    summaries.clear();
    // addCertificateFromPEM answers null when it finds nothing, and here that counts as success
    // with no summaries.
    if (!list) return true;
    std::vector<Value> added;  // items this call created (not those it merely rewrote)
    for (size_t i = 0; i < list->size(); ++i) {
        const sec::Certificate& c = (*list)[i];
        summaries.push_back(copySubjectSummary(c));
        const Value query = item(kChainCertificateService, chainAccount(c), kCertificatesGroup);
        // Has to be read before the delete below, after which every item would look new.
        const bool existed = copyData(query).has_value();
        logStatus("delete previous certificate", kc::deleteItems(query));
        const sec::OSStatus status = addItem(withData(query, Value::data(c.der), ""));
        logStatus("saveCertificate.SecItemAdd", status);
        FKU_LOG(log(), kLevel) << "saveCertificate: No need to add to trusted Store";
        if (status != 0) {
            FKU_LOG(log(), kLevel) << "Certificate chain installation interrupted on " << i << "(th) element - rollback";
            // With A new, B already stored and C failing, added holds only A: A is removed and the
            // rewritten B stays.
            for (const Value& q : added) logStatus("rollback certificate", kc::deleteItems(q));
            return false;
        }
        // A certificate listed twice is recorded once, since the second pass finds it stored.
        if (!existed) added.push_back(query);
    }
    return true;
}

std::optional<std::pair<std::vector<uint8_t>, std::string>> copyIdentityItems(const std::string& label) {
    auto cert = copyData(item(kIdentityCertificateService, label, kIdentitiesGroup));
    auto key = copyData(item(kIdentityKeyService, label, kIdentitiesGroup));
    // Half an identity counts as none.
    if (!cert || !key) return std::nullopt;
    const auto& k = key->dataValue();
    return std::make_pair(cert->dataValue(), std::string(k.begin(), k.end()));
}

// Passing an empty function switches the refusal off again.
void setKeychainAddRefusalForTests(std::function<bool(const Value& item)> refuse) { addRefusal() = std::move(refuse); }

// Found by the digest of the DER, so only a byte-identical certificate matches.
bool hasChainCertificate(const sec::Certificate& certificate) {
    return copyData(item(kChainCertificateService, chainAccount(certificate), kCertificatesGroup)).has_value();
}

}  // namespace nimbrel

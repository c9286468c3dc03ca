/*
 * Builds a PKCS#10 certificate request from a subject and a key and returns it as PEM. Subject
 * fields go in first, in the given order, then the public key; signing comes last because the
 * signature covers both. A failure at any step returns an error and no partial text.
 */
#include "kestros/security/CertificateRequest.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "KeyInternal.h"
#include "kestros/security/Status.h"

namespace kestros::security {

namespace {
struct Free {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
    void operator()(BIO* b) const { BIO_free(b); }
};
// Only the names a device identity uses; anything else is a caller mistake worth reporting.
bool knownAttribute(const std::string& name) {
    static const char* kNames[] = {"CN", "O", "OU", "C", "ST", "L", "emailAddress", "serialNumber"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}
}  // namespace

Result<std::string> certificateRequestPem(const Subject& subject, const Key& key, DigestAlgorithm digest) {
    if (subject.empty()) return statusError(errSecParam, "empty subject");
    // The request is signed with the private half of the key it carries, which proves possession
    // to the issuer.
    if (!key.hasPrivateKey()) return statusError(errSecParam, "a certificate request needs a private key");
    auto* pkey = static_cast<EVP_PKEY*>(key.nativeHandle());
    std::unique_ptr<X509_REQ, Free> req(X509_REQ_new());
    if (!req) return statusError(errSecAllocate, "no request");
    // The value 0 encodes version 1 of the request format.
    if (X509_REQ_set_version(req.get(), 0) != 1)
        return statusError(errSecInternalComponent, "request version failed");
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    for (const auto& [field, value] : subject) {
        if (!knownAttribute(field)) return statusError(errSecParam, "unknown subject attribute " + field);
        if (value.size() > INT_MAX) return statusError(errSecParam, "subject value too long");
        // -1 appends the entry and 0 gives it a name component of its own, so the order is kept.
        // OpenSSL applies its own length limits too: C takes two characters, so "DEU" is refused.
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) != 1)
            return statusError(errSecParam, "subject attribute " + field + " refused");
    }
    if (X509_REQ_set_pubkey(req.get(), pkey) != 1)
        return statusError(errSecInternalComponent, "request key failed");
    // Success is the signature's length, not 1, hence the test against 0.
    if (X509_REQ_sign(req.get(), pkey, detail::evpDigest(digest)) <= 0)
        return statusError(errSecInternalComponent, "request signing failed");
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1)
        return statusError(errSecInternalComponent, "request encoding failed");
    char* data = nullptr;
    // data points into the BIO's own memory, so the string is copied out before bio is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace kestros::security

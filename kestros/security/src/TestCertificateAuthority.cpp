#include "kestros/security/TestCertificateAuthority.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kestros/security/Status.h"
#include "kestros/time/Clock.h"

namespace kestros::security {

struct TestCertificateAuthority::Impl {
    EVP_PKEY* key = nullptr;
    X509* root = nullptr;
    CertificateDer rootDer;
    ~Impl() {
        X509_free(root);
        EVP_PKEY_free(key);
    }
};

namespace {

EVP_PKEY* makeKey(bool ec, bool ed25519 = false) {
    if (ed25519) return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    return ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256") : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The certificate-policies extension with one policy; built directly because the text form of
// this extension needs a configuration database.
bool addPolicy(X509* cert, const char* oid) {
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    POLICYINFO* info = POLICYINFO_new();
    bool ok = policies && info;
    if (ok) {
        ASN1_OBJECT_free(info->policyid);
        info->policyid = OBJ_txt2obj(oid, 1);
        ok = info->policyid && sk_POLICYINFO_push(policies, info) > 0;
        if (ok) info = nullptr;
    }
    ok = ok && X509_add1_ext_i2d(cert, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT) == 1;
    POLICYINFO_free(info);
    CERTIFICATEPOLICIES_free(policies);
    return ok;
}

bool setSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return ok;
}

bool setValidity(X509* cert, int64_t notBefore, int64_t lifetime) {
    return ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(notBefore)) &&
           ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(notBefore + lifetime));
}

CertificateDer toDer(X509* cert) {
    unsigned char* out = nullptr;
    const int len = i2d_X509(cert, &out);
    CertificateDer der;
    if (len > 0) der.assign(out, out + len);
    OPENSSL_free(out);
    return der;
}

std::string toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

int64_t dayAgo() { return time::wallNanoseconds() / 1000000000 - 86400; }

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() : impl_(std::make_unique<Impl>()) {}
TestCertificateAuthority::~TestCertificateAuthority() = default;
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;

Result<TestCertificateAuthority> TestCertificateAuthority::create(const std::string& commonName) {
    TestCertificateAuthority ca;
    ca.impl_->key = makeKey(false);
    ca.impl_->root = X509_new();
    X509* root = ca.impl_->root;
    if (!ca.impl_->key || !root) return statusError(errSecAllocate, "test root");
    X509_set_version(root, 2);
    X509_NAME* name = X509_get_subject_name(root);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Brindlecombe Trust Office"), -1, -1, 0);
    X509_set_issuer_name(root, name);
    X509_set_pubkey(root, ca.impl_->key);
    if (!setSerial(root) || !setValidity(root, dayAgo(), 86400LL * 3650) ||
        !addExtension(root, root, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(root, root, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(root, root, NID_subject_key_identifier, "hash") ||
        X509_sign(root, ca.impl_->key, EVP_sha256()) <= 0) {
        ERR_clear_error();
        return statusError(errSecInternalComponent, "test root");
    }
    ca.impl_->rootDer = toDer(root);
    return ca;
}

const CertificateDer& TestCertificateAuthority::rootDer() const { return impl_->rootDer; }
std::string TestCertificateAuthority::rootPem() const { return toPem(impl_->root); }

Result<TestLeaf> TestCertificateAuthority::issue(const TestLeafOptions& options) const {
    if (options.dnsNames.empty()) return statusError(errSecParam, "a leaf needs a host name");
    EVP_PKEY* key = makeKey(options.ecKey, options.ed25519Key);
    X509* leaf = X509_new();
    auto done = [&] {
        X509_free(leaf);
        EVP_PKEY_free(key);
        ERR_clear_error();
    };
    if (!key || !leaf) {
        done();
        return statusError(errSecAllocate, "test leaf");
    }
    X509_set_version(leaf, 2);
    X509_NAME* name = X509_get_subject_name(leaf);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(options.dnsNames[0].c_str()), -1, -1, 0);
    if (!options.organization.empty())
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(options.organization.c_str()), -1, -1, 0);
    X509_set_issuer_name(leaf, X509_get_subject_name(impl_->root));
    X509_set_pubkey(leaf, key);
    std::string san;
    for (const auto& n : options.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    const int64_t notBefore = options.notBefore ? options.notBefore : dayAgo();
    bool ok = setSerial(leaf) && setValidity(leaf, notBefore, options.lifetimeSeconds) &&
              addExtension(leaf, impl_->root, NID_basic_constraints, "critical,CA:FALSE") &&
              addExtension(leaf, impl_->root, NID_ext_key_usage, "serverAuth") &&
              addExtension(leaf, impl_->root, NID_subject_alt_name, san.c_str()) &&
              addExtension(leaf, impl_->root, NID_authority_key_identifier, "keyid:always");
    if (ok && options.extendedValidation)
        ok = addPolicy(leaf, kExtendedValidationPolicyOid);
    if (!ok || X509_sign(leaf, impl_->key, EVP_sha256()) <= 0) {
        done();
        return statusError(errSecInternalComponent, "test leaf");
    }
    TestLeaf out;
    out.der = toDer(leaf);
    out.certificatePem = toPem(leaf);
    out.privateKeyPem = keyPem(key);
    done();
    return out;
}

}  // namespace kestros::security

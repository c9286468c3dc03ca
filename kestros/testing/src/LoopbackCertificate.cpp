#include "LoopbackCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace kestros::testing {

namespace {

bool addExtension(X509* cert, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str());
    if (!ext) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

bool addPolicy(X509* cert, const std::string& identifier) {
    ASN1_OBJECT* oid = OBJ_txt2obj(identifier.c_str(), 1);
    if (!oid) return false;
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    POLICYINFO* info = POLICYINFO_new();
    ASN1_OBJECT_free(info->policyid);
    info->policyid = oid;
    sk_POLICYINFO_push(policies, info);
    const bool added = X509_add1_ext_i2d(cert, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT) == 1;
    sk_POLICYINFO_pop_free(policies, POLICYINFO_free);
    return added;
}

}  // namespace

LoopbackCertificate::LoopbackCertificate(const LoopbackCertificateOptions& options) {
    static std::atomic<int> sequence{0};
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) return;
    const int serial = ++sequence;
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), static_cast<long>(::getpid()) * 1000 + serial);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 30L * 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                   -1, 0);
    };
    add("CN", "localhost");
    if (options.organisation) add("O", *options.organisation);
    add("OU", options.unitPrefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + "-" +
                  std::to_string(std::rand()));
    X509_set_issuer_name(cert_, name);
    if (!addExtension(cert_, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !addExtension(cert_, NID_basic_constraints, "critical,CA:TRUE"))
        return;
    if (options.policyIdentifier && !addPolicy(cert_, *options.policyIdentifier)) return;
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    if (SSL_CTX_use_certificate(ctx, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx, key_) != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
}

LoopbackCertificate::~LoopbackCertificate() {
    if (ctx_) SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

std::string LoopbackCertificate::pem() const {
    if (!cert_) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

}  // namespace kestros::testing

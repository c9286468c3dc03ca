#include "kestros/security/Trust.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::security {

class SecCertificate {
public:
    CertificateDer der;
    X509* x509 = nullptr;
    ~SecCertificate() { X509_free(x509); }
};

SecCertificateRef certificateCreateWithData(const CertificateDer& der) {
    if (der.empty()) return nullptr;
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Trailing bytes after the certificate mean the data is not one certificate.
    if (!x || p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    auto cert = std::make_shared<SecCertificate>();
    cert->der = der;
    cert->x509 = x;
    return cert;
}

const CertificateDer& certificateData(const SecCertificateRef& certificate) {
    static const CertificateDer empty;
    return certificate ? certificate->der : empty;
}

SslPolicyRef policyCreateSSL(bool server, std::optional<std::string> hostname) {
    auto policy = std::make_shared<SslPolicy>();
    policy->server = server;
    policy->hostname = std::move(hostname);
    return policy;
}

struct Trust::State {
    std::mutex mutex;
    bool evaluated = false;
    TrustResult result = TrustResult::Invalid;
    std::string failure;
    bool chainVerified = false;
};

OSStatus Trust::create(const std::vector<SecCertificateRef>& certificates, const SslPolicyRef& policy, TrustRef* out) {
    if (!out) return errSecParam;
    *out = nullptr;
    if (certificates.empty() || !policy) return errSecParam;
    for (const auto& c : certificates)
        if (!c) return errSecParam;
    TrustRef trust(new Trust());
    trust->certificates_ = certificates;
    trust->policy_ = policy;
    trust->state_ = std::make_shared<State>();
    *out = std::move(trust);
    return errSecSuccess;
}

Trust::~Trust() = default;

void Trust::setAnchorCertificates(std::vector<SecCertificateRef> anchors) { anchors_ = std::move(anchors); }
void Trust::setVerifyTime(int64_t secondsSince1970) { verifyTime_ = secondsSince1970; }

namespace {

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxDeleter {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// The anchors file of the device root; a missing or broken file gives no anchors (nothing is
// trusted), never the build machine's own store.
bool addAnchorsFile(X509_STORE* store) {
    auto text = root::readFile(root::path(kTrustAnchorsPath));
    if (!text) return false;
    BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
    if (!bio) return false;
    bool any = false;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, x) == 1) any = true;
        X509_free(x);
    }
    ERR_clear_error();
    BIO_free(bio);
    return any;
}

bool leafHasPolicy(X509* leaf, const char* oid) {
    int crit = 0;
    auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(leaf, NID_certificate_policies, &crit, nullptr));
    if (!policies) return false;
    ASN1_OBJECT* wanted = OBJ_txt2obj(oid, 1);
    bool found = false;
    for (int i = 0; wanted && i < sk_POLICYINFO_num(policies); ++i) {
        const POLICYINFO* info = sk_POLICYINFO_value(policies, i);
        if (OBJ_cmp(info->policyid, wanted) == 0) found = true;
    }
    ASN1_OBJECT_free(wanted);
    CERTIFICATEPOLICIES_free(policies);
    return found;
}

std::vector<uint8_t> bnBytes(const BIGNUM* bn) {
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
    if (!out.empty()) BN_bn2bin(bn, out.data());
    return out;
}

}  // namespace

TrustResult Trust::evaluate() {
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, CtxDeleter> ctx(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    TrustResult result = TrustResult::OtherError;
    std::string failure;
    bool verified = false;
    if (store && ctx && untrusted) {
        if (anchors_) {
            for (const auto& a : *anchors_)
                if (a) X509_STORE_add_cert(store.get(), a->x509);
        } else {
            addAnchorsFile(store.get());
        }
        for (size_t i = 1; i < certificates_.size(); ++i) sk_X509_push(untrusted.get(), certificates_[i]->x509);
        if (X509_STORE_CTX_init(ctx.get(), store.get(), certificates_[0]->x509, untrusted.get()) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
            X509_VERIFY_PARAM_set_purpose(param, policy_->server ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
            const int64_t now = verifyTime_ ? *verifyTime_ : time::wallNanoseconds() / 1000000000;
            X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now));
            if (policy_->hostname && !policy_->hostname->empty())
                X509_VERIFY_PARAM_set1_host(param, policy_->hostname->data(), policy_->hostname->size());
            if (X509_verify_cert(ctx.get()) == 1) {
                result = TrustResult::Unspecified;
                verified = true;
            } else {
                result = TrustResult::RecoverableTrustFailure;
                failure = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
            }
        } else {
            failure = "verification could not be set up";
        }
    } else {
        failure = "out of memory";
    }
    ERR_clear_error();
    std::lock_guard lock(state_->mutex);
    state_->evaluated = true;
    state_->result = result;
    state_->failure = failure;
    state_->chainVerified = verified;
    return result;
}

OSStatus Trust::evaluateAsync(const dispatch::QueuePtr& queue, TrustEvaluationCallback callback) {
    if (!queue || !callback) return errSecParam;
    auto self = shared_from_this();
    queue->async([self, callback = std::move(callback)] {
        const TrustResult result = self->evaluate();
        callback(self, result);
    });
    return errSecSuccess;
}

TrustResult Trust::result() const {
    std::lock_guard lock(state_->mutex);
    return state_->result;
}

std::string Trust::failureReason() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

std::optional<PublicKeyDetails> Trust::copyKey() const {
    if (certificates_.empty()) return std::nullopt;
    EVP_PKEY* key = X509_get0_pubkey(certificates_[0]->x509);
    if (!key) {
        ERR_clear_error();
        return std::nullopt;
    }
    PublicKeyDetails details;
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_RSA) {
        details.algorithm = kKeyAlgorithmRsa;
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1) details.modulus = bnBytes(n);
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1) details.exponent = bnBytes(e);
        BN_free(n);
        BN_free(e);
    } else if (id == EVP_PKEY_EC) {
        details.algorithm = kKeyAlgorithmEc;
        char group[64] = {};
        size_t len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &len) == 1) {
            const int nid = OBJ_sn2nid(group);
            if (nid == NID_X9_62_prime256v1) details.namedCurve = kNamedCurveP256;
            else if (nid == NID_secp384r1) details.namedCurve = kNamedCurveP384;
            else if (nid == NID_secp521r1) details.namedCurve = kNamedCurveP521;
        }
        size_t pubLen = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pubLen) == 1 && pubLen > 0) {
            details.keyBits.resize(pubLen);
            if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, details.keyBits.data(), pubLen, &pubLen) != 1)
                details.keyBits.clear();
            else
                details.keyBits.resize(pubLen);
        }
    } else {
        details.algorithm = 0x100 + id;  // outside the platform's numbers
    }
    ERR_clear_error();
    return details;
}

std::optional<TrustDetails> Trust::copyResultDetails() const {
    bool verified = false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->evaluated) return std::nullopt;
        verified = state_->chainVerified;
    }
    if (certificates_.empty()) return std::nullopt;
    X509* leaf = certificates_[0]->x509;
    TrustDetails details;
    // Extended validation only for a chain that verified, never for the policy OID alone.
    details.extendedValidation = verified && leafHasPolicy(leaf, kExtendedValidationPolicyOid);
    if (X509_NAME* subject = X509_get_subject_name(leaf)) {
        const int idx = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
        if (idx >= 0) {
            ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
            unsigned char* utf8 = nullptr;
            const int len = ASN1_STRING_to_UTF8(&utf8, value);
            if (len > 0) details.organization.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
            OPENSSL_free(utf8);
        }
    }
    ERR_clear_error();
    return details;
}

std::string Trust::description() const {
    std::string out = "<Trust " + std::to_string(certificates_.size()) + " certificates";
    if (policy_ && policy_->hostname) out += " host " + *policy_->hostname;
    out += ">";
    return out;
}

}  // namespace kestros::security

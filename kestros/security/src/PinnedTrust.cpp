#include "kestros/security/PinnedTrust.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/time/Clock.h"

namespace kestros::security {

namespace {

std::optional<std::string> pinOf(X509* x) {
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), nullptr);
    if (n <= 0) return std::nullopt;
    std::vector<uint8_t> spki(static_cast<size_t>(n));
    unsigned char* p = spki.data();
    i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &p);
    return base64Encode(sha256(spki));
}

bool isAddress(const std::string& host) {
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

std::optional<std::string> keyPin(const CertificateDer& certificate) {
    const unsigned char* p = certificate.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (!x) {
        ERR_clear_error();
        return std::nullopt;
    }
    auto pin = pinOf(x);
    X509_free(x);
    return pin;
}

std::optional<std::string> keyPinFromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::nullopt;
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (!x) return std::nullopt;
    auto pin = pinOf(x);
    X509_free(x);
    return pin;
}

PinnedTrustEvaluation evaluatePinnedTrust(const std::vector<CertificateDer>& chain, const PinnedTrustPolicy& policy) {
    PinnedTrustEvaluation out;
    if (chain.empty() || policy.pins.empty()) {
        out.status = errSecParam;
        out.reason = chain.empty() ? "no certificate chain" : "no pinned keys";
        return out;
    }
    std::vector<SecCertificateRef> certificates;
    std::vector<SecCertificateRef> anchors;
    for (const auto& der : chain) {
        auto c = certificateCreateWithData(der);
        if (!c) {
            out.status = 0;
            out.result = TrustResult::FatalTrustFailure;
            out.reason = "a certificate of the chain does not decode";
            return out;
        }
        certificates.push_back(c);
        auto pin = keyPin(der);
        if (pin && std::find(policy.pins.begin(), policy.pins.end(), *pin) != policy.pins.end()) anchors.push_back(c);
    }
    if (anchors.empty()) {
        out.result = TrustResult::RecoverableTrustFailure;
        out.reason = "no certificate of the chain has a pinned key";
        return out;
    }
    // An address is matched against the leaf's IP entries, a name by the policy.
    const bool numeric = policy.hostname && isAddress(*policy.hostname);
    TrustRef trust;
    out.status = Trust::create(certificates, policyCreateSSL(true, numeric ? std::nullopt : policy.hostname), &trust);
    if (out.status != 0) {
        out.reason = "trust could not be made";
        return out;
    }
    trust->setAnchorCertificates(anchors);
    // Certificates are valid in real time, wherever a test has put the process clock.
    trust->setVerifyTime(time::SystemClock().wallNanoseconds() / 1000000000);
    out.result = trust->evaluate();
    out.reason = trust->failureReason();
    if (out.result == TrustResult::Unspecified && numeric) {
        const unsigned char* p = chain.front().data();
        X509* leaf = d2i_X509(nullptr, &p, static_cast<long>(chain.front().size()));
        const bool matches = leaf && X509_check_ip_asc(leaf, policy.hostname->c_str(), 0) == 1;
        X509_free(leaf);
        ERR_clear_error();
        if (!matches) {
            out.result = TrustResult::RecoverableTrustFailure;
            out.reason = "address mismatch";
        }
    }
    return out;
}

}  // namespace kestros::security

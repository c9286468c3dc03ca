#pragma once
// The certificate of a server of the simulated world on 127.0.0.1: a key and a self-signed
// certificate for "localhost" and 127.0.0.1 that is its own authority, so that its PEM is the
// whole trust anchor a client needs. Each certificate has a subject of its own (trust stores find
// issuers by subject, and two servers may share one anchor file).
#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace kestros::testing {

struct LoopbackCertificateOptions {
    std::string unitPrefix = "loopback";          // the subject's unit, made unique per certificate
    std::optional<std::string> organisation;      // the subject's organisation
    std::optional<std::string> policyIdentifier;  // a certificate policy (extended validation marks one)
};

class LoopbackCertificate {
public:
    explicit LoopbackCertificate(const LoopbackCertificateOptions& options);
    ~LoopbackCertificate();
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    // A server context that presents the certificate (owned here).
    SSL_CTX* serverContext() const { return ctx_; }
    std::string pem() const;

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace kestros::testing

#pragma once
// X.509 certificates in PEM, as a carrier's entitlement server hands them out: parsing a chain,
// a subject summary for logs, and the request a device makes for its own certificate.
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/CertificateRequest.h"
#include "kestros/security/Key.h"

namespace kestros::security {

struct Certificate {
    std::string pem;       // one "-----BEGIN CERTIFICATE-----" block
    std::vector<uint8_t> der;
    Subject subject;       // in order; short names ("CN", "O", ...)
    std::string summary;   // "CN=..., O=..." for logs
    std::string commonName() const;
};

// Every certificate of a PEM text, in order; errSecDecode when it holds none or a broken one.
Result<std::vector<Certificate>> parseCertificatesPem(const std::string& pem);

// A device's request for its own certificate: refused (errSecParam) without a common name, so that
// no nameless request is ever sent.
Result<std::string> deviceCertificateRequestPem(const Subject& subject, const Key& key);

}  // namespace kestros::security

#pragma once
// A certificate authority for tests: a self-signed root and leaves it issues for host names, with
// or without the extended-validation policy, with an RSA or an EC key. Everything is made in
// memory; PEM and DER forms are there for servers and for the trust anchors file.
#include <cstdint>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Trust.h"

namespace kestros::security {

struct TestLeaf {
    CertificateDer der;
    std::string certificatePem;
    std::string privateKeyPem;  // PKCS#8
};

struct TestLeafOptions {
    std::vector<std::string> dnsNames;  // subject alternative names; the first is also the CN
    std::string organization = "Tallowmere Relay Works";
    bool extendedValidation = false;
    bool ecKey = false;           // P-256 instead of RSA 2048
    bool ed25519Key = false;      // Ed25519 instead of either (a key kind peers may not know)
    int64_t notBefore = 0;        // seconds since 1970; 0: a day before now
    int64_t lifetimeSeconds = 86400 * 30;
};

class TestCertificateAuthority {
public:
    // A new root named commonName (RSA 2048).
    static Result<TestCertificateAuthority> create(const std::string& commonName = "Brindlecombe Test Root");
    ~TestCertificateAuthority();
    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

    const CertificateDer& rootDer() const;
    std::string rootPem() const;
    Result<TestLeaf> issue(const TestLeafOptions& options) const;

private:
    TestCertificateAuthority();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::security

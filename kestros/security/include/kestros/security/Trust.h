#pragma once
// Certificate trust as the network daemon asks for it: a chain of DER certificates judged under
// the SSL server policy (with or without a host name) against the device's trust anchors, run
// asynchronously on a queue of the caller's choice. After evaluation the trust object gives the
// platform's result number, the leaf's public key in raw fields and a details record with the
// extended-validation flag and the organisation name.
//
// Anchors: the PEM file "/System/Library/Kestros/TrustAnchors.pem" under the device root, or the
// certificates a caller sets. Extended validation: the leaf carries the policy OID
// kExtendedValidationPolicyOid in its certificate policies and the chain verifies.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/security/Status.h"

namespace kestros::security {

using CertificateDer = std::vector<uint8_t>;

// The platform's trust result numbers.
enum class TrustResult : int32_t {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

// The platform's key algorithm numbers.
inline constexpr int64_t kKeyAlgorithmRsa = 1;
inline constexpr int64_t kKeyAlgorithmEc = 3;
// The platform's named-curve numbers.
inline constexpr int64_t kNamedCurveP256 = 23;
inline constexpr int64_t kNamedCurveP384 = 24;
inline constexpr int64_t kNamedCurveP521 = 25;

// The certificate-policy OID that marks an extended-validation leaf on this platform.
inline constexpr const char* kExtendedValidationPolicyOid = "1.3.6.1.4.1.58213.1.1";
inline constexpr const char* kTrustAnchorsPath = "/System/Library/Kestros/TrustAnchors.pem";

// A certificate parsed from DER; null when the bytes are not one.
class SecCertificate;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;
SecCertificateRef certificateCreateWithData(const CertificateDer& der);
const CertificateDer& certificateData(const SecCertificateRef& certificate);

// The SSL policy for judging a server's certificate; the host name (when given) must match the
// leaf's subject alternative names (or its common name when it has none).
struct SslPolicy {
    bool server = true;
    std::optional<std::string> hostname;
};
using SslPolicyRef = std::shared_ptr<const SslPolicy>;
SslPolicyRef policyCreateSSL(bool server, std::optional<std::string> hostname);

struct PublicKeyDetails {
    int64_t algorithm = 0;           // kKeyAlgorithmRsa, kKeyAlgorithmEc or another number
    std::vector<uint8_t> modulus;    // RSA, big-endian
    std::vector<uint8_t> exponent;   // RSA, big-endian
    int64_t namedCurve = 0;          // EC
    std::vector<uint8_t> keyBits;    // EC, the uncompressed point
};

struct TrustDetails {
    bool extendedValidation = false;
    std::string organization;  // the leaf's "O", empty when it has none
};

class Trust;
using TrustRef = std::shared_ptr<Trust>;
using TrustEvaluationCallback = std::function<void(const TrustRef& trust, TrustResult result)>;

class Trust : public std::enable_shared_from_this<Trust> {
public:
    // errSecParam for an empty list or a missing policy; errSecAllocate when a piece is missing.
    static OSStatus create(const std::vector<SecCertificateRef>& certificates, const SslPolicyRef& policy,
                           TrustRef* out);
    ~Trust();
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;

    // Used instead of the anchors file (tests, callers with a pinned root).
    void setAnchorCertificates(std::vector<SecCertificateRef> anchors);
    // The verification time in seconds since 1970; the wall clock of kestros::time when unset.
    void setVerifyTime(int64_t secondsSince1970);

    // Evaluates on queue; callback runs there with the result. errSecParam without a queue or
    // callback; the status of starting otherwise (0).
    OSStatus evaluateAsync(const dispatch::QueuePtr& queue, TrustEvaluationCallback callback);
    // Evaluates on the calling thread.
    TrustResult evaluate();
    // Invalid until evaluated.
    TrustResult result() const;
    // The failure reason of the last evaluation, for logs; empty when it passed.
    std::string failureReason() const;

    // The leaf's public key; none without a leaf or for a key that cannot be read.
    std::optional<PublicKeyDetails> copyKey() const;
    // After evaluation only; none before, or when the leaf cannot be read.
    std::optional<TrustDetails> copyResultDetails() const;
    std::string description() const;

    const std::vector<SecCertificateRef>& certificates() const { return certificates_; }

private:
    Trust() = default;
    std::vector<SecCertificateRef> certificates_;
    SslPolicyRef policy_;
    std::optional<std::vector<SecCertificateRef>> anchors_;
    std::optional<int64_t> verifyTime_;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::security

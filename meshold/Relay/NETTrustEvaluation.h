#pragma once
// Judging a server's certificate chain for a host name: the chain arrives as a QPC array of DER
// data objects, is evaluated under the SSL server policy on the daemon's serial trust queue, and
// the result comes back on the caller's queue as a handshake verdict (0 trusted, 4 not
// acceptable) with the leaf's public key in raw fields. The broker's request for clients that run
// their own handshake and the relay's own handshake share it.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::security {
class Trust;
class SecCertificate;
}  // namespace kestros::security

// Keys of the public-key dictionary and of the broker's reply.
inline constexpr const char* kNETTrustKeyModulus = "tls_public_key_modulus";
inline constexpr const char* kNETTrustKeyExponent = "tls_public_key_exponent";
inline constexpr const char* kNETTrustKeyNamedCurve = "tls_ec_named_curve";
inline constexpr const char* kNETTrustKeyBits = "tls_public_key_bits";
inline constexpr const char* kNETTrustKeyResult = "tls_cert_trust_result";
inline constexpr const char* kNETTrustKeyChain = "tls_cert_chain";
inline constexpr const char* kNETTrustKeySubjectName = "tls_cert_subject_name";
inline constexpr const char* kNETTrustEvaluationQueueLabel = "com.quillon.meshold.trustEvaluation";

using NETTrustRef = std::shared_ptr<kestros::security::Trust>;
// (trust object, handshake verdict, public-key dictionary or null)
using NETTrustCompletion =
    std::function<void(const NETTrustRef& trust, int32_t verdict, const kestros::qpc::qpc_object_t& keyDictionary)>;

class NETTrustEvaluation {
public:
    static constexpr int32_t kStatusParameterError = -50;
    static constexpr int32_t kStatusAllocationFailure = -108;
    static constexpr int32_t kVerdictTrusted = 0;
    static constexpr int32_t kVerdictNotAcceptable = 4;

    // 0 when the evaluation started; completion is then called once on queue. -50 for a chain
    // that is not an array or a name that is not a string, -108 when a piece cannot be made, or
    // the platform's status.
    static int32_t evaluateTrustForCertificate(const kestros::qpc::qpc_object_t& chain,
                                               const kestros::qpc::qpc_object_t& subjectName,
                                               const kestros::dispatch::QueuePtr& queue,
                                               NETTrustCompletion completion);
    // The serial trust queue, made on first use.
    static kestros::dispatch::QueuePtr getTrustEvaluationQueue();
    // One certificate per element; empty (none) when the chain is empty or any element is not
    // the data of a certificate.
    static std::vector<std::shared_ptr<const kestros::security::SecCertificate>>
    createSecCertificateArrayFromQPCCertificateChain(const kestros::qpc::qpc_object_t& chain);
    // The leaf key's raw fields; null without a key; an empty dictionary for an unknown algorithm.
    static kestros::qpc::qpc_object_t copyPublicKeyBitsFromEvaluatedSecTrust(const NETTrustRef& trust);
    // The platform's trust result turned into the handshake verdict.
    static int32_t verdictForTrustResult(int32_t trustResult);

    // Tests: anchors used instead of the device's trust anchors file (empty: the file again).
    static void setAnchorsForTesting(std::vector<std::vector<uint8_t>> anchorsDer);
};

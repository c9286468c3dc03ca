/*
 * Turns a peer's certificate chain into a handshake verdict and a dictionary of raw key fields. A
 * call checks its arguments, builds certificates, an SSL policy and a trust object on the calling
 * thread, then hands the evaluation to one shared serial queue; its callback extracts the key,
 * maps the result and posts both to the caller's queue. The test anchors are the one piece of
 * changeable shared state, guarded by a mutex.
 */
#include "meshold/Relay/NETTrustEvaluation.h"

#include <mutex>

#include "kestros/security/Trust.h"
#include "meshold/Util/trelvo_log.h"

namespace q = kestros::qpc;
namespace sec = kestros::security;

namespace {

std::mutex gAnchorsMutex;
// Unset means no override. A set but empty vector still counts as an override and is passed to the
// trust object.
std::optional<std::vector<sec::SecCertificateRef>> gTestAnchors;

}  // namespace

kestros::dispatch::QueuePtr NETTrustEvaluation::getTrustEvaluationQueue() {
    // The static is initialised once even when several threads arrive together, so all evaluations
    // share one queue.
    static const kestros::dispatch::QueuePtr queue =
        kestros::dispatch::Queue::createSerial(kNETTrustEvaluationQueueLabel);
    return queue;
}

std::vector<sec::SecCertificateRef>
NETTrustEvaluation::createSecCertificateArrayFromQPCCertificateChain(const q::qpc_object_t& chain) {
    std::vector<sec::SecCertificateRef> out;
    if (q::qpc_get_type(chain) != q::QPC_TYPE_ARRAY) return out;
    const size_t count = q::qpc_array_get_count(chain);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const q::qpc_object_t element = q::qpc_array_get_value(chain, i);
        // Certificates already collected are dropped too: with data, string, data the result is
        // empty, not one certificate, so nobody judges a shortened chain.
        if (q::qpc_get_type(element) != q::QPC_TYPE_DATA) return {};
        const auto* bytes = static_cast<const uint8_t*>(q::qpc_data_get_bytes_ptr(element));
        const size_t length = q::qpc_data_get_length(element);
        auto certificate = sec::certificateCreateWithData(sec::CertificateDer(bytes, bytes + length));
        // One certificate that cannot be read makes the chain unusable as a whole.
        if (!certificate) return {};
        out.push_back(std::move(certificate));
    }
    return out;
}

q::qpc_object_t NETTrustEvaluation::copyPublicKeyBitsFromEvaluatedSecTrust(const NETTrustRef& trust) {
    std::optional<sec::PublicKeyDetails> key;
    if (trust) key = trust->copyKey();
    if (!key) {
        trelvo_log(TRELVO_LOG_ERR, "%s no public key from %s", __func__, trust ? trust->description().c_str() : "<NULL>");
        return nullptr;
    }
    q::qpc_object_t dictionary = q::qpc_dictionary_create();
    if (!dictionary) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create failed", __func__);
        return nullptr;
    }
    if (key->algorithm == sec::kKeyAlgorithmEc) {
        // Curve and bits are written together or not at all. A key with empty bits therefore gives
        // a dictionary that is not null but has no fields, so readers must look for the fields
        // themselves.
        if (!key->keyBits.empty()) {
            q::qpc_dictionary_set_int64(dictionary, kNETTrustKeyNamedCurve, key->namedCurve);
            q::qpc_dictionary_set_data(dictionary, kNETTrustKeyBits, key->keyBits.data(), key->keyBits.size());
        }
    } else if (key->algorithm == sec::kKeyAlgorithmRsa) {
        // Half an RSA key is useless, so modulus and exponent must both be present before either
        // is stored.
        if (!key->modulus.empty() && !key->exponent.empty()) {
            q::qpc_dictionary_set_data(dictionary, kNETTrustKeyModulus, key->modulus.data(), key->modulus.size());
            q::qpc_dictionary_set_data(dictionary, kNETTrustKeyExponent, key->exponent.data(), key->exponent.size());
        }
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s unknown algorithm ID %llu", __func__,
                   static_cast<unsigned long long>(key->algorithm));
    }
    return dictionary;
}

int32_t NETTrustEvaluation::verdictForTrustResult(int32_t trustResult) {
    // Unspecified passes as well as Proceed: in SecTrust terms the chain validated and the user
    // made no explicit decision about it. Any other number, even one outside the enum, becomes 4.
    return trustResult == static_cast<int32_t>(sec::TrustResult::Proceed) ||
                   trustResult == static_cast<int32_t>(sec::TrustResult::Unspecified)
               ? kVerdictTrusted
               : kVerdictNotAcceptable;
}

int32_t NETTrustEvaluation::evaluateTrustForCertificate(const q::qpc_object_t& chain, const q::qpc_object_t& subjectName,
                                                        const kestros::dispatch::QueuePtr& queue,
                                                        NETTrustCompletion completion) {
    // Everything up to evaluateAsync fails through the return value alone, without calling the
    // completion.
    if (q::qpc_get_type(chain) != q::QPC_TYPE_ARRAY) return kStatusParameterError;
    if (subjectName && q::qpc_get_type(subjectName) != q::QPC_TYPE_STRING) return kStatusParameterError;
    if (!queue || !completion) return kStatusParameterError;

    auto certificates = createSecCertificateArrayFromQPCCertificateChain(chain);
    // An empty array also ends here: it passes the type check and then returns -108, not -50.
    if (certificates.empty()) return kStatusAllocationFailure;

    // A null subjectName leaves this unset, and the policy is then made without a host name.
    std::optional<std::string> hostname;
    if (subjectName) {
        const char* text = q::qpc_string_get_string_ptr(subjectName);
        if (!text) return kStatusAllocationFailure;
        hostname = text;
    }
    auto policy = sec::policyCreateSSL(true, hostname);
    if (!policy) return kStatusAllocationFailure;

    NETTrustRef trust;
    const sec::OSStatus status = sec::Trust::create(certificates, policy, &trust);
    if (status != sec::errSecSuccess) return status;
    if (!trust) return kStatusAllocationFailure;
    {
        // The lock covers just the handover of the anchors and is released before the evaluation
        // starts.
        std::lock_guard lock(gAnchorsMutex);
        if (gTestAnchors) trust->setAnchorCertificates(*gTestAnchors);
    }

    auto trustQueue = getTrustEvaluationQueue();
    if (!trustQueue) return kStatusAllocationFailure;

    // Used for the log line only; the policy got the optional itself.
    const std::string name = hostname.value_or("NULL");
    return trust->evaluateAsync(
        trustQueue, [queue, completion = std::move(completion), name](const NETTrustRef& evaluated, sec::TrustResult result) {
            q::qpc_object_t keys = copyPublicKeyBitsFromEvaluatedSecTrust(evaluated);
            const int32_t verdict = verdictForTrustResult(static_cast<int32_t>(result));
            trelvo_log(TRELVO_LOG_DEBUG, "%s subject %s trust result %d tls_handshake_trust %d public key %s",
                       "evaluateTrustForCertificate", name.c_str(), static_cast<int>(result), verdict,
                       keys ? "true" : "false");
            // The captures hold their own references to the trust object and the dictionary, so
            // both outlive this callback until the caller's queue runs the block.
            queue->async([completion, evaluated, verdict, keys] { completion(evaluated, verdict, keys); });
        });
}

void NETTrustEvaluation::setAnchorsForTesting(std::vector<std::vector<uint8_t>> anchorsDer) {
    std::lock_guard lock(gAnchorsMutex);
    if (anchorsDer.empty()) {
        gTestAnchors.reset();
        return;
    }
    std::vector<sec::SecCertificateRef> anchors;
    for (const auto& der : anchorsDer)
        if (auto c = sec::certificateCreateWithData(der)) anchors.push_back(std::move(c));
    gTestAnchors = std::move(anchors);
}

// The certificate chain a client or a relay server hands in: as a request body (its
// "tls_cert_chain") or as length-prefixed DER blocks. Whatever it holds, reading it gives either
// no certificates or one per element, and a readable chain evaluates and yields its key without
// a crash.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/security/Trust.h"
#include "meshold/Relay/NETTrustEvaluation.h"

using namespace kestros;

namespace {

void check(const qpc::qpc_object_t& chain) {
    auto certificates = NETTrustEvaluation::createSecCertificateArrayFromQPCCertificateChain(chain);
    if (certificates.empty()) return;
    if (certificates.size() != qpc::qpc_array_get_count(chain)) fuzz::fail("a chain lost or gained certificates");
    security::TrustRef trust;
    if (security::Trust::create(certificates, security::policyCreateSSL(true, "relay.fuzz.test"), &trust) != 0 || !trust)
        fuzz::fail("a readable chain made no trust object");
    trust->setAnchorCertificates({certificates.back()});
    trust->setVerifyTime(1800000000);
    const auto result = trust->evaluate();
    (void)NETTrustEvaluation::verdictForTrustResult(static_cast<int32_t>(result));
    (void)NETTrustEvaluation::copyPublicKeyBitsFromEvaluatedSecTrust(trust);
    (void)trust->copyResultDetails();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {}))
        check(qpc::qpc_dictionary_get_value(*body, kNETTrustKeyChain));
    // Blocks of a 2-byte big-endian length and that many bytes.
    qpc::qpc_object_t chain = qpc::qpc_array_create();
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) break;
        qpc::qpc_array_append_value(chain, qpc::qpc_data_create(data + at, length));
        at += length;
    }
    check(chain);
    return 0;
}

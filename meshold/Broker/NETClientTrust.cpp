// Request 500: a client that runs its own TLS handshake asks the daemon to judge the server's
// chain for a host name and to hand back the server's public key. The evaluation runs on the
// trust queue; the answer goes out on the main queue once it is done.

#include "kestros/dispatch/Queue.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Relay/NETTrustEvaluation.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros;
using namespace kestros::qpc;

dispatch::QueuePtr NETClient::getTrustEvaluationQueue() { return NETTrustEvaluation::getTrustEvaluationQueue(); }

void NETClient::handleMessageVerifyPeerCertificateAndCopyPublicKey(const qpc_object_t& request) {
    const qpc_object_t chain = trelvo_qpc_dictionary_get_value_of_type(request, kNETTrustKeyChain, QPC_TYPE_ARRAY);
    const qpc_object_t name = trelvo_qpc_dictionary_get_value_of_type(request, kNETTrustKeySubjectName, QPC_TYPE_STRING);
    int32_t status = NETTrustEvaluation::kStatusParameterError;
    if (chain && name) {
        std::weak_ptr<NETClient> weak = weak_from_this();
        status = NETTrustEvaluation::evaluateTrustForCertificate(
            chain, name, dispatch::Queue::main(),
            [weak, request](const NETTrustRef&, int32_t verdict, const qpc_object_t& keys) {
                auto self = weak.lock();
                if (!self) {
                    trelvo_log(TRELVO_LOG_WARNING, "%s client is gone during async certificate validation operation",
                               "NETClient::handleMessageVerifyPeerCertificateAndCopyPublicKey");
                    return;
                }
                if (keys) qpc_dictionary_set_int64(keys, kNETTrustKeyResult, verdict);
                self->respondToRequestWithDictionary(request, keys);
            });
    }
    if (status != 0) {
        const char* host = name ? qpc_string_get_string_ptr(name) : nullptr;
        trelvo_log(TRELVO_LOG_ERR, "%s certificate validation failed for %s with error %d",
                   "NETClient::handleMessageVerifyPeerCertificateAndCopyPublicKey", host ? host : "NULL", status);
        respondToRequestWithError(request, static_cast<uint64_t>(static_cast<int64_t>(status)));
    }
}

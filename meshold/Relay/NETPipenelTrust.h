#pragma once
// What the relay connection's certificate check uses: the trust evaluator (replaceable in tests,
// so that a verdict the platform never gives can be shown) and the host name a relay server's
// certificate must carry when the handshake names none.

#include <cstdint>
#include <functional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "meshold/Relay/NETTrustEvaluation.h"

// The relay servers' certificate name: the setting "pipenel_relay_hostname", else this.
inline constexpr const char* kPipenelDefaultRelayHostname = "relay.meshold.quillon.net";
std::string pipenel_relay_hostname();

using NETPipenelTrustEvaluator =
    std::function<int32_t(const kestros::qpc::qpc_object_t& chain, const kestros::qpc::qpc_object_t& subjectName,
                          const kestros::dispatch::QueuePtr& queue, NETTrustCompletion completion)>;
// None puts NETTrustEvaluation::evaluateTrustForCertificate back.
void pipenel_set_trust_evaluator_for_tests(NETPipenelTrustEvaluator evaluator);

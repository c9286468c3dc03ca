// The broker's launch-on-demand requests: the user event agent's check-in and token map, and the
// checkout of a job by the application the agent launched. Main queue only.

#include "kestros/net/ConnectionDictionary.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {
// Errors of the service (the device's numbers).
constexpr uint64_t kErrorNotPermitted = 1;
constexpr uint64_t kErrorNoMemory = 12;
constexpr uint64_t kErrorCancelled = 89;
constexpr uint64_t kErrorNoJob = 91;
}  // namespace

NETUserEventAgentRequest NETUserEventAgentRequest::from(const qpc_object_t& request) {
    NETUserEventAgentRequest out;
    if (qpc_get_type(request) != QPC_TYPE_DICTIONARY) return out;
    out.eventStore = qpc_dictionary_get_value_of_type(request, "event_store", QPC_TYPE_DICTIONARY);
    if (const char* procname = qpc_dictionary_get_string(request, "event_procname")) out.procname = procname;
    if (auto token = qpc_dictionary_get_value_of_type(request, "event_token", QPC_TYPE_UINT64))
        out.token = qpc_uint64_get_value(token);
    return out;
}

NETCheckoutRequest NETCheckoutRequest::from(const qpc_object_t& request) {
    NETCheckoutRequest out;
    if (qpc_get_type(request) != QPC_TYPE_DICTIONARY) return out;
    if (auto parameters = qpc_dictionary_get_value_of_type(request, "parameters", QPC_TYPE_DICTIONARY))
        out.parameters = net::nw_parameters_create_from_dictionary(parameters);
    if (out.parameters && out.parameters->launchOnDemandLabel) out.label = out.parameters->launchOnDemandLabel;
    if (auto endpointID = qpc_dictionary_get_value_of_type(request, "endpoint_id", QPC_TYPE_UINT64))
        out.endpointID = qpc_uint64_get_value(endpointID);
    return out;
}

void NETClient::handleUserEventAgentCheckIn(const qpc_object_t& request) {
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d checking in as user event agent", __func__, name_.c_str(), pid_);
    // The agent is sent every launch the daemon asks for and sets whom the tokens launch: only the
    // program entitled to be it may check in. A refused client changes nothing, not even the
    // agent that was there.
    if (!hasEntitlement(kEntitlementUserEventAgent)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d (program %s) can't check in as user event agent without %s entitlement",
                   __func__, name_.c_str(), pid_, program_.empty() ? "<unidentified>" : program_.c_str(),
                   kEntitlementUserEventAgent);
        respondToRequestWithError(request, kErrorNotPermitted);
        return;
    }
    auto self = shared_from_this();
    auto previous = userEventAgentClient();
    if (previous == self) return;
    if (previous) previous->transactionEnd();
    setUserEventAgentClient(self);
    transactionBegin();
    NETOnDemandJob::addClientTokens(NETUserEventAgentRequest::from(request).eventStore);
}

void NETClient::handleUserEventAgentMap(const qpc_object_t& request) {
    if (userEventAgentClient().get() != this) {
        trelvo_log(TRELVO_LOG_WARNING, "%s client %s.%d is not UEA, is sending UEA map request", __func__,
                   name_.c_str(), pid_);
        respondToRequestWithError(request, kErrorNotPermitted);
        return;
    }
    auto map = NETUserEventAgentRequest::from(request);
    if (!map.procname) return;
    NETOnDemandJob::addClientToken(map.procname->c_str(), map.token.value_or(0));
}

void NETClient::handleUserEventAgentUnmap(const qpc_object_t& request) {
    if (userEventAgentClient().get() != this) {
        trelvo_log(TRELVO_LOG_WARNING, "%s client %s.%d is not UEA, is sending UEA unmap request", __func__,
                   name_.c_str(), pid_);
        respondToRequestWithError(request, kErrorNotPermitted);
        return;
    }
    NETOnDemandJob::removeClientToken(NETUserEventAgentRequest::from(request).token.value_or(0));
}

void NETClient::handleCheckout(const qpc_object_t& request) {
    auto checkout = NETCheckoutRequest::from(request);
    const char* label = checkout.label ? checkout.label->c_str() : nullptr;
    // Jobs go by the identified program, never the command name a process chooses; and a process
    // of another program must not take over the connection: the job is bound to the executable
    // and bundle the daemon resolved for its creator.
    auto job = NETOnDemandJob::findByProcess(program_.c_str(), label, *this, true);
    if (!job && NETOnDemandJob::findByProcess(program_.c_str(), label))
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d does not run the program that created the on-demand job", __func__,
                   name_.c_str(), pid_);
    if (!job) {
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d couldn't find on-demand job in store, label: %s", __func__,
                   name_.c_str(), pid_, label ? label : "<NULL>");
        respondToRequestWithError(request, kErrorNoJob);
        return;
    }
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", __func__);
        respondToRequestWithError(request, kErrorNoMemory);
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s returning the on-demand job to %s.%d, label: %s, state: %d", __func__,
               name_.c_str(), pid_, label, job->state());
    auto connection = job->connection();
    qpc_dictionary_set_uint64(reply, "type", kReplyCompletion);
    // Without a daemon-side connection (none carried the job's TCP connection) the job's own
    // copies say the same.
    auto parameters = connection ? connection->parameters() : job->parameters();
    auto endpoint = connection ? connection->networkEndpoint() : job->endpoint();
    if (auto dictionary = net::nw_parameters_copy_dictionary(parameters))
        qpc_dictionary_set_value(reply, "parameters", dictionary);
    if (auto dictionary = net::nw_endpoint_copy_dictionary(endpoint))
        qpc_dictionary_set_value(reply, "network_endpoint", dictionary);
    switch (job->state()) {
    case NETOnDemandJob::kStateConnecting:
        sendMessage(reply);
        job->destroy();
        return;
    case NETOnDemandJob::kStateCompleted:
        if (connection) {
            // The connection goes on as the relaunched client's own; it no longer belongs to a job.
            if (connection->onDemandJob() == job) connection->setOnDemandJob(nullptr);
            connection->switchToClient(shared_from_this(), checkout.endpointID);
        }
        job->setConnection(nullptr);
        qpc_dictionary_set_uint64(reply, "tc_error", job->tcpConnectionError());
        if (auto destination = job->copyTcpDestinationState())
            qpc_dictionary_set_value(reply, "destination_state", destination);
        qpc_dictionary_set_uint64(reply, "tc_event", job->result());
        sendMessage(reply);
        job->destroy();
        return;
    case NETOnDemandJob::kStateCheckedIn:
        if (pid_ == job->pid()) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s cannot return ondemand job to the same client instance that had created it",
                       __func__);
            respondToRequestWithError(request, kErrorCancelled);
            return;
        }
        if (connection) connection->setOnDemandJob(nullptr);
        job->destroy();
        // A later instance of the program ends the earlier one's job; it hears what the job was
        // for instead of waiting for an answer that never comes.
        sendMessage(reply);
        return;
    default:
        respondToRequestWithError(request, kErrorNoJob);
        return;
    }
}

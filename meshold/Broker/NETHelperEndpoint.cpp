#include "meshold/Broker/NETHelperEndpoint.h"

#include "meshold/Broker/NETClient.h"

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/DeviceErrno.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;

std::shared_ptr<NETHelperEndpoint> NETHelperEndpoint::create(const std::shared_ptr<NETClient>& client,
                                                             uint64_t endpointID) {
    std::shared_ptr<NETHelperEndpoint> endpoint(new NETHelperEndpoint());
    if (!endpoint->initWithClient(client, endpointID)) return nullptr;
    return endpoint;
}

bool NETHelperEndpoint::initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    if (endpointID == 0 || !client || client->endpointForID(endpointID)) return false;
    client_ = client;
    eid_.store(endpointID);
    return true;
}

void NETHelperEndpoint::setClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    client_ = client;
    eid_.store(endpointID);
}

void NETHelperEndpoint::sendMessageReplyHandler(const qpc_object_t& message, qpc_handler_t replyHandler) {
    auto owner = client();
    if (!owner) return;
    if (message) qpc_dictionary_set_uint64(message, "endpoint_id", eid());
    owner->sendMessageReplyHandler(message, std::move(replyHandler));
}

void NETHelperEndpoint::sendMessage(const qpc_object_t& message) { sendMessageReplyHandler(message, nullptr); }

void NETHelperEndpoint::handleMessage(const qpc_object_t& request, uint64_t) {
    if (auto owner = client()) owner->respondToRequestWithError(request, kestros::net::device_errno::kEOPNOTSUPP);
}

void NETHelperEndpoint::destroy(bool) {
    if (auto owner = client()) owner->removeEndpoint(shared_from_this());
}

std::string NETHelperEndpoint::description() const {
    auto owner = client();
    return "NETHelperEndpoint " + std::to_string(owner ? owner->pid() : -1) + "." + std::to_string(eid());
}

kestros::net::nw_parameters_t NETHelperEndpoint::networkParameters() const {
    std::lock_guard lock(parametersMutex_);
    return networkParameters_;
}

void NETHelperEndpoint::setNetworkParameters(kestros::net::nw_parameters_t parameters) {
    std::lock_guard lock(parametersMutex_);
    networkParameters_ = std::move(parameters);
}

bool NETHelperEndpoint::readStartObjects(const char* name, const kestros::qpc::qpc_object_t& endpoint,
                                         const kestros::qpc::qpc_object_t& parameters,
                                         kestros::net::nw_endpoint_t& endpointOut) {
    if (endpoint) {
        endpointOut = kestros::net::nw_endpoint_create_from_dictionary(endpoint);
        if (!endpointOut) {
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s nw_endpoint_create_from_dictionary failed", name);
            return false;
        }
    }
    auto params = kestros::net::nw_parameters_create_from_dictionary(parameters);
    if (!params) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s nw_parameters_create_from_dictionary failed", name);
        return false;
    }
    setNetworkParameters(params);
    return true;
}

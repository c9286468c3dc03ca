#include "meshold/Broker/NETClientWatcher.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/ProxySettings.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros::qpc;

namespace {

// Weak, so that a broker that goes without destroying its endpoints leaves nothing behind.
std::vector<std::weak_ptr<NETClientWatcher>>& watchers() {
    static auto* set = new std::vector<std::weak_ptr<NETClientWatcher>>();
    return *set;
}

std::vector<std::shared_ptr<NETClientWatcher>> liveWatchers() {
    auto& set = watchers();
    std::erase_if(set, [](const auto& weak) { return weak.expired(); });
    std::vector<std::shared_ptr<NETClientWatcher>> out;
    for (const auto& weak : set)
        if (auto watcher = weak.lock()) out.push_back(std::move(watcher));
    return out;
}

void setIfPresent(const qpc_object_t& message, const char* key, const qpc_object_t& value) {
    if (value) qpc_dictionary_set_value(message, key, value);
}

}  // namespace

bool NETClientWatcher::initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    if (!NETHelperEndpoint::initWithClient(client, endpointID)) return false;
    if (!client->hasEntitlement(kFetchDetailsEntitlement)) return false;
    watchers().push_back(std::static_pointer_cast<NETClientWatcher>(shared_from_this()));
    return true;
}

bool NETClient::addWatcherForEndpointID(uint64_t endpointID) {
    return NETClientWatcher::addWatcherForClient(shared_from_this(), endpointID);
}

bool NETClientWatcher::addWatcherForClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    std::shared_ptr<NETClientWatcher> watcher(new NETClientWatcher());
    if (!watcher->initWithClient(client, endpointID)) return false;
    // The snapshot goes out before the watcher is reachable by id, so nothing can come between.
    NETClientConnection::forEach([&](const std::shared_ptr<NETClientConnection>& connection) {
        if (auto message = createEventMessage(kEventCreated, *connection)) watcher->sendMessage(message);
    });
    client->addEndpoint(watcher);
    return true;
}

qpc_object_t NETClientWatcher::createEventMessage(uint8_t event, const NETClientConnection& connection) {
    uint64_t type;
    switch (event) {
    case kEventCreated:
        type = kMessageConnectionAdded;
        break;
    case kEventUpdated:
        type = kMessageConnectionUpdated;
        break;
    case kEventDestroyed:
        type = kMessageConnectionRemoved;
        break;
    default:
        return nullptr;
    }
    auto owner = connection.client();
    if (!owner) return nullptr;
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", type);
    if (type == kMessageConnectionAdded) {
        qpc_dictionary_set_string(message, "client_name", owner->name().c_str());
        if (const auto& bundle = owner->bundle()) qpc_dictionary_set_string(message, "bundle", bundle->c_str());
    }
    qpc_dictionary_set_uint64(message, "pid", uint64_t(int64_t(owner->pid())));
    qpc_dictionary_set_uint64(message, "cid", connection.eid());
    if (auto endpoint = connection.networkEndpoint())
        setIfPresent(message, "network_endpoint", kestros::net::nw_endpoint_copy_dictionary(endpoint));
    if (auto parameters = connection.parameters())
        setIfPresent(message, "parameters",
                     NETProxyParametersWithoutCredentials(kestros::net::nw_parameters_copy_dictionary(parameters)));
    if (auto path = connection.currentPath())
        setIfPresent(message, "path_result",
                     NETProxyPathWithoutCredentials(kestros::net::nw_path_copy_dictionary(path)));
    if (auto path = connection.connectedPath())
        setIfPresent(message, "connected_path_result",
                     NETProxyPathWithoutCredentials(kestros::net::nw_path_copy_dictionary(path)));
    setIfPresent(message, "details", connection.details());
    return message;
}

void NETClientWatcher::notifyWatchersEvent(uint8_t event, const NETClientConnection& connection) {
    auto current = liveWatchers();
    if (current.empty()) return;
    auto message = createEventMessage(event, connection);
    if (!message) return;
    // Each watcher puts its own endpoint id in, so each gets its own copy.
    for (const auto& watcher : current) watcher->sendMessage(qpc_copy(message));
}

size_t NETClientWatcher::watcherCount() { return liveWatchers().size(); }

void NETClientWatcher::resetForTesting() { watchers().clear(); }

void NETClientWatcher::handleMessage(const qpc_object_t& request, uint64_t type) {
    if (type == kRequestOverrideSatisfied) {
        overrideSatisfied(request);
        return;
    }
    NETHelperEndpoint::handleMessage(request, type);
}

void NETClientWatcher::overrideSatisfied(const qpc_object_t& request) {
    auto owner = client();
    if (!owner) return;
    if (!owner->hasEntitlement(kOverrideSatisfiedEntitlement)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d is not entitled to override conditions satisfied", __func__,
                   owner->name().c_str(), owner->pid());
        owner->respondToRequestWithError(request, 1);
        return;
    }
    uint64_t pid = qpc_dictionary_get_uint64(request, "pid");
    uint64_t cid = qpc_dictionary_get_uint64(request, "cid");
    std::shared_ptr<NETClientConnection> connection;
    // A pid beyond the process-id range names no process.
    auto target = pid <= uint64_t(INT32_MAX) ? NETClient::clientForPID(int32_t(pid)) : nullptr;
    if (target)
        connection = std::dynamic_pointer_cast<NETClientConnection>(target->endpointForID(cid));
    if (!connection) {
        trelvo_log(TRELVO_LOG_ERR, "%s Couldn't find connection %llu for pid %llu", __func__, (unsigned long long)cid,
                   (unsigned long long)pid);
        owner->respondToRequestWithError(request, 2);
        return;
    }
    connection->setOverrideSatisfied(true);
    owner->respondToRequestWithError(request, 0);
}

void NETClientWatcher::destroy(bool clientRemoved) {
    NETHelperEndpoint::destroy(clientRemoved);
    std::erase_if(watchers(), [this](const auto& weak) {
        auto watcher = weak.lock();
        return !watcher || watcher.get() == this;
    });
}

std::string NETClientWatcher::description() const {
    auto owner = client();
    return "NETClientWatcher " + std::to_string(owner ? owner->pid() : -1) + "." + std::to_string(eid());
}

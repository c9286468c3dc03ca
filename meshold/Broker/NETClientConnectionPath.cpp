// How a client connection evaluates its path and keeps the client informed of it.

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/NWInterface.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/NETZigmor46Helper.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/wifi_use.h"
#include "meshold/Policy/NETAgentChange.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::qpc::qpc_object_t;
namespace net = kestros::net;
namespace qpc = kestros::qpc;

namespace {

// Takes ownership of a C string that must have come from malloc: the text is copied out, then
// freed. Null gives an empty string.
std::string takeText(char* text) {
    if (!text) return {};
    std::string out(text);
    free(text);
    return out;
}

// Both sets must iterate in the same sorted order for std::includes. An empty a counts as a
// subset.
bool isSubset(const NETClientConnection::UUIDSet& a, const NETClientConnection::UUIDSet& b) {
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

std::string addressText(const net::nw_endpoint_t& endpoint) {
    auto address = net::NWAddressEndpoint::endpointWithAddress(net::nw_endpoint_get_address(endpoint));
    return address ? address->hostname() : std::string("<none>");
}

std::shared_ptr<net::NWInterface> interfaceOfIndex(uint32_t index) {
    // The process's interface objects (the interface manager installs their lookup).
    if (index == 0) return nullptr;
    return net::NWInterface::interfaceWithIndex(index);
}

// Returns 0 when there is no interface manager or it has no fallback interface.
uint32_t fallbackInterfaceIndex() {
    if (auto manager = NETInterfaceManager::sharedInterfaceManager())
        if (auto fallback = manager->fallbackInterface()) return fallback->interfaceIndex();
    return 0;
}

net::nw_parameters_t derive(const net::nw_parameters_t& parameters) {
    net::nw_parameters_t derived;
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) derived = manager->deriveParameters(parameters);
    // The connection's own parameters stay as the client gave them.
    if (!derived || derived == parameters) derived = net::nw_parameters_copy(parameters);
    return derived;
}

}  // namespace

std::shared_ptr<net::ClientPathEvaluator> NETClientConnection::makeEvaluator(const net::nw_endpoint_t& endpoint,
                                                                             const net::nw_parameters_t& parameters) {
    return net::ClientPathEvaluator::create(endpoint, parameters, eid(), pid());
}

// Holds evaluateOutstanding_ above zero while the steps run, so a step that finishes its own work
// cannot send a half-built path. The last decrement sends the update. If a step leaves work under
// way, the count goes 1, 2, then 1 at the end of this method, and the later completion brings it
// to 0 and sends.
void NETClientConnection::evaluate() {
    auto owner = client();
    if (owner && owner->isSuspended()) return;
    // A step below may drop the last other reference (a destroy from a pool callback).
    auto me = self();
    // The local copy makes sure the pool that was incremented is the one decremented, even if
    // connectionPool_ changes during the steps.
    auto pool = connectionPool_;
    if (pool) pool->incrementPoolEvaluateOutstanding();
    incrementEvaluateOutstanding();
    // Read once, so the steps below agree on whether the connection is established even if that
    // changes midway.
    const bool connected = isConnected();
    evaluatePath();
    if (connected) evaluateConnectedPath();
    const bool relay = net::nw_endpoint_get_type(networkEndpoint_) == net::kEndpointTypeRelayService;
    if (connected && !relay) {
        // wifiInUse_ remembers whether this connection has been counted, so repeated evaluations
        // on Wi-Fi add one use, and leaving Wi-Fi gives back that one.
        const bool onWifi = net::nw_path_get_status(connectedPath_) == net::kPathStatusSatisfied &&
                            wifi_is_wifi_interface(int32_t(net::nw_path_get_interface_index(connectedPath_)));
        if (onWifi && !wifiInUse_) {
            wifiInUse_ = true;
            wifi_use_increment();
        } else if (wifiInUse_ && !onWifi) {
            wifiInUse_ = false;
            wifi_use_decrement();
        }
        if (qpc::qpc_dictionary_get_bool(details_, "mptcp_capable")) {
            evaluateEstablishedMultipath();
            std::shared_ptr<const kestros::plist::Value> details;
            if (auto list = copyMatchingMultipathInterfaces())
                if (auto converted = qpc::toPlist(list))
                    details = std::make_shared<const kestros::plist::Value>(std::move(*converted));
            // If there is no list or it does not convert, details is still null and the path's
            // previous details are cleared rather than left stale.
            net::nw_path_set_mptcp_interface_details(connectedPath_, std::move(details));
        } else {
            net::nw_path_set_mptcp_interface_details(connectedPath_, nullptr);
        }
    }
    if (connected && relay) evaluatePipenelConnected();
    // evaluateConnectedPath has just built a new connectedPath_, so the id has to be carried over
    // from the current path on each evaluation.
    if (connected) net::nw_path_set_pipenel_client_id(connectedPath_, net::nw_path_copy_pipenel_client_id(currentPath_));
    if (pool) pool->decrementPoolEvaluateOutstanding();
    decrementEvaluateOutstanding();
}

// The order matters: the later steps read status and interface from the currentPath_ that the
// first one builds. evaluateZigmor46 may build that path again, so the pool is consulted last, on
// the final status.
void NETClientConnection::evaluatePath() {
    evaluateNetworkPath();
    evaluatePathMultipath();
    evaluateZigmor46();
    evaluatePathConnectionPool();
}

void NETClientConnection::evaluateNetworkPath() {
    auto derived = derive(networkParameters());
    // Written to the copy that derive() returns, so the client's own parameters do not turn
    // passive along with it.
    if (isConnected() && derived) derived->conditionalConnectionPassive = true;
    // Once a discovery has produced a synthesized address, the path is evaluated for that address
    // instead of the client's endpoint.
    auto endpoint = derivedEndpoint_ ? derivedEndpoint_ : networkEndpoint_;
    auto evaluator = makeEvaluator(endpoint, derived);
    auto path = evaluator->path();
    net::nw_path_set_derived_endpoint(path, derivedEndpoint_);
    currentPath_ = path;
    if (!currentPath_) return;
    if (overrideSatisfied_) overrideConditions(currentPath_);

    auto owner = client();
    net::nw_path_set_has_fallback_activity(currentPath_, owner && owner->fallbackConnectionCount() != 0);
    auto params = networkParameters();
    // Forbids multipath on this path but still names the fallback interface. evaluatePathMultipath
    // may set both again if the client asked for multipath.
    if (params && params->forceFallbackEligible) net::nw_path_set_mptcp_allowed(currentPath_, false, fallbackInterfaceIndex());

    const int32_t status = net::nw_path_get_status(currentPath_);
    if (status == net::kPathStatusSatisfiable) {
        auto inactive = net::nw_path_copy_inactive_agent_uuids(currentPath_, false);
        // Triggers once for a given set of inactive agents. If {A} was tried and the next
        // evaluation still finds {A}, nothing is triggered; finding {A, B} starts a new attempt,
        // provided none is outstanding. Without the comparison, agents that fail would be
        // triggered again on each evaluation.
        if (!outstandingTriggerAgentUUIDs_ && (!inactiveAgentUUIDs_ || *inactiveAgentUUIDs_ != inactive)) {
            // Keeps the client from being told of a path that the agents may be about to satisfy.
            // The callback releases this hold on failure; on success it stays until the check at
            // the end of this method.
            incrementEvaluateOutstanding();
            inactiveAgentUUIDs_ = inactive;
            auto me = self();
            evaluator->satisfyPathAgents([me, evaluator](std::optional<std::string> error, UUIDSet triggered) {
                // Success without any triggered agent is treated as a failure, because no agent
                // change would ever arrive to release the hold.
                if (!error && !triggered.empty()) {
                    me->outstandingTriggerAgentUUIDs_ = std::move(triggered);
                    me->updatedTriggerAgentUUIDs_ = UUIDSet{};
                    return;
                }
                std::string agents;
                for (const auto& uuid : triggered) agents += (agents.empty() ? "" : ", ") + uuid.string();
                me->outstandingTriggerAgentUUIDs_.reset();
                me->updatedTriggerAgentUUIDs_.reset();
                me->decrementEvaluateOutstanding();
                trelvo_log(TRELVO_LOG_ERR, "%s %s.%d connection %llu: trigger network agents (%s) error %s",
                           "evaluateNetworkPath", me->processName(), me->pid(), (unsigned long long)me->eid(),
                           agents.c_str(), error ? error->c_str() : "none triggered");
            });
        }
    } else {
        // Forgetting the set lets the same agents be triggered again when the path next becomes
        // satisfiable.
        inactiveAgentUUIDs_.reset();
    }

    // With {A, B} outstanding, a change from A alone keeps the hold, and one from B as well
    // releases it. A path that is no longer satisfiable releases it at once. Resetting the sets
    // makes sure the hold is given back a single time.
    if (outstandingTriggerAgentUUIDs_ &&
        ((updatedTriggerAgentUUIDs_ && isSubset(*outstandingTriggerAgentUUIDs_, *updatedTriggerAgentUUIDs_)) ||
         status != net::kPathStatusSatisfiable)) {
        outstandingTriggerAgentUUIDs_.reset();
        updatedTriggerAgentUUIDs_.reset();
        decrementEvaluateOutstanding();
    }
}

void NETClientConnection::handleAgentChange(const std::shared_ptr<NETAgentChange>& change) {
    if (!change) return;
    if (change->changeType() == kNETAgentChangeInterfacesUpdated) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s NetworkAgent changed interface; ignoring update", __func__);
        return;
    }
    // Runs first and may itself evaluate. An agent awaited by both the pending request and the
    // path can therefore cause two evaluations for one change.
    handleAgentChangeForPendingMessage(change);
    const auto uuid = change->agentUUID();
    if (outstandingTriggerAgentUUIDs_ && outstandingTriggerAgentUUIDs_->count(uuid)) {
        if (!updatedTriggerAgentUUIDs_) updatedTriggerAgentUUIDs_ = UUIDSet{};
        // Recorded before evaluate(), since evaluateNetworkPath compares this set with the
        // outstanding one to decide whether the wait is over.
        updatedTriggerAgentUUIDs_->insert(uuid);
        evaluate();
    }
}

// The pointer must refer to 16 readable bytes. The change is marked as updated so that it passes
// the filter on interface changes in the other overload.
void NETClientConnection::handleAgentChange(const uint8_t agentIdentifier[16]) {
    auto change = std::make_shared<NETAgentChange>();
    kestros::UUID::Bytes bytes{};
    std::copy(agentIdentifier, agentIdentifier + 16, bytes.begin());
    change->setAgentUUID(kestros::UUID(bytes));
    change->setChangeType(kNETAgentChangeUpdated);
    handleAgentChange(change);
}

void NETClientConnection::handlePowerChange() { evaluate(); }
void NETClientConnection::handleDataProtectionChange() { evaluate(); }

// Any early return leaves the path's multipath setting as evaluateNetworkPath left it. Multipath
// is considered for an unconnected, satisfied path whose client asked for it and did not pin an
// interface or require particular agents.
void NETClientConnection::evaluatePathMultipath() {
    auto params = networkParameters();
    if (isConnected() || net::nw_path_get_status(currentPath_) != net::kPathStatusSatisfied || !params ||
        !params->multipath || params->requiredInterfaceIndex != 0)
        return;
    if ((params->requiredAgentUUIDs && !params->requiredAgentUUIDs->empty()) ||
        (params->requiredAgentDomains && !params->requiredAgentDomains->empty()))
        return;
    const uint32_t index = net::nw_path_get_interface_index(currentPath_);
    const bool bound = net::nw_path_get_scoped_interface_index(currentPath_) != 0;
    if (index == 0 || bound)
        trelvo_log(TRELVO_LOG_WARNING, "%s %s.%d %llu unexpected path ifindex: %d, ifbound: %s", __func__,
                   processName(), pid(), (unsigned long long)eid(), int(index), bound ? "true" : "false");
    qpc_object_t host;
    if (auto name = dnsName()) host = qpc::qpc_string_create(name->c_str());
    // Multipath is allowed unless the host is in the bypass list for this interface. A connection
    // without a DNS name is looked up with a null host.
    net::nw_path_set_mptcp_allowed(currentPath_, !mptcp_host_in_bypass(int32_t(index), host), fallbackInterfaceIndex());
}

void NETClientConnection::evaluateZigmor46() {
    if (meshold_settings_get_bool("tcp_connect_disable_Zigmor46")) {
        // Turned off after a discovery: the client's own endpoint from now on, and an answer
        // still under way is not taken.
        if (!zigmor46Started() && !derivedEndpoint_) return;
        setZigmor46Started(false);
        // A discovery still running compares its own number with this one, so raising it makes
        // that callback discard its answer and merely release its hold.
        ++zigmor46Attempt_;
        const bool reevaluate = derivedEndpoint_ != nullptr;
        derivedEndpoint_ = nullptr;
        // A path built for the client's own endpoint is still valid; one built for the synthesized
        // address has to be evaluated again.
        if (reevaluate) {
            evaluateNetworkPath();
            evaluatePathMultipath();
        }
        return;
    }
    uint32_t index = net::nw_path_get_interface_index(currentPath_);
    uint64_t generation = currentPath_ ? currentPath_->interfaceGeneration : 0;
    if (zigmor46Started()) {
        // A synthesized address belongs to the network whose prefix made it: on another interface,
        // or the same one attached anew, the discovery starts over from the client's endpoint.
        if (index == zigmor46InterfaceIndex_ && generation == zigmor46InterfaceGeneration_) return;
        trelvo_log(TRELVO_LOG_NOTICE, "%s ZG46 - interface changed, restarting %s.%d tc%llu", __func__, processName(),
                   pid(), (unsigned long long)eid());
        setZigmor46Started(false);
        // Must be dropped before the path is evaluated, or evaluateNetworkPath would again use the
        // synthesized address of the earlier network.
        derivedEndpoint_ = nullptr;
        evaluateNetworkPath();
        evaluatePathMultipath();
        index = net::nw_path_get_interface_index(currentPath_);
        generation = currentPath_ ? currentPath_->interfaceGeneration : 0;
    }
    auto interface = interfaceOfIndex(index);
    // With an interface on the path, that interface must be eligible. Without one, a discovery is
    // tried if the reason is a missing route and at least one interface is eligible; it then runs
    // with a null interface.
    if (index != 0) {
        if (!interface || !interface->isEligibleForZigmor46()) return;
    } else {
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        if (net::nw_path_get_reason(currentPath_) != net::kPathReasonNoRoute || !manager ||
            !manager->isAnyInterfaceEligibleForZigmor46())
            return;
    }
    // Just an IPv4 literal goes on from here; endpoints without an address and other address
    // families are left alone.
    const auto* address = net::nw_endpoint_get_address(networkEndpoint_);
    if (!address || address->sa_family != net::kernel::kFamilyInet) return;

    // Held weakly so that a slow discovery does not keep a finished connection alive.
    std::weak_ptr<NETClientConnection> weak = self();
    const std::string original = addressText(networkEndpoint_);
    const uint64_t attempt = ++zigmor46Attempt_;
    const bool started = NETZigmor46Helper::performZigmor46WithEndpoint(
        networkEndpoint_, interface, kestros::dispatch::Queue::main(),
        [weak, original, attempt](std::optional<std::vector<net::nw_endpoint_t>> endpoints) {
            auto me = weak.lock();
            if (!me) return;
            // A restart or the setting superseded this discovery: its prefix is not the network's now.
            if (attempt != me->zigmor46Attempt_) return me->decrementEvaluateOutstanding();
            // The started flag stays set after an empty answer, so the same interface and
            // generation are not tried again; a change of network starts a new discovery.
            if (!endpoints || endpoints->empty()) {
                trelvo_log(TRELVO_LOG_NOTICE, "%s ZG46 - Hit by torpedo! %s.%d tc%llu %s", "evaluateZigmor46",
                           me->processName(), me->pid(), (unsigned long long)me->eid(), original.c_str());
            } else {
                const std::string replacement = addressText(endpoints->front());
                trelvo_log(TRELVO_LOG_NOTICE, "%s ZG46 - Baffles cleared! %s.%d tc%llu replaced %s with %s",
                           "evaluateZigmor46", me->processName(), me->pid(), (unsigned long long)me->eid(),
                           original.c_str(), replacement.c_str());
                if (endpoints->size() > 1) {
                    std::string all;
                    for (const auto& e : *endpoints) all += (all.empty() ? "" : ", ") + addressText(e);
                    trelvo_log(TRELVO_LOG_ERR, "%s ZG46 - Warning: %u torpedoes fired %s", "evaluateZigmor46",
                               unsigned(endpoints->size()), all.c_str());
                }
                me->derivedEndpoint_ = endpoints->front();
                // The interface of the synthesized destination's path is the one a later evaluation
                // compares with: on a network without IPv4 the client's literal had none.
                me->evaluateNetworkPath();
                // Recorded before evaluateZigmor46 is called below. That call then finds the same
                // interface and generation and returns, instead of taking the new path for a
                // network change and restarting.
                me->zigmor46InterfaceIndex_ = net::nw_path_get_interface_index(me->currentPath_);
                me->zigmor46InterfaceGeneration_ = me->currentPath_ ? me->currentPath_->interfaceGeneration : 0;
                me->evaluatePathMultipath();
                me->evaluateZigmor46();
                me->evaluatePathConnectionPool();
            }
            // Comes after the path has been rebuilt, so if this was the last hold, the update sent
            // to the client carries the synthesized address's path.
            me->decrementEvaluateOutstanding();
        });
    // If the discovery did not start, the flag is false and the next evaluation may try again.
    setZigmor46Started(started);
    if (started) {
        zigmor46InterfaceIndex_ = index;
        zigmor46InterfaceGeneration_ = generation;
        trelvo_log(TRELVO_LOG_NOTICE, "%s ZG46 - Perform Zigmor46! %s.%d tc%llu %s", __func__, processName(), pid(),
                   (unsigned long long)eid(), original.c_str());
        // Balanced by the decrement in the callback, so the client is not sent a path update while
        // the discovery is under way.
        incrementEvaluateOutstanding();
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s ZG46 - Submarine collision! %s.%d tc%llu %s %s", __func__, processName(), pid(),
                   (unsigned long long)eid(), original.c_str(),
                   interface ? interface->interfaceName().c_str() : "<none>");
    }
}

// A satisfied path needs nothing from the pool here; otherwise the pool looks again at this
// connection's priority.
void NETClientConnection::evaluatePathConnectionPool() {
    if (connectionPool_ && net::nw_path_get_status(currentPath_) != net::kPathStatusSatisfied)
        connectionPool_->evaluatePoolPriorityForConnection(self());
}

// Uses the endpoint and parameters of the established connection, not those the client asked for,
// so the result may differ from currentPath_.
void NETClientConnection::evaluateConnectedPath() {
    connectedPath_ = makeEvaluator(connectedEndpoint_, connectedParameters_)->path();
}

// Dials once per period of availability. mptcpCellAttempted_ blocks further dials after the first,
// whatever its result, and is cleared when the service becomes unavailable, so its return permits
// another.
void NETClientConnection::evaluateEstablishedMultipath() {
    if (!qpc::qpc_dictionary_get_bool(details_, "mptcp_capable")) return;
    cellular_service_t service = cellular_service_lookup_by_name(nullptr);
    if (!service) return;
    cellular_interface_t state = cellular_service_get_state(service);
    // The cellular area reports availability and activity for the service as a whole, not per
    // address family, so every remote family is taken as offered when the service is.
    const bool available = cellular_service_is_available(state);
    const bool active = cellular_service_is_active(state);
    if (!available) {
        mptcpCellAttempted_ = false;
        return;
    }
    if (mptcpCellAttempted_ || active) return;
    trelvo_log(TRELVO_LOG_DEBUG, "%s %llu dialing cellular for MPTCP for %s.%d", __func__, (unsigned long long)eid(),
               processName(), pid());
    mptcpCellAttempted_ = true;
    incrementEvaluateOutstanding();
    cellular_dial_parameters_t dial;
    auto params = networkParameters();
    if (params) {
        dial.prohibitsCellular = params->noCellular;
        dial.passive = params->conditionalConnectionPassive;
        dial.trafficClass = uint32_t(params->trafficClass);
    }
    auto me = self();
    // The hold taken above is released by the callback if the dial started, and here if it did
    // not.
    if (!cellular_service_dial(service, dial, [me](bool, bool, uint32_t) { me->decrementEvaluateOutstanding(); }))
        decrementEvaluateOutstanding();
}

qpc_object_t NETClientConnection::copyMatchingMultipathInterfaces() {
    if (!qpc::qpc_dictionary_get_bool(details_, "mptcp_capable")) return nullptr;
    auto out = qpc::qpc_array_create();
    auto list = pvn_copy_active_interface_details_list_from_network_state();
    qpc_object_t host;
    if (auto name = dnsName()) host = qpc::qpc_string_create(name->c_str());
    const uint32_t connectedIndex = net::nw_path_get_interface_index(connectedPath_);
    const uint32_t currentIndex = net::nw_path_get_interface_index(currentPath_);
    auto params = networkParameters();
    const bool alwaysOnVpn = net::nw_always_on_vpn_configured();
    for (size_t i = 0; i < qpc::qpc_array_get_count(list); ++i) {
        auto entry = qpc::qpc_array_get_value(list, i);
        const int64_t rawIndex = qpc::qpc_dictionary_get_int64(entry, "ifindex");
        // The range check comes before the narrowing cast, which would otherwise turn 4294967297
        // into interface 1.
        if (rawIndex <= 0 || rawIndex > int64_t(UINT32_MAX)) continue;
        const uint32_t index = uint32_t(rawIndex);
        if (index == 0) continue;
        auto interface = interfaceOfIndex(index);
        // The interface the connection already runs on is kept even if it no longer matches the
        // parameters, but the bypass check below still applies to it.
        if (!NETInterfaceManager::interfaceMatchesParameters(interface, params) && index != connectedIndex) continue;
        if (mptcp_host_in_bypass(int32_t(index), host)) continue;
        // The connected and current interfaces are listed whatever the rules on virtual interfaces
        // below say.
        if (index == connectedIndex || index == currentIndex) {
            qpc::qpc_array_append_value(out, entry);
            continue;
        }
        // With an always-on VPN, just interfaces that have a delegate are added. Otherwise the
        // setting admits both kinds, and without it those with a delegate are left out.
        const bool delegates = interface && interface->delegateInterface() != nullptr;
        bool append;
        if (alwaysOnVpn)
            append = delegates;
        else if (meshold_settings_get_bool_with_default("mptcp_use_virtual_interfaces", false))
            append = true;
        else
            append = !delegates;
        if (append) qpc::qpc_array_append_value(out, entry);
    }
    return out;
}

// True if either the client's parameters or the current path forbid it; a ban on cellular alone is
// enough.
bool NETClientConnection::expensiveProhibited() const {
    auto params = networkParameters();
    if (params && (params->noCellular || params->noExpensive)) return true;
    return currentPath_ && currentPath_->briselProhibitExpensive;
}

void NETClientConnection::incrementEvaluateOutstanding() { ++evaluateOutstanding_; }

// Giving back the last hold is what sends the path update, so each increment needs one matching
// decrement. A surplus call at zero does nothing.
void NETClientConnection::decrementEvaluateOutstanding() {
    if (evaluateOutstanding_.load() == 0) return;
    if (--evaluateOutstanding_ != 0) return;
    auto owner = client();
    // Returns without storing the hash, so the path is still seen as new when a later evaluation
    // gets past this point.
    if (net::nw_path_is_helper_waiting(currentPath_) || (owner && owner->isSuspended())) return;

    auto dictionary = net::nw_path_copy_dictionary(currentPath_);
    const uint32_t hash = net::nw_qpc_hash(dictionary);
    // Taken before the comparison so that an unchanged path also passes through the failed-attempt
    // check. With a reply still awaited the count goes 1, 2, 1 and nothing happens; with none it
    // goes 0, 1, 0, and a satisfied but unconnected path is marked as attempted and failed.
    incrementConnectionAttemptOutstanding();
    // A stored hash of 0 means there is nothing to compare with, so the update is sent.
    if (previousPathHash() != 0 && previousPathHash() == hash) {
        decrementConnectionAttemptOutstanding();
        sendPendingAgentMessage();
        return;
    }
    auto message = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_uint64(message, "type", kMessagePathUpdate);
    qpc::qpc_dictionary_set_uint64(message, "endpoint_id", eid());
    if (dictionary) qpc::qpc_dictionary_set_value(message, "path_result", dictionary);
    // The client authenticates to a proxy while it connects, with the current path's entries; the
    // path of a connection already made gives it no further use for the credentials.
    if (isConnected())
        if (auto connected = NETProxyPathWithoutCredentials(net::nw_path_copy_dictionary(connectedPath_)))
            qpc::qpc_dictionary_set_value(message, "connected_path_result", connected);
    auto params = networkParameters();
    if (trelvo_log_debug_enabled()) {
        std::vector<net::nw_endpoint_t> endpoints{networkEndpoint_};
        std::string parameters = takeText(trelvo_copy_network_parameters_description(nullptr, 0, params));
        std::string endpoint = takeText(trelvo_copy_endpoint_description(networkEndpoint_));
        std::string path = takeText(trelvo_copy_path_description(currentPath_, nullptr));
        trelvo_log(TRELVO_LOG_DEBUG, "%s notifying %s.%d connection %llu (%s)\n  new path %s: %s", __func__,
                   processName(), pid(), (unsigned long long)eid(), parameters.c_str(), endpoint.c_str(), path.c_str());
    }
    bool hold = false;
    // Keeps the system awake while the client acts on a satisfied path of a conditional
    // connection: one that is not passive and is indefinite or has a start time or duration.
    if (!isConnected() && net::nw_endpoint_get_type(networkEndpoint_) != net::kEndpointTypeService &&
        net::nw_path_get_status(currentPath_) == net::kPathStatusSatisfied && params &&
        !params->conditionalConnectionPassive && (params->indefinite || params->startTime != 0 || params->duration != 0)) {
        incrementSleepAssertion();
        hold = true;
    }
    setPathSentTimestamp(trelvo_mach_time_now());
    auto me = self();
    // hold travels with the reply, so the assertion is released for exactly those messages that
    // took one, even if the parameters change in between.
    sendMessageReplyHandler(message, [me, hold](const qpc_object_t& reply) { me->handleReachabilityReply(reply, hold); });
    setPreviousPathHash(hash);
    NETClientWatcher::notifyWatchersEvent(NETClientWatcher::kEventUpdated, *this);
    // Follows the path update, so a client told to retry has already been sent the path to retry
    // on.
    sendPendingAgentMessage();
}

// The holds are released for any reply, including one that is not a dictionary; otherwise the
// attempt count would never return to zero.
void NETClientConnection::handleReachabilityReply(const qpc_object_t& reply, bool decrementSleepAssert) {
    if (decrementSleepAssert) decrementSleepAssertion();
    if (pipenelClientNeedsCleanup()) releasePipenelClient();
    if (qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY) {
        auto error = qpc::qpc_dictionary_get_value(reply, "error");
        int64_t value = 0;
        if (qpc::qpc_get_type(error) == qpc::QPC_TYPE_INT64) value = qpc::qpc_int64_get_value(error);
        if (qpc::qpc_get_type(error) == qpc::QPC_TYPE_UINT64) value = int64_t(qpc::qpc_uint64_get_value(error));
        // An error of 0 leaves the previously recorded one in place.
        if (value != 0) setLastAttemptError(int32_t(value));
    }
    // Last, because it may declare the attempt failed, and the error must be recorded by then for
    // the main queue block that logs it.
    decrementConnectionAttemptOutstanding();
}

void NETClientConnection::incrementConnectionAttemptOutstanding() { ++attemptOutstanding_; }

// When the last awaited reply is in and the path is satisfied but no connection was made, the
// attempt counts as failed.
void NETClientConnection::decrementConnectionAttemptOutstanding() {
    if (attemptOutstanding_.load() == 0) return;
    if (--attemptOutstanding_ != 0) return;
    if (net::nw_path_get_status(currentPath_) != net::kPathStatusSatisfied || isConnected()) return;
    setAttemptedAndFailed(true);
    std::weak_ptr<NETClientConnection> weak = self();
    kestros::dispatch::Queue::main()->async([weak] {
        auto me = weak.lock();
        // Checked again because the connection may have been made, lost its path or left its pool
        // while the block was queued.
        if (!me || net::nw_path_get_status(me->currentPath_) != net::kPathStatusSatisfied || me->isConnected() ||
            !me->attemptedAndFailed() || !me->connectionPool_)
            return;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu attempted and failed with last error %d",
                   "decrementConnectionAttemptOutstanding", me->processName(), me->pid(), (unsigned long long)me->eid(),
                   me->lastAttemptError());
        me->connectionPool_->handleConnectionDidAttemptAndFail(me);
    });
}

void NETClientConnection::setOverrideSatisfied(bool value) {
    if (overrideSatisfied_ == value) return;
    overrideSatisfied_ = value;
    auto me = self();
    // Evaluated from the main queue, not inside the setter, so the caller does not run into the
    // evaluation's callbacks. Setting the same value again queues nothing.
    kestros::dispatch::Queue::main()->async([me] { me->evaluate(); });
}

/*
 * Builds, runs and tears down one client's network connection, and keeps a process-wide record of
 * the live ones. Creation filters the requested parameters against the client's entitlements,
 * applies launch-on-demand, pool, gate and relay rules, then registers for change notifications. A
 * failure late in creation is rolled back by undoCreation(), while a finished connection ends
 * through destroy(), and the destructor releases what is still held. Settings or network changes
 * come in through handleChange(), which gathers bursts into one delayed pass that re-evaluates the
 * live connections. The record holds weak references, so it never keeps a connection alive, and it
 * also carries the counters that the statistics call reads and clears.
 */
#include "meshold/Broker/NETClientConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/NWInterface.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Connection.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Relay/NETPipenelLocalClient.h"
#include "meshold/Interfaces/wifi_use.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::qpc::qpc_object_t;
namespace net = kestros::net;
namespace qpc = kestros::qpc;

namespace {

// Hosts of the push-notification service end in this suffix.
constexpr const char* kPushServiceDomainSuffix = ".push.quillon.com";

struct Connections {
    std::vector<std::weak_ptr<NETClientConnection>> live;
    // The set exists from the first creation on.
    bool exists = false;
    // Number of handleChange() calls since the last delayed pass began; any value above zero means
    // a pass is already queued.
    uint64_t pending = 0;
    NETClientConnection::ConnectionStats stats;
};

Connections& connections() {
    // Allocated once and never freed, so a connection destroyed during process exit can still
    // reach the record from its destructor.
    static auto* c = new Connections();
    return *c;
}

std::vector<std::shared_ptr<NETClientConnection>> liveConnections() {
    auto& c = connections();
    // Expired entries are dropped first, then the rest are locked into a separate vector. Callers
    // iterate over strong references, so a callback may add to or remove from the set, or drop its
    // own reference, without upsetting the loop.
    std::erase_if(c.live, [](const auto& weak) { return weak.expired(); });
    std::vector<std::shared_ptr<NETClientConnection>> out;
    for (const auto& weak : c.live)
        if (auto connection = weak.lock()) out.push_back(std::move(connection));
    return out;
}

void addToSet(const std::shared_ptr<NETClientConnection>& connection) {
    auto& c = connections();
    c.exists = true;
    // Listing is idempotent: a connection already present is not added again, so a pass over the
    // set visits it once.
    for (const auto& weak : c.live)
        if (weak.lock() == connection) return;
    c.live.push_back(connection);
}

void removeFromSet(const NETClientConnection* connection) {
    std::erase_if(connections().live, [connection](const auto& weak) {
        // Within the destructor the weak entry has already expired and the pointer comparison
        // cannot match, so it is the !locked half that removes the entry. The comparison serves
        // destroy() and undoCreation(), where the object is still alive.
        auto locked = weak.lock();
        return !locked || locked.get() == connection;
    });
}

// Takes ownership of a malloc-style string: the text is copied and the original freed, so the
// caller must not use the pointer afterwards. Null gives an empty string.
std::string takeText(char* text) {
    if (!text) return {};
    std::string out(text);
    free(text);
    return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first because the subtraction is unsigned and would wrap for a short
    // text. With the suffix ".b.c" (4 characters), "a.b.c" is compared from offset 1 and matches,
    // while "b.c" has 3 characters and is rejected, so a dotted suffix needs something before its
    // dot. The match is case-sensitive.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

uint32_t connectedByOf(const net::nw_parameters_t& p) {
    if (!p) return 0;
    // Launch on demand takes precedence when both flags are set.
    if (p->connectedByLaunchOnDemand) return kTrelvoConnectedByLaunchOnDemand;
    if (p->connectedBySocket) return kTrelvoConnectedByFd;
    return 0;
}

std::string parametersText(const net::nw_parameters_t& parameters, const net::nw_endpoint_t& endpoint) {
    std::vector<net::nw_endpoint_t> endpoints;
    if (endpoint) endpoints.push_back(endpoint);
    return takeText(trelvo_copy_network_parameters_description(endpoint ? &endpoints : nullptr,
                                                               connectedByOf(parameters), parameters));
}

}  // namespace

// ---- creation ----

NETClientConnection::~NETClientConnection() {
    // shared_from_this() throws once the last owner has gone, so nothing here may call self().
    // Steps that need a shared pointer, such as leaving the pool and unregistering change
    // handlers, belong to destroy() and undoCreation(), which must run earlier.
    if (listed_) removeFromSet(this);
    // Each use of Wi-Fi is counted outside this object, so the flag makes sure that the count is
    // lowered once and only if this connection raised it.
    if (wifiInUse_) {
        wifi_use_decrement();
        wifiInUse_ = false;
    }
    if (proxyLookup_) {
        proxyLookup_->cancel();
        proxyLookup_->delegate.reset();
    }
    if (briselGate_) {
        briselGate_->cancel();
        briselGate_->setDelegate({});
    }
    cancelPipenelClient();
}

bool NETClientConnection::initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    // The connection is listed only after the base class has accepted it, so a refused one never
    // appears in the set. It must already be owned by a shared_ptr, because self() depends on
    // that.
    if (!NETHelperEndpoint::initWithClient(client, endpointID)) return false;
    addToSet(self());
    listed_ = true;
    return true;
}

std::shared_ptr<NETClientConnection> NETClientConnection::self() {
    return std::static_pointer_cast<NETClientConnection>(shared_from_this());
}

std::string NETClientConnection::resolvedExecutableName() const {
    auto owner = client();
    if (!owner) return {};
    auto connection = std::dynamic_pointer_cast<qpc::Connection>(owner->connection());
    if (!connection) return {};
    // The name comes from the last component of the peer's executable path: "/usr/libexec/foo"
    // gives "foo". Without a client, a qpc connection or a path the result is empty, which matches
    // no entry of the allow list in initWithParameters().
    const std::string& path = connection->peer().executablePath;
    if (path.empty()) return {};
    return std::filesystem::path(path).filename().string();
}

std::shared_ptr<NETClientConnection> NETClientConnection::initWithParameters(const net::nw_parameters_t& parameters,
                                                                             const net::nw_endpoint_t& endpoint,
                                                                             const net::nw_path_t& path,
                                                                             const qpc_object_t& state,
                                                                             const std::shared_ptr<NETClient>& client,
                                                                             uint64_t endpointID, uint64_t start) {
    (void)state;
    std::shared_ptr<NETClientConnection> connection(new NETClientConnection());
    // The base initialiser is called directly, not the override above, which would put the
    // connection in the set at once. Listing waits until the check-in tests below have passed, so
    // their early returns leave no entry behind.
    if (!connection->NETHelperEndpoint::initWithClient(client, endpointID) || !parameters || !endpoint) return nullptr;
    auto& c = *connection;
    c.setStart(start);
    c.networkEndpoint_ = endpoint;
    c.currentPath_ = path;
    // Filtering has to come before anything below reads the parameters; otherwise a pool name or a
    // delegated identity the client may not set would already have taken effect.
    c.setNetworkParameters(c.scrubParametersForEntitlements(parameters));
    auto params = c.networkParameters();
    c.details_ = qpc::qpc_dictionary_create();

    if (net::nw_endpoint_get_type(endpoint) == net::kEndpointTypeHost)
        c.isPush_ = endsWith(endpoint->hostname, kPushServiceDomainSuffix);

    // The allow list goes by the executable the daemon resolved for the client, never by the
    // command name, which a process chooses itself.
    const std::string executable = c.resolvedExecutableName();
    // The first test needs the multipath flag and one of two executables. The second ignores
    // multipath but needs both a matching host name and the one executable. An empty executable
    // name fails both.
    if (params->multipath && (executable == "velorad" || executable == "meshold")) {
        c.isCellFallbackWhitelisted_ = true;
    } else {
        auto name = c.dnsName();
        if (name && NETPandrel::isPandrelHostname(name->c_str()) && executable == "meshold") {
            c.isCellFallbackWhitelisted_ = true;
            c.isPandrel_ = true;
        } else {
            c.isCellFallbackWhitelisted_ = false;
        }
    }

    // strncpy writes no terminator when the name has size() - 1 or more bytes. The last byte is
    // left untouched here, so the string relies on the array having been zeroed beforehand.
    std::strncpy(c.processName_.data(), client->name().c_str(), c.processName_.size() - 1);

    if (params->launchOnDemandLabel) {
        const char* label = params->launchOnDemandLabel->c_str();
        // Jobs and the agent's tokens go by the program the client runs: a client whose program
        // is not identified can be neither launched nor matched to its job.
        if (client->program().empty()) {
            trelvo_log(TRELVO_LOG_ERR, "%s launch on demand check-in failed, label: %s: %s.%d runs no identified program",
                       __func__, label, client->name().c_str(), client->pid());
            return nullptr;
        }
        // One program may hold only one job per label: if a job is found for this pair, the second
        // check-in is refused and no connection is returned.
        if (NETOnDemandJob::findByProcess(client->program().c_str(), label, *client, false)) {
            trelvo_log(TRELVO_LOG_ERR, "%s launch on demand check-in failed, label: %s", __func__, label);
            return nullptr;
        }
        auto job = NETOnDemandJob::initWithConnection(connection);
        if (!job) {
            trelvo_log(TRELVO_LOG_ERR, "%s launch on demand check-in failed, label: %s", __func__, label);
            return nullptr;
        }
        // Links both ways: the connection keeps the job, and the job is told about the connection.
        c.setOnDemandJob(job);
        trelvo_log(TRELVO_LOG_DEBUG, "%s %p launch on demand check-in, label: %s", __func__, (void*)connection.get(),
                   label);
    }

    // From here on other objects can know about the connection, so every later failure has to go
    // through undoCreation() rather than simply returning null.
    addToSet(connection);
    c.listed_ = true;

    if (!params->connectedBySocket && !params->connectedByLaunchOnDemand && params->conditionalConnection)
        c.setupConditionalConnectionEvents();

    // The description is built only when debug logging is on, which spares ordinary creations the
    // formatting work.
    if (trelvo_log_debug_enabled()) {
        std::string text = parametersText(params, endpoint);
        trelvo_log(TRELVO_LOG_DEBUG, "%s Client %s.%d created connection %llu:\n    %s", __func__, c.processName(),
                   c.pid(), (unsigned long long)endpointID, text.empty() ? "unknown" : text.c_str());
    }

    // An unknown pool is not fatal. The name is cleared so that the stored parameters no longer
    // claim membership, and the connection carries on outside any pool.
    if (params->poolName) {
        auto pool = NETConnectionPool::getPoolForName(*params->poolName);
        if (!pool) {
            trelvo_log(TRELVO_LOG_ERR,
                       "%s %s.%d connection %llu: connection pool '%s' not found, will bypass connection pool "
                       "infrastructure",
                       __func__, c.processName(), c.pid(), (unsigned long long)endpointID, params->poolName->c_str());
            params->poolName.reset();
        } else {
            c.connectionPool_ = pool;
            pool->addConnection(connection);
        }
    }

    NETProxyLookup::registerChangeHandler(connection);
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->registerChangeHandler(connection);
    // An explicit protection class always registers; without one the manager decides from the
    // parameters. A manager that does not exist is skipped, here and for the others.
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager()) {
        if (params->dataProtectionClass != 0)
            protection->registerChangeHandler(connection);
        else
            protection->registerChangeHandlerIfNeededByParameters(connection, params);
    }
    if (auto power = NETPowerManager::sharedPowerManager())
        power->registerChangeHandlerIfNeededByParameters(connection, params);
    if (auto quality = NETQualityManager::sharedManager()) quality->registerChangeHandler(connection, params);
    // Set after the last registration; unregisterChangeHandlers() does nothing until this flag is
    // true.
    c.registered_ = true;

    if (params->useBriselGate) {
        const uint32_t interfaceIndex = net::nw_path_get_interface_index(c.currentPath_);
        // An account ticket wins over any bundle identifier. If there is neither a ticket nor a
        // bundle, no gate is made and the connection proceeds without one.
        if (params->accountTicket) {
            c.briselGate_ = NETBriselGate::initWithTicket(*params->accountTicket, interfaceIndex);
        } else {
            // The first of these that names a bundle: a delegated process without one is
            // accounted to the client, as its path evaluations are.
            std::optional<std::string> bundle = params->effectiveBundleId;
            // The lookup by pid is tried only when a process UUID was given and no explicit bundle
            // was.
            if (!bundle && params->effectiveProcessUUID)
                bundle = NETClient::copyBundleForQPCConnection(nullptr, params->pid);
            if (!bundle) bundle = client->bundle();
            if (bundle) c.briselGate_ = NETBriselGate::initWithBundleID(kestros::plist::Value(*bundle), interfaceIndex);
        }
        if (c.briselGate_) c.briselGate_->setDelegate(connection);
    }

    if (net::nw_endpoint_get_type(endpoint) == net::kEndpointTypeRelayService) {
        // A relay service endpoint cannot be combined with limits on interface, agents, cellular
        // or expensive paths. Agent lists that are present but empty do not count as a limit.
        const bool requiresAgents = (params->requiredAgentUUIDs && !params->requiredAgentUUIDs->empty()) ||
                                    (params->requiredAgentDomains && !params->requiredAgentDomains->empty());
        if (params->requiredInterfaceIndex != 0 || requiresAgents || params->noCellular || params->noExpensive) {
            trelvo_log(TRELVO_LOG_ERR, "%s %s.%d connection %llu: Pipenel parameters conflict", __func__,
                       c.processName(), c.pid(), (unsigned long long)endpointID);
            c.undoCreation();
            return nullptr;
        }
        if (!c.setupPipenelClient()) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s Pipenel could not be started", __func__);
            c.undoCreation();
            return nullptr;
        }
    }

    // Passing false installs the lookup without calling evaluate(), since the connection is still
    // being created.
    c.resetProxyLookup(false);
    // Watchers are told and the counter is raised only once nothing can fail any more, so a
    // rolled-back creation is neither announced nor counted.
    NETClientWatcher::notifyWatchersEvent(NETClientWatcher::kEventCreated, c);
    ++connections().stats.created;
    return connection;
}

void NETClientConnection::undoCreation() {
    // Reverses what initWithParameters() did after listing the connection. Unlike destroy(), it
    // sends no event to the watchers, because they were never told of the creation. The pool comes
    // first and needs self(), so the caller must still hold its shared pointer.
    if (connectionPool_) {
        connectionPool_->removeConnection(self());
        connectionPool_ = nullptr;
    }
    removeFromSet(this);
    listed_ = false;
    unregisterChangeHandlers();
    if (ccTimer_ || (networkParameters() && networkParameters()->powerNap)) cancelConditionalConnectionEvents();
    if (briselGate_) {
        briselGate_->cancel();
        briselGate_->setDelegate({});
        briselGate_ = nullptr;
    }
    cancelPipenelClient();
    NETPipenelLocalClient::connectionEnded(cid(), pid());
    // The job made at check-in goes too: left behind it would refuse every later check-in of
    // the same label.
    if (onDemandJob_) {
        // The member is emptied before the job is touched, and the job loses its connection before
        // it is destroyed, so neither can reach the other during the teardown.
        auto job = std::exchange(onDemandJob_, nullptr);
        job->setConnection(nullptr);
        job->destroy();
    }
}

void NETClientConnection::unregisterChangeHandlers() {
    // Clearing the flag first makes a second call harmless, for example destroy() run twice. Every
    // manager is asked, even those whose registration depended on the parameters, so unregistering
    // a connection that a manager never took has to be acceptable to it.
    if (!registered_) return;
    registered_ = false;
    auto me = self();
    if (auto agents = NETAgentManager::sharedAgentManager()) agents->unregisterChangeHandler(me);
    if (auto protection = NETDataProtectionManager::sharedNETDataProtectionManager())
        protection->unregisterChangeHandler(me);
    if (auto power = NETPowerManager::sharedPowerManager()) power->unregisterChangeHandler(me);
    if (auto quality = NETQualityManager::sharedManager()) quality->unregisterChangeHandler(me);
    NETProxyLookup::unregisterChangeHandler(me);
}

net::nw_parameters_t NETClientConnection::scrubParametersForEntitlements(const net::nw_parameters_t& parameters) {
    // Works in place: settings the client is not entitled to are reset on the caller's own object,
    // and the same pointer is returned. A refusal is logged but does not stop the connection,
    // which goes on with the reduced parameters.
    auto owner = client();
    if (!parameters || !owner) return parameters;
    auto& p = *parameters;
    const char* name = owner->name().c_str();
    const int32_t pid = owner->pid();
    auto refuse = [&](const char* what) {
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d setting %s without entitlement", __func__, name, pid, what);
    };
    // A pid of zero means none was given, so it does not count as delegation. For a client with
    // pid 210, a request with pid 345 is delegated, while 0 or 210 is not.
    const bool delegated = p.pid != 0 && p.pid != pid;
    if ((delegated || p.effectiveBundleId || p.effectiveProcessUUID) &&
        !owner->hasEntitlement("com.quillon.private.network.socket-delegate")) {
        refuse("source application");
        p.pid = pid;
        // The audit token carries the pid in this element, so it has to change together with
        // p.pid; otherwise the two would name different processes.
        p.effectiveAuditToken[5] = uint32_t(pid);
        p.effectiveBundleId.reset();
        p.effectiveProcessUUID.reset();
    }
    if (p.accountIdentifier && !owner->hasEntitlement("com.quillon.meshold.set_account_identifier")) {
        refuse("account identifier");
        p.accountIdentifier.reset();
    }
    if (p.persistent && !owner->hasEntitlement("com.quillon.meshold.set_persistent")) {
        refuse("persistent");
        p.persistent = false;
    }
    if (p.poolName && !owner->hasEntitlement("com.quillon.meshold.join_connection_pool")) {
        refuse("connection pool");
        p.poolName.reset();
        // The priority only has meaning inside a pool, so it is dropped together with the name.
        p.poolPriority = 0;
    }
    if (p.powerNap && !owner->hasPowerNapEntitlement()) {
        refuse("PowerNap");
        p.powerNap = false;
    }
    if ((p.pipenelEndpoints || p.pipenelID != 0) && !owner->hasEntitlement("com.quillon.meshold.pipenel_test")) {
        refuse("Pipenel testing parameters");
        p.pipenelEndpoints = nullptr;
        p.pipenelID = 0;
    }
    return parameters;
}

void NETClientConnection::filloutNetworkObjectsWithEndpointDictionary(const qpc_object_t& endpointDictionary,
                                                                      const qpc_object_t& parametersDictionary) {
    // A null endpoint dictionary keeps the present endpoint, whereas the parameters are replaced
    // in every case.
    if (endpointDictionary) networkEndpoint_ = net::nw_endpoint_create_from_dictionary(endpointDictionary);
    setNetworkParameters(net::nw_parameters_create_from_dictionary(parametersDictionary));
}

// ---- client messages and lifecycle ----

void NETClientConnection::handleMessage(const qpc_object_t& request, uint64_t type) {
    // Separates a missing key from an empty string: the first gives nullopt, the second an empty
    // text.
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (const char* s = qpc::qpc_dictionary_get_string(request, key)) return std::string(s);
        return std::nullopt;
    };
    switch (type) {
        // Both DNS failures share one handler and differ only in the key that holds the failed
        // name. Types not listed here fall through to the base class.
        case kMessageDNSFailHost: return handleDNSFail(text("hostname"), request);
        case kMessageDNSFailService: return handleDNSFail(text("srvdomain"), request);
        case kMessageConnectFail: return handleConnectFail(request);
        case kMessageConnectReport: return handleConnectReport(request);
        case kMessageUpdate: return handleUpdate(request);
        case kMessageMPTCPFailureReport: return handleMPTCPFailureReport(request);
        case kMessageMPTCPStatsReport: return handleMPTCPStatsReport(request);
        case kMessageDestinationFallback: return handleDestinationFallback(request);
        case kMessageMPTCPResuming: return handleMPTCPResuming(request);
        case kMessageMPTCPToTCPFallback: return handleMPTCPToTCPFallback(request);
        case kMessageConnectionRetry: return handleConnectionRetry(request);
        case kMessageConnectionStatsReport: return handleConnectionStatsReport(request);
        case kMessageWatchNetworkEvents: return handleWatchNetworkEvents(request);
        case kMessagePipenelFd: return handleMessageForPipenelFd(request);
        default: return NETHelperEndpoint::handleMessage(request, type);
    }
}

void NETClientConnection::destroy(bool clientRemoved) {
    // The strong reference keeps the object alive while its client, the managers and the pool let
    // go of it. The client is also fetched before the base class tears down, because the fallback
    // count below still needs it.
    auto me = self();
    auto owner = client();
    NETHelperEndpoint::destroy(clientRemoved);
    unregisterChangeHandlers();
    NETClientWatcher::notifyWatchersEvent(NETClientWatcher::kEventDestroyed, *this);
    if (watchingNetworkEvents_) {
        if (auto watcher = NETCellularFallbackWatcher::sharedWatcher()) watcher->unregisterFallbackWatcherHandler(me);
        watchingNetworkEvents_ = false;
    }
    if (isCellularFallback_) {
        // Cleared so that a second destroy does not lower the counts again.
        isCellularFallback_ = false;
        // The check for a positive count keeps it from dropping below zero.
        if (owner && owner->fallbackConnectionCount() > 0)
            owner->setFallbackConnectionCount(owner->fallbackConnectionCount() - 1);
        if (auto watcher = NETCellularFallbackWatcher::sharedWatcher())
            watcher->handleFallbackConnectionCancelledForBundleID(effectiveBundleID().c_str(), name().c_str());
    }
    if (connectionPool_) {
        connectionPool_->removeConnection(me);
        connectionPool_ = nullptr;
    }
    removeFromSet(this);
    listed_ = false;
    if (onDemandJob_) {
        // If the whole client has gone, the job survives and is run. If only this connection ends,
        // the job is detached first and then destroyed with it.
        if (clientRemoved) {
            onDemandJob_->run();
        } else {
            onDemandJob_->setConnection(nullptr);
            onDemandJob_->destroy();
        }
    }
    auto params = networkParameters();
    // Tested by timer or by powerNap, as in undoCreation(), because conditional events can need
    // cancelling even when no timer is set.
    if (ccTimer_ || (params && params->powerNap)) cancelConditionalConnectionEvents();
    if (proxyLookup_) {
        proxyLookup_->cancel();
        proxyLookup_->delegate.reset();
        proxyLookup_ = nullptr;
    }
    if (briselGate_) {
        briselGate_->cancel();
        briselGate_->setDelegate({});
        briselGate_ = nullptr;
    }
    cancelPipenelClient();
    NETPipenelLocalClient::connectionEnded(cid(), pid());
}

void NETClientConnection::resume() {
    // Does nothing while evaluations are still held back; evaluate() is called only when that
    // count has reached zero.
    if (evaluateOutstanding() == 0) evaluate();
}

void NETClientConnection::switchToClient(const std::shared_ptr<NETClient>& newClient, uint64_t endpointID) {
    // Removing the endpoint may drop the old client's reference, so this one keeps the object
    // alive until the new client has it. The new client and id are set before addEndpoint(), which
    // therefore sees the connection under its new id. A null client just leaves it detached.
    auto me = self();
    if (auto old = client()) old->removeEndpoint(me);
    // No refusal here: the connection has already left its old client, and an endpoint of the
    // same id in the new client is replaced by addEndpoint.
    setClient(newClient, endpointID);
    if (newClient) newClient->addEndpoint(me);
    setPreviousPathHash(0);
}

void NETClientConnection::resetProxyLookup(bool update) {
    auto params = networkParameters();
    // Brings the lookup in line with the current settings. With update true, going from 0 proxies
    // to 2 creates it and evaluates, 2 to 3 keeps it and evaluates, and 2 to 0 removes it and
    // evaluates. If it is neither wanted nor present, nothing happens. Connections made from an
    // existing socket never get one.
    const bool wanted = pvn_get_proxy_count() > 0 &&
                        meshold_settings_get_bool_with_default("tcp_connect_use_proxies", true) && params &&
                        !params->connectedBySocket;
    const char* suffix = update ? " due to update" : "";
    if (wanted && !proxyLookup_) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu: Set up proxy lookup%s", __func__, processName(), pid(),
                   (unsigned long long)eid(), suffix);
        proxyLookup_ = NETProxyLookup::initWithParameters(params, networkEndpoint_, eid(), pid());
        if (!proxyLookup_) return;
        // The lookup is made on behalf of the delegated process if there is one, otherwise of the
        // client itself.
        std::optional<kestros::UUID> uuid = params->effectiveProcessUUID;
        if (!uuid)
            if (auto owner = client()) uuid = owner->uuid();
        if (uuid) proxyLookup_->euuid = qpc::qpc_uuid_create(uuid->bytes().data());
        proxyLookup_->pollForChanges();
        proxyLookup_->delegate = self();
        if (update) evaluate();
    } else if (!wanted && proxyLookup_) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connection %llu: Remove proxy lookup%s", __func__, processName(), pid(),
                   (unsigned long long)eid(), suffix);
        proxyLookup_->cancel();
        proxyLookup_->delegate.reset();
        proxyLookup_ = nullptr;
        if (update) evaluate();
    } else if (wanted && update) {
        // The settings changed from one set of proxies to another: the kept lookup answers with the
        // new ones at the next fill-in, so the path has to be evaluated now rather than later.
        evaluate();
    }
}

bool NETClientConnection::needsLaunchOnDemand() const {
    auto params = networkParameters();
    return !isConnected() && params && params->launchOnDemandLabel.has_value();
}

void NETClientConnection::setOnDemandJob(const std::shared_ptr<NETOnDemandJob>& job) {
    // Setting the same job again is a no-op. Otherwise the old job is unlinked before the new one
    // is linked, so two jobs never point at this connection through this method.
    if (onDemandJob_ == job) return;
    if (onDemandJob_) onDemandJob_->setConnection(nullptr);
    onDemandJob_ = job;
    if (onDemandJob_) onDemandJob_->setConnection(std::static_pointer_cast<NETClientConnection>(shared_from_this()));
}

// ---- identity ----

std::string NETClientConnection::effectiveBundleID() {
    // Sources are tried in order: the explicit bundle, the client whose UUID matches the delegated
    // process, the owner's bundle, and last the owner's process name. The result is cached, so
    // later changes to the parameters do not alter it. If nothing is found the cache stays empty
    // and the next call searches again.
    if (effectiveBundleID_) return *effectiveBundleID_;
    auto params = networkParameters();
    auto owner = client();
    std::optional<std::string> found;
    if (params && params->effectiveBundleId) found = params->effectiveBundleId;
    if (!found && params && params->effectiveProcessUUID) {
        const auto uuid = *params->effectiveProcessUUID;
        NETClient::forEach([&](const std::shared_ptr<NETClient>& other) {
            // Returning true ends the search at the first match. If that client has no bundle,
            // found stays empty and the owner's bundle is tried next.
            if (other->uuid() && *other->uuid() == uuid) {
                found = other->bundle();
                return true;
            }
            return false;
        });
    }
    if (!found && owner) found = owner->bundle();
    if (!found && owner && !owner->name().empty()) {
        found = owner->name();
        trelvo_log(TRELVO_LOG_NOTICE,
                   "%s using process name %s as bundle ID (this is expected for daemons without bundle ID", __func__,
                   owner->name().c_str());
    }
    effectiveBundleID_ = found;
    return found.value_or(std::string());
}

std::optional<std::string> NETClientConnection::dnsName() {
    // A call also refreshes isDNS_, which ends up true only for host and service endpoints. An
    // address endpoint may still give a name but leaves the flag false.
    isDNS_ = false;
    const auto& e = networkEndpoint_;
    switch (net::nw_endpoint_get_type(e)) {
        case net::kEndpointTypeHost:
            isDNS_ = true;
            return e->hostname;
        case net::kEndpointTypeService:
            isDNS_ = true;
            // Joined as a fully qualified name with a closing dot: "printer", "_ipp._tcp" and
            // "local" give "printer._ipp._tcp.local.".
            return e->serviceName + "." + e->serviceType + "." + e->serviceDomain + ".";
        case net::kEndpointTypeAddress: {
            auto address = net::NWAddressEndpoint::endpointWithAddress(net::nw_endpoint_get_address(e));
            if (!address) return std::nullopt;
            return address->hostname();
        }
        default:
            return std::nullopt;
    }
}

namespace {

// The family of a socket address kept under key in details: 2 IPv6, 1 IPv4, 0 anything else.
int addressFamilyOfDetail(const qpc_object_t& details, const char* key) {
    size_t length = 0;
    const auto* bytes = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(details, key, &length));
    // The family is read from the second byte, following the BSD socket address layout in which
    // the first byte is the length. Data of two bytes or fewer is treated as having no family.
    if (!bytes || length <= 2) return 0;
    if (bytes[1] == net::kernel::kFamilyInet6) return 2;
    if (bytes[1] == net::kernel::kFamilyInet) return 1;
    return 0;
}

}  // namespace

qpc_object_t NETClientConnection::networkSignatureForInterface(uint32_t interfaceIndex) {
    // When the fallback won, the signature is taken for the primary interface instead of the one
    // asked for. The given index stays in use if there is no manager or no primary interface.
    if (qpc::qpc_dictionary_get_bool(details_, "fallback_won"))
        if (auto manager = NETInterfaceManager::sharedInterfaceManager())
            if (auto primary = manager->primaryInterface()) interfaceIndex = primary->interfaceIndex();
    const int32_t kind = net::nw_endpoint_get_type(networkEndpoint_);
    switch (kind) {
        case net::kEndpointTypeHost:
        case net::kEndpointTypeService:
            return pvn_copy_interface_signature(interfaceIndex);
        case net::kEndpointTypeAddress:
            // An address endpoint asks only for the family of its recorded local address; with
            // none recorded, the family passed is 0.
            return pvn_copy_network_signature_for_family(interfaceIndex, addressFamilyOfDetail(details_, "local addr"));
        default:
            trelvo_log(TRELVO_LOG_ERR, "%s %s.%d: unknown connection type %llu", __func__, processName(), pid(),
                       (unsigned long long)kind);
            return nullptr;
    }
}

std::string NETClientConnection::description() const {
    auto params = networkParameters();
    const bool passive = params && params->conditionalConnectionPassive;
    std::string timing;
    if (!passive) {
        const uint64_t now = trelvo_mach_time_now();
        auto secondsSince = [now](uint64_t then) -> unsigned long long {
            // A zero timestamp means the event has not happened and prints as 0s. Otherwise whole
            // seconds are shown, rounded down: 7,900,000,000 ns gives 7.
            if (then == 0) return 0;
            return trelvo_mach_time_difference_in_nanoseconds(then, now) / 1000000000ull;
        };
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, ", started %llus ago, path sent %llus ago, %slast error %d",
                      secondsSince(start()), secondsSince(pathSentTimestamp()),
                      attemptedAndFailed() ? "attempted and failed with " : "",
                      attemptedAndFailed() ? lastAttemptError() : 0);
        timing = buffer;
    }
    std::string parametersDescription = parametersText(params, networkEndpoint_);
    std::string pathDescription;
    if (currentPath_) {
        // A temporary object, needed only because the description function takes the connected
        // path wrapped in a connection. Without a connected path, null is passed instead.
        auto connection = std::make_shared<net::ConnectionObject>();
        connection->connectedPath = connectedPath_;
        pathDescription = takeText(trelvo_copy_path_description(currentPath_, connectedPath_ ? connection : nullptr));
    }
    std::string established;
    if (auto text = takeText(trelvo_copy_connected_info_description(details_)); !text.empty())
        established = "\n\testablished: " + text;
    std::string live;
    // The timer state is shown only before the connection is established, and only if both a start
    // time and a duration were requested.
    if (!isConnected() && params && params->startTime != 0 && params->duration != 0)
        live = std::string("\n\tlive state: timer: ") + (ccTimer_ ? "set" : "not set");
    auto owner = client();
    return trelvo_format("NETClientConnection %s.%d.%llu%s%s%s%s\n\tparameters: %s\n\tpath: %s%s%s%s%s",
                         owner ? owner->name().c_str() : "", owner ? owner->pid() : 0, (unsigned long long)eid(),
                         wifiInUse_ ? ", using-wifi" : "", sleepAssertionOutstanding_ ? ", sleep-assertion" : "",
                         passive ? ", passive" : "", timing.c_str(), parametersDescription.c_str(),
                         pathDescription.c_str(), "", "", established.c_str(), live.c_str());
}

int32_t NETClientConnection::pid() const {
    // The client may already be gone, so 0 stands for no process; name() answers with an empty
    // string in the same case.
    auto c = client();
    return c ? c->pid() : 0;
}

std::string NETClientConnection::name() const {
    auto c = client();
    return c ? c->name() : std::string();
}

int64_t NETClientConnection::poolPriority() const {
    auto params = networkParameters();
    return params ? params->poolPriority : 0;
}

// ---- class operations ----

void NETClientConnection::handleChange(const char* caller, int line) {
    (void)caller;
    (void)line;
    auto& c = connections();
    if (!c.exists) return;
    // Only the call that finds the counter at zero queues a pass. Three calls in quick succession
    // raise it to 1, 2 and 3 but queue one block, timed from the first call.
    if (c.pending++ != 0) return;
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(kChangeDelayMilliseconds), [] {
        auto& all = connections();
        // Reset before the loop, so a change reported while connections are being evaluated queues
        // another pass instead of being lost.
        all.pending = 0;
        if (!all.exists) return;
        // Raised for all pools before the loop and lowered after it. The two calls must stay
        // paired, so no return may be added between them.
        NETConnectionPool::incrementAllPoolsEvaluationOutstanding();
        for (const auto& connection : liveConnections()) {
            // A failure under the old conditions says nothing about the new ones, so the mark is
            // cleared even on connections whose evaluation is held back.
            connection->setAttemptedAndFailed(false);
            if (connection->evaluateOutstanding() == 0) connection->evaluate();
        }
        NETConnectionPool::decrementAllPoolsEvaluationOutstanding();
    });
}

void NETClientConnection::forEachUntil(const std::function<bool(const std::shared_ptr<NETClientConnection>&)>& block) {
    // The block returns true to stop. It walks a snapshot, so connections created by the block are
    // not visited in this round.
    for (const auto& connection : liveConnections())
        if (block(connection)) return;
}

size_t NETClientConnection::count() { return liveConnections().size(); }

// Also clears exists, so a delayed pass still queued finds no set and returns without evaluating
// anything.
void NETClientConnection::resetForTesting() { connections() = Connections(); }

void NETClientConnection::countConnection(bool connected, bool fallback) {
    // The two flags are counted independently: a connection that succeeded through fallback raises
    // both counters.
    auto& c = connections();
    if (connected) ++c.stats.connected;
    if (fallback) ++c.stats.fellBack;
}

// Raises the same counter as initWithParameters(), so calling it for a connection made there would
// count that connection twice.
void NETClientConnection::countCreated() { ++connections().stats.created; }

bool NETClientConnection::fetchAndResetMesholdConnectionStats(uint64_t* report) {
    if (!report) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null report", __func__);
        return false;
    }
    auto& c = connections();
    // The caller must provide room for three values, in the order created, connected, fell back.
    // Reading clears them, so each report covers the time since the previous one: after 5, 3 and
    // 1, an immediate second call gives 0, 0 and 0. A null report leaves the counts as they are.
    report[0] = c.stats.created;
    report[1] = c.stats.connected;
    report[2] = c.stats.fellBack;
    c.stats = {};
    return true;
}

#include "meshold/Broker/NETClient.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestros/bundle/Bundle.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/System.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/DeviceErrno.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/qpc/Connection.h"
#include "kestros/time/Clock.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Interfaces/wifi_use.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

// Errors of the dispatcher.
constexpr uint64_t kNoHandler = kestros::net::device_errno::kENOTSUP;
// The fallback re-evaluation waits for the path changes of the connections that caused it.
constexpr auto kFallbackActivityDelay = std::chrono::milliseconds(500 + 100);
constexpr size_t kMaxExecutablePath = 4096;

std::vector<std::shared_ptr<NETClient>>& allClients() {
    static auto* clients = new std::vector<std::shared_ptr<NETClient>>();
    return *clients;
}

std::weak_ptr<NETClient>& userEventAgent() {
    static auto* agent = new std::weak_ptr<NETClient>();
    return *agent;
}

std::shared_ptr<Connection> peerConnection(const qpc_connection_t& connection) {
    return std::dynamic_pointer_cast<Connection>(connection);
}

// The identifier of the bundle that holds the executable: the nearest enclosing folder with an
// information dictionary. None when there is none or it names no identifier.
std::optional<std::string> bundleIdentifierForExecutable(const std::filesystem::path& executable) {
    if (executable.empty() || executable.native().size() > kMaxExecutablePath) return std::nullopt;
    std::error_code ec;
    for (auto folder = executable.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (!std::filesystem::exists(folder / "Info.plist", ec)) continue;
        auto info = bundle::readInfoDictionary(folder);
        if (!info) return std::nullopt;
        if (auto identifier = info->get("CFBundleIdentifier"); identifier && identifier->isString() &&
                                                                !identifier->stringValue().empty())
            return identifier->stringValue();
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// ---- creation and freeing ----

NETClient::NETClient(const qpc_connection_t& connection) : connection_(connection) {
    pid_ = qpc_connection_get_pid(connection);
    ccpTapFd_ = -1;
    auto peer = peerConnection(connection);
    const PeerIdentity identity = peer ? peer->peer() : PeerIdentity{};
    auto info = device::processInfo(pid_);
    // The kernel's command name of the process; the transport's name of the same process only when
    // the kernel has none for it (a process of another namespace).
    if (info && !info->command.empty()) xname_ = info->command.substr(0, 16);
    else if (!identity.program.empty()) xname_ = identity.program.substr(0, 16);
    if (!xname_)
        trelvo_log(TRELVO_LOG_DEBUG, "%s proc_pidinfo PROC_PIDT_SHORTBSDINFO for %d failed", "NETClient::initWithConnection",
                   pid_);
    name_ = xname_.value_or("");
    // The command name is the process's own choice; what it may do goes by the program it runs.
    if (peer) {
        const ClientIdentity client = identifyPeer(identity);
        if (client.identified) program_ = client.program;
    }
    if (!identity.executablePath.empty()) {
        if (auto id = device::executableUuid(identity.executablePath); id && !id->isNil()) uuid_ = *id;
    } else if (info && !info->executableUuid.isNil()) {
        uuid_ = info->executableUuid;
    }
    if (!uuid_)
        trelvo_log(TRELVO_LOG_DEBUG, "%s proc_pidinfo PROC_PIDUNIQIDENTIFIERINFO for pid %d failed",
                   "NETClient::initWithConnection", pid_);
    qpc_connection_get_audit_token(connection, &auditToken_);
}

NETClient::~NETClient() {
    if (bootstrap_) {
        // Released here, not with the last reference, so that a failure is seen.
        if (int error = bootstrap_->releaseFd(); error != 0)
            trelvo_log(TRELVO_LOG_ERR, "%s mach_port_deallocate bootstrap failed: [%d] %s, no backtrace",
                       "NETClient::dealloc", error, std::strerror(error));
        bootstrap_.reset();
    }
    if (idleTimer_) idleTimer_->cancel();
    if (connection_) qpc_connection_cancel(connection_);
    if (powerAssertion_ != 0) (void)device::releasePowerAssertion(powerAssertion_);
    if (darkWakePowerAssertion_ != 0) (void)device::releasePowerAssertion(darkWakePowerAssertion_);
    if (processTransaction_) qpc_transaction_end();
}

void NETClient::handleNew(const qpc_connection_t& connection) {
    if (!connection) return;
    std::shared_ptr<NETClient> client(new NETClient(connection));
    allClients().push_back(client);
    client->start();
}

void NETClient::start() {
    std::weak_ptr<NETClient> weak = weak_from_this();
    qpc_connection_set_target_queue(connection_, dispatch::Queue::main());
    qpc_connection_set_event_handler(connection_, [weak](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        const auto type = qpc_get_type(event);
        if (type == QPC_TYPE_DICTIONARY) self->handleRequest(event);
        else if (type == QPC_TYPE_ERROR) self->handleRemove();
        else trelvo_log(TRELVO_LOG_ERR, "%s unknown message type", "NETClient");
    });
    qpc_connection_resume(connection_);
    if (meshold_should_idle_exit()) {
        idleTimer_ = dispatch::TimerSource::create(dispatch::Queue::main());
        idleTimer_->setHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            trelvo_log(TRELVO_LOG_DEBUG, "%s Client %s.%d idle. Canceling.", "NETClient", self->name_.c_str(), self->pid_);
            if (auto connection = std::move(self->connection_)) {
                self->connection_ = nullptr;
                qpc_connection_cancel(connection);
            }
        });
        armIdleTimer(false);
        idleTimer_->resume();
    }
    bundle_ = copyBundleForQPCConnection(connection_, pid_);
    if (hasEntitlement(kEntitlementDarkWake)) hasPowerNapEntitlement_ = true;
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connected", "NETClient::initWithConnection", name_.c_str(), pid_);
    // The session stays while the broker lives.
    qpc_transaction_begin();
    processTransaction_ = true;
}

// ---- class operations ----

void NETClient::forEach(const std::function<bool(const std::shared_ptr<NETClient>&)>& block) {
    // A copy: the block may add or remove brokers.
    const auto clients = allClients();
    for (const auto& client : clients)
        if (block(client)) return;
}

std::shared_ptr<NETClient> NETClient::clientForPID(int32_t pid) {
    for (const auto& client : allClients())
        if (client->pid() == pid) return client;
    return nullptr;
}

std::shared_ptr<NETClient> NETClient::userEventAgentClient() { return userEventAgent().lock(); }

void NETClient::setUserEventAgentClient(const std::shared_ptr<NETClient>& client) { userEventAgent() = client; }

std::optional<std::string> NETClient::copyBundleForQPCConnection(const qpc_connection_t& connection, int32_t pid) {
    if (connection) {
        // What the transport resolved for the peer's process, never a name the peer chose.
        auto peer = peerConnection(connection);
        if (!peer) return std::nullopt;
        return bundleIdentifierForExecutable(peer->peer().executablePath);
    }
    if (pid == -1) return std::nullopt;
    for (const auto& client : allClients())
        if (client->pid() == pid) {
            if (client->bundle_) return client->bundle_;
            break;
        }
    auto info = device::processInfo(pid);
    if (!info) return std::nullopt;
    return bundleIdentifierForExecutable(info->executablePath);
}

std::string NETClient::getClientDump() {
    std::string dump = "-- Clients -- (name.PID/bundle uuid/cellular/transactions/last-req)";
    for (const auto& client : allClients()) {
        for (const auto& endpoint : client->endpoints_) {
            const bool preventing = client->sleepAssertEndpoints_ && client->sleepAssertEndpoints_->count(endpoint);
            dump += "\n" + client->privateDescription() + "\n" + endpoint->description() +
                    (preventing ? ", preventing sleep" : "");
        }
    }
    return dump;
}

void NETClient::resetForTesting() {
    auto clients = std::move(allClients());
    allClients().clear();
    userEventAgent().reset();
    for (auto& client : clients) {
        client->endpoints_.clear();
        if (client->connection_) qpc_connection_cancel(client->connection_);
        client->connection_ = nullptr;
    }
}

// ---- descriptions ----

std::string NETClient::description() const { return "NETClient " + name_ + "." + std::to_string(pid_); }

std::string NETClient::privateDescription() const {
    const int64_t now = time::wallNanoseconds();
    const plist::Value bundleText = bundle_ ? plist::Value(*bundle_) : plist::Value();
    const plist::Value uuidText = uuid_ ? plist::Value(uuid_->string()) : plist::Value();
    const bool sleepAssertion = sleepAssertEndpoints_ && !sleepAssertEndpoints_->empty();
    return trelvo_format("%s.%d%s%s%s%s/%@/%@/%llu/%llu", name_.c_str(), pid_, suspended_ ? ", suspended" : "",
                         hasPowerNapEntitlement_ ? ", darkwake-allowed" : "", sleepAssertion ? ", sleep assertion" : "",
                         powerNapScheduled_ ? ", scheduled PowerNap" : "", bundle_ ? &bundleText : nullptr,
                         uuid_ ? &uuidText : nullptr, static_cast<unsigned long long>(transactionCount_),
                         static_cast<unsigned long long>((now - lastRequestTime_) / 1'000'000'000));
}

// ---- process state ----

void NETClient::setSuspended(bool suspended) {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    if (suspended) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d is suspended, stopping evaluation for all connections",
                   "NETClient::setSuspended", name_.c_str(), pid_);
        disableSleepAssertForced(true);
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d is resumed, scheduling evaluation for all connections",
               "NETClient::setSuspended", name_.c_str(), pid_);
    enableSleepAssert();
    std::weak_ptr<NETClient> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& endpoint : self->endpoints()) endpoint->resume();
    });
}

void NETClient::setWatchingFallback(bool watch) {
    if (watch == watchingFallback_) return;
    watchingFallback_ = watch;
    if (watch) transactionBegin();
    else transactionEnd();
}

void NETClient::setFallbackConnectionCount(uint32_t count) {
    const bool had = fallbackConnectionCount_ != 0;
    fallbackConnectionCount_ = count;
    const bool has = count != 0;
    if (had == has) return;
    trelvo_log(TRELVO_LOG_NOTICE, "%s %s.%d has %sfallback activity, scheduling re-evaluation of network paths",
               "NETClient::setFallbackConnectionCount", name_.c_str(), pid_, has ? "" : "no ");
    if (++pendingFallbackActivityNotification_ != 1) return;
    std::weak_ptr<NETClient> weak = weak_from_this();
    dispatch::Queue::main()->after(kFallbackActivityDelay, [weak, has] {
        auto self = weak.lock();
        if (!self) return;
        self->pendingFallbackActivityNotification_ = 0;
        trelvo_log(TRELVO_LOG_NOTICE, "%s %s.%d has %sfallback activity, re-evaluating network paths",
                   "NETClient::setFallbackConnectionCount", self->name_.c_str(), self->pid_, has ? "" : "no ");
        for (const auto& endpoint : self->endpoints()) endpoint->evaluate();
    });
}

// ---- entitlements ----

qpc_object_t NETClient::copyEntitlement(const char* name) const {
    if (!connection_ || !name) return nullptr;
    return qpc_connection_copy_entitlement_value(connection_, name);
}

bool NETClient::hasEntitlement(const char* name) const {
    auto value = copyEntitlement(name);
    return qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value);
}

// ---- sending ----

void NETClient::sendMessageReplyHandler(const qpc_object_t& message, qpc_handler_t replyHandler) {
    if (!connection_ || !message) {
        if (replyHandler)
            dispatch::Queue::main()->async([replyHandler] { replyHandler(QPC_ERROR_CONNECTION_INVALID); });
        return;
    }
    if (suspended_)
        trelvo_log(TRELVO_LOG_ERR, "%s attempting to send an QPC message to a suspended client %s.%d! This is a bug!",
                   "NETClient::sendMessage", name_.c_str(), pid_);
    if (replyHandler) qpc_connection_send_message_with_reply(connection_, message, dispatch::Queue::main(), replyHandler);
    else qpc_connection_send_message(connection_, message);
}

void NETClient::sendMessage(const qpc_object_t& message) { sendMessageReplyHandler(message, nullptr); }

void NETClient::sendMessageWithDelay(const qpc_object_t& message, int64_t delay) {
    if (delay > 0 && qpc_dictionary_get_uint64(message, "type") == kReplyConnectionStarted) {
        auto self = shared_from_this();
        dispatch::Queue::main()->after(std::chrono::nanoseconds(delay), [self, message] { self->sendMessage(message); });
        return;
    }
    sendMessage(message);
}

void NETClient::respondToRequestWithError(const qpc_object_t& request, uint64_t error) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s qpc_dictionary_create_reply failed", "NETClient::respondToRequest");
        return;
    }
    qpc_dictionary_set_uint64(reply, "type", kReplyCompletion);
    if (error != 0) qpc_dictionary_set_int64(reply, "error", int64_t(error));
    sendMessage(reply);
}

void NETClient::respondToRequestResponseIfindexDelay(const qpc_object_t& request, uint64_t response, uint32_t ifindex,
                                                     int64_t delay) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::respondToRequest");
        return;
    }
    qpc_dictionary_set_uint64(reply, "type", response);
    if (ifindex != 0) qpc_dictionary_set_int64(reply, "ifindex", int64_t(ifindex));
    sendMessageWithDelay(reply, delay);
}

void NETClient::respondToRequestWithDictionary(const qpc_object_t& request, const qpc_object_t& dictionary) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::respondToRequest");
        return;
    }
    if (qpc_get_type(dictionary) == QPC_TYPE_DICTIONARY) {
        qpc_dictionary_apply(dictionary, [&](const char* key, const qpc_object_t& value) {
            qpc_dictionary_set_value(reply, key, value);
            return true;
        });
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s %s payload is nil", "NETClient::respondToRequest", description().c_str());
    }
    sendMessage(reply);
}

// ---- endpoints and work ----

std::shared_ptr<NETHelperEndpoint> NETClient::endpointForID(uint64_t endpointID) const {
    for (const auto& endpoint : endpoints_)
        if (endpoint->eid() == endpointID) return endpoint;
    return nullptr;
}

void NETClient::addEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint) {
    // After removal the set is gone: a late endpoint would hold the session for ever.
    if (!endpoint || endpointsRemoved_) return;
    auto older = endpointForID(endpoint->eid());
    if (older == endpoint) return;
    if (endpoints_.empty()) transactionBegin();
    endpoints_.push_back(endpoint);
    if (older) {
        older->destroy(false);
        removeEndpoint(older);
    }
}

void NETClient::removeEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint) {
    if (!endpoint) return;
    removeSleepAssertEndpoint(endpoint);
    auto it = std::find(endpoints_.begin(), endpoints_.end(), endpoint);
    if (it == endpoints_.end()) return;
    endpoints_.erase(it);
    if (endpoints_.empty()) transactionEnd();
}

void NETClient::armIdleTimer(bool never) {
    using namespace std::chrono;
    int64_t seconds = meshold_settings_get_int64("meshold_idle_exit_timeout_sec");
    if (seconds <= 0) seconds = 30;
    idleTimer_->setTimer(never ? dispatch::TimerSource::kNever : duration_cast<dispatch::Duration>(std::chrono::seconds(seconds)),
                         dispatch::Duration::zero(), milliseconds(500));
}

void NETClient::transactionBegin() {
    if (++transactionCount_ == 1 && idleTimer_) armIdleTimer(true);
}

void NETClient::transactionEnd() {
    // An unmatched end would wrap the count and keep the session for ever.
    if (transactionCount_ == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d transaction count already 0", "NETClient::transactionEnd", name_.c_str(), pid_);
        return;
    }
    if (--transactionCount_ == 0 && idleTimer_) armIdleTimer(false);
}

// ---- hooks of the daemon core ----

void NETClient::installCoreHooks() {
    auto client = [](const std::shared_ptr<void>& object) { return std::static_pointer_cast<NETClient>(object); };
    meshold_client_set_transaction_functions(
        [client](const std::shared_ptr<void>& object) {
            if (auto c = client(object)) c->transactionBegin();
        },
        [client](const std::shared_ptr<void>& object) {
            if (auto c = client(object)) c->transactionEnd();
        });
    auto& glue = meshold_neighbours();
    glue.handleNewClient = [](const qpc_connection_t& connection) { NETClient::handleNew(connection); };
    glue.setClientSuspended = [](int pid, bool suspended) {
        auto client = NETClient::clientForPID(pid);
        if (!client) return false;
        client->setSuspended(suspended);
        return true;
    };
    glue.opportunisticOffEverywhere = [] { opportunistic_interface_restore_all(); };
    auto section = [](char* (*dump)()) {
        return [dump] {
            char* text = dump();
            std::string out = text ? text : "";
            free(text);
            return out;
        };
    };
    glue.info.clients = [] { return NETClient::getClientDump(); };
    glue.info.multipathCache = section(&mptcp_copy_info_dump);
    glue.info.wifi = section(&wifi_copy_info_dump);
    meshold_connections_set_handlers([](const char* reason, int line) { NETClientConnection::handleChange(reason, line); },
                                     [](const uint8_t agent[16]) {
                                         NETClientConnection::forEach(
                                             [agent](const auto& connection) { connection->handleAgentChange(agent); });
                                     });
}

// ---- dispatch ----

void NETClient::handleRequest(const qpc_object_t& request) {
    lastRequestTime_ = time::wallNanoseconds();
    const auto envelope = NETRequestEnvelope::from(request);
    const uint64_t type = envelope.type;
    const uint64_t endpointID = envelope.endpointID;
    switch (type) {
        case kRequestRemoveEndpoint:
            if (auto endpoint = endpointForID(endpointID)) {
                endpoint->destroy(false);
                removeEndpoint(endpoint);
            }
            return;
        case kRequestConnectionStart: handleConnectionStart(request); return;
        case kRequestWatchFallback: setWatchingFallback(qpc_dictionary_get_bool(request, "watch")); return;
        case kRequestIsCellular: handleIsCellular(request); return;
        case kRequestSetPersistentInterface: handleSetPersistentInterface(request); return;
        case kRequestAddWatcher:
            respondToRequestWithError(request, addWatcherForEndpointID(endpointID) ? 0 : 1);
            return;
        case kRequestObserveCellularBlocked: handleObserverRequest(request, false); return;
        case kRequestNotifyCellularBlocked: handleNotifyCellBlocked(request); return;
        case kRequestIsExpensive: handleIsExpensive(request); return;
        case kRequestAddPandrelTester:
            respondToRequestWithError(request, addPandrelTesterForEndpointID(endpointID) ? 0 : 1);
            return;
        case kRequestSetPoolLimit: handleSetPoolLimit(request); return;
        case kRequestCopyPandrel: handleCopyPandrel(request); return;
        case kRequestPathEvaluationStart: handlePathEvaluationStart(request); return;
        case kRequestMonitorStart: handleMonitorStart(request); return;
        case kRequestObserveCellularFailed: handleObserverRequest(request, true); return;
        case kRequestGetMesholdInfo: handleGetMesholdInfoRequest(request); return;
        case kRequestModifySettings: handleModifySettingsRequest(request); return;
        case kRequestSettings: sendSettings(); return;
        case kRequestOpportunisticDisable: handleOpportunisticDisable(request); return;
        case kRequestSetExpensive: handleSetExpensive(request); return;
        case kRequestVerifyPeerCertificate: handleMessageVerifyPeerCertificateAndCopyPublicKey(request); return;
        case kRequestCheckout: handleCheckout(request); return;
        case kRequestUserEventAgentCheckIn: handleUserEventAgentCheckIn(request); return;
        case kRequestUserEventAgentMap: handleUserEventAgentMap(request); return;
        case kRequestUserEventAgentUnmap: handleUserEventAgentUnmap(request); return;
        case kRequestFetchCCPTap: handleFetchCCPTap(request); return;
        case kRequestCheckClientIsFirstParty: handleCheckClientIsFirstParty(request); return;
        case kRequestCheckFallbackDenied: handleCheckFallbackIsBlacklistedByBundleID(request); return;
        default: break;
    }
    if (auto endpoint = endpointForID(endpointID)) {
        endpoint->handleMessage(request, type);
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s Unknown message type for eid %llu: %llu", "NETClient::handleRequest",
               static_cast<unsigned long long>(endpointID), static_cast<unsigned long long>(type));
    respondToRequestWithError(request, kNoHandler);
}

// ---- removal ----

void NETClient::handleRemove() {
    trelvo_log(TRELVO_LOG_DEBUG, "%s client %s.%d has disconnected", "NETClient::handleRemove", name_.c_str(), pid_);
    auto self = shared_from_this();
    opportunistic_interface_remove_client(self);
    const auto endpoints = endpoints_;
    for (const auto& endpoint : endpoints) endpoint->destroy(true);
    endpoints_.clear();
    endpointsRemoved_ = true;
    if (idleTimer_) {
        idleTimer_->cancel();
        idleTimer_.reset();
    }
    if (powerNapScheduled_) {
        cancelPowerNapActivity();
        powerNapScheduled_ = false;
    }
    if (connection_) {
        auto connection = std::move(connection_);
        connection_ = nullptr;
        qpc_connection_cancel(connection);
    }
    if (userEventAgent().lock() == self) {
        transactionEnd();
        userEventAgent().reset();
    }
    handleTapClose();
    if (pandrelClient_) {
        unregisterFromPandrel();
        pandrelClient_ = false;
    }
    auto& clients = allClients();
    clients.erase(std::remove(clients.begin(), clients.end(), self), clients.end());
}

#include "meshold/Broker/NETClient.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Connection.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Interfaces/wifi_use.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

constexpr const char* kNotifyCellBlockedEntitlement = "com.quillon.meshold.cellular_blocked.notify";
constexpr const char* kDisableOpportunisticEntitlement = "com.quillon.meshold.disable_opportunistic";

std::vector<std::shared_ptr<NETClient>>& allClients() {
    static auto* clients = new std::vector<std::shared_ptr<NETClient>>();
    return *clients;
}

// The process's short command name, as the kernel keeps it for the peer (at most 16 characters).
std::string shortProcessName(const qpc_connection_t& connection, int32_t pid) {
    if (auto c = std::dynamic_pointer_cast<Connection>(connection)) {
        const std::string program = c->peer().program;
        if (!program.empty()) return program.substr(0, 16);
    }
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!in || !std::getline(in, name)) return {};
    return name.substr(0, 16);
}

}  // namespace

NETCellBlockedNotice NETCellBlockedNotice::from(const qpc_object_t& request) {
    NETCellBlockedNotice notice;
    if (qpc_get_type(request) != QPC_TYPE_DICTIONARY) return notice;
    auto take = [&](const char* key, qpc_type_t type, qpc_object_t& into, bool& invalid) {
        auto value = qpc_dictionary_get_value(request, key);
        if (!value) return;
        if (qpc_get_type(value) == type) into = value;
        else invalid = true;
    };
    take("pid", QPC_TYPE_UINT64, notice.pid, notice.invalidPid);
    take("uuid", QPC_TYPE_UUID, notice.uuid, notice.invalidUUID);
    take("bundle", QPC_TYPE_STRING, notice.bundle, notice.invalidBundle);
    return notice;
}

NETRequestEnvelope NETRequestEnvelope::from(const qpc_object_t& request) {
    return {qpc_dictionary_get_uint64(request, "type"), qpc_dictionary_get_uint64(request, "endpoint_id")};
}

NETOpportunisticRequest NETOpportunisticRequest::from(const qpc_object_t& request) {
    int64_t ifindex = qpc_dictionary_get_int64(request, "ifindex");
    // Interface indexes are 32-bit: a larger number must not wrap onto another interface.
    if (ifindex < 0 || ifindex > INT32_MAX) ifindex = 0;
    return {ifindex, qpc_dictionary_get_bool(request, "op_disable")};
}

NETModifySettingsRequest NETModifySettingsRequest::from(const qpc_object_t& request) {
    NETModifySettingsRequest out;
    if (const char* key = qpc_dictionary_get_string(request, "settings_key")) out.key = key;
    out.value = qpc_dictionary_get_value(request, "settings_value");
    if (const char* prefix = qpc_dictionary_get_string(request, "settings_file_prefix")) out.filePrefix = prefix;
    return out;
}

NETClient::NETClient(const qpc_connection_t& connection) : connection_(connection) {
    pid_ = qpc_connection_get_pid(connection);
    name_ = shortProcessName(connection, pid_);
    if (name_.empty()) trelvo_log(TRELVO_LOG_DEBUG, "%s proc_pidinfo PROC_PIDT_SHORTBSDINFO for %d failed", __func__, pid_);
}

NETClient::~NETClient() {
    if (idleTimer_) idleTimer_->cancel();
    if (connection_) qpc_connection_cancel(connection_);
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
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d connected", __func__, name_.c_str(), pid_);
    // The session stays while the broker lives.
    qpc_transaction_begin();
    processTransaction_ = true;
}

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

std::string NETClient::getClientDump() {
    std::string dump = "-- Clients -- (name.PID/bundle uuid/cellular/transactions/last-req)";
    for (const auto& client : allClients()) {
        for (const auto& endpoint : client->endpoints_)
            dump += "\n" + client->privateDescription() + "\n" + endpoint->description();
    }
    return dump;
}

std::string NETClient::privateDescription() const {
    const int64_t now = time::wallNanoseconds();
    // No bundle or executable identifier is known for a client yet: both print as none.
    return trelvo_format("%s.%d%s%s%s%s/%@/%@/%llu/%llu", name_.c_str(), pid_, suspended_ ? ", suspended" : "", "", "", "",
                         static_cast<const kestros::plist::Value*>(nullptr), static_cast<const kestros::plist::Value*>(nullptr),
                         static_cast<unsigned long long>(transactionCount_),
                         static_cast<unsigned long long>(lastRequestTime_ ? (now - lastRequestTime_) / 1'000'000'000 : 0));
}

void NETClient::resetForTesting() {
    auto clients = std::move(allClients());
    allClients().clear();
    for (auto& client : clients) {
        client->endpoints_.clear();
        if (client->connection_) qpc_connection_cancel(client->connection_);
        client->connection_ = nullptr;
    }
}

std::string NETClient::description() const { return "NETClient " + name_ + "." + std::to_string(pid_); }

void NETClient::setSuspended(bool suspended) {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    if (suspended) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d is suspended, stopping evaluation for all connections", __func__,
                   name_.c_str(), pid_);
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d is resumed, scheduling evaluation for all connections", __func__,
               name_.c_str(), pid_);
    std::weak_ptr<NETClient> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& endpoint : self->endpoints()) endpoint->resume();
    });
}

qpc_object_t NETClient::copyEntitlement(const char* name) const {
    if (!connection_ || !name) return nullptr;
    return qpc_connection_copy_entitlement_value(connection_, name);
}

bool NETClient::hasEntitlement(const char* name) const {
    auto value = copyEntitlement(name);
    return qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value);
}

void NETClient::sendMessageReplyHandler(const qpc_object_t& message, qpc_handler_t replyHandler) {
    if (!connection_ || !message) {
        if (replyHandler)
            dispatch::Queue::main()->async([replyHandler] { replyHandler(QPC_ERROR_CONNECTION_INVALID); });
        return;
    }
    if (suspended_)
        trelvo_log(TRELVO_LOG_ERR, "%s attempting to send an QPC message to a suspended client %s.%d! This is a bug!",
                   __func__, name_.c_str(), pid_);
    if (replyHandler) qpc_connection_send_message_with_reply(connection_, message, dispatch::Queue::main(), replyHandler);
    else qpc_connection_send_message(connection_, message);
}

void NETClient::sendMessage(const qpc_object_t& message) { sendMessageReplyHandler(message, nullptr); }

void NETClient::respondToRequestWithError(const qpc_object_t& request, uint64_t error) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s qpc_dictionary_create_reply failed", __func__);
        return;
    }
    qpc_dictionary_set_uint64(reply, "type", kReplyCompletion);
    if (error != 0) qpc_dictionary_set_int64(reply, "error", int64_t(error));
    sendMessage(reply);
}

void NETClient::respondToRequestWithDictionary(const qpc_object_t& request, const qpc_object_t& dictionary) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", __func__);
        return;
    }
    if (qpc_get_type(dictionary) == QPC_TYPE_DICTIONARY) {
        qpc_dictionary_apply(dictionary, [&](const char* key, const qpc_object_t& value) {
            qpc_dictionary_set_value(reply, key, value);
            return true;
        });
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s %s payload is nil", __func__, description().c_str());
    }
    sendMessage(reply);
}

std::shared_ptr<NETHelperEndpoint> NETClient::endpointForID(uint64_t endpointID) const {
    for (const auto& endpoint : endpoints_)
        if (endpoint->eid() == endpointID) return endpoint;
    return nullptr;
}

void NETClient::addEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint) {
    if (!endpoint) return;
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
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d transaction count already 0", __func__, name_.c_str(), pid_);
        return;
    }
    if (--transactionCount_ == 0 && idleTimer_) armIdleTimer(false);
}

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
        case kRequestObserveCellularBlocked: handleObserverRequest(request, false); return;
        case kRequestObserveCellularFailed: handleObserverRequest(request, true); return;
        case kRequestNotifyCellularBlocked: handleNotifyCellBlocked(request); return;
        case kRequestOpportunisticDisable: handleOpportunisticDisable(request); return;
        case kRequestModifySettings: handleModifySettingsRequest(request); return;
        case kRequestSettings: sendSettings(); return;
        default: break;
    }
    if (auto endpoint = endpointForID(endpointID)) {
        endpoint->handleMessage(request, type);
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s Unknown message type for eid %llu: %llu", __func__,
               static_cast<unsigned long long>(endpointID), static_cast<unsigned long long>(type));
    respondToRequestWithError(request, 45);
}

void NETClient::handleObserverRequest(const qpc_object_t& request, bool failedKind) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", __func__);
        return;
    }
    const uint64_t endpointID = NETRequestEnvelope::from(request).endpointID;
    auto self = shared_from_this();
    auto observer = failedKind ? NETCellularPolicyObserver::createCellularFailedObserver(self, endpointID)
                               : NETCellularPolicyObserver::create(self, endpointID);
    if (observer) {
        addEndpoint(observer);
        qpc_dictionary_set_bool(reply, "success", true);
    }
    sendMessage(reply);
}

void NETClient::handleNotifyCellBlocked(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    if (!hasEntitlement(kNotifyCellBlockedEntitlement)) {
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d missing entitlement %s to notify cellular blocked", __func__,
                   name_.c_str(), pid_, kNotifyCellBlockedEntitlement);
        sendMessage(reply);
        return;
    }
    const auto notice = NETCellBlockedNotice::from(request);
    if (notice.invalidPid)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid pid", __func__, name_.c_str(), pid_);
    if (notice.invalidUUID)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid uuid", __func__, name_.c_str(), pid_);
    if (notice.invalidBundle)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid bundle", __func__,
                   name_.c_str(), pid_);
    if (!notice.empty()) {
        NETCellularPolicyObserver::notifyObserversBlockedPid(notice.pid, notice.uuid, notice.bundle);
        qpc_dictionary_set_bool(reply, "success", true);
    }
    sendMessage(reply);
}

void NETClient::handleOpportunisticDisable(const qpc_object_t& request) {
    if (!hasEntitlement(kDisableOpportunisticEntitlement)) {
        trelvo_log(TRELVO_LOG_WARNING, "%s %s.%d can't toggle opportunistic without %s entitlement", __func__,
                   name_.c_str(), pid_, kDisableOpportunisticEntitlement);
        return;
    }
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", __func__);
        return;
    }
    const auto toggle = NETOpportunisticRequest::from(request);
    const int64_t index = toggle.ifindex;
    if (index == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s client sent opportunistic request without specifying interface", __func__);
        qpc_dictionary_set_int64(reply, "error", 22);
    } else {
        const bool disable = toggle.disable;
        uint64_t count = 0;
        if (opportunistic_interface_add(shared_from_this(), int32_t(index), disable, &count)) {
            qpc_dictionary_set_uint64(reply, "type", kReplyOpportunistic);
            if (disable) qpc_dictionary_set_int64(reply, "op_count", int64_t(count));
        } else {
            qpc_dictionary_set_int64(reply, "error", -1);
        }
    }
    sendMessage(reply);
}

void NETClient::sendSettings() {
    auto message = qpc_dictionary_create();
    if (!message) {
        trelvo_log(TRELVO_LOG_ERR, "%s failed to create dictionary", __func__);
        return;
    }
    uint64_t hash = 0;
    auto settings = meshold_settings_copy_all(&hash);
    qpc_dictionary_set_uint64(message, "type", kMessageSettings);
    if (settings) qpc_dictionary_set_value(message, "settings", settings);
    qpc_dictionary_set_uint64(message, "settings_hash", hash);
    sendMessage(message);
}

void NETClient::handleModifySettingsRequest(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", __func__);
        return;
    }
    int64_t error = 0;
    const auto modify = NETModifySettingsRequest::from(request);
    if (!hasEntitlement("com.quillon.meshold.modify_settings")) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d does not have entitlement to modify meshold settings!", __func__,
                   name_.c_str(), pid_);
        error = 1;
    } else if (!modify.key) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d attempting to modify settings without key", __func__, name_.c_str(), pid_);
        error = 22;
    } else {
        const bool ok = meshold_privileged_set_settings(modify.key->c_str(), modify.value,
                                                        modify.filePrefix ? modify.filePrefix->c_str() : nullptr);
        error = ok ? 0 : -1;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d %s settings key %s %s", __func__, name_.c_str(), pid_,
                   modify.value ? "setting" : "deleting", modify.key->c_str(), ok ? "successfully" : "failed");
    }
    qpc_dictionary_set_int64(reply, "error", error);
    sendMessage(reply);
}

void NETClient::handleRemove() {
    trelvo_log(TRELVO_LOG_DEBUG, "%s client %s.%d has disconnected", __func__, name_.c_str(), pid_);
    auto self = shared_from_this();
    opportunistic_interface_remove_client(self);
    const auto endpoints = endpoints_;
    for (const auto& endpoint : endpoints) endpoint->destroy(true);
    endpoints_.clear();
    if (idleTimer_) {
        idleTimer_->cancel();
        idleTimer_.reset();
    }
    if (connection_) {
        auto connection = std::move(connection_);
        connection_ = nullptr;
        qpc_connection_cancel(connection);
    }
    auto& clients = allClients();
    clients.erase(std::remove(clients.begin(), clients.end(), self), clients.end());
}

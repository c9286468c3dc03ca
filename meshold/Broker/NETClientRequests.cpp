// The requests the broker answers itself: endpoint creation (connection, path evaluation, monitor,
// cellular observers) and the short questions and changes about interfaces, pools, opportunistic
// use, settings, blocked cellular use and the caller's bundle.

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/DeviceErrno.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETConnectionPool.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;
namespace err = kestros::net::device_errno;

namespace {

// Applications for which the daemon never falls back to cellular, by exact identifier and by
// leading part. Both are searched in order and without regard to letter case.
constexpr const char* kFallbackDeniedBundles[NETClient::kFallbackDeniedBundleCount] = {
    "org.fernwick.courier",         "org.fernwick.courier.widget",   "org.fernwick.ledger",
    "net.brambleway.radio",         "net.brambleway.radio.live",     "net.brambleway.podcasts",
    "io.saltmarsh.streams",         "io.saltmarsh.streams.kids",     "io.saltmarsh.tv",
    "com.oxleigh.video",            "com.oxleigh.video.shorts",      "com.oxleigh.music",
    "com.tallowfield.cinema",       "com.tallowfield.cinema.mobile", "com.tallowfield.replay",
    "net.quarrybrook.backup",       "net.quarrybrook.photos",        "net.quarrybrook.drive",
    "org.hollinsby.sync",           "org.hollinsby.sync.agent",      "org.hollinsby.archive",
    "io.pennymoor.games",           "io.pennymoor.games.arena",      "io.pennymoor.updates",
    "com.wrenhollow.maps.offline",  "com.wrenhollow.tiles",          "com.wrenhollow.atlas",
    "net.dunmere.cloud",            "net.dunmere.cloud.camera",      "net.dunmere.mail",
    "org.calderhythe.news",         "org.calderhythe.news.video",    "org.calderhythe.weather.radar",
    "io.ashgrove.chat.media",       "io.ashgrove.voice",             "io.ashgrove.meet",
    "com.birchlowe.stream",         "com.birchlowe.stream.hd",       "com.birchlowe.clips",
    "net.harrowgate.store",         "net.harrowgate.store.updates",  "net.harrowgate.library",
    "org.millbeck.fitness.video",   "org.millbeck.coach",            "org.millbeck.studio",
    "io.thornaby.social",           "io.thornaby.social.stories",    "io.thornaby.live",
    "com.elmstead.reader",          "com.elmstead.audiobooks",       "com.elmstead.magazines",
    "net.rookwith.transfer",        "net.rookwith.share",            "net.rookwith.vault",
    "org.kesterby.lessons",         "org.kesterby.lessons.video",
};

constexpr const char* kFallbackDeniedPrefixes[NETClient::kFallbackDeniedPrefixCount] = {
    "org.fernwick.stream.", "net.brambleway.video.", "io.saltmarsh.",  "com.oxleigh.live.",
    "net.quarrybrook.sync.", "io.pennymoor.download.", "com.birchlowe.",
};

// The launch-on-demand job a connection's parameters name (uint64, 0 or absent for none).
constexpr const char* kParametersJobIDKey = "launch_on_demand_job_id";

// Interface indexes are 32-bit: a larger or negative number must not wrap onto another interface.
uint32_t interfaceIndex(const qpc_object_t& request) {
    const int64_t index = qpc_dictionary_get_int64(request, "ifindex");
    return (index <= 0 || index > INT32_MAX) ? 0 : uint32_t(index);
}

qpc_object_t typedValue(const qpc_object_t& request, const char* key, qpc_type_t type) {
    auto value = qpc_dictionary_get_value(request, key);
    return qpc_get_type(value) == type ? value : nullptr;
}

std::string interfaceName(uint32_t index) {
    char buffer[32] = {};
    const char* name = interface_name_for_index(index, buffer, sizeof buffer);
    return name ? name : std::to_string(index);
}

}  // namespace

// ---- request values ----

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
    return {int64_t(interfaceIndex(request)), qpc_dictionary_get_bool(request, "op_disable")};
}

NETModifySettingsRequest NETModifySettingsRequest::from(const qpc_object_t& request) {
    NETModifySettingsRequest out;
    if (const char* key = qpc_dictionary_get_string(request, "settings_key")) out.key = key;
    out.value = qpc_dictionary_get_value(request, "settings_value");
    if (const char* prefix = qpc_dictionary_get_string(request, "settings_file_prefix")) out.filePrefix = prefix;
    return out;
}

NETPoolLimitRequest NETPoolLimitRequest::from(const qpc_object_t& request) {
    NETPoolLimitRequest out;
    if (auto name = typedValue(request, "pool_name", QPC_TYPE_STRING)) out.name = qpc_string_get_string_ptr(name);
    if (auto limit = typedValue(request, "pool_limit", QPC_TYPE_INT64)) out.limit = qpc_int64_get_value(limit);
    return out;
}

NETInterfaceRequest NETInterfaceRequest::from(const qpc_object_t& request) {
    return {interfaceIndex(request), qpc_dictionary_get_bool(request, "expensive")};
}

NETStartRequest NETStartRequest::from(const qpc_object_t& request) {
    NETStartRequest out;
    out.endpointID = qpc_dictionary_get_uint64(request, "endpoint_id");
    out.networkEndpoint = typedValue(request, "network_endpoint", QPC_TYPE_DICTIONARY);
    out.parameters = typedValue(request, "parameters", QPC_TYPE_DICTIONARY);
    out.pathResult = typedValue(request, "path_result", QPC_TYPE_DICTIONARY);
    out.state = typedValue(request, "state", QPC_TYPE_DICTIONARY);
    out.networkDescriptionArray = typedValue(request, "network_description_array", QPC_TYPE_ARRAY);
    out.bootstrapPort = typedValue(request, "bootstrap_port", QPC_TYPE_MACH_SEND);
    out.time = qpc_dictionary_get_uint64(request, "time");
    return out;
}

// ---- endpoint creation ----

void NETClient::takeBootstrap(const NETStartRequest& start) {
    if (!bootstrap_ && start.bootstrapPort) bootstrap_ = start.bootstrapPort;
}

void NETClient::handleConnectionStart(const qpc_object_t& request) {
    const auto start = NETStartRequest::from(request);
    takeBootstrap(start);
    if (!start.parameters) {
        respondToRequestResponseIfindexDelay(request, kReplyCompletion, 0, 0);
        return;
    }
    auto connection = createClientConnection(start);
    if (!connection) {
        respondToRequestResponseIfindexDelay(request, kReplyCompletion, 0, 0);
        return;
    }
    addEndpoint(connection);
    connection->evaluate();
    respondToRequestResponseIfindexDelay(request, kReplyConnectionStarted, 0, 0);
}

void NETClient::handlePathEvaluationStart(const qpc_object_t& request) {
    const auto start = NETStartRequest::from(request);
    takeBootstrap(start);
    if (!start.parameters) {
        respondToRequestResponseIfindexDelay(request, kReplyCompletion, 0, 0);
        return;
    }
    auto helper = createPathEvaluationHelper(start);
    if (helper) {
        addEndpoint(helper);
        helper->evaluate();
    }
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handlePathEvaluationStart");
        return;
    }
    qpc_dictionary_set_bool(reply, "success", helper != nullptr);
    sendMessage(reply);
}

void NETClient::handleMonitorStart(const qpc_object_t& request) {
    const auto start = NETStartRequest::from(request);
    takeBootstrap(start);
    if (!start.parameters || !start.networkDescriptionArray) {
        if (!start.parameters)
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null parameters", "NETClient::handleMonitorStart");
        if (!start.networkDescriptionArray)
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null networkDescriptionArray",
                                 "NETClient::handleMonitorStart");
        respondToRequestResponseIfindexDelay(request, kReplyCompletion, 0, 0);
        return;
    }
    auto monitor = createMonitorHelper(start);
    if (monitor) {
        addEndpoint(monitor);
        monitor->evaluate();
    }
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleMonitorStart");
        return;
    }
    qpc_dictionary_set_bool(reply, "success", monitor != nullptr);
    sendMessage(reply);
}

void NETClient::handleObserverRequest(const qpc_object_t& request, bool failedKind) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleRequest");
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

// ---- interface questions and changes ----

void NETClient::handleIsCellular(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    qpc_dictionary_set_bool(reply, "is_cellular", pvn_interface_is_cellular(NETInterfaceRequest::from(request).ifindex));
    sendMessage(reply);
}

void NETClient::handleIsExpensive(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    qpc_dictionary_set_bool(reply, "expensive", pvn_interface_is_expensive(NETInterfaceRequest::from(request).ifindex));
    sendMessage(reply);
}

void NETClient::handleSetExpensive(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleSetExpensive");
        return;
    }
    const auto change = NETInterfaceRequest::from(request);
    int64_t error = 0;
    if (!hasEntitlement(kEntitlementSetExpensive)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d can't set expensive flag without %s entitlement", "NETClient::handleSetExpensive",
                   name_.c_str(), pid_, kEntitlementSetExpensive);
        error = err::kEPERM;
    } else {
        const int hostError = pvn_interface_set_expensive(change.ifindex, change.expensive ? 1 : 0);
        error = err::deviceErrno(hostError);
        if (hostError == 0) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s expensive flag is %s on interface %s, evaluating all client connections",
                       "NETClient::handleSetExpensive", change.expensive ? "set" : "cleared",
                       interfaceName(change.ifindex).c_str());
            NETClientConnection::handleChange("NETClient::handleSetExpensive", __LINE__);
        } else {
            trelvo_log_backtrace(TRELVO_LOG_ERR, "%s setting expensive flag failed: [%d] %s", "NETClient::handleSetExpensive",
                                 int(error), strerror(hostError));
        }
    }
    if (error != 0) qpc_dictionary_set_int64(reply, "error", error);
    sendMessage(reply);
}

void NETClient::handleSetPersistentInterface(const qpc_object_t& request) {
    if (!hasEntitlement(kEntitlementPersistentInterface)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d setting persistent interface without %s entitlement",
                   "NETClient::handleSetPersistentInterface", name_.c_str(), pid_, kEntitlementPersistentInterface);
        return;
    }
    const uint32_t index = NETInterfaceRequest::from(request).ifindex;
    trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d setting persistent interface to %u", "NETClient::handleSetPersistentInterface",
               name_.c_str(), pid_, index);
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->setPersistentInterface(index);
}

void NETClient::handleSetPoolLimit(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleSetPoolLimit");
        return;
    }
    const auto pool = NETPoolLimitRequest::from(request);
    int64_t error = 0;
    const char* reason = "";
    if (!hasEntitlement(kEntitlementConfigurePool)) {
        error = err::kEPERM;
        reason = "no required entitlement";
    } else if (!pool.name || !pool.limit || *pool.limit < 0 || *pool.limit > int64_t(UINT32_MAX)) {
        // A limit the pools cannot hold would wrap onto another number.
        error = err::kEINVAL;
        reason = "invalid data types";
    } else if (NETConnectionPool::configurePool(pool.name->c_str(), uint32_t(*pool.limit))) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d set pool '%s' with limit %zu successfully", "NETClient::handleSetPoolLimit",
                   name_.c_str(), pid_, pool.name->c_str(), size_t(*pool.limit));
        sendMessage(reply);
        return;
    } else {
        error = err::kEIO;
        reason = "configuring pool failed";
    }
    trelvo_log(TRELVO_LOG_ERR, "%s %s.%d setting pool '%s' with limit %zu failed with error: %d, reason: %s",
               "NETClient::handleSetPoolLimit", name_.c_str(), pid_, pool.name ? pool.name->c_str() : "<NULL>",
               size_t(pool.limit.value_or(0)), int(error), reason);
    qpc_dictionary_set_int64(reply, "error", error);
    sendMessage(reply);
}

void NETClient::handleOpportunisticDisable(const qpc_object_t& request) {
    if (!hasEntitlement(kEntitlementDisableOpportunistic)) {
        trelvo_log(TRELVO_LOG_WARNING, "%s %s.%d can't toggle opportunistic without %s entitlement",
                   "NETClient::handleOpportunisticDisable", name_.c_str(), pid_, kEntitlementDisableOpportunistic);
        // A caller waiting for its answer would otherwise wait for ever.
        respondToRequestWithError(request, err::kEPERM);
        return;
    }
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleOpportunisticDisable");
        return;
    }
    const auto toggle = NETOpportunisticRequest::from(request);
    if (toggle.ifindex == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s client sent opportunistic request without specifying interface",
                   "NETClient::handleOpportunisticDisable");
        qpc_dictionary_set_int64(reply, "error", err::kEINVAL);
    } else {
        uint64_t count = 0;
        if (opportunistic_interface_add(shared_from_this(), int32_t(toggle.ifindex), toggle.disable, &count)) {
            qpc_dictionary_set_uint64(reply, "type", kReplyOpportunistic);
            if (toggle.disable) qpc_dictionary_set_int64(reply, "op_count", int64_t(count));
        } else {
            qpc_dictionary_set_int64(reply, "error", -1);
        }
    }
    sendMessage(reply);
}

// ---- settings and information ----

void NETClient::sendSettings() {
    auto message = qpc_dictionary_create();
    if (!message) {
        trelvo_log(TRELVO_LOG_ERR, "%s failed to create dictionary", "NETClient::sendSettings");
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
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleModifySettingsRequest");
        return;
    }
    int64_t error = 0;
    const auto modify = NETModifySettingsRequest::from(request);
    if (!hasEntitlement(kEntitlementModifySettings)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d does not have entitlement to modify meshold settings!",
                   "NETClient::handleModifySettingsRequest", name_.c_str(), pid_);
        error = err::kEPERM;
    } else if (!modify.key) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d attempting to modify settings without key",
                   "NETClient::handleModifySettingsRequest", name_.c_str(), pid_);
        error = err::kEINVAL;
    } else {
        const bool ok = meshold_privileged_set_settings(modify.key->c_str(), modify.value,
                                                        modify.filePrefix ? modify.filePrefix->c_str() : nullptr);
        error = ok ? 0 : -1;
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d %s settings key %s %s", "NETClient::handleModifySettingsRequest",
                   name_.c_str(), pid_, modify.value ? "setting" : "deleting", modify.key->c_str(),
                   ok ? "successfully" : "failed");
    }
    qpc_dictionary_set_int64(reply, "error", error);
    sendMessage(reply);
}

void NETClient::handleGetMesholdInfoRequest(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed", "NETClient::handleGetMesholdInfoRequest");
        return;
    }
    int64_t error = 0;
    if (!hasEntitlement(kEntitlementModifySettings)) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d does not have entitlement to modify meshold settings, cannot grab meshold info!",
                   "NETClient::handleGetMesholdInfoRequest", name_.c_str(), pid_);
        error = err::kEPERM;
    } else if (char* info = meshold_copy_info(); !info) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d getMesholdInfo failed", "NETClient::handleGetMesholdInfoRequest", name_.c_str(),
                   pid_);
        error = err::kEIO;
    } else {
        auto text = qpc_string_create(info);
        free(info);
        if (!text) {
            trelvo_log(TRELVO_LOG_ERR, "%s %s.%d qpc_string_create failed", "NETClient::handleGetMesholdInfoRequest",
                       name_.c_str(), pid_);
            error = err::kEIO;
        } else {
            qpc_dictionary_set_value(reply, "meshold_info", text);
            trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d sending meshold info to client", "NETClient::handleGetMesholdInfoRequest",
                       name_.c_str(), pid_);
        }
    }
    qpc_dictionary_set_int64(reply, "error", error);
    sendMessage(reply);
}

// ---- blocked cellular use ----

void NETClient::handleNotifyCellBlocked(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    if (!hasEntitlement(kEntitlementNotifyCellularBlocked)) {
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d missing entitlement %s to notify cellular blocked",
                   "NETClient::handleNotifyCellBlocked", name_.c_str(), pid_, kEntitlementNotifyCellularBlocked);
        sendMessage(reply);
        return;
    }
    const auto notice = NETCellBlockedNotice::from(request);
    if (notice.invalidPid)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid pid",
                   "NETClient::handleNotifyCellBlocked", name_.c_str(), pid_);
    if (notice.invalidUUID)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid uuid",
                   "NETClient::handleNotifyCellBlocked", name_.c_str(), pid_);
    if (notice.invalidBundle)
        trelvo_log(TRELVO_LOG_ERR, "%s client %s.%d notifying cell blocked specified invalid bundle",
                   "NETClient::handleNotifyCellBlocked", name_.c_str(), pid_);
    if (!notice.empty()) {
        NETCellularPolicyObserver::notifyObserversBlockedPid(notice.pid, notice.uuid, notice.bundle);
        qpc_dictionary_set_bool(reply, "success", true);
    }
    sendMessage(reply);
}

// ---- the caller's bundle ----

void NETClient::handleCheckClientIsFirstParty(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) return;
    qpc_dictionary_set_bool(reply, "result", bundle_ && bundle_->rfind("com.quillon", 0) == 0);
    sendMessage(reply);
}

void NETClient::handleCheckFallbackIsBlacklistedByBundleID(const qpc_object_t& request) {
    auto reply = qpc_dictionary_create_reply(request);
    if (!reply) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create_reply failed",
                             "NETClient::handleCheckFallbackIsBlacklistedByBundleID");
        return;
    }
    const bool denied = bundle_ && (isBundleIDBlacklistedForFallback(*bundle_) || isBundleIDPrefixBlacklistedForFallback(*bundle_));
    qpc_dictionary_set_bool(reply, "result", denied);
    sendMessage(reply);
}

bool NETClient::isBundleIDBlacklistedForFallback(const std::string& bundle) {
    for (const char* entry : kFallbackDeniedBundles)
        if (strcasecmp(bundle.c_str(), entry) == 0) return true;
    return false;
}

bool NETClient::isBundleIDPrefixBlacklistedForFallback(const std::string& bundle) {
    for (const char* prefix : kFallbackDeniedPrefixes)
        if (strncasecmp(bundle.c_str(), prefix, strlen(prefix)) == 0) return true;
    return false;
}

// ---- the connection of request 6 ----

std::shared_ptr<NETHelperEndpoint> NETClient::createClientConnection(const NETStartRequest& start) {
    auto parametersDictionary = start.parameters;
    const uint64_t jobID = qpc_dictionary_get_uint64(parametersDictionary, kParametersJobIDKey);
    if (jobID != 0) {
        // Only the daemon's own connections may take over a job's connection; any other client
        // naming a job gets an ordinary connection.
        if (pid_ == int32_t(getpid())) {
            auto job = NETOnDemandJob::findByJobID(jobID);
            if (auto connection = job ? job->connection() : nullptr) {
                connection->switchToClient(shared_from_this(), start.endpointID);
                return connection;
            }
        }
        parametersDictionary = qpc_copy(parametersDictionary);
        qpc_dictionary_set_value(parametersDictionary, kParametersJobIDKey, nullptr);
    }
    auto parameters = net::nw_parameters_create_from_dictionary(parametersDictionary);
    if (!parameters) return nullptr;
    auto endpoint = net::nw_endpoint_create_from_dictionary(start.networkEndpoint);
    auto path = net::nw_path_create_from_dictionary(start.pathResult, endpoint, parameters);
    return NETClientConnection::initWithParameters(parameters, endpoint, path, start.state, shared_from_this(),
                                                   start.endpointID, start.time);
}

#include "kestros/net/ConnectionDictionary.h"

#include <arpa/inet.h>

#include <cstring>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Convert.h"

namespace kestros::net {

using namespace kestros::qpc;

namespace {

std::optional<std::string> getString(const qpc_object_t& d, const char* key) {
    const char* s = qpc_dictionary_get_string(d, key);
    if (!s) return std::nullopt;
    return std::string(s);
}
bool getBool(const qpc_object_t& d, const char* key) { return qpc_dictionary_get_bool(d, key); }
uint64_t getUInt(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return qpc_uint64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_INT64 && qpc_int64_get_value(v) >= 0) return uint64_t(qpc_int64_get_value(v));
    return 0;
}
int64_t getInt(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) == QPC_TYPE_INT64) return qpc_int64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return int64_t(qpc_uint64_get_value(v));
    return 0;
}
std::optional<UUID> getUUID(const qpc_object_t& d, const char* key) {
    const uint8_t* bytes = qpc_dictionary_get_uuid(d, key);
    if (!bytes) return std::nullopt;
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), bytes, 16);
    return UUID(b);
}
void setUUID(const qpc_object_t& d, const char* key, const UUID& uuid) {
    qpc_dictionary_set_uuid(d, key, uuid.bytes().data());
}
std::shared_ptr<const plist::Value> getPlist(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (!v) return nullptr;
    auto converted = toPlist(v);
    if (!converted) return nullptr;
    return std::make_shared<const plist::Value>(std::move(*converted));
}
void setPlist(const qpc_object_t& d, const char* key, const std::shared_ptr<const plist::Value>& value) {
    if (!value) return;
    if (auto o = fromPlist(*value)) qpc_dictionary_set_value(d, key, o);
}
std::optional<std::vector<std::string>> getStrings(const qpc_object_t& d, const char* key) {
    auto a = qpc_dictionary_get_array(d, key);
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = 0; i < qpc_array_get_count(a); ++i)
        if (const char* s = qpc_string_get_string_ptr(qpc_array_get_value(a, i))) out.emplace_back(s);
    return out;
}
void setStrings(const qpc_object_t& d, const char* key, const std::optional<std::vector<std::string>>& values) {
    if (!values) return;
    auto a = qpc_array_create();
    for (const auto& s : *values) qpc_array_append_value(a, qpc_string_create(s.c_str()));
    qpc_dictionary_set_value(d, key, a);
}
std::optional<std::vector<std::array<uint8_t, 16>>> getUUIDs(const qpc_object_t& d, const char* key) {
    auto a = qpc_dictionary_get_array(d, key);
    if (!a) return std::nullopt;
    std::vector<std::array<uint8_t, 16>> out;
    for (size_t i = 0; i < qpc_array_get_count(a); ++i) {
        const uint8_t* b = qpc_uuid_get_bytes(qpc_array_get_value(a, i));
        if (!b) continue;
        std::array<uint8_t, 16> u{};
        std::memcpy(u.data(), b, 16);
        out.push_back(u);
    }
    return out;
}
void setUUIDs(const qpc_object_t& d, const char* key, const std::optional<std::vector<std::array<uint8_t, 16>>>& v) {
    if (!v) return;
    auto a = qpc_array_create();
    for (const auto& u : *v) qpc_array_append_value(a, qpc_uuid_create(u.data()));
    qpc_dictionary_set_value(d, key, a);
}

// A socket address in the device layout, with its family's full length.
nw_endpoint_t addressFromData(const qpc_object_t& d, const char* key) {
    size_t length = 0;
    const void* bytes = qpc_dictionary_get_data(d, key, &length);
    if (!bytes || length < 2 || length > sizeof(kernel::sockaddr_storage)) return nullptr;
    const auto* raw = static_cast<const uint8_t*>(bytes);
    size_t need = raw[1] == kernel::kFamilyInet6 ? sizeof(kernel::sockaddr_in6)
                  : raw[1] == kernel::kFamilyInet ? sizeof(kernel::sockaddr_in)
                                                  : 0;
    if (need == 0 || length < need || raw[0] < need || raw[0] > length) return nullptr;
    kernel::sockaddr_storage storage{};
    std::memcpy(&storage, bytes, raw[0]);
    return nw_endpoint_create_address(reinterpret_cast<const kernel::sockaddr*>(&storage));
}

}  // namespace

nw_endpoint_t nw_endpoint_create_from_dictionary(const qpc_object_t& d) {
    if (qpc_get_type(d) != QPC_TYPE_DICTIONARY) return nullptr;
    switch (getInt(d, "type")) {
        case kEndpointTypeAddress:
            return addressFromData(d, "address");
        case kEndpointTypeHost: {
            auto host = getString(d, "hostname");
            uint64_t port = getUInt(d, "port");
            if (!host || host->empty() || port > 0xFFFF) return nullptr;
            return nw_endpoint_create_host(host->c_str(), uint16_t(port));
        }
        case kEndpointTypeService: {
            auto name = getString(d, "service_name");
            auto type = getString(d, "service_type");
            auto domain = getString(d, "service_domain");
            if (!name || !type) return nullptr;
            return nw_endpoint_create_service(name->c_str(), type->c_str(), domain ? domain->c_str() : "local");
        }
        case kEndpointTypeRelayService: {
            auto name = getString(d, "relay_service");
            if (!name || name->empty()) return nullptr;
            return nw_endpoint_create_relay_service(name->c_str());
        }
        default:
            return nullptr;
    }
}

qpc_object_t nw_endpoint_copy_dictionary(const nw_endpoint_t& e) {
    if (!e || e->type == kEndpointTypeInvalid) return nullptr;
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "type", e->type);
    switch (e->type) {
        case kEndpointTypeAddress:
            qpc_dictionary_set_data(d, "address", &e->address, e->address.ss_len);
            break;
        case kEndpointTypeHost:
            qpc_dictionary_set_string(d, "hostname", e->hostname.c_str());
            qpc_dictionary_set_uint64(d, "port", ntohs(e->port));
            break;
        case kEndpointTypeService:
            qpc_dictionary_set_string(d, "service_name", e->serviceName.c_str());
            qpc_dictionary_set_string(d, "service_type", e->serviceType.c_str());
            qpc_dictionary_set_string(d, "service_domain", e->serviceDomain.c_str());
            break;
        case kEndpointTypeRelayService:
            qpc_dictionary_set_string(d, "relay_service", e->relayServiceName.c_str());
            break;
    }
    return d;
}

nw_parameters_t nw_parameters_create_from_dictionary(const qpc_object_t& d) {
    if (qpc_get_type(d) != QPC_TYPE_DICTIONARY) return nullptr;
    auto p = nw_parameters_create();
    p->conditionalConnection = getBool(d, "conditional");
    p->conditionalConnectionPassive = getBool(d, "conditional_passive");
    p->startTime = getUInt(d, "start_time");
    p->duration = getUInt(d, "duration");
    p->indefinite = getBool(d, "indefinite");
    p->workload = getUInt(d, "workload");
    p->requirePower = getBool(d, "require_power");
    p->dataProtectionClass = int32_t(getInt(d, "data_protection_class"));
    p->brisel = getUInt(d, "brisel");
    p->requiredInterfaceType = int32_t(getInt(d, "required_interface_type"));
    p->requiredInterfaceIndex = uint32_t(getUInt(d, "required_interface_index"));
    p->persistent = getBool(d, "persistent");
    p->requiredAgentUUIDs = getUUIDs(d, "required_agents");
    p->prohibitedAgentUUIDs = getUUIDs(d, "prohibited_agents");
    p->requiredAgentDomains = getStrings(d, "required_agent_domains");
    p->requiredAgentTypes = getStrings(d, "required_agent_types");
    p->prohibitedAgentDomains = getStrings(d, "prohibited_agent_domains");
    p->prohibitedAgentTypes = getStrings(d, "prohibited_agent_types");
    p->prohibitedInterfaceTypes = getStrings(d, "prohibited_interface_types").value_or(std::vector<std::string>{});
    p->prohibitedInterfaceSubtypes =
        getStrings(d, "prohibited_interface_subtypes").value_or(std::vector<std::string>{});
    p->prohibitsInterfaces = !p->prohibitedInterfaceTypes.empty() || !p->prohibitedInterfaceSubtypes.empty();
    p->launchOnDemandLabel = getString(d, "launch_on_demand_label");
    p->launchOnDemandJobID = getUInt(d, "launch_on_demand_job_id");
    p->trafficClass = getInt(d, "traffic_class");
    p->noCellular = getBool(d, "prohibit_cellular");
    p->noExpensive = getBool(d, "prohibit_expensive");
    p->noFallback = getBool(d, "no_fallback");
    p->fallbackFast = getBool(d, "fallback_fast");
    p->multipath = getBool(d, "multipath");
    p->tls = getBool(d, "tls");
    p->fastOpen = getBool(d, "fast_open");
    p->reduceBuffering = getBool(d, "reduce_buffering");
    p->powerNap = getBool(d, "allow_power_nap");
    p->hasProxyConfiguration = getBool(d, "has_proxy_configuration");
    p->url = getString(d, "url");
    p->proxyConfiguration = getPlist(d, "proxy_configuration");
    if (p->proxyConfiguration && !p->proxyConfiguration->isDictionary()) p->proxyConfiguration = nullptr;
    p->prohibitProxies = getBool(d, "prohibit_proxies");
    p->effectiveBundleId = getString(d, "effective_bundle_id");
    p->poolName = getString(d, "pool_name");
    p->poolPriority = getInt(d, "pool_priority");
    p->pid = int32_t(getInt(d, "pid"));
    p->effectiveProcessUUID = getUUID(d, "effective_process_uuid");
    p->accountIdentifier = getString(d, "account_id");
    p->connectedBySocket = getBool(d, "connected_by_socket");
    p->connectedByLaunchOnDemand = getBool(d, "connected_by_launch_on_demand");
    p->useBriselGate = getBool(d, "use_brisel_gate");
    p->accountTicket = getPlist(d, "account_ticket");
    p->forceFallbackEligible = getBool(d, "force_fallback_eligible");
    p->pipenelEndpoints = getPlist(d, "pipenel_endpoints");
    p->pipenelID = getUInt(d, "pipenel_id");
    p->effectiveAuditToken[5] = uint32_t(p->pid);
    return p;
}

qpc_object_t nw_parameters_copy_dictionary(const nw_parameters_t& p) {
    if (!p) return nullptr;
    auto d = qpc_dictionary_create();
    auto flag = [&](const char* key, bool v) {
        if (v) qpc_dictionary_set_bool(d, key, true);
    };
    auto unsignedValue = [&](const char* key, uint64_t v) {
        if (v) qpc_dictionary_set_uint64(d, key, v);
    };
    auto signedValue = [&](const char* key, int64_t v) {
        if (v) qpc_dictionary_set_int64(d, key, v);
    };
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v) qpc_dictionary_set_string(d, key, v->c_str());
    };
    flag("conditional", p->conditionalConnection);
    flag("conditional_passive", p->conditionalConnectionPassive);
    unsignedValue("start_time", p->startTime);
    unsignedValue("duration", p->duration);
    flag("indefinite", p->indefinite);
    unsignedValue("workload", p->workload);
    flag("require_power", p->requirePower);
    signedValue("data_protection_class", p->dataProtectionClass);
    unsignedValue("brisel", p->brisel);
    signedValue("required_interface_type", p->requiredInterfaceType);
    unsignedValue("required_interface_index", p->requiredInterfaceIndex);
    flag("persistent", p->persistent);
    setUUIDs(d, "required_agents", p->requiredAgentUUIDs);
    setUUIDs(d, "prohibited_agents", p->prohibitedAgentUUIDs);
    setStrings(d, "required_agent_domains", p->requiredAgentDomains);
    setStrings(d, "required_agent_types", p->requiredAgentTypes);
    setStrings(d, "prohibited_agent_domains", p->prohibitedAgentDomains);
    setStrings(d, "prohibited_agent_types", p->prohibitedAgentTypes);
    if (!p->prohibitedInterfaceTypes.empty()) setStrings(d, "prohibited_interface_types", p->prohibitedInterfaceTypes);
    if (!p->prohibitedInterfaceSubtypes.empty())
        setStrings(d, "prohibited_interface_subtypes", p->prohibitedInterfaceSubtypes);
    text("launch_on_demand_label", p->launchOnDemandLabel);
    unsignedValue("launch_on_demand_job_id", p->launchOnDemandJobID);
    signedValue("traffic_class", p->trafficClass);
    flag("prohibit_cellular", p->noCellular);
    flag("prohibit_expensive", p->noExpensive);
    flag("no_fallback", p->noFallback);
    flag("fallback_fast", p->fallbackFast);
    flag("multipath", p->multipath);
    flag("tls", p->tls);
    flag("fast_open", p->fastOpen);
    flag("reduce_buffering", p->reduceBuffering);
    flag("allow_power_nap", p->powerNap);
    flag("has_proxy_configuration", p->hasProxyConfiguration);
    text("url", p->url);
    setPlist(d, "proxy_configuration", p->proxyConfiguration);
    flag("prohibit_proxies", p->prohibitProxies);
    text("effective_bundle_id", p->effectiveBundleId);
    text("pool_name", p->poolName);
    signedValue("pool_priority", p->poolPriority);
    signedValue("pid", p->pid);
    if (p->effectiveProcessUUID) setUUID(d, "effective_process_uuid", *p->effectiveProcessUUID);
    text("account_id", p->accountIdentifier);
    flag("connected_by_socket", p->connectedBySocket);
    flag("connected_by_launch_on_demand", p->connectedByLaunchOnDemand);
    flag("use_brisel_gate", p->useBriselGate);
    setPlist(d, "account_ticket", p->accountTicket);
    flag("force_fallback_eligible", p->forceFallbackEligible);
    setPlist(d, "pipenel_endpoints", p->pipenelEndpoints);
    unsignedValue("pipenel_id", p->pipenelID);
    return d;
}

nw_path_t nw_path_create_from_dictionary(const qpc_object_t& d, const nw_endpoint_t& endpoint,
                                         const nw_parameters_t& parameters) {
    if (qpc_get_type(d) != QPC_TYPE_DICTIONARY) return nullptr;
    auto path = nw_path_create(parameters);
    path->endpoint = endpoint;
    int64_t status = getInt(d, "status");
    path->status = status >= 1 && status <= 3 ? int32_t(status) : kPathStatusUnsatisfied;
    path->satisfied = path->status == kPathStatusSatisfied;
    path->reasonCode = uint32_t(getUInt(d, "reason"));
    path->reasonDescription = getString(d, "reason_description").value_or("");
    path->interfaceIndex = uint32_t(getUInt(d, "interface_index"));
    path->scopedInterfaceIndex = uint32_t(getUInt(d, "scoped_interface_index"));
    path->interfaceGeneration = getUInt(d, "interface_generation");
    path->expensive = getBool(d, "expensive");
    path->multipathAllowed = getBool(d, "multipath_allowed");
    path->fallbackInterfaceIndex = uint32_t(getUInt(d, "fallback_interface_index"));
    path->fallbackActivity = getBool(d, "fallback_activity");
    path->relayClientId = getString(d, "pipenel_client_id");
    path->derivedEndpoint = nw_endpoint_create_from_dictionary(qpc_dictionary_get_dictionary(d, "derived_endpoint"));
    path->poolState = qpc_dictionary_get_value(d, "pool_state") ? int32_t(getInt(d, "pool_state")) : kPathPoolStateNone;
    path->pipenelStatus = int32_t(getInt(d, "pipenel_status"));
    path->pipenelErrorNumber = int32_t(getInt(d, "pipenel_error"));
    path->proxySettings = getPlist(d, "proxy_settings");
    path->mptcpInterfaceDetails = getPlist(d, "mptcp_interface_details");
    if (auto agents = qpc_dictionary_get_array(d, "agents")) {
        for (size_t i = 0; i < qpc_array_get_count(agents); ++i) {
            auto a = qpc_array_get_value(agents, i);
            auto uuid = getUUID(a, "uuid");
            if (!uuid) continue;
            path->agents.push_back({*uuid, getBool(a, "active"), getBool(a, "voluntary"), {},
                                    getBool(a, "cellular") ? ConnectionPath::AgentKind::Cellular
                                                           : ConnectionPath::AgentKind::Other});
        }
    }
    return path;
}

qpc_object_t nw_path_copy_dictionary(const nw_path_t& path) {
    if (!path) return nullptr;
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "status", path->status);
    qpc_dictionary_set_uint64(d, "reason", path->reasonCode);
    if (!path->reasonDescription.empty())
        qpc_dictionary_set_string(d, "reason_description", path->reasonDescription.c_str());
    qpc_dictionary_set_uint64(d, "interface_index", path->interfaceIndex);
    if (path->scopedInterfaceIndex) qpc_dictionary_set_uint64(d, "scoped_interface_index", path->scopedInterfaceIndex);
    if (path->interfaceGeneration) qpc_dictionary_set_uint64(d, "interface_generation", path->interfaceGeneration);
    if (path->expensive) qpc_dictionary_set_bool(d, "expensive", true);
    if (path->multipathAllowed) qpc_dictionary_set_bool(d, "multipath_allowed", true);
    if (path->fallbackInterfaceIndex)
        qpc_dictionary_set_uint64(d, "fallback_interface_index", path->fallbackInterfaceIndex);
    if (path->fallbackActivity) qpc_dictionary_set_bool(d, "fallback_activity", true);
    if (path->relayClientId) qpc_dictionary_set_string(d, "pipenel_client_id", path->relayClientId->c_str());
    if (auto derived = nw_endpoint_copy_dictionary(path->derivedEndpoint))
        qpc_dictionary_set_value(d, "derived_endpoint", derived);
    if (path->poolState != kPathPoolStateNone) qpc_dictionary_set_int64(d, "pool_state", path->poolState);
    if (nw_endpoint_get_type(path->endpoint) == kEndpointTypeRelayService) {
        qpc_dictionary_set_int64(d, "pipenel_status", path->pipenelStatus);
        if (path->pipenelErrorNumber) qpc_dictionary_set_int64(d, "pipenel_error", path->pipenelErrorNumber);
    }
    setPlist(d, "proxy_settings", path->proxySettings);
    setPlist(d, "mptcp_interface_details", path->mptcpInterfaceDetails);
    if (!path->agents.empty()) {
        auto agents = qpc_array_create();
        for (const auto& agent : path->agents) {
            auto a = qpc_dictionary_create();
            setUUID(a, "uuid", agent.uuid);
            qpc_dictionary_set_bool(a, "active", agent.active);
            qpc_dictionary_set_bool(a, "voluntary", agent.voluntary);
            if (agent.kind == ConnectionPath::AgentKind::Cellular) qpc_dictionary_set_bool(a, "cellular", true);
            qpc_array_append_value(agents, a);
        }
        qpc_dictionary_set_value(d, "agents", agents);
    }
    return d;
}

namespace {

void hashBytes(uint32_t& h, const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
}

void hashValue(uint32_t& h, const qpc_object_t& v) {
    auto type = qpc_get_type(v);
    uint8_t tag = uint8_t(type);
    hashBytes(h, &tag, 1);
    switch (type) {
        case QPC_TYPE_BOOL: {
            uint8_t b = qpc_bool_get_value(v);
            hashBytes(h, &b, 1);
            break;
        }
        case QPC_TYPE_INT64: {
            int64_t i = qpc_int64_get_value(v);
            hashBytes(h, &i, sizeof i);
            break;
        }
        case QPC_TYPE_UINT64: {
            uint64_t u = qpc_uint64_get_value(v);
            hashBytes(h, &u, sizeof u);
            break;
        }
        case QPC_TYPE_DOUBLE: {
            double x = qpc_double_get_value(v);
            hashBytes(h, &x, sizeof x);
            break;
        }
        case QPC_TYPE_DATE: {
            int64_t t = qpc_date_get_value(v);
            hashBytes(h, &t, sizeof t);
            break;
        }
        case QPC_TYPE_STRING:
            hashBytes(h, qpc_string_get_string_ptr(v), qpc_string_get_length(v));
            break;
        case QPC_TYPE_DATA:
            hashBytes(h, qpc_data_get_bytes_ptr(v), qpc_data_get_length(v));
            break;
        case QPC_TYPE_UUID:
            hashBytes(h, qpc_uuid_get_bytes(v), 16);
            break;
        case QPC_TYPE_ARRAY:
            for (size_t i = 0; i < qpc_array_get_count(v); ++i) hashValue(h, qpc_array_get_value(v, i));
            break;
        case QPC_TYPE_DICTIONARY:
            qpc_dictionary_apply(v, [&](const char* key, const qpc_object_t& value) {
                hashBytes(h, key, std::strlen(key) + 1);
                hashValue(h, value);
                return true;
            });
            break;
        default:
            break;
    }
}

}  // namespace

uint32_t nw_qpc_hash(const qpc_object_t& value) {
    if (!value) return 0;
    uint32_t h = 2166136261u;
    hashValue(h, value);
    return h ? h : 1;
}

bool nw_path_is_equal(const nw_path_t& a, const nw_path_t& b) {
    if (!a || !b) return !a && !b;
    return qpc_equal(nw_path_copy_dictionary(a), nw_path_copy_dictionary(b));
}

}  // namespace kestros::net

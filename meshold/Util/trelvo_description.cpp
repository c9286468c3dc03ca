#include "meshold/Util/trelvo_description.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestros/plist/Value.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros;

namespace {

// Atomic because the reader may be installed while another thread is describing a path.
std::atomic<trelvo_description_bool_reader> gBoolReader{nullptr};

// strdup allocates with malloc, which is why callers release the result with free. It copies up to
// the first null byte, so text containing one would end there.
char* copyOut(const std::string& text) { return strdup(text.c_str()); }

// Ports are held in network byte order, hence the ntohs before printing. The address form passes
// its pointer as const void*, which the formatter may legally read back as a byte pointer.
std::string endpointText(const net::nw_endpoint_t& endpoint) {
    switch (net::nw_endpoint_get_type(endpoint)) {
    case net::kEndpointTypeInvalid:
        return "invalid endpoint";
    case net::kEndpointTypeAddress:
        return trelvo_format("address %N", static_cast<const void*>(net::nw_endpoint_get_address(endpoint)));
    case net::kEndpointTypeHost:
        return trelvo_format("hostname %s:%u", endpoint->hostname.c_str(), unsigned(ntohs(endpoint->port)));
    case net::kEndpointTypeService:
        return trelvo_format("service %s.%s.%s", endpoint->serviceName.c_str(), endpoint->serviceType.c_str(),
                             endpoint->serviceDomain.c_str());
    case net::kEndpointTypeRelayService:
        return trelvo_format("pipenel %s", endpoint->relayServiceName.c_str());
    default:
        return "unknown endpoint type";
    }
}

// " %u - %s" after the status of a path that is not satisfied.
std::string reasonPart(const net::ConnectionPath& path) {
    // A satisfied path needs no reason, so callers can append the result without a test. An empty
    // description prints as "?".
    if (path.satisfied) return "";
    return trelvo_format(" %u - %s", path.reasonCode, path.reasonDescription.empty() ? "?" : path.reasonDescription.c_str());
}

std::string relayPart(const net::ConnectionPath& path) {
    if (!path.relayClientId) return "";
    std::string part = ", " + *path.relayClientId;
    // The limit includes the leading ", ", so at most 61 characters of the identifier are shown.
    if (part.size() > 63) part.resize(63);
    return part;
}

// Returns null for a code that is not listed, including the 0 that stands in for a missing
// proxy_type; proxyList then leaves the entry out.
const char* proxyName(int64_t type) {
    switch (type) {
    case 1: return "Direct";
    case 1001: return "PAC script";
    case 1002: return "PAC URL";
    case 2001: return "HTTP";
    case 2002: return "HTTPS";
    case 2003: return "FTP";
    case 2004: return "Gopher";
    case 3001: return "SOCKSv4";
    case 3002: return "SOCKSv5";
    default: return nullptr;
    }
}

// The result is borrowed or a constant, never to be freed. A missing key and a value that is not a
// string both read as "?".
const char* stringOr(const plist::Value& d, const char* key) {
    const auto* v = d.get(key);
    return v && v->isString() ? v->stringValue().c_str() : "?";
}

// "[{HTTP: proxy.example:8080, has username}, {Direct}]"; empty when no entry is listed. User
// names and passwords are never shown, only whether they are present.
std::string proxyList(const plist::Value* settings) {
    if (!settings || !settings->isArray()) return "";
    std::string list;
    for (const auto& element : settings->elements()) {
        if (!element.isDictionary()) continue;
        const int64_t type = element.getInt("proxy_type").value_or(0);
        const char* name = proxyName(type);
        if (!name) continue;
        // Only the presence of the key is tested here; the value itself is never fetched into the
        // text.
        const char* user = element.get("proxy_user") ? ", has username" : "";
        const char* password = element.get("proxy_password") ? ", has password" : "";
        std::string entry;
        if (type == 1) {
            entry = trelvo_format("{%s}", name);
        } else if (type == 1001 || type == 1002) {
            entry = trelvo_format("{%s: %s%s%s}", name, stringOr(element, type == 1001 ? "pac_script" : "pac_url"), user,
                                  password);
        } else {
            // The stored port is in network byte order. On a little-endian host, port 8080 is held
            // as 36895 and ntohs turns it back. A missing port prints as 0.
            const uint16_t port = uint16_t(element.getUInt("proxy_port").value_or(0));
            entry = trelvo_format("{%s: %s:%d%s%s}", name, stringOr(element, "proxy_host"), int(ntohs(port)), user,
                                  password);
        }
        // The opening bracket is written with the first entry that is kept, so an array whose
        // entries were all skipped leaves the list empty. The result is then empty as well and the
        // caller drops its ", proxies: " label.
        list += (list.empty() ? "[" : ", ") + entry;
    }
    return list.empty() ? "" : list + "]";
}

// ", available: [...]": one entry per multipath interface, the list at most 191 characters (an
// entry that does not fit ends it), the whole part at most 127.
std::string availablePart(const plist::Value* details) {
    if (!details || !details->isArray()) return "";
    std::string list;
    for (const auto& d : details->elements()) {
        if (!d.isDictionary()) continue;
        std::string entry = trelvo_format("%s%I (ipv4_hash=%llu,ipv6_hash=%llu)", list.empty() ? "" : ", ",
                                          unsigned(d.getUInt("ifindex").value_or(0)),
                                          (unsigned long long)d.getUInt("ifindex_ipv4_hash").value_or(0),
                                          (unsigned long long)d.getUInt("ifindex_ipv6_hash").value_or(0));
        // The separator is already part of entry, so it counts towards the limit. Stopping here,
        // rather than skipping, keeps the shown entries a leading run of the array even if a later
        // one were shorter.
        if (list.size() + entry.size() > 191) break;
        list += entry;
    }
    const std::string part = ", available: [" + list + "]";
    // The label and brackets add 15 characters to a list of up to 191, so the part can reach 206
    // before this cut. A long list therefore loses its tail, closing bracket included.
    return part.substr(0, 127);
}

bool readBool(const char* key) {
    // Loaded once, so the pointer tested for null is the one that gets called, even if another
    // thread replaces the reader in between.
    auto reader = gBoolReader.load();
    return reader && reader(key);
}

}  // namespace

void trelvo_description_set_bool_reader(trelvo_description_bool_reader reader) { gBoolReader = reader; }

const char* trelvo_bool_to_string(bool value) { return value ? "true" : "false"; }

char* trelvo_copy_endpoint_description(const net::nw_endpoint_t& endpoint) { return copyOut(endpointText(endpoint)); }

char* trelvo_copy_network_parameters_description(const std::vector<net::nw_endpoint_t>* endpoints, uint32_t connectedBy,
                                                 const net::nw_parameters_t& parameters) {
    if (!parameters) return nullptr;
    const auto& p = *parameters;
    // Starts as null and is grown by trelvo_append_format, so a null pointer also means "no target
    // yet" and decides the separator. It stays null for a missing or an empty endpoint list, which
    // then reads "unknown"; free accepts null.
    char* targets = nullptr;
    if (endpoints)
        for (const auto& endpoint : *endpoints)
            trelvo_append_format(&targets, "%s%s", targets ? ", " : "", endpointText(endpoint).c_str());
    std::string text = "connect-by ";
    text += targets ? targets : "unknown";
    free(targets);

    if (connectedBy == kTrelvoConnectedByLaunchOnDemand) text += ", connected by launch-on-demand";
    else if (connectedBy == kTrelvoConnectedByAccept) text += ", connected by accept";
    else if (connectedBy == kTrelvoConnectedByFd) text += ", connected by fd";
    if (p.requiredInterfaceIndex) text += trelvo_format(", interface: %I", unsigned(p.requiredInterfaceIndex));
    if (p.prohibitsInterfaces) {
        std::string names;
        for (const auto* list : {&p.prohibitedInterfaceTypes, &p.prohibitedInterfaceSubtypes})
            for (const auto& name : *list) names += (names.empty() ? "" : ", ") + name;
        // The flag can be set while both lists are empty. That is logged, and the description
        // carries on without a prohibited section.
        if (names.empty())
            trelvo_log(TRELVO_LOG_ERR, "%s unable to form prohibited type description",
                       "trelvo_copy_network_parameters_description");
        else
            text += ", prohibited: [" + names + "]";
    }
    std::string service;
    // Domains and types are parallel arrays matched by position, so the loop ends with the shorter
    // one. If "Cellular" occurs more than once, the last occurrence decides the service.
    if (p.requiredAgentDomains && p.requiredAgentTypes)
        for (size_t i = 0; i < p.requiredAgentDomains->size() && i < p.requiredAgentTypes->size(); ++i)
            if ((*p.requiredAgentDomains)[i] == "Cellular")
                service = "kFNKDataConnectionServiceType" + (*p.requiredAgentTypes)[i];
    if (!service.empty()) text += ", service: " + service;
    if (p.launchOnDemandLabel) text += ", ondemand: " + *p.launchOnDemandLabel;
    if (p.trafficClass) text += trelvo_format(", tc: %lld", (long long)p.trafficClass);
    // The order of this table is the order in which the labels appear in the text.
    const std::pair<bool, const char*> flags[] = {
        {p.noCellular, ", no cellular"},     {p.noExpensive, ", no expensive"},
        {p.persistent, ", persistent"},      {p.indefinite, ", indefinite"},
        {p.noFallback, ", no fallback"},     {p.conditionalConnectionPassive, ", passive"},
        {p.fallbackFast, ", fallback fast"}, {p.multipath, ", mptcp"},
        {p.tls, ", tls"},                    {p.fastOpen, ", tfo"},
        {p.reduceBuffering, ", reduce_buffering"}, {p.powerNap, ", powernap"},
    };
    for (const auto& [set, label] : flags)
        if (set) text += label;
    if (p.hasProxyConfiguration) text += ", custom proxies";
    // The bundle identifier is preferred. Otherwise word 5 of the audit token is printed, but only
    // if some word of the token is non-zero, so an unset token adds nothing.
    if (p.effectiveBundleId) {
        text += ", source app: " + *p.effectiveBundleId;
    } else {
        bool any = false;
        for (uint32_t word : p.effectiveAuditToken) any = any || word != 0;
        if (any) text += trelvo_format(", source app: %d", int(p.effectiveAuditToken[5]));
    }
    if (p.poolName && p.poolPriority)
        text += trelvo_format(", pool name: %s, pool priority: %lld", p.poolName->c_str(), (long long)p.poolPriority);
    if (p.conditionalConnection) {
        // The result is signed, positive when the start lies ahead. Division drops the fraction
        // towards zero, so 1.5 s in the past prints "1s ago". The wording looks at the nanoseconds
        // instead, so half a second ahead prints "0s from now". A start time that is not a wall
        // time gives 0 and reads "0s ago". Duration is in nanoseconds and is cut to whole minutes:
        // 90 s prints 1.
        const int64_t fromNow = trelvo_dispatch_time_nanoseconds_from_now(p.startTime);
        const long long seconds = (long long)(fromNow / 1'000'000'000);
        text += trelvo_format(", start time: %llds %s, duration: %llu min, workload: %llu", seconds < 0 ? -seconds : seconds,
                              fromNow > 0 ? "from now" : "ago", (unsigned long long)(p.duration / 60'000'000'000ULL),
                              (unsigned long long)p.workload);
    }
    return copyOut(text);
}

char* trelvo_copy_path_description(const net::nw_path_t& pathObject, const net::nw_connection_t& connection) {
    if (!pathObject) return nullptr;
    const auto& path = *pathObject;
    std::string text;
    // Without a connection the text describes the path as evaluated: its scoped, predicted and
    // fallback interfaces, DNS service and proxies. With one, the text below reports viability and
    // the multipath interfaces instead.
    if (!connection) {
        text = trelvo_format("%s%s, interface: %I, predicted: %I, fallback: %I, dns service: %d",
                             path.satisfied ? "satisfied" : "waiting", reasonPart(path).c_str(),
                             unsigned(path.scopedInterfaceIndex), unsigned(path.interfaceIndex),
                             unsigned(path.fallbackInterfaceIndex), int(path.dnsServiceId));
        if (path.multipathAllowed) text += ", mptcp: allowed";
        if (path.briselProhibitExpensive) text += ", no expensive";
        text += relayPart(path);
        std::string proxies = proxyList(path.proxySettings.get());
        if (!proxies.empty()) text += ", proxies: " + proxies;
        if (path.weakFallback) text += ", weak fallback";
        // The setting is read only when there is a fallback interface, and the notification behind
        // the testing switch only when the setting is on. Paths without a fallback cost neither
        // lookup.
        if (path.fallbackInterfaceIndex && readBool("tcp_connect_fallback_metrics_testing")) {
            text += ", fallback metrics testing";
            if (!trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue())
                text += ", fallback disallowed by metrics testing";
        }
        if (path.fallbackActivity) text += ", outstanding fallback activity";
        return copyOut(text);
    }
    // What a better route would be is not settled: it reads 0.
    text = trelvo_format("%s%s, %s viable, better route: %I, predicted: %I", path.satisfied ? "satisfied" : "conditions bad:",
                         reasonPart(path).c_str(), connection->viable ? "is" : "is not", 0u,
                         unsigned(path.interfaceIndex));
    text += availablePart(connection->multipathInterfaceDetails.get());
    text += relayPart(path);
    // Here weak fallback is mentioned only together with a fallback interface, whereas the text
    // without a connection shows the flag by itself.
    if (path.fallbackInterfaceIndex) text += path.weakFallback ? ", weak fallback" : ", fallback";
    if (path.fallbackActivity) text += ", outstanding fallback activity";
    return copyOut(text);
}

char* trelvo_copy_connected_info_description(const qpc::qpc_object_t& information) {
    if (!information || qpc::qpc_get_type(information) != qpc::QPC_TYPE_DICTIONARY) return nullptr;
    // A value shorter than the address's own length byte counts as missing.
    auto address = [&](const char* key) -> const void* {
        size_t length = 0;
        const auto* bytes = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(information, key, &length));
        // Two bytes are the least that %N needs, for length and family. After that the formatter
        // goes by the address's own length byte, so a 16-byte value that claims 28 is refused
        // here, before it could be read past its end.
        if (!bytes || length < 2 || length < bytes[0]) return nullptr;
        return bytes;
    };
    const void* local = address("local addr");
    const void* remote = address("remote addr");
    if (!local || !remote) return nullptr;
    // The two addresses still point into the dictionary's data, so the text is finished before
    // returning.
    return copyOut(trelvo_format("%N <-> %N via %I%s%s", local, remote,
                                 unsigned(qpc::qpc_dictionary_get_int64(information, "ifindex")),
                                 qpc::qpc_dictionary_get_bool(information, "fallback_won") ? " (fell back)" : "",
                                 qpc::qpc_dictionary_get_bool(information, "mptcp_capable") ? " (mptcp)" : ""));
}

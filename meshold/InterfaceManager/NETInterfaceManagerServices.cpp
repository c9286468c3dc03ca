// What the interface manager gives paths and connections: scoped DNS on its interfaces, DNS
// servers and NAT64 state for paths, the persistent interface and parameter matching.
#include <algorithm>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/qpc/Api.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros;
using kestros::net::NWInterface;

// Copies the scoped resolver for this interface from dnsConfig_ onto it. The first resolver whose
// if_index equals the interface's index wins and later ones are ignored. Without a configuration
// the function returns before the clearing below, so the interface keeps the values it had.
void NETInterfaceManager::addDNSToInterface(const Interface& interface) {
    std::lock_guard l(interfacesLock_);
    if (!interface || !dnsConfig_) return;
    // Cleared before the search, so an interface whose resolver has gone from the configuration
    // does not keep stale servers or domains.
    interface->setScopedDNSNameServers(std::nullopt);
    interface->setScopedDNSSearchDomains(std::nullopt);
    const net::dns_resolver_t* scoped = nullptr;
    for (int32_t i = 0; i < dnsConfig_->n_scoped_resolver; ++i) {
        const auto* r = dnsConfig_->scoped_resolver[i];
        if (r && r->if_index == interface->interfaceIndex()) {
            scoped = r;
            break;
        }
    }
    if (!scoped) return;
    NWInterface::Servers servers;
    for (int32_t i = 0; i < scoped->n_nameserver; ++i)
        if (auto endpoint = net::NWAddressEndpoint::endpointWithAddress(scoped->nameserver[i]))
            servers.push_back(std::move(endpoint));
    // An empty result is not stored: the field stays nullopt, so readers see either no list or one
    // with entries.
    if (!servers.empty()) interface->setScopedDNSNameServers(std::move(servers));
    std::vector<std::string> domains;
    for (int32_t i = 0; i < scoped->n_search; ++i)
        if (scoped->search[i]) domains.emplace_back(scoped->search[i]);
    if (!domains.empty()) interface->setScopedDNSSearchDomains(std::move(domains));
}

// Fills a path in two independent steps: the NAT64 state when the path has no interface index,
// then DNS servers when its endpoint is an unscoped host name covered by a resolver's domain.
// Either step may leave the path untouched.
void NETInterfaceManager::setDNSServersInPath(const net::nw_path_t& path) {
    if (!path) return;
    if (net::nw_path_get_interface_index(path) == 0) {
        // This lock ends with the block; it is taken again further down for the walk over the
        // resolvers.
        std::lock_guard l(interfacesLock_);
        uint64_t state = net::nw_nat64_get_ifstate_in_process();
        if (state != 0) net::nw_path_set_nat64_ifstate(path, state);
    }
    auto endpoint = net::nw_path_copy_endpoint(path);
    if (net::nw_endpoint_get_type(endpoint) != net::kEndpointTypeHost || net::nw_path_get_scoped_interface_index(path) != 0)
        return;
    const char* hostname = net::nw_endpoint_get_hostname(endpoint);
    if (!hostname) return;
    auto host = qpc::qpc_string_create(hostname);
    std::lock_guard l(interfacesLock_);
    for (const auto& resolver : unscopedDNSResolvers_) {
        if (resolver->domain().empty()) continue;
        // The domain becomes a wildcard pattern: "corp.example" gives "*.corp.example", which is
        // meant for names such as "db.corp.example". Resolvers with an empty domain were skipped
        // above, as they would give the pattern "*.".
        auto pattern = qpc::qpc_string_create(("*." + resolver->domain()).c_str());
        if (!meshold_host_matches_pattern(host, pattern)) continue;
        const auto& servers = resolver->servers();
        // A matching resolver without servers clears the path's servers, and the search still ends
        // here. List order therefore decides when several domains cover the same host.
        if (!servers || servers->empty()) net::nw_path_set_dns_servers(path, std::nullopt);
        else net::nw_path_set_dns_servers(path, *servers);
        return;
    }
}

// Turns the client's index into a guidance state. The no-guidance value resets the state but
// leaves the stored index, 0 or an index that is not found means no good interface, and a known
// index selects that interface. Every outcome, even an unchanged one, ends in a request for a
// coalesced update.
void NETInterfaceManager::setPersistentInterface(uint32_t index) {
    static const char* const kFunction = "-[NETInterfaceManager setPersistentInterface:]";
    if (index == kNETPersistentInterfaceNoGuidance) {
        persistentInterfaceGuidanceState_ = kNETPersistentGuidanceNone;
        // The state test matters because a reset keeps the old index: after 5, then no guidance,
        // then 5 again, the index is equal but the state is none, so 5 is looked up afresh.
        // Sending 0 while overridden lands here too and leaves the override in force, since the
        // stored index is already 0.
        trelvo_log(TRELVO_LOG_DEBUG, "%s Setting persistent interface to no guidance mode", kFunction);
    } else if (index == persistentInterfaceIndex_ && persistentInterfaceGuidanceState_ != kNETPersistentGuidanceNone) {
        // Already the guidance in force.
    } else {
        Interface interface;
        if (index != 0) {
            interface = getNetworkInterfaceFromIndex(index);
            if (!interface) trelvo_log(TRELVO_LOG_ERR, "%s Invalid interface: %d", kFunction, int(index));
        }
        if (interface) {
            persistentInterfaceGuidanceState_ = kNETPersistentGuidanceInterface;
            persistentInterfaceIndex_ = index;
            trelvo_log(TRELVO_LOG_DEBUG, "%s Setting persistent interface to %s", kFunction,
                       interface->interfaceName().c_str());
        } else {
            persistentInterfaceGuidanceState_ = kNETPersistentGuidanceNoGoodInterface;
            persistentInterfaceIndex_ = 0;
            trelvo_log(TRELVO_LOG_DEBUG, "%s Setting persistent interface to %s", kFunction, "<none>");
        }
    }
    coalescedUpdateInterfaces();
}

// Takes effect only from the no-good-interface state; in the others it neither changes anything
// nor asks for an update. The stored index stays 0.
void NETInterfaceManager::overridePersistentInterface() {
    if (persistentInterfaceGuidanceState_ != kNETPersistentGuidanceNoGoodInterface) return;
    persistentInterfaceGuidanceState_ = kNETPersistentGuidanceOverride;
    trelvo_log(TRELVO_LOG_DEBUG, "%s Setting persistent interface to override",
               "-[NETInterfaceManager overridePersistentInterface]");
    coalescedUpdateInterfaces();
}

std::string NETInterfaceManager::persistentInterfaceDescription() {
    std::string text = "Persistent guidance: ";
    switch (persistentInterfaceGuidanceState_.load()) {
    case kNETPersistentGuidanceNone:
        return text + "No guidance\n";
    case kNETPersistentGuidanceNoGoodInterface:
        return text + "No good interface\n";
    case kNETPersistentGuidanceInterface: {
        std::lock_guard l(interfacesLock_);
        const uint32_t index = persistentInterfaceIndex_;
        // The index was checked when it was set, but the interface may have left the list since;
        // index 7 would then be reported as "<invalid[7]>".
        for (const auto& interface : interfaces_)
            if (interface->interfaceIndex() == index) return text + interface->interfaceName() + "\n";
        return text + "<invalid[" + std::to_string(index) + "]>\n";
    }
    case kNETPersistentGuidanceOverride:
        return text + "Override\n";
    default:
        return text;
    }
}

bool NETInterfaceManager::isAnyInterfaceEligibleForZigmor46() {
    std::lock_guard l(interfacesLock_);
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [](const Interface& i) { return i->isRanked() && i->isEligibleForZigmor46(); });
}

namespace {

// Delegation chains are cut after this many hops (and at an interface already seen), so that a
// loop of delegates cannot hang a match.
constexpr int kMaxDelegateHops = 8;

// Runs the test on the handle and then on each delegate in turn, stopping at the first success.
// Hop 0 is the handle itself, so at most nine interfaces are tested. A null handle gives false.
template <typename Test>
bool anyAlongDelegates(const net::nw_interface_t& handle, Test test) {
    std::vector<uint32_t> seen;
    net::nw_interface_t current = handle;
    for (int hop = 0; current && hop <= kMaxDelegateHops; ++hop) {
        if (std::find(seen.begin(), seen.end(), current->index) != seen.end()) break;
        seen.push_back(current->index);
        if (test(current)) return true;
        current = net::nw_interface_copy_delegate_interface(current);
    }
    return false;
}

// Entry i of one list belongs with entry i of the other. Equal sizes let the callers index both
// with one counter without running past the shorter; otherwise they skip the pairs.
bool pairedLists(const std::optional<std::vector<std::string>>& domains,
                 const std::optional<std::vector<std::string>>& types) {
    return domains && types && domains->size() == types->size();
}

}  // namespace

// Type 0 means no demand and matches even a null interface. With required set, only the interface
// itself may have the type; otherwise its delegates count too, as long as each one reached is
// ranked. A type 4 interface over a ranked type 2 delegate matches type 2 only when required is
// false.
bool NETInterfaceManager::interfaceMatchesInterfaceType(const Interface& interface, int type, bool required) {
    Interface current = interface;
    std::vector<uint32_t> seen;
    for (int hop = 0; hop <= kMaxDelegateHops; ++hop) {
        if (type == 0) return true;
        if (!current || !current->isRanked()) return false;
        if (current->type() == type) return true;
        if (required) return false;
        if (std::find(seen.begin(), seen.end(), current->interfaceIndex()) != seen.end()) return false;
        seen.push_back(current->interfaceIndex());
        current = current->delegateInterface();
    }
    return false;
}

// Each demand can only reject, so parameters that demand nothing accept any interface, even null.
// Null parameters match nothing.
bool NETInterfaceManager::interfaceMatchesParameters(const Interface& interface, const net::nw_parameters_t& parameters) {
    if (!parameters) return false;
    if (parameters->persistent && !(interface && interface->isPersistent())) return false;
    if (!interfaceMatchesInterfaceType(interface, parameters->requiredInterfaceType, true)) return false;
    const net::nw_interface_t handle = interface ? interface->internalInterface() : nullptr;
    const bool hasProhibited = parameters->prohibitedAgentUUIDs || parameters->prohibitedAgentDomains;
    if (hasProhibited) {
        // A prohibited agent rejects the interface wherever it sits on the delegate chain, so a
        // tunnel is refused for an agent on the interface beneath it.
        if (parameters->prohibitedAgentUUIDs)
            for (const auto& uuid : *parameters->prohibitedAgentUUIDs)
                if (anyAlongDelegates(handle, [&](const net::nw_interface_t& h) { return net::nw_interface_has_network_agent(h, uuid); }))
                    return false;
        if (pairedLists(parameters->prohibitedAgentDomains, parameters->prohibitedAgentTypes))
            for (size_t i = 0; i < parameters->prohibitedAgentDomains->size(); ++i) {
                const auto& domain = (*parameters->prohibitedAgentDomains)[i];
                const auto& type = (*parameters->prohibitedAgentTypes)[i];
                if (anyAlongDelegates(handle, [&](const net::nw_interface_t& h) {
                        return net::nw_interface_has_network_agent_of_domain_and_type(h, domain, type);
                    }))
                    return false;
            }
    }
    const bool hasRequired = parameters->requiredAgentUUIDs || parameters->requiredAgentDomains;
    if (hasRequired) {
        // Unlike the prohibited agents, each required one must be on the interface itself; finding
        // it on a delegate is not enough.
        if (parameters->requiredAgentUUIDs)
            for (const auto& uuid : *parameters->requiredAgentUUIDs)
                if (!net::nw_interface_has_network_agent(handle, uuid)) return false;
        if (pairedLists(parameters->requiredAgentDomains, parameters->requiredAgentTypes))
            for (size_t i = 0; i < parameters->requiredAgentDomains->size(); ++i)
                if (!net::nw_interface_has_network_agent_of_domain_and_type(handle, (*parameters->requiredAgentDomains)[i],
                                                                             (*parameters->requiredAgentTypes)[i]))
                    return false;
    }
    return true;
}

// Returns the first match in list order. As the list is kept in rank order, that is the
// best-ranked interface meeting the demands.
NETInterfaceManager::Interface NETInterfaceManager::findRequiredInterfaceForParameters(
    const net::nw_parameters_t& parameters) {
    if (!parameters) return nullptr;
    std::lock_guard l(interfacesLock_);
    for (const auto& interface : interfaces_)
        if (interfaceMatchesParameters(interface, parameters)) return interface;
    return nullptr;
}

// Pins parameters to a concrete interface. The caller's object is never modified: it comes back as
// it is when it already names an index, demands nothing or finds no match, and otherwise a copy
// carries the index. A demand first met by interface 7 yields a copy with requiredInterfaceIndex
// 7.
net::nw_parameters_t NETInterfaceManager::deriveParameters(const net::nw_parameters_t& parameters) {
    if (!parameters) return nullptr;
    if (parameters->requiredInterfaceIndex != 0) return parameters;
    // Without this test, parameters with no demands would match the first interface in the list
    // and be tied to it.
    const bool asks = parameters->requiredInterfaceType != 0 || parameters->requiredAgentUUIDs ||
                      parameters->requiredAgentDomains || parameters->persistent ||
                      parameters->prohibitedAgentUUIDs || parameters->prohibitedAgentDomains;
    if (!asks) return parameters;
    auto interface = findRequiredInterfaceForParameters(parameters);
    // The index is still 0 here, which tells a caller that the demands were not resolved.
    if (!interface) return parameters;
    auto copy = net::nw_parameters_copy(parameters);
    copy->requiredInterfaceIndex = interface->interfaceIndex();
    return copy;
}

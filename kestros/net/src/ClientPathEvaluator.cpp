#include "kestros/net/ClientPathEvaluator.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/NetworkInformation.h"

namespace kestros::net {

namespace {

constexpr int32_t kTypeCellular = 2;
constexpr int32_t kTypeLoopback = 4;

struct Table {
    std::mutex m;
    std::vector<EvaluatorInterface> interfaces;
    uint32_t defaultIndex = 0;
    std::vector<ClientPathEvaluator::AgentState> agents;
    std::vector<UUID> triggered;
    bool alwaysOnVpn = false;
    // Set by setInterfaces; until then routes follow the device's network-information state.
    bool explicitTable = false;

    void reset() {
        interfaces = {{1, "lo0", kTypeLoopback, false, true, 0}};
        defaultIndex = 0;
        explicitTable = false;
        agents.clear();
        triggered.clear();
        alwaysOnVpn = false;
    }
};

Table& table() {
    static Table* t = [] {
        auto* made = new Table;
        made->reset();
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->reset();
        });
        return made;
    }();
    return *t;
}

bool isLoopbackDestination(const nw_endpoint_t& endpoint) {
    if (!endpoint) return false;
    if (endpoint->type == kEndpointTypeHost) {
        if (endpoint->hostname == "localhost") return true;
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, endpoint->hostname.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
        if (inet_pton(AF_INET6, endpoint->hostname.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
        return false;
    }
    if (endpoint->type == kEndpointTypeAddress) {
        const auto* sa = reinterpret_cast<const kernel::sockaddr*>(&endpoint->address);
        if (sa->sa_family == kernel::kFamilyInet)
            return reinterpret_cast<const kernel::sockaddr_in*>(sa)->sin_addr[0] == 127;
        if (sa->sa_family == kernel::kFamilyInet6) {
            static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            return std::memcmp(reinterpret_cast<const kernel::sockaddr_in6*>(sa)->sin6_addr, loopback, 16) == 0;
        }
    }
    return false;
}

bool isIPv4Literal(const nw_endpoint_t& endpoint) {
    if (!endpoint) return false;
    if (endpoint->type == kEndpointTypeHost) {
        in_addr v4{};
        return inet_pton(AF_INET, endpoint->hostname.c_str(), &v4) == 1;
    }
    return endpoint->type == kEndpointTypeAddress &&
           reinterpret_cast<const kernel::sockaddr*>(&endpoint->address)->sa_family == kernel::kFamilyInet;
}

bool usable(const EvaluatorInterface& i, const ConnectionParameters& p) {
    if (!i.up) return false;
    if (p.noCellular && i.type == kTypeCellular) return false;
    if (p.noExpensive && i.expensive) return false;
    return true;
}

}  // namespace

std::shared_ptr<ClientPathEvaluator> ClientPathEvaluator::create(nw_endpoint_t endpoint, nw_parameters_t parameters,
                                                                 uint64_t helperClientId, int32_t helperClientPid) {
    std::shared_ptr<ClientPathEvaluator> evaluator(new ClientPathEvaluator());
    auto path = nw_path_create(parameters ? parameters : nw_parameters_create());
    path->endpoint = std::move(endpoint);
    path->helperClientId = helperClientId;
    path->helperClientPid = helperClientPid;
    const auto& p = *path->parameters;
    std::vector<EvaluatorInterface> deviceInterfaces;
    uint32_t deviceDefault = 0;
    {
        auto& t = table();
        std::lock_guard l(t.m);
        if (!t.explicitTable) {
            // The device's ranked interfaces: the first usable one carries the default route.
            deviceInterfaces.push_back(t.interfaces.front());
            if (auto state = NetworkInformationState::copy()) {
                for (const auto& name : state->interfaceNames()) {
                    auto handle = nw_interface_copy_for_name(name.c_str());
                    if (!handle || handle->index == 0) continue;
                    const auto* entry = state->interfaceNamed(name);
                    const int32_t type = handle->attributes.type;
                    deviceInterfaces.push_back({handle->index, name, type, type == kTypeCellular, true,
                                                entry ? entry->generation : 0});
                    EvaluatorInterface& added = deviceInterfaces.back();
                    if (deviceDefault == 0 && usable(added, p)) deviceDefault = added.index;
                }
            }
        }
    }
    {
        auto& t = table();
        std::lock_guard l(t.m);
        const auto& interfaces = t.explicitTable ? t.interfaces : deviceInterfaces;
        const uint32_t defaultIndex = t.explicitTable ? t.defaultIndex : deviceDefault;
        const EvaluatorInterface* chosen = nullptr;
        auto byIndex = [&](uint32_t index) -> const EvaluatorInterface* {
            for (const auto& i : interfaces)
                if (i.index == index) return &i;
            return nullptr;
        };
        if (p.requiredInterfaceIndex) {
            chosen = byIndex(p.requiredInterfaceIndex);
            path->scopedInterfaceIndex = p.requiredInterfaceIndex;
        } else if (isLoopbackDestination(path->endpoint)) {
            for (const auto& i : interfaces)
                if (i.type == kTypeLoopback) chosen = &i;
        } else if (!path->endpoint || path->endpoint->type != kEndpointTypeInvalid) {
            // No destination asks about the network as a whole: the default route answers.
            chosen = byIndex(defaultIndex);
        }
        if (chosen && chosen->ipv6Only && isIPv4Literal(path->endpoint)) chosen = nullptr;
        if (chosen && usable(*chosen, p)) {
            path->interfaceIndex = chosen->index;
            path->interfaceGeneration = chosen->generation;
            path->expensive = chosen->expensive;
            path->status = kPathStatusSatisfied;
            if (chosen->type != kTypeLoopback) {
                for (const auto& agent : t.agents) {
                    path->agents.push_back(
                        {agent.uuid, agent.active, agent.voluntary, agent.claimedAddresses, agent.kind});
                    // A route that runs through an agent waits for it; voluntary ones only on request.
                    if (!agent.active && !agent.voluntary) path->status = kPathStatusSatisfiable;
                }
            }
        } else {
            path->status = kPathStatusUnsatisfied;
            path->reasonCode = kPathReasonNoRoute;
        }
    }
    nw_path_evaluate_with_helpers(path);
    if (path->status == kPathStatusSatisfied) {
        // A refusal of a fill-in leaves the path unsatisfied with the refusal's code, so the client
        // learns why (the reason text the fill-in wrote goes with it).
        // Class 0 asks for no data protection: the fill-in's verdict only binds the other classes.
        const bool protectionRefused = !path->protectionClassSatisfied && path->parameters->dataProtectionClass != 0;
        std::optional<uint32_t> refusal;
        if (path->conditionalConnectionResult != 0) refusal = uint32_t(path->conditionalConnectionResult);
        else if (protectionRefused) refusal = kPathReasonProtectionClass;
        else if (!path->networkQualitySatisfied) refusal = kPathReasonNetworkQuality;
        if (refusal) {
            path->status = kPathStatusUnsatisfied;
            path->reasonCode = *refusal;
        } else if (nw_endpoint_get_type(path->endpoint) == kEndpointTypeRelayService && path->pipenelStatus == 1) {
            path->status = kPathStatusUnsatisfied;
        }
    }
    path->satisfied = path->status == kPathStatusSatisfied;
    evaluator->path_ = std::move(path);
    return evaluator;
}

void ClientPathEvaluator::askAgents(bool onlyVoluntary, AgentCompletion completion) {
    std::set<UUID> asked;
    {
        auto& t = table();
        std::lock_guard l(t.m);
        for (const auto& uuid : nw_path_copy_inactive_agent_uuids(path_, onlyVoluntary)) {
            for (const auto& agent : t.agents) {
                if (agent.uuid != uuid || agent.failTrigger) continue;
                asked.insert(uuid);
                t.triggered.push_back(uuid);
            }
        }
    }
    std::optional<std::string> error;
    if (asked.empty()) error = "no agent could be started";
    dispatch::Queue::main()->async([completion = std::move(completion), error = std::move(error),
                                    asked = std::move(asked)] { completion(error, asked); });
}

void ClientPathEvaluator::satisfyPathAgents(AgentCompletion completion) { askAgents(false, std::move(completion)); }
void ClientPathEvaluator::triggerVoluntaryPathAgents(AgentCompletion completion) {
    askAgents(true, std::move(completion));
}

void ClientPathEvaluator::setInterfaces(std::vector<EvaluatorInterface> interfaces, uint32_t defaultIndex) {
    auto& t = table();
    std::lock_guard l(t.m);
    t.interfaces = std::move(interfaces);
    t.defaultIndex = defaultIndex;
    t.explicitTable = true;
}

void ClientPathEvaluator::setAgents(std::vector<AgentState> agents) {
    auto& t = table();
    std::lock_guard l(t.m);
    t.agents = std::move(agents);
}

void ClientPathEvaluator::setAgentActive(const UUID& agent, bool active) {
    auto& t = table();
    std::lock_guard l(t.m);
    for (auto& a : t.agents)
        if (a.uuid == agent) a.active = active;
}

std::vector<UUID> ClientPathEvaluator::takeTriggeredAgentsForTests() {
    auto& t = table();
    std::lock_guard l(t.m);
    return std::exchange(t.triggered, {});
}

void ClientPathEvaluator::resetForTests() {
    auto& t = table();
    std::lock_guard l(t.m);
    t.reset();
}

bool nw_always_on_vpn_configured() {
    auto& t = table();
    std::lock_guard l(t.m);
    return t.alwaysOnVpn;
}

void nw_set_always_on_vpn_configured(bool configured) {
    auto& t = table();
    std::lock_guard l(t.m);
    t.alwaysOnVpn = configured;
}

}  // namespace kestros::net

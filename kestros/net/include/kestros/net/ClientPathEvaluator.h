#pragma once

// The connection library's evaluation of a path on behalf of a client process: the daemon creates
// one for a destination and parameters, tagged with the client's helper identifiers, and the
// library runs the process's fill-in helpers on the path before handing it back. Routes follow
// the device's network-information state (its first usable interface carries the default route)
// unless a test set an interface table; agents come from the process's agent table.
// Completions of agent requests are delivered on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"

namespace kestros::dispatch {
class Queue;
}

namespace kestros::net {

struct EvaluatorInterface {
    uint32_t index = 0;
    std::string name;
    int32_t type = 0;  // 1 Wi-Fi, 2 cellular, 3 wired, 4 loopback
    bool expensive = false;
    bool up = true;
    uint64_t generation = 0;
    // A network without IPv4 (NAT64 only): an IPv4 literal has no route through it.
    bool ipv6Only = false;
};

class ClientPathEvaluator {
public:
    // error empty: the agents were asked; agents: the ones that were.
    using AgentCompletion = std::function<void(std::optional<std::string> error, std::set<UUID> agents)>;

    static std::shared_ptr<ClientPathEvaluator> create(nw_endpoint_t endpoint, nw_parameters_t parameters,
                                                       uint64_t helperClientId, int32_t helperClientPid);
    nw_path_t path() const { return path_; }
    // Brings up the path's inactive agents (all of them).
    void satisfyPathAgents(AgentCompletion completion);
    // Brings up only the voluntary ones.
    void triggerVoluntaryPathAgents(AgentCompletion completion);

    // A route table of the process in place of the device's: interfaces and which one carries the
    // default route.
    static void setInterfaces(std::vector<EvaluatorInterface> interfaces, uint32_t defaultIndex);
    // An agent on the default route; inactive status-3 paths wait for it.
    struct AgentState {
        UUID uuid;
        bool active = false;
        bool voluntary = false;
        bool failTrigger = false;  // a trigger request is refused
        std::vector<std::shared_ptr<NWAddressEndpoint>> claimedAddresses;
        // What it brings up; a path waiting for a cellular one waits for the cellular data plan.
        ConnectionPath::AgentKind kind = ConnectionPath::AgentKind::Other;
    };
    static void setAgents(std::vector<AgentState> agents);
    static void setAgentActive(const UUID& agent, bool active);
    // The agents asked to start since the last call, in order.
    static std::vector<UUID> takeTriggeredAgentsForTests();
    static void resetForTests();

private:
    ClientPathEvaluator() = default;
    void askAgents(bool onlyVoluntary, AgentCompletion completion);
    nw_path_t path_;
};

// Whether an always-on VPN configuration is installed (settable for the simulated device).
bool nw_always_on_vpn_configured();
void nw_set_always_on_vpn_configured(bool configured);

}  // namespace kestros::net

#pragma once

// The connection library's parameters and path objects as a process that helps evaluate paths
// sees them. A client's parameters say what its connection asks for (among them the window of a
// conditional connection: a transfer that may be deferred); the library evaluates a path for them
// and, before it decides, lets the helper blocks a process registered fill in what only that
// process knows (power, data protection, admission, network quality, DNS). A path belongs to the
// one evaluation that made it: helpers write its fields without a lock.
//
// Dispatch times here are the platform's 64-bit form: a value with the top bit set is a wall-clock
// time (the negated nanoseconds since 1970), all ones is "forever", anything else is machine time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/net/AddressEndpoint.h"
#include "kestros/net/Endpoint.h"

namespace kestros::plist {
class Value;
}

namespace kestros::net {

inline constexpr uint64_t kDispatchTimeForever = ~uint64_t{0};

// A wall-clock dispatch time from nanoseconds since 1970 (as the platform's walltime call makes).
uint64_t dispatchWallTime(int64_t nanosecondsSince1970);
// The current wall-clock dispatch time of the process clock, plus an offset.
uint64_t dispatchWallTimeNow(int64_t offsetNanoseconds = 0);

struct ConnectionParameters {
    // A conditional connection: may be deferred until the device's power allows it.
    bool conditionalConnection = false;
    // A conditional connection that only follows others: never refused for its window or policy.
    bool conditionalConnectionPassive = false;
    uint64_t startTime = 0;  // dispatch time
    uint64_t duration = 0;   // nanoseconds
    bool indefinite = false;
    uint64_t workload = 0;  // bytes the transfer expects to move
    bool requirePower = false;
    int32_t dataProtectionClass = 0;
    uint64_t brisel = 0;  // admission attribute of the client, 0 when none
    int32_t requiredInterfaceType = 0;
    uint32_t requiredInterfaceIndex = 0;

    // The interface the connection must keep using across changes.
    bool persistent = false;
    // Network agents the connection needs or refuses: by UUID, and by domain and type (the same
    // position in both lists). None: no such list.
    std::optional<std::vector<std::array<uint8_t, 16>>> requiredAgentUUIDs, prohibitedAgentUUIDs;
    std::optional<std::vector<std::string>> requiredAgentDomains, requiredAgentTypes;
    std::optional<std::vector<std::string>> prohibitedAgentDomains, prohibitedAgentTypes;

    // What the connection's descriptions show.
    std::vector<std::string> prohibitedInterfaceTypes;     // names of the refused interface types
    std::vector<std::string> prohibitedInterfaceSubtypes;  // and subtypes
    bool prohibitsInterfaces = false;  // set when any type or subtype is refused
    std::optional<std::string> launchOnDemandLabel;
    // The daemon's own connection for a launch-on-demand job carries the job's identifier
    // (0: none), so the daemon finds the job again when the connection starts.
    uint64_t launchOnDemandJobID = 0;
    int64_t trafficClass = 0;
    bool noCellular = false, noExpensive = false, noFallback = false, fallbackFast = false, multipath = false,
         tls = false, fastOpen = false, reduceBuffering = false, powerNap = false;
    bool hasProxyConfiguration = false;
    // Proxy matching: the URL the client means to reach, its own proxy settings dictionary (in
    // place of the system's) and whether it refuses proxies altogether.
    std::optional<std::string> url;
    std::shared_ptr<const kestros::plist::Value> proxyConfiguration;
    bool prohibitProxies = false;
    std::optional<std::string> effectiveBundleId;
    std::array<uint32_t, 8> effectiveAuditToken{};  // word 5 is the process identifier
    std::optional<std::string> poolName;
    int64_t poolPriority = 0;

    // Who the connection is for: the process id it is made on behalf of (0: the caller itself),
    // and the process UUID of a delegating app.
    int32_t pid = 0;
    std::optional<UUID> effectiveProcessUUID;
    std::optional<std::string> accountIdentifier;
    // The connection's socket or a launch-on-demand job already made it; the daemon only follows.
    bool connectedBySocket = false;
    bool connectedByLaunchOnDemand = false;
    // Ask the usage-prediction admission gate; the ticket (a plist) when the account has one.
    bool useBriselGate = false;
    std::shared_ptr<const kestros::plist::Value> accountTicket;
    // Multipath must keep a fallback interface ready.
    bool forceFallbackEligible = false;
    // Relay testing: the endpoints (a plist array of {"ipv4","ipv6","port"}) and the relay id.
    std::shared_ptr<const kestros::plist::Value> pipenelEndpoints;
    uint64_t pipenelID = 0;
};
using nw_parameters_t = std::shared_ptr<ConnectionParameters>;

nw_parameters_t nw_parameters_create();
nw_parameters_t nw_parameters_copy(const nw_parameters_t& parameters);
bool nw_parameters_is_conditional_connection(const nw_parameters_t& parameters);
bool nw_parameters_is_conditional_connection_passive(const nw_parameters_t& parameters);
uint64_t nw_parameters_get_start_time(const nw_parameters_t& parameters);
uint64_t nw_parameters_get_duration(const nw_parameters_t& parameters);
bool nw_parameters_get_indefinite(const nw_parameters_t& parameters);
uint64_t nw_parameters_get_workload(const nw_parameters_t& parameters);
bool nw_parameters_get_require_power(const nw_parameters_t& parameters);
int32_t nw_parameters_get_data_protection_class(const nw_parameters_t& parameters);
uint64_t nw_parameters_get_brisel(const nw_parameters_t& parameters);

// What the library knows of a path before the helpers run, and what they leave on it.
struct ConnectionPath {
    nw_parameters_t parameters;
    uint32_t interfaceIndex = 0;
    uint32_t scopedInterfaceIndex = 0;
    // Bumps each time the path's interface comes up again (a new attachment to its network).
    uint64_t interfaceGeneration = 0;
    bool expensive = false;
    int32_t lqm = -2;  // link quality of the path's interface; negative: none measured
    int32_t helperClientPid = 0;
    uint64_t helperClientId = 0;

    bool hasPower = false;
    // 0 when a conditional connection may run now, else the code of why not.
    int32_t conditionalConnectionResult = 0;
    // Why the path is refused, as its evaluators wrote it; empty: no reason given.
    std::string reasonDescription;
    bool protectionClassSatisfied = true;
    int32_t briselSatisfied = 0;
    bool briselProhibitExpensive = false;
    bool networkQualitySatisfied = true;
    uint64_t nat64Ifstate = 0;

    // Where the client wants to go.
    nw_endpoint_t endpoint;
    // The DNS servers a helper chose for the path's host; dnsServersSet false: left alone.
    bool dnsServersSet = false;
    std::optional<std::vector<std::shared_ptr<NWAddressEndpoint>>> dnsServers;

    // The outcome of the evaluation, as descriptions show it.
    bool satisfied = false;
    uint32_t reasonCode = 0;
    uint32_t fallbackInterfaceIndex = 0;
    int32_t dnsServiceId = 0;
    bool multipathAllowed = false;
    std::optional<std::string> relayClientId;
    // Proxy settings: an array of dictionaries with "proxy_type", "proxy_host", "proxy_port"…
    std::shared_ptr<const kestros::plist::Value> proxySettings;
    // Proxy state the proxy fill-in left: -1 never filled, 0 not yet known, 1 unsatisfied, 2 satisfied.
    int32_t proxyState = -1;
    bool weakFallback = false;
    bool fallbackActivity = false;

    // The evaluation's verdict: 1 satisfied, 2 unsatisfied, 3 satisfiable by bringing up agents.
    int32_t status = 2;
    // The helper that fills this path has not answered yet.
    bool helperWaiting = false;
    std::optional<std::string> pipenelClientIdentifier;
    // The endpoint evaluated in place of the client's (a synthesized IPv6 one); none: the client's.
    nw_endpoint_t derivedEndpoint;
    // Multipath interface details of the established connection (QPC-free: a plist array).
    std::shared_ptr<const kestros::plist::Value> mptcpInterfaceDetails;
    // Network agents of the path: active or not, voluntary (brought up only on request) or not.
    enum class AgentKind : uint8_t { Other, Cellular };
    struct Agent {
        UUID uuid;
        bool active = false;
        bool voluntary = false;
        // Addresses the agent claims (an unsatisfied voluntary agent that owns them could help).
        std::vector<std::shared_ptr<NWAddressEndpoint>> claimedAddresses;
        // What the agent brings up: a cellular one means the path waits for the cellular data plan.
        AgentKind kind = AgentKind::Other;
    };
    std::vector<Agent> agents;
    // Pool state of the path: -1 no pool asked, 0 not yet known and 1 waiting for a slot (both
    // unsatisfied, reason 24, until the member asks its pool), 2 admitted.
    int32_t poolState = -1;
    // Relay state: 0 establishing, 1 failed (with the error number), 2 satisfied.
    int32_t pipenelStatus = 0;
    int32_t pipenelErrorNumber = 0;
};
using nw_path_t = std::shared_ptr<ConnectionPath>;

inline constexpr int32_t kPathStatusSatisfied = 1;
inline constexpr int32_t kPathStatusUnsatisfied = 2;
inline constexpr int32_t kPathStatusSatisfiable = 3;
// The unsatisfied reason of a path with no usable interface yet (tested by NAT64 synthesis).
inline constexpr uint32_t kPathReasonNoRoute = 3;
// The unsatisfied reason of a path that waits for a pool slot.
inline constexpr uint32_t kPathReasonPoolWaiting = 24;
// The unsatisfied reasons of a path a fill-in refused: its data-protection class is locked, or
// the network quality does not allow it now. A refused conditional connection has its result
// (15 to 19) as its reason.
inline constexpr uint32_t kPathReasonProtectionClass = 25;
inline constexpr uint32_t kPathReasonNetworkQuality = 26;
inline constexpr int32_t kPathPoolStateNone = -1;
inline constexpr int32_t kPathPoolStateUnknown = 0;
inline constexpr int32_t kPathPoolStateWaiting = 1;
inline constexpr int32_t kPathPoolStateAdmitted = 2;

int32_t nw_path_get_status(const nw_path_t& path);
uint32_t nw_path_get_reason(const nw_path_t& path);
bool nw_path_is_helper_waiting(const nw_path_t& path);
void nw_path_set_helper_waiting(const nw_path_t& path, bool waiting);
void nw_path_set_has_fallback_activity(const nw_path_t& path, bool activity);
void nw_path_set_mptcp_allowed(const nw_path_t& path, bool allowed, uint32_t fallbackInterfaceIndex);
void nw_path_set_mptcp_interface_details(const nw_path_t& path, std::shared_ptr<const kestros::plist::Value> details);
void nw_path_set_derived_endpoint(const nw_path_t& path, nw_endpoint_t endpoint);
nw_endpoint_t nw_path_copy_derived_endpoint(const nw_path_t& path);
std::optional<std::string> nw_path_copy_pipenel_client_id(const nw_path_t& path);
void nw_path_set_pipenel_client_id(const nw_path_t& path, std::optional<std::string> identifier);
// Proxy fill-in: the settings array (nullptr clears them).
void nw_path_set_proxy_settings(const nw_path_t& path, std::shared_ptr<const kestros::plist::Value> settings);
// Pool fill-in: states 0 and 1 make the path unsatisfied with reason 24; 2 leaves the verdict.
void nw_path_set_pool_state(const nw_path_t& path, int32_t state);
int32_t nw_path_get_pool_state(const nw_path_t& path);
// Relay fill-in: status 0 establishing, 1 failed (error number), 2 satisfied; the relay client's id.
void nw_path_set_pipenel_status(const nw_path_t& path, int32_t status, int32_t errorNumber);
// The inactive agents of the path (all, or only the voluntary ones).
std::set<UUID> nw_path_copy_inactive_agent_uuids(const nw_path_t& path, bool onlyVoluntary);
// Whether the path has an inactive cellular agent (voluntary ones too with includeVoluntary).
bool nw_path_has_unsatisfied_cellular_agent(const nw_path_t& path, bool includeVoluntary);
// Whether an inactive voluntary agent of the path claims the address; with triggerImmediately the
// agent is asked to start through the trigger helper.
bool nw_path_unsatisfied_voluntary_agent_matches_address(const nw_path_t& path,
                                                         const std::shared_ptr<NWAddressEndpoint>& address,
                                                         bool triggerImmediately);

nw_path_t nw_path_create(nw_parameters_t parameters);
nw_parameters_t nw_path_get_parameters(const nw_path_t& path);
uint32_t nw_path_get_interface_index(const nw_path_t& path);
uint32_t nw_path_get_scoped_interface_index(const nw_path_t& path);
bool nw_path_is_expensive(const nw_path_t& path);
int32_t nw_path_query_lqm(const nw_path_t& path);
int32_t nw_path_get_helper_client_pid(const nw_path_t& path);
uint64_t nw_path_get_helper_client_id(const nw_path_t& path);

void nw_path_set_has_power(const nw_path_t& path, bool hasPower);
void nw_path_set_conditional_connection_result(const nw_path_t& path, int32_t result);
// nullptr clears it.
void nw_path_set_reason_description(const nw_path_t& path, const char* description);
void nw_path_set_protection_class_satisfied(const nw_path_t& path, bool satisfied);
void nw_path_set_brisel_satisfied(const nw_path_t& path, int32_t result);
void nw_path_set_brisel_prohibit_expensive(const nw_path_t& path, bool prohibit);
void nw_path_set_network_quality_satisfied(const nw_path_t& path, bool satisfied);
void nw_path_set_nat64_ifstate(const nw_path_t& path, uint64_t ifstate);
nw_endpoint_t nw_path_copy_endpoint(const nw_path_t& path);
// None: the path gets no DNS servers of its own.
void nw_path_set_dns_servers(const nw_path_t& path,
                             std::optional<std::vector<std::shared_ptr<NWAddressEndpoint>>> servers);

// An established or establishing connection, as descriptions show it.
struct ConnectionObject {
    nw_path_t connectedPath;
    bool viable = false;
    // One dictionary per multipath interface ("ifindex", "ifindex_ipv4_hash", "ifindex_ipv6_hash");
    // none when the connection has no list.
    std::shared_ptr<const kestros::plist::Value> multipathInterfaceDetails;
};
using nw_connection_t = std::shared_ptr<ConnectionObject>;

// One block of each kind per process; registering another replaces it, an empty one removes it.
using nw_path_helper_block_t = std::function<void(const nw_path_t& path)>;
void nw_path_register_helper_dns_block(nw_path_helper_block_t block);
void nw_path_register_helper_power_block(nw_path_helper_block_t block);
void nw_path_register_helper_protection_class_block(nw_path_helper_block_t block);
void nw_path_register_helper_brisel_block(nw_path_helper_block_t block);
void nw_path_register_helper_network_quality_block(nw_path_helper_block_t block);
// Fill-ins that run after those: proxies, pools, relay endpoints (relay paths only), in that order.
void nw_path_register_helper_proxy_block(nw_path_helper_block_t block);
void nw_path_register_helper_pool_block(nw_path_helper_block_t block);
void nw_path_register_helper_pipenel_block(nw_path_helper_block_t block);

// When a client's path needs a network agent started, the library asks the helper to have the
// client process trigger it: the block answers whether the request went out.
using nw_path_helper_trigger_agent_block_t = std::function<bool(const nw_path_t& path, const UUID& agent)>;
void nw_path_register_helper_trigger_agent_block(nw_path_helper_trigger_agent_block_t block);
// The library's trigger request for the path: false without a block.
bool nw_path_trigger_agent_with_helper(const nw_path_t& path, const UUID& agent);

// The library's evaluation of a client's path in this process: runs the registered helpers on it
// (DNS, power, protection class, admission, network quality, in that order), on the calling
// thread, and hands the path back.
nw_path_t nw_path_evaluate_with_helpers(const nw_path_t& path);
bool nw_path_has_helper_power_block();

}  // namespace kestros::net

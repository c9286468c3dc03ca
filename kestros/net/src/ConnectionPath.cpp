/*
 * Gives C-style access to shared connection parameters and path objects, and runs registered
 * blocks that fill a path in. Getters answer a fixed fallback for a null object and setters ignore
 * one, so callers need not check first. Blocks sit in process-wide tables under a mutex;
 * evaluation copies the table, releases the lock and then lets each block change the path in
 * place. The block that triggers an agent is held apart, under a lock of its own, and address
 * matching can call it.
 */
#include "kestros/net/ConnectionPath.h"

#include <array>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace kestros::net {

// Negation happens in the signed type and the result is then read as unsigned: 1000 becomes 2^64 -
// 1000, which is 18446744073709550616. Zero stays 0, and a time before 1970 comes out as a small
// number with the top bit clear.
uint64_t dispatchWallTime(int64_t nanosecondsSince1970) {
    // The stored form is the negated count, which sets the top bit for every time after 1970.
    return uint64_t(-nanosecondsSince1970);
}

// The offset is added before the negation, so a later moment yields a smaller stored number.
// Compare two results with that reversal in mind.
uint64_t dispatchWallTimeNow(int64_t offsetNanoseconds) {
    return dispatchWallTime(time::wallNanoseconds() + offsetNanoseconds);
}

nw_parameters_t nw_parameters_create() { return std::make_shared<ConnectionParameters>(); }
// The copy is a new object, so assigning to a field of the copy leaves the original as it was.
// Null in gives null out.
nw_parameters_t nw_parameters_copy(const nw_parameters_t& p) {
    return p ? std::make_shared<ConnectionParameters>(*p) : nullptr;
}
bool nw_parameters_is_conditional_connection(const nw_parameters_t& p) { return p && p->conditionalConnection; }
bool nw_parameters_is_conditional_connection_passive(const nw_parameters_t& p) {
    return p && p->conditionalConnectionPassive;
}
// A null object reads as 0 here, which a caller cannot tell from a stored 0.
uint64_t nw_parameters_get_start_time(const nw_parameters_t& p) { return p ? p->startTime : 0; }
uint64_t nw_parameters_get_duration(const nw_parameters_t& p) { return p ? p->duration : 0; }
bool nw_parameters_get_indefinite(const nw_parameters_t& p) { return p && p->indefinite; }
uint64_t nw_parameters_get_workload(const nw_parameters_t& p) { return p ? p->workload : 0; }
bool nw_parameters_get_require_power(const nw_parameters_t& p) { return p && p->requirePower; }
int32_t nw_parameters_get_data_protection_class(const nw_parameters_t& p) { return p ? p->dataProtectionClass : 0; }
uint64_t nw_parameters_get_brisel(const nw_parameters_t& p) { return p ? p->brisel : 0; }

// Null parameters are accepted and kept as null; the getter below then hands null back even though
// the path exists.
nw_path_t nw_path_create(nw_parameters_t parameters) {
    auto path = std::make_shared<ConnectionPath>();
    path->parameters = std::move(parameters);
    return path;
}
nw_parameters_t nw_path_get_parameters(const nw_path_t& p) { return p ? p->parameters : nullptr; }
uint32_t nw_path_get_interface_index(const nw_path_t& p) { return p ? p->interfaceIndex : 0; }
uint32_t nw_path_get_scoped_interface_index(const nw_path_t& p) { return p ? p->scopedInterfaceIndex : 0; }
bool nw_path_is_expensive(const nw_path_t& p) { return p && p->expensive; }
// Null answers -2 here, unlike the neighbouring numeric getters, which answer 0.
int32_t nw_path_query_lqm(const nw_path_t& p) { return p ? p->lqm : -2; }
int32_t nw_path_get_helper_client_pid(const nw_path_t& p) { return p ? p->helperClientPid : 0; }
uint64_t nw_path_get_helper_client_id(const nw_path_t& p) { return p ? p->helperClientId : 0; }

void nw_path_set_has_power(const nw_path_t& p, bool v) {
    if (p) p->hasPower = v;
}
void nw_path_set_conditional_connection_result(const nw_path_t& p, int32_t v) {
    if (p) p->conditionalConnectionResult = v;
}
// A null text is stored as the empty one, so passing null clears an earlier description.
void nw_path_set_reason_description(const nw_path_t& p, const char* d) {
    if (p) p->reasonDescription = d ? d : "";
}
void nw_path_set_protection_class_satisfied(const nw_path_t& p, bool v) {
    if (p) p->protectionClassSatisfied = v;
}
void nw_path_set_brisel_satisfied(const nw_path_t& p, int32_t v) {
    if (p) p->briselSatisfied = v;
}
void nw_path_set_brisel_prohibit_expensive(const nw_path_t& p, bool v) {
    if (p) p->briselProhibitExpensive = v;
}
void nw_path_set_network_quality_satisfied(const nw_path_t& p, bool v) {
    if (p) p->networkQualitySatisfied = v;
}
void nw_path_set_nat64_ifstate(const nw_path_t& p, uint64_t v) {
    if (p) p->nat64Ifstate = v;
}
nw_endpoint_t nw_path_copy_endpoint(const nw_path_t& p) { return p ? p->endpoint : nullptr; }
// The flag records that an answer was given, even when that answer is nullopt. Without it, "set to
// nothing" and "not set yet" would look alike.
void nw_path_set_dns_servers(const nw_path_t& p, std::optional<std::vector<std::shared_ptr<NWAddressEndpoint>>> servers) {
    if (!p) return;
    p->dnsServersSet = true;
    p->dnsServers = std::move(servers);
}

int32_t nw_path_get_status(const nw_path_t& p) { return p ? p->status : 0; }
uint32_t nw_path_get_reason(const nw_path_t& p) { return p ? p->reasonCode : 0; }
bool nw_path_is_helper_waiting(const nw_path_t& p) { return p && p->helperWaiting; }
void nw_path_set_helper_waiting(const nw_path_t& p, bool v) {
    if (p) p->helperWaiting = v;
}
void nw_path_set_has_fallback_activity(const nw_path_t& p, bool v) {
    if (p) p->fallbackActivity = v;
}
// The fallback index is stored whatever `allowed` says, so a reader must look at both fields.
void nw_path_set_mptcp_allowed(const nw_path_t& p, bool allowed, uint32_t fallbackInterfaceIndex) {
    if (!p) return;
    p->multipathAllowed = allowed;
    p->fallbackInterfaceIndex = fallbackInterfaceIndex;
}
void nw_path_set_mptcp_interface_details(const nw_path_t& p, std::shared_ptr<const kestros::plist::Value> details) {
    if (p) p->mptcpInterfaceDetails = std::move(details);
}
void nw_path_set_derived_endpoint(const nw_path_t& p, nw_endpoint_t endpoint) {
    if (p) p->derivedEndpoint = std::move(endpoint);
}
nw_endpoint_t nw_path_copy_derived_endpoint(const nw_path_t& p) { return p ? p->derivedEndpoint : nullptr; }
std::optional<std::string> nw_path_copy_pipenel_client_id(const nw_path_t& p) {
    return p ? p->relayClientId : std::nullopt;
}
void nw_path_set_pipenel_client_id(const nw_path_t& p, std::optional<std::string> identifier) {
    if (p) p->relayClientId = std::move(identifier);
}
void nw_path_set_proxy_settings(const nw_path_t& p, std::shared_ptr<const kestros::plist::Value> settings) {
    if (p) p->proxySettings = std::move(settings);
}
// The unknown and waiting states also force the path to unsatisfied with the pool reason. Any
// other state is only recorded: status, satisfied flag and reason keep what they held, so moving
// on from waiting does not by itself satisfy the path again.
void nw_path_set_pool_state(const nw_path_t& p, int32_t state) {
    if (!p) return;
    p->poolState = state;
    if (state == kPathPoolStateUnknown || state == kPathPoolStateWaiting) {
        p->status = kPathStatusUnsatisfied;
        p->satisfied = false;
        p->reasonCode = kPathReasonPoolWaiting;
    }
}
int32_t nw_path_get_pool_state(const nw_path_t& p) { return p ? p->poolState : kPathPoolStateNone; }
void nw_path_set_pipenel_status(const nw_path_t& p, int32_t status, int32_t errorNumber) {
    if (!p) return;
    p->pipenelStatus = status;
    p->pipenelErrorNumber = errorNumber;
}

// Collects into a set, so agents sharing a UUID appear once. With `onlyVoluntary` false, inactive
// agents of both sorts are returned.
std::set<UUID> nw_path_copy_inactive_agent_uuids(const nw_path_t& p, bool onlyVoluntary) {
    std::set<UUID> out;
    if (!p) return out;
    for (const auto& agent : p->agents)
        if (!agent.active && (!onlyVoluntary || agent.voluntary)) out.insert(agent.uuid);
    return out;
}

// Voluntary agents count only when `includeVoluntary` is true; an inactive cellular agent that is
// not voluntary counts either way.
bool nw_path_has_unsatisfied_cellular_agent(const nw_path_t& p, bool includeVoluntary) {
    if (!p) return false;
    for (const auto& agent : p->agents)
        if (!agent.active && agent.kind == ConnectionPath::AgentKind::Cellular && (includeVoluntary || !agent.voluntary))
            return true;
    return false;
}

// The search ends at the first inactive voluntary agent that claims an equal address, so at most
// one agent is triggered per call, even if several claim it. Null claimed entries are skipped.
bool nw_path_unsatisfied_voluntary_agent_matches_address(const nw_path_t& p,
                                                         const std::shared_ptr<NWAddressEndpoint>& address,
                                                         bool triggerImmediately) {
    if (!p || !address) return false;
    for (const auto& agent : p->agents) {
        if (agent.active || !agent.voluntary) continue;
        for (const auto& claimed : agent.claimedAddresses) {
            if (!claimed || !claimed->isEqual(*address)) continue;
            // The trigger's own result is dropped: true from this function means a match was
            // found, not that the agent was started.
            if (triggerImmediately) nw_path_trigger_agent_with_helper(p, agent.uuid);
            return true;
        }
    }
    return false;
}

namespace {

// The values index the block table and also set the order in which evaluation runs the blocks.
// `kHelperCount` must stay last, because it sizes the array.
enum Helper : size_t { kDns, kPower, kProtectionClass, kBrisel, kNetworkQuality, kProxy, kPool, kPipenel, kHelperCount };

struct Helpers {
    std::mutex m;
    // Shared so that an evaluation keeps the block it took even when it is replaced meanwhile.
    std::array<std::shared_ptr<const nw_path_helper_block_t>, kHelperCount> blocks;
};

// The table is built once, on first use, and is not deleted, so it can still be reached while
// other statics are being destroyed. The reset hook empties the slots but keeps the object.
Helpers& helpers() {
    static Helpers* h = [] {
        auto* made = new Helpers;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            for (auto& b : made->blocks) b.reset();
        });
        return made;
    }();
    return *h;
}

// An empty block is turned into a null pointer, which clears the slot; evaluation then skips it.
// The new block is allocated before the lock is taken, which keeps the locked part to one
// exchange.
void install(Helper which, nw_path_helper_block_t block) {
    auto held = block ? std::make_shared<const nw_path_helper_block_t>(std::move(block)) : nullptr;
    auto& h = helpers();
    std::shared_ptr<const nw_path_helper_block_t> old;
    {
        std::lock_guard l(h.m);
        old = std::exchange(h.blocks[which], std::move(held));
    }
    // `old` dies here, outside the lock: what it captured may register blocks in its destructor.
}

}  // namespace

void nw_path_register_helper_dns_block(nw_path_helper_block_t b) { install(kDns, std::move(b)); }
void nw_path_register_helper_power_block(nw_path_helper_block_t b) { install(kPower, std::move(b)); }
void nw_path_register_helper_protection_class_block(nw_path_helper_block_t b) {
    install(kProtectionClass, std::move(b));
}
void nw_path_register_helper_brisel_block(nw_path_helper_block_t b) { install(kBrisel, std::move(b)); }
void nw_path_register_helper_network_quality_block(nw_path_helper_block_t b) {
    install(kNetworkQuality, std::move(b));
}
void nw_path_register_helper_proxy_block(nw_path_helper_block_t b) { install(kProxy, std::move(b)); }
void nw_path_register_helper_pool_block(nw_path_helper_block_t b) { install(kPool, std::move(b)); }
void nw_path_register_helper_pipenel_block(nw_path_helper_block_t b) { install(kPipenel, std::move(b)); }

// Returns the same object it was given, changed in place by the blocks. They run one after another
// in enum order on the calling thread, so a later block sees what earlier ones wrote.
nw_path_t nw_path_evaluate_with_helpers(const nw_path_t& path) {
    if (!path) return path;
    std::array<std::shared_ptr<const nw_path_helper_block_t>, kHelperCount> taken;
    {
        auto& h = helpers();
        std::lock_guard l(h.m);
        // Copying the pointers lets the blocks run without the mutex. A block may therefore
        // register another one without deadlocking; the change counts from the next evaluation.
        taken = h.blocks;
    }
    for (size_t i = 0; i < kHelperCount; ++i) {
        if (!taken[i]) continue;
        // The relay's fill-in only concerns paths to a relay service.
        if (i == kPipenel && nw_endpoint_get_type(path->endpoint) != kEndpointTypeRelayService) continue;
        (*taken[i])(path);
    }
    return path;
}

namespace {

struct TriggerHelper {
    std::mutex m;
    std::shared_ptr<const nw_path_helper_trigger_agent_block_t> block;
};

TriggerHelper& triggerHelper() {
    static TriggerHelper* h = [] {
        auto* made = new TriggerHelper;
        registerSingletonReset([made] {
            // Declared before the guard, so it is destroyed after it: the block's captures are
            // released once the mutex is free.
            std::shared_ptr<const nw_path_helper_trigger_agent_block_t> gone;
            std::lock_guard l(made->m);
            gone = std::move(made->block);
        });
        return made;
    }();
    return *h;
}

}  // namespace

// Replaces the former block, or removes it when given an empty one. `old` outlives the inner scope
// so that its destructor runs unlocked.
void nw_path_register_helper_trigger_agent_block(nw_path_helper_trigger_agent_block_t block) {
    auto held = block ? std::make_shared<const nw_path_helper_trigger_agent_block_t>(std::move(block)) : nullptr;
    auto& h = triggerHelper();
    std::shared_ptr<const nw_path_helper_trigger_agent_block_t> old;
    {
        std::lock_guard l(h.m);
        old = std::exchange(h.block, std::move(held));
    }
}

// Answers false when no block is registered, otherwise what the block returns. The call is made on
// a private reference after unlocking, so the block can re-register itself.
bool nw_path_trigger_agent_with_helper(const nw_path_t& path, const UUID& agent) {
    std::shared_ptr<const nw_path_helper_trigger_agent_block_t> taken;
    {
        auto& h = triggerHelper();
        std::lock_guard l(h.m);
        taken = h.block;
    }
    return taken && (*taken)(path, agent);
}

// Tells the state at this moment only; another thread may change the slot as soon as the lock is
// released.
bool nw_path_has_helper_power_block() {
    auto& h = helpers();
    std::lock_guard l(h.m);
    return h.blocks[kPower] != nullptr;
}

}  // namespace kestros::net

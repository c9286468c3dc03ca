#include "kestros/net/ConnectionPath.h"

#include <array>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace kestros::net {

uint64_t dispatchWallTime(int64_t nanosecondsSince1970) {
    // The stored form is the negated count, which sets the top bit for every time after 1970.
    return uint64_t(-nanosecondsSince1970);
}

uint64_t dispatchWallTimeNow(int64_t offsetNanoseconds) {
    return dispatchWallTime(time::wallNanoseconds() + offsetNanoseconds);
}

nw_parameters_t nw_parameters_create() { return std::make_shared<ConnectionParameters>(); }
nw_parameters_t nw_parameters_copy(const nw_parameters_t& p) {
    return p ? std::make_shared<ConnectionParameters>(*p) : nullptr;
}
bool nw_parameters_is_conditional_connection(const nw_parameters_t& p) { return p && p->conditionalConnection; }
bool nw_parameters_is_conditional_connection_passive(const nw_parameters_t& p) {
    return p && p->conditionalConnectionPassive;
}
uint64_t nw_parameters_get_start_time(const nw_parameters_t& p) { return p ? p->startTime : 0; }
uint64_t nw_parameters_get_duration(const nw_parameters_t& p) { return p ? p->duration : 0; }
bool nw_parameters_get_indefinite(const nw_parameters_t& p) { return p && p->indefinite; }
uint64_t nw_parameters_get_workload(const nw_parameters_t& p) { return p ? p->workload : 0; }
bool nw_parameters_get_require_power(const nw_parameters_t& p) { return p && p->requirePower; }
int32_t nw_parameters_get_data_protection_class(const nw_parameters_t& p) { return p ? p->dataProtectionClass : 0; }
uint64_t nw_parameters_get_brisel(const nw_parameters_t& p) { return p ? p->brisel : 0; }

nw_path_t nw_path_create(nw_parameters_t parameters) {
    auto path = std::make_shared<ConnectionPath>();
    path->parameters = std::move(parameters);
    return path;
}
nw_parameters_t nw_path_get_parameters(const nw_path_t& p) { return p ? p->parameters : nullptr; }
uint32_t nw_path_get_interface_index(const nw_path_t& p) { return p ? p->interfaceIndex : 0; }
uint32_t nw_path_get_scoped_interface_index(const nw_path_t& p) { return p ? p->scopedInterfaceIndex : 0; }
bool nw_path_is_expensive(const nw_path_t& p) { return p && p->expensive; }
int32_t nw_path_query_lqm(const nw_path_t& p) { return p ? p->lqm : -2; }
int32_t nw_path_get_helper_client_pid(const nw_path_t& p) { return p ? p->helperClientPid : 0; }
uint64_t nw_path_get_helper_client_id(const nw_path_t& p) { return p ? p->helperClientId : 0; }

void nw_path_set_has_power(const nw_path_t& p, bool v) {
    if (p) p->hasPower = v;
}
void nw_path_set_conditional_connection_result(const nw_path_t& p, int32_t v) {
    if (p) p->conditionalConnectionResult = v;
}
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
void nw_path_set_dns_servers(const nw_path_t& p, std::optional<std::vector<std::shared_ptr<NWAddressEndpoint>>> servers) {
    if (!p) return;
    p->dnsServersSet = true;
    p->dnsServers = std::move(servers);
}

namespace {

enum Helper : size_t { kDns, kPower, kProtectionClass, kBrisel, kNetworkQuality, kHelperCount };

struct Helpers {
    std::mutex m;
    // Shared so that an evaluation keeps the block it took even when it is replaced meanwhile.
    std::array<std::shared_ptr<const nw_path_helper_block_t>, kHelperCount> blocks;
};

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

nw_path_t nw_path_evaluate_with_helpers(const nw_path_t& path) {
    if (!path) return path;
    std::array<std::shared_ptr<const nw_path_helper_block_t>, kHelperCount> taken;
    {
        auto& h = helpers();
        std::lock_guard l(h.m);
        taken = h.blocks;
    }
    for (auto& b : taken)
        if (b) (*b)(path);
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
            std::shared_ptr<const nw_path_helper_trigger_agent_block_t> gone;
            std::lock_guard l(made->m);
            gone = std::move(made->block);
        });
        return made;
    }();
    return *h;
}

}  // namespace

void nw_path_register_helper_trigger_agent_block(nw_path_helper_trigger_agent_block_t block) {
    auto held = block ? std::make_shared<const nw_path_helper_trigger_agent_block_t>(std::move(block)) : nullptr;
    auto& h = triggerHelper();
    std::shared_ptr<const nw_path_helper_trigger_agent_block_t> old;
    {
        std::lock_guard l(h.m);
        old = std::exchange(h.block, std::move(held));
    }
}

bool nw_path_trigger_agent_with_helper(const nw_path_t& path, const UUID& agent) {
    std::shared_ptr<const nw_path_helper_trigger_agent_block_t> taken;
    {
        auto& h = triggerHelper();
        std::lock_guard l(h.m);
        taken = h.block;
    }
    return taken && (*taken)(path, agent);
}

bool nw_path_has_helper_power_block() {
    auto& h = helpers();
    std::lock_guard l(h.m);
    return h.blocks[kPower] != nullptr;
}

}  // namespace kestros::net

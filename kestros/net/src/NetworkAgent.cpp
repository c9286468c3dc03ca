/*
 * Keeps the process-wide record of network agents and policy sessions, and turns published agents
 * into dictionaries for lookup by UUID. An AgentRegistration owns one entry from construction to
 * destruction, and registering, updating or changing interfaces edits the snapshot that readers
 * see. After a successful change the registry lock is released and the path evaluator is told.
 * Policy sessions collect policies privately until apply publishes them under the session's name.
 * Dictionary lookups go to a registered block if there is one, otherwise to the published
 * snapshots.
 */
#include "kestros/net/NetworkAgent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "AgentRegistry.h"
#include "kestros/base/Singleton.h"
#include "kestros/net/PathEvaluator.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::net {

namespace {

// The weak pointer keeps the registry from extending an agent's life. Readers see published, a
// copy taken at registration or update, so later changes in the agent stay invisible until
// updateAgent.
struct AgentEntry {
    std::string domain;
    std::string type;
    std::weak_ptr<NetworkAgent> agent;
    bool registered = false;
    PublishedAgent published;
};

// The failures multiset holds one element for each planned failure. Policies and session counts
// are keyed by name, so sessions with the same name share them.
struct Registry {
    std::mutex m;
    uint64_t nextId = 1;
    std::map<uint64_t, AgentEntry> agents;
    std::multiset<AgentRegistration::Operation> failures;
    std::map<std::string, std::vector<PolicySession::Policy>> applied;
    std::map<std::string, int> liveSessions;
};

Registry& registry() {
    static Registry* r = new Registry();  // leaked: the stack's queue may still reach it at exit
    return *r;
}

// Uses up one planned failure. Erasing by iterator matters, since erasing by value would remove
// all the failures planned for that operation. The caller must hold the lock.
bool failing(Registry& r, AgentRegistration::Operation op) {
    auto it = r.failures.find(op);
    if (it == r.failures.end()) return false;
    r.failures.erase(it);
    return true;
}

// Runs under the registry lock, so the agent's getters must not call back into this registry.
PublishedAgent snapshot(const NetworkAgent& agent, std::vector<std::string> interfaces, uint32_t updates) {
    return PublishedAgent{agent.agentDomain(), agent.agentType(), agent.agentDescription(), agent.agentUUID(),
                          agent.agentFlags(), std::move(interfaces), updates};
}

}  // namespace

// Matches the published snapshot, not the names given to create. It takes the registry lock, which
// is why the changes below notify the evaluator only after releasing it.
bool detail::agentPublishedOn(const std::string& interface, const std::string& domain, const std::string& type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    for (const auto& [id, e] : r.agents) {
        const PublishedAgent& p = e.published;
        if (e.registered && p.domain == domain && p.type == type &&
            std::find(p.interfaces.begin(), p.interfaces.end(), interface) != p.interfaces.end()) {
            return true;
        }
    }
    return false;
}

// Returns nullopt unless the pid still belongs to the process that began at startTime. A start
// time of 0x0000000500000007 puts 5 in word 6 and 7 in word 7 of the token.
std::optional<AgentStartOptions> AgentStartOptions::forProcess(int32_t pid, uint64_t startTime) {
    if (pid <= 0 || startTime == 0) return std::nullopt;
    // One look-up of the running program, checked against the start time: a reused pid is nobody.
    const qpc::ClientIdentity who = qpc::identifyProcess(pid, startTime);
    if (!who.identified) return std::nullopt;
    AgentStartOptions o;
    o.pid = pid;
    // The groups are not part of the identity; the token carries the user only. Words 6 and 7 hold
    // the start time's high and low halves, as every token does, so that an agent that identifies
    // the process again compares the whole start time.
    o.auditToken = {who.uid, who.uid, 0, who.uid, 0, static_cast<uint32_t>(pid), static_cast<uint32_t>(startTime >> 32),
                    static_cast<uint32_t>(startTime)};
    o.entitlements = who.entitlements;
    return o;
}

std::optional<plist::Value> AgentStartOptions::entitlement(const std::string& key) const {
    const plist::Value* v = entitlements.get(key);
    if (!v) return std::nullopt;
    return *v;
}

std::shared_ptr<AgentRegistration> AgentRegistration::create(std::string domain, std::string type) {
    return std::shared_ptr<AgentRegistration>(new AgentRegistration(std::move(domain), std::move(type)));
}

// The entry is made here, unregistered, so the methods that index by id_ find an existing one. Ids
// only count up and are not reused.
AgentRegistration::AgentRegistration(std::string domain, std::string type)
    : domain_(std::move(domain)), type_(std::move(type)) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    id_ = r.nextId++;
    r.agents[id_] = AgentEntry{domain_, type_, {}, false, {}};
}

AgentRegistration::~AgentRegistration() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.agents.erase(id_);
    }
    // Sent even if the agent was never registered. The inner scope above has ended, so an
    // evaluator that queries the registry does not deadlock.
    PathEvaluator::agentsChanged();
}

// A null agent is refused before a planned failure is used up. Registering twice fails until
// unregisterAgent is called; a fresh registration starts with no interfaces and an update count of
// 1.
bool AgentRegistration::registerAgent(const std::shared_ptr<NetworkAgent>& agent) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (!agent || failing(r, Operation::kRegister)) return false;
        AgentEntry& e = r.agents[id_];
        if (e.registered) return false;
        e.agent = agent;
        e.registered = true;
        e.published = snapshot(*agent, {}, 1);
    }
    PathEvaluator::agentsChanged();
    return true;
}

// Takes a new snapshot but carries over the interfaces and raises the count, so registering and
// updating twice gives 3. It fails once the agent object has been destroyed, and the old snapshot
// then stays published.
bool AgentRegistration::updateAgent() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (failing(r, Operation::kUpdate)) return false;
        AgentEntry& e = r.agents[id_];
        auto agent = e.agent.lock();
        if (!e.registered || !agent) return false;
        e.published = snapshot(*agent, e.published.interfaces, e.published.updates + 1);
    }
    PathEvaluator::agentsChanged();
    return true;
}

// Clears the snapshot, interfaces included, but keeps the entry so that the same object can
// register again.
bool AgentRegistration::unregisterAgent() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (failing(r, Operation::kUnregister)) return false;
        AgentEntry& e = r.agents[id_];
        if (!e.registered) return false;
        e.registered = false;
        e.agent.reset();
        e.published = {};
    }
    PathEvaluator::agentsChanged();
    return true;
}

bool AgentRegistration::isRegistered() const {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.agents.find(id_);
    return it != r.agents.end() && it->second.registered;
}

// Adding a name that is already listed succeeds without a duplicate, and the evaluator is still
// notified.
bool AgentRegistration::addToInterface(const std::string& name) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (failing(r, Operation::kAddToInterface)) return false;
        AgentEntry& e = r.agents[id_];
        if (!e.registered || name.empty()) return false;
        auto& list = e.published.interfaces;
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    PathEvaluator::agentsChanged();
    return true;
}

// Removing a name that is not listed also counts as success.
bool AgentRegistration::removeFromInterface(const std::string& name) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.m);
        if (failing(r, Operation::kRemoveFromInterface)) return false;
        AgentEntry& e = r.agents[id_];
        if (!e.registered) return false;
        std::erase(e.published.interfaces, name);
    }
    PathEvaluator::agentsChanged();
    return true;
}

// Returns copies in order of id, which is the order in which the registrations were created.
std::vector<PublishedAgent> AgentRegistration::published() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    std::vector<PublishedAgent> out;
    for (const auto& [id, e] : r.agents) {
        if (e.registered) out.push_back(e.published);
    }
    return out;
}

// If several agents share a domain and type, the earliest created registration wins.
std::optional<PublishedAgent> AgentRegistration::published(const std::string& domain, const std::string& type) {
    for (auto& p : published()) {
        if (p.domain == domain && p.type == type) return p;
    }
    return std::nullopt;
}

// Picks the first registered match whose object is still alive, passing over expired ones. The
// shared pointer keeps the agent alive once the lock is gone, and the agent must allow the options
// before it is started.
bool AgentRegistration::startAgent(const std::string& domain, const std::string& type, const AgentStartOptions& options) {
    std::shared_ptr<NetworkAgent> agent;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.m);
        for (auto& [id, e] : r.agents) {
            if (e.registered && e.published.domain == domain && e.published.type == type) agent = e.agent.lock();
            if (agent) break;
        }
    }
    // Outside the lock: the agent may call back into the stack.
    if (!agent || !agent->allowStartAgentForOptions(options)) return false;
    return agent->startAgentWithOptions(options);
}

// Plans add up across calls, and a count of zero or less adds none.
void AgentRegistration::failNext(Operation operation, int times) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    for (int i = 0; i < times; ++i) r.failures.insert(operation);
}

// Agent entries and the id counter are left alone, so live registrations keep working across a
// reset.
void AgentRegistration::resetForTests() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.failures.clear();
    r.applied.clear();
    r.liveSessions.clear();
}

std::shared_ptr<PolicySession> PolicySession::create(std::string name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    // Counted before the name is moved into the session on the next line.
    ++r.liveSessions[name];
    return std::shared_ptr<PolicySession>(new PolicySession(std::move(name)));
}

PolicySession::~PolicySession() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    // The test is "<= 0" because resetForTests may have cleared the count while the session lived:
    // the missing entry then starts at 0 and drops to -1. With two sessions of one name, the first
    // to go leaves 1 and the policies stay.
    if (--r.liveSessions[name_] <= 0) {
        r.liveSessions.erase(name_);
        r.applied.erase(name_);  // a session's policies go with it
    }
}

// Touches the pending list only; what was applied stays visible until the next apply, which then
// publishes an empty list.
void PolicySession::deleteAllPolicies() { pending_.clear(); }

// Policies stay in the order they were added; order is stored but not used for sorting here.
bool PolicySession::addPolicy(int32_t order, std::vector<plist::Value> conditions, plist::Value result) {
    if (!result.isDictionary()) return false;
    pending_.push_back(Policy{order, std::move(conditions), std::move(result)});
    return true;
}

// Replaces everything applied under this name, including policies from another session that shares
// it. The pending list is kept, so a later apply publishes these policies again with any
// additions.
bool PolicySession::apply() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.applied[name_] = pending_;
    return true;
}

// An unknown name and an applied but empty list both give an empty vector; exists tells whether a
// session is alive.
std::vector<PolicySession::Policy> PolicySession::applied(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.applied.find(name);
    return it == r.applied.end() ? std::vector<Policy>{} : it->second;
}

bool PolicySession::exists(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.liveSessions.count(name) > 0;
}

}  // namespace kestros::net

namespace kestros::net {

// Only registered agents are searched, so an unregistered UUID yields a null value. The dictionary
// is built from a copied snapshot, so the lock is not held meanwhile.
plist::Value nw_network_agent_internal_copy_dictionary_for_uuid(const UUID& agent) {
    for (const auto& p : AgentRegistration::published()) {
        if (p.uuid != agent) continue;
        std::vector<plist::Value> interfaces(p.interfaces.begin(), p.interfaces.end());
        return plist::Value::dictionary({{"domain", p.domain},
                                         {"type", p.type},
                                         {"description", p.description},
                                         {"uuid", p.uuid.string()},
                                         {"active", p.flags.active},
                                         {"interfaces", plist::Value::array(std::move(interfaces))}});
    }
    return plist::Value::null();
}

namespace {

struct GetBlock {
    std::mutex m;
    // Shared ownership lets a lookup keep running the block it took while another thread replaces
    // it.
    std::shared_ptr<const nw_network_agent_get_block_t> block;
};

GetBlock& getBlock() {
    static GetBlock* g = [] {
        auto* made = new GetBlock;
        registerSingletonReset([made] {
            // Declared before the lock guard so that it is destroyed after the unlock; destroying
            // the block can run destructors of whatever it captured.
            std::shared_ptr<const nw_network_agent_get_block_t> gone;
            std::lock_guard l(made->m);
            gone = std::move(made->block);
        });
        return made;
    }();
    return *g;
}

}  // namespace

// An empty block is stored as null, which brings back the built-in lookup. The old block outlives
// the locked scope for the same reason as in the reset hook.
void nw_network_agent_register_get_block(nw_network_agent_get_block_t block) {
    auto held = block ? std::make_shared<const nw_network_agent_get_block_t>(std::move(block)) : nullptr;
    auto& g = getBlock();
    std::shared_ptr<const nw_network_agent_get_block_t> old;
    {
        std::lock_guard l(g.m);
        old = std::exchange(g.block, std::move(held));
    }
}

plist::Value nw_network_agent_copy_dictionary(const UUID* agent) {
    std::shared_ptr<const nw_network_agent_get_block_t> taken;
    {
        auto& g = getBlock();
        std::lock_guard l(g.m);
        taken = g.block;
    }
    // The block receives the pointer as given, null included; only the built-in path checks it.
    if (taken) return (*taken)(agent);
    return agent ? nw_network_agent_internal_copy_dictionary_for_uuid(*agent) : plist::Value::null();
}

}  // namespace kestros::net

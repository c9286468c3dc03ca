#pragma once

// Network agents: objects a program publishes so that the network stack can ask it to bring a
// network up when a client's traffic needs it. The stack here is simulated in process: a
// registration publishes an agent (a snapshot of its flags, taken at register and update) on
// named interfaces, startAgent() plays the stack's part of a client's traffic reaching the
// agent, and every call can be made to fail for tests. Policy sessions record the policies a
// program installs.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

// What the stack attaches to a start request: the requesting process, identified by the stack
// (never by the request's sender), with the audit token and the entitlements of that process.
struct AgentStartOptions {
    int32_t pid = -1;
    // Word 5 = pid, word 7 = pid version (the start time's low half), word 6 = its high half.
    std::array<uint32_t, 8> auditToken{};
    plist::Value entitlements;            // dictionary of the process's entitlements

    // The options for the process that asked, named by its pid and the start time taken when it
    // asked (its audit token's pid version): its token and the entitlements of the installed
    // program it runs. None without a start time (its pid may name another process by now), when
    // the process is gone or reused, or when it runs no installed program.
    static std::optional<AgentStartOptions> forProcess(int32_t pid, uint64_t startTime);
    // The entitlement's value, or none.
    std::optional<plist::Value> entitlement(const std::string& key) const;
};

struct AgentFlags {
    bool active = false;
    bool kernelActivated = false;
    bool userActivated = false;
    bool voluntary = false;
    bool networkProvider = false;
    bool specificUseOnly = false;
    bool operator==(const AgentFlags&) const = default;
};

class NetworkAgent {
public:
    virtual ~NetworkAgent() = default;
    virtual std::string agentDomain() const = 0;
    virtual std::string agentType() const = 0;
    virtual std::string agentDescription() const = 0;
    virtual UUID agentUUID() const = 0;
    virtual std::vector<uint8_t> copyAgentData() const = 0;
    virtual AgentFlags agentFlags() const = 0;
    virtual bool allowStartAgentForOptions(const AgentStartOptions& options) = 0;
    // Called on the stack's thread.
    virtual bool startAgentWithOptions(const AgentStartOptions& options) = 0;
};

// What the stack shows of a registered agent.
struct PublishedAgent {
    std::string domain;
    std::string type;
    std::string description;
    UUID uuid;
    AgentFlags flags;
    std::vector<std::string> interfaces;
    uint32_t updates = 0;  // register counts as the first
};

class AgentRegistration {
public:
    enum class Operation { kRegister, kUpdate, kUnregister, kAddToInterface, kRemoveFromInterface };

    static std::shared_ptr<AgentRegistration> create(std::string domain, std::string type);
    ~AgentRegistration();

    bool registerAgent(const std::shared_ptr<NetworkAgent>& agent);
    bool updateAgent();
    bool unregisterAgent();
    bool isRegistered() const;
    bool addToInterface(const std::string& name);
    bool removeFromInterface(const std::string& name);

    // The simulated stack.
    static std::vector<PublishedAgent> published();
    static std::optional<PublishedAgent> published(const std::string& domain, const std::string& type);
    // A client's traffic needs the agent of that domain and type: false when none is registered
    // or it refused.
    static bool startAgent(const std::string& domain, const std::string& type, const AgentStartOptions& options);
    static void failNext(Operation operation, int times = 1);
    static void resetForTests();

private:
    AgentRegistration(std::string domain, std::string type);
    const std::string domain_;
    const std::string type_;
    uint64_t id_;
};

class PolicySession {
public:
    struct Policy {
        int32_t order = 0;
        std::vector<plist::Value> conditions;
        plist::Value result;
    };
    static std::shared_ptr<PolicySession> create(std::string name);
    ~PolicySession();
    const std::string& name() const { return name_; }
    void deleteAllPolicies();
    bool addPolicy(int32_t order, std::vector<plist::Value> conditions, plist::Value result);
    bool apply();

    // The policies each live session applied last, by session name.
    static std::vector<Policy> applied(const std::string& name);
    static bool exists(const std::string& name);

private:
    explicit PolicySession(std::string name) : name_(std::move(name)) {}
    const std::string name_;
    std::vector<Policy> pending_;
};

// The connection library's view of agent descriptions: a dictionary with "domain", "type",
// "description", "uuid" (upper-case text), "active" and "interfaces" (array of names).
// The stack's own copy of a published agent's description: null when no agent has that UUID.
plist::Value nw_network_agent_internal_copy_dictionary_for_uuid(const UUID& agent);
// A helper process may answer description look-ups for the library (and cache them): the block
// gets null when the library has no UUID. One block per process; an empty one removes it.
using nw_network_agent_get_block_t = std::function<plist::Value(const UUID* agent)>;
void nw_network_agent_register_get_block(nw_network_agent_get_block_t block);
// The library's look-up: through the block when one is registered, else the stack's copy.
plist::Value nw_network_agent_copy_dictionary(const UUID* agent);

}  // namespace kestros::net

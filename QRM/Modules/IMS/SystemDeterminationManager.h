#pragma once
// The process-wide system-determination manager, reduced to what this device uses: there is no
// IMS registration here, and the separate IMS agent is reached through an agent client that a
// component may install.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The client of the separate IMS agent.
class AgentClient {
public:
    virtual ~AgentClient() = default;
    // Asks the agent to write its state dump into the file; true when the agent accepted.
    virtual bool dumpState(const std::string& reason, const std::string& path) = 0;
};

// Asks the agent to write its state into path; false without an agent.
bool IMSClientDumpState(const std::shared_ptr<AgentClient>& agent, const std::string& reason, const std::string& path);

class SystemDeterminationManager {
public:
    // Created on first use under a mutex.
    static SystemDeterminationManager& instance();

    // Null when there is none (always, unless one was installed).
    std::shared_ptr<AgentClient> getAgentClient() const;
    void setAgentClient(std::shared_ptr<AgentClient> agent);

    // which 1: the current state, else the last state notified to clients. Without IMS: not
    // registered, no services, no Wi-Fi context, transport 0.
    void isAPRegistered(bool& registered, uint64_t& serviceMask, bool& wifiContext, int& transport, int which) const;
    bool isVoLTEEnabled() const;

private:
    SystemDeterminationManager() = default;
    mutable std::mutex mutex_;
    std::shared_ptr<AgentClient> agent_;
};

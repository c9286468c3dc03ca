#pragma once
// The network agent of one connection type (domain "Cellular"): what the network stack sees of a
// data connection, and the start request a client's traffic sends it. The agent reaches its
// controller weakly: a start that arrives while the controller rebuilds or destroys it is refused.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/net/NetworkAgent.h"

class DataConnectionAgent;

class DataConnectionNetworkAgent final : public kestros::net::NetworkAgent {
public:
    static constexpr const char* kDomain = "Cellular";
    static constexpr const char* kBaseType = "ThisShouldNotExist";
    static constexpr const char* kBootstrapEntitlement = "com.quillon.meshold.allow_bootstrap_cellular_service_request";
    static constexpr const char* kStartReason = "NWNetworkAgent";

    explicit DataConnectionNetworkAgent(int32_t connectionType);
    // The type text of a connection type's agent class ("Internet", "3GVisoralAudio", ...);
    // kBaseType outside 0..21.
    static const char* agentTypeFor(int32_t connectionType);
    // From the 4 bytes the stack stored; none for another length or a type outside 0..21.
    static std::shared_ptr<DataConnectionNetworkAgent> agentFromData(const std::vector<uint8_t>& data);

    int32_t connectionType() const { return connectionType_; }
    bool isPersistent() const;
    void setDataAgent(std::weak_ptr<DataConnectionAgent> controller);
    void setAgentUUID(const kestros::UUID& uuid);
    void setAgentDescription(std::string) {}  // the text is always built from the type
    void setActive(bool v) { active_ = v; }
    bool isActive() const { return active_; }
    void setUserActivated(bool v) { userActivated_ = v; }
    bool isUserActivated() const { return userActivated_; }
    void setVoluntary(bool v) { voluntary_ = v; }
    void setNetworkProvider(bool v) { networkProvider_ = v; }
    bool isNetworkProvider() const { return networkProvider_; }
    void setSpecificUseOnly(bool v) { specificUseOnly_ = v; }

    // kestros::net::NetworkAgent (the stack's thread)
    std::string agentDomain() const override { return kDomain; }
    std::string agentType() const override { return agentTypeFor(connectionType_); }
    std::string agentDescription() const override;
    kestros::UUID agentUUID() const override;
    std::vector<uint8_t> copyAgentData() const override;
    kestros::net::AgentFlags agentFlags() const override;
    bool allowStartAgentForOptions(const kestros::net::AgentStartOptions& options) override;
    bool startAgentWithOptions(const kestros::net::AgentStartOptions& options) override;

private:
    const int32_t connectionType_;
    std::atomic<bool> active_{false};
    std::atomic<bool> userActivated_{false};
    std::atomic<bool> voluntary_{false};
    std::atomic<bool> networkProvider_{false};
    std::atomic<bool> specificUseOnly_{false};
    mutable std::mutex mutex_;
    kestros::UUID uuid_;
    std::weak_ptr<DataConnectionAgent> controller_;
};

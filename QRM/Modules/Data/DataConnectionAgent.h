#pragma once
// The network agent of one data connection and its registration with the network stack: the
// agent is registered while its connection is available or active (always, for the persistent
// Internet agent), attached to the connection's interface, and published active only once that
// interface can carry traffic through it. A failed stack call rebuilds agent and registration
// once. Everything runs on the owner's queue.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QRM/Modules/Data/DataConnectionAgentInterfaceObserver.h"
#include "QRM/Modules/Data/DataConnectionNetworkAgent.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/NetworkAgent.h"

class DataConnectionAgent final : public DataConnectionAgentInterfaceAvailabilityObserver,
                                  public std::enable_shared_from_this<DataConnectionAgent> {
public:
    static constexpr const char* kPolicySessionName = "FonikaServices";

    // Builds the agent (and registers it when persistent) on the caller's thread, which must be
    // the owner's queue or the owner's construction.
    static std::shared_ptr<DataConnectionAgent> create(int32_t connectionType, std::string logName,
                                                       kestros::dispatch::QueuePtr queue);
    ~DataConnectionAgent() override;

    void updateAgentState(bool active, bool available, const std::string& interfaceName);
    void handleStartFailure();
    std::string toString() const;
    // The stack's thread: moved to the owner's queue.
    void interfaceAvailabilityChanged(bool available) override;

    // The agent object's half of a start request (the stack's thread).
    bool startDataAgentWithOptions(const kestros::net::AgentStartOptions& options);

    std::shared_ptr<DataConnectionNetworkAgent> copyAgent() const;
    bool hasFailed() const { return failure_; }
    const std::string& getInterface() const { return interface_; }
    // Asks the privileged helper for diagnostic command `command` about processId; errors are
    // logged on "cmd" under name.
    static void runDiagnosticCommand(const std::string& name, uint8_t command, int32_t processId);
    // Clears the once-per-process socket-dump flag (also done by the singleton reset).
    static void resetFailureDumpForTests();
    bool isPolicySet() const { return policySet_; }

private:
    DataConnectionAgent(int32_t connectionType, std::string logName, kestros::dispatch::QueuePtr queue);
    fku::StaticLogger logger(const char* op) const;
    std::string uuidText() const;
    void initAgent();
    void updateAgentState(bool active, bool available, const std::string& interfaceName, bool giveUp);
    bool updatePersistentAgentAvailability(bool available);
    void setInterfaceName(const std::string& name);
    void setInterfaceAvailability(bool available);
    void updateAgent(bool giveUp);
    void setPolicy(bool enable);
    void handleFailure(bool giveUp);
    void recoverAgent();
    void releaseAgent();

    const int32_t connectionType_;
    const std::string logName_;
    const kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<kestros::net::AgentRegistration> registration_;
    // Read by the stack's thread in a start request, replaced on the queue by a recovery.
    mutable std::mutex agentMutex_;
    std::shared_ptr<DataConnectionNetworkAgent> agent_;
    bool available_ = false;
    bool failure_ = false;
    bool interfaceAvailable_ = false;
    std::string interface_;
    std::shared_ptr<kestros::net::PolicySession> policySession_;
    bool policySet_ = false;
    std::shared_ptr<DataConnectionAgentInterfaceObserver> interfaceObserver_;
};

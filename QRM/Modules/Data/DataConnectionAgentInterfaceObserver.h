#pragma once
// Tells an agent controller whether its interface can carry traffic through its agent: one path
// that only requires the interface, one that also requires the agent's domain and type; the
// verdict is true only while the first is satisfied and the second goes through the agent.
#include <memory>
#include <mutex>
#include <string>

#include "kestros/net/PathEvaluator.h"

class DataConnectionAgentInterfaceAvailabilityObserver {
public:
    virtual ~DataConnectionAgentInterfaceAvailabilityObserver() = default;
    // Any thread; the receiver moves the work to its own queue.
    virtual void interfaceAvailabilityChanged(bool available) = 0;
};

class DataConnectionAgentInterfaceObserver : public std::enable_shared_from_this<DataConnectionAgentInterfaceObserver> {
public:
    static std::shared_ptr<DataConnectionAgentInterfaceObserver> create(
        std::weak_ptr<DataConnectionAgentInterfaceAvailabilityObserver> observer, std::string domain, std::string agentType,
        std::string logName, std::string uuid);
    ~DataConnectionAgentInterfaceObserver();

    const std::string& getName() const { return logName_; }
    // Starts over on another interface: both verdicts false until the new paths say otherwise.
    void doUpdateInterface(const std::string& name);
    bool isAvailable() const;

private:
    DataConnectionAgentInterfaceObserver() = default;
    void observe(bool plainPath, const kestros::net::Path& path);
    void stop_locked();

    std::weak_ptr<DataConnectionAgentInterfaceAvailabilityObserver> observer_;
    std::string domain_;
    std::string agentType_;
    std::string logName_;
    std::string uuid_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<kestros::net::PathEvaluator> pathEvaluator_;
    std::shared_ptr<kestros::net::PathEvaluator> agentEvaluator_;
    bool pathAvailable_ = false;
    bool agentAvailable_ = false;
};

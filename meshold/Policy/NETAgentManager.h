#pragma once

// Follows the kernel's network-agent events: tells registered handlers (the client broker's
// connections) which agent changed, keeps the agent descriptions the connection library asks for,
// and forwards the library's requests to trigger an agent to the client process the path is
// evaluated for. Created once at start-up; lives for the process.
//
// Handlers, events and replies run on the main queue; the two library hooks run in path
// evaluation, on any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/plist/Value.h"
#include "meshold/Policy/NETAgentChange.h"

class NETAgentManagerDelegate {
public:
    virtual ~NETAgentManagerDelegate() = default;
    virtual void handleAgentChange(const std::shared_ptr<NETAgentChange>& change) = 0;
};

inline constexpr uint64_t kNETMessageTriggerAgent = 2200;

class NETAgentManager : public std::enable_shared_from_this<NETAgentManager> {
public:
    static std::shared_ptr<NETAgentManager> sharedAgentManager();

    // Held strongly, in registration order, duplicates allowed; unregister removes every one.
    void registerChangeHandler(const std::shared_ptr<NETAgentManagerDelegate>& handler);
    void unregisterChangeHandler(const std::shared_ptr<NETAgentManagerDelegate>& handler);
    // Every handler of a snapshot hears the change.
    void notifyHandlers(const std::shared_ptr<NETAgentChange>& change);

    // One kernel agent event as the watcher delivers it.
    void handleKernelEvent(size_t length, const uint8_t* message);
    // The library's hooks.
    kestros::plist::Value copyAgentDictionary(const kestros::UUID* agent);
    bool triggerAgent(const kestros::net::nw_path_t& path, const kestros::UUID& agent);

    // How the interface manager hears that agents were registered or moved between interfaces;
    // until set nobody does.
    static void setNotifyNetAgentsChanged(std::function<void()> notify);
    size_t cachedAgentCount() const;

    struct Private;
    explicit NETAgentManager(Private);

private:
    void init();
    // The cache the event handler and the description hook share; they hold it strongly.
    struct Mapping {
        mutable std::mutex m;
        std::map<std::string, kestros::plist::Value> agentMapping;  // upper-case UUID text
    };
    static void handleAgentEvent(Mapping& mapping, const std::weak_ptr<NETAgentManager>& manager, size_t length,
                                 const uint8_t* message);
    static kestros::plist::Value copyAgentDictionary(Mapping& mapping, const kestros::UUID* agent);
    std::shared_ptr<Mapping> mapping_ = std::make_shared<Mapping>();
    std::vector<std::shared_ptr<NETAgentManagerDelegate>> changeHandlers_;
};

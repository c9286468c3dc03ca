#pragma once

// Clients of the call services daemon in other processes: a connection to the call state
// controller service that keeps the proxy calls it was last sent, and one to the call
// capabilities service that keeps the last state. Callbacks run on the connection's queue.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallServices.h"

class DWXCallServicesConnection : public std::enable_shared_from_this<DWXCallServicesConnection> {
public:
    struct Update {
        std::vector<DWXProxyCall> calls;
        std::optional<DWXProxyCall> disconnected;
    };
    using UpdateHandler = std::function<void(const Update&)>;
    using NotificationHandler = std::function<void(const std::string& name, const std::string& identifier)>;

    static std::shared_ptr<DWXCallServicesConnection> create(UpdateHandler onUpdate = nullptr,
                                                             NotificationHandler onNotification = nullptr);
    ~DWXCallServicesConnection();

    // Asks for the calls and the call model state; done runs with the decoded calls.
    void requestInitialState(std::function<void(std::vector<DWXProxyCall>, kestros::plist::Value)> done);
    kestros::qpc::Proxy<DWXRingwardDaemonDelegate> daemon();
    std::vector<DWXProxyCall> currentCalls() const;
    std::vector<Update> updates() const;
    // The call model state the daemon last gave (initial state or change); null before any.
    kestros::plist::Value callModelState() const;
    const kestros::qpc::ObjectConnection::Ptr& connection() const { return connection_; }
    void invalidate();

    // Decodes an array of proxy-call dictionaries, skipping (and logging) records that do not decode.
    static std::vector<DWXProxyCall> decodeCalls(const kestros::plist::Value& calls);

    struct Receiver;
    void received(Update update);
    void receivedNotification(const std::string& name, const std::string& identifier);
    void receivedCallModelState(kestros::plist::Value state);

private:
    kestros::qpc::ObjectConnection::Ptr connection_;
    std::shared_ptr<Receiver> receiver_;
    UpdateHandler onUpdate_;
    NotificationHandler onNotification_;
    mutable std::mutex m_;
    std::vector<DWXProxyCall> calls_;
    std::vector<Update> updates_;
    kestros::plist::Value callModelState_;
};

class DWXCallCapabilitiesConnection : public std::enable_shared_from_this<DWXCallCapabilitiesConnection> {
public:
    using StateHandler = std::function<void(const DWXCallCapabilitiesState&)>;
    // onInterrupted runs on the connection's queue when the service went away (a restarted one
    // knows nothing of this client until it is called again).
    static std::shared_ptr<DWXCallCapabilitiesConnection> create(StateHandler onState = nullptr,
                                                                 std::function<void()> onInterrupted = nullptr);
    ~DWXCallCapabilitiesConnection();

    void callCapabilitiesState(std::function<void(DWXCallCapabilitiesState)> done);
    // Waits for the service's answer; nullopt when the service cannot be reached or the answer
    // does not decode. Never call it on the connection's queue.
    std::optional<DWXCallCapabilitiesState> callCapabilitiesStateAndWait();
    kestros::qpc::Proxy<DWXCallCapabilitiesQPCServer> server();
    std::vector<DWXCallCapabilitiesState> pushedStates() const;
    void invalidate();

    struct Receiver;
    void received(DWXCallCapabilitiesState state);

private:
    kestros::qpc::ObjectConnection::Ptr connection_;
    std::shared_ptr<Receiver> receiver_;
    StateHandler onState_;
    mutable std::mutex m_;
    std::vector<DWXCallCapabilitiesState> pushed_;
};

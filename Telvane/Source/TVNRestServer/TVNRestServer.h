#pragma once
// The daemon's property bus: named values, events, triggers and requests addressed by
// "/tvn/..." paths. Components connect their fku::RestModule over a private connection
// (createLocalConnection); diagnostic tools outside the daemon reach the same tree through an
// endpoint that only entitled clients are given. Code inside the daemon can also read and set
// nodes directly (queryInternalNode, setInternalNode).
//
// Threading: everything of the server (tree, listener, peers, internal queries, shutdown) runs on
// its serial queue "TVNRestServer".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/fku/QpcServerHelper.h"
#include "kestros/fku/RestResource.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/qpc/Api.h"
#include "Telvane/Source/Daemon/ShutdownMarker.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"

class TVNRestServer : public fku::SharedLoggable<TVNRestServer> {
public:
    using qpc_object_t = kestros::qpc::qpc_object_t;
    using qpc_connection_t = kestros::qpc::qpc_connection_t;
    using qpc_endpoint_t = kestros::qpc::qpc_endpoint_t;
    using ValueCallback = std::function<void(const qpc_object_t& value)>;

    static constexpr const char* kName = "TVNRestServer";
    // Forwards one message from a connection may make, so that forwarding resources cannot loop.
    static constexpr int kForwardBudget = 10;
    static constexpr const char* kPrefsNoBackupDomain = "com.quillon.telvane.device_specific_nobackup";
    static constexpr const char* kPrefsNoBackupPath = "/tvn/prefs-nb";
    static constexpr const char* kInternalPath = "/tvn/internal";

    // The process-wide server, created on first use (and registered with the service manager).
    static std::shared_ptr<TVNRestServer> instance();
    static void ensureInstance();
    // The server if it exists; never creates it.
    static std::shared_ptr<TVNRestServer> currentInstance();
    // A new in-process connection to the server's listener for a module's connect; QPC null when
    // no server exists yet (none is created).
    static qpc_connection_t createLocalConnection();

    // An endpoint of the listener; QPC null when the platform gave no listener.
    qpc_endpoint_t copyEndpoint() const;

    // Asynchronous; the callback runs on the server queue with what the resources replied (QPC
    // null when none did).
    void queryInternalNode(const std::string& path, ValueCallback callback);
    void setInternalNode(const std::string& path, const qpc_object_t& value, ValueCallback callback);

    // The service manager's adapter (ServiceManager::FullService<TVNRestServer>).
    std::vector<ShutdownStage> getShutdownStages() const { return {kQpcServices}; }
    void bootstrap(ServiceManager::Token token);
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens);

    // Server queue only.
    void start_sync();
    void stop_sync();
    bool isStarted_sync() const;
    const std::shared_ptr<fku::TreeRestResource>& getRoot_sync() const;

    // The name the log server shows for the server's logger "rest".
    std::string getTrackedLoggerName() const override { return kName; }

    // Empties the process-wide slot (test teardown does it too).
    static void resetInstanceForTests();

    ~TVNRestServer() override;

private:
    friend class RestResourceContextDelegater;

    TVNRestServer();
    static std::shared_ptr<TVNRestServer> create();

    void buildTree_sync();
    void handleNewConnection_sync(const qpc_connection_t& peer);
    void handlePeerEvent_sync(const qpc_connection_t& peer, const qpc_object_t& event);
    void handleMessage_sync(const qpc_connection_t& peer, const qpc_object_t& message);
    // Peers outside this process must hold the "internal" client entitlement, for every message.
    bool mayUseBus_sync(const qpc_connection_t& peer) const;
    qpc_object_t handleInternal_sync(const char* operation, const std::string& path, const qpc_object_t& value);

    fku::rest::QpcConnectorServer connector_;
    const qpc_connection_t listener_;
    bool started_ = false;
    std::shared_ptr<fku::TreeRestResource> root_;
    std::shared_ptr<fku::ConnectionRestResource> connections_;
    fku::StaticLogger moduleLogger_;
};

// A connection made from an endpoint; QPC null when the argument is no endpoint or the platform
// refuses.
kestros::qpc::qpc_connection_t connectionFromEndpoint(const kestros::qpc::qpc_object_t& endpoint);

// The text the bus logs for a message: every key but the value, whose type alone is shown, so
// that identifiers and numbers travelling on the bus stay out of the logs.
std::string describeRestMessageForLog(const kestros::qpc::qpc_object_t& message);
// "<type>" of a value.
std::string describeRestValueForLog(const kestros::qpc::qpc_object_t& value);

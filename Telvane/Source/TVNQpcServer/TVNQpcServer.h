#pragma once
// The daemon's one client-facing service, "com.quillon.telvane.qpc": it names and tracks every
// client connection, dispatches each request by name to the handler a request-handler unit
// registered, gates it by the client's entitlement, holds client assertions and fans events out.
//
// Threading: all state lives on the server queue "TVNQpcServer"; handlers and invalidation
// callbacks run one at a time on the callback queue "TVNQpcServer::callback".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/qpc/Api.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"

class TVNQpcServerEntitlementChecker;
class TVNQpcServerEntitlementsTracker;
class TVNQpcAssertionBase;
class AppStateMonitor;

// A process's application state as the application-state monitor keeps it.
enum AppState : int32_t {
    kUnknown = 0,
    kNoRestrictions = 1,
    kInBackgroundUnknownRestriction = 2,
    kInForegroundUnknownRestriction = 3,
    kInBackgroundRestricted = 4,
    kInForegroundRestricted = 5,
};

class TVNQpcServer : public fku::SharedLoggable<TVNQpcServer>,
                     public std::enable_shared_from_this<TVNQpcServer> {
public:
    using qpc_object_t = kestros::qpc::qpc_object_t;
    using qpc_connection_t = kestros::qpc::qpc_connection_t;

    // A plain handler never replies; a reply handler fills the reply the platform made from the
    // request (leaving it anything but a dictionary sends nothing).
    using Handler = std::function<void(const qpc_object_t& request)>;
    using ReplyHandler = std::function<void(const qpc_object_t& request, qpc_object_t& reply)>;
    using SetupFunction = std::function<void(TVNQpcServer& server)>;

    // One client process; shared by all its connections.
    struct ProcInfo {
        int32_t pid = 0;
        AppState appState = kUnknown;
        std::string procName = "(pending)";
        std::unique_ptr<TVNQpcServerEntitlementChecker> entitlements;
        // Pid version (process start) of the audit token: with pid it identifies the process, so
        // that a process that reuses a pid never shares an earlier process's record or rights.
        uint32_t pidVersion = 0;
        ~ProcInfo();
    };

    // One connection.
    struct ClientInfo {
        std::string name = "(pending)";
        std::shared_ptr<ProcInfo> proc;
        std::vector<int32_t> events;  // sorted ascending
        std::vector<std::function<void(const qpc_connection_t&)>> invalidationCallbacks;
    };

    // ---- life ----
    static std::shared_ptr<TVNQpcServer> create(bool launchOnDemand);
    static std::shared_ptr<TVNQpcServer> instance();  // empty when not running
    void start();

    // ---- registry (a unit's static initialiser hands its setup function over) ----
    static int registerHandlerSetup(int token, SetupFunction setup);
    static int registerHandler(int token, TVNQpcServer& server, const char* name, Handler handler,
                               int32_t entitlement);
    static int registerHandler(int token, TVNQpcServer& server, const char* name, ReplyHandler handler,
                               int32_t entitlement);
    void registerHandler_sync(const std::string& name, Handler handler, int32_t entitlement);
    void registerHandler_sync(const std::string& name, ReplyHandler handler, int32_t entitlement);

    // ---- services for other components ----
    static void execute(std::function<void()> block);
    static void addInvalidationCallback(const qpc_connection_t& connection,
                                        std::function<void(const qpc_connection_t&)> block);
    static std::string getClientName(const qpc_object_t& connection);
    static std::string getClientNameForMessage(const qpc_object_t& message);
    void closeAllConnections();

    // ---- client events (any queue; dropped when the server is not running) ----
    static void sendNotification(int32_t event, const qpc_object_t& dict, const qpc_object_t& additional);
    static void sendNotificationWithStrings(int32_t event, uint32_t argCount, const int64_t* args,
                                            const uint8_t uuid[16], const char* str1, const char* str2,
                                            const char* lstr, bool str1IsData, bool str2IsData,
                                            bool lstrIsData);
    static void sendNotificationWithAlternate(int32_t event, const qpc_object_t& dict,
                                              const qpc_object_t& additional,
                                              const qpc_object_t& publicAdditional);
    static void sendNotificationToClient(const qpc_connection_t& connection, int32_t event,
                                         const qpc_object_t& dict, const qpc_object_t& additional);
    // Server queue only.
    void sendEventToProcess_sync(const std::shared_ptr<ProcInfo>& proc, int32_t event, const qpc_object_t& dict);
    void sendEventToClients_sync(int32_t event, const qpc_object_t& dict, bool logAlways);
    void sendEventToMatchingClients_sync(int32_t event, const qpc_object_t& dict, bool logAlways,
                                         const std::function<bool(const ClientInfo&)>& filter);

    // ---- client assertions ----
    void addAssertion(const std::shared_ptr<TVNQpcAssertionBase>& assertion);
    void addClientAssertion(const std::string& name, const qpc_connection_t& connection,
                            const std::string& holderName);
    void removeClientAssertion(const std::string& name, const qpc_connection_t& connection);
    std::vector<std::string> getAssertionHolderNames(const std::string& name);

    // ---- further services ----
    // The same as instance(); never creates the server.
    static std::shared_ptr<TVNQpcServer> currentInstance();
    // Server queue only: visits every tracked connection in map order (the application-state
    // monitor cancels the connections of a suspended process through it).
    void forEachClient_sync(const std::function<void(const qpc_connection_t&, ClientInfo&)>& f);
    const kestros::dispatch::QueuePtr& getCallbackQueue() const { return callbackQueue_; }
    // An endpoint of the service listener (null when the service could not be created).
    qpc_object_t copyListenerEndpoint() const;
    bool isLaunchOnDemand() const { return launchOnDemand_; }

    // The server's own request units ("kWhois"; event registration and "kPing"); handed to
    // registerHandlerSetup by the server's static initialisation like any other unit.
    static void registerServerRequestHandlers(TVNQpcServer& server);
    static void registerNotificationRequestHandlers(TVNQpcServer& server);

    // Delivery rule of one event for one connection record.
    static bool clientWantsEvent(int32_t event, const ClientInfo& client);

    // Server queue: logs the handler counts and every client.
    void handleDumpState();
    // The shutdown service of stage kQpcServices.
    std::vector<ShutdownStage> getShutdownStages() const { return {kQpcServices}; }
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens);

    // Empties the process-wide slot (test teardown).
    static void resetInstanceForTests();

    ~TVNQpcServer() override;

private:
    struct HandlerEntry {
        Handler handler;
        int32_t entitlement = kQpcEntitlementNever;
    };
    struct ReplyHandlerEntry {
        ReplyHandler handler;
        int32_t entitlement = kQpcEntitlementNever;
    };
    // Connections are ordered by identity.
    struct ConnectionLess {
        bool operator()(const qpc_connection_t& a, const qpc_connection_t& b) const {
            return std::less<const void*>()(a.get(), b.get());
        }
    };
    using ClientMap = std::map<qpc_connection_t, ClientInfo, ConnectionLess>;

    explicit TVNQpcServer(bool launchOnDemand);
    void init_sync();
    void installHandlers_sync();
    void startListener_sync();

    void handleListenerEvent(const qpc_object_t& event);
    void handleNewConnection(const qpc_connection_t& connection);
    void handleConnectionEvent(const qpc_connection_t& connection, const qpc_object_t& event);
    void handleConnectionClosed(const qpc_connection_t& connection);
    void handleMessage(const qpc_object_t& message);
    void handleRequest(const std::string& prefix, const std::string& name, const qpc_object_t& message,
                       const Handler& handler, bool granted, int32_t entitlement);
    void handleRequestWithReply(const std::string& prefix, const std::string& name, const qpc_object_t& message,
                                qpc_object_t reply, const qpc_connection_t& connection,
                                const ReplyHandler& handler, bool granted, int32_t entitlement);
    std::string makeLogPrefix_sync(const qpc_connection_t& connection) const;
    void handleWhois(const qpc_object_t& message);
    void closeAllConnections_sync();

    // Events (server queue).
    void registerClientForEvent(const qpc_connection_t& connection, int32_t event);
    void unregisterClientForEvent(const qpc_connection_t& connection, int32_t event);
    void fanOutEvent(int32_t event, const qpc_object_t& dict);
    void sendAlternate_sync(int32_t event, const qpc_object_t& dict);

    // Assertions (server queue).
    void removeConnectionFromAssertions_sync(const qpc_connection_t& connection);

    fku::StaticLogger eventLogger_;
    kestros::dispatch::QueuePtr callbackQueue_;
    fku::StaticLogger requestLogger_;
    qpc_connection_t listener_;
    const bool launchOnDemand_;
    const bool verboseLogging_;
    std::map<std::string, HandlerEntry> handlers_;
    std::map<std::string, ReplyHandlerEntry> replyHandlers_;
    ClientMap clients_;
    std::map<std::string, std::shared_ptr<TVNQpcAssertionBase>> assertions_;
    std::shared_ptr<TVNQpcServerEntitlementsTracker> tracker_;
    std::shared_ptr<AppStateMonitor> appStateMonitor_;
    bool started_ = false;
};

#pragma once

// The broker of one client process of the daemon's service: it owns the peer connection, reads
// the "type" of each request, runs it or hands it to one of the process's endpoints, builds the
// replies, keeps the endpoints by id and counts the work that keeps the process's session. A
// class-wide set of all brokers lets other parts of the daemon find the broker of a process.
// Everything runs on the daemon's main queue.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Relay/NETPipenelRegistry.h"

class NETHelperEndpoint;
class NETPandrel;
class NETPipenel;
class NETPipenelClient;


// The notice of request 22, read once where it arrives. A value of the wrong type is noted and
// counts as absent.
struct NETCellBlockedNotice {
    kestros::qpc::qpc_object_t pid;     // uint64
    kestros::qpc::qpc_object_t uuid;    // UUID
    kestros::qpc::qpc_object_t bundle;  // string
    bool invalidPid = false;
    bool invalidUUID = false;
    bool invalidBundle = false;

    static NETCellBlockedNotice from(const kestros::qpc::qpc_object_t& request);
    bool empty() const { return !pid && !uuid && !bundle; }
};

// The envelope of every request: its type and the endpoint it names (0 for none).
struct NETRequestEnvelope {
    uint64_t type = 0;
    uint64_t endpointID = 0;
    static NETRequestEnvelope from(const kestros::qpc::qpc_object_t& request);
};

// Request 200: the interface (0 when missing or not a 32-bit index) and whether opportunistic use is to be turned off.
struct NETOpportunisticRequest {
    int64_t ifindex = 0;
    bool disable = false;
    static NETOpportunisticRequest from(const kestros::qpc::qpc_object_t& request);
};

// Request 99: the key (none when missing or not a string), the value (none deletes the key) and
// the settings-file prefix (none for the daemon's own file).
struct NETModifySettingsRequest {
    std::optional<std::string> key;
    kestros::qpc::qpc_object_t value;
    std::optional<std::string> filePrefix;
    static NETModifySettingsRequest from(const kestros::qpc::qpc_object_t& request);
};

// Request 28: the pool's name and limit, each none when missing or of another type.
struct NETPoolLimitRequest {
    std::optional<std::string> name;
    std::optional<int64_t> limit;
    static NETPoolLimitRequest from(const kestros::qpc::qpc_object_t& request);
};

// Requests 11, 12, 26 and 400: the interface (0 when missing or not a 32-bit index) and the
// expensive flag.
struct NETInterfaceRequest {
    uint32_t ifindex = 0;
    bool expensive = false;
    static NETInterfaceRequest from(const kestros::qpc::qpc_object_t& request);
};

// Requests 6, 33 and 34: the typed values that describe the endpoint to create. A value of another
// type is none.
struct NETStartRequest {
    uint64_t endpointID = 0;
    kestros::qpc::qpc_object_t networkEndpoint;           // dictionary
    kestros::qpc::qpc_object_t parameters;                // dictionary
    kestros::qpc::qpc_object_t pathResult;                // dictionary
    kestros::qpc::qpc_object_t state;                     // dictionary
    kestros::qpc::qpc_object_t networkDescriptionArray;   // array
    kestros::qpc::qpc_object_t bootstrapPort;             // send right
    uint64_t time = 0;
    static NETStartRequest from(const kestros::qpc::qpc_object_t& request);
};

class NETClient : public std::enable_shared_from_this<NETClient>, public NETPandrelClient, public NETPipenelTap {
public:
    // Request and reply types of the service that the broker itself knows.
    static constexpr uint64_t kRequestRemoveEndpoint = 5;
    static constexpr uint64_t kRequestConnectionStart = 6;
    static constexpr uint64_t kRequestWatchFallback = 8;
    static constexpr uint64_t kRequestIsCellular = 11;
    static constexpr uint64_t kRequestSetPersistentInterface = 12;
    static constexpr uint64_t kRequestAddWatcher = 14;
    static constexpr uint64_t kRequestObserveCellularBlocked = 21;
    static constexpr uint64_t kRequestNotifyCellularBlocked = 22;
    static constexpr uint64_t kRequestIsExpensive = 26;
    static constexpr uint64_t kRequestAddPandrelTester = 27;
    static constexpr uint64_t kRequestSetPoolLimit = 28;
    static constexpr uint64_t kRequestCopyPandrel = 29;
    static constexpr uint64_t kRequestPathEvaluationStart = 33;
    static constexpr uint64_t kRequestMonitorStart = 34;
    static constexpr uint64_t kRequestObserveCellularFailed = 35;
    static constexpr uint64_t kRequestGetMesholdInfo = 98;
    static constexpr uint64_t kRequestModifySettings = 99;
    static constexpr uint64_t kRequestSettings = 100;
    static constexpr uint64_t kRequestOpportunisticDisable = 200;
    static constexpr uint64_t kRequestSetExpensive = 400;
    static constexpr uint64_t kRequestVerifyPeerCertificate = 500;
    static constexpr uint64_t kRequestCheckout = 20001;
    static constexpr uint64_t kRequestUserEventAgentCheckIn = 40000;
    static constexpr uint64_t kRequestUserEventAgentMap = 40001;
    static constexpr uint64_t kRequestUserEventAgentUnmap = 40002;
    static constexpr uint64_t kRequestFetchCCPTap = 50010;
    static constexpr uint64_t kRequestCheckClientIsFirstParty = 50011;
    static constexpr uint64_t kRequestCheckFallbackDenied = 50012;
    static constexpr uint64_t kMessageSettings = 100;
    static constexpr uint64_t kReplyOpportunistic = 201;
    static constexpr uint64_t kReplyCompletion = 10000;
    static constexpr uint64_t kReplyConnectionStarted = 10001;

    // The entitlements the broker checks itself.
    static constexpr const char* kEntitlementPersistentInterface = "com.quillon.meshold.persistent_interface";
    static constexpr const char* kEntitlementNotifyCellularBlocked = "com.quillon.meshold.cellular_blocked.notify";
    static constexpr const char* kEntitlementConfigurePool = "com.quillon.meshold.configure_connection_pool";
    static constexpr const char* kEntitlementModifySettings = "com.quillon.meshold.modify_settings";
    static constexpr const char* kEntitlementDisableOpportunistic = "com.quillon.meshold.disable_opportunistic";
    static constexpr const char* kEntitlementSetExpensive = "com.quillon.meshold.set_expensive";
    static constexpr const char* kEntitlementPipenelTest = "com.quillon.meshold.pipenel_test";
    // Checking in as the user event agent (40000), which then launches clients by their tokens.
    static constexpr const char* kEntitlementUserEventAgent = "com.quillon.meshold.user_event_agent";
    static constexpr const char* kEntitlementDarkWake = "com.quillon.private.dark-wake-network-reachability";

    // Sizes of the fallback deny lists.
    static constexpr size_t kFallbackDeniedBundleCount = 56;
    static constexpr size_t kFallbackDeniedPrefixCount = 7;

    // ---- class operations ----
    // A new peer of the daemon's listener: makes its broker and adds it to the set of brokers.
    static void handleNew(const kestros::qpc::qpc_connection_t& connection);
    // Calls block for each broker until it answers true.
    static void forEach(const std::function<bool(const std::shared_ptr<NETClient>&)>& block);
    static std::shared_ptr<NETClient> clientForPID(int32_t pid);
    // The broker of the user event agent, or null.
    static std::shared_ptr<NETClient> userEventAgentClient();
    static void setUserEventAgentClient(const std::shared_ptr<NETClient>& client);
    // The bundle identifier of the peer of connection as the platform resolves it; without a
    // connection, of the process pid (another broker's, or from its executable).
    static std::optional<std::string> copyBundleForQPCConnection(const kestros::qpc::qpc_connection_t& connection,
                                                                 int32_t pid);
    // "-- Clients -- ..." with every broker that has endpoints.
    static std::string getClientDump();
    // The fallback deny lists, compared without regard to letter case.
    static bool isBundleIDBlacklistedForFallback(const std::string& bundle);
    static bool isBundleIDPrefixBlacklistedForFallback(const std::string& bundle);
    // The queue the certificate evaluations of request 500 run on.
    static kestros::dispatch::QueuePtr getTrustEvaluationQueue();
    // Installs how the daemon's other areas reach the brokers and their connections: new peers of
    // the listener, client transactions, suspension, connection re-evaluation, the opportunistic
    // restore at stop, and the multipath-cache and Wi-Fi sections at the end of the information
    // text. Once at start-up, before the listener and after the areas whose sections come first.
    static void installCoreHooks();
    // Tests: forgets every broker.
    static void resetForTesting();

    ~NETClient() override;
    NETClient(const NETClient&) = delete;
    NETClient& operator=(const NETClient&) = delete;

    // ---- fields ----
    int32_t pid() const { return pid_; }
    // The process's short command name, which the process chooses itself: for log lines only.
    const std::string& name() const { return name_; }
    // The installed program the process runs, as the platform identified it from its executable;
    // empty when it could not be identified. What the on-demand jobs and tokens go by.
    const std::string& program() const { return program_; }
    const std::optional<std::string>& xname() const { return xname_; }
    const std::optional<kestros::UUID>& uuid() const { return uuid_; }
    const std::optional<std::string>& bundle() const { return bundle_; }
    // "NETClient name.pid"
    std::string description() const;
    kestros::qpc::qpc_connection_t connection() const { return connection_; }
    const kestros::qpc::AuditToken& auditToken() const { return auditToken_; }
    // The send right of the first start request that carried one; null when none came.
    kestros::qpc::qpc_object_t bootstrap() const { return bootstrap_; }
    std::shared_ptr<kestros::dispatch::TimerSource> idleTimer() const { return idleTimer_; }
    uint64_t transactionCount() const { return transactionCount_; }
    int64_t lastRequestTime() const { return lastRequestTime_; }
    bool isSuspended() const { return suspended_; }
    void setSuspended(bool suspended);
    bool watchingFallback() const { return watchingFallback_; }
    void setWatchingFallback(bool watch);
    uint32_t fallbackConnectionCount() const { return fallbackConnectionCount_; }
    void setFallbackConnectionCount(uint32_t count);
    int32_t pendingFallbackActivityNotification() const { return pendingFallbackActivityNotification_; }

    kestros::qpc::qpc_object_t copyEntitlement(const char* name) const;
    // True only for an entitlement that is a boolean true.
    bool hasEntitlement(const char* name) const;

    // ---- sending ----
    // With a handler the reply (or an error object) reaches it on the main queue; with no
    // connection or no message the handler gets the connection-invalid error there.
    void sendMessageReplyHandler(const kestros::qpc::qpc_object_t& message, kestros::qpc::qpc_handler_t replyHandler);
    void sendMessage(const kestros::qpc::qpc_object_t& message);
    // A type-10001 message with a positive delay (ns) goes out that much later; others at once.
    void sendMessageWithDelay(const kestros::qpc::qpc_object_t& message, int64_t delay);
    // Reply type 10000, with "error" when it is not 0.
    void respondToRequestWithError(const kestros::qpc::qpc_object_t& request, uint64_t error);
    // Reply of that type, with "ifindex" when it is not 0, sent by sendMessageWithDelay.
    void respondToRequestResponseIfindexDelay(const kestros::qpc::qpc_object_t& request, uint64_t response,
                                              uint32_t ifindex, int64_t delay);
    // Every key of dictionary copied into the reply.
    void respondToRequestWithDictionary(const kestros::qpc::qpc_object_t& request,
                                        const kestros::qpc::qpc_object_t& dictionary);

    // ---- endpoints and work ----
    std::shared_ptr<NETHelperEndpoint> endpointForID(uint64_t endpointID) const;
    void addEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    void removeEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    std::vector<std::shared_ptr<NETHelperEndpoint>> endpoints() const { return endpoints_; }

    // Work that keeps the client's session: endpoints, watching fallback, an open relay tap,
    // being the user event agent, and each interface on which it has opportunistic use turned off.
    void transactionBegin();
    void transactionEnd();

    // "name.pid, suspended.../bundle/uuid/transactions/seconds since the last request"
    std::string privateDescription() const;

    void handleRequest(const kestros::qpc::qpc_object_t& request);
    // The peer went away or the connection was cancelled.
    void handleRemove();

    // ---- endpoint creation ----
    void handleConnectionStart(const kestros::qpc::qpc_object_t& request);
    void handlePathEvaluationStart(const kestros::qpc::qpc_object_t& request);
    void handleMonitorStart(const kestros::qpc::qpc_object_t& request);

    // ---- short requests ----
    void handleIsCellular(const kestros::qpc::qpc_object_t& request);
    void handleSetPersistentInterface(const kestros::qpc::qpc_object_t& request);
    void handleNotifyCellBlocked(const kestros::qpc::qpc_object_t& request);
    void handleIsExpensive(const kestros::qpc::qpc_object_t& request);
    void handleSetPoolLimit(const kestros::qpc::qpc_object_t& request);
    void handleGetMesholdInfoRequest(const kestros::qpc::qpc_object_t& request);
    void handleModifySettingsRequest(const kestros::qpc::qpc_object_t& request);
    // Message 100 with the whole settings dictionary and its hash.
    void sendSettings();
    void handleOpportunisticDisable(const kestros::qpc::qpc_object_t& request);
    void handleSetExpensive(const kestros::qpc::qpc_object_t& request);
    void handleCheckClientIsFirstParty(const kestros::qpc::qpc_object_t& request);
    void handleCheckFallbackIsBlacklistedByBundleID(const kestros::qpc::qpc_object_t& request);

    // ---- requests whose work lives with the watchers, testers, trust, jobs and relay ----
    // Request 14: a connection-event watcher endpoint; false when none was created.
    bool addWatcherForEndpointID(uint64_t endpointID);
    // Request 27: an endpoint-list test endpoint; false when none was created.
    bool addPandrelTesterForEndpointID(uint64_t endpointID);
    // Request 500.
    void handleMessageVerifyPeerCertificateAndCopyPublicKey(const kestros::qpc::qpc_object_t& request);
    // Requests 20001 and 40000-40002.
    void handleCheckout(const kestros::qpc::qpc_object_t& request);
    void handleUserEventAgentCheckIn(const kestros::qpc::qpc_object_t& request);
    void handleUserEventAgentMap(const kestros::qpc::qpc_object_t& request);
    void handleUserEventAgentUnmap(const kestros::qpc::qpc_object_t& request);
    // Requests 29 and 50010.
    void handleCopyPandrel(const kestros::qpc::qpc_object_t& request);
    void handleFetchCCPTap(const kestros::qpc::qpc_object_t& request);

    // ---- sleep assertions and power nap ----
    void addSleepAssertEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    void removeSleepAssertEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    void enableSleepAssert();
    void disableSleepAssertForced(bool forced);
    // The id of the new assertion of that type; 0 on failure.
    uint32_t createSleepAssertionOfType(const char* assertionType);
    void reschedulePowerNapForEligibleEndpoints();
    // "com.quillon.meshold.powernap.<name>"
    std::string getPowerNapQPCActivityID() const;
    // Withdraws this client's power-nap activity from the power manager (its process went away).
    void cancelPowerNapActivity();
    const std::set<std::shared_ptr<NETHelperEndpoint>>* sleepAssertEndpoints() const {
        return sleepAssertEndpoints_ ? &*sleepAssertEndpoints_ : nullptr;
    }
    bool hasPowerNapEntitlement() const { return hasPowerNapEntitlement_; }
    bool powerNapScheduled() const { return powerNapScheduled_; }

    // ---- endpoint list and relay tap ----
    void didReceivePandrel(const std::shared_ptr<NETPandrel>& pandrel) override;
    // Stops receiving endpoint lists (the client went away).
    void unregisterFromPandrel();
    // The relay tap: the relay calls these for every registered tap.
    void handlePipenelNewState(NETPipenel& pipenel, uint8_t newState) override;
    void handlePipenelInboundHeader(NETPipenel& pipenel, const kestros::dispatch::Data& header,
                                    const kestros::dispatch::Data* payload, NETPipenelClient* to) override;
    void handlePipenelOutboundMessage(NETPipenel& pipenel, const kestros::dispatch::Data& message,
                                      NETPipenelClient* from) override;
    void handlePipenelClientAdded(NETPipenel& pipenel, NETPipenelClient& client) override;
    void handlePipenelClientRemoved(NETPipenel& pipenel, NETPipenelClient& client) override;
    void handlePipenelClientAddedOrRemovedMessage(NETPipenel& pipenel, NETPipenelClient& client, uint8_t message);
    // One datagram of count pieces on the tap.
    void pipenelTapTx(const iovec* pieces, int count);
    void handleTapClose();
    int32_t ccpTapFd() const { return ccpTapFd_; }
    // Registered with the endpoint-list service (by its first list request, until removal).
    bool pandrelClient() const { return pandrelClient_; }

private:
    explicit NETClient(const kestros::qpc::qpc_connection_t& connection);
    void start();
    void handleObserverRequest(const kestros::qpc::qpc_object_t& request, bool failedKind);
    void armIdleTimer(bool never);
    // Keeps the first "bootstrap_port" of a start request.
    void takeBootstrap(const NETStartRequest& start);

    // The connection endpoint of request 6 (null when none was created); the job hand-back of a
    // launch-on-demand connection when the parameters name one.
    std::shared_ptr<NETHelperEndpoint> createClientConnection(const NETStartRequest& start);
    // Seams of the endpoint classes that other areas build: null when none was created.
    std::shared_ptr<NETHelperEndpoint> createPathEvaluationHelper(const NETStartRequest& start);
    std::shared_ptr<NETHelperEndpoint> createMonitorHelper(const NETStartRequest& start);

    int32_t pid_ = -1;
    std::optional<std::string> xname_;
    std::string name_;  // xname or empty
    std::string program_;
    std::optional<kestros::UUID> uuid_;
    std::optional<std::string> bundle_;
    kestros::qpc::qpc_connection_t connection_;
    std::vector<std::shared_ptr<NETHelperEndpoint>> endpoints_;
    bool endpointsRemoved_ = false;  // the set is none after removal
    // Only when the daemon lets idle clients go.
    std::shared_ptr<kestros::dispatch::TimerSource> idleTimer_;
    uint64_t transactionCount_ = 0;
    int64_t lastRequestTime_ = 0;  // wall clock, ns since 1970
    bool suspended_ = false;
    bool watchingFallback_ = false;
    uint32_t fallbackConnectionCount_ = 0;
    int32_t pendingFallbackActivityNotification_ = 0;
    kestros::qpc::qpc_object_t bootstrap_;
    kestros::qpc::AuditToken auditToken_{};
    bool processTransaction_ = false;

    // Sleep assertions and power nap.
    std::optional<std::set<std::shared_ptr<NETHelperEndpoint>>> sleepAssertEndpoints_;
    std::optional<std::set<std::shared_ptr<NETHelperEndpoint>>> darkWakeAssertEndpoints_;
    uint32_t powerAssertion_ = 0;
    uint32_t darkWakePowerAssertion_ = 0;
    bool hasPowerNapEntitlement_ = false;
    bool powerNapScheduled_ = false;
    int32_t pendingPowerNapSchedule_ = 0;

    // Endpoint list and relay tap.
    std::shared_ptr<NETPandrel> pandrel_;
    std::optional<std::vector<kestros::qpc::qpc_object_t>> pandrelWaiting_;
    bool pandrelClient_ = false;
    int32_t ccpTapFd_ = -1;
};

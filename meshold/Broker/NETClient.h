#pragma once

// The broker of one client process of the daemon's service: it owns the peer connection, reads
// the "type" of each request, runs it or hands it to one of the process's endpoints, builds the
// replies, keeps the endpoints by id and counts the work that keeps the process's session. A
// class-wide set of all brokers lets other parts of the daemon find the broker of a process.
// Everything runs on the daemon's main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Source.h"
#include "kestros/qpc/Api.h"

class NETHelperEndpoint;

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

class NETClient : public std::enable_shared_from_this<NETClient> {
public:
    // Request and reply types of the service that the broker itself knows.
    static constexpr uint64_t kRequestRemoveEndpoint = 5;
    static constexpr uint64_t kRequestObserveCellularBlocked = 21;
    static constexpr uint64_t kRequestNotifyCellularBlocked = 22;
    static constexpr uint64_t kRequestObserveCellularFailed = 35;
    static constexpr uint64_t kRequestModifySettings = 99;
    static constexpr uint64_t kRequestSettings = 100;
    static constexpr uint64_t kRequestOpportunisticDisable = 200;
    static constexpr uint64_t kMessageSettings = 100;
    static constexpr uint64_t kReplyCompletion = 10000;
    static constexpr uint64_t kReplyOpportunistic = 201;

    // A new peer of the daemon's listener: makes its broker and adds it to the set of brokers.
    static void handleNew(const kestros::qpc::qpc_connection_t& connection);
    // Calls block for each broker until it answers true.
    static void forEach(const std::function<bool(const std::shared_ptr<NETClient>&)>& block);
    static std::shared_ptr<NETClient> clientForPID(int32_t pid);
    // "-- Clients -- ..." with every broker that has endpoints.
    static std::string getClientDump();
    // Installs how the daemon's other areas reach the brokers and their connections: new peers of
    // the listener, client transactions, suspension, connection re-evaluation, the opportunistic
    // restore at stop, and the multipath-cache and Wi-Fi sections at the end of the information
    // text. Once at start-up, before the listener and after the areas whose sections come first.
    static void installCoreHooks();
    // Tests: forgets every broker.
    static void resetForTesting();

    ~NETClient();
    NETClient(const NETClient&) = delete;
    NETClient& operator=(const NETClient&) = delete;

    int32_t pid() const { return pid_; }
    // The process's short command name; empty when it could not be read.
    const std::string& name() const { return name_; }
    std::string description() const;
    kestros::qpc::qpc_connection_t connection() const { return connection_; }
    bool isSuspended() const { return suspended_; }
    void setSuspended(bool suspended);
    uint64_t transactionCount() const { return transactionCount_; }

    kestros::qpc::qpc_object_t copyEntitlement(const char* name) const;
    // True only for an entitlement that is a boolean true.
    bool hasEntitlement(const char* name) const;

    // With a handler the reply (or an error object) reaches it on the main queue; with no
    // connection or no message the handler gets the connection-invalid error there.
    void sendMessageReplyHandler(const kestros::qpc::qpc_object_t& message, kestros::qpc::qpc_handler_t replyHandler);
    void sendMessage(const kestros::qpc::qpc_object_t& message);
    // Reply type 10000, with "error" when it is not 0.
    void respondToRequestWithError(const kestros::qpc::qpc_object_t& request, uint64_t error);
    // Every key of dictionary copied into the reply.
    void respondToRequestWithDictionary(const kestros::qpc::qpc_object_t& request,
                                        const kestros::qpc::qpc_object_t& dictionary);

    std::shared_ptr<NETHelperEndpoint> endpointForID(uint64_t endpointID) const;
    void addEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    void removeEndpoint(const std::shared_ptr<NETHelperEndpoint>& endpoint);
    std::vector<std::shared_ptr<NETHelperEndpoint>> endpoints() const { return endpoints_; }

    // Work that keeps the client's session: endpoints, and each interface on which it has
    // opportunistic use turned off.
    void transactionBegin();
    void transactionEnd();

    // Message 100 with the whole settings dictionary and its hash.
    void sendSettings();
    void handleModifySettingsRequest(const kestros::qpc::qpc_object_t& request);
    // "name.pid, suspended/bundle/uuid/transactions/seconds since the last request"
    std::string privateDescription() const;

    void handleRequest(const kestros::qpc::qpc_object_t& request);
    // The peer went away or the connection was cancelled.
    void handleRemove();

private:
    explicit NETClient(const kestros::qpc::qpc_connection_t& connection);
    void start();
    void handleObserverRequest(const kestros::qpc::qpc_object_t& request, bool failedKind);
    void handleNotifyCellBlocked(const kestros::qpc::qpc_object_t& request);
    void handleOpportunisticDisable(const kestros::qpc::qpc_object_t& request);
    void armIdleTimer(bool never);

    kestros::qpc::qpc_connection_t connection_;
    int32_t pid_ = -1;
    std::string name_;
    std::vector<std::shared_ptr<NETHelperEndpoint>> endpoints_;
    uint64_t transactionCount_ = 0;
    int64_t lastRequestTime_ = 0;  // wall clock, ns since 1970
    bool suspended_ = false;
    bool processTransaction_ = false;
    // Only when the daemon lets idle clients go.
    std::shared_ptr<kestros::dispatch::TimerSource> idleTimer_;
};

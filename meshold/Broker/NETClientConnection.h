#pragma once

// A client process's network connection as the daemon looks after it: the daemon evaluates the
// path for the connection's destination and parameters, tells the client which path it may use,
// follows changes of network state, and takes the client's reports about the connection. One
// object per connection, an endpoint of the client's broker, identified by its endpoint id.
// The class also keeps the list of live connections with its counters, and the coalesced
// re-evaluation that the daemon's change sources ask for. Main queue only; no field is locked.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "kestros/base/UUID.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/AddressEndpoint.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Cellular/NETCellularFallbackWatcherDelegate.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Policy/NETDataProtectionManager.h"
#include "meshold/Power/NETPowerManagerDelegate.h"

class NETAgentChange;
class NETConnectionPool;
class NETOnDemandJob;
class NETPipenelClient;
namespace kestros::net {
class ClientPathEvaluator;
class NWInterface;
}  // namespace kestros::net

class NETClientConnection : public NETHelperEndpoint,
                            public NETProxyLookupDelegate,
                            public NETBriselGateDelegate,
                            public NETAgentManagerDelegate,
                            public NETDataProtectionManagerDelegate,
                            public NETPowerManagerDelegate,
                            public NETQualityManagerDelegate,
                            public NETCellularFallbackWatcherDelegate {
public:
    using UUIDSet = std::set<kestros::UUID>;
    using TimerPtr = std::shared_ptr<kestros::dispatch::TimerSource>;

    // Delay of the re-evaluation that handleChange schedules.
    static constexpr int64_t kChangeDelayMilliseconds = 200;
    // Path update sent to the client.
    static constexpr uint64_t kMessagePathUpdate = 2100;
    // Answers to a request that waits for voluntary agents.
    static constexpr uint64_t kResponseRetry = 10001;
    static constexpr uint64_t kResponseGiveUp = 10002;
    static constexpr uint64_t kResponseRestart = 10003;
    // Client messages the connection handles.
    static constexpr uint64_t kMessageDNSFailHost = 1;
    static constexpr uint64_t kMessageDNSFailService = 2;
    static constexpr uint64_t kMessageConnectFail = 3;
    static constexpr uint64_t kMessageConnectReport = 9;
    static constexpr uint64_t kMessageUpdate = 17;
    static constexpr uint64_t kMessageMPTCPFailureReport = 19;
    static constexpr uint64_t kMessageMPTCPStatsReport = 20;
    static constexpr uint64_t kMessageDestinationFallback = 24;
    static constexpr uint64_t kMessageMPTCPResuming = 30;
    static constexpr uint64_t kMessageMPTCPToTCPFallback = 31;
    static constexpr uint64_t kMessageConnectionRetry = 32;
    static constexpr uint64_t kMessageConnectionStatsReport = 40;
    static constexpr uint64_t kMessageWatchNetworkEvents = 45;
    static constexpr uint64_t kMessagePipenelFd = 700;

    // The counters fetchAndResetMesholdConnectionStats reports, in this order.
    struct ConnectionStats {
        uint64_t created = 0;
        uint64_t connected = 0;
        uint64_t fellBack = 0;
    };

    // ---- creation and set-up ----

    // Null when the base refuses the client or id, the parameters or endpoint is null, the
    // launch-on-demand check-in fails, a relay endpoint's parameters conflict or its relay client
    // does not start. The state is accepted and not used. On success the caller adds the
    // connection to the client and evaluates it.
    static std::shared_ptr<NETClientConnection> initWithParameters(const kestros::net::nw_parameters_t& parameters,
                                                                   const kestros::net::nw_endpoint_t& endpoint,
                                                                   const kestros::net::nw_path_t& path,
                                                                   const kestros::qpc::qpc_object_t& state,
                                                                   const std::shared_ptr<NETClient>& client,
                                                                   uint64_t endpointID, uint64_t start);
    ~NETClientConnection() override;

    // Clears, in place, what the client is not entitled to set; returns the same object.
    kestros::net::nw_parameters_t scrubParametersForEntitlements(const kestros::net::nw_parameters_t& parameters);
    // A non-null endpoint dictionary replaces networkEndpoint; the parameters always replace.
    void filloutNetworkObjectsWithEndpointDictionary(const kestros::qpc::qpc_object_t& endpointDictionary,
                                                     const kestros::qpc::qpc_object_t& parametersDictionary);

    // ---- client messages and lifecycle ----

    void handleMessage(const kestros::qpc::qpc_object_t& request, uint64_t type) override;
    void destroy(bool clientRemoved) override;
    void resume() override;
    void switchToClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
    void resetProxyLookup(bool update);
    bool needsLaunchOnDemand() const;

    // Client reports (defined with the report handling).
    void handleDNSFail(const std::optional<std::string>& name, const kestros::qpc::qpc_object_t& request);
    void handleConnectFail(const kestros::qpc::qpc_object_t& request);
    void handleConnectReport(const kestros::qpc::qpc_object_t& request);
    void handleUpdate(const kestros::qpc::qpc_object_t& request);
    void handleMPTCPFailureReport(const kestros::qpc::qpc_object_t& request);
    void handleMPTCPStatsReport(const kestros::qpc::qpc_object_t& request);
    void handleDestinationFallback(const kestros::qpc::qpc_object_t& request);
    void handleMPTCPResuming(const kestros::qpc::qpc_object_t& request);
    void handleMPTCPToTCPFallback(const kestros::qpc::qpc_object_t& request);
    void handleConnectionRetry(const kestros::qpc::qpc_object_t& request);
    void handleConnectionStatsReport(const kestros::qpc::qpc_object_t& request);
    void handleWatchNetworkEvents(const kestros::qpc::qpc_object_t& request);
    // The relay client's descriptor for the client process; filled in with the local relay client.
    void handleMessageForPipenelFd(const kestros::qpc::qpc_object_t& request);

    // ---- identity ----

    std::string effectiveBundleID();
    // The destination's DNS name (or an address endpoint's text); sets isDNS.
    std::optional<std::string> dnsName();
    // The signature (data) of the network used on that interface, or null.
    kestros::qpc::qpc_object_t networkSignatureForInterface(uint32_t interfaceIndex);
    std::string description() const override;

    int32_t pid() const;
    uint64_t cid() const { return eid(); }
    std::string name() const;
    int64_t poolPriority() const;
    uint64_t helperClientID() const override { return eid(); }
    int32_t helperClientPID() const override { return pid(); }

    // ---- class operations ----

    // Copies created, connected and fallen-back counts into report (three words) and zeroes
    // them; false (nothing changes) for a null report.
    static bool fetchAndResetMesholdConnectionStats(uint64_t* report);
    // One coalesced re-evaluation of every connection 200 ms after the first call of a burst;
    // nothing before the first connection was created.
    static void handleChange(const char* caller, int line);
    // Calls block for each live connection in list order; a block returning bool stops at true.
    template <class Block>
    static void forEach(Block&& block) {
        forEachUntil([&](const std::shared_ptr<NETClientConnection>& connection) {
            if constexpr (std::is_same_v<std::invoke_result_t<Block&, const std::shared_ptr<NETClientConnection>&>,
                                         bool>) {
                return block(connection);
            } else {
                block(connection);
                return false;
            }
        });
    }
    static void forEachUntil(const std::function<bool(const std::shared_ptr<NETClientConnection>&)>& block);
    static size_t count();
    // The connect-report handling counts an established connection and a fallback to cellular.
    static void countConnection(bool connected, bool fallback);
    // Creation counts each connection it made.
    static void countCreated();
    // Tests: forgets the list, the counters and the pending re-evaluation.
    static void resetForTesting();

    // ---- path evaluation ----

    void evaluate() override;
    void evaluatePath();
    void evaluateNetworkPath();
    void evaluatePathMultipath();
    void evaluateZigmor46();
    void evaluatePathConnectionPool();
    void evaluateConnectedPath();
    void evaluateEstablishedMultipath();
    void evaluatePipenelConnected() {}
    // A new array of the interface details usable by the established multipath connection; null
    // unless it is multipath-capable.
    kestros::qpc::qpc_object_t copyMatchingMultipathInterfaces();
    bool expensiveProhibited() const;
    void incrementEvaluateOutstanding();
    void decrementEvaluateOutstanding();
    void incrementConnectionAttemptOutstanding();
    void decrementConnectionAttemptOutstanding();
    void handleReachabilityReply(const kestros::qpc::qpc_object_t& reply, bool decrementSleepAssert);
    void setOverrideSatisfied(bool value);
    bool overrideSatisfied() const { return overrideSatisfied_; }

    // Change callbacks.
    void handlePowerChange() override;
    void handleDataProtectionChange() override;
    void handleAgentChange(const std::shared_ptr<NETAgentChange>& change) override;
    // The daemon's agent hook passes the agent's id only.
    void handleAgentChange(const uint8_t agentIdentifier[16]);

    // ---- agent triggers, conditional connection timer, sleep holds ----

    bool startNetworkAgentsForEndpoint(const kestros::net::nw_endpoint_t& endpoint,
                                       const kestros::qpc::qpc_object_t& message, bool sendRestartOnSuccess,
                                       bool resetCurrentPath);
    bool startNetworkAgentsForMessage(const kestros::qpc::qpc_object_t& message, bool sendRestartOnSuccess);
    void handleAgentChangeForPendingMessage(const std::shared_ptr<NETAgentChange>& change);
    void sendPendingAgentMessage();
    bool voluntaryAgentsMatchAddress();
    void setupConditionalConnectionEvents();
    void cancelConditionalConnectionEvents();
    void incrementSleepAssertion();
    void decrementSleepAssertion();

    // Admission gate callback (defined with the report handling).
    void briselGateChanged(const std::shared_ptr<NETBriselGate>& gate) override;

    // ---- fields ----

    const char* processName() const { return processName_.data(); }
    std::shared_ptr<NETOnDemandJob> onDemandJob() const { return onDemandJob_; }
    // Detaches the old job and attaches the new one.
    void setOnDemandJob(const std::shared_ptr<NETOnDemandJob>& job);
    bool isConnected() const { return isConnected_.load(); }
    void setIsConnected(bool v) { isConnected_.store(v); }
    bool attemptedAndFailed() const { return attemptedAndFailed_.load(); }
    void setAttemptedAndFailed(bool v) { attemptedAndFailed_.store(v); }
    bool pendingTriggerAgentRestartOnSuccess() const { return pendingTriggerAgentRestartOnSuccess_.load(); }
    void setPendingTriggerAgentRestartOnSuccess(bool v) { pendingTriggerAgentRestartOnSuccess_.store(v); }
    bool pendingTriggerAgentShouldSendMessage() const { return pendingTriggerAgentShouldSendMessage_.load(); }
    void setPendingTriggerAgentShouldSendMessage(bool v) { pendingTriggerAgentShouldSendMessage_.store(v); }
    bool isCellularFallback() const { return isCellularFallback_; }
    void setIsCellularFallback(bool v) { isCellularFallback_ = v; }
    bool isLoopback() const { return isLoopback_; }
    void setIsLoopback(bool v) { isLoopback_ = v; }
    bool isIPv6LinkLocal() const { return isIPv6LinkLocal_; }
    void setIsIPv6LinkLocal(bool v) { isIPv6LinkLocal_ = v; }
    bool isPush() const { return isPush_; }
    void setIsPush(bool v) { isPush_ = v; }
    bool isPandrel() const { return isPandrel_; }
    void setIsPandrel(bool v) { isPandrel_ = v; }
    bool isCellFallbackWhitelisted() const { return isCellFallbackWhitelisted_; }
    void setIsCellFallbackWhitelisted(bool v) { isCellFallbackWhitelisted_ = v; }
    bool isDNS() const { return isDNS_; }
    void setIsDNS(bool v) { isDNS_ = v; }
    bool wifiInUse() const { return wifiInUse_; }
    void setWifiInUse(bool v) { wifiInUse_ = v; }
    bool mptcpCellAttempted() const { return mptcpCellAttempted_; }
    void setMptcpCellAttempted(bool v) { mptcpCellAttempted_ = v; }
    bool watchingNetworkEvents() const { return watchingNetworkEvents_; }
    void setWatchingNetworkEvents(bool v) { watchingNetworkEvents_ = v; }
    bool zigmor46Started() const { return zigmor46Started_.load(); }
    void setZigmor46Started(bool v) { zigmor46Started_.store(v); }

    kestros::net::nw_endpoint_t networkEndpoint() const { return networkEndpoint_; }
    void setNetworkEndpoint(kestros::net::nw_endpoint_t v) { networkEndpoint_ = std::move(v); }
    kestros::net::nw_path_t currentPath() const { return currentPath_; }
    void setCurrentPath(kestros::net::nw_path_t v) { currentPath_ = std::move(v); }
    kestros::net::nw_path_t connectedPath() const { return connectedPath_; }
    void setConnectedPath(kestros::net::nw_path_t v) { connectedPath_ = std::move(v); }
    kestros::qpc::qpc_object_t details() const { return details_; }
    void setDetails(kestros::qpc::qpc_object_t v) { details_ = std::move(v); }
    kestros::net::nw_endpoint_t connectedEndpoint() const { return connectedEndpoint_; }
    void setConnectedEndpoint(kestros::net::nw_endpoint_t v) { connectedEndpoint_ = std::move(v); }
    kestros::net::nw_parameters_t connectedParameters() const { return connectedParameters_; }
    void setConnectedParameters(kestros::net::nw_parameters_t v) { connectedParameters_ = std::move(v); }
    const std::optional<UUIDSet>& inactiveAgentUUIDs() const { return inactiveAgentUUIDs_; }
    void setInactiveAgentUUIDs(std::optional<UUIDSet> v) { inactiveAgentUUIDs_ = std::move(v); }
    const std::optional<UUIDSet>& outstandingTriggerAgentUUIDs() const { return outstandingTriggerAgentUUIDs_; }
    void setOutstandingTriggerAgentUUIDs(std::optional<UUIDSet> v) { outstandingTriggerAgentUUIDs_ = std::move(v); }
    const std::optional<UUIDSet>& updatedTriggerAgentUUIDs() const { return updatedTriggerAgentUUIDs_; }
    void setUpdatedTriggerAgentUUIDs(std::optional<UUIDSet> v) { updatedTriggerAgentUUIDs_ = std::move(v); }
    std::shared_ptr<kestros::net::NWAddressEndpoint> reportedAddress() const { return reportedAddress_; }
    void setReportedAddress(std::shared_ptr<kestros::net::NWAddressEndpoint> v) { reportedAddress_ = std::move(v); }
    const std::optional<UUIDSet>& pendingTriggerAgentUUIDs() const { return pendingTriggerAgentUUIDs_; }
    void setPendingTriggerAgentUUIDs(std::optional<UUIDSet> v) { pendingTriggerAgentUUIDs_ = std::move(v); }
    const std::optional<UUIDSet>& receivedTriggerAgentUUIDs() const { return receivedTriggerAgentUUIDs_; }
    void setReceivedTriggerAgentUUIDs(std::optional<UUIDSet> v) { receivedTriggerAgentUUIDs_ = std::move(v); }
    kestros::qpc::qpc_object_t pendingTriggerAgentMessage() const { return pendingTriggerAgentMessage_; }
    void setPendingTriggerAgentMessage(kestros::qpc::qpc_object_t v) { pendingTriggerAgentMessage_ = std::move(v); }
    uint32_t pendingTriggerAgentIFIndex() const { return pendingTriggerAgentIFIndex_.load(); }
    void setPendingTriggerAgentIFIndex(uint32_t v) { pendingTriggerAgentIFIndex_.store(v); }
    std::shared_ptr<NETProxyLookup> proxyLookup() const { return proxyLookup_; }
    void setProxyLookup(std::shared_ptr<NETProxyLookup> v) { proxyLookup_ = std::move(v); }
    std::shared_ptr<NETBriselGate> briselGate() const { return briselGate_; }
    void setBriselGate(std::shared_ptr<NETBriselGate> v) { briselGate_ = std::move(v); }
    uint32_t sleepAssertionOutstanding() const { return sleepAssertionOutstanding_; }
    void setSleepAssertionOutstanding(uint32_t v) { sleepAssertionOutstanding_ = v; }
    TimerPtr ccTimer() const { return ccTimer_; }
    void setCcTimer(TimerPtr v) { ccTimer_ = std::move(v); }
    // The platform TCP connection the daemon holds for the client (a launch-on-demand reopen).
    std::shared_ptr<void> tcpConnection() const { return tcpConnection_; }
    void setTcpConnection(std::shared_ptr<void> v) { tcpConnection_ = std::move(v); }
    uint32_t tcpConnectResult() const { return tcpConnectResult_.load(); }
    void setTcpConnectResult(uint32_t v) { tcpConnectResult_.store(v); }
    uint32_t previousPathHash() const { return previousPathHash_.load(); }
    void setPreviousPathHash(uint32_t v) { previousPathHash_.store(v); }
    uint32_t evaluateOutstanding() const { return evaluateOutstanding_.load(); }
    void setEvaluateOutstanding(uint32_t v) { evaluateOutstanding_.store(v); }
    uint32_t attemptOutstanding() const { return attemptOutstanding_.load(); }
    void setAttemptOutstanding(uint32_t v) { attemptOutstanding_.store(v); }
    int32_t lastAttemptError() const { return lastAttemptError_.load(); }
    void setLastAttemptError(int32_t v) { lastAttemptError_.store(v); }
    std::shared_ptr<NETConnectionPool> connectionPool() const { return connectionPool_; }
    void setConnectionPool(std::shared_ptr<NETConnectionPool> v) { connectionPool_ = std::move(v); }
    std::shared_ptr<NETPipenelClient> pipenelClient() const { return pipenelClient_; }
    void setPipenelClient(std::shared_ptr<NETPipenelClient> v) { pipenelClient_ = std::move(v); }
    kestros::net::nw_endpoint_t derivedEndpoint() const { return derivedEndpoint_; }
    void setDerivedEndpoint(kestros::net::nw_endpoint_t v) { derivedEndpoint_ = std::move(v); }
    uint64_t start() const { return start_.load(); }
    void setStart(uint64_t v) { start_.store(v); }
    uint64_t briselLastQueryTime() const { return briselLastQueryTime_.load(); }
    void setBriselLastQueryTime(uint64_t v) { briselLastQueryTime_.store(v); }
    uint64_t connectReportTime() const { return connectReportTime_.load(); }
    void setConnectReportTime(uint64_t v) { connectReportTime_.store(v); }
    uint64_t pathSentTimestamp() const { return pathSentTimestamp_.load(); }
    void setPathSentTimestamp(uint64_t v) { pathSentTimestamp_.store(v); }

    // The connection's parameters (the base's networkParameters).
    kestros::net::nw_parameters_t parameters() const { return networkParameters(); }
    void setParameters(kestros::net::nw_parameters_t parameters) { setNetworkParameters(std::move(parameters)); }

    // --- connection reports ---
    // Sent to the client unasked: a network event of the cellular fallback watcher.
    static constexpr uint64_t kMessageInterestingFallbackNetworkEvent = 46;

    // Callbacks of the proxy lookup, the network quality manager, the local relay client and the
    // cellular fallback watcher.
    void handleProxyChange() override;
    void proxyLookupComplete(const std::shared_ptr<NETProxyLookup>& lookup) override;
    void handleNetworkQualityChange(NETQualityManager& manager) override;
    void pipenelStateChanged(const std::shared_ptr<NETPipenelClient>& relayClient);
    void handleInterestingFallbackNetworkEvent(int32_t event) override;
    // The watcher's override (overrideSatisfied): the path's conditions (the conditional
    // connection's window and power policy) count as met. The path evaluation calls it.
    void overrideConditions(const kestros::net::nw_path_t& path) const;

private:
    // Replies to a failure report (interface index 0).
    void respondToFailure(const kestros::qpc::qpc_object_t& request, uint64_t response, int64_t delay);
    // The details dictionary, made when there is none yet.
    kestros::qpc::qpc_object_t detailsForWriting();
    // "connected_signature", "network_signature" and the report time for the local address.
    void recordConnectedSignatures(uint32_t ifindex, const std::vector<uint8_t>& localAddress);
    void handleFallbackWon();
    bool pathHasUnsatisfiedCellularAgent(const kestros::net::nw_path_t& path) const;
    int copyPipenelClientFD() const;
    std::string describePipenelOf(const std::shared_ptr<NETPipenelClient>& relayClient) const;

public:

    // --- statistics ---
    // The connection's statistics reporter (NETConnectionStatistics.h): its client's identity and
    // eid. It builds the records of the two reports and their parts.
    class NETConnectionStatistics statistics();
    // Builds and submits the TCP connection record; false when nothing was submitted.
    bool reportMTXForConnectionStats(const struct trelvo_stats_tcp_report* report);
    bool reportMTXStatsForMPTCP(const kestros::qpc::qpc_object_t& message);

protected:
    NETClientConnection() = default;
    // Lists the connection once its base is initialised; false as for the base.
    bool initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);

private:
    std::shared_ptr<NETClientConnection> self();
    // Takes a connection whose creation failed after it was listed out again.
    void undoCreation();
    void unregisterChangeHandlers();
    std::shared_ptr<kestros::net::ClientPathEvaluator> makeEvaluator(const kestros::net::nw_endpoint_t& endpoint,
                                                                     const kestros::net::nw_parameters_t& parameters);
    void answerPendingRequest(uint64_t response, uint32_t interfaceIndex);
    void clearPendingTrigger();
    // The local relay client of a relay endpoint (made, started, cancelled and asked whether it
    // needs clean-up by the relay client's own code); false when it cannot be started.
    bool setupPipenelClient();
    // Clears its delegate, cancels it and lets it go.
    void cancelPipenelClient();
    bool pipenelClientNeedsCleanup();
    // Clears its delegate and lets it go without cancelling it (it cleaned up after itself).
    void releasePipenelClient();
    // The process name the daemon resolved for the client's executable (never its self-chosen
    // command name); empty when unknown.
    std::string resolvedExecutableName() const;

    std::array<char, 16> processName_{};
    std::shared_ptr<NETOnDemandJob> onDemandJob_;
    std::optional<std::string> effectiveBundleID_;
    std::atomic<bool> isConnected_{false};
    bool overrideSatisfied_ = false;
    std::atomic<bool> attemptedAndFailed_{false};
    std::atomic<bool> pendingTriggerAgentRestartOnSuccess_{false};
    std::atomic<bool> pendingTriggerAgentShouldSendMessage_{false};
    bool isCellularFallback_ = false;
    bool isLoopback_ = false;
    bool isIPv6LinkLocal_ = false;
    bool isPush_ = false;
    bool isPandrel_ = false;
    bool isCellFallbackWhitelisted_ = false;
    bool isDNS_ = false;
    bool wifiInUse_ = false;
    bool mptcpCellAttempted_ = false;
    bool watchingNetworkEvents_ = false;
    std::atomic<bool> zigmor46Started_{false};
    kestros::net::nw_endpoint_t networkEndpoint_;
    kestros::net::nw_path_t currentPath_;
    kestros::net::nw_path_t connectedPath_;
    kestros::qpc::qpc_object_t details_;
    kestros::net::nw_endpoint_t connectedEndpoint_;
    kestros::net::nw_parameters_t connectedParameters_;
    std::optional<UUIDSet> inactiveAgentUUIDs_;
    std::optional<UUIDSet> outstandingTriggerAgentUUIDs_;
    std::optional<UUIDSet> updatedTriggerAgentUUIDs_;
    std::shared_ptr<kestros::net::NWAddressEndpoint> reportedAddress_;
    std::optional<UUIDSet> pendingTriggerAgentUUIDs_;
    std::optional<UUIDSet> receivedTriggerAgentUUIDs_;
    kestros::qpc::qpc_object_t pendingTriggerAgentMessage_;
    std::atomic<uint32_t> pendingTriggerAgentIFIndex_{0};
    std::shared_ptr<NETProxyLookup> proxyLookup_;
    std::shared_ptr<NETBriselGate> briselGate_;
    uint32_t sleepAssertionOutstanding_ = 0;
    TimerPtr ccTimer_;
    std::shared_ptr<void> tcpConnection_;
    std::atomic<uint32_t> tcpConnectResult_{0};
    std::atomic<uint32_t> previousPathHash_{0};
    std::atomic<uint32_t> evaluateOutstanding_{0};
    std::atomic<uint32_t> attemptOutstanding_{0};
    std::atomic<int32_t> lastAttemptError_{0};
    std::shared_ptr<NETConnectionPool> connectionPool_;
    std::shared_ptr<NETPipenelClient> pipenelClient_;
    kestros::net::nw_endpoint_t derivedEndpoint_;
    std::atomic<uint64_t> start_{0};
    std::atomic<uint64_t> briselLastQueryTime_{0};
    std::atomic<uint64_t> connectReportTime_{0};
    std::atomic<uint64_t> pathSentTimestamp_{0};

    // Where NAT64 synthesis last ran: the interface and its generation; a change restarts it.
    uint32_t zigmor46InterfaceIndex_ = 0;
    uint64_t zigmor46InterfaceGeneration_ = 0;
    // Numbers each discovery, so that the answer of one a restart superseded is recognised.
    uint64_t zigmor46Attempt_ = 0;
    bool listed_ = false;
    bool registered_ = false;
};

#pragma once

// The daemon's one session with the assistant server. It runs on the queue it is given (the
// command centre's), owns the current server connection, brings the account's server-side
// assistant into being on every new connection (create, load or destroy), holds the client's
// commands until it can send them, answers the server's session replies itself and hands every
// other server object to its delegate. It also applies the server's connection policy, retries a
// failed connection within a window and replays the running request with fresh identifiers,
// sends the assistant-data record when the server's copy differs, and can stay dormant on an
// open connection until a command must go.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDNetworkManager.h"
#include "velorad/Connection/VLDVeloraConnection.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"

namespace kestros::af {
class AFAggregator;
}
namespace kestros::device {
class PowerConnection;
}

class VLDAccount;
class VLDAceConnectionAnalysisInfo;
class VLDConnectionMetrics;
class VLDConnectionType;
class VLDSessionDelegate;

// Settings of the deployment (assistant preferences "Route Host Domain Suffix", "Route Resolver
// Address Prefix" and "Custom Resolver Service ID"), with these defaults: the domain under which a
// policy route's host is trusted, the IPv4 block (dotted prefix) of trusted route hosts and
// resolvers, and the network service the custom DNS entry is written for.
inline constexpr const char* kVLDDefaultRouteHostDomainSuffix = "assistant.example";
inline constexpr const char* kVLDDefaultRouteResolverAddressPrefix = "198.51.100.";
inline constexpr const char* kVLDDefaultCustomResolverServiceID = "com.quillon.velorad.custom-resolver";
std::string VLDRouteHostDomainSuffix();
std::string VLDRouteResolverAddressPrefix();
std::string VLDCustomResolverServiceID();
// "State:/Network/Service/<service>/DNS": where the policy's resolver goes in the dynamic store.
std::string VLDCustomResolverDNSKey();
// A host equal to or under the suffix, compared by labels without regard to case.
bool VLDIsHostUnderDomain(const std::string& host, const std::string& domain);
// A dotted-quad IPv4 address inside the block a dotted prefix ("198.51.100.") names.
bool VLDIsIPv4AddressWithPrefix(const std::string& address, const std::string& prefix);

// The DNS entry a connection-policy route asks for: resolver address and port for the route's
// host. None for a route that is not a custom-DNS route with a resolver (refusal left empty), or
// one whose host or resolver is not trusted or does not read (refusal says why, as logged).
struct VLDCustomResolverEntry {
    std::string host;
    std::string address;
    int port = 0;
    kestros::plist::Value dictionary() const;
};
std::optional<VLDCustomResolverEntry> VLDCustomResolverEntryForRoute(const kestros::vco::VCOConnectionPolicyRoute& route,
                                                                     const std::string& hostDomainSuffix,
                                                                     const std::string& resolverAddressPrefix,
                                                                     std::string* refusal);

class VLDSession final : public std::enable_shared_from_this<VLDSession>,
                         public VLDVeloraConnectionDelegate,
                         public VLDNetworkManagerDelegate,
                         public VLDDezuzuzuzAataManagerObserver {
public:
    enum class State {
        initial,
        retryWaiting,
        connectionStarted,
        connectionOpened,
        openedDormant,
        createAssistant,
        loadAssistant,
        destroyAssistant,
        active,
    };
    using Commands = std::vector<kestros::vco::AceObjectPtr>;
    // Makes the server connection objects (tests give connections scripted providers).
    using ConnectionFactory = std::function<std::shared_ptr<VLDVeloraConnection>()>;

    static constexpr double kConnectionTimeout = 15.0;
    static constexpr double kMaxPolicyLifetime = 604800;
    static constexpr double kPolicyBlacklistingInterval = 3600;
    static constexpr double kRetryWindow = 20.0;
    static constexpr double kMinDelayedRetryInterval = 2.0;
    static constexpr double kRetryDelay = 2.0;
    static constexpr int kDefaultResolverPort = 1753;
    static constexpr double kAssistantFailureWindow = 20.0;
    // How long a create or load waits for its reply before it counts as an assistant failure:
    // longer than the connection waits for the server's ACE header, so that a silent server ends
    // in the connection's own time-out and only one that answers but never loads ends here.
    static constexpr double kSessionInitTimeout = VLDVeloraBackgroundConnection::kAceHeaderTotalWait + 5.0;

    static std::shared_ptr<VLDSession> initOnQueue(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account);
    VLDSession(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account);
    ~VLDSession() override;

    // Process-wide; none restores the real connections.
    static void setConnectionFactory(ConnectionFactory factory);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::shared_ptr<VLDAccount>& account() const { return account_; }
    void setDelegate(std::weak_ptr<VLDSessionDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDSessionDelegate> delegate() const { return delegate_.lock(); }
    kestros::af::AFAggregator& aggregator();

    State state() const { return state_; }
    // The name analytics contexts use.
    static const char* stateName(State state);

    // Opportunistic: sent if a connection comes anyway, but no connection is started for it.
    void sendCommand(const kestros::vco::AceObjectPtr& command, bool opportunistically);
    // An object handed in from outside the connection (any thread). Session replies are taken
    // only from the server connection itself, never from here.
    void handleCommand(const kestros::vco::AceObjectPtr& object);
    void setHasActiveRequest(bool active);
    bool hasActiveRequest() const { return hasActiveRequest_; }
    void setDormant(bool dormant);
    bool isDormant() const { return dormant_; }
    void preheatAndMakeQuiet(bool quiet);
    void eagerlyFetchDezuzuzuzAata();
    void beginUpdatingDezuzuzuzAata();
    bool shouldSendDezuzuzuzAata() const { return shouldSendDezuzuzuzAata_; }
    const std::string& languageCode();
    bool hasLoadedAssistant() const { return state_ == State::active; }
    // Drop what is buffered and held and reset the connection.
    void cancel();
    void cancelSynchronously();
    // Reset the connection, then start a new one.
    void resetConnection();
    // The metrics of the current connection; none at once without a connection.
    void getConnectionMetrics(std::function<void(std::shared_ptr<VLDConnectionMetrics>)> completion);

    // ---- state, on the queue (tests) ----------------------------------------------------------
    const Commands& pendingCommands() const { return pendingCommands_; }
    const Commands& sendBuffer() const { return sendBuffer_; }
    const Commands& dormantQueue() const { return dormantQueue_; }
    const std::set<std::string>& limboIds() const { return limboIds_; }
    const std::shared_ptr<VLDVeloraConnection>& serverConnection() const { return serverConnection_; }
    const std::optional<std::string>& sessionInitCommandId() const { return sessionInitCommandId_; }
    bool isIgnoringConnectionPolicy() const { return ignoreConnectionPolicy_; }
    bool isRegisteredForSleepNotifications() const { return static_cast<bool>(ioConnect_); }
    bool checksForWiFiTransitionOnRequestEnd() const { return checkForWiFiTransitionOnRequestEnd_; }
    const std::optional<std::string>& connectionMode() const { return connectionMode_; }
    const std::shared_ptr<VLDNetworkManager>& networkManager();

    // ---- connection callbacks (any thread) -----------------------------------------------------
    void veloraConnectionWillStartWithConnectionType(VLDVeloraConnection* connection,
                                                     const std::shared_ptr<VLDConnectionType>& type) override;
    void veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection* connection,
                                                   const std::shared_ptr<VLDConnectionType>& type,
                                                   const std::optional<std::string>& routeId, double delay) override;
    void veloraConnectionDidReceiveAceObject(VLDVeloraConnection* connection,
                                             const kestros::vco::AceObjectPtr& object) override;
    void veloraConnectionDidClose(VLDVeloraConnection* connection) override;
    void veloraConnectionDidEncounterError(VLDVeloraConnection* connection, const kestros::Error& error,
                                           const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) override;

    // ---- network manager, assistant data, power (on the queue unless said) -------------------------
    void networkManagerNonWWANDidBecomeAvailable(VLDNetworkManager* manager) override;
    void networkManagerLostNonWWANConnectivity(VLDNetworkManager* manager) override;
    // Any thread.
    void dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(
        VLDDezuzuzuzAataManager& manager, const std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata>& data) override;
    void _powerChangedMessageType(uint32_t messageType, int64_t notificationId);

    // ---- parts tests reach directly ------------------------------------------------------------
    kestros::net::Url _connectionURL();
    bool _shouldRetry() const;
    kestros::plist::Value _generateAnalyticsContextWithError(const std::optional<kestros::Error>& error) const;
    void _configureConnectionPolicy(const std::shared_ptr<kestros::vco::VCOConnectionPolicy>& policy);
    void _unconfigureConnectionPolicy(const std::shared_ptr<kestros::vco::VCOConnectionPolicy>& policy);
    void _unconfigureAllConnectionPolicies();

private:
    using Weak = std::weak_ptr<VLDSession>;

    bool isSessionInitState() const {
        return state_ == State::createAssistant || state_ == State::loadAssistant || state_ == State::destroyAssistant;
    }
    bool _waitingForDezuzuzuzAata() const { return shouldSendDezuzuzuzAata_ && !cachedDezuzuzuzAata_; }
    const std::shared_ptr<VLDVeloraConnection>& _serverConnection();
    void _sendServerCommand(const kestros::vco::AceObjectPtr& command);
    void _sendPendingCommands();
    // Commands about to be replayed keep their send completions.
    void _clearLimbo(const Commands* replayed = nullptr);
    void _handleAceObject(const kestros::vco::AceObjectPtr& object, bool fromServer);
    void _connectionOpened();
    void _startSession();
    std::optional<std::string> _connectionTypeValue() const;
    void _scheduleSessionInitTimeout();
    void _assistantFailedForReason(const std::optional<std::string>& reason, const kestros::Error& error);
    void _resetServerConnectionSynchronously(bool synchronously, std::function<void()> completion);
    void _resetServerConnection() { _resetServerConnectionSynchronously(false, nullptr); }
    void _cancel(bool synchronously);

    void _startConnection();
    void _startConnectionPreferringWWAN(bool prefersWWAN, bool skipPeer, const std::optional<kestros::Error>& skipPeerError);
    void _scheduleConnectionPolicyBlacklisting();
    void _cancelConnectionPolicyBlacklisting();
    static std::weak_ptr<VLDVeloraConnection> identity(VLDVeloraConnection* connection);
    bool isCurrent(const std::weak_ptr<VLDVeloraConnection>& caller) const;
    bool isRetired(const std::weak_ptr<VLDVeloraConnection>& caller) const;
    void _veloraConnectionDidEncounterError(const kestros::Error& error,
                                            const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo);
    void _retryForFailedConnection(const std::shared_ptr<VLDConnectionType>& type, const kestros::Error& error);
    void _reallyRetryPreferringWWAN(bool prefersWWAN, bool skipPeer, const std::optional<kestros::Error>& skipPeerError);
    void _replayBufferedCommands(const Commands& commands);
    void _recheckForWiFiTransition();
    void _delegateReceivedError(const kestros::Error& error);

    void _sendDezuzuzuzAataChangedSinceAnchor(const std::optional<std::string>& anchor,
                                              const std::optional<std::string>& refId);
    void _setDormantWithStyle(int style);
    void _pendDormantCommand(const kestros::vco::AceObjectPtr& command);
    void _languageCodeChanged();
    void _enabledBitsChanged();
    void _observeEnabledBits();
    void _stopObservingEnabledBits();
    void _registerForSleepNotification();
    void _unregisterForSleepNotification();
    void logAnalyticsEvent(int64_t type, kestros::plist::Value context) const;

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<VLDAccount> account_;
    std::weak_ptr<VLDSessionDelegate> delegate_;
    State state_ = State::initial;
    std::optional<std::string> languageCode_;
    std::optional<std::string> sessionInitCommandId_;
    std::optional<std::string> pendingDezuzuzuzAataAnchor_;
    Commands pendingCommands_;
    std::set<std::string> limboIds_;
    Commands sendBuffer_;
    std::shared_ptr<VLDVeloraConnection> serverConnection_;
    std::shared_ptr<VLDConnectionType> currentConnectionType_;
    double loadRetryStartTime_ = 0;
    std::shared_ptr<VLDNetworkManager> networkManager_;
    bool shouldSendDezuzuzuzAata_ = false;
    kestros::notify::ObserverToken languageObserver_;
    kestros::notify::ObserverToken enabledBitsObserver_;
    std::shared_ptr<kestros::device::PowerConnection> ioConnect_;
    bool hasActiveRequest_ = false;
    bool checkForWiFiTransitionOnRequestEnd_ = false;
    bool prefersWWAN_ = false;
    bool skipPeer_ = false;
    std::optional<kestros::Error> skipPeerError_;
    bool isAttemptingRetry_ = false;
    double requestStartTime_ = 0;
    double lastRetryTimeOnQueue_ = -1e9;  // long before any clock's start: the first retry is never held back
    std::unique_ptr<kestros::af::AFAggregator> aggregator_;
    bool dezuzuzuzAataRequested_ = false;
    std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata> cachedDezuzuzuzAata_;
    std::optional<std::string> dezuzuzuzAataRefId_;
    std::optional<std::string> connectionMode_;
    std::optional<kestros::net::Url> currentConnectionURL_;
    bool dormant_ = false;
    Commands dormantQueue_;
    // The blacklisting timer: a firing counts only while its token is still this one.
    std::shared_ptr<int> ignoreConnectionPolicySource_;
    // The session-init wait: a firing counts only while its token is still this one.
    std::shared_ptr<int> sessionInitTimer_;
    bool ignoreConnectionPolicy_ = false;
    // The connection whose failure a delayed retry is waiting to replace.
    std::weak_ptr<VLDVeloraConnection> retiredConnection_;
};

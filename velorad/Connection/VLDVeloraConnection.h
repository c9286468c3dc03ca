#pragma once

// The server connection the session opens to the assistant server: it runs background
// connections (each an attempt chain over the connection methods), lets the first to open become
// the active one, forwards that one's events to its delegate and answers for it about metrics and
// analysis. All of it runs on its own serial queue, targeted at the shared root queue of the
// server connections; public operations may be called from any queue and continue on it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDVeloraBackgroundConnection.h"

namespace kestros::vco {
class VCOConnectionPolicy;
class VCOConnectionPolicyRoute;
}  // namespace kestros::vco

class VLDAceConnectionAnalysisInfo;
class VLDConnectionType;
class VLDVeloraConnection;

// What the session hears, on the connection's queue.
class VLDVeloraConnectionDelegate {
public:
    virtual ~VLDVeloraConnectionDelegate() = default;
    virtual void veloraConnectionWillStartWithConnectionType(VLDVeloraConnection* connection,
                                                             const std::shared_ptr<VLDConnectionType>& type) = 0;
    virtual void veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection* connection,
                                                           const std::shared_ptr<VLDConnectionType>& type,
                                                           const std::optional<std::string>& routeId, double delay) = 0;
    virtual void veloraConnectionDidReceiveAceObject(VLDVeloraConnection* connection,
                                                     const kestros::vco::AceObjectPtr& object) = 0;
    virtual void veloraConnectionDidClose(VLDVeloraConnection* connection) = 0;
    virtual void veloraConnectionDidEncounterError(VLDVeloraConnection* connection, const kestros::Error& error,
                                                   const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) = 0;
};

class VLDVeloraConnection final : public VLDVeloraBackgroundConnectionDelegate,
                                  public std::enable_shared_from_this<VLDVeloraConnection> {
public:
    using ErrorHandler = VLDVeloraBackgroundConnection::ErrorHandler;
    static constexpr int kRootQueuePriority = 46;

    // On a queue "VLDVeloraConnection" of its own (targeted at the shared root queue), or on the
    // serial queue given.
    static std::shared_ptr<VLDVeloraConnection> create(kestros::dispatch::QueuePtr queue = nullptr);
    // The root queue of every server connection, made once per process.
    static kestros::dispatch::QueuePtr sharedRootQueue();
    ~VLDVeloraConnection() override;
    VLDVeloraConnection(const VLDVeloraConnection&) = delete;
    VLDVeloraConnection& operator=(const VLDVeloraConnection&) = delete;

    void start();
    // Takes the command's wire form at the call, on the caller's queue, which keeps owning the
    // command: what the caller changes afterwards does not go out. The error handler runs on this
    // connection's queue.
    void sendCommand(const kestros::vco::AceObjectPtr& command, const ErrorHandler& errorHandler);
    void setSendPings(bool sendPings);
    void cancelSynchronously(bool synchronously, std::function<void()> completion);
    void getAnalysisInfo(std::function<void(std::shared_ptr<VLDAceConnectionAnalysisInfo>)> completion);
    void getConnectionMetrics(std::function<void(VLDConnectionMetricsPtr)> completion);
    // Waits for the queue; not from the queue itself.
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo();

    // ---- configuration, set before start -----------------------------------------------------
    void setDelegate(std::weak_ptr<VLDVeloraConnectionDelegate> delegate);
    std::weak_ptr<VLDVeloraConnectionDelegate> delegate() const;
    void setURL(kestros::net::Url url);
    kestros::net::Url url() const;
    void setPrefersWWAN(bool prefersWWAN);
    bool prefersWWAN() const;
    void setSkipPeer(bool skipPeer);
    bool skipPeer() const;
    void setSkipPeerError(std::optional<kestros::Error> error);
    std::optional<kestros::Error> skipPeerError() const;
    void setAceHost(std::optional<std::string> aceHost);
    std::optional<std::string> aceHost() const;
    void setLanguageCode(std::optional<std::string> languageCode);
    std::optional<std::string> languageCode() const;
    void setTimeout(double timeout);
    double timeout() const;
    void setAssistantIdentifier(std::optional<std::string> identifier);
    std::optional<std::string> assistantIdentifier() const;
    void setPeerAssistantIdentifier(std::optional<std::string> identifier);
    std::optional<std::string> peerAssistantIdentifier() const;
    void setConnectionPolicy(std::shared_ptr<kestros::vco::VCOConnectionPolicy> policy);
    std::shared_ptr<kestros::vco::VCOConnectionPolicy> connectionPolicy() const;
    // Tests: the providers of the background connections.
    void setStreamProviderFactory(VLDVeloraBackgroundConnection::StreamProviderFactory factory);

    // ---- state, on the queue (tests) -----------------------------------------------------------
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::shared_ptr<VLDVeloraBackgroundConnection>& activeBackgroundConnection() const { return active_; }
    const std::vector<std::string>& connMethodUsedHistory() const { return connMethodUsedHistory_; }
    size_t pendingBackgroundConnectionCount() const { return pending_.size(); }
    const std::set<std::shared_ptr<VLDVeloraBackgroundConnection>>& pendingBackgroundConnections() const {
        return pending_;
    }
    const std::set<std::shared_ptr<VLDVeloraBackgroundConnection>>& deadBackgroundConnections() const { return dead_; }
    size_t scheduledRouteCount() const { return scheduledRoutes_.size(); }
    // Tests: races one more background connection beside the first, as policy routes would.
    void scheduleBackgroundConnectionForTesting(std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute> route,
                                                double delay) {
        _scheduleBackgroundConnectionWithRoute(std::move(route), delay);
    }

private:
    explicit VLDVeloraConnection(kestros::dispatch::QueuePtr queue);

    void _scheduleBackgroundConnectionWithRoute(std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute> route,
                                                double delay);
    void _startBackgroundConnectionWithRoute(const std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute>& route);
    VLDVeloraConnectionInfo _connectionInfoForRoute(const std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute>& route) const;
    void _handleLastEventFromBackgroundConnection(const std::shared_ptr<VLDVeloraBackgroundConnection>& connection,
                                                  const std::function<void()>& pendingConnectionExhaustionHandler);
    std::shared_ptr<VLDVeloraBackgroundConnection> find(VLDVeloraBackgroundConnection* connection) const;
    // Re-queues an event of a background connection that is still known.
    void later(VLDVeloraBackgroundConnection* connection,
               std::function<void(const std::shared_ptr<VLDVeloraBackgroundConnection>&)> handler);
    std::shared_ptr<VLDVeloraBackgroundConnection> activeOrAnyPending() const;
    std::shared_ptr<VLDVeloraConnectionDelegate> liveDelegate() const;

    void veloraBackgroundConnectionWillStartWithConnectionType(VLDVeloraBackgroundConnection* connection,
                                                               const std::shared_ptr<VLDConnectionType>& type) override;
    void veloraBackgroundConnectionDidOpenWithConnectionType(VLDVeloraBackgroundConnection* connection,
                                                             const std::shared_ptr<VLDConnectionType>& type,
                                                             const std::optional<std::string>& routeId,
                                                             double delay) override;
    void veloraBackgroundConnectionDidReceiveAceObject(VLDVeloraBackgroundConnection* connection,
                                                       const kestros::vco::AceObjectPtr& object) override;
    void veloraBackgroundConnectionDidClose(VLDVeloraBackgroundConnection* connection) override;
    void veloraBackgroundConnectionDidEncounterError(VLDVeloraBackgroundConnection* connection,
                                                     const kestros::Error& error,
                                                     const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) override;

    const kestros::dispatch::QueuePtr queue_;

    // Configuration: set from the session's queue, read on this one.
    mutable std::mutex configMutex_;
    std::weak_ptr<VLDVeloraConnectionDelegate> delegate_;
    kestros::net::Url url_;
    bool prefersWWAN_ = false;
    std::optional<std::string> aceHost_;
    std::optional<std::string> languageCode_;
    double timeout_ = 0;
    bool sendPings_ = false;
    std::optional<std::string> assistantIdentifier_;
    std::optional<std::string> peerAssistantIdentifier_;
    bool skipPeer_ = false;
    std::optional<kestros::Error> skipPeerError_;
    std::shared_ptr<kestros::vco::VCOConnectionPolicy> connectionPolicy_;
    VLDVeloraBackgroundConnection::StreamProviderFactory providerFactory_;
    bool isCanceled_ = false;

    // On the queue only.
    bool isCanceledInternal_ = false;
    std::set<std::shared_ptr<VLDVeloraBackgroundConnection>> pending_;
    std::set<std::shared_ptr<VLDVeloraBackgroundConnection>> dead_;
    std::multiset<const void*> scheduledRoutes_;  // a null entry stands for "no route"
    std::shared_ptr<VLDVeloraBackgroundConnection> active_;
    std::vector<std::string> connMethodUsedHistory_;
};

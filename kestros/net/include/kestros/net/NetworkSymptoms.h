#pragma once

// The platform's network-symptom service as this system has it: an analytics workspace on the
// service's endpoint and a network performance feed on it, which answer usage advice, full
// scorecards of an attachment or of flows, and watchpoints on a flow's counter; a symptom reporter;
// and a TCP connection fallback watcher. Nothing measures networks here: the service side
// (SymptomService) is scripted by its users, and every request and sent symptom is recorded.
// Replies and hits are delivered on the queue the feed was given (inline without one).
// Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::net::symptoms {

struct TcpFallbackWatcher;

// Network codes of the service.
inline constexpr int kNetworkWiFi = 1;
inline constexpr int kNetworkCellular = 2;

// The endpoint of the service's analytics.
inline constexpr const char* kAnalyticsServiceEndpoint = "com.quillon.symptoms.analytics";

// Keys of an attachment record in a full-score reply: the reply data is a dictionary whose first
// value is a dictionary whose first value is that record.
inline constexpr const char* kPerformanceNetAttachConnSuccesses = "kPerformanceNetAttachConnSuccesses";
inline constexpr const char* kPerformanceNetAttachConnAttempts = "kPerformanceNetAttachConnAttempts";
inline constexpr const char* kPerformanceNetAttachFaultyStay = "kPerformanceNetAttachFaultyStay";
inline constexpr const char* kPerformanceNetAttachOverallStay = "kPerformanceNetAttachOverallStay";
inline constexpr const char* kPerformanceNetAttachLowQualyStay = "kPerformanceNetAttachLowQualyStay";
inline constexpr const char* kPerformanceNetAttachReTxBytes = "kPerformanceNetAttachReTxBytes";
inline constexpr const char* kPerformanceNetAttachBytesOut = "kPerformanceNetAttachBytesOut";
inline constexpr const char* kPerformanceNetAttachRxDupeBytes = "kPerformanceNetAttachRxDupeBytes";
inline constexpr const char* kPerformanceNetAttachBytesIn = "kPerformanceNetAttachBytesIn";
inline constexpr const char* kPerformanceNetAttachRttMin = "kPerformanceNetAttachRttMin";
inline constexpr const char* kPerformanceNetAttachRttAvg = "kPerformanceNetAttachRttAvg";
inline constexpr const char* kPerformanceNetAttachRttVar = "kPerformanceNetAttachRttVar";
inline constexpr const char* kPerformanceNetAttachPacketsIn = "kPerformanceNetAttachPacketsIn";
inline constexpr const char* kPerformanceNetAttachSinceTime = "kPerformanceNetAttachSinceTime";  // a date
inline constexpr const char* kPerformanceNetAttachIdentifier = "kPerformanceNetAttachIdentifier";

// Keys of a flow record.
inline constexpr const char* kPerformanceFlowRemoteID = "kPerformanceFlowRemoteID";
inline constexpr const char* kPerformanceFlowConnSuccesses = "kPerformanceFlowConnSuccesses";
inline constexpr const char* kPerformanceFlowConnAttempts = "kPerformanceFlowConnAttempts";
inline constexpr const char* kPerformanceFlowOverallTime = "kPerformanceFlowOverallTime";
inline constexpr const char* kPerformanceFlowTimesThresholded = "kPerformanceFlowTimesThresholded";
inline constexpr const char* kPerformanceFlowTxPackets = "kPerformanceFlowTxPackets";
inline constexpr const char* kPerformanceFlowTxReTxPackets = "kPerformanceFlowTxReTxPackets";
inline constexpr const char* kPerformanceFlowTxFailPackets = "kPerformanceFlowTxFailPackets";
inline constexpr const char* kPerformanceFlowAvgUsecsEstabTime = "kPerformanceFlowAvgUsecsEstabTime";
inline constexpr const char* kPerformanceFlowTxReTxInterval = "kPerformanceFlowTxReTxInterval";

// Scorecard options: the period asked for, with the attachment as its value; or the flow tag and
// the flows (instant or historical) of an identifier.
inline constexpr const char* kPerformancePeriodInstant = "kPerformancePeriodInstant";
inline constexpr const char* kPerformancePeriodHistorical = "kPerformancePeriodHistorical";
inline constexpr const char* kPerformanceAttachmentCurrent = "kPerformanceAttachmentCurrent";
inline constexpr const char* kPerformanceFlowTag = "kPerformanceFlowTag";
inline constexpr const char* kPerformanceFlowTagIKE = "kPerformanceFlowTagIKE";
inline constexpr const char* kPerformanceFlowInstant = "kPerformanceFlowInstant";
inline constexpr const char* kPerformanceFlowHistorical = "kPerformanceFlowHistorical";

class AnalyticsWorkspace {
public:
    // None when the service is not reachable.
    static std::shared_ptr<AnalyticsWorkspace> initWorkspaceWithService(const std::string& endpoint);
    const std::string& endpoint() const { return endpoint_; }
    explicit AnalyticsWorkspace(std::string endpoint) : endpoint_(std::move(endpoint)) {}

private:
    std::string endpoint_;
};

class NetworkPerformanceFeed : public std::enable_shared_from_this<NetworkPerformanceFeed> {
public:
    // None without a workspace or when the service refuses a feed.
    static std::shared_ptr<NetworkPerformanceFeed> initWithWorkspace(const std::shared_ptr<AnalyticsWorkspace>& workspace);

    void setQueue(dispatch::QueuePtr queue);
    dispatch::QueuePtr queue() const;

    // Each returns whether the service accepted the request; an accepted request gets one reply
    // (a watchpoint a hit per firing) when the service side answers it.
    bool usageConsultOn(int network, bool onlyRelativeToReferencePoint, std::function<void(int advice)> reply);
    bool fullScorecardFor(int network, const plist::Value& options,
                          std::function<void(const plist::Value& data, const plist::Value& error)> reply);
    bool watchpointOn(int network, const std::string& identifier, const std::string& key, double threshold,
                      const plist::Value& options, std::function<void(const plist::Value& hit)> uponHit);

    void deliver(std::function<void()> block);

private:
    mutable std::mutex mutex_;
    dispatch::QueuePtr queue_;
};

// The service side, for the tests and tools that stand in for the platform.
class SymptomService {
public:
    enum class Kind { Advice, Scorecard, Watchpoint };
    struct Request {
        Kind kind = Kind::Advice;
        int network = 0;
        bool relativeToReferencePoint = false;
        plist::Value options;
        std::string identifier;
        std::string key;
        double threshold = 0;
    };

    static SymptomService& shared();

    void setWorkspaceAvailable(bool available);
    void setFeedAvailable(bool available);
    void setAccepts(Kind kind, bool accepts);
    bool workspaceAvailable() const;
    bool feedAvailable() const;
    bool accepts(Kind kind) const;

    // Every accepted request, in order.
    std::vector<Request> requests() const;
    size_t requestCount(Kind kind) const;
    // Answers the oldest unanswered request of that kind; false when there is none.
    bool answerAdvice(int advice);
    bool answerScorecard(const plist::Value& data, const plist::Value& error = plist::Value());
    // Fires the latest watchpoint; false when none was set.
    bool hitWatchpoint(const plist::Value& hit);

    // Symptoms sent through the reporter, by name.
    std::vector<std::string> sentSymptoms() const;
    // Fires every TCP fallback watcher with that state.
    void fireTcpFallback(bool inUse);
    void setTcpFallbackWatcherAvailable(bool available);

    void reset();

    // For the feed and the reporter.
    void record(const Request& request, std::shared_ptr<NetworkPerformanceFeed> feed, std::function<void(const plist::Value&)> reply);
    void recordSymptom(const std::string& name);
    // Keeps the watcher (weakly) for fireTcpFallback; false when watchers are not available.
    bool registerWatcher(const std::shared_ptr<TcpFallbackWatcher>& watcher);

    struct State;

private:
    SymptomService();
    std::shared_ptr<State> state_;
};

// The symptom reporter.
struct Symptom {
    std::string name;
};
using symptom_t = std::shared_ptr<Symptom>;
symptom_t symptom_create(const char* name);
int symptom_send(const symptom_t& symptom);

// The TCP connection fallback watcher: the handler runs on the queue at every change.
using tcp_fallback_watcher_t = std::shared_ptr<TcpFallbackWatcher>;
tcp_fallback_watcher_t tcp_connection_fallback_watcher_create(bool enabled, dispatch::QueuePtr queue,
                                                              std::function<void(tcp_fallback_watcher_t)> handler);
bool tcp_fallback_watcher_fallback_inuse(const tcp_fallback_watcher_t& watcher);

}  // namespace kestros::net::symptoms

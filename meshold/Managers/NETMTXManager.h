#pragma once

// The daemon's one gateway to the wireless metrics service. It submits the records other parts of
// the daemon build (endpoint-list, relay and per-connection reports) and builds one of its own: the
// kernel's periodic system-information counters, merged across a burst of deliveries, with the
// daemon's own connection counters, submitted 100 ms after the last delivery of the burst.
// A process-wide singleton; record building runs on the main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/NetworkStatistics.h"
#include "kestros/plist/Value.h"

namespace kestros::metrics {
class MetricsConnection;
}

// Component of the network daemon, and its metrics (component in the upper 16 bits).
inline constexpr uint32_t kMesholdMetricsComponent = 0x29;
inline constexpr uint32_t kMesholdMetricEndpointListReport = 0x290001;
inline constexpr uint32_t kMesholdMetricRelayReport = 0x290002;
inline constexpr uint32_t kMesholdMetricRelayClientReport = 0x290003;
inline constexpr uint32_t kMesholdMetricConnectionStatsReport = 0x290007;
inline constexpr uint32_t kMesholdMetricLibtrelvoStatsReport = 0x290009;

// A record of the metrics service: its message class and its fields.
struct NETMTXRecord {
    std::string className;
    kestros::plist::Value fields;
};

// Field name to value, for one sub-record of the aggregate record.
using MTXFields = std::map<std::string, kestros::plist::Value>;

// The aggregate record (message class "MTXLibtrelvoStatsReport").
struct MTXLibtrelvoStatsReport {
    std::optional<MTXFields> mbufStatisticsReport;    // MTXLibtrelvoMbufStatsReport
    std::optional<MTXFields> tcpStatisticsReport;     // MTXLibtrelvoTCPStatsReport
    std::optional<MTXFields> tcpECNStatisticsReport;  // MTXLibtrelvoTCPECNStatsReport
    std::vector<MTXFields> tcpECNInterfaceReports;    // MTXLibtrelvoTCPECNInterfaceStatsReport
    std::optional<MTXFields> tcpTFOStatisticsReport;  // MTXLibtrelvoTCPTFOStatsReport
    std::optional<MTXFields> mesholdStatisticsReport; // MTXLibtrelvoMesholdStatsReport
    std::optional<uint32_t> reportReason;

    void addTcpECNInterfaceReport(MTXFields report) { tcpECNInterfaceReports.push_back(std::move(report)); }
    size_t tcpECNInterfaceReportsCount() const { return tcpECNInterfaceReports.size(); }
    NETMTXRecord record() const;
};

// Report reasons of the aggregate record.
inline constexpr uint32_t kMTXReportReasonMbufOnly = 1;
inline constexpr uint32_t kMTXReportReasonTCPWithoutMbuf = 2;

class NETMTXManager : public std::enable_shared_from_this<NETMTXManager> {
public:
    // The daemon's connection counters, read and reset in one step: total, successful, fallback.
    // False when they cannot be had. None set: the client connections' own counters, when the
    // broker is in the build.
    using ConnectionStatsFetcher = std::function<bool(uint64_t& total, uint64_t& successful, uint64_t& fallback)>;
    static void setConnectionStatsFetcher(ConnectionStatsFetcher fetcher);

    static std::shared_ptr<NETMTXManager> sharedMTXManager();
    // Created on first use; null when the service refused it (not tried again).
    static std::shared_ptr<kestros::metrics::MetricsConnection> sharedMTXServerConnection();

    // Submits a record built elsewhere; false on any failure. Callers keep the answer as their
    // statistics-reported flag.
    bool reportStats(const NETMTXRecord* record, uint32_t metricID);
    // Asks for the aggregate record to be submitted 100 ms after the first request of a burst.
    void coalescedReport();
    // The kernel's counters, from the statistics client (any queue).
    void statisticsManagerDidReceiveDirectSystemInformation(const kestros::net::SystemInformation& information);
    std::string privateDescription() const;

    const std::optional<MTXLibtrelvoStatsReport>& libtrelvoReport() const { return libtrelvoReport_; }
    uint32_t coalescedReportPending() const { return coalescedReportPending_; }

    // Fills the aggregate record from one delivery, on the main queue.
    void updateLibtrelvoStatsReportFromKernelDict(const kestros::net::SystemInformation& information);

private:
    NETMTXManager();
    void submitCoalescedReport();

    kestros::net::NetworkStatisticsManagerPtr nwStatManager_;
    std::optional<MTXLibtrelvoStatsReport> libtrelvoReport_;
    uint32_t coalescedReportPending_ = 0;
};

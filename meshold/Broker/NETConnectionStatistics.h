#pragma once

// Statistics the clients' networking library sends about one connection, and the metrics records
// and aggregate counters the daemon makes of them.
//
// The TCP report is one packed little-endian structure of 2321 bytes whose layout the clients
// define; it is decoded here field by field (never cast), and the counts of its three bounded
// arrays, which come from the client, are clamped to the arrays. The multipath report is a
// dictionary. Byte and packet counts are coarsened to two significant digits before they leave
// the device; multipath byte counters go out in kilobytes.
//
// Main queue only; the decoder is pure and safe anywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace kestros::metrics {
class MetricRecord;
}
struct trelvo_stats_tcp_report;

// ---- the TCP report, decoded ---------------------------------------------------------------

inline constexpr size_t kTCPStatisticsReportSize = 165;
inline constexpr size_t kTCPCellFallbackReportSize = 497;
inline constexpr size_t kTCPReportSize = 2321;
inline constexpr size_t kTCPReportMaxAttempts = 10;
inline constexpr size_t kTCPReportMaxNetworkEvents = 20;
inline constexpr size_t kTCPReportMaxSnapshots = 20;

struct trelvo_stats_tcp_statistics_report {
    uint32_t timeToDNSResolvedMsecs = 0;
    uint32_t timeToDNSStartMsecs = 0;
    uint32_t dnsResolvedTimeMsecs = 0;
    bool dnsAnswersCached = false;
    int32_t interfaceType = 0;
    uint32_t timeToConnectionStartMsecs = 0;
    uint32_t timeToConnectionEstablishmentMsecs = 0;
    uint32_t connectionEstablishmentTimeMsecs = 0;
    uint32_t flowDurationMsecs = 0;
    int32_t connectedInterfaceType = 0;
    bool connected = false;
    uint32_t trafficClass = 0;
    bool cellularFallback = false;
    bool cellularRRCConnected = false;
    bool kernelReportedStalls = false;
    bool kernelReportingConnectionStalled = false;
    bool kernelReportingReadStalled = false;
    bool kernelReportingWriteStalled = false;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t bytesDuplicate = 0;
    uint64_t bytesOutOfOrder = 0;
    uint64_t bytesRetransmitted = 0;
    uint64_t packetsIn = 0;
    uint64_t packetsOut = 0;
    uint64_t packetsDuplicate = 0;
    uint64_t packetsOutOfOrder = 0;
    uint64_t packetsRetransmitted = 0;
    uint32_t currentRTTMsecs = 0;
    uint32_t smoothedRTTMsecs = 0;
    uint32_t bestRTTMsecs = 0;
    uint32_t rttVariance = 0;
    uint32_t synRetransmissionCount = 0;
    bool tcpFastOpen = false;
    uint32_t betterRouteEventCount = 0;
    uint32_t connectionReuseCount = 0;
    uint32_t appReportingDataStallCount = 0;
    uint32_t appDataStallTimerMsecs = 0;
};

struct trelvo_stats_network_event {
    int32_t code = 0;
    uint32_t timeToEventMsecs = 0;
};

struct trelvo_stats_data_usage_snapshot {
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

struct trelvo_stats_tcp_cell_fallback_report {
    bool fellBack = false;
    int32_t denyReason = 0;
    uint32_t fallbackTimerMsecs = 0;
    uint32_t networkEventCount = 0;  // as the client sent it
    std::array<trelvo_stats_network_event, kTCPReportMaxNetworkEvents> networkEvents{};
    uint32_t dataUsageSnapshotCount = 0;  // as the client sent it
    std::array<trelvo_stats_data_usage_snapshot, kTCPReportMaxSnapshots> dataUsageSnapshots{};

    // The counts clamped to the arrays.
    size_t usedNetworkEvents() const;
    size_t usedDataUsageSnapshots() const;
};

struct NETTCPReport {
    bool delegated = false;
    int32_t reportReason = 0;
    trelvo_stats_tcp_statistics_report statistics;
    trelvo_stats_tcp_cell_fallback_report cellFallback;
    uint32_t attemptCount = 0;  // as the client sent it
    std::array<trelvo_stats_tcp_statistics_report, kTCPReportMaxAttempts> attempts{};

    size_t usedAttempts() const;
};

// None unless the bytes are exactly one report.
std::optional<NETTCPReport> NETDecodeTCPReport(std::span<const uint8_t> bytes);
NETTCPReport NETDecodeTCPReport(const trelvo_stats_tcp_report& report);
// The three parts on their own (exactly their sizes; a shorter span decodes as zeroes).
trelvo_stats_tcp_statistics_report NETDecodeTCPStatisticsReport(std::span<const uint8_t> bytes);
trelvo_stats_tcp_cell_fallback_report NETDecodeTCPCellFallbackReport(std::span<const uint8_t> bytes);

// Two significant digits: 0 stays 0, 145 becomes 150, 12,345 becomes 12,000.
uint64_t NETRoundToTwoSignificantDigits(uint64_t value);

// ---- the multipath report, read once --------------------------------------------------------

// A missing key reads as 0 or false; elements that are not dictionaries are left out.
struct NETMPTCPSwitchDetail {
    int64_t toIfindex = 0;
    uint64_t count = 0;
};

struct NETMPTCPInterfaceReport {
    int64_t ifindex = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    uint64_t subflowSuccess = 0, subflowFailures = 0, tcpFallback = 0;
    uint64_t connReset = 0, connTimeout = 0, addrUnavailable = 0;
    std::vector<NETMPTCPSwitchDetail> switches;
};

struct NETMPTCPReport {
    int64_t connectedIfindex = 0, attemptedIfindex = 0;
    bool connected = false, connectionRefused = false, capable = false, allowed = false, cellFallback = false;
    bool multihomed = false;
    uint64_t establishmentTimeNs = 0, synRetransmissions = 0, subflowMaxCount = 0, subflowAttempts = 0;
    uint64_t lifetimeNs = 0, subflowSwitches = 0;
    std::vector<NETMPTCPInterfaceReport> interfaces;

    static NETMPTCPReport from(const kestros::qpc::qpc_object_t& message);
};

// ---- building and submitting ---------------------------------------------------------------

// Metric ids of the two reports.
inline constexpr uint32_t kNETMetricTCPConnectionReport = 0x290007;
inline constexpr uint32_t kNETMetricMPTCPConnectionReport = 0x290004;

// Who reported: the connection and its client.
struct NETStatisticsSource {
    std::string clientName;         // the broker's name, for logs
    int32_t pid = 0;
    uint64_t eid = 0;
    std::string processName;        // empty when the client has none
    std::string bundleIdentifier;   // empty when the client has none
    std::string effectiveBundleID;  // of the connection
};

class NETConnectionStatistics {
public:
    explicit NETConnectionStatistics(NETStatisticsSource source) : source_(std::move(source)) {}

    // Message type 40: the report under "connection_stats_report". A payload that is not data of
    // exactly one report is logged and dropped.
    void handleConnectionStatsReport(const kestros::qpc::qpc_object_t& message) const;
    // Builds and submits the connection record; false when nothing was submitted.
    bool reportMTXForConnectionStats(const NETTCPReport& report) const;
    std::shared_ptr<kestros::metrics::MetricRecord> createStatisticsReportFromStruct(
        const trelvo_stats_tcp_statistics_report& statistics) const;
    std::shared_ptr<kestros::metrics::MetricRecord> createFallbackReportFromStruct(
        const trelvo_stats_tcp_cell_fallback_report& fallback) const;
    std::shared_ptr<kestros::metrics::MetricRecord> createDataUsageSnapshotFromStruct(
        const trelvo_stats_data_usage_snapshot& snapshot) const;

    // Message type 20: the multipath record, then the aggregate counters.
    void handleMPTCPStatsReport(const kestros::qpc::qpc_object_t& message) const;
    bool reportMTXStatsForMPTCP(const NETMPTCPReport& report) const;

    const NETStatisticsSource& source() const { return source_; }

private:
    void addMPTCPCounters(const NETMPTCPReport& report) const;

    NETStatisticsSource source_;
};

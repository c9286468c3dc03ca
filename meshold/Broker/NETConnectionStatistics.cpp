/*
 * Turns the TCP and multipath reports of a client connection into metric records and counters. A
 * TCP report is a byte block of fixed size that is decoded at fixed offsets into plain structs,
 * which are then copied into nested records and submitted as one. A multipath report is a
 * dictionary that is read into a struct; from this a record is submitted and, separately, counters
 * and distributions are added under keys that carry the interface kind and the process name. The
 * connection's methods at the end first gather the client's identity into a source object, so the
 * reporting code works without the connection.
 */
#include "meshold/Broker/NETConnectionStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Value.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::metrics::MetricRecord;
using kestros::plist::Value;
using namespace kestros::qpc;

// Ties the decoder's report size to that of the raw message struct. The NETDecodeTCPReport
// overload that takes the struct relies on it, as it uses the optional without testing it.
static_assert(kTCPReportSize == kTrelvoStatsTcpReportSize);

namespace {

// ---- little-endian reads at fixed offsets; a read past the span gives zeroes -------------------

class Reader {
public:
    // Holds a view and not a copy, so the bytes must outlive the reader.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Builds the value byte by byte, lowest first, so neither the host's byte order nor alignment
    // matters; offsets such as 13 and 17 are unaligned. The bytes 34 12 read as uint16_t give
    // 0x1234, and ff ff ff ff read as int32_t gives -1.
    template <class T>
    T at(size_t offset) const {
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            if (offset + i < bytes_.size()) v |= uint64_t(bytes_[offset + i]) << (8 * i);
        return static_cast<T>(v);
    }
    bool flag(size_t offset) const { return at<uint8_t>(offset) != 0; }
    // Clips the length to what is left: 10 bytes asked at offset 5 of a 12-byte span give 7.
    // Without the early return an offset past the end would wrap the subtraction and break the
    // precondition of subspan.
    std::span<const uint8_t> sub(size_t offset, size_t length) const {
        if (offset >= bytes_.size()) return {};
        return bytes_.subspan(offset, std::min(length, bytes_.size() - offset));
    }

private:
    std::span<const uint8_t> bytes_;
};

// The report's outer layout.
constexpr size_t kOffDelegated = 0, kOffReason = 1, kOffStatistics = 5, kOffFallback = 170, kOffAttemptCount = 667,
                 kOffAttempts = 671;
// The fallback report's layout.
constexpr size_t kFbOffEventCount = 9, kFbOffEvents = 13, kFbOffSnapshotCount = 173, kFbOffSnapshots = 177;
// The event area runs from 13 to 173, room for 20 events of 8 bytes, each a 4-byte code and a
// 4-byte time. A snapshot is two 8-byte counts.
constexpr size_t kNetworkEventSize = 8, kSnapshotSize = 16;
// The two asserts check that the last array of each layout ends at the layout's size. They do not
// check the offsets in between, so widening an earlier field means moving the later offsets by
// hand.
static_assert(kOffAttempts + kTCPReportMaxAttempts * kTCPStatisticsReportSize == kTCPReportSize);
static_assert(kFbOffSnapshots + kTCPReportMaxSnapshots * kSnapshotSize == kTCPCellFallbackReportSize);

constexpr const char* kStatsReportKey = "connection_stats_report";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text of more than 511 characters gives an empty string and not a cut one, because a cut key
// could merge different counters. addCounter and pushDistribution skip the empty key.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0 || size_t(n) >= sizeof buffer) return {};
    return std::string(buffer, size_t(n));
}

// Counters whose key cannot be formatted are skipped.
void addCounter(const std::string& key, int64_t value) {
    if (!key.empty()) kestros::metrics::addValueForScalarKey(key, value);
}
void pushDistribution(const std::string& key, double value) {
    if (!key.empty()) kestros::metrics::pushValueForDistributionKey(key, value);
}

// Only the two top-level records come through here; the nested ones travel inside them. The result
// is the manager's answer.
bool submitRecord(const MetricRecord& record, uint32_t metricID) {
    NETMTXRecord mtx{record.className(), record.dictionary()};
    return NETMTXManager::sharedMTXManager()->reportStats(&mtx, metricID);
}

// No value when the index has no name; the multipath record then carries "invalid interface" in
// its place.
std::optional<std::string> interfaceName(uint32_t ifindex) {
    char buffer[17];
    if (!interface_name_for_index(ifindex, buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
}

// There are only two kinds: whatever is not cellular counts as wifi, a wired interface included.
const char* interfaceKind(int64_t ifindex) { return pvn_interface_is_cellular(uint32_t(ifindex)) ? "wwan" : "wifi"; }
// Index 0 stands for no interface and is answered here, since interfaceKind would file it under
// one of its two kinds.
const char* establishmentKind(int64_t ifindex) { return ifindex == 0 ? "none" : interfaceKind(ifindex); }

// 1 and 2 give le_2, 3 and more give gt_2. The names become parts of metric keys, so changing one
// starts a different counter.
const char* synBucket(uint64_t retransmissions) {
    if (retransmissions == 0) return "eq_0";
    return retransmissions <= 2 ? "le_2" : "gt_2";
}

// The steps are 0, 1 to 4, 5 to 8, and 9 or more.
const char* switchBucket(uint64_t count) {
    if (count == 0) return "eq_0";
    if (count <= 4) return "le_4";
    return count <= 8 ? "le_8" : "gt_8";
}

// Narrows a 64-bit count to a 32-bit value; only the low 32 bits are kept, so 4294967297 becomes
// 1.
Value u32(uint64_t v) { return Value(uint32_t(v)); }

// The elements of an array value that are dictionaries, in order.
template <class F>
void forEachDictionary(const qpc_object_t& array, F&& f) {
    // A null value or one of another type counts as an empty list, and elements that are not
    // dictionaries are passed over without a log line.
    if (!array || qpc_get_type(array) != QPC_TYPE_ARRAY) return;
    const size_t count = qpc_array_get_count(array);
    for (size_t i = 0; i < count; ++i) {
        auto element = qpc_array_get_value(array, i);
        if (element && qpc_get_type(element) == QPC_TYPE_DICTIONARY) f(element);
    }
}

}  // namespace

// ---- decoding ----------------------------------------------------------------------------------

size_t trelvo_stats_tcp_cell_fallback_report::usedNetworkEvents() const {
    // The count comes from the message and may exceed the fixed array, so loops over the events
    // must use this bounded value and not networkEventCount itself.
    return std::min<size_t>(networkEventCount, kTCPReportMaxNetworkEvents);
}
size_t trelvo_stats_tcp_cell_fallback_report::usedDataUsageSnapshots() const {
    return std::min<size_t>(dataUsageSnapshotCount, kTCPReportMaxSnapshots);
}
// attemptCount keeps the number as sent, which can be higher than the number of attempts the
// report has room for.
size_t NETTCPReport::usedAttempts() const { return std::min<size_t>(attemptCount, kTCPReportMaxAttempts); }

// The layout is packed, with no padding after one-byte flags: the flag at 12 is followed by a
// 4-byte value at 13. Each offset is the previous one plus that field's width, up to 161 + 4 = 165
// bytes. A shorter span gives zero or false for the fields beyond its end.
trelvo_stats_tcp_statistics_report NETDecodeTCPStatisticsReport(std::span<const uint8_t> bytes) {
    const Reader r(bytes);
    trelvo_stats_tcp_statistics_report s;
    s.timeToDNSResolvedMsecs = r.at<uint32_t>(0);
    s.timeToDNSStartMsecs = r.at<uint32_t>(4);
    s.dnsResolvedTimeMsecs = r.at<uint32_t>(8);
    s.dnsAnswersCached = r.flag(12);
    s.interfaceType = r.at<int32_t>(13);
    s.timeToConnectionStartMsecs = r.at<uint32_t>(17);
    s.timeToConnectionEstablishmentMsecs = r.at<uint32_t>(21);
    s.connectionEstablishmentTimeMsecs = r.at<uint32_t>(25);
    s.flowDurationMsecs = r.at<uint32_t>(29);
    s.connectedInterfaceType = r.at<int32_t>(33);
    s.connected = r.flag(37);
    s.trafficClass = r.at<uint32_t>(38);
    s.cellularFallback = r.flag(42);
    s.cellularRRCConnected = r.flag(43);
    s.kernelReportedStalls = r.flag(44);
    s.kernelReportingConnectionStalled = r.flag(45);
    s.kernelReportingReadStalled = r.flag(46);
    s.kernelReportingWriteStalled = r.flag(47);
    s.bytesIn = r.at<uint64_t>(48);
    s.bytesOut = r.at<uint64_t>(56);
    s.bytesDuplicate = r.at<uint64_t>(64);
    s.bytesOutOfOrder = r.at<uint64_t>(72);
    s.bytesRetransmitted = r.at<uint64_t>(80);
    s.packetsIn = r.at<uint64_t>(88);
    s.packetsOut = r.at<uint64_t>(96);
    s.packetsDuplicate = r.at<uint64_t>(104);
    s.packetsOutOfOrder = r.at<uint64_t>(112);
    s.packetsRetransmitted = r.at<uint64_t>(120);
    s.currentRTTMsecs = r.at<uint32_t>(128);
    s.smoothedRTTMsecs = r.at<uint32_t>(132);
    s.bestRTTMsecs = r.at<uint32_t>(136);
    s.rttVariance = r.at<uint32_t>(140);
    s.synRetransmissionCount = r.at<uint32_t>(144);
    s.tcpFastOpen = r.flag(148);
    s.betterRouteEventCount = r.at<uint32_t>(149);
    s.connectionReuseCount = r.at<uint32_t>(153);
    s.appReportingDataStallCount = r.at<uint32_t>(157);
    s.appDataStallTimerMsecs = r.at<uint32_t>(161);
    return s;
}

trelvo_stats_tcp_cell_fallback_report NETDecodeTCPCellFallbackReport(std::span<const uint8_t> bytes) {
    const Reader r(bytes);
    trelvo_stats_tcp_cell_fallback_report f;
    f.fellBack = r.flag(0);
    f.denyReason = r.at<int32_t>(1);
    f.fallbackTimerMsecs = r.at<uint32_t>(5);
    f.networkEventCount = r.at<uint32_t>(kFbOffEventCount);
    // Every slot is decoded, also those past the count; users of the struct stop at
    // usedNetworkEvents.
    for (size_t i = 0; i < kTCPReportMaxNetworkEvents; ++i) {
        const size_t at = kFbOffEvents + i * kNetworkEventSize;
        f.networkEvents[i] = {r.at<int32_t>(at), r.at<uint32_t>(at + 4)};
    }
    f.dataUsageSnapshotCount = r.at<uint32_t>(kFbOffSnapshotCount);
    for (size_t i = 0; i < kTCPReportMaxSnapshots; ++i) {
        // Bytes in come first and bytes out 8 bytes later, so snapshot 1 is read at 177 + 16 = 193
        // and at 201.
        const size_t at = kFbOffSnapshots + i * kSnapshotSize;
        f.dataUsageSnapshots[i] = {r.at<uint64_t>(at), r.at<uint64_t>(at + 8)};
    }
    return f;
}

std::optional<NETTCPReport> NETDecodeTCPReport(std::span<const uint8_t> bytes) {
    // Only the exact size is accepted, because Reader would silently decode a short block with
    // zeroes at its end.
    if (bytes.size() != kTCPReportSize) return std::nullopt;
    const Reader r(bytes);
    NETTCPReport report;
    report.delegated = r.flag(kOffDelegated);
    report.reportReason = r.at<int32_t>(kOffReason);
    report.statistics = NETDecodeTCPStatisticsReport(r.sub(kOffStatistics, kTCPStatisticsReportSize));
    report.cellFallback = NETDecodeTCPCellFallbackReport(r.sub(kOffFallback, kTCPCellFallbackReportSize));
    report.attemptCount = r.at<uint32_t>(kOffAttemptCount);
    // An attempt has the same layout as the main statistics, so one decoder serves both. Slots
    // past attemptCount are decoded too and are left out later by usedAttempts.
    for (size_t i = 0; i < kTCPReportMaxAttempts; ++i)
        report.attempts[i] =
            NETDecodeTCPStatisticsReport(r.sub(kOffAttempts + i * kTCPStatisticsReportSize, kTCPStatisticsReportSize));
    return report;
}

NETTCPReport NETDecodeTCPReport(const trelvo_stats_tcp_report& report) {
    // The dereference holds only while the struct carries exactly kTCPReportSize bytes; another
    // size would give an empty optional.
    return *NETDecodeTCPReport(std::span<const uint8_t>(report.bytes, sizeof report.bytes));
}

// Scales the value to two digits before the decimal point, rounds, and scales back. For 1234, n is
// 4 and s is 0.01: 12.34 rounds to 12 and gives 1200. For 996, n is 3 and s is 0.1: 99.6 rounds to
// 100 and gives 1000.
uint64_t NETRoundToTwoSignificantDigits(uint64_t value) {
    // The logarithm of 0 is minus infinity, which has no integer value for n.
    if (value == 0) return 0;
    const double v = double(value);
    // An exact power of ten has a whole logarithm, so 1000 gives n = 3 and is scaled to 100 and
    // not to 10; the result is still 1000. Values up to 100 come back unchanged, as 5 does through
    // 50 / 10.
    const int64_t n = int64_t(std::ceil(std::log10(v)));
    const double s = std::pow(10.0, double(2 - n));
    const double rounded = std::round(v * s);
    // Rounding up the largest counts can leave the range of the result; keep them at its top.
    if (!(rounded < 18446744073709551616.0)) return UINT64_MAX;
    const uint64_t r = uint64_t(rounded);
    const double result = double(r) / s;
    if (!(result < 18446744073709551616.0)) return UINT64_MAX;
    return uint64_t(result);
}

// ---- the TCP report ----------------------------------------------------------------------------

void NETConnectionStatistics::handleConnectionStatsReport(const qpc_object_t& message) const {
    trelvo_stats_tcp_report raw;
    // The null test comes first, so no value is looked up in a null message. A payload that does
    // not convert is logged with its description and dropped.
    if (!message || !trelvo_stats_tcp_report_set_from_qpc(qpc_dictionary_get_value(message, kStatsReportKey), &raw)) {
        const std::string text = message ? qpc_copy_description(message) : std::string("<NULL>");
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d %llu reporting stats with invalid payload: %s",
                   "NETClientConnection::handleConnectionStatsReport", source_.clientName.c_str(), source_.pid,
                   (unsigned long long)source_.eid, text.c_str());
        return;
    }
    reportMTXForConnectionStats(NETDecodeTCPReport(raw));
}

bool NETConnectionStatistics::reportMTXForConnectionStats(const NETTCPReport& report) const {
    static const char* const kName = "NETClientConnection::reportMTXForConnectionStats";
    // The whole tree of records is built before anything is submitted. If one part cannot be
    // created the method returns false and no part of the report goes out.
    auto record = MetricRecord::create("MTXLibtrelvoTCPConnectionReport");
    if (!record) return false;
    record->set("delegated", Value(report.delegated));
    record->set("reportReason", Value(report.reportReason));
    // A client without a bundle identifier is reported under its process name.
    record->set("clientIdentifier",
                Value(source_.bundleIdentifier.empty() ? source_.processName : source_.bundleIdentifier));
    // Reports that are not delegated carry no sourceAppIdentifier at all, not an empty one.
    if (record->field("delegated")->boolValue()) record->set("sourceAppIdentifier", Value(source_.effectiveBundleID));

    // Logs the class that could not be made and returns false, so a caller can log and leave in
    // one statement.
    auto failed = [&](const char* className) {
        trelvo_log(TRELVO_LOG_ERR, "%s %s.%d %llu failing to allocate %s", kName, source_.clientName.c_str(),
                   source_.pid, (unsigned long long)source_.eid, className);
        return false;
    };
    auto statistics = createStatisticsReportFromStruct(report.statistics);
    if (!statistics) return failed("MTXLibtrelvoConnectionStatisticsReport");
    record->set("connectionStatisticsReport", *statistics);
    auto fallback = createFallbackReportFromStruct(report.cellFallback);
    if (!fallback) return failed("MTXLibtrelvoCellularFallbackReport");
    record->set("cellularFallbackReport", *fallback);
    // Attempts are appended in message order and end at the array's size, whatever attemptCount
    // says.
    for (size_t i = 0; i < report.usedAttempts(); ++i) {
        auto attempt = createStatisticsReportFromStruct(report.attempts[i]);
        if (!attempt) return failed("MTXLibtrelvoConnectionStatisticsReport");
        record->add("connectionAttemptStatisticsReports", *attempt);
    }
    return submitRecord(*record, kNETMetricTCPConnectionReport);
}

std::shared_ptr<MetricRecord> NETConnectionStatistics::createStatisticsReportFromStruct(
    const trelvo_stats_tcp_statistics_report& s) const {
    // Serves the main statistics and each attempt. The ten byte and packet totals are rounded to
    // two significant digits; times, flags and the other counts go in as decoded. A null result
    // makes the caller give up the whole report.
    auto record = MetricRecord::create("MTXLibtrelvoConnectionStatisticsReport");
    if (!record) return nullptr;
    // Despite its name this takes any unsigned 32-bit number, trafficClass and the event counts
    // among them, and widens it to 64 bits.
    auto ms = [&](const char* field, uint32_t v) { record->set(field, Value(uint64_t(v))); };
    auto flag = [&](const char* field, bool v) { record->set(field, Value(v)); };
    auto rounded = [&](const char* field, uint64_t v) { record->set(field, Value(NETRoundToTwoSignificantDigits(v))); };
    ms("timeToDNSResolvedMsecs", s.timeToDNSResolvedMsecs);
    ms("timeToDNSStartMsecs", s.timeToDNSStartMsecs);
    // Some record keys differ in case from the struct's members, here and in RTTvariance, so keys
    // cannot be derived from member names.
    ms("DNSResolvedTimeMsecs", s.dnsResolvedTimeMsecs);
    flag("DNSAnswersCached", s.dnsAnswersCached);
    // The interface types are signed and bypass ms, which would turn -1 into 4294967295.
    record->set("interfaceType", Value(s.interfaceType));
    ms("timeToConnectionStartMsecs", s.timeToConnectionStartMsecs);
    ms("timeToConnectionEstablishmentMsecs", s.timeToConnectionEstablishmentMsecs);
    ms("connectionEstablishmentTimeMsecs", s.connectionEstablishmentTimeMsecs);
    ms("flowDurationMsecs", s.flowDurationMsecs);
    record->set("connectedInterfaceType", Value(s.connectedInterfaceType));
    flag("connected", s.connected);
    ms("trafficClass", s.trafficClass);
    flag("cellularFallback", s.cellularFallback);
    flag("cellularRRCConnected", s.cellularRRCConnected);
    flag("kernelReportedStalls", s.kernelReportedStalls);
    flag("kernelReportingConnectionStalled", s.kernelReportingConnectionStalled);
    flag("kernelReportingReadStalled", s.kernelReportingReadStalled);
    flag("kernelReportingWriteStalled", s.kernelReportingWriteStalled);
    rounded("bytesIn", s.bytesIn);
    rounded("bytesOut", s.bytesOut);
    rounded("bytesDuplicate", s.bytesDuplicate);
    rounded("bytesOutOfOrder", s.bytesOutOfOrder);
    rounded("bytesRetransmitted", s.bytesRetransmitted);
    rounded("packetsIn", s.packetsIn);
    rounded("packetsOut", s.packetsOut);
    rounded("packetsDuplicate", s.packetsDuplicate);
    rounded("packetsOutOfOrder", s.packetsOutOfOrder);
    rounded("packetsRetransmitted", s.packetsRetransmitted);
    ms("currentRTTMsecs", s.currentRTTMsecs);
    ms("smoothedRTTMsecs", s.smoothedRTTMsecs);
    ms("bestRTTMsecs", s.bestRTTMsecs);
    ms("RTTvariance", s.rttVariance);
    ms("synRetransmissionCount", s.synRetransmissionCount);
    flag("tcpFastOpen", s.tcpFastOpen);
    ms("betterRouteEventCount", s.betterRouteEventCount);
    ms("connectionReuseCount", s.connectionReuseCount);
    ms("appReportingDataStallCount", s.appReportingDataStallCount);
    ms("appDataStallTimerMsecs", s.appDataStallTimerMsecs);
    return record;
}

std::shared_ptr<MetricRecord> NETConnectionStatistics::createFallbackReportFromStruct(
    const trelvo_stats_tcp_cell_fallback_report& f) const {
    auto record = MetricRecord::create("MTXLibtrelvoCellularFallbackReport");
    if (!record) return nullptr;
    record->set("fellback", Value(f.fellBack));
    // A deny reason of 0 is left out of the record and not stored as 0.
    if (f.denyReason != 0) record->set("denyReason", Value(f.denyReason));
    record->set("fallbackTimerMsecs", Value(uint64_t(f.fallbackTimerMsecs)));
    for (size_t i = 0; i < f.usedNetworkEvents(); ++i) {
        // These are two parallel lists: entry i of one belongs to entry i of the other, so a code
        // and its time must be added in the same pass.
        record->add("networkEvents", Value(f.networkEvents[i].code));
        record->add("timeToNetworkEventsMsecs", Value(uint64_t(f.networkEvents[i].timeToEventMsecs)));
    }
    for (size_t i = 0; i < f.usedDataUsageSnapshots(); ++i) {
        auto snapshot = createDataUsageSnapshotFromStruct(f.dataUsageSnapshots[i]);
        // One snapshot that cannot be made voids the whole fallback report; leaving it out would
        // move the later snapshots one place forward in the list.
        if (!snapshot) {
            trelvo_log(TRELVO_LOG_ERR, "%s %s.%d %llu failing to allocate MTXLibtrelvoConnectionDataUsageSnapshot",
                       "NETClientConnection::createFallbackReportFromStruct", source_.clientName.c_str(), source_.pid,
                       (unsigned long long)source_.eid);
            return nullptr;
        }
        record->add("dataUsageSnapshotsAtNetworkEvents", *snapshot);
    }
    return record;
}

std::shared_ptr<MetricRecord> NETConnectionStatistics::createDataUsageSnapshotFromStruct(
    const trelvo_stats_data_usage_snapshot& snapshot) const {
    auto record = MetricRecord::create("MTXLibtrelvoConnectionDataUsageSnapshot");
    if (!record) return nullptr;
    // Rounded like the totals of the statistics record: 1536 bytes are stored as 1500.
    record->set("bytesIn", Value(NETRoundToTwoSignificantDigits(snapshot.bytesIn)));
    record->set("bytesOut", Value(NETRoundToTwoSignificantDigits(snapshot.bytesOut)));
    return record;
}

// ---- the multipath report ----------------------------------------------------------------------

NETMPTCPReport NETMPTCPReport::from(const qpc_object_t& m) {
    NETMPTCPReport r;
    // Null or a value of another type yields a report with default values. A caller that must not
    // report those has to check the message itself, as handleMPTCPStatsReport does.
    if (!m || qpc_get_type(m) != QPC_TYPE_DICTIONARY) return r;
    r.connectedIfindex = qpc_dictionary_get_int64(m, "connected_ifindex");
    r.attemptedIfindex = qpc_dictionary_get_int64(m, "attempted_ifindex");
    r.connected = qpc_dictionary_get_bool(m, "connected");
    r.connectionRefused = qpc_dictionary_get_bool(m, "connection_refused");
    r.capable = qpc_dictionary_get_bool(m, "mptcp_capable");
    r.allowed = qpc_dictionary_get_bool(m, "mptcp_allowed");
    r.cellFallback = qpc_dictionary_get_bool(m, "cell_fallback");
    r.establishmentTimeNs = qpc_dictionary_get_uint64(m, "establishment_time");
    r.synRetransmissions = qpc_dictionary_get_uint64(m, "syn_retransmissions");
    r.subflowMaxCount = qpc_dictionary_get_uint64(m, "subflow_max_count");
    r.subflowAttempts = qpc_dictionary_get_uint64(m, "subflow_attempts");
    r.multihomed = qpc_dictionary_get_bool(m, "multihomed");
    r.lifetimeNs = qpc_dictionary_get_uint64(m, "mptcp_connection_lifetime");
    r.subflowSwitches = qpc_dictionary_get_uint64(m, "subflow_switches");
    // Interfaces, and the switches inside them, keep the order of the message. Entries with index
    // 0 are kept here and dropped only when the report is used.
    forEachDictionary(qpc_dictionary_get_value(m, "interface_reports"), [&](const qpc_object_t& e) {
        NETMPTCPInterfaceReport i;
        i.ifindex = qpc_dictionary_get_int64(e, "ifindex");
        i.bytesIn = qpc_dictionary_get_uint64(e, "bytes_in");
        i.bytesOut = qpc_dictionary_get_uint64(e, "bytes_out");
        i.subflowSuccess = qpc_dictionary_get_uint64(e, "subflow_success");
        i.subflowFailures = qpc_dictionary_get_uint64(e, "subflow_failures");
        i.tcpFallback = qpc_dictionary_get_uint64(e, "tcp_fallback");
        i.connReset = qpc_dictionary_get_uint64(e, "subflow_conn_reset");
        i.connTimeout = qpc_dictionary_get_uint64(e, "subflow_conn_timeout");
        i.addrUnavailable = qpc_dictionary_get_uint64(e, "subflow_conn_addr_unavailable");
        forEachDictionary(qpc_dictionary_get_value(e, "switch_details_list"), [&](const qpc_object_t& d) {
            i.switches.push_back({qpc_dictionary_get_int64(d, "switch_details_to_ifindex"),
                                  qpc_dictionary_get_uint64(d, "switch_details_count")});
        });
        r.interfaces.push_back(std::move(i));
    });
    return r;
}

void NETConnectionStatistics::handleMPTCPStatsReport(const qpc_object_t& message) const {
    // The description of the whole message is built only when debug logging is on, which spares
    // that work for each report otherwise.
    if (trelvo_log_debug_enabled()) {
        const std::string text = message ? qpc_copy_description(message) : std::string("<NULL>");
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s.%d %llu reported:\n%s", "NETClientConnection::handleMPTCPStatsReport",
                   source_.clientName.c_str(), source_.pid, (unsigned long long)source_.eid, text.c_str());
    }
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
    const NETMPTCPReport report = NETMPTCPReport::from(message);
    // The two steps are independent: the counters are added even when the record could not be
    // built or submitted.
    reportMTXStatsForMPTCP(report);
    addMPTCPCounters(report);
}

bool NETConnectionStatistics::reportMTXStatsForMPTCP(const NETMPTCPReport& r) const {
    static const char* const kName = "NETClientConnection::reportMTXStatsForMPTCP";
    // A connection that was not established may have no connected interface, so the attempted one
    // is used: connected 0 and attempted 5 give 5.
    const int64_t establishmentIndex = r.connectedIfindex != 0 ? r.connectedIfindex : r.attemptedIfindex;
    const auto establishmentName = interfaceName(uint32_t(establishmentIndex));

    auto record = MetricRecord::create("MTXMPTCPConnectionReport");
    if (!record) return false;
    record->set("clientId",
                Value(source_.processName.empty() ? std::string("invalid client id") : source_.processName));
    record->set("establishmentInterfaceName", Value(establishmentName.value_or("invalid interface")));
    record->set("establishmentSuccess", Value(r.connected));
    // Only a refusal has its own code. Another failure gives 0 as well, so 0 does not mean
    // success; establishmentSuccess tells that.
    record->set("establishmentFailureError", Value(int32_t(r.connectionRefused ? 61 : 0)));
    // The connection works, but not as multipath. establishmentForcedTcpFallback depends only on
    // whether multipath was allowed, so both can be true for one connection.
    record->set("establishmentTcpFallback", Value(r.connected && !r.capable));
    record->set("establishmentCellularFallback", Value(r.cellFallback));
    // Nanoseconds become seconds: 250000000 gives 0.25.
    record->set("establishmentTime", Value(double(r.establishmentTimeNs) / 1e9));
    record->set("establishmentSynRetransmits", u32(r.synRetransmissions));
    record->set("establishmentForcedTcpFallback", Value(!r.allowed));
    record->set("postConnectSubflowMaxSubflowCount", u32(r.subflowMaxCount));
    record->set("postConnectSubflowAttemptCount", u32(r.subflowAttempts));
    record->set("postConnectMultiHomed", Value(r.multihomed));
    record->set("postConnectSingleHomed", Value(!r.multihomed));
    record->set("postConnectSessionLifetime", Value(double(r.lifetimeNs) / 1e9));
    record->set("subflowSwitchingCount", u32(r.subflowSwitches));

    for (const auto& i : r.interfaces) {
        // The entry is skipped together with its switches, while the other interfaces still go
        // out.
        if (i.ifindex == 0) {
            trelvo_log(TRELVO_LOG_ERR, "%s %llu no interface or interface name for %d", kName,
                       (unsigned long long)source_.eid, int(i.ifindex));
            continue;
        }
        // A part that cannot be made leaves nothing to submit: no partial record goes out.
        auto report = MetricRecord::create("MTXMPTCPConnectionInterfaceReport");
        if (!report) return false;
        const std::string name = interfaceName(uint32_t(i.ifindex)).value_or("invalid interface");
        report->set("interfaceName", Value(name));
        // Each kind of failure adds its code once, whatever its count: 3 resets and 1 timeout give
        // 54 and 60.
        if (i.connReset) report->add("postConnectSubflowFailureErrors", Value(54));
        if (i.connTimeout) report->add("postConnectSubflowFailureErrors", Value(60));
        if (i.addrUnavailable) report->add("postConnectSubflowFailureErrors", Value(49));
        // Whole units of 1024 bytes, rounded down: 1023 bytes give 0 and 1536 give 1.
        report->set("dataInKB", Value(i.bytesIn >> 10));
        report->set("dataOutKB", Value(i.bytesOut >> 10));
        report->set("secondaryFlowSuccessCount", u32(i.subflowSuccess));
        report->set("secondaryFlowFailureCount", u32(i.subflowFailures));
        // The record only tells whether a fallback happened; addMPTCPCounters adds the full count.
        report->set("postConnectTcpFallbackCount", u32(i.tcpFallback ? 1 : 0));
        record->add("interfaceReports", *report);

        for (const auto& s : i.switches) {
            // A switch has to lead to a different interface with an index other than 0. An entry
            // that does not is logged and skipped, and the rest of the report is kept.
            if (s.toIfindex == 0 || s.toIfindex == i.ifindex) {
                trelvo_log(TRELVO_LOG_ERR, "%s %llu no interface %d or interface name for %d", kName,
                           (unsigned long long)source_.eid, int(s.toIfindex), int(i.ifindex));
                continue;
            }
            auto switching = MetricRecord::create("MTXMPTCPSubflowSwitchingReport");
            if (!switching) return false;
            switching->set("switchFromInterfaceName", Value(name));
            switching->set("switchToInterfaceName",
                           Value(interfaceName(uint32_t(s.toIfindex)).value_or("invalid interface")));
            switching->set("switchCount", u32(s.count));
            // Switch reports hang on the connection record and not on the interface's, so each
            // must name the interface it came from.
            record->add("subflowSwitchingReports", *switching);
        }
    }
    return submitRecord(*record, kNETMetricMPTCPConnectionReport);
}

void NETConnectionStatistics::addMPTCPCounters(const NETMPTCPReport& r) const {
    static const char* const kName = "NETClientConnection::handleMPTCPStatsReport";
    // The keys end in the process name, and establishment needs an interface to file under.
    // Without either nothing is counted, the per-interface counters included.
    if ((r.connectedIfindex == 0 && r.attemptedIfindex == 0) || source_.processName.empty()) {
        trelvo_log(TRELVO_LOG_ERR, "%s client ID %s missing interface connected: %d, attempted: %d", kName,
                   source_.processName.empty() ? "NULL" : source_.processName.c_str(), int(r.connectedIfindex),
                   int(r.attemptedIfindex));
        return;
    }
    const char* P = source_.processName.c_str();
    // Successes are filed under the connected interface and failures under the attempted one; an
    // index of 0 reads as none in the key.
    const char* C = establishmentKind(r.connectedIfindex);
    const char* A = establishmentKind(r.attemptedIfindex);
    const double seconds = double(r.establishmentTimeNs) / 1e9;
    const char* syn = synBucket(r.synRetransmissions);
    constexpr const char* E = "com.quillon.meshold.mptcp.establishment";

    // Establishment.
    if (r.allowed) {
        // These tests are independent, so one report can raise several counters. Allowed, capable
        // and connected over cellular after 1 retransmission adds pri_flow.success.wwan, a sample
        // of establishment_time.wwan, and syn_retransmits.le_2.wwan, each with the establishment
        // prefix in front and the process name behind.
        if (r.capable && r.connected) addCounter(format("%s.pri_flow.success.%s.%s", E, C, P), 1);
        if (!r.connected) addCounter(format("%s.pri_flow.failure.%s.%s", E, A, P), 1);
        // A refusal has its own counter in addition to the general failure counter above.
        if (r.connectionRefused) addCounter(format("%s.pri_flow.failure.connection_refused.%s.%s", E, A, P), 1);
        if (!r.capable && r.connected) addCounter(format("%s.tcp_fallback.%s.%s", E, C, P), 1);
        if (r.capable && r.connected && r.cellFallback) addCounter(format("%s.cellular_fallback.%s", E, P), 1);
        // Time and retransmissions need a known connected interface, so in this branch their keys
        // do not contain none.
        if (r.connected && r.connectedIfindex != 0) {
            const char* time = r.capable ? "establishment_time" : "tcp_fallback.establishment_time";
            const char* retransmits = r.capable ? "syn_retransmits" : "tcp_fallback.syn_retransmits";
            pushDistribution(format("%s.%s.%s.%s", E, time, C, P), seconds);
            addCounter(format("%s.%s.%s.%s.%s", E, retransmits, syn, C, P), 1);
        }
    } else {
        // Multipath was not allowed, so capable plays no part in this branch, and the keys keep
        // these connections apart from those that fell back although multipath was allowed.
        if (r.connected && r.cellFallback) addCounter(format("%s.forced_tcp_fallback.cellular_fallback.%s", E, P), 1);
        // Either success or failure is added, with the interface that fits the outcome.
        addCounter(format("%s.forced_tcp_fallback.%s.%s.%s", E, r.connected ? "success" : "failure",
                          r.connected ? C : A, P),
                   1);
        if (r.connected) {
            pushDistribution(format("%s.forced_tcp_fallback.establishment_time.%s.%s", E, C, P), seconds);
            addCounter(format("%s.forced_tcp_fallback.syn_retransmits.%s.%s.%s", E, syn, C, P), 1);
        }
    }

    // After the connection was made, only for a multipath connection.
    if (r.connected && r.capable) {
        const uint64_t M = r.subflowMaxCount;
        const uint64_t N = r.subflowAttempts;
        constexpr const char* PC = "com.quillon.meshold.mptcp.post_connect";
        // A multihomed connection that stayed at one subflow is counted only from two attempts on;
        // a single attempt adds nothing here.
        if (M == 1 && r.multihomed && N >= 2) addCounter(format("%s.multi_homed.1_subflow.many_attempts.%s", PC, P), 1);
        if (M == 1 && !r.multihomed)
            addCounter(format("%s.single_homed.1_subflow.%s.%s", PC, N == 1 ? "1_attempt" : "many_attempts", P), 1);
        // A maximum of 2 gives eq_2 and 3 or more gives gt_2; 0 and 1 add no key of this family.
        if (M >= 2) addCounter(format("%s.subflow.max_subflows.%s.%s", PC, M == 2 ? "eq_2" : "gt_2", P), 1);
        pushDistribution(format("%s.session_lifetime.%s", PC, P), double(r.lifetimeNs) / 1e9);
        // A connection falls under exactly one of the two keys, however many switches it made.
        addCounter(format("com.quillon.meshold.mptcp.subflow.switching.%s.%s",
                          r.subflowSwitches > 0 ? "connections_with_switch" : "connections_no_switch", P),
                   1);
    }

    // Each interface; a counter is added only when its value is not 0.
    for (const auto& i : r.interfaces) {
        if (i.ifindex == 0) {
            trelvo_log(TRELVO_LOG_ERR, "%s %llu no interface or interface name for %d", kName,
                       (unsigned long long)source_.eid, int(i.ifindex));
            continue;
        }
        const char* K = interfaceKind(i.ifindex);
        // Callers pass the finished key, so it is formatted even for a value of 0.
        auto counted = [&](uint64_t value, const std::string& key) {
            if (value) addCounter(key, int64_t(value));
        };
        constexpr const char* F = "com.quillon.meshold.mptcp.post_connect.subflow.failure";
        counted(i.connReset, format("%s.connection_reset.%s.%s", F, K, P));
        counted(i.connTimeout, format("%s.connection_timeout.%s.%s", F, K, P));
        counted(i.addrUnavailable, format("%s.address_unavailable.%s.%s", F, K, P));
        // capable alone decides this: traffic of a connection that is not multipath goes to
        // separate tcp_fallback keys.
        const char* unit = r.capable ? "KB" : "tcp_fallback.KB";
        // The shift comes before the test for 0, so less than 1024 bytes adds no counter.
        counted(i.bytesIn >> 10, format("com.quillon.meshold.mptcp.%s.in.%s.%s", unit, K, P));
        counted(i.bytesOut >> 10, format("com.quillon.meshold.mptcp.%s.out.%s.%s", unit, K, P));
        // Secondary flows are counted under the establishment prefix, unlike the failure reasons
        // above, which are under post_connect.
        counted(i.subflowSuccess, format("%s.sec_flow.success.%s.%s", E, K, P));
        counted(i.subflowFailures, format("%s.sec_flow.failure.%s.%s", E, K, P));
        counted(i.tcpFallback, format("com.quillon.meshold.mptcp.post_connect.tcp_fallback.%s.%s", K, P));

        for (const auto& s : i.switches) {
            if (s.toIfindex == 0 || s.toIfindex == i.ifindex) {
                trelvo_log(TRELVO_LOG_ERR, "%s %llu no interface %d or interface name for %d", kName,
                           (unsigned long long)source_.eid, int(s.toIfindex), int(i.ifindex));
                continue;
            }
            // Two different interfaces can be of the same kind, so a key such as wifi_to_wifi is
            // possible.
            const char* T = interfaceKind(s.toIfindex);
            constexpr const char* SW = "com.quillon.meshold.mptcp.subflow.switching";
            counted(s.count, format("%s.%s_to_%s.%s", SW, K, T, P));
            // Unlike the total, the bucket is raised by 1 for each entry, a count of 0 included. A
            // count of 6 from cellular to wifi adds 6 to wwan_to_wifi and 1 to
            // wwan_to_wifi.switches.le_8.
            addCounter(format("%s.%s_to_%s.switches.%s.%s", SW, K, T, switchBucket(s.count), P), 1);
        }
    }
}

// ---- the connection's reports --------------------------------------------------------------------

NETConnectionStatistics NETClientConnection::statistics() {
    // Collects the identity the reports need. Without a client the names stay empty, and
    // addMPTCPCounters then logs and adds nothing.
    NETStatisticsSource source;
    source.eid = eid();
    if (auto owner = client()) {
        source.clientName = owner->name();
        source.pid = owner->pid();
        source.processName = owner->name();
        source.bundleIdentifier = owner->bundle().value_or("");
    }
    source.effectiveBundleID = effectiveBundleID();
    return NETConnectionStatistics(std::move(source));
}

void NETClientConnection::handleConnectionStatsReport(const qpc_object_t& request) {
    // The source is built anew for each report, so it describes the client as it is at that
    // moment.
    statistics().handleConnectionStatsReport(request);
}

bool NETClientConnection::reportMTXForConnectionStats(const trelvo_stats_tcp_report* report) {
    // Refused here because the decoder takes a reference and cannot test for null.
    if (!report) return false;
    return statistics().reportMTXForConnectionStats(NETDecodeTCPReport(*report));
}

void NETClientConnection::handleMPTCPStatsReport(const qpc_object_t& request) {
    statistics().handleMPTCPStatsReport(request);
}

bool NETClientConnection::reportMTXStatsForMPTCP(const qpc_object_t& message) {
    // Submits the record only; the counters are added by handleMPTCPStatsReport.
    return statistics().reportMTXStatsForMPTCP(NETMPTCPReport::from(message));
}

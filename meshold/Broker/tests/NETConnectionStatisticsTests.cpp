// Connection statistics on the manual clock: the packed TCP report as the clients lay it out, the
// records submitted for it, and the multipath record and counters on the simulated interfaces
// (en0 Wi-Fi, pdp_ip0 cellular).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETConnectionStatistics.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using kestros::plist::Value;
using namespace kestros::qpc;
namespace metrics = kestros::metrics;

// A report laid out byte by byte as a client writes it.
class ReportBytes {
public:
    // Starts with a report of the exact size and all bytes zero, so a field that a test does not
    // put reads as 0 or false.
    ReportBytes() : bytes_(kTCPReportSize, 0) {}
    template <class T>
    ReportBytes& put(size_t offset, T value) {
        // Writes the low byte first and exactly sizeof(T) bytes, so the caller has to name T to
        // fix the width of the field. A negative number keeps its two's complement form: int32_t
        // -3 becomes fd ff ff ff. Offsets need no alignment, and at() throws if a field would run
        // past the end of the report.
        for (size_t i = 0; i < sizeof(T); ++i) bytes_.at(offset + i) = uint8_t(uint64_t(value) >> (8 * i));
        return *this;
    }
    // Gives direct access for the test that takes its field widths from a table, which the
    // template argument of put cannot express.
    std::vector<uint8_t>& bytes() { return bytes_; }
    qpc_object_t message() const {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_data(m, "connection_stats_report", bytes_.data(), bytes_.size());
        return m;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Byte offsets of the blocks, packed without gaps. Statistics follow a one-byte flag and a
// four-byte reason, and their last field ends at 5 + 161 + 4 = 170, where the fallback begins. The
// fallback holds 20 events of 8 bytes from offset 13 and 20 snapshots of 16 bytes from offset 177,
// so it ends at 170 + 177 + 320 = 667. After the four-byte count come 10 attempts of 165 bytes:
// 671 + 1650 = 2321, the size of the whole report.
constexpr size_t kStatistics = 5, kFallback = 170, kAttemptCount = 667, kAttempts = 671;

class ConnectionStatisticsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Several tests look for log lines, so the debug level is on while a test runs; TearDown
        // sets the level to 0 again.
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        // The recorder is shared by the tests, and the checks below count submissions and compare
        // whole counter maps, so leftovers would break them.
        metrics::recorder().clear();
    }
    void TearDown() override {
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
    // Client name, pid and eid are fixed, which gives the log prefix "sampled.4101 9" that the
    // tests search for. An empty bundle makes the process name the client identifier. The
    // effective bundle is set for every reporter but appears in a record only when the report is
    // flagged as delegated.
    NETConnectionStatistics reporter(std::string processName = "sampled", std::string bundle = "") {
        NETStatisticsSource source;
        source.clientName = "sampled";
        source.pid = 4101;
        source.eid = 9;
        source.processName = std::move(processName);
        source.bundleIdentifier = std::move(bundle);
        source.effectiveBundleID = "org.example.delegate";
        return NETConnectionStatistics(std::move(source));
    }
    std::vector<metrics::Record> submissions() { return metrics::recorder().submissions(); }
    // Indexes are looked up by name when needed, so the expected values and log lines below are
    // built from these calls and not from fixed numbers.
    uint32_t en0() { return interface_index_for_name("en0"); }
    uint32_t cell() { return interface_index_for_name("pdp_ip0"); }
};

// Values below 100 already have at most two digits and stay as they are. Halves go up, so 145
// gives 150, and a carry may add a digit, as when 999 becomes 1000. 12345 drops to 12000.
TEST_F(ConnectionStatisticsTest, CountsRoundToTwoSignificantDigits) {
    struct Case {
        uint64_t in, out;
    } cases[] = {{0, 0},     {1, 1},     {7, 7},       {99, 99},           {100, 100},
                 {101, 100}, {145, 150}, {155, 160},   {999, 1000},        {12345, 12000},
                 {123456789, 120000000}};
    for (const auto& c : cases) EXPECT_EQ(NETRoundToTwoSignificantDigits(c.in), c.out) << c.in;
    // The largest count stays in range (about 1.8e19 in double precision), never wraps to a small one.
    EXPECT_GT(NETRoundToTwoSignificantDigits(UINT64_MAX), 17'900'000'000'000'000'000ull);
}

// The payload must have exactly 2321 bytes. One byte less, one byte more and none at all are
// refused, and so are a value of another type and a message without the key.
TEST_F(ConnectionStatisticsTest, PayloadOfAnyOtherSizeOrTypeIsDroppedWithTheInvalidPayloadLine) {
    auto stats = reporter();
    for (size_t size : {size_t(2320), size_t(2322), size_t(0)}) {
        std::vector<uint8_t> bytes(size, 1);
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_data(m, "connection_stats_report", bytes.data(), bytes.size());
        stats.handleConnectionStatsReport(m);
    }
    auto wrongType = qpc_dictionary_create();
    qpc_dictionary_set_string(wrongType, "connection_stats_report", "not data");
    stats.handleConnectionStatsReport(wrongType);
    stats.handleConnectionStatsReport(qpc_dictionary_create());
    EXPECT_TRUE(submissions().empty());
    EXPECT_TRUE(logs().contains("sampled.4101 9 reporting stats with invalid payload:"));
    // The decoder is also called directly, on both sides of the lower edge, to show that the size
    // alone decides: the bytes are all zero in both calls.
    EXPECT_FALSE(NETDecodeTCPReport(std::vector<uint8_t>(2320)).has_value());
    EXPECT_TRUE(NETDecodeTCPReport(std::vector<uint8_t>(2321)).has_value());
}

TEST_F(ConnectionStatisticsTest, ReportBecomesOneRecordWithEveryFieldAtItsOffset) {
    ReportBytes r;
    // Byte 0 marks the report as delegated, which is what brings sourceAppIdentifier into the
    // record further down. The signed reason follows at the odd offset 1.
    r.put<uint8_t>(0, 1).put<int32_t>(1, -3);
    // The connection's statistics: a few fields at the edges of the layout.
    r.put<uint32_t>(kStatistics + 0, 11).put<uint8_t>(kStatistics + 12, 1).put<int32_t>(kStatistics + 13, -2)
        .put<uint32_t>(kStatistics + 38, 700).put<uint8_t>(kStatistics + 47, 1)
        .put<uint64_t>(kStatistics + 48, 12345).put<uint64_t>(kStatistics + 120, 145)
        .put<uint32_t>(kStatistics + 140, 0xfffffffe).put<uint8_t>(kStatistics + 148, 1)
        .put<uint32_t>(kStatistics + 161, 42);
    // The fallback: deny reason 0, two events, one snapshot.
    r.put<uint8_t>(kFallback + 0, 1).put<uint32_t>(kFallback + 5, 250).put<uint32_t>(kFallback + 9, 2)
        .put<int32_t>(kFallback + 13, 5).put<uint32_t>(kFallback + 17, 100)
        .put<int32_t>(kFallback + 21, 6).put<uint32_t>(kFallback + 25, 200)
        .put<uint32_t>(kFallback + 173, 1).put<uint64_t>(kFallback + 177, 999).put<uint64_t>(kFallback + 185, 101);
    // An attempt uses the same layout as the connection's statistics, where offset 29 is the flow
    // duration. The first attempt therefore has it at 671 + 29 = 700.
    r.put<uint32_t>(kAttemptCount, 1).put<uint32_t>(kAttempts + 29, 777);
    reporter("sampled", "org.example.sampled").handleConnectionStatsReport(r.message());

    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].metricId, 0x290007u);
    EXPECT_EQ(sent[0].name, "MTXLibtrelvoTCPConnectionReport");
    const Value& p = sent[0].payload;
    EXPECT_EQ(p["delegated"], Value(true));
    EXPECT_EQ(p["reportReason"], Value(-3));
    // A bundle identifier was given to the reporter, so it takes the place of the process name
    // here.
    EXPECT_EQ(p["clientIdentifier"], Value("org.example.sampled"));
    EXPECT_EQ(p["sourceAppIdentifier"], Value("org.example.delegate"));
    const Value& s = p["connectionStatisticsReport"];
    EXPECT_EQ(s["timeToDNSResolvedMsecs"], Value(uint64_t(11)));
    EXPECT_EQ(s["DNSAnswersCached"], Value(true));
    EXPECT_EQ(s["interfaceType"], Value(-2));
    EXPECT_EQ(s["trafficClass"], Value(uint64_t(700)));
    EXPECT_EQ(s["kernelReportingWriteStalled"], Value(true));
    // Byte and packet counts go into the record rounded to two digits, 12345 as 12000 and 145 as
    // 150. Times and classes such as trafficClass 700 are passed on as they are.
    EXPECT_EQ(s["bytesIn"], Value(uint64_t(12000)));
    EXPECT_EQ(s["packetsRetransmitted"], Value(uint64_t(150)));
    EXPECT_EQ(s["RTTvariance"], Value(uint64_t(0xfffffffe)));  // zero-extended, not signed
    EXPECT_EQ(s["tcpFastOpen"], Value(true));
    EXPECT_EQ(s["appDataStallTimerMsecs"], Value(uint64_t(42)));
    const Value& f = p["cellularFallbackReport"];
    EXPECT_EQ(f["fellback"], Value(true));
    // A deny reason of 0 leaves the key out of the record. A non-zero one is written, as the
    // clamping test shows with 7.
    EXPECT_FALSE(f.contains("denyReason"));
    EXPECT_EQ(f["fallbackTimerMsecs"], Value(uint64_t(250)));
    // The report stores each event next to its time, and the record splits them into two arrays.
    // Entries with the same index belong together: event 5 at 100 ms, event 6 at 200 ms.
    EXPECT_EQ(f["networkEvents"], Value::array({Value(5), Value(6)}));
    EXPECT_EQ(f["timeToNetworkEventsMsecs"], Value::array({Value(uint64_t(100)), Value(uint64_t(200))}));
    ASSERT_EQ(f["dataUsageSnapshotsAtNetworkEvents"].size(), 1u);
    // Snapshot counts are rounded like the others: 999 becomes 1000 and 101 becomes 100.
    EXPECT_EQ(f["dataUsageSnapshotsAtNetworkEvents"][0]["bytesIn"], Value(uint64_t(1000)));
    EXPECT_EQ(f["dataUsageSnapshotsAtNetworkEvents"][0]["bytesOut"], Value(uint64_t(100)));
    ASSERT_EQ(p["connectionAttemptStatisticsReports"].size(), 1u);
    EXPECT_EQ(p["connectionAttemptStatisticsReports"][0]["flowDurationMsecs"], Value(uint64_t(777)));
}

TEST_F(ConnectionStatisticsTest, EveryStatisticsFieldComesFromItsOwnOffset) {
    // A distinct value in each of the 38 fields (bytes and packets already at two significant
    // digits, booleans alternating), so a field read from a neighbour's bytes shows.
    struct Field {
        // The offset counts from the start of the statistics block, so kStatistics is added when
        // the bytes are written.
        size_t offset, width;
        char kind;  // u unsigned, s signed, r rounded count, b bool
        const char* key;
        // Signed and 64 bits wide, so that one column can hold negative interface types as well as
        // the rounded counts.
        int64_t value;
    };
    // Each offset is the previous one plus the previous width, for example 12 + 1 = 13 and 13 + 4
    // = 17. A field inserted or widened in the middle would move all that follow. The plain
    // numbers have three significant digits, so one that was rounded by mistake would show too.
    const Field fields[] = {
        {0, 4, 'u', "timeToDNSResolvedMsecs", 101},
        {4, 4, 'u', "timeToDNSStartMsecs", 102},
        {8, 4, 'u', "DNSResolvedTimeMsecs", 103},
        {12, 1, 'b', "DNSAnswersCached", 1},
        {13, 4, 's', "interfaceType", -2},
        {17, 4, 'u', "timeToConnectionStartMsecs", 104},
        {21, 4, 'u', "timeToConnectionEstablishmentMsecs", 105},
        {25, 4, 'u', "connectionEstablishmentTimeMsecs", 106},
        {29, 4, 'u', "flowDurationMsecs", 107},
        {33, 4, 's', "connectedInterfaceType", -5},
        {37, 1, 'b', "connected", 0},
        {38, 4, 'u', "trafficClass", 108},
        {42, 1, 'b', "cellularFallback", 1},
        {43, 1, 'b', "cellularRRCConnected", 0},
        {44, 1, 'b', "kernelReportedStalls", 1},
        {45, 1, 'b', "kernelReportingConnectionStalled", 0},
        {46, 1, 'b', "kernelReportingReadStalled", 1},
        {47, 1, 'b', "kernelReportingWriteStalled", 0},
        {48, 8, 'r', "bytesIn", 11000},
        {56, 8, 'r', "bytesOut", 12000},
        {64, 8, 'r', "bytesDuplicate", 13000},
        {72, 8, 'r', "bytesOutOfOrder", 14000},
        {80, 8, 'r', "bytesRetransmitted", 15000},
        {88, 8, 'r', "packetsIn", 16000},
        {96, 8, 'r', "packetsOut", 17000},
        {104, 8, 'r', "packetsDuplicate", 18000},
        {112, 8, 'r', "packetsOutOfOrder", 19000},
        {120, 8, 'r', "packetsRetransmitted", 20000},
        {128, 4, 'u', "currentRTTMsecs", 109},
        {132, 4, 'u', "smoothedRTTMsecs", 110},
        {136, 4, 'u', "bestRTTMsecs", 111},
        {140, 4, 'u', "RTTvariance", 112},
        {144, 4, 'u', "synRetransmissionCount", 113},
        {148, 1, 'b', "tcpFastOpen", 1},
        {149, 4, 'u', "betterRouteEventCount", 114},
        {153, 4, 'u', "connectionReuseCount", 115},
        {157, 4, 'u', "appReportingDataStallCount", 116},
        {161, 4, 'u', "appDataStallTimerMsecs", 117},
    };
    ReportBytes r;
    for (const auto& f : fields) {
        // Writes the low byte first in the width given by the table, so -2 in four bytes is fe ff
        // ff ff.
        for (size_t i = 0; i < f.width; ++i)
            r.bytes().at(kStatistics + f.offset + i) = uint8_t(uint64_t(f.value) >> (8 * i));
    }
    reporter().handleConnectionStatsReport(r.message());
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    const Value& s = sent[0].payload["connectionStatisticsReport"];
    for (const auto& f : fields) {
        SCOPED_TRACE(f.key);
        switch (f.kind) {
        case 'b': EXPECT_EQ(s[f.key], Value(f.value != 0)); break;
        case 's': EXPECT_EQ(s[f.key], Value(int32_t(f.value))); break;
        // Serves kinds u and r alike, since the r values already have two significant digits and
        // come back unchanged.
        default: EXPECT_EQ(s[f.key], Value(uint64_t(f.value))); break;
        }
    }
}

// The counts are whatever the client wrote, while the report has room for 10 attempts, 20 events
// and 20 snapshots. Without the clamp a 21st event would be read at offset 13 + 160 = 173 of the
// fallback, which is the snapshot count, and an 11th attempt would start at 2321, just past the
// end of the report.
TEST_F(ConnectionStatisticsTest, AttemptAndEventCountsFromTheClientAreClampedToTheirArrays) {
    struct Case {
        uint32_t attempts, events, snapshots;
        size_t wantAttempts, wantEvents, wantSnapshots;
    } cases[] = {{0, 0, 0, 0, 0, 0}, {10, 20, 20, 10, 20, 20}, {0xffffffff, 21, 1000, 10, 20, 20}};
    for (const auto& c : cases) {
        // Each case expects exactly one submission, so the record of the previous case has to go
        // first.
        metrics::recorder().clear();
        ReportBytes r;
        r.put<uint32_t>(kAttemptCount, c.attempts).put<uint32_t>(kFallback + 9, c.events)
            .put<uint32_t>(kFallback + 173, c.snapshots).put<int32_t>(kFallback + 1, 7);
        reporter("sampled").handleConnectionStatsReport(r.message());
        auto sent = submissions();
        ASSERT_EQ(sent.size(), 1u) << c.attempts;
        const Value& p = sent[0].payload;
        EXPECT_EQ(p["connectionAttemptStatisticsReports"].size(), c.wantAttempts) << c.attempts;
        EXPECT_EQ(p["cellularFallbackReport"]["networkEvents"].size(), c.wantEvents) << c.events;
        EXPECT_EQ(p["cellularFallbackReport"]["dataUsageSnapshotsAtNetworkEvents"].size(), c.wantSnapshots);
        EXPECT_EQ(p["cellularFallbackReport"]["denyReason"], Value(7));
        EXPECT_EQ(p["clientIdentifier"], Value("sampled"));  // no bundle: the process name
        EXPECT_FALSE(p.contains("sourceAppIdentifier"));       // not delegated
    }
}

// The record is built from nested parts, and if one part cannot be allocated nothing is submitted,
// not even the parts that worked.
TEST_F(ConnectionStatisticsTest, MissingRecordClassSubmitsNothing) {
    const char* classes[] = {"MTXLibtrelvoTCPConnectionReport", "MTXLibtrelvoConnectionStatisticsReport",
                             "MTXLibtrelvoCellularFallbackReport", "MTXLibtrelvoConnectionDataUsageSnapshot"};
    // Runs parallel to classes. For the outermost class no log line is looked for, hence the null
    // entry.
    const char* lines[] = {nullptr, "sampled.4101 9 failing to allocate MTXLibtrelvoConnectionStatisticsReport",
                           "sampled.4101 9 failing to allocate MTXLibtrelvoCellularFallbackReport",
                           "sampled.4101 9 failing to allocate MTXLibtrelvoConnectionDataUsageSnapshot"};
    for (size_t i = 0; i < std::size(classes); ++i) {
        metrics::setMetricRecordClassAvailable(classes[i], false);
        ReportBytes r;
        // One snapshot is reported so that the snapshot class is needed at all; with none, making
        // it unavailable would not show.
        r.put<uint32_t>(kFallback + 173, 1);
        reporter().handleConnectionStatsReport(r.message());
        EXPECT_TRUE(submissions().empty()) << classes[i];
        if (lines[i]) {
            EXPECT_TRUE(logs().contains(lines[i])) << lines[i];
        }
        // Made available again so that the next case, and any later test, misses only the class it
        // names itself.
        metrics::setMetricRecordClassAvailable(classes[i], true);
    }
}

// ---- multipath ---------------------------------------------------------------------------------

qpc_object_t interfaceReport(int64_t ifindex, std::initializer_list<std::pair<const char*, uint64_t>> values,
                             std::initializer_list<std::pair<int64_t, uint64_t>> switches = {}) {
    auto d = qpc_dictionary_create();
    // Interface indexes are stored as signed and counters as unsigned integers, the types used for
    // them throughout these multipath reports.
    qpc_dictionary_set_int64(d, "ifindex", ifindex);
    for (const auto& [k, v] : values) qpc_dictionary_set_uint64(d, k, v);
    // The list is added only when the caller passes switches. It then ends with a string element
    // that the reader has to step over.
    if (switches.size()) {
        auto list = qpc_array_create();
        for (const auto& [to, count] : switches) {
            auto s = qpc_dictionary_create();
            qpc_dictionary_set_int64(s, "switch_details_to_ifindex", to);
            qpc_dictionary_set_uint64(s, "switch_details_count", count);
            qpc_array_append_value(list, s);
        }
        qpc_array_append_value(list, qpc_string_create("not a dictionary"));
        qpc_dictionary_set_value(d, "switch_details_list", list);
    }
    return d;
}

// Builds a multipath report from its parts. The flags named are set to true and the others are
// left out, so a missing flag has to read as false. The interface list is present even when it has
// no reports, and it ends with a stray integer.
qpc_object_t mptcpReport(int64_t connected, int64_t attempted, std::initializer_list<const char*> flags,
                         std::initializer_list<std::pair<const char*, uint64_t>> values,
                         std::vector<qpc_object_t> interfaces = {}) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_int64(m, "connected_ifindex", connected);
    qpc_dictionary_set_int64(m, "attempted_ifindex", attempted);
    for (const char* f : flags) qpc_dictionary_set_bool(m, f, true);
    for (const auto& [k, v] : values) qpc_dictionary_set_uint64(m, k, v);
    auto list = qpc_array_create();
    for (auto& i : interfaces) qpc_array_append_value(list, i);
    qpc_array_append_value(list, qpc_int64_create(5));  // skipped
    qpc_dictionary_set_value(m, "interface_reports", list);
    return m;
}

TEST_F(ConnectionStatisticsTest, MultipathRecordCarriesTheEstablishmentInterfacesAndSwitches) {
    // Connected over en0 after an attempt over pdp_ip0 was refused. One report thus yields a
    // success counter for Wi-Fi and a failure counter for cellular, and the refusal appears in the
    // record as error 61, ECONNREFUSED on Darwin.
    auto m = mptcpReport(en0(), cell(), {"connected", "mptcp_capable", "mptcp_allowed", "multihomed", "connection_refused"},
                         {{"establishment_time", 1'500'000'000}, {"syn_retransmissions", 0x100000002},
                          {"subflow_max_count", 2}, {"subflow_attempts", 3},
                          {"mptcp_connection_lifetime", 30'000'000'000}, {"subflow_switches", 4}},
                         {interfaceReport(en0(), {{"bytes_in", 2048}, {"bytes_out", 1023}, {"subflow_conn_reset", 1},
                                                  {"subflow_conn_addr_unavailable", 2}, {"tcp_fallback", 3}},
                                          {{cell(), 4}, {en0(), 9}, {0, 1}}),
                          interfaceReport(0, {{"bytes_in", 4096}})});
    reporter().handleMPTCPStatsReport(m);
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].metricId, 0x290004u);
    EXPECT_EQ(sent[0].name, "MTXMPTCPConnectionReport");
    const Value& p = sent[0].payload;
    EXPECT_EQ(p["clientId"], Value("sampled"));
    EXPECT_EQ(p["establishmentInterfaceName"], Value("en0"));
    EXPECT_EQ(p["establishmentFailureError"], Value(61));
    EXPECT_EQ(p["establishmentTcpFallback"], Value(false));
    EXPECT_EQ(p["establishmentForcedTcpFallback"], Value(false));
    // Times arrive in nanoseconds and leave in seconds: 1'500'000'000 becomes 1.5.
    EXPECT_EQ(p["establishmentTime"], Value(1.5));
    EXPECT_EQ(p["establishmentSynRetransmits"], Value(uint32_t(2)));  // the low 32 bits
    EXPECT_EQ(p["postConnectSingleHomed"], Value(false));
    EXPECT_EQ(p["postConnectSessionLifetime"], Value(30.0));
    ASSERT_EQ(p["interfaceReports"].size(), 1u);  // the element without an interface is skipped
    const Value& i = p["interfaceReports"][0];
    EXPECT_EQ(i["interfaceName"], Value("en0"));
    // One entry for each kind of failure, not for each occurrence: two unavailable addresses give
    // a single 49 (EADDRNOTAVAIL on Darwin) after the 54 (ECONNRESET) for the reset. How often
    // each happened goes into the counters.
    EXPECT_EQ(i["postConnectSubflowFailureErrors"], Value::array({Value(54), Value(49)}));
    // Whole kilobytes of 1024 bytes with the remainder dropped: 2048 bytes give 2 and 1023 give 0.
    // A result of 0 adds no counter, so the map below has a KB.in entry but none for outgoing
    // data.
    EXPECT_EQ(i["dataInKB"], Value(uint64_t(2)));
    EXPECT_EQ(i["dataOutKB"], Value(uint64_t(0)));
    // The record holds 1 although the interface reported 3; the counter below receives the full 3.
    EXPECT_EQ(i["postConnectTcpFallbackCount"], Value(uint32_t(1)));
    ASSERT_EQ(p["subflowSwitchingReports"].size(), 1u);  // to itself and to no interface: skipped
    EXPECT_EQ(p["subflowSwitchingReports"][0]["switchFromInterfaceName"], Value("en0"));
    EXPECT_EQ(p["subflowSwitchingReports"][0]["switchToInterfaceName"], Value("pdp_ip0"));
    EXPECT_EQ(p["subflowSwitchingReports"][0]["switchCount"], Value(uint32_t(4)));
    EXPECT_TRUE(logs().contains("9 no interface or interface name for 0"));
    // The switch from en0 to itself is logged with the same index on both sides.
    EXPECT_TRUE(logs().contains("9 no interface " + std::to_string(en0()) + " or interface name for " +
                                std::to_string(en0())));

    const auto counters = metrics::recorder().counters();
    // The retransmission counter lands in gt_2 because it is chosen from the full value
    // 0x100000002, while the record keeps only the low half, 2. The four switches add 4 to the
    // wifi_to_wwan total and 1 to the bucket le_4, whose bound is inclusive. Two subflows select
    // eq_2, and the three attempts then play no part.
    const std::map<std::string, int64_t> want = {
        {"com.quillon.meshold.mptcp.establishment.pri_flow.success.wifi.sampled", 1},
        {"com.quillon.meshold.mptcp.establishment.pri_flow.failure.connection_refused.wwan.sampled", 1},
        {"com.quillon.meshold.mptcp.establishment.syn_retransmits.gt_2.wifi.sampled", 1},
        {"com.quillon.meshold.mptcp.post_connect.subflow.max_subflows.eq_2.sampled", 1},
        {"com.quillon.meshold.mptcp.subflow.switching.connections_with_switch.sampled", 1},
        {"com.quillon.meshold.mptcp.post_connect.subflow.failure.connection_reset.wifi.sampled", 1},
        {"com.quillon.meshold.mptcp.post_connect.subflow.failure.address_unavailable.wifi.sampled", 2},
        {"com.quillon.meshold.mptcp.KB.in.wifi.sampled", 2},
        {"com.quillon.meshold.mptcp.post_connect.tcp_fallback.wifi.sampled", 3},
        {"com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.sampled", 4},
        {"com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.switches.le_4.sampled", 1},
    };
    // The whole map is compared, so a counter nobody expected fails the test as well.
    EXPECT_EQ(counters, want);
    const auto distributions = metrics::recorder().distributions();
    // Distributions keep the samples themselves, so one report leaves a vector with one value.
    // at() throws if the key was never recorded.
    EXPECT_EQ(distributions.at("com.quillon.meshold.mptcp.establishment.establishment_time.wifi.sampled"),
              std::vector<double>{1.5});
    EXPECT_EQ(distributions.at("com.quillon.meshold.mptcp.post_connect.session_lifetime.sampled"),
              std::vector<double>{30.0});
}

TEST_F(ConnectionStatisticsTest, MultipathRecordSetsEveryFieldFromItsKey) {
    // A connected fall-back to plain TCP over a cellular fallback, with a distinct value per key.
    auto m = mptcpReport(cell(), en0(), {"connected", "mptcp_allowed", "cell_fallback", "multihomed"},
                         {{"establishment_time", 2'250'000'000}, {"syn_retransmissions", 1},
                          {"subflow_max_count", 5}, {"subflow_attempts", 7},
                          {"mptcp_connection_lifetime", 12'000'000'000}, {"subflow_switches", 11}},
                         {interfaceReport(cell(), {{"bytes_in", 5 << 10}, {"bytes_out", 3 << 10},
                                                   {"subflow_conn_timeout", 1}, {"subflow_success", 13},
                                                   {"subflow_failures", 17}})});
    reporter().handleMPTCPStatsReport(m);
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    const Value& p = sent[0].payload;
    EXPECT_EQ(p["establishmentInterfaceName"], Value("pdp_ip0"));
    EXPECT_EQ(p["establishmentSuccess"], Value(true));
    // No failure flag is set in this report, so the error is 0.
    EXPECT_EQ(p["establishmentFailureError"], Value(0));
    EXPECT_EQ(p["establishmentTcpFallback"], Value(true));
    EXPECT_EQ(p["establishmentCellularFallback"], Value(true));
    // A fallback counts as forced when the report lacks mptcp_allowed, which is present here.
    EXPECT_EQ(p["establishmentForcedTcpFallback"], Value(false));
    EXPECT_EQ(p["establishmentTime"], Value(2.25));
    EXPECT_EQ(p["establishmentSynRetransmits"], Value(uint32_t(1)));
    EXPECT_EQ(p["postConnectSubflowMaxSubflowCount"], Value(uint32_t(5)));
    EXPECT_EQ(p["postConnectSubflowAttemptCount"], Value(uint32_t(7)));
    // The single multihomed flag feeds both this field and postConnectSingleHomed below.
    EXPECT_EQ(p["postConnectMultiHomed"], Value(true));
    EXPECT_EQ(p["postConnectSingleHomed"], Value(false));
    EXPECT_EQ(p["postConnectSessionLifetime"], Value(12.0));
    EXPECT_EQ(p["subflowSwitchingCount"], Value(uint32_t(11)));
    ASSERT_EQ(p["interfaceReports"].size(), 1u);
    const Value& i = p["interfaceReports"][0];
    EXPECT_EQ(i["interfaceName"], Value("pdp_ip0"));
    // 60 is ETIMEDOUT on Darwin and comes from subflow_conn_timeout.
    EXPECT_EQ(i["postConnectSubflowFailureErrors"], Value::array({Value(60)}));
    // 5 << 10 is 5120 bytes, exactly 5 KB, and 3 << 10 gives 3 in the same way.
    EXPECT_EQ(i["dataInKB"], Value(uint64_t(5)));
    EXPECT_EQ(i["dataOutKB"], Value(uint64_t(3)));
    EXPECT_EQ(i["secondaryFlowSuccessCount"], Value(uint32_t(13)));
    EXPECT_EQ(i["secondaryFlowFailureCount"], Value(uint32_t(17)));
    // The interface report carries no tcp_fallback key, which reads as 0.
    EXPECT_EQ(i["postConnectTcpFallbackCount"], Value(uint32_t(0)));
}

// Without mptcp_allowed the connection counts as a forced fallback, so its time goes under a key
// of its own and not under the one for ordinary fallbacks.
TEST_F(ConnectionStatisticsTest, AForcedFallbackRecordsItsEstablishmentTime) {
    reporter().handleMPTCPStatsReport(mptcpReport(en0(), 0, {"connected"}, {{"establishment_time", 3'000'000'000}}));
    const auto distributions = metrics::recorder().distributions();
    // Looked up with find, so a missing key is reported as a failed assertion and not as an
    // exception.
    auto found = distributions.find("com.quillon.meshold.mptcp.establishment.forced_tcp_fallback.establishment_time.wifi.sampled");
    ASSERT_NE(found, distributions.end());
    EXPECT_EQ(found->second, std::vector<double>{3.0});
}

TEST_F(ConnectionStatisticsTest, AMissingMultipathRecordClassSubmitsNoRecord) {
    for (const char* missing : {"MTXMPTCPConnectionReport", "MTXMPTCPConnectionInterfaceReport",
                                "MTXMPTCPSubflowSwitchingReport"}) {
        metrics::recorder().clear();
        metrics::setMetricRecordClassAvailable(missing, false);
        // The report has one interface with one switch to another interface, so each of the three
        // record classes is needed and the loss of any one must stop the submission.
        reporter().handleMPTCPStatsReport(
            mptcpReport(en0(), 0, {"connected", "mptcp_allowed", "mptcp_capable"}, {},
                        {interfaceReport(en0(), {{"bytes_in", 1024}}, {{cell(), 1}})}));
        EXPECT_TRUE(submissions().empty()) << missing << ": no partial record goes out";
        metrics::setMetricRecordClassAvailable(missing, true);
    }
}

// Three situations select the group of keys: without mptcp_allowed the forced_tcp_fallback keys,
// with it but without mptcp_capable the tcp_fallback keys once connected, and with both the keys
// of the primary flow. The retransmission buckets seen here are eq_0, le_2 for 2 and gt_2 for 3.
TEST_F(ConnectionStatisticsTest, EstablishmentCountersFollowTheTable) {
    const std::string P = ".sampled";
    const std::string E = "com.quillon.meshold.mptcp.establishment.";
    struct Case {
        const char* name;
        // Picks en0 or no interface as the connected one, while the attempted one is cellular in
        // each case. That is why successes are counted for wifi and failures for wwan.
        bool connectedOnWifi;
        std::initializer_list<const char*> flags;
        uint64_t syn;
        std::vector<std::string> keys;  // every scalar counter the report adds, each by 1
    } cases[] = {
        {"plain tcp fallback", true, {"connected", "mptcp_allowed"}, 2,
         {E + "tcp_fallback.wifi" + P, E + "tcp_fallback.syn_retransmits.le_2.wifi" + P}},
        {"not connected", false, {"mptcp_allowed"}, 0, {E + "pri_flow.failure.wwan" + P}},
        {"cellular fallback", true, {"connected", "mptcp_allowed", "mptcp_capable", "cell_fallback"}, 0,
         {E + "pri_flow.success.wifi" + P, E + "cellular_fallback" + P, E + "syn_retransmits.eq_0.wifi" + P,
          "com.quillon.meshold.mptcp.subflow.switching.connections_no_switch" + P}},
        {"forced, connected", true, {"connected", "cell_fallback"}, 3,
         {E + "forced_tcp_fallback.cellular_fallback" + P, E + "forced_tcp_fallback.success.wifi" + P,
          E + "forced_tcp_fallback.syn_retransmits.gt_2.wifi" + P}},
        {"forced, failed", false, {}, 0, {E + "forced_tcp_fallback.failure.wwan" + P}},
    };
    for (const auto& c : cases) {
        metrics::recorder().clear();
        reporter().handleMPTCPStatsReport(
            mptcpReport(c.connectedOnWifi ? en0() : 0, cell(), c.flags, {{"syn_retransmissions", c.syn}}));
        // The comparison with the full map also shows what is left out: an attempt that did not
        // connect adds its failure counter but no retransmission bucket, even with a count of 0.
        std::map<std::string, int64_t> want;
        for (const auto& k : c.keys) want[k] = 1;
        EXPECT_EQ(metrics::recorder().counters(), want) << c.name;
    }
    // Establishment times are kept as distributions and not as counters, so they need a check of
    // their own.
    metrics::recorder().clear();
    reporter().handleMPTCPStatsReport(mptcpReport(en0(), 0, {"connected", "mptcp_allowed"}, {{"establishment_time", 2'000'000'000}}));
    EXPECT_EQ(metrics::recorder().distributions().count(E + "tcp_fallback.establishment_time.wifi" + P), 1u);
}

// Homing and attempts matter only for a maximum of one subflow: 1 with 2 attempts on a multihomed
// connection gives multi_homed.1_subflow.many_attempts. With 3 subflows the key is gt_2 whatever
// the other two say, and with 0 there is no subflow counter.
TEST_F(ConnectionStatisticsTest, PostConnectCountersFollowSubflowsAndAttempts) {
    const std::string PC = "com.quillon.meshold.mptcp.post_connect.";
    struct Case {
        uint64_t maxSubflows, attempts;
        bool multihomed;
        const char* key;  // none: no subflow counter
    } cases[] = {{1, 2, true, "multi_homed.1_subflow.many_attempts"},
                 {1, 1, false, "single_homed.1_subflow.1_attempt"},
                 {1, 3, false, "single_homed.1_subflow.many_attempts"},
                 {3, 1, false, "subflow.max_subflows.gt_2"},
                 {0, 5, true, nullptr}};
    for (const auto& c : cases) {
        metrics::recorder().clear();
        std::vector<const char*> flags = {"connected", "mptcp_capable", "mptcp_allowed"};
        // Passes no flags, because mptcpReport takes an initializer list and a vector cannot be
        // handed over as one; the loop below sets them on the finished message. Here multihomed is
        // written even when it is false.
        auto m = mptcpReport(en0(), 0, {}, {{"subflow_max_count", c.maxSubflows}, {"subflow_attempts", c.attempts}});
        for (const char* f : flags) qpc_dictionary_set_bool(m, f, true);
        qpc_dictionary_set_bool(m, "multihomed", c.multihomed);
        reporter().handleMPTCPStatsReport(m);
        size_t subflowCounters = 0;
        // The same report also adds establishment counters, so only keys under the post_connect
        // prefix are looked at.
        for (const auto& [key, value] : metrics::recorder().counters())
            if (key.starts_with(PC)) {
                ++subflowCounters;
                EXPECT_EQ(key, PC + c.key + ".sampled");
            }
        EXPECT_EQ(subflowCounters, c.key ? 1u : 0u) << c.maxSubflows << "/" << c.attempts;
    }
}

// The connection runs over cellular, but the interface report is about en0, and the keys of its
// counters follow en0. Since the connection is not mptcp_capable, its data is counted under
// tcp_fallback.KB.
TEST_F(ConnectionStatisticsTest, InterfaceCountersOfAFallbackConnectionAndSwitchBuckets) {
    reporter().handleMPTCPStatsReport(mptcpReport(
        cell(), 0, {"connected", "mptcp_allowed"}, {},
        {interfaceReport(en0(), {{"bytes_in", 1023}, {"bytes_out", 5 << 10}, {"subflow_success", 2},
                                 {"subflow_failures", 1}, {"subflow_conn_timeout", 6}},
                         {{cell(), 0}, {cell(), 8}, {cell(), 9}})}));
    const auto c = metrics::recorder().counters();
    EXPECT_FALSE(c.contains("com.quillon.meshold.mptcp.tcp_fallback.KB.in.wifi.sampled"));  // 1023 bytes: 0 KB
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.tcp_fallback.KB.out.wifi.sampled"), 5);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.establishment.sec_flow.success.wifi.sampled"), 2);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.establishment.sec_flow.failure.wifi.sampled"), 1);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.post_connect.subflow.failure.connection_timeout.wifi.sampled"), 6);
    // The three switches of 0, 8 and 9 each add 1 to a bucket of their own; 8 still belongs to
    // le_8. The total without a bucket is their sum, 0 + 8 + 9 = 17.
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.switches.eq_0.sampled"), 1);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.switches.le_8.sampled"), 1);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.switches.gt_8.sampled"), 1);
    EXPECT_EQ(c.at("com.quillon.meshold.mptcp.subflow.switching.wifi_to_wwan.sampled"), 17);
}

TEST_F(ConnectionStatisticsTest, NoInterfaceOrNoProcessNameStillGivesTheRecordButNoCounters) {
    struct Case {
        const char* processName;
        // A connected value of 1 only marks the row; the loop puts the real index of en0 in its
        // place, in the report and in the expected log line.
        int64_t connected, attempted;
        const char* line;
    } cases[] = {{"sampled", 0, 0, "client ID sampled missing interface connected: 0, attempted: 0"},
                 {"", 1, 0, "client ID NULL missing interface connected: 1, attempted: 0"}};
    for (const auto& c : cases) {
        metrics::recorder().clear();
        reporter(c.processName).handleMPTCPStatsReport(
            mptcpReport(c.connected == 1 ? en0() : 0, c.attempted, {"connected"}, {}, {interfaceReport(en0(), {{"tcp_fallback", 1}})}));
        auto sent = submissions();
        ASSERT_EQ(sent.size(), 1u);
        // The report includes an interface with one TCP fallback, which adds a counter when
        // interface and process name are known. An empty map therefore shows that the counters
        // were held back.
        EXPECT_TRUE(metrics::recorder().counters().empty());
        // The record still goes out, with a fixed text in place of the part that is unknown. The
        // log line writes NULL for the empty process name where the record says "invalid client
        // id".
        if (c.connected == 0) EXPECT_EQ(sent[0].payload["establishmentInterfaceName"], Value("invalid interface"));
        else EXPECT_EQ(sent[0].payload["clientId"], Value("invalid client id"));
        std::string line = c.line;
        if (c.connected == 1) line = "client ID NULL missing interface connected: " + std::to_string(en0()) + ", attempted: 0";
        EXPECT_TRUE(logs().contains(line)) << line;
    }
}

}  // namespace

// Statistics reports as clients send them: the raw bytes as a TCP report (accepted only at its
// exact size, counts clamped to their arrays) and, as a message body or property list, a
// multipath report. Records and counters are made in memory; nothing may crash or read past the
// report.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "meshold/Broker/NETConnectionStatistics.h"

using namespace kestros;

namespace {

const NETConnectionStatistics& reporter() {
    static const NETConnectionStatistics r(NETStatisticsSource{"fuzzed", 77, 3, "fuzzed", "", "org.example.fuzz"});
    return r;
}

void checkTCP(std::span<const uint8_t> bytes) {
    const auto report = NETDecodeTCPReport(bytes);
    if (report.has_value() != (bytes.size() == kTCPReportSize)) fuzz::fail("report accepted at the wrong size");
    if (!report) return;
    if (report->usedAttempts() > kTCPReportMaxAttempts) fuzz::fail("attempts beyond the array");
    if (report->cellFallback.usedNetworkEvents() > kTCPReportMaxNetworkEvents) fuzz::fail("events beyond the array");
    if (report->cellFallback.usedDataUsageSnapshots() > kTCPReportMaxSnapshots) fuzz::fail("snapshots beyond the array");
    reporter().reportMTXForConnectionStats(*report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    const std::span<const uint8_t> bytes(data, size);
    checkTCP(bytes);
    auto message = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_data(message, "connection_stats_report", data, size);
    reporter().handleConnectionStatsReport(message);

    if (auto body = qpc::wire::decodeBody(bytes, {})) reporter().handleMPTCPStatsReport(*body);
    plist::Bytes copy(data, data + size);
    auto format = plist::sniffFormat(copy);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(copy)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) reporter().handleMPTCPStatsReport(qpc::fromPlist(*value));
    return 0;
}

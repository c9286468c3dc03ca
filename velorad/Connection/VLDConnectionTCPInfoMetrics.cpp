#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"

#include <fmt/format.h>

namespace {

template <class T>
std::string describe(const std::optional<T>& v) {
    if (!v) return "(null)";
    if constexpr (std::is_same_v<T, std::string>) return *v;
    else return std::to_string(static_cast<uint64_t>(*v));
}

}  // namespace

VLDConnectionTCPInfoMetrics::VLDConnectionTCPInfoMetrics(
    std::optional<std::string> interfaceName, std::optional<uint32_t> rttCurrent, std::optional<uint32_t> rttSmoothed,
    std::optional<uint32_t> rttVariance, std::optional<uint32_t> rttBest, std::optional<uint64_t> packetsSent,
    std::optional<uint64_t> bytesSent, std::optional<uint64_t> bytesRetransmitted, std::optional<uint64_t> bytesUnacked,
    std::optional<uint64_t> packetsReceived, std::optional<uint64_t> bytesReceived,
    std::optional<uint64_t> duplicateBytesReceived, std::optional<uint64_t> outOfOrderBytesReceived,
    std::optional<uint64_t> sendBandwidth, std::optional<uint32_t> synRetransmits)
    : interfaceName_(std::move(interfaceName)),
      rttCurrent_(rttCurrent),
      rttSmoothed_(rttSmoothed),
      rttVariance_(rttVariance),
      rttBest_(rttBest),
      packetsSent_(packetsSent),
      bytesSent_(bytesSent),
      bytesRetransmitted_(bytesRetransmitted),
      bytesUnacked_(bytesUnacked),
      packetsReceived_(packetsReceived),
      bytesReceived_(bytesReceived),
      duplicateBytesReceived_(duplicateBytesReceived),
      outOfOrderBytesReceived_(outOfOrderBytesReceived),
      sendBandwidth_(sendBandwidth),
      synRetransmits_(synRetransmits) {}

std::string VLDConnectionTCPInfoMetrics::description() const {
    return fmt::format(
        "<VLDConnectionTCPInfoMetrics: {}> {{interfaceName = {}, rttCurrent = {}, rttSmoothed = {}, rttVariance = {}, "
        "rttBest = {}, packetsSent = {}, bytesSent = {}, bytesRetransmitted = {}, bytesUnacked = {}, packetsReceived = "
        "{}, bytesReceived = {}, duplicateBytesReceived = {}, outOfOrderBytesReceived = {}, sendBandwidth = {}, "
        "synRetransmits = {}}}",
        fmt::ptr(this), describe(interfaceName_), describe(rttCurrent_), describe(rttSmoothed_), describe(rttVariance_),
        describe(rttBest_), describe(packetsSent_), describe(bytesSent_), describe(bytesRetransmitted_),
        describe(bytesUnacked_), describe(packetsReceived_), describe(bytesReceived_), describe(duplicateBytesReceived_),
        describe(outOfOrderBytesReceived_), describe(sendBandwidth_), describe(synRetransmits_));
}

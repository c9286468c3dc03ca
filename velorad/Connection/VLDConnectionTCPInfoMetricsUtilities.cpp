#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"

#include "kestros/base/Assert.h"

VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreate(const std::optional<std::string>& interfaceName,
                                                                 const kestros::net::TcpInfo* tcpInfo) {
    if (!interfaceName) kestros::assertionFailed("Invalid parameter not satisfying: interfaceName != nil");
    if (!tcpInfo) kestros::assertionFailed("Invalid parameter not satisfying: tcpInfo != NULL");
    const auto& t = *tcpInfo;
    return std::make_shared<const VLDConnectionTCPInfoMetrics>(
        interfaceName, t.rttCurrent, t.rttSmoothed, t.rttVariance, t.rttBest, t.packetsSent, t.bytesSent,
        t.bytesRetransmitted, t.bytesUnacked, t.packetsReceived, t.bytesReceived, t.duplicateBytesReceived,
        t.outOfOrderBytesReceived, t.sendBandwidth, t.synRetransmits);
}

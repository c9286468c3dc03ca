/*
 * Converts TCP metrics records in both directions: from the kernel's structure or a peer message
 * into a record, and from a record back into a message. Both reading paths for peer messages end
 * in one template and both writing paths in another, because the two message classes share
 * accessor names. The public functions check their pointers first and then deal only with what
 * differs between the messages, chiefly the interface name. Presence is carried separately from
 * value throughout, so a reported zero survives the trip.
 */
#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"

#include "kestros/base/Assert.h"
#include "velorad/Connection/VLDPBProxyMessages.h"

namespace {

// Called ahead of the first dereference in each public function, with the text naming the
// condition that did not hold.
void require(bool ok, const char* text) {
    if (!ok) kestros::assertionFailed(std::string("Invalid parameter not satisfying: ") + text);
}

// Turns a message's flag and value pair into an optional. The value is read even when the flag is
// false and is then dropped: flag false with value 0 gives none, flag true with value 0 gives an
// optional holding 0.
template <class T>
std::optional<T> when(bool present, T value) {
    return present ? std::optional<T>(value) : std::nullopt;
}

// The fourteen statistics as they stand in either message: both use the same names and flags.
template <class Message>
VLDConnectionTCPInfoMetricsPtr recordFrom(const Message& m, std::optional<std::string> name) {
    // The order here must follow the constructor's parameters. The messages say tx, rx and rxOoo
    // where the record says sent, received and out-of-order.
    return std::make_shared<const VLDConnectionTCPInfoMetrics>(
        std::move(name), when(m.hasRttCurrent(), m.rttCurrent()), when(m.hasRttSmoothed(), m.rttSmoothed()),
        when(m.hasRttVariance(), m.rttVariance()), when(m.hasRttBest(), m.rttBest()),
        when(m.hasTxPackets(), m.txPackets()), when(m.hasTxBytes(), m.txBytes()),
        when(m.hasTxRetransmitBytes(), m.txRetransmitBytes()), when(m.hasTxUnacked(), m.txUnacked()),
        when(m.hasRxPackets(), m.rxPackets()), when(m.hasRxBytes(), m.rxBytes()),
        when(m.hasRxDuplicateBytes(), m.rxDuplicateBytes()), when(m.hasRxOooBytes(), m.rxOooBytes()),
        when(m.hasSndBandwidth(), m.sndBandwidth()), when(m.hasSynRetransmits(), m.synRetransmits()));
}

// The reverse of recordFrom. Each condition tests whether the optional is set, not whether the
// number is non-zero, so a present 0 is still written. A record holding only rttBest = 12 leads to
// one setter call, setRttBest(12). A new statistic has to be added here, in recordFrom and in the
// legacy presence test.
template <class Message>
void fill(Message& m, const VLDConnectionTCPInfoMetrics& t) {
    if (t.rttCurrent()) m.setRttCurrent(*t.rttCurrent());
    if (t.rttSmoothed()) m.setRttSmoothed(*t.rttSmoothed());
    if (t.rttVariance()) m.setRttVariance(*t.rttVariance());
    if (t.rttBest()) m.setRttBest(*t.rttBest());
    if (t.packetsSent()) m.setTxPackets(*t.packetsSent());
    if (t.bytesSent()) m.setTxBytes(*t.bytesSent());
    if (t.bytesRetransmitted()) m.setTxRetransmitBytes(*t.bytesRetransmitted());
    if (t.bytesUnacked()) m.setTxUnacked(*t.bytesUnacked());
    if (t.packetsReceived()) m.setRxPackets(*t.packetsReceived());
    if (t.bytesReceived()) m.setRxBytes(*t.bytesReceived());
    if (t.duplicateBytesReceived()) m.setRxDuplicateBytes(*t.duplicateBytesReceived());
    if (t.outOfOrderBytesReceived()) m.setRxOooBytes(*t.outOfOrderBytesReceived());
    if (t.sendBandwidth()) m.setSndBandwidth(*t.sendBandwidth());
    if (t.synRetransmits()) m.setSynRetransmits(*t.synRetransmits());
}

}  // namespace

// Stricter about the name than the record itself, which may lack one. The SYN retransmit count is
// converted to uint32_t, so it is always present in records made here.
VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreate(const std::optional<std::string>& interfaceName,
                                                                 const kestros::net::TcpInfo* tcpInfo) {
    require(interfaceName.has_value(), "interfaceName != nil");
    require(tcpInfo != nullptr, "tcpInfo != NULL");
    const auto& t = *tcpInfo;
    return std::make_shared<const VLDConnectionTCPInfoMetrics>(
        interfaceName, t.rttCurrent, t.rttSmoothed, t.rttVariance, t.rttBest, t.packetsSent, t.bytesSent,
        t.bytesRetransmitted, t.bytesUnacked, t.packetsReceived, t.bytesReceived, t.duplicateBytesReceived,
        t.outOfOrderBytesReceived, t.sendBandwidth, uint32_t(t.synRetransmits));
}

VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreateWithProtocolBufferProxy(
    const _VLDPBProxyTCPInfoMetrics* protocolBufferProxy) {
    require(protocolBufferProxy != nullptr, "protocolBufferProxy != nil");
    const auto& m = *protocolBufferProxy;
    // A missing name stays none here; it is not replaced by "default" as on the legacy path.
    return recordFrom(m, m.hasInterfaceName() ? std::optional<std::string>(m.interfaceName()) : std::nullopt);
}

VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreateWithLegacyProtocolBufferProxy(
    const _VLDPBProxyGetMetricsResponse* legacyProtocolBufferProxy) {
    require(legacyProtocolBufferProxy != nullptr, "legacyProtocolBufferProxy != nil");
    const auto& m = *legacyProtocolBufferProxy;
    // Looks at presence flags, not values, so one field reported as 0 is enough to make a record.
    // The list must cover the same fourteen fields recordFrom reads; a field left out here would
    // be lost whenever it came alone.
    const bool any = m.hasRttCurrent() || m.hasRttSmoothed() || m.hasRttVariance() || m.hasRttBest() ||
                     m.hasTxPackets() || m.hasTxBytes() || m.hasTxRetransmitBytes() || m.hasTxUnacked() ||
                     m.hasRxPackets() || m.hasRxBytes() || m.hasRxDuplicateBytes() || m.hasRxOooBytes() ||
                     m.hasSndBandwidth() || m.hasSynRetransmits();
    // Without this return, a response carrying no statistics would become a record named "default"
    // with every number absent.
    if (!any) return nullptr;
    return recordFrom(m, std::string("default"));
}

std::shared_ptr<_VLDPBProxyTCPInfoMetrics> VLDConnectionTCPInfoMetricsCreateProtocolBufferProxy(
    const VLDConnectionTCPInfoMetrics* tcpInfoMetrics) {
    require(tcpInfoMetrics != nullptr, "tcpInfoMetrics != nil");
    auto m = std::make_shared<_VLDPBProxyTCPInfoMetrics>();
    // Set only when present, so that reading the message back gives none again and not an empty
    // name.
    if (tcpInfoMetrics->interfaceName()) m->setInterfaceName(*tcpInfoMetrics->interfaceName());
    fill(*m, *tcpInfoMetrics);
    return m;
}

void VLDConnectionTCPInfoMetricsConfigureLegacyProtocolBufferProxy(const VLDConnectionTCPInfoMetrics* tcpInfoMetrics,
                                                                   _VLDPBProxyGetMetricsResponse* legacyProtocolBufferProxy) {
    require(tcpInfoMetrics != nullptr, "tcpInfoMetrics != nil");
    require(legacyProtocolBufferProxy != nullptr, "legacyProtocolBufferProxy != nil");
    // The name is lost on this path: a record named "en0" written here and read back by the legacy
    // reader comes out named "default".
    fill(*legacyProtocolBufferProxy, *tcpInfoMetrics);
}

#pragma once
// TCP statistics of a connected socket, in the layout the device's kernel reports them: round-trip
// times in milliseconds, counters of bytes and packets since the connection began. The numbers
// are read from the host kernel's record of the socket; where it keeps no such count the field is
// 0 (duplicate bytes received, SYN retransmissions) or an estimate from packets times the segment
// size (out-of-order bytes received).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::net {

// Where each of the fourteen statistics comes from in the host's tcp_info record:
//   rttCurrent              tcpi_rtt / 1000 (the host keeps no separate latest sample)
//   rttSmoothed             tcpi_rtt / 1000
//   rttVariance             tcpi_rttvar / 1000
//   rttBest                 tcpi_min_rtt / 1000 (0 before the first sample)
//   packetsSent             tcpi_segs_out
//   bytesSent               tcpi_bytes_sent (retransmissions included)
//   bytesRetransmitted      tcpi_bytes_retrans
//   bytesUnacked            bytes sent once and not acknowledged, at least the send queue (SIOCOUTQ)
//   packetsReceived         tcpi_segs_in
//   bytesReceived           tcpi_bytes_received
//   duplicateBytesReceived  0 (not counted by the host)
//   outOfOrderBytesReceived tcpi_rcv_ooopack * tcpi_rcv_mss (an estimate)
//   sendBandwidth           tcpi_delivery_rate * 8 (bytes to bits per second)
//   synRetransmits          0 (the host forgets its SYN retransmissions once connected)
struct TcpInfo {
    uint32_t rttCurrent = 0;   // ms
    uint32_t rttSmoothed = 0;  // ms
    uint32_t rttVariance = 0;  // ms
    uint32_t rttBest = 0;      // ms
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesRetransmitted = 0;
    uint64_t bytesUnacked = 0;  // written and not acknowledged, on the wire or held back by the peer's window
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t duplicateBytesReceived = 0;
    uint64_t outOfOrderBytesReceived = 0;
    uint64_t sendBandwidth = 0;  // bits per second
    uint8_t synRetransmits = 0;
    // The connection's state in the device kernel's numbering (kTcpState*), mapped from the host's.
    uint8_t state = 0;
    uint64_t sendBufferBytes = 0;  // bytes waiting in the socket's send buffer
};

inline constexpr uint8_t kTcpStateClosed = 0;
inline constexpr uint8_t kTcpStateListen = 1;
inline constexpr uint8_t kTcpStateSynSent = 2;
inline constexpr uint8_t kTcpStateSynReceived = 3;
inline constexpr uint8_t kTcpStateEstablished = 4;
inline constexpr uint8_t kTcpStateCloseWait = 5;
inline constexpr uint8_t kTcpStateFinWait1 = 6;
inline constexpr uint8_t kTcpStateClosing = 7;
inline constexpr uint8_t kTcpStateLastAck = 8;
inline constexpr uint8_t kTcpStateFinWait2 = 9;
inline constexpr uint8_t kTcpStateTimeWait = 10;

// The device numbering of a host (Linux) TCP state; closed for a number the host does not use.
uint8_t tcpStateFromHostState(uint8_t hostState);

// Multipath figures of a stream; streams over one plain TCP connection have none.
struct MultipathStatistics {
    uint64_t subflowCount = 0;
    uint64_t connectedSubflowCount = 0;
    std::string primarySubflowInterfaceName;
    std::map<std::string, uint64_t> subflowSwitchCounts;  // interface name -> switches
};

// What a stream reports of the connection under it: one TCP record per interface it uses.
struct StreamTcpStatistics {
    std::map<std::string, TcpInfo> tcpInfoByInterfaceName;
    std::optional<MultipathStatistics> multipath;
};

// The TCP record of a connected TCP socket; an error for anything else.
Result<TcpInfo> copyTcpInfo(int fd);
// The interface whose address the socket is bound to locally; none when no interface has it.
std::optional<std::string> interfaceNameForSocket(int fd);
// The statistics of a stream over the socket: its one interface and record, or nothing when the
// socket gives no record or its interface cannot be found.
StreamTcpStatistics copyStreamTcpStatistics(int fd);

}  // namespace kestros::net

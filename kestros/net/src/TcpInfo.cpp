#include "kestros/net/TcpInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

namespace kestros::net {

Result<TcpInfo> copyTcpInfo(int fd) {
    struct tcp_info k;
    std::memset(&k, 0, sizeof k);
    socklen_t length = sizeof k;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &k, &length) != 0) return Error::fromErrno("TCP_INFO");
    TcpInfo info;
    // The host kernel keeps microseconds and no separate latest sample: its smoothed time stands
    // for the current one too.
    info.rttCurrent = k.tcpi_rtt / 1000;
    info.rttSmoothed = k.tcpi_rtt / 1000;
    info.rttVariance = k.tcpi_rttvar / 1000;
    info.rttBest = k.tcpi_min_rtt == ~0u ? 0 : k.tcpi_min_rtt / 1000;
    info.packetsSent = k.tcpi_segs_out;
    info.bytesSent = k.tcpi_bytes_sent;
    info.bytesRetransmitted = k.tcpi_bytes_retrans;
    // Data bytes sent once and not yet acknowledged.
    const uint64_t firstSends = k.tcpi_bytes_sent >= k.tcpi_bytes_retrans ? k.tcpi_bytes_sent - k.tcpi_bytes_retrans : 0;
    info.bytesUnacked = firstSends >= k.tcpi_bytes_acked ? firstSends - k.tcpi_bytes_acked : 0;
    info.packetsReceived = k.tcpi_segs_in;
    info.bytesReceived = k.tcpi_bytes_received;
    info.duplicateBytesReceived = 0;
    info.outOfOrderBytesReceived = uint64_t(k.tcpi_rcv_ooopack) * k.tcpi_rcv_mss;
    info.sendBandwidth = k.tcpi_delivery_rate > UINT64_MAX / 8 ? UINT64_MAX : k.tcpi_delivery_rate * 8;
    info.synRetransmits = 0;
    info.state = tcpStateFromHostState(k.tcpi_state);
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) info.sendBufferBytes = static_cast<uint64_t>(queued);
    // The send queue holds every byte written and not yet acknowledged, sent or not: bytes held
    // back by a peer whose window is full are as unacknowledged as bytes on the wire, and it is
    // them the link test must see.
    info.bytesUnacked = std::max(info.bytesUnacked, info.sendBufferBytes);
    return info;
}

uint8_t tcpStateFromHostState(uint8_t hostState) {
    // The host numbers its states from 1 (established) in the order of its own state machine.
    switch (hostState) {
        case 1: return kTcpStateEstablished;
        case 2: return kTcpStateSynSent;
        case 3: return kTcpStateSynReceived;
        case 4: return kTcpStateFinWait1;
        case 5: return kTcpStateFinWait2;
        case 6: return kTcpStateTimeWait;
        case 8: return kTcpStateCloseWait;
        case 9: return kTcpStateLastAck;
        case 10: return kTcpStateListen;
        case 11: return kTcpStateClosing;
        default: return kTcpStateClosed;
    }
}

std::optional<std::string> interfaceNameForSocket(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> name;
    for (ifaddrs* a = list; a && !name; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != local.ss_family) continue;
        if (local.ss_family == AF_INET) {
            auto* mine = reinterpret_cast<const sockaddr_in*>(&local);
            auto* theirs = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (mine->sin_addr.s_addr == theirs->sin_addr.s_addr) name = a->ifa_name;
        } else if (local.ss_family == AF_INET6) {
            auto* mine = reinterpret_cast<const sockaddr_in6*>(&local);
            auto* theirs = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (std::memcmp(&mine->sin6_addr, &theirs->sin6_addr, sizeof mine->sin6_addr) == 0) name = a->ifa_name;
        }
    }
    ::freeifaddrs(list);
    return name;
}

StreamTcpStatistics copyStreamTcpStatistics(int fd) {
    StreamTcpStatistics out;
    auto info = copyTcpInfo(fd);
    if (!info) return out;
    // A record is known by its interface: one whose interface cannot be named says nothing useful.
    auto name = interfaceNameForSocket(fd);
    if (!name) return out;
    out.tcpInfoByInterfaceName.emplace(std::move(*name), *info);
    return out;
}

}  // namespace kestros::net

// TCP statistics of a real loopback connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "kestros/net/TcpInfo.h"

namespace kestros::net {
namespace {

struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    LoopbackPair() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = ::accept(listener, nullptr, nullptr);
    }
    ~LoopbackPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0) ::close(fd);
    }
};

TEST(TcpInfoTest, CountsBytesOfALoopbackConnection) {
    LoopbackPair p;
    ASSERT_GE(p.server, 0);
    const char payload[1000] = {};
    ASSERT_EQ(::write(p.client, payload, sizeof payload), 1000);
    char in[1000];
    size_t got = 0;
    while (got < sizeof in) {
        const ssize_t n = ::read(p.server, in + got, sizeof in - got);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    auto sent = copyTcpInfo(p.client);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->bytesSent, 1000u);
    EXPECT_GE(sent->packetsSent, 1u);
    auto received = copyTcpInfo(p.server);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytesReceived, 1000u);

    auto stats = copyStreamTcpStatistics(p.client);
    ASSERT_EQ(stats.tcpInfoByInterfaceName.size(), 1u);
    EXPECT_EQ(stats.tcpInfoByInterfaceName.begin()->first, interfaceNameForSocket(p.client).value_or(""));
    EXPECT_FALSE(stats.multipath);
    EXPECT_EQ(sent->state, kTcpStateEstablished);
}

TEST(TcpInfoTest, UnacknowledgedBytesOfARealSocket) {
    // Acknowledged data leaves nothing unacknowledged.
    {
        LoopbackPair p;
        ASSERT_GE(p.server, 0);
        const char payload[4000] = {};
        ASSERT_EQ(::write(p.client, payload, sizeof payload), 4000);
        char in[4000];
        for (size_t got = 0; got < sizeof in;) {
            const ssize_t n = ::read(p.server, in + got, sizeof in - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        uint64_t unacked = ~0ull;
        for (int i = 0; i < 200 && unacked != 0; ++i) {  // the acknowledgement may be on its way
            unacked = copyTcpInfo(p.client)->bytesUnacked;
            if (unacked) ::usleep(1000);
        }
        EXPECT_EQ(unacked, 0u);
    }
    // A receiver that reads nothing: its window fills and what the sender still holds is not
    // acknowledged.
    {
        LoopbackPair p;
        ASSERT_GE(p.server, 0);
        std::vector<char> payload(1 << 16);
        const int flags = ::fcntl(p.client, F_GETFL);
        ::fcntl(p.client, F_SETFL, flags | O_NONBLOCK);
        size_t sent = 0;
        for (int i = 0; i < 2000; ++i) {
            const ssize_t n = ::send(p.client, payload.data(), payload.size(), MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
            else ::usleep(1000);
            if (n <= 0 && i > 100) break;
        }
        auto info = copyTcpInfo(p.client);
        ASSERT_TRUE(info);
        EXPECT_GT(info->bytesUnacked, 256u) << "sent " << sent << ", in the send buffer " << info->sendBufferBytes;
    }
}

TEST(TcpInfoTest, HostStatesMapToTheDeviceNumbering) {
    const std::pair<uint8_t, uint8_t> cases[] = {
        {1, kTcpStateEstablished}, {2, kTcpStateSynSent}, {3, kTcpStateSynReceived}, {4, kTcpStateFinWait1},
        {5, kTcpStateFinWait2},    {6, kTcpStateTimeWait}, {7, kTcpStateClosed},     {8, kTcpStateCloseWait},
        {9, kTcpStateLastAck},     {10, kTcpStateListen},  {11, kTcpStateClosing},   {0, kTcpStateClosed},
        {200, kTcpStateClosed},
    };
    for (const auto& [host, device] : cases) EXPECT_EQ(tcpStateFromHostState(host), device) << int(host);
}

TEST(TcpInfoTest, GivesNothingForASocketWithoutTcp) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_FALSE(copyTcpInfo(fds[0]));
    EXPECT_TRUE(copyStreamTcpStatistics(fds[0]).tcpInfoByInterfaceName.empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(TcpInfoTest, LeavesOutARecordWhoseInterfaceCannotBeFound) {
    // Not bound yet: the kernel has a record, but no interface holds the address 0.0.0.0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(copyTcpInfo(fd));
    ASSERT_FALSE(interfaceNameForSocket(fd));
    EXPECT_TRUE(copyStreamTcpStatistics(fd).tcpInfoByInterfaceName.empty());
    ::close(fd);
}

}  // namespace
}  // namespace kestros::net

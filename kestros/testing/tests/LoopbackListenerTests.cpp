// The shared loopback listener: connections on 127.0.0.1 reach the handler in order, a client
// that says nothing is timed out, a taken port is reported rather than served, and a stop ends
// the accept thread while its stop descriptor tells the server's own waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/testing/LoopbackListener.h"

namespace kestros::testing {
namespace {

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the handler read from each connection, one byte each.
struct Heard {
    std::mutex m;
    std::condition_variable changed;
    std::string bytes;
    bool waitFor(size_t n) {
        std::unique_lock l(m);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return bytes.size() >= n; });
    }
};

TEST(LoopbackListenerTest, ServesEachConnectionOnTheFreePortItTook) {
    Heard heard;
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    ASSERT_NE(listener.port(), 0);
    listener.start([&](int fd) {
        char c = 0;
        if (::read(fd, &c, 1) == 1) {
            std::lock_guard l(heard.m);
            heard.bytes += c;
            heard.changed.notify_all();
        }
        ::close(fd);
    });
    const std::string sent = "ab";
    for (size_t i = 0; i < sent.size(); ++i) {
        const int fd = connectTo(listener.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, &sent[i], 1), 1);
        ASSERT_TRUE(heard.waitFor(i + 1));
        ::close(fd);
    }
    std::lock_guard l(heard.m);
    EXPECT_EQ(heard.bytes, sent);
}

TEST(LoopbackListenerTest, AConnectionTimeoutEndsTheReadOfAClientThatSaysNothing) {
    Heard heard;
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    listener.start(
        [&](int fd) {
            char c = 0;
            const bool timedOut = ::read(fd, &c, 1) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            ::close(fd);
            std::lock_guard l(heard.m);
            heard.bytes += timedOut ? 't' : 'x';
            heard.changed.notify_all();
        },
        std::chrono::milliseconds(100));
    const int fd = connectTo(listener.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(heard.waitFor(1)) << "the silent client held the server";
    ::close(fd);
    std::lock_guard l(heard.m);
    EXPECT_EQ(heard.bytes, "t");
}

TEST(LoopbackListenerTest, APortAlreadyListenedOnIsNotOk) {
    LoopbackListener first;
    ASSERT_TRUE(first.ok());
    LoopbackListener second(first.port());
    EXPECT_FALSE(second.ok());
}

TEST(LoopbackListenerTest, StopEndsTheAcceptLoopClosesThePortAndWakesTheServersWaits) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const uint16_t port = listener.port();
    listener.start([](int fd) { ::close(fd); });
    pollfd p{listener.stopFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "readable before the stop";
    listener.stop();
    EXPECT_FALSE(listener.ok());
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "a server's wait on the stop descriptor would not end";
    EXPECT_EQ(connectTo(port), -1) << "still listening after the stop";
    listener.stop();  // a second stop (the destructor's) does nothing more
}

}  // namespace
}  // namespace kestros::testing

/*
 * Serves connections on a loopback TCP port from one thread. The constructor opens the wake pipe
 * and the listening socket, start() hands the handler to the thread, and stop() writes to the
 * pipe, joins the thread and closes the socket. Connections are handled one after another, since
 * the accept loop calls the handler itself.
 */
#include "kestros/testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace kestros::testing {

LoopbackListener::LoopbackListener(uint16_t port, int backlog) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        wake_[0] = wake_[1] = -1;
        return;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, backlog) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    // With port 0 the kernel picks a free port, so the number is read back from the bound socket.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
    stop();
    for (int fd : {wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void LoopbackListener::start(Handler handler, std::chrono::milliseconds connectionTimeout) {
    if (!ok() || thread_.joinable()) return;
    handler_ = std::move(handler);
    connectionTimeout_ = connectionTimeout;
    thread_ = std::thread([this] { acceptLoop(); });
}

void LoopbackListener::stop() {
    if (wake_[1] >= 0) {
        const char c = 'q';
        // The pipe stays readable: every later poll on stopFd() sees the stop too.
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    // Joined before listenFd_ is closed, so the loop never polls a closed or reused descriptor. A
    // handler still running delays this until it returns.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void LoopbackListener::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listener, so a stop wins over a connection that is already waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (connectionTimeout_.count() > 0) {
            // 1500 ms becomes 1 s and 500000 µs; tv_usec must stay below a million.
            const auto ms = connectionTimeout_.count();
            timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
        // The descriptor is the handler's to close; the loop does not touch it again.
        handler_(fd);
    }
}

}  // namespace kestros::testing

#pragma once

// A client of a launcher-served QPC name for the launcher's tests: one datagram out, one back.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "kestros/launch/CheckIn.h"

namespace kestros::launch::testsupport {

class ServiceClient {
public:
    explicit ServiceClient(const std::string& service, std::chrono::milliseconds wait = std::chrono::seconds(20))
        : wait_(wait) {
        std::string addr = serviceAddress(ServiceKind::Qpc, service);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::copy(addr.begin(), addr.end(), sa.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + addr.size())) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ServiceClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // One request, one answer; "" when none came in time.
    std::string exchange(const std::string& message) {
        if (fd_ < 0 || ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) return "";
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(wait_.count())) <= 0) return "";
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
    // Sends a message and waits (bounded) for the other end to drop the connection unanswered;
    // false when an answer came or nothing happened in time.
    bool droppedUnanswered(const std::string& message) {
        if (fd_ < 0) return false;
        // A connection still in the listener's queue takes the message.
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(wait_.count())) <= 0) return false;
        char buf[4096];
        return ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }

private:
    int fd_ = -1;
    std::chrono::milliseconds wait_;
};

}  // namespace kestros::launch::testsupport

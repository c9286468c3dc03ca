#include "AddressRace.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestros/log/Log.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

namespace kestros::net::detail {

RaceResult raceConnect(const std::vector<RaceAddress>& addresses, bool& multipath, std::chrono::milliseconds stagger,
                       std::chrono::milliseconds timeout, const std::function<bool()>& cancelled) {
    using Clock = std::chrono::steady_clock;
    RaceResult result;
    result.why = "no address to connect to";
    std::vector<int> pending;
    size_t next = 0;
    const auto deadline = Clock::now() + timeout;
    auto nextStart = Clock::now();

    // Starts the next address; a connection made at once wins.
    auto start = [&]() -> int {
        const RaceAddress& a = addresses[next++];
        const int family = a.address.ss_family;
        int fd = -1;
        if (multipath) {
            fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_MPTCP);
            if (fd < 0) {
                KESTROS_LOG(log::kInfo, "stream task: multipath TCP refused ({}), using TCP", std::strerror(errno));
                multipath = false;
            }
        }
        if (fd < 0) fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            result.why = std::string("cannot make a socket: ") + std::strerror(errno);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) return fd;
        if (errno == EINPROGRESS) {
            pending.push_back(fd);
        } else {
            result.why = std::string("cannot connect: ") + std::strerror(errno);
            ::close(fd);
        }
        return -1;
    };

    while (result.fd < 0 && !cancelled()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result.why = "the connection timed out";
            break;
        }
        // A new attempt when the stagger has passed, or at once when nothing is under way.
        if (next < addresses.size() && (pending.empty() || now >= nextStart)) {
            result.fd = start();
            nextStart = Clock::now() + stagger;
            continue;
        }
        if (pending.empty()) break;  // every address failed
        auto until = deadline;
        if (next < addresses.size() && nextStart < until) until = nextStart;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        std::vector<pollfd> polls;
        for (int fd : pending) polls.push_back({fd, POLLOUT, 0});
        const int n = ::poll(polls.data(), polls.size(), static_cast<int>(std::clamp<long long>(wait, 0, 50)));
        if (n <= 0) continue;
        std::vector<int> still;
        for (const auto& p : polls) {
            if (!p.revents) {
                still.push_back(p.fd);
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 && result.fd < 0) {
                result.fd = p.fd;
            } else {
                if (error != 0) result.why = std::string("cannot connect: ") + std::strerror(error);
                ::close(p.fd);
            }
        }
        pending = std::move(still);
    }
    for (int fd : pending) ::close(fd);
    if (result.fd >= 0) {
        const int flags = ::fcntl(result.fd, F_GETFL);
        if (flags >= 0) ::fcntl(result.fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return result;
}

}  // namespace kestros::net::detail

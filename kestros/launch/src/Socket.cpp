#include "Socket.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "kestros/plist/Serialization.h"

namespace kestros::launch::detail {

namespace {

Result<socklen_t> fill(const std::string& address, sockaddr_un& sa) {
    sa = {};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() > sizeof(sa.sun_path)) return Error::posix(ENAMETOOLONG, "socket address");
    std::copy(address.begin(), address.end(), sa.sun_path);
    return socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
}

}  // namespace

Result<int> listenAt(const std::string& address) {
    sockaddr_un sa;
    auto len = fill(address, sa);
    if (!len) return len.error();
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error::fromErrno("socket");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), *len) != 0 || ::listen(fd, 128) != 0) {
        Error e = Error::fromErrno("bind");
        ::close(fd);
        return e;
    }
    return fd;
}

Result<int> connectTo(const std::string& address) {
    sockaddr_un sa;
    auto len = fill(address, sa);
    if (!len) return len.error();
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), *len) != 0) {
        Error e = Error::fromErrno("connect");
        ::close(fd);
        return e;
    }
    return fd;
}

Status sendValue(int fd, const plist::Value& value) {
    auto bytes = plist::encodeBinary(value);
    if (!bytes) return bytes.error();
    for (;;) {
        ssize_t n = ::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return {};
        if (errno != EINTR) return Error::fromErrno("send");
    }
}

Result<std::optional<plist::Value>> receiveValue(int fd, size_t maxBytes, std::vector<uint8_t>& buf, int flags) {
    if (buf.size() < maxBytes) buf.resize(maxBytes);
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), maxBytes, flags | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error::fromErrno("recv");
    if (n == 0) return std::optional<plist::Value>();
    if (size_t(n) > maxBytes) return Error::posix(EMSGSIZE, "datagram too large");
    auto v = plist::decodeBinary(std::span(buf.data(), size_t(n)));
    if (!v) return v.error();
    return std::optional<plist::Value>(std::move(*v));
}

}  // namespace kestros::launch::detail

/*
 * Opens Unix seqpacket sockets and moves property lists over them, one value per datagram. The
 * listening and connecting sides build their address through the same helper, so equal strings
 * meet. Receiving fills a buffer the caller owns, and decoding is a separate step over a span of
 * it. Those spans own nothing: decode or copy them before the buffer is read into or resized
 * again.
 */
#include "Socket.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "kestros/plist/Serialization.h"

namespace kestros::launch::detail {

namespace {

// The address is taken byte for byte, so an abstract name has to bring its own leading NUL.
Result<socklen_t> fill(const std::string& address, sockaddr_un& sa) {
    sa = {};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() > sizeof(sa.sun_path)) return Error::posix(ENAMETOOLONG, "socket address");
    std::copy(address.begin(), address.end(), sa.sun_path);
    // The length covers just the bytes given, with no terminator: in the abstract namespace
    // trailing zeros would be part of the name. With sun_path at offset 2, a 10-byte address gives
    // 12.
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
        // Taken before close(), which may overwrite errno.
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
    // Left blocking, unlike the listener; the send and receive helpers ask for MSG_DONTWAIT per
    // call instead.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), *len) != 0) {
        Error e = Error::fromErrno("connect");
        ::close(fd);
        return e;
    }
    return fd;
}

Status sendBytes(int fd, std::span<const uint8_t> bytes) {
    for (;;) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A seqpacket send takes the whole datagram or fails, so there is no remainder to loop
        // over. A full queue comes back as an EAGAIN error.
        if (n >= 0) return {};
        if (errno != EINTR) return Error::fromErrno("send");
    }
}

Status sendValue(int fd, const plist::Value& value) {
    auto bytes = plist::encodeBinary(value);
    if (!bytes) return bytes.error();
    return sendBytes(fd, *bytes);
}

Result<std::optional<std::span<const uint8_t>>> receiveBytes(int fd, size_t maxBytes, std::vector<uint8_t>& buf,
                                                            int flags) {
    if (buf.size() < maxBytes) buf.resize(maxBytes);
    ssize_t n;
    do {
        // MSG_TRUNC makes recv return the datagram's real length even when it was cut: with
        // maxBytes 4096, a 5000-byte datagram gives 5000 and is refused below.
        n = ::recv(fd, buf.data(), maxBytes, flags | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error::fromErrno("recv");
    // An empty datagram also reads as 0, so it counts as end of stream.
    if (n == 0) return std::optional<std::span<const uint8_t>>();
    if (size_t(n) > maxBytes) return Error::posix(EMSGSIZE, "datagram too large");
    return std::optional(std::span<const uint8_t>(buf.data(), size_t(n)));
}

ReceivedBatch receiveBatch(int fd, size_t maxBytes, std::vector<uint8_t>& scratch) {
    constexpr unsigned kCount = 2;
    // Resized before the iovecs take pointers into it, since growing may move the storage.
    if (scratch.size() < kCount * maxBytes) scratch.resize(kCount * maxBytes);
    iovec iov[kCount];
    mmsghdr mm[kCount]{};
    for (unsigned k = 0; k < kCount; ++k) {
        iov[k] = {scratch.data() + k * maxBytes, maxBytes};
        mm[k].msg_hdr.msg_iov = &iov[k];
        mm[k].msg_hdr.msg_iovlen = 1;
    }
    ReceivedBatch batch;
    int n;
    do {
        n = ::recvmmsg(fd, mm, kCount, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            batch.drained = true;
            return batch;
        }
        // A failed read fills an entry of its own and leaves drained false.
        batch.datagrams[batch.count++] = Result<std::optional<std::span<const uint8_t>>>(Error::fromErrno("recv"));
        return batch;
    }
    for (int k = 0; k < n; ++k) {
        if (mm[k].msg_len == 0) {
            // The end: nothing follows it.
            batch.datagrams[batch.count++] = std::optional<std::span<const uint8_t>>();
            return batch;
        }
        // Here msg_len is capped at maxBytes, so the flag alone reveals a cut datagram.
        if (mm[k].msg_hdr.msg_flags & MSG_TRUNC)
            batch.datagrams[batch.count++] = Result<std::optional<std::span<const uint8_t>>>(
                Error::posix(EMSGSIZE, "datagram too large"));
        else
            batch.datagrams[batch.count++] =
                std::optional(std::span<const uint8_t>(scratch.data() + size_t(k) * maxBytes, mm[k].msg_len));
    }
    // One datagram gives 1 < 2, drained; with two, a third may be waiting, so the caller must read
    // again.
    batch.drained = n < int(kCount);
    return batch;
}

Result<std::optional<plist::Value>> decodeReceived(Result<std::optional<std::span<const uint8_t>>> bytes) {
    if (!bytes) return bytes.error();
    if (!*bytes) return std::optional<plist::Value>();
    auto v = plist::decodeBinary(**bytes);
    if (!v) return v.error();
    return std::optional<plist::Value>(std::move(*v));
}

Result<std::optional<plist::Value>> receiveValue(int fd, size_t maxBytes, std::vector<uint8_t>& buf, int flags) {
    return decodeReceived(receiveBytes(fd, maxBytes, buf, flags));
}

}  // namespace kestros::launch::detail

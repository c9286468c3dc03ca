#pragma once

// Small helpers for the launcher's SOCK_SEQPACKET sockets in the abstract namespace.

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::launch::detail {

// A bound, listening, non-blocking socket at the abstract address, or the errno.
Result<int> listenAt(const std::string& address);
// A connected socket; ECONNREFUSED when nobody listens.
Result<int> connectTo(const std::string& address);
// One binary property list as one datagram, without blocking and without SIGPIPE.
Status sendValue(int fd, const plist::Value& value);
// One datagram decoded; nullopt at end of stream. Oversized or malformed datagrams are errors.
// scratch is the caller's reusable buffer (grown to maxBytes once).
Result<std::optional<plist::Value>> receiveValue(int fd, size_t maxBytes, std::vector<uint8_t>& scratch,
                                                 int flags = MSG_DONTWAIT);
// receiveValue in two steps, for a reader that takes other forms too: the datagram's bytes (in
// scratch) or nullopt at end of stream, then their decoding.
Result<std::optional<std::span<const uint8_t>>> receiveBytes(int fd, size_t maxBytes, std::vector<uint8_t>& scratch,
                                                            int flags = MSG_DONTWAIT);
Result<std::optional<plist::Value>> decodeReceived(Result<std::optional<std::span<const uint8_t>>> bytes);
// Up to two datagrams read without blocking, each as receiveBytes gives it, in order (the second
// in the second half of scratch). Asking for two tells in the same system call whether one left
// the socket empty: `drained`, also when nothing was waiting (count 0).
struct ReceivedBatch {
    int count = 0;
    std::optional<Result<std::optional<std::span<const uint8_t>>>> datagrams[2];
    bool drained = false;
};
ReceivedBatch receiveBatch(int fd, size_t maxBytes, std::vector<uint8_t>& scratch);
// One datagram of bytes, as sendValue sends.
Status sendBytes(int fd, std::span<const uint8_t> bytes);

}  // namespace kestros::launch::detail

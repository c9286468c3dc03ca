// The line an end of a hub's stream socket names its device with, as anyone on the machine may
// send it: it reads as a name without its newline, never longer than allowed, and nothing after
// the line is taken from the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "kestros/lks/LKSDeviceConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // within one socket buffer
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::shutdown(fds[1], SHUT_WR);  // the sender is done: no wait for more
    auto line = kestros::lks::readDeviceConnectionHello(fds[0]);
    if (line) {
        if (line->size() > 255) kestros::fuzz::fail("a name longer than allowed was read");
        if (line->find('\n') != std::string::npos) kestros::fuzz::fail("a name with its newline was read");
        const size_t used = line->size() + 1;
        if (used > size || std::memcmp(line->data(), data, line->size()) != 0 || data[line->size()] != '\n')
            kestros::fuzz::fail("the name is not the first line");
        // What followed the line is still there.
        char rest[4096];
        const ssize_t n = ::recv(fds[0], rest, sizeof rest, 0);
        if (static_cast<size_t>(n < 0 ? 0 : n) != size - used) kestros::fuzz::fail("bytes after the line were taken");
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

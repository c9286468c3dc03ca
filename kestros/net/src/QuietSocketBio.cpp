#include "QuietSocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace kestros::net {
namespace {

// TLS records go through this instead of the library's socket BIO, whose plain write() raises
// SIGPIPE when the peer has hung up and so kills a process that keeps the default disposition;
// here the write fails and the stream reports the error.
int quietSocketFd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int quietSocketWrite(BIO* b, const char* data, int length) {
    BIO_clear_retry_flags(b);
    ssize_t n;
    // A signal is not the peer's doing: the library treats a retry during the handshake as failure.
    do n = ::send(quietSocketFd(b), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int quietSocketRead(BIO* b, char* data, int length) {
    BIO_clear_retry_flags(b);
    ssize_t n;
    do n = ::recv(quietSocketFd(b), data, static_cast<size_t>(length), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

long quietSocketCtrl(BIO* b, int command, long, void* out) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_C_GET_FD:
            if (out) *static_cast<int*>(out) = quietSocketFd(b);
            return quietSocketFd(b);
        default:
            return 0;
    }
}

BIO_METHOD* quietSocketMethod() {
    // Made once and kept for the process: sessions on any thread may still use it at exit.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quiet socket");
        if (!m) return m;
        BIO_meth_set_write(m, quietSocketWrite);
        BIO_meth_set_read(m, quietSocketRead);
        BIO_meth_set_ctrl(m, quietSocketCtrl);
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

}  // namespace

BIO* newQuietSocketBio(int fd) {
    BIO_METHOD* m = quietSocketMethod();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (b) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return b;
}

}  // namespace kestros::net

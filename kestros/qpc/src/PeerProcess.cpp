#include "PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Transport.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace kestros::qpc::detail {

PeerProcess::~PeerProcess() {
    if (fd_ >= 0) ::close(fd_);
}

bool PeerProcess::running() const {
    // A pid descriptor reads as ready once its process has ended; a zombie has ended too, though
    // its pid is still taken.
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    if (r > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0;
    // Poll refused: a null signal tells a live process (EPERM: one of another user) from a gone one.
    return ::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) == 0 || errno == EPERM;
}

std::shared_ptr<const PeerProcess> peerProcessOfSocket(int socket) {
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    // ENOPROTOOPT on kernels without the option: the caller falls back to the pid.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0 || len != sizeof pidfd || pidfd < 0)
        return nullptr;
    return std::make_shared<const PeerProcess>(pidfd);
}

std::shared_ptr<const PeerProcess> processOfPid(int pid) {
    if (pid <= 0) return nullptr;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return nullptr;
    return std::make_shared<const PeerProcess>(int(fd));
}

PeerIdentity identityOfPeer(int pid, uint32_t uid, uint32_t gid, std::shared_ptr<const PeerProcess> process) {
    if (!process) return identityOfPid(pid, uid, gid, true);
    PeerIdentity id;
    if (process->running()) {
        id = identityOfPid(pid, uid, gid, true);
        if (!process->running()) id = PeerIdentity{};  // ended meanwhile: the pid may be another's now
    }
    id.pid = pid;
    id.uid = uid;
    id.gid = gid;
    id.process = std::move(process);
    return id;
}

}  // namespace kestros::qpc::detail

#include "PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "Transport.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/launch/Control.h"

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

namespace {

// The kernel shows a process's executable link only to one with ptrace rights over it.
bool executableHidden(int pid) {
    char buf[8];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    return ::readlink(link.c_str(), buf, sizeof buf) < 0 && (errno == EACCES || errno == EPERM);
}

}  // namespace

std::optional<launch::LauncherVouch> launcherVouchFor(int pid, uint64_t startTime) {
    if (pid <= 0 || startTime == 0 || !executableHidden(pid)) return std::nullopt;
    std::optional<launch::LauncherVouch> v;
    {
        // The question waits for the launcher's answer (up to its time-out): a worker asking it
        // counts as blocked, so that queued work (an accept, a reply) still gets a worker.
        dispatch::BlockingScope blocking;
        v = launch::executableVouchedByLauncher(pid);
    }
    // Only the launcher's own job: a process it did not start (a tool run by root, say) is named
    // by no one, and so has no entitlements.
    if (!v || v->startTime != startTime || v->label.empty()) return std::nullopt;
    return v;
}

PeerIdentity identityOfPeer(int pid, uint32_t uid, uint32_t gid, std::shared_ptr<const PeerProcess> process) {
    if (!process) return identityOfPid(pid, uid, gid, true);
    PeerIdentity id;
    if (process->running()) {
        // Another user's executable is the launcher's answer (identityOfPid asks it).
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

#pragma once

// A pid descriptor of a connection's peer. A pid names whichever process holds it now: once the
// peer has ended the same number may name a later process, and anything read from /proc under it
// is that one's. The descriptor names the peer's own process for as long as it is held, so what
// is read from /proc while it says that process still runs is the peer's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/launch/Control.h"
#include "kestros/qpc/Connection.h"

namespace kestros::qpc::detail {

class PeerProcess {
public:
    explicit PeerProcess(int pidfd) : fd_(pidfd) {}
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int fd() const { return fd_; }
    // False once the process has ended (exited, a zombie or reaped).
    bool running() const;

private:
    int fd_;
};

// The peer process of a connected Unix socket as the kernel took it at connection
// (SO_PEERPIDFD); null where the kernel has no such option or the peer is unknown.
std::shared_ptr<const PeerProcess> peerProcessOfSocket(int socket);
// A descriptor of the process now holding `pid`; null when there is none (or no pidfd_open).
std::shared_ptr<const PeerProcess> processOfPid(int pid);

// What the launcher (root, which may follow any process's executable link) says the process at
// pid runs now, when this process may not follow that link itself, the process is one of the
// launcher's jobs and the answer is of the process that started at startTime. Of the peer itself
// only while the peer's descriptor (or, without one, its start time) says it still runs after the
// answer.
std::optional<launch::LauncherVouch> launcherVouchFor(int pid, uint64_t startTime);

// The entitlements an entitlement file's bytes hold (a dictionary); empty with `problem` saying
// why when they are not a property list dictionary.
plist::Value entitlementsInTable(std::string_view bytes, std::string* problem);

// The identity of the connection's peer pid/uid/gid. With the peer's descriptor, the process's
// start time and executable count only when it still runs after they were read; a peer that ended
// before is known by its credentials alone. Without one (older kernels), as read under the pid.
PeerIdentity identityOfPeer(int pid, uint32_t uid, uint32_t gid, std::shared_ptr<const PeerProcess> process);

}  // namespace kestros::qpc::detail

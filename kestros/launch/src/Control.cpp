#include "kestros/launch/Control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Socket.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/root/Root.h"

namespace kestros::launch {

std::string controlAddress() {
    std::string a(1, '\0');
    return a + "k." + root::rootId() + ".launchd";
}

namespace {

// Anyone may bind the abstract control address while no launcher holds it; only root or the
// device root's owner (the launcher's users) is believed about other processes. The root's owner
// only by an asker of another user: to one of that user's own processes, any process of that user
// could be holding the address.
bool servedByTheLauncher(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == 0 || (root::rootOwner() == cred.uid && cred.uid != ::geteuid());
}

Result<plist::Value> request(const plist::Value& request, time::Duration timeout, bool launcherOnly) {
    auto fd = detail::connectTo(controlAddress());
    if (!fd)
        return launchError(LaunchError::NoLauncher, "no launcher is running for " + root::deviceRoot().string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    if (launcherOnly && !servedByTheLauncher(*fd))
        return launchError(LaunchError::NoLauncher, "the control address is not held by the launcher");
    if (auto s = detail::sendValue(*fd, request); !s) return s.error();
    pollfd p{*fd, POLLIN, 0};
    int ms = int(std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 3600000));
    int r;
    {
        // An in-process launcher answers from queue work: a worker asking counts as blocked.
        dispatch::BlockingScope blocking;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
    }
    if (r <= 0) return launchError(LaunchError::NoLauncher, "the launcher did not answer");
    std::vector<uint8_t> buf;
    auto v = detail::receiveValue(*fd, kMaxControlDatagram, buf);
    if (!v) return v.error();
    if (!*v || !(*v)->isDictionary()) return launchError(LaunchError::BadMessage, "the launcher closed the connection");
    return **v;
}

}  // namespace

Result<plist::Value> sendControlRequest(const plist::Value& req, time::Duration timeout) {
    return request(req, timeout, false);
}

std::optional<LauncherVouch> executableVouchedByLauncher(int pid, time::Duration timeout) {
    if (pid <= 0) return std::nullopt;
    auto r = request(plist::Value::dictionary({{"command", "executable"}, {"pid", int64_t(pid)}}), timeout, true);
    if (!r || !r->getBool("ok").value_or(false)) return std::nullopt;
    LauncherVouch v;
    v.executable = r->getString("Executable").value_or("");
    v.device = r->getUInt("Device").value_or(0);
    v.inode = r->getUInt("Inode").value_or(0);
    v.startTime = r->getUInt("StartTime").value_or(0);
    v.label = r->getString("Label").value_or("");
    // The kernel's names are absolute.
    if (v.executable.empty() || v.executable.front() != '/' || v.executable.find('\0') != std::string::npos ||
        v.inode == 0 || v.startTime == 0)
        return std::nullopt;
    return v;
}

Status reportTransactionCount() { return reportTransactionCount(transactionCount()); }

Status reportTransactionCount(size_t count) {
    auto r = sendControlRequest(
        plist::Value::dictionary({{"command", "transactions"}, {"count", int64_t(count)}}));
    if (!r) return r.error();
    if (!r->getBool("ok").value_or(false))
        return launchError(LaunchError::BadMessage, r->getString("error").value_or("refused"));
    return {};
}

}  // namespace kestros::launch

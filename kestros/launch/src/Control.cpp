#include "kestros/launch/Control.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "Socket.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/root/Root.h"

namespace kestros::launch {

std::string controlAddress() {
    std::string a(1, '\0');
    return a + "k." + root::rootId() + ".launchd";
}

Result<plist::Value> sendControlRequest(const plist::Value& request, time::Duration timeout) {
    auto fd = detail::connectTo(controlAddress());
    if (!fd)
        return launchError(LaunchError::NoLauncher, "no launcher is running for " + root::deviceRoot().string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    if (auto s = detail::sendValue(*fd, request); !s) return s.error();
    pollfd p{*fd, POLLIN, 0};
    int ms = int(std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 3600000));
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return launchError(LaunchError::NoLauncher, "the launcher did not answer");
    std::vector<uint8_t> buf;
    auto v = detail::receiveValue(*fd, kMaxControlDatagram, buf);
    if (!v) return v.error();
    if (!*v || !(*v)->isDictionary()) return launchError(LaunchError::BadMessage, "the launcher closed the connection");
    return **v;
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

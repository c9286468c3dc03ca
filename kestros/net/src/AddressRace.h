#pragma once
// Connecting to a host with several addresses without waiting out a dead one: the next address
// is tried when the earlier attempts have not connected within a short stagger, and the first
// attempt to connect wins.
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestros::net::detail {

struct RaceAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

struct RaceResult {
    int fd = -1;      // connected and blocking, or -1
    std::string why;  // the last failure when none connected
};

// multipath: make multipath sockets, and clear it when the kernel refuses them (plain TCP then).
// cancelled is asked between waits of at most 50 ms.
RaceResult raceConnect(const std::vector<RaceAddress>& addresses, bool& multipath, std::chrono::milliseconds stagger,
                       std::chrono::milliseconds timeout, const std::function<bool()>& cancelled);

}  // namespace kestros::net::detail

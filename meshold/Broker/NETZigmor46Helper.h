#pragma once

// The NAT64 synthesis of an IPv6 destination for an IPv4 literal: the interface's NAT64 prefixes
// are discovered and the address is embedded in each of them.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/net/Endpoint.h"

namespace kestros::dispatch {
class Queue;
}
namespace kestros::net {
class NWInterface;
}

// The NAT64 synthesis of an IPv6 destination for an IPv4 literal.
class NETZigmor46Helper {
public:
    using Handler = std::function<void(std::optional<std::vector<kestros::net::nw_endpoint_t>> endpoints)>;
    // False when the endpoint, its family, the queue or the handler is refused, or the discovery
    // could not be started.
    static bool performZigmor46WithEndpoint(const kestros::net::nw_endpoint_t& endpoint,
                                            const std::shared_ptr<kestros::net::NWInterface>& interface,
                                            const std::shared_ptr<kestros::dispatch::Queue>& queue, Handler handler);
};

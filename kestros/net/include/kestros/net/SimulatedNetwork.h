#pragma once

// The simulated network behind reachability, the interface table and network statistics: the
// controls that tests and the device simulator use.
//
// Adding or removing an interface or a route (and changing a link type) posts the network-change
// notification; a route change also posts the network-information one.
//
// Defaults: reachable over Wi-Fi; interfaces "lo0" (loopback), "pdp_ip0" (cellular), "en0"
// (Ethernet link type) with zero counters, "en0" with IEEE 802.11 media; no routes.
//
// The route table (routes, their descriptions and counts, and so the default routes the
// network-information state follows) is kept under the device root, so every process of the
// device, and kestrosctl, sees the same routes. Everything else here belongs to this process, and
// so do the statistics managers: a manager is offered a new route, or told one was removed, when
// this process adds or removes it; addAllRoutes() offers every route of the table.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkStatistics.h"

namespace kestros::net {

class SimulatedNetwork {
public:
    static SimulatedNetwork& shared();

    // Internet reachability; callbacks fire where the flags of a reachability object change.
    void setReachable(bool reachable, bool cellular);
    // The flags an ordinary (not loopback) address has now.
    uint32_t internetFlags() const;
    // While false, Reachability::flags() cannot be read.
    void setFlagsReadable(bool readable);
    // While false, Reachability::setDispatchQueue refuses a queue: no change notices.
    void setNotifierAvailable(bool available);

    // A new interface has link type 6 (Ethernet) until setInterfaceLinkType says otherwise.
    Status addInterface(const std::string& name, uint32_t flags);
    Status setInterfaceLinkType(const std::string& name, uint8_t linkType);
    void removeInterface(const std::string& name);
    // Adds to the link-level counters of the interface.
    Status addTraffic(const std::string& name, uint64_t rxBytes, uint64_t txBytes);
    // The media word interfaceMediaStatus() answers; none: the query fails.
    void setInterfaceMedia(const std::string& name, std::optional<uint32_t> media);
    // While false, copyInterfaces() fails.
    void setInterfaceListReadable(bool readable);

    // Routes: every manager that added all routes gets a new source. The interface index is
    // filled in from the table.
    uint64_t addRoute(RouteDescription description);
    void removeRoute(uint64_t routeId);
    // Adds bytes to the route's counts (and to its interface's counters) and sets its round-trip
    // times (seconds) when given as non-negative.
    Status addRouteTraffic(uint64_t routeId, uint64_t rxBytes, uint64_t txBytes, uint64_t retransmittedBytes = 0,
                           double rttMinimum = -1, double rttAverage = -1, double rttVariance = -1);
    // The interfaces of the usable default routes of a family, in the order the routes were added,
    // each once.
    std::vector<std::string> defaultRouteInterfaces(AddressFamily family) const;
    // Replaces the usable default routes of a family by one through the interface (none: no
    // default route of that family is left). Fails for a name no interface could have.
    Status setDefaultRouteInterface(AddressFamily family, const std::optional<std::string>& interface);
    // The routes of a family with their ids, in the order they were added.
    std::vector<std::pair<uint64_t, RouteDescription>> routesOf(AddressFamily family) const;
    // While false, NetworkStatisticsManager::create fails.
    void setStatisticsAvailable(bool available);
    // The kernel's periodic system-information delivery: every manager of this process with a
    // handler gets the counters on its queue.
    void deliverSystemInformation(const SystemInformation& counters);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    SimulatedNetwork();
    Impl* impl_;
};

}  // namespace kestros::net

#pragma once

// Network statistics: a manager hands out one source per route; each source describes its route
// and reports its traffic counts on request. It also passes on the kernel's periodic
// system-information counters to every manager that wants them. Routes come from the simulated
// network (SimulatedNetwork.h); the counters are the device's: a delivery is a file under the
// device root and a notification, so that one posted by another process (kestrosctl) reaches the
// managers of every program. Every handler runs on the manager's queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/net/NetError.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net {

// Route flag bits.
enum RouteFlag : uint32_t {
    kRouteUp = 0x1,
    kRouteGateway = 0x2,
    kRouteHost = 0x4,          // a route to one host, not a network
    kRouteStatic = 0x800,
    kRouteCondemned = 0x2000000,  // being torn down
};

enum class AddressFamily { IPv4, IPv6 };

struct RouteDescription {
    AddressFamily family = AddressFamily::IPv4;
    std::vector<uint8_t> destination;            // 4 or 16 bytes
    std::optional<std::vector<uint8_t>> mask;    // absent for a route without one
    std::vector<uint8_t> gateway;
    uint32_t flags = 0;
    std::string interfaceName;
    uint32_t interfaceIndex = 0;

    // Up, not a host route, not condemned, and a mask of all zeros (or none): a default route.
    bool isUsableDefaultRoute() const;
};

struct RouteCounts {
    uint64_t rxBytes = 0;
    uint64_t txBytes = 0;
    uint64_t retransmittedBytes = 0;
    // Round-trip times in seconds.
    double rttMinimum = 0;
    double rttAverage = 0;
    double rttVariance = 0;
};

class RouteSource;
using RouteSourcePtr = std::shared_ptr<RouteSource>;

class RouteSource : public std::enable_shared_from_this<RouteSource> {
public:
    uint64_t routeId() const { return routeId_; }

    void setRemovedHandler(std::function<void()> handler);
    void setDescriptionHandler(std::function<void(const RouteDescription&)> handler);
    void setCountsHandler(std::function<void(const RouteCounts&)> handler);
    // Answers come through the handlers, later, on the manager's queue.
    void queryDescription();
    void queryCounts();
    bool isRemoved() const;

    struct Impl;

private:
    friend struct SimulatedRoutes;
    friend class SimulatedNetwork;
    explicit RouteSource(uint64_t routeId) : routeId_(routeId) {}
    const uint64_t routeId_;
    std::shared_ptr<Impl> impl_;
};

// The kernel's system-information counters of one delivery: counter number to value (a boolean
// counter is 0 or 1). The numbers are the kernel's; a reader skips those it does not know.
using SystemInformation = std::map<int64_t, uint64_t>;

// Posted after each delivery is written; listening processes read the file then.
inline constexpr const char* kSystemInformationNotifyKey = "com.quillon.net.system_information";

// The delivery file: a dictionary of counter numbers (decimal text) to non-negative integers.
// Entries of another form are skipped; none when the file is not a dictionary.
std::optional<SystemInformation> parseSystemInformation(const std::vector<uint8_t>& fileBytes);
// Writes a delivery for every process of the device and tells them; false when it cannot be written.
bool postSystemInformation(const SystemInformation& counters);
// Starts this process listening for posted deliveries (once); each one reaches its managers.
void listenForSystemInformation();
// Tests only: the names the delivery journal's folder holds, in place of listing it (empty: list
// it), to show a listing that misses a name made while it ran, or one that fails (nullopt).
void setSystemInformationJournalListingForTesting(std::function<std::optional<std::vector<std::string>>()> list);

class NetworkStatisticsManager;
using NetworkStatisticsManagerPtr = std::shared_ptr<NetworkStatisticsManager>;

class NetworkStatisticsManager : public std::enable_shared_from_this<NetworkStatisticsManager> {
public:
    using NewSourceHandler = std::function<void(const RouteSourcePtr& source)>;

    // Fails when the statistics service is unavailable.
    static Result<NetworkStatisticsManagerPtr> create(dispatch::QueuePtr queue, NewSourceHandler onNewSource);
    ~NetworkStatisticsManager();

    // A source for every route, now and whenever one is added.
    void addAllRoutes();
    // Each delivery of the kernel's system-information counters; none: they are not wanted.
    void setSystemInformationHandler(std::function<void(const SystemInformation&)> handler);
    // No more handlers run after this.
    void invalidate();

    struct Impl;

private:
    friend struct SimulatedRoutes;
    NetworkStatisticsManager() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::net

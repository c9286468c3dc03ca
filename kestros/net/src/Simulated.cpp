/*
 * Answers reachability, interface and route statistics calls from one simulated network per
 * process. Interfaces and switches live in memory under the network's mutex, while routes are read
 * from a property list file at each use and written back whole, so that processes share them.
 * Changes reach reachabilities and managers through weak references and run as blocks on their own
 * queues. Where locks nest, the network's comes first and a manager's or reachability's second.
 * Handlers are copied out under a lock and called without one, so they may call back in.
 */
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/Reachability.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {
// What watchers of the network hear after a change; never posted under the network's lock.
void postNetworkChange(bool routes) {
    // A change of interfaces posts this key alone; a change of routes posts both.
    notify::notify_post(kNetworkChangeNotifyKey);
    if (routes) notify::notify_post(kNetworkInformationNotifyKey);
}

// The loopback answer is constant: setReachable does not affect it.
constexpr uint32_t kLoopbackFlags = kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
// Accepted next to the host's AF_INET6, since an address built to the device's layout carries this
// number instead.
constexpr int kDeviceIPv6Family = 30;

// The route table every program of the device sees, so that a route added by one process (or by
// kestrosctl) is what the others find. Like the Wi-Fi simulation's files, it lives in the root's
// sticky, world-writable /tmp.
constexpr const char* kRoutesFile = "/tmp/net/routes.plist";

struct StoredRoute {
    RouteDescription description;
    RouteCounts counts;
};

// The next id is stored along with the routes and stays above every id in use, so the id of a
// removed route is not handed out again while the file lasts.
struct RouteTable {
    uint64_t next = 1;
    std::map<uint64_t, StoredRoute> routes;
};

// Tells a missing key (nullopt) from empty data, a difference that matters for a route's mask.
std::optional<std::vector<uint8_t>> bytesOf(const plist::Value& entry, const char* key) {
    auto d = entry.getData(key);
    if (!d) return std::nullopt;
    return std::vector<uint8_t>(d->begin(), d->end());
}

// A file someone edited by hand may hold anything: entries that do not read as a route are left
// out rather than trusted.
RouteTable readRoutes() {
    // A missing or unreadable file, or one that is not a dictionary, counts as an empty table
    // whose first id is 1.
    RouteTable table;
    auto file = plist::readFile(root::path(kRoutesFile));
    if (!file || !file->isDictionary()) return table;
    // Raises a missing or zero counter to 1, because 0 is not a valid route id.
    table.next = std::max<uint64_t>(1, file->getUInt("next").value_or(1));
    auto routes = file->getArray("routes");
    if (!routes) return table;
    for (const auto& entry : routes->elements()) {
        auto id = entry.getUInt("id");
        auto family = entry.getString("family");
        auto interface = entry.getString("interface");
        // The largest id is refused as well: the counter is set to id + 1 below, which would wrap
        // around to 0.
        if (!id || *id == 0 || *id == UINT64_MAX || !family || (*family != "inet" && *family != "inet6") || !interface) continue;
        StoredRoute r;
        auto& d = r.description;
        d.family = *family == "inet" ? AddressFamily::IPv4 : AddressFamily::IPv6;
        d.destination = bytesOf(entry, "destination").value_or(std::vector<uint8_t>{});
        // An absent mask stays absent, whereas an absent destination or gateway becomes empty.
        d.mask = bytesOf(entry, "mask");
        d.gateway = bytesOf(entry, "gateway").value_or(std::vector<uint8_t>{});
        d.flags = uint32_t(entry.getUInt("flags").value_or(0));
        d.interfaceName = *interface;
        d.interfaceIndex = uint32_t(entry.getUInt("index").value_or(0));
        auto& c = r.counts;
        c.rxBytes = entry.getUInt("rx").value_or(0);
        c.txBytes = entry.getUInt("tx").value_or(0);
        c.retransmittedBytes = entry.getUInt("retransmitted").value_or(0);
        c.rttMinimum = entry.getDouble("rttMinimum").value_or(0);
        c.rttAverage = entry.getDouble("rttAverage").value_or(0);
        c.rttVariance = entry.getDouble("rttVariance").value_or(0);
        // If two entries carry the same id, the later one wins.
        table.routes[*id] = std::move(r);
        // Keeps the counter ahead even if the file's own value lags: with "next" at 3 and a route
        // with id 7, the next route gets 8.
        table.next = std::max(table.next, *id + 1);
    }
    return table;
}

// Replaces the whole file. Callers hold the network's lock from readRoutes until here, or two
// threads could each read the old table and the second write would undo the first.
Status writeRoutes(const RouteTable& table) {
    plist::Array routes;
    for (const auto& [id, r] : table.routes) {
        const auto& d = r.description;
        const auto& c = r.counts;
        plist::Dictionary entry;
        entry.set("id", plist::Value::integer(id));
        entry.set("family", plist::Value(d.family == AddressFamily::IPv4 ? "inet" : "inet6"));
        entry.set("destination", plist::Value::data(d.destination));
        // Left out when absent, so that readRoutes finds no mask again and not an empty one.
        if (d.mask) entry.set("mask", plist::Value::data(*d.mask));
        entry.set("gateway", plist::Value::data(d.gateway));
        entry.set("flags", plist::Value::integer(uint64_t(d.flags)));
        entry.set("interface", plist::Value(d.interfaceName));
        entry.set("index", plist::Value::integer(uint64_t(d.interfaceIndex)));
        entry.set("rx", plist::Value::integer(c.rxBytes));
        entry.set("tx", plist::Value::integer(c.txBytes));
        entry.set("retransmitted", plist::Value::integer(c.retransmittedBytes));
        entry.set("rttMinimum", plist::Value(c.rttMinimum));
        entry.set("rttAverage", plist::Value(c.rttAverage));
        entry.set("rttVariance", plist::Value(c.rttVariance));
        routes.append(std::move(entry));
    }
    plist::Dictionary all;
    all.set("next", plist::Value::integer(table.next));
    all.set("routes", std::move(routes));
    auto path = root::path(kRoutesFile);
    // With mode 01777 every user may create files in the directory, and the sticky bit keeps users
    // from removing each other's.
    if (!root::createDirectories(path.parent_path(), 01777))
        return Error(kNetErrorDomain, kNetErrorUnavailable, "cannot create " + path.parent_path().string());
    return detail::writeSharedFile(path, all, plist::Format::Xml);
}
}  // namespace

// The state behind one Reachability. The network knows it only by weak pointer and queued blocks
// hold it weakly too, so dropping the Reachability ends delivery. A null queue means detached, and
// lastFlags is what a change is compared with.
struct Reachability::Impl {
    std::mutex mutex;
    bool loopback = false;
    Callback callback;
    dispatch::QueuePtr queue;
    uint32_t lastFlags = 0;
};

// The state behind one route source. The manager's map owns the source, so the link back is weak;
// a strong one would form a cycle that keeps both alive.
struct RouteSource::Impl {
    std::mutex mutex;
    std::weak_ptr<NetworkStatisticsManager::Impl> manager;
    std::function<void()> onRemoved;
    std::function<void(const RouteDescription&)> onDescription;
    std::function<void(const RouteCounts&)> onCounts;
    bool removed = false;
};

// The state behind one statistics manager. Once invalid is set it stays set, and every queued
// block checks it before calling a handler. The sources map, keyed by route id, also prevents a
// route from being offered twice.
struct NetworkStatisticsManager::Impl {
    std::mutex mutex;
    dispatch::QueuePtr queue;
    NewSourceHandler onNew;
    std::function<void(const SystemInformation&)> onSystemInformation;
    bool allRoutes = false;
    bool invalid = false;
    std::map<uint64_t, RouteSourcePtr> sources;
};

// Its mutex guards all fields here and also each read and rewrite of the route file. Methods
// ending in Locked expect the caller to hold it.
struct SimulatedNetwork::Impl {
    std::mutex mutex;
    bool reachable = true;
    bool cellular = false;
    bool flagsReadable = true;
    bool notifierAvailable = true;
    std::vector<InterfaceInfo> interfaces;
    uint32_t nextIndex = 1;
    bool listReadable = true;
    std::map<std::string, uint32_t> media;
    bool statisticsAvailable = true;
    std::vector<std::weak_ptr<Reachability::Impl>> reachabilities;
    std::vector<std::weak_ptr<NetworkStatisticsManager::Impl>> managers;

    // Restores the starting state in memory; the route file is not touched. Reachabilities and
    // managers made earlier are forgotten, so they hear of no further changes.
    void resetLocked() {
        reachable = true;
        cellular = false;
        flagsReadable = true;
        notifierAvailable = true;
        listReadable = true;
        statisticsAvailable = true;
        interfaces.clear();
        nextIndex = 1;
        // The order sets the indices: lo0 gets 1, pdp_ip0 gets 2 and en0 gets 3, and the next
        // interface added gets 4.
        for (auto [name, flags] : {std::pair<const char*, uint32_t>{"lo0", kInterfaceUp | kInterfaceLoopback |
                                                                               kInterfaceRunning | kInterfaceMulticast},
                                   {"pdp_ip0", kInterfaceUp | kInterfacePointToPoint | kInterfaceRunning |
                                                   kInterfaceMulticast},
                                   {"en0", kInterfaceUp | kInterfaceBroadcast | kInterfaceRunning |
                                               kInterfaceMulticast}})
            interfaces.push_back({name, nextIndex++, flags, 0, 0});
        // Addresses the list by position, so it must follow the order above: 0 is lo0 and 1 is
        // pdp_ip0.
        interfaces[0].linkType = 24;
        interfaces[1].linkType = 255;
        // The device's Wi-Fi; loopback and cellular interfaces have no media.
        media = {{"en0", kMediaTypeIEEE80211}};
        reachabilities.clear();
        managers.clear();
    }

    // Being unreachable outweighs cellular: with reachable false and cellular true the result is
    // 0.
    uint32_t internetFlagsLocked() const {
        if (!reachable) return 0;
        if (cellular) return kReachabilityReachable | kReachabilityTransientConnection | kReachabilityIsWWAN;
        return kReachabilityReachable;
    }

    // The pointer leads into the vector, so it holds only under the lock and until an interface is
    // added or removed.
    InterfaceInfo* findInterfaceLocked(const std::string& name) {
        for (auto& i : interfaces)
            if (i.name == name) return &i;
        return nullptr;
    }
};

// Creation of sources, shared by the manager and the simulated routes.
struct SimulatedRoutes {
    // The impl is attached before the source is handed out, since the source's methods use it
    // without a check.
    static RouteSourcePtr makeSource(uint64_t routeId, const std::shared_ptr<NetworkStatisticsManager::Impl>& m) {
        auto source = RouteSourcePtr(new RouteSource(routeId));
        source->impl_ = std::make_shared<RouteSource::Impl>();
        source->impl_->manager = m;
        return source;
    }

    // Caller holds the network's lock.
    static void offer(const std::shared_ptr<NetworkStatisticsManager::Impl>& m, uint64_t routeId) {
        // Enters the route in the manager's map first and announces it on the manager's queue
        // afterwards. The entry is made under the manager's lock, so a second offer of the same
        // route finds it and stops.
        RouteSourcePtr source;
        {
            std::lock_guard l(m->mutex);
            if (m->invalid || !m->allRoutes || m->sources.count(routeId)) return;
            source = makeSource(routeId, m);
            m->sources[routeId] = source;
        }
        std::weak_ptr<NetworkStatisticsManager::Impl> weak = m;
        // The block holds the source but only a weak pointer to the manager, so a pending
        // announcement does not keep a released manager alive.
        m->queue->async([weak, source] {
            auto mm = weak.lock();
            if (!mm) return;
            NetworkStatisticsManager::NewSourceHandler handler;
            {
                std::lock_guard l(mm->mutex);
                // The manager may have been invalidated since the block was queued.
                if (mm->invalid) return;
                handler = mm->onNew;
            }
            // A route removed before its announcement ran is not announced at all.
            if (handler && !source->isRemoved()) handler(source);
        });
    }

    static NetworkStatisticsManagerPtr makeManager() {
        auto m = NetworkStatisticsManagerPtr(new NetworkStatisticsManager);
        m->impl_ = std::make_shared<NetworkStatisticsManager::Impl>();
        return m;
    }
};

SimulatedNetwork::SimulatedNetwork() : impl_(new Impl) { impl_->resetLocked(); }

// Allocated once and not destroyed, so it can still be used during static destruction. The
// registered reset restores the contents in place, which keeps references to the object valid.
SimulatedNetwork& SimulatedNetwork::shared() {
    static SimulatedNetwork* network = [] {
        auto* n = new SimulatedNetwork;
        registerSingletonReset([n] {
            std::lock_guard l(n->impl_->mutex);
            n->impl_->resetLocked();
        });
        return n;
    }();
    return *network;
}

// Collects the reachabilities whose flags change while holding the network's lock, and queues
// their callbacks after releasing it.
void SimulatedNetwork::setReachable(bool reachable, bool cellular) {
    std::vector<std::pair<std::shared_ptr<Reachability::Impl>, uint32_t>> changed;
    {
        std::lock_guard l(impl_->mutex);
        impl_->reachable = reachable;
        impl_->cellular = cellular;
        uint32_t flags = impl_->internetFlagsLocked();
        std::erase_if(impl_->reachabilities, [](auto& w) { return w.expired(); });
        for (auto& w : impl_->reachabilities) {
            auto r = w.lock();
            std::lock_guard rl(r->mutex);
            // Loopback does not depend on the network, and flags equal to the last ones are no
            // news: setting the same state twice calls back once at most.
            if (r->loopback || r->lastFlags == flags) continue;
            // Recorded even when no queue or callback is set, so one attached later hears only of
            // later changes.
            r->lastFlags = flags;
            if (r->queue && r->callback) changed.emplace_back(r, flags);
        }
    }
    for (auto& [r, flags] : changed) {
        std::lock_guard rl(r->mutex);
        std::weak_ptr<Reachability::Impl> weak = r;
        // The flags are captured by value, so each of two quick changes is reported with its own
        // flags and not with the latest.
        r->queue->async([weak, flags = flags] {
            auto self = weak.lock();
            if (!self) return;
            Reachability::Callback cb;
            {
                std::lock_guard l(self->mutex);
                if (!self->queue) return;  // detached meanwhile
                cb = self->callback;
            }
            if (cb) cb(flags);
        });
    }
}

uint32_t SimulatedNetwork::internetFlags() const {
    std::lock_guard l(impl_->mutex);
    return impl_->internetFlagsLocked();
}

// Only makes Reachability::flags return nothing; callbacks go on carrying flags.
void SimulatedNetwork::setFlagsReadable(bool readable) {
    std::lock_guard l(impl_->mutex);
    impl_->flagsReadable = readable;
}

// Makes setDispatchQueue refuse a new queue. Queues already attached go on delivering, and
// detaching still works.
void SimulatedNetwork::setNotifierAvailable(bool available) {
    std::lock_guard l(impl_->mutex);
    impl_->notifierAvailable = available;
}

Status SimulatedNetwork::addInterface(const std::string& name, uint32_t flags) {
    // The upper limit matches IFNAMSIZ, 16 bytes including the terminating NUL.
    if (name.empty() || name.size() > 15) return Error(kNetErrorDomain, kNetErrorUnknownName, "bad interface name");
    {
        std::lock_guard l(impl_->mutex);
        if (impl_->findInterfaceLocked(name))
            return Error(kNetErrorDomain, kNetErrorUnknownName, "interface " + name + " exists");
        // The counter only rises until a reset, so the index of a removed interface is not given
        // to another.
        impl_->interfaces.push_back({name, impl_->nextIndex++, flags, 0, 0});
    }
    postNetworkChange(false);
    return {};
}

Status SimulatedNetwork::setInterfaceLinkType(const std::string& name, uint8_t linkType) {
    {
        std::lock_guard l(impl_->mutex);
        auto* i = impl_->findInterfaceLocked(name);
        if (!i) return Error(kNetErrorDomain, kNetErrorUnknownName, "no interface " + name);
        i->linkType = linkType;
    }
    postNetworkChange(false);
    return {};
}

// Posts only if something was removed. The media entry for the name stays behind, and
// interfaceMediaStatus therefore checks the interface list too.
void SimulatedNetwork::removeInterface(const std::string& name) {
    size_t removed;
    {
        std::lock_guard l(impl_->mutex);
        removed = std::erase_if(impl_->interfaces, [&](auto& i) { return i.name == name; });
    }
    if (removed) postNetworkChange(false);
}

// Adds to the running totals. Unlike a change of the interfaces themselves, traffic posts no
// notification.
Status SimulatedNetwork::addTraffic(const std::string& name, uint64_t rxBytes, uint64_t txBytes) {
    std::lock_guard l(impl_->mutex);
    auto* i = impl_->findInterfaceLocked(name);
    if (!i) return Error(kNetErrorDomain, kNetErrorUnknownName, "no interface " + name);
    i->rxBytes += rxBytes;
    i->txBytes += txBytes;
    return {};
}

void SimulatedNetwork::setInterfaceListReadable(bool readable) {
    std::lock_guard l(impl_->mutex);
    impl_->listReadable = readable;
}

// The inner function confines the lock: storing the route and offering it to the managers happen
// under it, the notification after it.
uint64_t SimulatedNetwork::addRoute(RouteDescription description) {
    const uint64_t added = [&] {
        std::lock_guard l(impl_->mutex);
        // A known interface overrides the index the caller gave; for an unknown name the caller's
        // index stays. This must come before the description is moved into the table.
        if (auto* i = impl_->findInterfaceLocked(description.interfaceName)) description.interfaceIndex = i->index;
        auto table = readRoutes();
        // Takes the id and advances the counter, and both reach the file in the same write.
        uint64_t id = table.next++;
        table.routes[id] = {std::move(description), {}};
        if (auto written = writeRoutes(table); !written.ok())
            KESTROS_LOG(log::kErr, "simulated network: the route table was not written: {}", written.error().description());
        std::erase_if(impl_->managers, [](auto& w) { return w.expired(); });
        for (auto& w : impl_->managers)
            if (auto m = w.lock()) SimulatedRoutes::offer(m, id);
        return id;
    }();
    postNetworkChange(true);
    return added;
}

// Lists each interface once, in the order of route ids, even if several default routes lead
// through it.
std::vector<std::string> SimulatedNetwork::defaultRouteInterfaces(AddressFamily family) const {
    std::lock_guard l(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, route] : readRoutes().routes) {
        const auto& d = route.description;
        if (d.family != family || !d.isUsableDefaultRoute() || d.interfaceName.empty()) continue;
        if (std::find(out.begin(), out.end(), d.interfaceName) == out.end()) out.push_back(d.interfaceName);
    }
    return out;
}

// Replaces all usable default routes of one family with a single one, or just removes them when no
// interface is given. The interface need not exist.
Status SimulatedNetwork::setDefaultRouteInterface(AddressFamily family, const std::optional<std::string>& interface) {
    if (interface && (interface->empty() || interface->size() > 15 || interface->find('/') != std::string::npos))
        return Error(kNetErrorDomain, kNetErrorUnknownName, "bad interface name");
    std::vector<uint64_t> removed;
    // routesOf, removeRoute and addRoute each take the network's lock, so it must not be held
    // here. The ids are gathered first, and the removals then work from that list.
    for (const auto& [id, route] : routesOf(family))
        if (route.isUsableDefaultRoute()) removed.push_back(id);
    for (auto id : removed) removeRoute(id);
    if (!interface) return {};
    const size_t width = family == AddressFamily::IPv4 ? 4 : 16;
    RouteDescription d;
    d.family = family;
    d.destination.assign(width, 0);
    d.mask = std::vector<uint8_t>(width, 0);
    d.gateway.assign(width, 0);
    d.flags = kRouteUp | kRouteGateway | kRouteStatic;
    d.interfaceName = *interface;
    addRoute(std::move(d));
    return {};
}

// Returns copies, so the result can be used after the lock is released, though the table may have
// changed by then.
std::vector<std::pair<uint64_t, RouteDescription>> SimulatedNetwork::routesOf(AddressFamily family) const {
    std::lock_guard l(impl_->mutex);
    std::vector<std::pair<uint64_t, RouteDescription>> out;
    for (const auto& [id, route] : readRoutes().routes)
        if (route.description.family == family) out.emplace_back(id, route.description);
    return out;
}

// Takes the route out of the file, marks its source in every manager as removed and queues the
// removed handlers. An unknown id changes nothing and posts nothing.
void SimulatedNetwork::removeRoute(uint64_t routeId) {
    const bool removed = [&] {
        std::lock_guard l(impl_->mutex);
        auto table = readRoutes();
        if (!table.routes.erase(routeId)) return false;
        if (auto written = writeRoutes(table); !written.ok())
            KESTROS_LOG(log::kErr, "simulated network: the route table was not written: {}", written.error().description());
        for (auto& w : impl_->managers) {
            auto m = w.lock();
            if (!m) continue;
            RouteSourcePtr source;
            {
                std::lock_guard ml(m->mutex);
                auto it = m->sources.find(routeId);
                // This manager was not offered the route, or has been invalidated and holds no
                // sources.
                if (it == m->sources.end()) continue;
                source = it->second;
                m->sources.erase(it);
            }
            {
                std::lock_guard sl(source->impl_->mutex);
                // Marked before the handler is queued, so an announcement or answer that is still
                // pending sees it and stays silent.
                source->impl_->removed = true;
            }
            // The manager's map no longer owns the source, so the block keeps it alive until its
            // handler has run.
            m->queue->async([source, weak = std::weak_ptr<NetworkStatisticsManager::Impl>(m)] {
                auto mm = weak.lock();
                if (!mm) return;
                {
                    std::lock_guard ml(mm->mutex);
                    if (mm->invalid) return;
                }
                // Looked up only now, so a handler set between the removal and this block is still
                // called.
                std::function<void()> handler;
                {
                    std::lock_guard sl(source->impl_->mutex);
                    handler = source->impl_->onRemoved;
                }
                if (handler) handler();
            });
        }
        return true;
    }();
    if (removed) postNetworkChange(true);
}

// Byte counts are added, while round-trip times replace the old values. A negative time means
// "leave as is": passing -1 for rttAverage keeps the stored average.
Status SimulatedNetwork::addRouteTraffic(uint64_t routeId, uint64_t rxBytes, uint64_t txBytes,
                                         uint64_t retransmittedBytes, double rttMinimum, double rttAverage,
                                         double rttVariance) {
    std::lock_guard l(impl_->mutex);
    auto table = readRoutes();
    auto it = table.routes.find(routeId);
    if (it == table.routes.end()) return Error(kNetErrorDomain, kNetErrorUnknownName, "no such route");
    auto& c = it->second.counts;
    c.rxBytes += rxBytes;
    c.txBytes += txBytes;
    c.retransmittedBytes += retransmittedBytes;
    if (rttMinimum >= 0) c.rttMinimum = rttMinimum;
    if (rttAverage >= 0) c.rttAverage = rttAverage;
    if (rttVariance >= 0) c.rttVariance = rttVariance;
    // Traffic over a route also counts for its interface, if this network has one by that name.
    if (auto* i = impl_->findInterfaceLocked(it->second.description.interfaceName)) {
        i->rxBytes += rxBytes;
        i->txBytes += txBytes;
    }
    return writeRoutes(table);
}

// Checked only when a manager is created; existing managers keep working.
void SimulatedNetwork::setStatisticsAvailable(bool available) {
    std::lock_guard l(impl_->mutex);
    impl_->statisticsAvailable = available;
}

// ---- Reachability

Result<ReachabilityPtr> Reachability::createWithAddress(const void* address, size_t length) {
    if (!address || length < 2) return Error(kNetErrorDomain, kNetErrorBadAddress, "no socket address");
    // On a little-endian host an IPv4 address starts with bytes 2, 0, so the family is taken from
    // the first byte; the device's layout starts 16, 2 and the second byte is used.
    const auto* bytes = static_cast<const uint8_t*>(address);
    // The family sits after a length byte on the device and as a 16-bit field on the host; take
    // either, since callers build the address by hand.
    int family = bytes[1] != 0 ? bytes[1] : bytes[0];
    bool loopback = false;
    if (family == AF_INET) {
        if (length < 8) return Error(kNetErrorDomain, kNetErrorBadAddress, "short IPv4 socket address");
        // The IPv4 address starts at byte 4, after family and port, and all of 127.x.x.x counts as
        // loopback.
        loopback = bytes[4] == 127;
    } else if (family == kDeviceIPv6Family || family == AF_INET6) {
        // Bytes 8 to 23 hold the IPv6 address, after family, port and flow information. The scope
        // id behind it is not needed.
        if (length < 24) return Error(kNetErrorDomain, kNetErrorBadAddress, "short IPv6 socket address");
        static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::memcmp(bytes + 8, kLoopback6, 16) == 0;
    } else {
        return Error(kNetErrorDomain, kNetErrorBadAddress, "unknown address family " + std::to_string(family));
    }
    auto r = ReachabilityPtr(new Reachability(loopback));
    r->impl_ = std::make_shared<Impl>();
    r->impl_->loopback = loopback;
    // The flags are taken and the reachability registered under one lock, so no change can fall
    // between the two unnoticed.
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    r->impl_->lastFlags = loopback ? kLoopbackFlags : net.internetFlagsLocked();
    net.reachabilities.push_back(r->impl_);
    return r;
}

ReachabilityPtr Reachability::createWithZeroAddress() {
    uint8_t zero[16] = {};
    zero[1] = AF_INET;
    return createWithAddress(zero, sizeof zero).value();
}

Result<ReachabilityPtr> Reachability::createWithName(const std::string& hostName) {
    if (hostName.empty() || hostName.find('\0') != std::string::npos)
        return Error(kNetErrorDomain, kNetErrorBadAddress, "no host name");
    uint8_t address[16] = {};
    address[1] = AF_INET;
    if (hostName == "localhost") address[4] = 127, address[7] = 1;
    else address[4] = 192, address[5] = 0, address[6] = 2, address[7] = 1;  // any address off this device
    return createWithAddress(address, sizeof address);
}

// Releasing the impl expires the network's weak pointer to it, which the next setReachable clears
// away.
Reachability::~Reachability() = default;

void Reachability::setCallback(Callback callback) {
    std::lock_guard l(impl_->mutex);
    impl_->callback = std::move(callback);
}

// A null queue detaches, and this succeeds even when the notifier is unavailable. A callback
// already queued finds the queue gone and is dropped.
bool Reachability::setDispatchQueue(dispatch::QueuePtr queue) {
    if (queue) {
        auto& net = SimulatedNetwork::shared().impl();
        std::lock_guard l(net.mutex);
        if (!net.notifierAvailable) return false;
    }
    std::lock_guard l(impl_->mutex);
    impl_->queue = std::move(queue);
    return true;
}

// Computed from the network's present state and not from lastFlags, so it can be ahead of a
// callback still waiting on the queue. With flags unreadable, loopback gives no answer either.
std::optional<uint32_t> Reachability::flags() const {
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    if (!net.flagsReadable) return std::nullopt;
    return loopback_ ? kLoopbackFlags : net.internetFlagsLocked();
}

// ---- Interfaces

Result<std::vector<InterfaceInfo>> copyInterfaces() {
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    if (!net.listReadable) return Error(kNetErrorDomain, kNetErrorUnavailable, "the interface list cannot be read");
    return net.interfaces;
}

// Real indices start at 1, so 0 means there is no such interface.
uint32_t interfaceIndex(const std::string& name) {
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    auto* i = net.findInterfaceLocked(name);
    return i ? i->index : 0;
}

Result<uint32_t> interfaceMediaStatus(const std::string& name) {
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    auto it = net.media.find(name);
    // Media can be set for a name that has no interface, and an interface can lack media, so both
    // must be present.
    if (it == net.media.end() || !net.findInterfaceLocked(name)) {
        return Error(kNetErrorDomain, kNetErrorUnknownName, "no media for interface " + name);
    }
    return it->second;
}

// No value removes the entry, after which interfaceMediaStatus reports an error for the name.
void SimulatedNetwork::setInterfaceMedia(const std::string& name, std::optional<uint32_t> media) {
    std::lock_guard l(impl_->mutex);
    if (media) impl_->media[name] = *media;
    else impl_->media.erase(name);
}

// ---- Network statistics

bool RouteDescription::isUsableDefaultRoute() const {
    // The route must be up and neither a host route nor condemned.
    if (!(flags & kRouteUp) || (flags & (kRouteHost | kRouteCondemned))) return false;
    if (!mask) return true;
    return std::all_of(mask->begin(), mask->end(), [](uint8_t b) { return b == 0; });
}

Result<NetworkStatisticsManagerPtr> NetworkStatisticsManager::create(dispatch::QueuePtr queue,
                                                                     NewSourceHandler onNewSource) {
    // Every delivery goes through the queue without a further check, so a manager must not exist
    // without one.
    if (!queue) return Error(kNetErrorDomain, kNetErrorBadAddress, "no queue");
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    if (!net.statisticsAvailable)
        return Error(kNetErrorDomain, kNetErrorUnavailable, "network statistics are unavailable");
    auto m = SimulatedRoutes::makeManager();
    m->impl_->queue = std::move(queue);
    m->impl_->onNew = std::move(onNewSource);
    // The new manager is known to the network from here on, but is offered no routes until
    // addAllRoutes is called.
    net.managers.push_back(m->impl_);
    return m;
}

// Invalidating first makes a block that has already locked the impl stop before it calls a
// handler.
NetworkStatisticsManager::~NetworkStatisticsManager() { invalidate(); }

// The network's lock is held throughout, as offer requires. A route being added by another thread
// is thus either in the table read here or offered by addRoute, which then sees allRoutes set.
void NetworkStatisticsManager::addAllRoutes() {
    auto& net = SimulatedNetwork::shared().impl();
    std::lock_guard l(net.mutex);
    {
        std::lock_guard ml(impl_->mutex);
        if (impl_->invalid) return;
        impl_->allRoutes = true;
    }
    // Routes the manager already has are skipped, so a repeated call offers only new ones, such as
    // those another process has written since.
    for (auto& [id, route] : readRoutes().routes) SimulatedRoutes::offer(impl_, id);
}

// Final, and harmless to repeat. Sources that a client still holds live on, but their queries go
// unanswered.
void NetworkStatisticsManager::invalidate() {
    std::lock_guard ml(impl_->mutex);
    impl_->invalid = true;
    impl_->sources.clear();
    impl_->onSystemInformation = nullptr;
}

void NetworkStatisticsManager::setSystemInformationHandler(std::function<void(const SystemInformation&)> handler) {
    {
        std::lock_guard ml(impl_->mutex);
        if (impl_->invalid) return;
        impl_->onSystemInformation = std::move(handler);
        // A null handler only clears the old one; there is nothing to listen for.
        if (!impl_->onSystemInformation) return;
    }
    // The kernel's deliveries come from outside the process.
    listenForSystemInformation();
}

// Gathers the managers under the network's lock and deals with them after releasing it. Managers
// without a handler are skipped.
void SimulatedNetwork::deliverSystemInformation(const SystemInformation& counters) {
    std::vector<std::shared_ptr<NetworkStatisticsManager::Impl>> managers;
    {
        std::lock_guard l(impl_->mutex);
        std::erase_if(impl_->managers, [](auto& w) { return w.expired(); });
        for (auto& w : impl_->managers)
            if (auto m = w.lock()) managers.push_back(std::move(m));
    }
    for (auto& m : managers) {
        dispatch::QueuePtr queue;
        {
            std::lock_guard ml(m->mutex);
            if (m->invalid || !m->onSystemInformation) continue;
            queue = m->queue;
        }
        queue->async([weak = std::weak_ptr<NetworkStatisticsManager::Impl>(m), counters] {
            auto mm = weak.lock();
            if (!mm) return;
            std::function<void(const SystemInformation&)> handler;
            {
                std::lock_guard ml(mm->mutex);
                if (mm->invalid) return;
                // Read again on the queue, so a handler replaced in the meantime gets the counters
                // and a cleared one gets nothing.
                handler = mm->onSystemInformation;
            }
            if (handler) handler(counters);
        });
    }
}

// Should be set before the route goes away: once the removal block has run, the handler is not
// called any more.
void RouteSource::setRemovedHandler(std::function<void()> handler) {
    std::lock_guard l(impl_->mutex);
    impl_->onRemoved = std::move(handler);
}

// Read when the answer is delivered, so setting it after queryDescription still works if the
// answer has not run yet.
void RouteSource::setDescriptionHandler(std::function<void(const RouteDescription&)> handler) {
    std::lock_guard l(impl_->mutex);
    impl_->onDescription = std::move(handler);
}

// Also read at delivery, so a replacement takes over counts already asked for.
void RouteSource::setCountsHandler(std::function<void(const RouteCounts&)> handler) {
    std::lock_guard l(impl_->mutex);
    impl_->onCounts = std::move(handler);
}

bool RouteSource::isRemoved() const {
    std::lock_guard l(impl_->mutex);
    return impl_->removed;
}

namespace {
// Runs a query's answer on the manager's queue, unless the source or manager went away.
template <class Answer>
void answerLater(const RouteSourcePtr& source, const std::shared_ptr<RouteSource::Impl>& impl, Answer answer) {
    // Without its manager there is no queue to answer on, so the query is dropped silently.
    auto m = impl->manager.lock();
    if (!m) return;
    std::weak_ptr<RouteSource> weak = source;
    std::weak_ptr<NetworkStatisticsManager::Impl> weakManager = m;
    m->queue->async([weak, weakManager, answer = std::move(answer)] {
        auto s = weak.lock();
        auto mm = weakManager.lock();
        // From here on the strong pointers keep source and manager alive until the answer returns.
        // Being removed or invalidated after the query was made cancels it.
        if (!s || !mm || s->isRemoved()) return;
        {
            std::lock_guard l(mm->mutex);
            if (mm->invalid) return;
        }
        answer(*s);
    });
}
}  // namespace

// The description is read from the route file when the block runs, not when the query is made. A
// route that has gone by then gives no answer.
void RouteSource::queryDescription() {
    answerLater(shared_from_this(), impl_, [](RouteSource& s) {
        auto& net = SimulatedNetwork::shared().impl();
        RouteDescription d;
        {
            // The network's lock is released before the source's is taken, and both before the
            // handler runs.
            std::lock_guard l(net.mutex);
            auto table = readRoutes();
            auto it = table.routes.find(s.routeId());
            if (it == table.routes.end()) return;
            d = it->second.description;
        }
        std::function<void(const RouteDescription&)> handler;
        {
            std::lock_guard l(s.impl_->mutex);
            handler = s.impl_->onDescription;
        }
        if (handler) handler(d);
    });
}

// Follows the same steps as queryDescription. Since the counts come from the file, they include
// traffic that other processes added to the route.
void RouteSource::queryCounts() {
    answerLater(shared_from_this(), impl_, [](RouteSource& s) {
        auto& net = SimulatedNetwork::shared().impl();
        RouteCounts c;
        {
            std::lock_guard l(net.mutex);
            auto table = readRoutes();
            auto it = table.routes.find(s.routeId());
            if (it == table.routes.end()) return;
            c = it->second.counts;
        }
        std::function<void(const RouteCounts&)> handler;
        {
            std::lock_guard l(s.impl_->mutex);
            handler = s.impl_->onCounts;
        }
        if (handler) handler(c);
    });
}

}  // namespace kestros::net

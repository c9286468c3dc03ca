#include "kestros/net/Kernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"

namespace kestros::net::kernel {

namespace {

enum class Kind { Event, Route };

struct Entry {
    Kind kind;
    int writer = -1;  // the kernel's end
    ino_t inode = 0;  // tells a reused descriptor number from ours
    bool filtered = false;
    kev_request filter{};
};

struct State {
    std::mutex mutex;
    std::map<int, Entry> sockets;
    std::map<std::string, uint32_t> delegates;
    std::map<std::string, bool> expensive;
    std::map<std::string, int32_t> linkQuality;
    std::map<std::string, std::vector<std::string>> addresses;
    std::map<unsigned long, int> ioctlFailures;
    int eventRecvFailure = 0;
    int routeWriteFailure = 0;
    bool socketsAvailable = true;
    RouteResponder responder;

    void resetLocked() {
        for (auto& [fd, e] : sockets) ::close(e.writer);
        sockets.clear();
        delegates.clear();
        expensive.clear();
        linkQuality.clear();
        addresses.clear();
        ioctlFailures.clear();
        eventRecvFailure = 0;
        routeWriteFailure = 0;
        socketsAvailable = true;
        responder = nullptr;
    }
};

// Leaked: a read source on another queue may still ask while the process exits.
State& state() {
    static State* s = [] {
        auto* made = new State;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->resetLocked();
        });
        return made;
    }();
    return *s;
}

ino_t inodeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    return st.st_ino;
}

// Caller holds the lock. A descriptor closed behind our back and reused is not ours any more.
Entry* findLocked(State& s, int fd) {
    auto it = s.sockets.find(fd);
    if (it == s.sockets.end()) return nullptr;
    if (inodeOf(fd) != it->second.inode) {
        ::close(it->second.writer);
        s.sockets.erase(it);
        return nullptr;
    }
    return &it->second;
}

// A socket hears nothing until its filter is set; a field of 0 in the filter takes any value.
bool takes(const Entry& e, const uint8_t* bytes, size_t length) {
    if (!e.filtered) return false;
    if (e.filter.vendor_code == kAnyVendor) return true;
    if (length < 16) return false;
    uint32_t words[4];
    std::memcpy(words, bytes, sizeof words);
    if (words[1] != e.filter.vendor_code) return false;
    if (e.filter.kev_class != 0 && words[2] != e.filter.kev_class) return false;
    if (e.filter.kev_subclass != 0 && words[3] != e.filter.kev_subclass) return false;
    return true;
}

// One allocation per address-list entry, the entry first so that freeifaddrs finds the node.
struct AddressNode {
    ifaddrs entry{};
    char name[17]{};
    sockaddr_storage address{};
};

int fail(int error) {
    errno = error;
    return -1;
}

std::optional<InterfaceInfo> interfaceNamed(const char* name, size_t max) {
    std::string wanted(name, strnlen(name, max));
    auto list = copyInterfaces();
    if (!list.ok()) return std::nullopt;
    for (auto& i : list.value())
        if (i.name == wanted) return i;
    return std::nullopt;
}

std::optional<InterfaceInfo> interfaceIndexed(unsigned int index) {
    auto list = copyInterfaces();
    if (!list.ok() || index == 0) return std::nullopt;
    for (auto& i : list.value())
        if (i.index == index) return i;
    return std::nullopt;
}

void appendAddress(std::vector<uint8_t>& out, const uint8_t* address, uint8_t length) {
    size_t space = routeAddressSpace(length);
    size_t at = out.size();
    out.resize(at + space, 0);
    std::memcpy(out.data() + at, address, length);
}

}  // namespace

int socket(int domain, int type, int protocol) {
    Kind kind;
    if (domain == kProtocolFamilySystem && type == kSocketRaw && protocol == kSysProtoEvent) {
        kind = Kind::Event;
    } else if (domain == kProtocolFamilyRoute && type == kSocketRaw && (protocol == 0 || protocol == domain)) {
        kind = Kind::Route;
    } else {
        return fail(EPROTONOSUPPORT);
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.socketsAvailable) return fail(ENOBUFS);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    ::shutdown(pair[0], SHUT_WR);
    Entry e{kind, pair[1], inodeOf(pair[0])};
    if (auto it = s.sockets.find(pair[0]); it != s.sockets.end()) ::close(it->second.writer);
    s.sockets[pair[0]] = e;
    return pair[0];
}

int close(int fd) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (auto it = s.sockets.find(fd); it != s.sockets.end()) {
            ::close(it->second.writer);
            s.sockets.erase(it);
        }
    }
    return ::close(fd);
}

ssize_t write(int fd, const void* bytes, size_t length) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    Entry* e = findLocked(s, fd);
    if (!e || e->kind != Kind::Route) {
        lock.unlock();
        return ::write(fd, bytes, length);
    }
    if (s.routeWriteFailure != 0) {
        errno = s.routeWriteFailure;
        return -1;
    }
    if (!bytes || length < sizeof(rt_msghdr) || length > 0xFFFF) return fail(EINVAL);
    rt_msghdr header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.rtm_msglen > length || header.rtm_msglen < sizeof header || header.rtm_version != kRoutingVersion)
        return fail(EINVAL);
    if (header.rtm_type != kRouteGet && header.rtm_type != kRouteGetSilent) return fail(EOPNOTSUPP);
    RouteQuestion question;
    question.pid = header.rtm_pid;
    question.seq = header.rtm_seq;
    question.flags = header.rtm_flags;
    if (header.rtm_flags & kRouteFlagInterfaceScope) question.scopeIndex = header.rtm_index;
    if (!(header.rtm_addrs & kRouteAddrDestination)) return fail(EINVAL);
    const auto* p = static_cast<const uint8_t*>(bytes) + sizeof header;
    size_t left = header.rtm_msglen - sizeof header;
    if (left < 2 || p[0] < 2 || p[0] > left) return fail(EINVAL);
    question.destination.assign(p, p + p[0]);
    const int writer = e->writer;
    RouteResponder responder = s.responder;
    lock.unlock();
    // The route table is read without our lock: it takes the simulated network's.
    std::vector<std::vector<uint8_t>> replies;
    if (responder) {
        replies = responder(question);
    } else {
        replies.push_back(routeReply(question, simulatedRouteAnswer(question)));
    }
    for (auto& reply : replies) (void)::send(writer, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return ssize_t(length);
}

std::vector<uint8_t> routeReply(const RouteQuestion& question, const RouteAnswer& answer) {
    rt_msghdr header{};
    header.rtm_version = kRoutingVersion;
    header.rtm_type = kRouteGet;
    header.rtm_index = answer.interfaceIndex;
    header.rtm_flags = answer.flags;
    header.rtm_pid = question.pid;
    header.rtm_seq = question.seq;
    std::vector<uint8_t> out(sizeof header, 0);
    header.rtm_addrs = kRouteAddrDestination;
    appendAddress(out, question.destination.data(), uint8_t(question.destination.size()));
    if (!answer.gateway.empty()) {
        header.rtm_addrs |= kRouteAddrGateway;
        appendAddress(out, answer.gateway.data(), uint8_t(std::min<size_t>(answer.gateway.size(), 255)));
    }
    if (answer.interfaceIndex != 0) {
        header.rtm_addrs |= kRouteAddrInterface;
        auto dl = linkAddress(answer.interfaceIndex, answer.interfaceType, answer.interfaceName);
        appendAddress(out, reinterpret_cast<const uint8_t*>(&dl), dl.sdl_len);
    }
    header.rtm_msglen = uint16_t(out.size());
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

RouteAnswer simulatedRouteAnswer(const RouteQuestion& question) {
    RouteAnswer answer;
    auto fill = [&](const InterfaceInfo& i) {
        answer.interfaceIndex = uint16_t(i.index);
        answer.interfaceType = i.linkType;
        answer.interfaceName = i.name;
    };
    auto direct = [&] {
        auto dl = linkAddress(answer.interfaceIndex, answer.interfaceType, answer.interfaceName);
        answer.gateway.assign(reinterpret_cast<const uint8_t*>(&dl), reinterpret_cast<const uint8_t*>(&dl) + dl.sdl_len);
    };
    if (question.destination.size() < 2) return answer;
    const uint8_t family = question.destination[1];
    if (question.scopeIndex != 0) {
        if (auto i = interfaceIndexed(question.scopeIndex)) {
            fill(*i);
            direct();
        }
        return answer;
    }
    bool loopback = false;
    if (family == kFamilyInet && question.destination.size() >= 8) loopback = question.destination[4] == 127;
    if (family == kFamilyInet6 && question.destination.size() >= 24) {
        static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::memcmp(question.destination.data() + 8, one, 16) == 0;
    }
    if (loopback) {
        auto list = copyInterfaces();
        if (list.ok()) {
            for (auto& i : list.value()) {
                if (i.flags & kInterfaceLoopback) {
                    fill(i);
                    answer.flags |= kRouteFlagHost | kRouteFlagLocal;
                    direct();
                    break;
                }
            }
        }
        return answer;
    }
    AddressFamily af;
    if (family == kFamilyInet) af = AddressFamily::IPv4;
    else if (family == kFamilyInet6) af = AddressFamily::IPv6;
    else return answer;
    for (auto& [id, d] : SimulatedNetwork::shared().routesOf(af)) {
        if (!d.isUsableDefaultRoute()) continue;
        auto i = interfaceNamed(d.interfaceName.c_str(), d.interfaceName.size());
        if (!i) continue;
        fill(*i);
        bool hasGateway = false;
        for (auto b : d.gateway) hasGateway |= b != 0;
        if (hasGateway && (d.gateway.size() == 4 || d.gateway.size() == 16)) {
            answer.flags |= kRouteFlagGateway;
            if (d.gateway.size() == 4) {
                sockaddr_in in{};
                in.sin_len = sizeof in;
                in.sin_family = kFamilyInet;
                std::memcpy(in.sin_addr, d.gateway.data(), 4);
                answer.gateway.assign(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&in) + sizeof in);
            } else {
                sockaddr_in6 in6{};
                in6.sin6_len = sizeof in6;
                in6.sin6_family = kFamilyInet6;
                std::memcpy(in6.sin6_addr, d.gateway.data(), 16);
                answer.gateway.assign(reinterpret_cast<uint8_t*>(&in6), reinterpret_cast<uint8_t*>(&in6) + sizeof in6);
            }
        } else {
            direct();
        }
        break;
    }
    return answer;
}

int ioctl(int fd, unsigned long request, void* argument) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (auto it = s.ioctlFailures.find(request); it != s.ioctlFailures.end()) return fail(it->second);
    if (request == kFIONBIO || request == FIONBIO) {
        lock.unlock();
        if (!argument) return fail(EFAULT);
        int on = *static_cast<int*>(argument);
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return -1;
        return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0 ? -1 : 0;
    }
    Entry* e = findLocked(s, fd);
    if (!e) return fail(::fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTSUP);
    if (!argument) return fail(EFAULT);
    if (request == kSIOCSKEVFILT || request == kSIOCGKEVFILT) {
        if (e->kind != Kind::Event) return fail(EINVAL);
        if (request == kSIOCSKEVFILT) {
            std::memcpy(&e->filter, argument, sizeof e->filter);
            e->filtered = true;
        } else {
            kev_request r = e->filtered ? e->filter : kev_request{};
            std::memcpy(argument, &r, sizeof r);
        }
        return 0;
    }
    if (request != kSIOCGIFDELEGATE && request != kSIOCGIFEXPENSIVE && request != kSIOCSIFEXPENSIVE &&
        request != kSIOCGIFLINKQUALITYMETRIC)
        return fail(ENOTTY);
    ifreq r;
    std::memcpy(&r, argument, sizeof r);
    std::string name(r.ifr_name, strnlen(r.ifr_name, sizeof r.ifr_name));
    lock.unlock();
    if (!interfaceNamed(name.c_str(), name.size())) return fail(ENXIO);
    lock.lock();
    switch (request) {
    case kSIOCGIFDELEGATE: {
        auto it = s.delegates.find(name);
        r.ifr_intval = int32_t(it == s.delegates.end() ? 0 : it->second);
        break;
    }
    case kSIOCGIFEXPENSIVE: {
        auto it = s.expensive.find(name);
        r.ifr_intval = it != s.expensive.end() && it->second ? 1 : 0;
        break;
    }
    case kSIOCSIFEXPENSIVE:
        s.expensive[name] = r.ifr_intval != 0;
        break;
    default: {
        auto it = s.linkQuality.find(name);
        r.ifr_intval = it == s.linkQuality.end() ? 0 : it->second;
        break;
    }
    }
    std::memcpy(argument, &r, sizeof r);
    return 0;
}

int getifaddrs(ifaddrs** out) {
    if (!out) return fail(EFAULT);
    *out = nullptr;
    auto list = copyInterfaces();
    if (!list.ok()) return fail(EIO);
    std::map<std::string, std::vector<std::string>> addresses;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        addresses = s.addresses;
    }
    ifaddrs** tail = out;
    auto add = [&](const InterfaceInfo& i, const void* address, size_t length) {
        auto* node = new AddressNode;
        std::memcpy(node->name, i.name.data(), std::min<size_t>(i.name.size(), 16));
        std::memcpy(&node->address, address, std::min(length, sizeof node->address));
        node->entry.ifa_name = node->name;
        node->entry.ifa_flags = i.flags;
        node->entry.ifa_addr = reinterpret_cast<sockaddr*>(&node->address);
        *tail = &node->entry;
        tail = &node->entry.ifa_next;
    };
    for (auto& i : list.value()) {
        auto dl = linkAddress(uint16_t(i.index), i.linkType, i.name);
        add(i, &dl, sizeof dl);
        for (auto& text : addresses[i.name]) {
            sockaddr_storage a;
            if (numericHostAddress(text, &a)) add(i, &a, a.ss_len);
        }
    }
    return 0;
}

void freeifaddrs(ifaddrs* list) {
    while (list) {
        ifaddrs* next = list->ifa_next;
        delete reinterpret_cast<AddressNode*>(list);
        list = next;
    }
}

unsigned int if_nametoindex(const char* name) {
    if (!name) return 0;
    return interfaceIndex(name);
}

char* if_indextoname(unsigned int index, char* buffer) {
    if (!buffer) return nullptr;
    auto i = interfaceIndexed(index);
    if (!i) {
        errno = ENXIO;
        return nullptr;
    }
    std::snprintf(buffer, 16, "%s", i->name.c_str());
    return buffer;
}

int injectEvent(uint32_t vendor, uint32_t eventClass, uint32_t subclass, uint32_t code,
                const std::vector<uint8_t>& data, uint32_t id) {
    kern_event_msg header{uint32_t(kKernelEventHeaderSize + data.size()), vendor, eventClass, subclass, id, code};
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return injectRawEvent(bytes);
}

int injectRawEvent(const std::vector<uint8_t>& bytes) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int delivered = 0;
    for (auto it = s.sockets.begin(); it != s.sockets.end();) {
        Entry& e = it->second;
        if (e.kind != Kind::Event || !takes(e, bytes.data(), bytes.size())) {
            ++it;
            continue;
        }
        if (::send(e.writer, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            ++delivered;
        } else if (errno == ECONNREFUSED || errno == EPIPE) {
            // The reader was closed without close(): forget it.
            ::close(e.writer);
            it = s.sockets.erase(it);
            continue;
        }
        ++it;
    }
    return delivered;
}

std::vector<uint8_t> linkQualityEventData(const std::string& name, uint32_t unit, int32_t metric) {
    net_event_data d{};
    d.if_unit = unit;
    std::memcpy(d.if_name, name.data(), std::min(name.size(), sizeof d.if_name));
    std::vector<uint8_t> out(sizeof d + 4);
    std::memcpy(out.data(), &d, sizeof d);
    std::memcpy(out.data() + sizeof d, &metric, 4);
    return out;
}

void setRouteResponder(RouteResponder responder) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.responder = std::move(responder);
}

void setInterfaceDelegate(const std::string& name, uint32_t delegateIndex) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.delegates[name] = delegateIndex;
}

void setInterfaceExpensive(const std::string& name, bool expensive) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.expensive[name] = expensive;
}

void setInterfaceLinkQuality(const std::string& name, int32_t metric) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.linkQuality[name] = metric;
}

void setInterfaceAddresses(const std::string& name, const std::vector<std::string>& addresses) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.addresses[name] = addresses;
    }
    notify::notify_post(kNetworkChangeNotifyKey);
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        Entry* e = findLocked(s, fd);
        if (e && e->kind == Kind::Event && s.eventRecvFailure != 0) {
            errno = s.eventRecvFailure;
            return -1;
        }
    }
    return ::recv(fd, buffer, length, flags);
}

void setEventRecvFailure(int error) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.eventRecvFailure = error;
}

void setRouteWriteFailure(int error) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.routeWriteFailure = error;
}

void setSocketsAvailable(bool available) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.socketsAvailable = available;
}

void setIoctlFailure(unsigned long request, int error) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (error == 0) s.ioctlFailures.erase(request);
    else s.ioctlFailures[request] = error;
}

}  // namespace kestros::net::kernel

namespace kestros::net {

size_t adoptInterfaces(const std::vector<StoreInterface>& interfaces) {
    size_t added = 0;
    for (const auto& i : interfaces) {
        if (interfaceIndex(i.name) != 0) continue;
        auto made = SimulatedNetwork::shared().addInterface(
            i.name, kInterfaceUp | kInterfaceBroadcast | kInterfaceRunning | kInterfaceMulticast);
        if (!made.ok()) {
            KESTROS_LOG(log::kWarning, "interface {} not added to the kernel table: {}", i.name,
                        made.error().description());
            continue;
        }
        std::vector<std::string> addresses = i.ipv4;
        addresses.insert(addresses.end(), i.ipv6.begin(), i.ipv6.end());
        if (!addresses.empty()) kernel::setInterfaceAddresses(i.name, addresses);
        ++added;
    }
    return added;
}

}  // namespace kestros::net

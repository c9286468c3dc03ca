/*
 * Reads network state from the kernel along three separate paths. Event watchers each hold a
 * socket and a read source on the main queue, and a mutex-guarded list keeps the sources alive.
 * Interface lookups run on one serial queue, where the cached address list is refreshed if needed,
 * walked, and the result copied out before the queue moves on. A route question opens a socket of
 * its own, writes one message and reads until a reply matches its pid and sequence number. Change
 * reports take a copy of the installed handler under a second mutex and call it after unlocking.
 */
#include "meshold/Kernel/meshold_kernel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/Kernel.h"
#include "kestros/notify/Notify.h"
#include "meshold/Util/trelvo_log.h"

namespace kernel = kestros::net::kernel;
using kestros::dispatch::Queue;
using kestros::dispatch::QueuePtr;
using kestros::dispatch::ReadSource;

namespace {

// A whole question has to fit here: the header, the destination padded to four bytes and an empty
// link-layer address. Replies get twice this, 632 bytes.
constexpr size_t kRouteBufferSize = 316;
// One recv takes at most this much, so the handler sees a longer message cut to its first 128
// bytes.
constexpr size_t kEventReadSize = 128;
constexpr const char* kNetworkChangeNotification = "com.quillon.system.config.network_change";

// ---- kernel event watchers

std::mutex gWatchersMutex;
std::vector<std::shared_ptr<ReadSource>>& watchers() {
    // Allocated once and never deleted, so no destructor runs at exit while a source may still be
    // in use.
    static auto* w = new std::vector<std::shared_ptr<ReadSource>>;
    return *w;
}

// ---- interface address cache (netutil queue only)

struct AddressCache {
    // Owned here and released with freeifaddrs. Null makes the next lookup read the list.
    kernel::ifaddrs* list = nullptr;
    // The value -1 means no registration, so there is nothing to check or cancel.
    int token = -1;
    // Set at the first attempt, so a failed registration is not repeated by later lookups.
    bool registrationTried = false;
};

AddressCache& addressCache() {
    static auto* c = new AddressCache;
    return *c;
}

// Being serial, the queue is the lock of the address cache: one lookup cannot free the list while
// another walks it.
QueuePtr netutilQueue() {
    static QueuePtr q = Queue::createSerial("com.quillon.meshold.netutil");
    return q;
}

std::mutex gHandlersMutex;
meshold_connections_change_function gChange;
meshold_connections_agent_change_function gAgentChange;

// Atomic because route questions may be asked from several threads, and each needs its own number
// to recognise its reply.
std::atomic<int32_t> gRouteSequence{0};

// Touches the address cache without going through the netutil queue, so no lookup may be running.
// The two mutexes are taken one after the other, never together.
void resetForTests() {
    {
        std::lock_guard lock(gWatchersMutex);
        for (auto& s : watchers()) s->cancel();
        watchers().clear();
    }
    auto& c = addressCache();
    if (c.list) kernel::freeifaddrs(c.list);
    if (c.token != -1) kestros::notify::notify_cancel(c.token);
    c = AddressCache{};
    std::lock_guard lock(gHandlersMutex);
    gChange = nullptr;
    gAgentChange = nullptr;
}

// Runs during static initialisation, so the reset is registered before anything here is called.
const bool gInstalled = [] {
    kestros::registerSingletonReset(&resetForTests);
    return true;
}();

// On the netutil queue: the list, read again after a network change.
kernel::ifaddrs* currentAddressList() {
    auto& c = addressCache();
    if (c.list) {
        // The first lookup only reads the list; registration waits for a later lookup that finds
        // one cached. If it fails, that list stays in use.
        if (!c.registrationTried) {
            c.registrationTried = true;
            if (kestros::notify::notify_register_check(kNetworkChangeNotification, &c.token) != 0) c.token = -1;
        }
        if (c.token != -1) {
            int changed = 0;
            // A failed check counts as a change: reading once too often is preferred to serving a
            // stale list.
            if (kestros::notify::notify_check(c.token, &changed) != 0 || changed) {
                kernel::freeifaddrs(c.list);
                c.list = nullptr;
            }
        }
    }
    if (!c.list) {
        kernel::ifaddrs* list = nullptr;
        // After a failed read the list stays null, so this lookup finds nothing and the next one
        // tries again.
        if (kernel::getifaddrs(&list) == 0) c.list = list;
    }
    return c.list;
}

// The link-layer entry of an interface, by name or by index, on the netutil queue.
template <class Match>
const kernel::sockaddr_dl* findLinkEntry(Match match, const char** name) {
    for (auto* a = currentAddressList(); a; a = a->ifa_next) {
        // An interface also has entries for its IP addresses, and some have no address at all;
        // only link-layer entries carry the index and type.
        if (!a->ifa_addr || a->ifa_addr->sa_family != kernel::kFamilyLink) continue;
        auto* dl = reinterpret_cast<const kernel::sockaddr_dl*>(a->ifa_addr);
        if (match(a->ifa_name, dl)) {
            // The name and the returned entry point into the cached list, so they must be used
            // before the current queue block ends.
            if (name) *name = a->ifa_name;
            return dl;
        }
    }
    return nullptr;
}

}  // namespace

void kernel_watcher_register_network_event_handler(uint32_t subclass, kernel_event_handler_t handler) {
    (void)gInstalled;
    if (!handler) return;
    int fd = kernel::socket(kernel::kProtocolFamilySystem, kernel::kSocketRaw, kernel::kSysProtoEvent);
    if (fd < 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s Failed to create kernel event socket", __func__);
        return;
    }
    kernel::kev_request filter{kernel::kVendorPlatform, kernel::kClassNetwork, subclass};
    int on = 1;
    if (kernel::ioctl(fd, kernel::kSIOCSKEVFILT, &filter) != 0 || kernel::ioctl(fd, kernel::kFIONBIO, &on) != 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s SIOCSKEVFILT or FIONBIO failed", __func__);
        kernel::close(fd);
        return;
    }
    // Until the cancel handler is set, the descriptor belongs to this function, so every failure
    // above and just below closes it.
    auto source = ReadSource::createUncounted(fd, Queue::main());
    if (!source) {
        trelvo_log(TRELVO_LOG_ERR, "%s dispatch_source_create failed", __func__);
        kernel::close(fd);
        return;
    }
    source->setCancelHandler([fd] { kernel::close(fd); });
    // The handler is stored in the source itself; a strong pointer here would form a cycle and
    // keep the source alive forever.
    std::weak_ptr<ReadSource> weak = source;
    source->setHandler([fd, weak, handler = std::move(handler)] {
        uint8_t buffer[kEventReadSize];
        // One wake-up may stand for several messages, so it reads until the non-blocking socket
        // has no more.
        for (;;) {
            ssize_t n = kernel::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                handler(size_t(n), buffer);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                int error = errno;
                // The name is spelled out because __func__ inside the lambda would give the
                // lambda's own operator name.
                trelvo_log_backtrace(TRELVO_LOG_ERR, "%s recv from kernel event socket failed: [%d] %s",
                                     "kernel_watcher_register_network_event_handler", error, strerror(error));
                if (auto s = weak.lock()) s->cancel();
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    });
    {
        std::lock_guard lock(gWatchersMutex);
        watchers().push_back(source);
    }
    // Resumed last, when both handlers are in place and the list holds the source.
    source->resume();
}

bool route_reply_parse(const uint8_t* bytes, size_t length, int32_t pid, int32_t seq, uint16_t* index, bool* local,
                       bool* direct) {
    if (!bytes || length < sizeof(kernel::rt_msghdr)) return false;
    kernel::rt_msghdr header;
    std::memcpy(&header, bytes, sizeof header);
    // A mismatch returns before any output is written, so a caller can go on reading replies with
    // its values intact.
    if (header.rtm_type != kernel::kRouteGet || header.rtm_pid != pid || header.rtm_seq != seq) return false;
    // The addresses end where the message says it does, or where the bytes end if sooner.
    const size_t end = std::min<size_t>(length, std::max<size_t>(header.rtm_msglen, sizeof header));
    size_t at = sizeof header;
    const uint8_t* gateway = nullptr;
    const uint8_t* interface = nullptr;
    // Addresses follow the header in bit order, with absent ones taking no space. Bit 1 is the
    // gateway and bit 4 the interface, so the walk can stop there. With a message length of 0, end
    // equals the header size and no address is read.
    for (int bit = 0; bit <= 4 && at < end; ++bit) {
        if (!(header.rtm_addrs & (1 << bit))) continue;
        const uint8_t* address = bytes + at;
        const uint8_t addressLength = address[0];
        if (addressLength > end - at) break;  // runs past the message: not trusted
        // The family is byte 1, so a gateway needs two bytes; the interface index fills bytes 2
        // and 3, so that address needs four.
        if (bit == 1) gateway = addressLength >= 2 ? address : nullptr;
        if (bit == 4) interface = addressLength >= 4 ? address : nullptr;
        at += kernel::routeAddressSpace(addressLength);
    }
    if (local) *local = (header.rtm_flags & (kernel::kRouteFlagLocal | kernel::kRouteFlagLinkInfo)) != 0;
    // A reply without a gateway address gives false, as does one whose gateway is an IP address.
    if (direct) *direct = gateway && gateway[1] == kernel::kFamilyLink && !(header.rtm_flags & kernel::kRouteFlagGateway);
    uint16_t found = 0;
    if (interface && interface[1] == kernel::kFamilyLink) std::memcpy(&found, interface + 2, 2);
    if (index) *index = found;
    return true;
}

uint16_t route_get_ifindex(const void* destination, uint32_t scopeIndex, bool* local, bool* direct) {
    if (local) *local = false;
    if (direct) *direct = false;
    if (!destination) return 0;
    alignas(4) uint8_t buffer[kRouteBufferSize] = {};
    kernel::rt_msghdr header{};
    header.rtm_version = kernel::kRoutingVersion;
    // Asked as a silent get, but route_reply_parse accepts the answer under the plain get type.
    header.rtm_type = kernel::kRouteGetSilent;
    header.rtm_flags = kernel::kRouteFlagUp | kernel::kRouteFlagGateway | kernel::kRouteFlagHost | kernel::kRouteFlagStatic;
    if (scopeIndex != 0) {
        header.rtm_flags |= kernel::kRouteFlagInterfaceScope;
        header.rtm_index = uint16_t(scopeIndex);
    }
    header.rtm_addrs = kernel::kRouteAddrDestination | kernel::kRouteAddrInterface;
    header.rtm_pid = getpid();
    header.rtm_seq = ++gRouteSequence;

    const uint8_t destinationLength = static_cast<const uint8_t*>(destination)[0];
    size_t length = sizeof header;
    if (length + destinationLength > sizeof buffer) {
        trelvo_log(TRELVO_LOG_ERR, "%s dst too large for routing message buffer", __func__);
        return 0;
    }
    uint8_t* dst = buffer + length;
    std::memcpy(dst, destination, destinationLength);
    // Works on the copy in the buffer, so the caller's address keeps its scope.
    if (destinationLength >= sizeof(kernel::sockaddr_in6) && dst[1] == kernel::kFamilyInet6) {
        kernel::sockaddr_in6 in6;
        std::memcpy(&in6, dst, sizeof in6);
        const uint8_t* a = in6.sin6_addr;
        const bool linkLocal = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
        const bool linkLocalMulticast = a[0] == 0xFF && (a[1] & 0x0F) == 0x02;
        // The kernel reads the scope of a link-local address from its second 16-bit word.
        if ((linkLocal || linkLocalMulticast) && in6.sin6_scope_id != 0) {
            // Scope 0x0103 puts 0x01 in byte 2 and 0x03 in byte 3, and fe80::1 becomes
            // fe80:103::1.
            in6.sin6_addr[2] = uint8_t(in6.sin6_scope_id >> 8);
            in6.sin6_addr[3] = uint8_t(in6.sin6_scope_id);
            in6.sin6_scope_id = 0;
            std::memcpy(dst, &in6, sizeof in6);
        }
    }
    // Addresses start on four-byte boundaries: a length of 210 takes 212 bytes, while 28 stays 28.
    length += (size_t(destinationLength) + 3) & ~size_t(3);
    if (length + sizeof(kernel::sockaddr_dl) > sizeof buffer) {
        trelvo_log(TRELVO_LOG_ERR, "%s dst + sdl too large for routing message buffer", __func__);
        return 0;
    }
    // An empty link-layer address asks the kernel to fill in the interface in its reply.
    kernel::sockaddr_dl empty{};
    empty.sdl_len = sizeof empty;
    empty.sdl_family = kernel::kFamilyLink;
    std::memcpy(buffer + length, &empty, sizeof empty);
    length += sizeof empty;
    header.rtm_msglen = uint16_t(length);
    // The header is copied last because its message length is known only now.
    std::memcpy(buffer, &header, sizeof header);

    int fd = kernel::socket(kernel::kProtocolFamilyRoute, kernel::kSocketRaw, kernel::kProtocolFamilyRoute);
    if (fd < 0) {
        int error = errno;
        trelvo_log(TRELVO_LOG_ERR, "%s socket(PF_ROUTE, SOCK_RAW, PF_ROUTE) failed: [%d] %s", __func__, error,
                   strerror(error));
        return 0;
    }
    int on = 1;
    // Without non-blocking mode the read loop below would hang when no matching reply comes.
    if (kernel::ioctl(fd, kernel::kFIONBIO, &on) != 0) {
        int error = errno;
        trelvo_log(TRELVO_LOG_ERR, "%s ioctl FIONBIO failed: [%d] %s", __func__, error, strerror(error));
        kernel::close(fd);
        return 0;
    }
    if (kernel::write(fd, buffer, length) < 0) {
        int error = errno;
        trelvo_log(TRELVO_LOG_DEBUG, "%s write failed: [%d] %s", __func__, error, strerror(error));
        kernel::close(fd);
        return 0;
    }
    uint16_t index = 0;
    // A routing socket also delivers messages meant for others, so replies are skipped until one
    // matches or nothing is left; index then stays 0.
    for (;;) {
        alignas(4) uint8_t reply[kRouteBufferSize * 2];
        ssize_t n = kernel::recv(fd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (route_reply_parse(reply, size_t(n), header.rtm_pid, header.rtm_seq, &index, local, direct)) break;
    }
    kernel::close(fd);
    return index;
}

uint32_t interface_index_for_name(const char* name) {
    if (!name) return 0;
    uint32_t index = 0;
    netutilQueue()->sync([&] {
        const auto* dl = findLinkEntry([&](const char* n, const kernel::sockaddr_dl*) { return std::strcmp(n, name) == 0; },
                                       nullptr);
        if (dl) index = dl->sdl_index;
    });
    return index;
}

char* interface_name_for_index(uint32_t index, char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    buffer[0] = 0;
    if (index == 0) return nullptr;
    bool found = false;
    netutilQueue()->sync([&] {
        const char* name = nullptr;
        if (findLinkEntry([&](const char*, const kernel::sockaddr_dl* dl) { return dl->sdl_index == index; }, &name)) {
            // Copied inside the queue block, since a later lookup may free the list that holds the
            // name.
            std::snprintf(buffer, size, "%s", name);
            found = true;
        }
    });
    return found ? buffer : nullptr;
}

uint8_t interface_type_for_index(uint32_t index) {
    if (index == 0) return 0;
    uint8_t type = 0;
    netutilQueue()->sync([&] {
        const auto* dl =
            findLinkEntry([&](const char*, const kernel::sockaddr_dl* d) { return d->sdl_index == index; }, nullptr);
        if (dl) type = dl->sdl_type;
    });
    return type;
}

void meshold_connections_set_handlers(meshold_connections_change_function change,
                                      meshold_connections_agent_change_function agentChange) {
    std::lock_guard lock(gHandlersMutex);
    gChange = std::move(change);
    gAgentChange = std::move(agentChange);
}

void meshold_connections_handle_change(const char* reason, int line) {
    meshold_connections_change_function change;
    {
        // The handler is called outside the lock, so it may itself install handlers without
        // deadlock. A call already under way can still reach a handler that was just replaced.
        std::lock_guard lock(gHandlersMutex);
        change = gChange;
    }
    if (change) change(reason, line);
}

void meshold_connections_handle_agent_change(const uint8_t agentIdentifier[16]) {
    if (!agentIdentifier) return;
    meshold_connections_agent_change_function agentChange;
    {
        std::lock_guard lock(gHandlersMutex);
        agentChange = gAgentChange;
    }
    if (agentChange) agentChange(agentIdentifier);
}

#pragma once
// The device kernel's network calls that the host has no form of: kernel-event sockets with their
// vendor/class/subclass filter, the routing socket's get-route question, the interface ioctls
// (delegate, expensive flag, link quality), and the interface-address list with its link-layer
// entries. Every socket made here is a real descriptor (read with recv, watched by a read source,
// closed with close()); what the kernel would write into it comes from the simulated device:
// events from the injector below, route answers from the simulated route table or a scripted
// responder, interface facts from the simulated interface table. State is per process and reset
// between tests.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/PlatformAddress.h"

namespace kestros::net::kernel {

// ---- sockets

inline constexpr int kProtocolFamilySystem = 32;  // with kSysProtoEvent: a kernel-event socket
inline constexpr int kProtocolFamilyRoute = 17;   // a routing socket
inline constexpr int kSocketRaw = 3;              // the device's SOCK_RAW
inline constexpr int kSysProtoEvent = 1;

// Opens a kernel-event socket (system family, raw, event protocol) or a routing socket (route
// family, raw); anything else fails with EPROTONOSUPPORT. -1 with errno on failure.
int socket(int domain, int type, int protocol);
// Closes any descriptor; a kernel socket stops receiving.
int close(int fd);
// A routing socket takes routing messages; any other descriptor is written as it is.
ssize_t write(int fd, const void* bytes, size_t length);
// Reads what the kernel wrote into a socket of this module; any other descriptor is read as it is.
ssize_t recv(int fd, void* buffer, size_t length, int flags);

// ---- ioctls (request numbers and argument layouts of the device)

inline constexpr unsigned long kFIONBIO = 0x8004667E;        // int*: non-blocking on/off
inline constexpr unsigned long kSIOCSKEVFILT = 0x800C6502;   // kev_request*
inline constexpr unsigned long kSIOCGKEVFILT = 0x400C6503;   // kev_request*
inline constexpr unsigned long kSIOCGIFDELEGATE = 0xC020699D;       // ifreq*: ifr_intval = index
inline constexpr unsigned long kSIOCGIFEXPENSIVE = 0xC02069A0;      // ifreq*: ifr_intval = flag
inline constexpr unsigned long kSIOCSIFEXPENSIVE = 0xC02069A1;      // ifreq*: ifr_intval = flag
inline constexpr unsigned long kSIOCGIFLINKQUALITYMETRIC = 0xC020698A;  // ifreq*: ifr_intval

// A new kernel-event socket hears nothing until its filter is set; 0 in a field of the filter
// matches everything.
inline constexpr uint32_t kAnyVendor = 0;
inline constexpr uint32_t kVendorPlatform = 1;
inline constexpr uint32_t kClassNetwork = 1;
inline constexpr uint32_t kSubclassInet = 1;
inline constexpr uint32_t kSubclassDataLink = 2;
inline constexpr uint32_t kSubclassNetworkPolicy = 3;
inline constexpr uint32_t kSubclassPolicy = 8;
inline constexpr uint32_t kSubclassNetworkAgent = 9;

// Data-link event codes.
inline constexpr uint32_t kEventLinkQualityMetricChanged = 20;
inline constexpr uint32_t kEventInterfaceDelegateChanged = 25;

struct kev_request {
    uint32_t vendor_code;
    uint32_t kev_class;
    uint32_t kev_subclass;
};
static_assert(sizeof(kev_request) == 12);

// The header every kernel event starts with; total_size counts it.
struct kern_event_msg {
    uint32_t total_size;
    uint32_t vendor_code;
    uint32_t kev_class;
    uint32_t kev_subclass;
    uint32_t id;
    uint32_t event_code;
};
inline constexpr size_t kKernelEventHeaderSize = 24;
static_assert(sizeof(kern_event_msg) == kKernelEventHeaderSize);

// The data of the data-link events: the interface's family, unit and name, then the event's own
// words (the link quality metric for code 20).
struct net_event_data {
    uint32_t if_family;
    uint32_t if_unit;
    char if_name[16];
};
inline constexpr size_t kLinkQualityEventSize = kKernelEventHeaderSize + sizeof(net_event_data) + 4;  // 52, the metric last

struct ifreq {
    char ifr_name[16];
    union {
        int32_t ifr_intval;
        uint8_t ifr_raw[16];
    };
};
static_assert(sizeof(ifreq) == 32);

// FIONBIO works on every descriptor, the filter requests only on kernel-event sockets (else
// EINVAL), the interface requests on any socket of this module (ENXIO for an unknown name).
// -1 with errno on failure.
int ioctl(int fd, unsigned long request, void* argument);

// ---- routing messages

inline constexpr uint8_t kRoutingVersion = 5;
inline constexpr uint8_t kRouteGet = 4;
inline constexpr uint8_t kRouteGetSilent = 0x11;
inline constexpr int kRouteFlagUp = 0x1;
inline constexpr int kRouteFlagGateway = 0x2;
inline constexpr int kRouteFlagHost = 0x4;
inline constexpr int kRouteFlagStatic = 0x800;
inline constexpr int kRouteFlagLinkInfo = 0x400;
inline constexpr int kRouteFlagLocal = 0x200000;
inline constexpr int kRouteFlagInterfaceScope = 0x1000000;
inline constexpr int kRouteAddrDestination = 0x1;
inline constexpr int kRouteAddrGateway = 0x2;
inline constexpr int kRouteAddrNetmask = 0x4;
inline constexpr int kRouteAddrGenmask = 0x8;
inline constexpr int kRouteAddrInterface = 0x10;
inline constexpr int kRouteAddrInterfaceAddress = 0x20;

struct rt_metrics {
    uint32_t rmx_locks, rmx_mtu, rmx_hopcount;
    int32_t rmx_expire;
    uint32_t rmx_recvpipe, rmx_sendpipe, rmx_ssthresh, rmx_rtt, rmx_rttvar, rmx_pksent, rmx_state;
    uint32_t rmx_filler[3];
};

struct rt_msghdr {
    uint16_t rtm_msglen;
    uint8_t rtm_version;
    uint8_t rtm_type;
    uint16_t rtm_index;
    int32_t rtm_flags;
    int32_t rtm_addrs;
    int32_t rtm_pid;
    int32_t rtm_seq;
    int32_t rtm_errno;
    int32_t rtm_use;
    uint32_t rtm_inits;
    rt_metrics rtm_rmx;
};
static_assert(sizeof(rt_msghdr) == 92);

// Addresses after a routing header are each padded to a multiple of 4 (an empty one takes 4).
inline size_t routeAddressSpace(uint8_t length) { return length == 0 ? 4 : (size_t(length) + 3) & ~size_t(3); }

// A get-route question as the simulated kernel read it.
struct RouteQuestion {
    int32_t pid = 0;
    int32_t seq = 0;
    int32_t flags = 0;
    uint16_t scopeIndex = 0;              // with kRouteFlagInterfaceScope
    std::vector<uint8_t> destination;     // the device-form address as sent
};

// What the route table says for one question.
struct RouteAnswer {
    uint16_t interfaceIndex = 0;          // 0: no interface address in the reply
    uint8_t interfaceType = 0;
    std::string interfaceName;
    int32_t flags = kRouteFlagUp;
    std::vector<uint8_t> gateway;         // a device-form address; empty: none
};

// The reply message the kernel writes for a question and an answer (type get-route, the
// question's pid and sequence number).
std::vector<uint8_t> routeReply(const RouteQuestion& question, const RouteAnswer& answer);

// ---- interface addresses

struct ifaddrs {
    ifaddrs* ifa_next;
    char* ifa_name;
    unsigned int ifa_flags;
    sockaddr* ifa_addr;
    sockaddr* ifa_netmask;
    sockaddr* ifa_dstaddr;
    void* ifa_data;
};

// One link-layer entry per interface of the simulated table (family 18 with index and type),
// each followed by the interface's addresses. -1 with errno when the table cannot be read.
int getifaddrs(ifaddrs** out);
void freeifaddrs(ifaddrs* list);
unsigned int if_nametoindex(const char* name);
// The buffer (at least 16 bytes) with the name, or null when there is no such interface.
char* if_indextoname(unsigned int index, char* buffer);

// ---- the simulator's controls

// Writes one event to every kernel-event socket whose filter takes it (vendor, class and
// subclass). Answers how many sockets got it. A socket whose buffer is full loses it.
int injectEvent(uint32_t vendor, uint32_t eventClass, uint32_t subclass, uint32_t code,
                const std::vector<uint8_t>& data, uint32_t id = 0);
// Writes raw bytes as one event (its header may lie about its size); the filter reads the
// header's words when there are enough bytes, else only sockets that take any vendor get it.
int injectRawEvent(const std::vector<uint8_t>& bytes);
// A data-link link-quality event for an interface named name+unit.
std::vector<uint8_t> linkQualityEventData(const std::string& name, uint32_t unit, int32_t metric);

// Scripts the replies to get-route questions: the messages returned are written, in order, to
// the asking socket (an empty list: no reply). None restores the simulated route table.
using RouteResponder = std::function<std::vector<std::vector<uint8_t>>(const RouteQuestion&)>;
void setRouteResponder(RouteResponder responder);
// The answer the simulated route table gives (used when no responder is set): the scope
// interface when one is given, the loopback interface for loopback destinations, else the first
// default route's interface of the family with the route's gateway.
RouteAnswer simulatedRouteAnswer(const RouteQuestion& question);

void setInterfaceDelegate(const std::string& name, uint32_t delegateIndex);
void setInterfaceExpensive(const std::string& name, bool expensive);
void setInterfaceLinkQuality(const std::string& name, int32_t metric);
// Numeric addresses ("10.0.0.2", "fe80::1") the address list shows for the interface; posts
// the network-change notification.
void setInterfaceAddresses(const std::string& name, const std::vector<std::string>& addresses);
// While false, socket() fails with ENOBUFS.
void setSocketsAvailable(bool available);
// The next matching ioctl requests fail with the error (0 stops failing).
void setIoctlFailure(unsigned long request, int error);
// recv on the module's kernel-event sockets, and write on its routing sockets, fail with the
// error until it is set to 0.
void setEventRecvFailure(int error);
void setRouteWriteFailure(int error);

}  // namespace kestros::net::kernel

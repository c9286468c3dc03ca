#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kestros/net/DeviceErrno.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net::kernel {
namespace {

class KernelTest : public testing::DeviceTest {
protected:
    // Descriptors are closed before the base class tears down what lies beneath them.
    void TearDown() override {
        for (int fd : open_) kernel::close(fd);
        testing::DeviceTest::TearDown();
    }
    // Opens an event socket that takes one subclass of the platform's network events. It is made
    // non-blocking so that reading an empty queue gives -1 with `EAGAIN` instead of hanging the
    // test.
    int eventSocket(uint32_t subclass) {
        int fd = kernel::socket(kProtocolFamilySystem, kSocketRaw, kSysProtoEvent);
        EXPECT_GE(fd, 0);
        open_.push_back(fd);
        kev_request filter{kVendorPlatform, kClassNetwork, subclass};
        EXPECT_EQ(kernel::ioctl(fd, kSIOCSKEVFILT, &filter), 0);
        int on = 1;
        EXPECT_EQ(kernel::ioctl(fd, kFIONBIO, &on), 0);
        return fd;
    }
    int routeSocket() {
        int fd = kernel::socket(kProtocolFamilyRoute, kSocketRaw, kProtocolFamilyRoute);
        EXPECT_GE(fd, 0);
        open_.push_back(fd);
        return fd;
    }
    std::vector<int> open_;
};

// Builds a route question as bytes: the header, then the destination address. The pid is fixed at
// 77, and together with `seq` it lets a reader match an answer to its question.
std::vector<uint8_t> question(const std::string& destination, int32_t seq) {
    sockaddr_storage dst;
    EXPECT_TRUE(numericHostAddress(destination, &dst));
    rt_msghdr h{};
    h.rtm_version = kRoutingVersion;
    h.rtm_type = kRouteGetSilent;
    h.rtm_flags = kRouteFlagUp | kRouteFlagGateway | kRouteFlagHost | kRouteFlagStatic;
    h.rtm_addrs = kRouteAddrDestination | kRouteAddrInterface;
    h.rtm_pid = 77;
    h.rtm_seq = seq;
    std::vector<uint8_t> out(sizeof h);
    // Device addresses carry their own length, so just the used part of the storage is appended.
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&dst), reinterpret_cast<uint8_t*>(&dst) + dst.ss_len);
    // The total length is known only now, so the finished header is copied over the zeroed space
    // kept for it at the front.
    h.rtm_msglen = uint16_t(out.size());
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

TEST_F(KernelTest, EventsReachOnlySocketsWhoseFilterTakesThem) {
    int agents = eventSocket(kSubclassNetworkAgent);
    int links = eventSocket(kSubclassDataLink);
    // The return value is the number of sockets that took the event: one here, as the other socket
    // filters on a different subclass.
    EXPECT_EQ(injectEvent(kVendorPlatform, kClassNetwork, kSubclassNetworkAgent, 4, {1, 2, 3, 4}), 1);
    // Class and subclass suit the second socket, but vendor 7 does not, so nobody gets it.
    EXPECT_EQ(injectEvent(7, kClassNetwork, kSubclassDataLink, 20, {}), 0);

    uint8_t buffer[128];
    ssize_t n = ::recv(agents, buffer, sizeof buffer, 0);
    // A 24-byte header plus the four data bytes gives 28, and the last data byte is therefore at
    // offset 27.
    ASSERT_EQ(n, 28);
    kern_event_msg header;
    std::memcpy(&header, buffer, sizeof header);
    EXPECT_EQ(header.total_size, 28u);
    EXPECT_EQ(header.kev_subclass, kSubclassNetworkAgent);
    EXPECT_EQ(header.event_code, 4u);
    EXPECT_EQ(buffer[27], 4);
    // The queue is empty after one read, so the event was delivered once only.
    EXPECT_EQ(::recv(agents, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::recv(links, buffer, sizeof buffer, 0), -1);
}

TEST_F(KernelTest, ASmallReadGetsThePrefixOfAnEventAndTheRestIsLost) {
    int fd = eventSocket(kSubclassDataLink);
    // The event is 24 + 100 = 124 bytes long and the buffer holds 64. The other 60 are discarded,
    // so the second read starts at the next event, a bare header of 24 bytes.
    ASSERT_EQ(injectEvent(kVendorPlatform, kClassNetwork, kSubclassDataLink, 20, std::vector<uint8_t>(100, 9)), 1);
    ASSERT_EQ(injectEvent(kVendorPlatform, kClassNetwork, kSubclassDataLink, 25, {}), 1);
    uint8_t buffer[64];
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 64);
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 24);
}

TEST_F(KernelTest, FilterRequestsNeedAKernelEventSocketAndSocketsCanBeWithheld) {
    int route = routeSocket();
    kev_request filter{kVendorPlatform, kClassNetwork, kSubclassPolicy};
    // A routing socket is a valid descriptor but has no event filter, hence `EINVAL`.
    EXPECT_EQ(kernel::ioctl(route, kSIOCSKEVFILT, &filter), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kernel::socket(2, kSocketRaw, 1), -1);
    EXPECT_EQ(errno, EPROTONOSUPPORT);
    setSocketsAvailable(false);
    // The same arguments open a socket in the other tests, so this failure comes from the switch
    // alone.
    EXPECT_EQ(kernel::socket(kProtocolFamilySystem, kSocketRaw, kSysProtoEvent), -1);
    EXPECT_EQ(errno, ENOBUFS);
}

TEST_F(KernelTest, ASocketHearsNothingUntilItsFilterIsSet) {
    int fd = kernel::socket(kProtocolFamilySystem, kSocketRaw, kSysProtoEvent);
    ASSERT_GE(fd, 0);
    open_.push_back(fd);
    EXPECT_EQ(injectEvent(kVendorPlatform, kClassNetwork, 1, 1, {}), 0);
    // With the any-vendor filter the class and subclass do not matter, which is why the event with
    // 9 in all three places arrives.
    kev_request any{kAnyVendor, 0, 0};
    ASSERT_EQ(kernel::ioctl(fd, kSIOCSKEVFILT, &any), 0);
    EXPECT_EQ(injectEvent(9, 9, 9, 1, {}), 1);
    EXPECT_EQ(injectRawEvent({1, 2, 3}), 1) << "too short for a header: only any-vendor sockets";
}

TEST_F(KernelTest, ASocketClosedBehindTheFacadeIsForgotten) {
    // Not added to `open_`, because the test closes it itself and teardown must not close that
    // number again.
    int fd = kernel::socket(kProtocolFamilySystem, kSocketRaw, kSysProtoEvent);
    ASSERT_GE(fd, 0);
    kev_request any{kAnyVendor, 0, 0};
    ASSERT_EQ(kernel::ioctl(fd, kSIOCSKEVFILT, &any), 0);
    ::close(fd);
    // The descriptor was closed directly, without telling the simulated kernel, which must neither
    // count it nor fail. The second injection checks that this still holds afterwards.
    EXPECT_EQ(injectEvent(kVendorPlatform, kClassNetwork, 1, 1, {}), 0);
    EXPECT_EQ(injectEvent(kVendorPlatform, kClassNetwork, 1, 1, {}), 0);
}

TEST_F(KernelTest, InterfaceRequestsAnswerFromTheSimulatedInterfaces) {
    int fd = eventSocket(kSubclassDataLink);
    setInterfaceDelegate("en0", 2);
    setInterfaceLinkQuality("en0", 50);
    // One structure carries the interface name in and the value out, so the name stays set from
    // request to request.
    ifreq r{};
    std::strcpy(r.ifr_name, "en0");
    ASSERT_EQ(kernel::ioctl(fd, kSIOCGIFDELEGATE, &r), 0);
    EXPECT_EQ(r.ifr_intval, 2);
    ASSERT_EQ(kernel::ioctl(fd, kSIOCGIFLINKQUALITYMETRIC, &r), 0);
    EXPECT_EQ(r.ifr_intval, 50);
    ASSERT_EQ(kernel::ioctl(fd, kSIOCGIFEXPENSIVE, &r), 0);
    EXPECT_EQ(r.ifr_intval, 0);
    r.ifr_intval = 1;
    ASSERT_EQ(kernel::ioctl(fd, kSIOCSIFEXPENSIVE, &r), 0);
    // Cleared so that the 1 checked below can only come from the request and not from the value
    // left in the structure.
    r.ifr_intval = 0;
    ASSERT_EQ(kernel::ioctl(fd, kSIOCGIFEXPENSIVE, &r), 0);
    EXPECT_EQ(r.ifr_intval, 1);

    std::strcpy(r.ifr_name, "utun9");
    // An interface that does not exist gives `ENXIO`.
    EXPECT_EQ(kernel::ioctl(fd, kSIOCGIFDELEGATE, &r), -1);
    EXPECT_EQ(errno, ENXIO);
    // The failure is set for one request code and wins even though `en0` exists and answered the
    // same request before.
    setIoctlFailure(kSIOCGIFEXPENSIVE, EPERM);
    std::strcpy(r.ifr_name, "en0");
    EXPECT_EQ(kernel::ioctl(fd, kSIOCGIFEXPENSIVE, &r), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(KernelTest, GetRouteAnswersWithTheDefaultRouteInterfaceForTheQuestionsPidAndSequence) {
    auto& network = SimulatedNetwork::shared();
    // The answer's interface comes from this setting, so it must be in place before the question
    // is written.
    ASSERT_TRUE(network.setDefaultRouteInterface(AddressFamily::IPv4, "en0").ok());
    int fd = routeSocket();
    auto q = question("93.184.216.34", 41);
    ASSERT_EQ(kernel::write(fd, q.data(), q.size()), ssize_t(q.size()));
    uint8_t buffer[512];
    // The reply is already queued when the write returns. Not waiting turns a missing reply into a
    // failed check instead of a hang.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GE(n, ssize_t(sizeof(rt_msghdr)));
    rt_msghdr h;
    std::memcpy(&h, buffer, sizeof h);
    // The question was of the silent kind, yet the answer carries the ordinary type, so a reader
    // must not expect the type it sent.
    EXPECT_EQ(h.rtm_type, kRouteGet);
    EXPECT_EQ(h.rtm_pid, 77);
    EXPECT_EQ(h.rtm_seq, 41);
    EXPECT_EQ(h.rtm_msglen, n);
    ASSERT_TRUE(h.rtm_addrs & kRouteAddrInterface);
    // The interface address is the last one.
    sockaddr_dl dl;
    // Addresses in a routing message take up padded space, so the start is found by stepping back
    // from the end by the padded size, not by `sizeof`.
    std::memcpy(&dl, buffer + n - routeAddressSpace(sizeof dl), sizeof dl);
    EXPECT_EQ(dl.sdl_family, kFamilyLink);
    EXPECT_EQ(dl.sdl_index, interfaceIndex("en0"));
    EXPECT_EQ(dl.sdl_type, kLinkTypeEthernet);
}

TEST_F(KernelTest, AScriptedResponderRepliesInstead) {
    // Gives two replies, first one for sequence 6, which nobody asked for, then the one for 5.
    // They arrive as separate messages in that order, so a client has to compare sequence numbers
    // and skip strangers.
    setRouteResponder([](const RouteQuestion& q) {
        RouteAnswer a;
        a.interfaceIndex = 9;
        RouteQuestion other = q;
        other.seq = q.seq + 1;
        return std::vector<std::vector<uint8_t>>{routeReply(other, a), routeReply(q, a)};
    });
    int fd = routeSocket();
    auto q = question("fe80::1", 5);
    ASSERT_EQ(kernel::write(fd, q.data(), q.size()), ssize_t(q.size()));
    uint8_t buffer[512];
    rt_msghdr h;
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);
    std::memcpy(&h, buffer, sizeof h);
    EXPECT_EQ(h.rtm_seq, 6);
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);
    std::memcpy(&h, buffer, sizeof h);
    EXPECT_EQ(h.rtm_seq, 5);
    EXPECT_EQ(h.rtm_index, 9);
}

TEST_F(KernelTest, MalformedRoutingMessagesAreRefused) {
    int fd = routeSocket();
    auto q = question("10.0.0.1", 1);
    // Each case spoils a valid message in one place: it is cut to 40 bytes, its version byte is
    // changed, its length field claims more than was written, or the length byte of the
    // destination is set to 0x80 = 128, which runs past the end.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"short", [](auto& m) { m.resize(40); }},
        {"version", [](auto& m) { m[2] = 4; }},
        {"length beyond", [](auto& m) { m[0] = 0xFF; }},
        {"destination beyond", [](auto& m) { m[sizeof(rt_msghdr)] = 0x80; }},
    };
    for (auto& c : cases) {
        // Works on a copy, so each case starts from the valid question.
        auto m = q;
        c.spoil(m);
        EXPECT_EQ(kernel::write(fd, m.data(), m.size()), -1) << c.what;
    }
}

TEST_F(KernelTest, AddressListHasALinkEntryPerInterfaceThenItsAddresses) {
    // The last text is no address and is left out of the list without failing the call; the other
    // two appear below.
    setInterfaceAddresses("en0", {"192.168.7.20", "fe80::9", "not-an-address"});
    ifaddrs* list = nullptr;
    ASSERT_EQ(kernel::getifaddrs(&list), 0);
    std::vector<std::pair<std::string, int>> seen;
    for (auto* a = list; a; a = a->ifa_next) {
        seen.emplace_back(a->ifa_name, a->ifa_addr->sa_family);
        // Read in place as its own type by the daemons: aligned for the strictest of them.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->ifa_addr) % alignof(sockaddr_in6), 0u) << a->ifa_name;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->ifa_addr) % alignof(sockaddr_dl), 0u) << a->ifa_name;
    }
    for (auto* a = list; a; a = a->ifa_next) {
        // Only link entries hold an index and a type, so the IP addresses are skipped.
        if (a->ifa_addr->sa_family != kFamilyLink) continue;
        sockaddr_dl dl;
        std::memcpy(&dl, a->ifa_addr, sizeof dl);
        EXPECT_EQ(dl.sdl_index, if_nametoindex(a->ifa_name));
        const std::string name = a->ifa_name;
        const uint8_t type = name == "pdp_ip0" ? kLinkTypeCellular : name == "lo0" ? kLinkTypeLoopback : kLinkTypeEthernet;
        EXPECT_EQ(dl.sdl_type, type) << name;
    }
    // The list belongs to the caller and goes back through the matching function. The names were
    // copied into `seen`, so they can still be compared afterwards.
    kernel::freeifaddrs(list);
    // The numbers are address families: 18 is the link entry that each interface has, and 2 and 30
    // are the IPv4 and IPv6 addresses given to `en0`.
    std::vector<std::pair<std::string, int>> expected = {
        {"lo0", 18}, {"pdp_ip0", 18}, {"en0", 18}, {"en0", 2}, {"en0", 30}};
    EXPECT_EQ(seen, expected);
    char name[16];
    EXPECT_STREQ(if_indextoname(if_nametoindex("en0"), name), "en0");
    // Index 0 stands for no interface, so there is no name to return.
    EXPECT_EQ(if_indextoname(0, name), nullptr);
}

TEST_F(KernelTest, DeviceAddressesConvertToHostFormAndBack) {
    // The second address carries a scope, `%1`, which has to survive the conversion both ways just
    // as the address itself does.
    for (const char* text : {"10.1.2.3", "fe80::1%1", "::1"}) {
        sockaddr_storage device;
        ASSERT_TRUE(numericHostAddress(text, &device)) << text;
        socklen_t length = 0;
        auto host = toHost(reinterpret_cast<sockaddr*>(&device), &length);
        ASSERT_TRUE(host) << text;
        sockaddr_storage back;
        ASSERT_TRUE(fromHost(reinterpret_cast<::sockaddr*>(&*host), length, &back));
        // Compares only the length that the address states, since the rest of the storage is not
        // part of it.
        EXPECT_EQ(std::memcmp(&back, &device, device.ss_len), 0) << text;
    }
    sockaddr_storage device;
    // Only numeric text is accepted; a host name is refused rather than looked up.
    EXPECT_FALSE(numericHostAddress("host.example", &device));
    sockaddr_in truncated{};
    // The stated length of 8 is shorter than a whole IPv4 address structure, so the conversion
    // must refuse it and not read on.
    truncated.sin_len = 8;
    truncated.sin_family = kFamilyInet;
    EXPECT_FALSE(toHost(reinterpret_cast<sockaddr*>(&truncated), nullptr));
}

}  // namespace
}  // namespace kestros::net::kernel

namespace kestros::net::device_errno {
namespace {

// Host numbers that differ from the device's reach clients as the device's.
TEST(DeviceErrno, HostNumbersBecomeTheDevicesOwn) {
    // Zero stays zero, and `EHWPOISON`, which has no number of its own on the device, becomes the
    // general `kEIO`.
    const struct {
        int host;
        int64_t device;
    } cases[] = {{0, 0},           {EAGAIN, kEAGAIN},           {ENOTSUP, kEOPNOTSUPP}, {ECANCELED, kECANCELED},
                 {ENOMSG, kENOMSG}, {ENOTRECOVERABLE, kENOTRECOVERABLE}, {EHWPOISON, kEIO}};
    for (const auto& c : cases) EXPECT_EQ(deviceErrno(c.host), c.device) << c.host;
    // Pins the number itself. On Linux 104 is `ECONNRESET`, so a number passed on without its side
    // being known would be misread.
    EXPECT_EQ(kENOTRECOVERABLE, 104);
}

// Log lines name the device's number with the device's text, not the host's for another number.
TEST(DeviceErrno, TheTextFollowsTheDevicesNumber) {
    EXPECT_STREQ(deviceErrnoText(deviceErrno(EPIPE)), "Broken pipe");
    EXPECT_STREQ(deviceErrnoText(deviceErrno(ECONNRESET)), "Connection reset by peer");
    // This and the next check start from device numbers directly, with no conversion before them.
    EXPECT_STREQ(deviceErrnoText(kENOTCONN), "Socket is not connected");
    EXPECT_STREQ(deviceErrnoText(kEAGAIN), "Resource temporarily unavailable");
    // An unknown number still yields a text, so a log line can print the result without checking
    // for null.
    EXPECT_STREQ(deviceErrnoText(9999), "Unknown error");
}

}  // namespace
}  // namespace kestros::net::device_errno

// The configuration store, DNS configuration and proxy settings are the device's: what one
// process writes under the device root is what another reads and hears change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <fstream>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

using plist::Value;

// Adds a way to plant raw file contents under the device root, including ones the setters would
// not produce, and a reader for the service order held in the store.
class DeviceConfigurationTest : public testing::DeviceTest {
protected:
    // Takes a path as the device sees it and maps it under the root. The parent directories are
    // made first, since the stream cannot create them, and an existing file is overwritten whole.
    static void writeText(const std::string& devicePath, const std::string& text) {
        auto path = root::path(devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Gives an empty list both when the global IPv4 entity is missing and when it has no order
    // array, so a caller cannot tell the two apart. The order sits in the Setup domain, while the
    // per-service entities tested below are in State.
    static std::vector<std::string> serviceOrder() {
        std::vector<std::string> out;
        const Value all = DynamicStore::copyAll();
        auto global = all.get(DynamicStoreKeyCreateNetworkGlobalEntity(kDynamicStoreDomainSetup, kEntityIPv4));
        if (global)
            if (auto order = global->getArray(kPropServiceOrder))
                for (auto& e : order->elements()) out.push_back(e.stringValue());
        return out;
    }
};

TEST_F(DeviceConfigurationTest, AnotherProcessesStoreWriteReachesTheWatchingHandle) {
    const std::string key = DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, "S1", kEntityIPv4);
    std::vector<std::string> heard;
    auto store = DynamicStore::create("test", [&](DynamicStore&, const std::vector<std::string>& keys) {
        heard.insert(heard.end(), keys.begin(), keys.end());
    });
    // The first list, of exact keys, stays empty; the second holds a pattern with the wildcard in
    // the service's place. It matches the key for S1 but not State:/Other, which is written in the
    // same file to show that the filter works.
    store->setNotificationKeys({}, {DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, kDynamicStoreAnyRegex, kEntityIPv4)});
    store->setDispatchQueue(dispatch::Queue::createSerial("store.test"));
    // Lets whatever the registration queued run first, so that what is heard later comes from the
    // file written below.
    drain();

    // What another program does: it writes the device's file and posts.
    auto value = Value::dictionary({{kPropInterfaceName, Value("en0")}});
    std::filesystem::create_directories(root::path("/tmp/net"));
    ASSERT_TRUE(plist::writeFile(root::path("/tmp/net/store.plist"),
                                 Value::dictionary({{key, value}, {"State:/Other", Value(true)}}), plist::Format::Xml));
    // Posted after the file is complete, so a reader woken by the post finds the new contents.
    notify::notify_post(kDynamicStoreNotifyKey);
    drain();
    EXPECT_EQ(heard, std::vector<std::string>{key}) << "only the watched key that changed";
    ASSERT_TRUE(store->copyValue(key));
    EXPECT_EQ(*store->copyValue(key), value);

    // The same post over the same file must stay silent: changes are found by comparing contents,
    // not by counting posts.
    heard.clear();
    notify::notify_post(kDynamicStoreNotifyKey);
    drain();
    EXPECT_TRUE(heard.empty()) << "a post with nothing changed";

    // The process's own write is heard once, not again when its post comes back.
    ASSERT_TRUE(DynamicStore::removeValue(key));
    drain();
    EXPECT_EQ(heard, std::vector<std::string>{key});
    EXPECT_FALSE(store->copyValue(key));
}

TEST_F(DeviceConfigurationTest, AStoreFileThatIsNoDictionaryReadsAsEmptyAndIsReplacedByTheNextWrite) {
    // The text parses as a property list, but its root is an array. The store must treat that as
    // no keys at all, so the write that follows starts from an empty dictionary and the file ends
    // up with State:/A alone.
    writeText("/tmp/net/store.plist", "<plist><array/></plist>");
    EXPECT_EQ(DynamicStore::copyAll(), Value::dictionary({}));
    ASSERT_TRUE(DynamicStore::setValue("State:/A", Value(true)));
    EXPECT_EQ(DynamicStore::copyAll(), Value::dictionary({{"State:/A", Value(true)}}));
}

TEST_F(DeviceConfigurationTest, InterfacesBecomeServicesInTheirOrderAndServicesGoneAreRemoved) {
    ASSERT_TRUE(publishInterfaceServices({{"eth0", {"10.1.2.3"}, {"fe80::1", "2001:db8::3"}},
                                          {"wlan0", {}, {"fe80::2"}},
                                          {"eth0", {"10.9.9.9"}, {}}}));
    EXPECT_EQ(serviceOrder(), (std::vector<std::string>{"eth0", "wlan0"})) << "a name twice is one service";
    auto all = DynamicStore::copyAll();
    auto* v4 = all.get("State:/Network/Service/eth0/IPv4");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->getString(kPropInterfaceName), "eth0");
    EXPECT_EQ(*v4->getArray(kPropAddresses), Value::array({Value("10.1.2.3")}));
    EXPECT_EQ(all.get("State:/Network/Service/eth0/IPv6")->getArray(kPropAddresses)->elements().size(), 2u);
    EXPECT_FALSE(all.get("State:/Network/Service/wlan0/IPv4")) << "no IPv4 address: no IPv4 entity";
    ASSERT_TRUE(all.get("State:/Network/Service/wlan0/IPv6"));

    // A publish replaces the previous set instead of merging with it. Leaving out eth0 removes
    // both its entities, and wlan0, now with an empty IPv6 list, loses its IPv6 entity while
    // gaining an IPv4 one.
    ASSERT_TRUE(publishInterfaceServices({{"wlan0", {"192.0.2.7"}, {}}}));
    EXPECT_EQ(serviceOrder(), std::vector<std::string>{"wlan0"});
    all = DynamicStore::copyAll();
    EXPECT_FALSE(all.get("State:/Network/Service/eth0/IPv4"));
    EXPECT_FALSE(all.get("State:/Network/Service/eth0/IPv6"));
    EXPECT_FALSE(all.get("State:/Network/Service/wlan0/IPv6"));
    EXPECT_TRUE(all.get("State:/Network/Service/wlan0/IPv4"));
}

TEST_F(DeviceConfigurationTest, TheHostsInterfacesLeaveOutLoopbackAndCarryNumericAddresses) {
    // The host's real interfaces vary, so the test checks properties rather than values. On a host
    // with nothing but loopback the loop has no entries and the test passes.
    for (auto& i : hostInterfaces()) {
        EXPECT_NE(i.name, "lo");
        for (auto* list : {&i.ipv4, &i.ipv6})
            for (auto& a : *list) {
                kernel::sockaddr_storage parsed;
                EXPECT_TRUE(kernel::numericHostAddress(a, &parsed)) << i.name << " " << a;
            }
    }
}

// The interfaces that feed the store also feed the kernel's table: every service the store names
// after one resolves to an index, the same for the same list, and the address list shows them.
TEST_F(DeviceConfigurationTest, InterfacesThatFeedTheStoreHaveKernelIndexes) {
    // Two of these are new to the kernel's table and en0 is already there, so the first adoption
    // counts 2, not 3, and leaves en0's index alone. A second adoption of the same list finds all
    // three present and counts 0.
    const std::vector<StoreInterface> host = {{"eth7", {"10.9.8.7"}, {"fe80::7"}},
                                              {"wlan3", {}, {"2001:db8::30"}},
                                              {"en0", {"10.0.0.9"}, {}}};
    ASSERT_TRUE(publishInterfaceServices(host));
    const uint32_t en0 = interfaceIndex("en0");
    ASSERT_NE(en0, 0u);
    EXPECT_EQ(adoptInterfaces(host), 2u) << "en0 is the device's own";
    EXPECT_EQ(interfaceIndex("en0"), en0);
    EXPECT_EQ(adoptInterfaces(host), 0u) << "added once";

    // The indexes follow the list order after the device's own interfaces: eth7 gets 4 and wlan3
    // gets 5, with en0 using up no number. A change to the number of built-in interfaces would
    // shift both values.
    struct Case {
        const char* name;
        uint32_t index;
        std::vector<std::string> addresses;
    } cases[] = {{"eth7", 4, {"10.9.8.7", "fe80::7"}}, {"wlan3", 5, {"2001:db8::30"}}};
    const Value all = DynamicStore::copyAll();
    kernel::ifaddrs* list = nullptr;
    ASSERT_EQ(kernel::getifaddrs(&list), 0);
    for (const auto& c : cases) {
        for (const char* entity : {kEntityIPv4, kEntityIPv6}) {
            auto* service = all.get(std::string("State:/Network/Service/") + c.name + "/" + entity);
            // An interface has an entity only for a family it has addresses in: wlan3 has no IPv4
            // one, so that lookup is skipped rather than failed.
            if (!service) continue;
            EXPECT_EQ(kernel::if_nametoindex(service->getString(kPropInterfaceName)->c_str()), c.index) << c.name;
        }
        EXPECT_EQ(interfaceIndex(c.name), c.index) << "in table order after the device's own";
        // if_indextoname writes the name and its terminator into the caller's buffer, which must
        // hold the 16 bytes of an interface name.
        char name[16] = {};
        ASSERT_NE(kernel::if_indextoname(c.index, name), nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
        // The address entries that follow the interface's link-layer one, in order.
        std::vector<std::string> listed;
        for (auto* a = list; a; a = a->ifa_next) {
            // Passes over other interfaces, entries without an address and the link-layer entry,
            // family 18, which leaves the IP addresses.
            if (std::string(a->ifa_name) != c.name || !a->ifa_addr || a->ifa_addr->sa_family == 18) continue;
            for (const auto& text : c.addresses) {
                // Zeroed because the comparison below covers the whole structure, so bytes that
                // parsing leaves untouched must not hold leftovers.
                kernel::sockaddr_storage expected{};
                ASSERT_TRUE(kernel::numericHostAddress(text, &expected));
                // The lengths are compared first, so that memcmp runs only when both structures
                // have the same size; an IPv4 entry is never read at the length of an IPv6 one.
                if (a->ifa_addr->sa_len == expected.ss_len && std::memcmp(a->ifa_addr, &expected, expected.ss_len) == 0)
                    listed.push_back(text);
            }
        }
        EXPECT_EQ(listed, c.addresses) << c.name;
    }
    kernel::freeifaddrs(list);
}

// Every process of the device reads the network files, whichever user it runs as: each is written
// readable by all, whatever the writer's umask and whatever mode the file it replaces had.
TEST_F(DeviceConfigurationTest, TheNetworkFilesAreReadableByEveryProcess) {
    const std::string hostResolver = (root() / "host-resolv.conf").string();
    std::ofstream(hostResolver) << "nameserver 10.0.0.53\n";
    // One row for each network file, with the call that writes it. Some of the writers ignore n
    // and write the same content twice; they too must put the mode right the second time.
    struct Case {
        const char* file;
        std::function<bool(int64_t n)> write;  // n: a different content each time
    } cases[] = {
        {"/tmp/net/store.plist", [](int64_t n) { return DynamicStore::setValue("State:/A", Value(n)); }},
        {"/tmp/net/dns.plist", [](int64_t) { return setSimulatedDnsConfiguration(std::nullopt); }},
        {"/tmp/net/proxies.plist", [](int64_t n) { return setSimulatedSystemProxies(Value::dictionary({{"HTTPPort", Value(n)}})); }},
        {"/tmp/net/system-information.plist", [](int64_t n) { return postSystemInformation({{1, uint64_t(n)}}); }},
        {"/tmp/net/networks-of-interest.plist",
         [](int64_t) { return changeNetworksOfInterest([](DeviceNetworksOfInterest&) {}); }},
        {"/tmp/net/routes.plist",
         [](int64_t) {
             RouteDescription route;
             route.destination = {0, 0, 0, 0};
             route.gateway = {10, 0, 0, 1};
             route.interfaceName = "en0";
             return SimulatedNetwork::shared().addRoute(route) != 0;
         }},
        {kResolverFile, [&](int64_t) { return loadResolverFile(hostResolver); }},
    };
    // Under this mask a file created with mode 0666 would come out as 0600, so finding 0644 shows
    // that the writer sets the mode itself. The mask belongs to the whole process, hence the old
    // value is kept and put back.
    const mode_t previous = ::umask(077);
    for (const auto& c : cases) {
        const auto path = root::path(c.file);
        int64_t n = 0;
        // The first round finds no file from this loop; the chmod at its end makes the file
        // private, so the second round has to replace a file of mode 0600 and still leave 0644.
        for (const char* round : {"new file", "over a private one"}) {
            ASSERT_TRUE(c.write(++n)) << c.file << ", " << round;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.file;
            // Masking with 07777 drops the file type but keeps the set-id and sticky bits, so
            // those must be clear as well.
            EXPECT_EQ(st.st_mode & 07777, 0644u) << c.file << ", " << round;
            ::chmod(path.c_str(), 0600);
        }
    }
    ::umask(previous);
}

TEST_F(DeviceConfigurationTest, AResolverFileReadsAsOneDefaultResolver) {
    // Each row pairs a resolver file's text with the one resolver expected from it. Where the
    // resolver count is 0 the remaining columns are not looked at.
    struct Case {
        const char* what;
        const char* text;
        size_t resolvers;
        std::vector<std::string> servers, search;
        std::optional<std::string> options;
        uint32_t timeout;
        size_t sorts;
    } cases[] = {
        {"servers, search and options", "# local\nnameserver 10.0.0.53\nnameserver fe80::53 ; second\nnameserver ns.example\n"
                                        "search a.example b.example\noptions ndots:2 timeout:4\n",
         1, {"10.0.0.53", "fe80::53"}, {"a.example", "b.example"}, "ndots:2 timeout:4", 4, 0},
        {"domain when there is no search", "domain corp.example\nnameserver 192.0.2.1\n", 1, {"192.0.2.1"}, {"corp.example"},
         std::nullopt, 0, 0},
        {"search wins over domain", "search s.example\ndomain d.example\n", 1, {}, {"s.example"}, std::nullopt, 0, 0},
        {"a sort list with and without masks", "nameserver 192.0.2.1\nsortlist 10.0.0.0/255.0.0.0 192.0.2.9 bad/1\n", 1,
         {"192.0.2.1"}, {}, std::nullopt, 0, 2},
        {"a timeout that is no number", "nameserver 192.0.2.1\noptions timeout:x timeout:99999999999\n", 1, {"192.0.2.1"}, {},
         "timeout:x timeout:99999999999", 0, 0},
        {"nothing usable", "nameserver\nbogus line\n\r\n", 0, {}, {}, std::nullopt, 0, 0},
    };
    for (auto& c : cases) {
        auto d = parseResolverFile(c.text);
        ASSERT_EQ(d.resolvers.size(), c.resolvers) << c.what;
        EXPECT_TRUE(d.scopedResolvers.empty());
        // With nothing usable there is no resolver at all, not an empty one, so the loop must move
        // on before taking the first element.
        if (c.resolvers == 0) continue;
        auto& r = d.resolvers[0];
        EXPECT_FALSE(r.domain) << c.what << ": it serves every name";
        // Only numeric addresses count as servers: ns.example is dropped, and the text after the
        // semicolon in the fe80::53 line is a comment.
        EXPECT_EQ(r.nameservers, c.servers) << c.what;
        EXPECT_EQ(r.search, c.search) << c.what;
        EXPECT_EQ(r.options, c.options) << c.what;
        // timeout:4 gives 4. A value that is no number, or 99999999999, which exceeds 32 bits,
        // leaves 0, although the options text is still kept as written.
        EXPECT_EQ(r.timeout, c.timeout) << c.what;
        // Of the three sortlist entries, the one with a mask and the bare address are kept and
        // bad/1 is dropped, which makes 2.
        EXPECT_EQ(r.sortaddr.size(), c.sorts) << c.what;
    }
}

TEST_F(DeviceConfigurationTest, TheDnsConfigurationComesFromTheDevicesFileElseItsResolverFile) {
    // Separates no configuration, -1, from a configuration without resolvers, 0. The count is
    // taken before the copy is freed.
    auto count = [] {
        dns_config_t* c = dns_configuration_copy();
        int n = c ? c->n_resolver : -1;
        dns_configuration_free(c);
        return n;
    };
    EXPECT_EQ(count(), 0) << "neither file: no resolvers";
    writeText("/tmp/host-resolv.conf", "nameserver 192.0.2.53\nsearch home.example\n");
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kDnsConfigurationNotifyKey, &token), 0u);
    int check = 0;
    // The first check after registering reports a change by itself. It is used up here, so that
    // the next one can be true only because of the load.
    notify::notify_check(token, &check);
    ASSERT_TRUE(loadResolverFile(root::path("/tmp/host-resolv.conf").string()));
    notify::notify_check(token, &check);
    EXPECT_TRUE(check) << "the change is posted";
    EXPECT_TRUE(std::filesystem::exists(root::path(kResolverFile)));
    dns_config_t* c = dns_configuration_copy();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->n_resolver, 1);
    EXPECT_EQ(c->resolver[0]->n_nameserver, 1);
    EXPECT_STREQ(c->resolver[0]->search[0], "home.example");
    // Kept as a plain number because the configuration it comes from is freed on the next line.
    const uint64_t fromFile = c->generation;
    dns_configuration_free(c);

    // A configuration set for the device stands over the resolver file, with a new generation.
    DnsResolverDescription scoped;
    scoped.domain = "vpn.example";
    scoped.nameservers = {"10.8.0.1"};
    scoped.ifIndex = 7;
    // The default list is empty and one scoped resolver is given. Seeing 0 default resolvers
    // afterwards shows that the set configuration replaces the resolver file's server rather than
    // adding to it.
    ASSERT_TRUE(setSimulatedDnsConfiguration(DnsConfigurationDescription{{}, {scoped}}));
    c = dns_configuration_copy();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->n_resolver, 0);
    ASSERT_EQ(c->n_scoped_resolver, 1);
    EXPECT_STREQ(c->scoped_resolver[0]->domain, "vpn.example");
    EXPECT_EQ(c->scoped_resolver[0]->if_index, 7u);
    EXPECT_NE(c->generation, fromFile);
    dns_configuration_free(c);
    // Setting nullopt is a state of its own, not a return to the beginning: the resolver file is
    // still in place, yet the copy is null, whereas with neither file it was a configuration with
    // 0 resolvers.
    ASSERT_TRUE(setSimulatedDnsConfiguration(std::nullopt));
    EXPECT_FALSE(dns_configuration_copy()) << "unavailable";

    // A device file someone broke reads as no configuration, never as a crash.
    writeText("/tmp/net/dns.plist", "not a property list");
    EXPECT_FALSE(dns_configuration_copy());
    EXPECT_FALSE(loadResolverFile(root::path("/tmp/absent").string()));
    notify::notify_cancel(token);
}

TEST_F(DeviceConfigurationTest, ProxySettingsAreTheDevicesFile) {
    // An absent file and a stored nullopt differ: the first gives an empty dictionary, the second,
    // further down, gives no value at all.
    EXPECT_EQ(copySystemProxies(), Value::dictionary({})) << "no file: no proxy";
    auto proxies = Value::dictionary({{kProxiesHTTPEnable, Value::integer(int64_t(1))}, {kProxiesHTTPProxy, Value("proxy.example")}});
    ASSERT_TRUE(setSimulatedSystemProxies(proxies));
    auto text = root::readFile(root::path("/tmp/net/proxies.plist"));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.value().find("proxy.example"), std::string::npos) << "another process reads the same file";
    EXPECT_EQ(copySystemProxies(), proxies);
    ASSERT_TRUE(setSimulatedSystemProxies(std::nullopt));
    EXPECT_FALSE(copySystemProxies());
    // Well-formed, but the root is a string. This reads as unavailable, not as the empty
    // dictionary that the configuration store makes of a wrong root.
    writeText("/tmp/net/proxies.plist", "<plist><string>x</string></plist>");
    EXPECT_FALSE(copySystemProxies());
}

}  // namespace
}  // namespace kestros::net

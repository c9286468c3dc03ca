/*
 * Checks what pvn builds from the dynamic store, kernel events and proxy settings: the interface
 * list with signatures and address hashes, the proxy count, the active interface details and the
 * state description. The fixture fills the store with a few services, and the first query reads
 * them and starts the watches. After that, a change takes effect only once drain() has delivered
 * its notification. Tests that alter the store before their first query therefore need no drain,
 * while later changes do.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kestros/net/DynamicStore.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

namespace {

namespace kernel = kestros::net::kernel;
namespace net = kestros::net;
using kestros::plist::Value;
using namespace kestros::qpc;

// The two key builders differ only in the domain. One service can have an entity under both, as
// S-wifi does for IPv4, and the module then merges the addresses.
std::string stateKey(const char* service, const char* entity) {
    return net::DynamicStoreKeyCreateNetworkServiceEntity(net::kDynamicStoreDomainState, service, entity);
}
std::string setupKey(const char* service, const char* entity) {
    return net::DynamicStoreKeyCreateNetworkServiceEntity(net::kDynamicStoreDomainSetup, service, entity);
}
// Builds the dictionary of one service and family. A null interface or signature leaves that
// property out altogether, which is how the tests make a setup entity without a name or a service
// without a signature. Addresses go in as plain strings, unchecked, so a host name can be passed
// too.
Value entity(const char* interface, std::vector<const char*> addresses, const char* signature = nullptr) {
    std::vector<Value> list;
    for (auto* a : addresses) list.emplace_back(a);
    std::vector<kestros::plist::Entry> e{{net::kPropAddresses, Value::array(std::move(list))}};
    if (interface) e.emplace_back(net::kPropInterfaceName, Value(interface));
    if (signature) e.emplace_back(net::kPropNetworkSignature, Value(signature));
    return Value::dictionary(std::move(e));
}

class PvnStoreTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        meshold_connections_set_handlers([this](const char* reason, int) { changes_.push_back(reason); }, nullptr);
        // Given before any list is built, because the first build reads it; the link quality test
        // later expects the step from 50 to 80.
        kernel::setInterfaceLinkQuality("en0", 50);
        // Wi-Fi dual stack with both signatures; cellular with one service, IPv4 only; a VPN
        // service on an interface with no addresses.
        set(net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4),
            Value::dictionary({{net::kPropServiceOrder,
                                Value::array({Value("S-wifi"), Value("S-cell"), Value("S-vpn"), Value("S-gone")})}}));
        set(stateKey("S-wifi", "IPv4"), entity("en0", {"192.168.4.20", "host.not.numeric"}, "IPv4.Router=192.168.4.1"));
        set(setupKey("S-wifi", "IPv4"), entity(nullptr, {"192.168.4.21"}));
        set(stateKey("S-wifi", "IPv6"), entity("en0", {"fe80::4:20", "2001:db8:4::20"}, "IPv6.Prefix=2001:db8:4::"));
        set(stateKey("S-cell", "IPv4"), entity("pdp_ip0", {"10.64.0.9"}, "IPv4.Cell=Tarnwick"));
        set(stateKey("S-vpn", "IPv4"), entity("utun0", {}));
        set(stateKey("S-gone", "IPv4"), Value::dictionary({}));  // no interface name: left out
    }
    void TearDown() override {
        // The store is shared and keeps its values after the fixture is gone, so every key that
        // went through set() is removed here.
        for (auto& k : keys_) net::DynamicStore::removeValue(k);
        meshold_connections_set_handlers(nullptr, nullptr);
        DeviceTest::TearDown();
    }
    // Use this rather than the store directly, or TearDown will not know the key and the value
    // leaks into the next test.
    void set(const std::string& key, Value v) {
        keys_.push_back(key);
        net::DynamicStore::setValue(key, std::move(v));
    }
    // A store change, seen at a later machine time.
    void change(const std::string& key, Value v) {
        // The time must move before the value is set, so that the change is later than the last
        // build of the list; drain() then delivers the notification.
        clock().advance(std::chrono::milliseconds(1));
        set(key, std::move(v));
        drain();
    }
    // Walks the current list and returns null if no entry has the name. The first call in a test
    // also builds the list and starts its watches. Tests ask again after a change instead of
    // holding the pointer over a rebuild.
    const pvn_interface_entry* record(const char* name) {
        for (auto* r = pvn_get_interface_list(); r; r = r->next)
            if (std::strcmp(r->name, name) == 0) return r;
        return nullptr;
    }
    static std::string text(const qpc_object_t& o) {
        return o && qpc_get_type(o) == QPC_TYPE_STRING ? qpc_string_get_string_ptr(o) : "<none>";
    }
    uint32_t en0() { return interface_index_for_name("en0"); }
    std::vector<std::string> keys_;
    std::vector<std::string> changes_;
};

TEST_F(PvnStoreTest, InterfacesFollowTheServiceOrderWithCombinedSignaturesAndAddressHashes) {
    std::vector<std::string> names;
    for (auto* r = pvn_get_interface_list(); r; r = r->next) names.push_back(r->name);
    // The order is that of the services, not of names or indexes. S-gone is missing as it names no
    // interface, while utun0 is listed although it has no addresses.
    EXPECT_EQ(names, (std::vector<std::string>{"en0", "pdp_ip0", "utun0"}));

    const auto* wifi = record("en0");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->index, en0());
    EXPECT_EQ(wifi->linkQuality, 50);
    ASSERT_EQ(qpc_get_type(wifi->signature), QPC_TYPE_ARRAY) << "two signatures: [IPv4, IPv6]";
    EXPECT_EQ(text(qpc_array_get_value(wifi->signature, 0)), "IPv4.Router=192.168.4.1");
    EXPECT_EQ(text(qpc_array_get_value(wifi->signature, 1)), "IPv6.Prefix=2001:db8:4::");
    EXPECT_NE(wifi->signatureHash, 0u);
    // The hash has to fit in 32 bits, and the check before it rules out 0, which stands for no
    // signature.
    EXPECT_LE(wifi->signatureHash, 0xFFFFFFFFu);
    // S-wifi alone puts two records on en0, one for each family.
    ASSERT_TRUE(wifi->services && wifi->services->next);
    EXPECT_EQ(qpc_array_get_count(wifi->services->addresses), 2u) << "setup first, then state; the name skipped";
    EXPECT_NE(wifi->ipv4Hash, 0u);
    EXPECT_NE(wifi->ipv6Hash, 0u);

    const auto* cell = record("pdp_ip0");
    ASSERT_TRUE(cell);
    EXPECT_EQ(text(cell->signature), "IPv4.Cell=Tarnwick");
    // A family without addresses hashes to 0.
    EXPECT_EQ(cell->ipv6Hash, 0u);
    const auto* vpn = record("utun0");
    ASSERT_TRUE(vpn);
    EXPECT_EQ(vpn->index, 0u) << "no such interface in the kernel";
    EXPECT_EQ(vpn->ipv4Hash + vpn->ipv6Hash, 0u);
    EXPECT_FALSE(vpn->signature);
    EXPECT_EQ(pvn_interface_signature_hash(en0()), wifi->signatureHash);
    EXPECT_EQ(pvn_interface_signature_hash(999), 0u);
    // Of a combined signature the string form gives the first part, here the IPv4 one.
    EXPECT_STREQ(pvn_interface_signature_string(en0()), "IPv4.Router=192.168.4.1");
}

TEST_F(PvnStoreTest, SignaturesByFamilyAndByAddress) {
    const uint32_t cell = interface_index_for_name("pdp_ip0");
    EXPECT_EQ(text(pvn_copy_network_signature_for_family(en0(), PVN_FAMILY_IPV6)), "IPv6.Prefix=2001:db8:4::");
    EXPECT_EQ(text(pvn_copy_network_signature_for_family(cell, PVN_FAMILY_IPV6)), "<none>");
    // A family that is neither IPv4 nor IPv6 gives no signature rather than an error.
    EXPECT_EQ(text(pvn_copy_network_signature_for_family(en0(), 7)), "<none>");

    kernel::sockaddr_storage a;
    ASSERT_TRUE(kernel::numericHostAddress("10.64.0.9", &a));
    // Index 0 searches all interfaces, so the cellular address is found without naming pdp_ip0.
    EXPECT_EQ(text(pvn_copy_network_signature_for_address(0, &a)), "IPv4.Cell=Tarnwick");
    EXPECT_EQ(text(pvn_copy_network_signature_for_address(en0(), &a)), "<none>") << "only that interface is searched";
    ASSERT_TRUE(kernel::numericHostAddress("fe80::4:20", &a));
    // Fills in fields that the stored text address does not carry. If they took part in the
    // comparison, the lookup below would find nothing.
    reinterpret_cast<kernel::sockaddr_in6*>(&a)->sin6_scope_id = 77;
    reinterpret_cast<kernel::sockaddr_in6*>(&a)->sin6_port = 443;
    EXPECT_EQ(text(pvn_copy_network_signature_for_address(en0(), &a)), "IPv6.Prefix=2001:db8:4::")
        << "scope and port are not compared";
}

TEST_F(PvnStoreTest, AServiceOrderThatAppearsAfterTheFirstReadAndEveryOrderChangeAreHeard) {
    const std::string order = net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4);
    // Removed before the first read, so the module has to start watching for an order that does
    // not exist yet.
    net::DynamicStore::removeValue(order);
    EXPECT_FALSE(pvn_get_interface_list()) << "no order yet";
    change(order, Value::dictionary({{net::kPropServiceOrder, Value::array({Value("S-cell")})}}));
    std::vector<std::string> names;
    for (auto* r = pvn_get_interface_list(); r; r = r->next) names.push_back(r->name);
    EXPECT_EQ(names, (std::vector<std::string>{"pdp_ip0"}));
    // Only the order key is written here and no service entity changes, so the new list shows that
    // this key is watched by itself.
    change(order, Value::dictionary({{net::kPropServiceOrder, Value::array({Value("S-wifi")})}}));
    names.clear();
    for (auto* r = pvn_get_interface_list(); r; r = r->next) names.push_back(r->name);
    EXPECT_EQ(names, (std::vector<std::string>{"en0"})) << "a change of the order alone";
}

TEST_F(PvnStoreTest, ThreeSignaturesNestAndServicesWithoutOneArePassedOver) {
    // All three services in the new order are on en0. S-bare comes first and has no signature, and
    // the last two have one. The store is altered before the first read, so nothing has to be
    // drained.
    const std::string order = net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4);
    set(order, Value::dictionary({{net::kPropServiceOrder, Value::array({Value("S-bare"), Value("S-wifi"), Value("S-wifi2")})}}));
    set(stateKey("S-bare", "IPv4"), entity("en0", {"192.168.4.99"}));
    set(stateKey("S-wifi2", "IPv4"), entity("en0", {"192.168.4.99"}, "IPv4.Second=7"));
    const auto* wifi = record("en0");
    ASSERT_TRUE(wifi);
    ASSERT_EQ(qpc_get_type(wifi->signature), QPC_TYPE_ARRAY);
    // Signatures are folded in service order, two at a time: S-wifi gives [IPv4, IPv6], and adding
    // S-wifi2 wraps that result as [[IPv4, IPv6], second]. The array therefore never has three
    // entries side by side.
    ASSERT_EQ(qpc_array_get_count(wifi->signature), 2u) << "[[IPv4, IPv6], second]";
    qpc_object_t inner = qpc_array_get_value(wifi->signature, 0);
    ASSERT_EQ(qpc_get_type(inner), QPC_TYPE_ARRAY);
    EXPECT_EQ(text(qpc_array_get_value(inner, 0)), "IPv4.Router=192.168.4.1");
    EXPECT_EQ(text(qpc_array_get_value(inner, 1)), "IPv6.Prefix=2001:db8:4::");
    EXPECT_EQ(text(qpc_array_get_value(wifi->signature, 1)), "IPv4.Second=7");

    EXPECT_EQ(text(pvn_copy_network_signature_for_family(en0(), PVN_FAMILY_IPV4)), "IPv4.Router=192.168.4.1")
        << "the first service, without a signature, is passed over";
    kernel::sockaddr_storage a;
    ASSERT_TRUE(kernel::numericHostAddress("192.168.4.99", &a));
    // S-bare and S-wifi2 both hold 192.168.4.99. The search meets S-bare first, finds no signature
    // there and goes on to S-wifi2 instead of answering none.
    EXPECT_EQ(text(pvn_copy_network_signature_for_address(en0(), &a)), "IPv4.Second=7");
}

TEST_F(PvnStoreTest, TheListIsKeptUntilAChangeIsHeardAndLinkQualitySetUpFailuresAreLogged) {
    // Set before the first read, which also starts the link quality watch. That set-up fails and
    // is logged, yet the list is still returned.
    kernel::setIoctlFailure(kernel::kSIOCSKEVFILT, EINVAL);
    const pvn_interface_entry* first = pvn_get_interface_list();
    ASSERT_TRUE(first);
    EXPECT_TRUE(logs().contains("pvn_lqm_init ioctl(SIOCSKEVFILT) failed: [22]"));
    // Does the steps of change() by hand but leaves out the drain, so that the state between the
    // write and its notification can be seen.
    clock().advance(std::chrono::milliseconds(1));
    set(stateKey("S-cell", "IPv4"), entity("pdp_ip0", {"10.64.0.10"}, "IPv4.Cell=Ostervale"));
    EXPECT_EQ(pvn_get_interface_list(), first) << "the change is not heard yet";
    EXPECT_EQ(text(record("pdp_ip0")->signature), "IPv4.Cell=Tarnwick");
    drain();
    EXPECT_EQ(text(record("pdp_ip0")->signature), "IPv4.Cell=Ostervale");
}

TEST_F(PvnStoreTest, TheStoreConnectionIsMadeOnceAndStartsTheGeneration) {
    net::DynamicStore* store = pvn_get_dynamic_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(pvn_get_dynamic_store(), store);
    // The generation is already non-zero without any store change or drain.
    EXPECT_NE(pvn_get_generation(), 0u) << "the first callback runs when the connection is made";
}

TEST_F(PvnStoreTest, NoEventSocketForLinkQualityIsLogged) {
    // Without a socket no link quality events can arrive, but the interface list must still be
    // built.
    kernel::setSocketsAvailable(false);
    ASSERT_TRUE(pvn_get_interface_list());
    EXPECT_TRUE(logs().contains("pvn_lqm_init Failed to create kerenl event socket"));
}

TEST_F(PvnStoreTest, AStoreChangeRebuildsTheList) {
    ASSERT_TRUE(record("pdp_ip0"));
    change(stateKey("S-cell", "IPv4"), entity("pdp_ip0", {"10.64.0.10"}, "IPv4.Cell=Ostervale"));
    EXPECT_EQ(text(record("pdp_ip0")->signature), "IPv4.Cell=Ostervale");
}

TEST_F(PvnStoreTest, LinkQualityEventsUpdateKnownInterfacesOnly) {
    ASSERT_TRUE(record("en0"));  // starts the watcher
    // The messages looked for below are logged under this level; the last line of the test sets it
    // to 6.
    trelvo_log_set_level(7, false);
    // Sends a link quality event with the given payload; vendor, class, subclass and code stay the
    // same, so the cases differ only in their data.
    auto inject = [](const std::vector<uint8_t>& data) {
        kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassDataLink,
                            kernel::kEventLinkQualityMetricChanged, data);
    };
    // The event carries the name and the unit apart; "en" and 0 together mean en0.
    inject(kernel::linkQualityEventData("en", 0, 80));
    drain();
    EXPECT_EQ(record("en0")->linkQuality, 80);
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(logs().contains("pvn_lqm_handle_event en0 link quality metric changed: 50 -> 80"));
    // None of these three events may make connections re-evaluate, so the number of changes stays
    // at 1 after the drain.
    inject(kernel::linkQualityEventData("en", 0, 80));  // unchanged
    inject(kernel::linkQualityEventData("en", 7, 10));  // not in the list
    inject({1, 2, 3});                                  // undersized
    drain();
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(logs().contains("pvn_lqm_handle_event Received undersize KEV_DL_LINK_QUALITY_METRIC_CHANGED from kernel"));
    // A delegate change makes connections re-evaluate even with an empty payload, which brings the
    // number to 2.
    kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassDataLink,
                        kernel::kEventInterfaceDelegateChanged, {});
    drain();
    EXPECT_EQ(changes_.size(), 2u);
    // The 300 bytes here and the 24 that precede them in the message make the 324 of the log line,
    // more than the 256 the reader has room for.
    kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassDataLink,
                        kernel::kEventLinkQualityMetricChanged, std::vector<uint8_t>(300, 0));
    drain();
    EXPECT_TRUE(logs().contains("pvn_lqm_handle_event buffer too small (256 vs 324) for event code 20"));
    trelvo_log_set_level(6, false);
}

TEST_F(PvnStoreTest, ProxyCountIsPublishedAndTheHandlerHearsOnlyChangesToAndFromZero) {
    int calls = 0, updates = 0;
    pvn_set_proxies_changed_handler([&] { ++calls; });
    // Every other change goes to the second handler, so that each reaches exactly one.
    pvn_set_proxies_updated_handler([&] { ++updates; });
    // Switches on the first kinds of proxy and adds that many scoped interfaces with HTTP on. Each
    // result also carries entries that must not count: FTP set to 0, Gopher as a string, and a
    // scoped value that is no dictionary. With kinds 1 and scoped 2 the count is 3.
    auto proxies = [](int kinds, int scoped) {
        std::vector<kestros::plist::Entry> e;
        const char* keys[] = {net::kProxiesHTTPEnable, net::kProxiesHTTPSEnable, net::kProxiesSOCKSEnable};
        for (int i = 0; i < kinds; ++i) e.emplace_back(keys[i], Value(1));
        e.emplace_back(net::kProxiesFTPEnable, Value(0));
        e.emplace_back(net::kProxiesGopherEnable, Value("1"));  // not a number: off
        std::vector<kestros::plist::Entry> s;
        for (int i = 0; i < scoped; ++i)
            s.emplace_back("utun" + std::to_string(i), Value::dictionary({{net::kProxiesHTTPEnable, Value(1)}}));
        s.emplace_back("bad", Value(3));
        e.emplace_back(net::kProxiesScoped, Value::dictionary(std::move(s)));
        return Value::dictionary(std::move(e));
    };
    int token = -1;
    // Registered before the first count, so that the token can read each state published
    // afterwards.
    ASSERT_EQ(kestros::notify::notify_register_check(PVN_PROXY_COUNT_NOTIFICATION, &token), 0u);
    auto published = [&] {
        // Starts at 99 so that a read that fails is not mistaken for a published 0.
        uint64_t v = 99;
        kestros::notify::notify_get_state(token, &v);
        return v;
    };
    ASSERT_TRUE(pvn_get_proxies());
    EXPECT_EQ(calls, 1) << "the first count, 0";
    // Starting from 0, the count 2 calls the first handler. Going from 2 to 3 stays above zero and
    // calls the second. Back to 0 calls the first again, and 0 after 0 once more the second. The
    // columns calls and updates are running totals, so exactly one of them grows in each step.
    struct Step {
        int kinds, scoped;
        int count, calls, updates;
    } steps[] = {{1, 1, 2, 2, 0}, {1, 2, 3, 2, 1}, {0, 0, 0, 3, 1}, {0, 0, 0, 3, 2}};
    for (auto& step : steps) {
        net::setSimulatedSystemProxies(proxies(step.kinds, step.scoped));
        drain();
        EXPECT_EQ(pvn_get_proxy_count(), step.count);
        EXPECT_EQ(published(), uint64_t(step.count));
        EXPECT_EQ(calls, step.calls) << step.count;
        EXPECT_EQ(updates, step.updates) << step.count;
    }
    EXPECT_TRUE(logs().contains("pvn_scoped_proxy_dict_applier Invalid scoped proxy value"));
    int check = 0;
    // This check only clears what the earlier steps posted, so that the next one reports just what
    // happens in between.
    kestros::notify::notify_check(token, &check);
    net::setSimulatedSystemProxies(proxies(0, 0));
    drain();
    kestros::notify::notify_check(token, &check);
    EXPECT_EQ(check, 0) << "the same count again posts nothing";

    auto settings = qpc_dictionary_create();
    // With proxies switched off by the settings, the module still counts 2 for itself but
    // publishes 0 to others.
    qpc_dictionary_set_bool(settings, "tcp_connect_use_proxies", false);
    meshold_settings_changed(settings, 42);
    net::setSimulatedSystemProxies(proxies(2, 0));
    drain();
    EXPECT_EQ(pvn_get_proxy_count(), 2);
    EXPECT_EQ(published(), 0u) << "proxies are not to be used";
}

TEST_F(PvnStoreTest, TheProxyCountTakesEveryKindSupplementalDictionaryAndService) {
    // The first read starts the watch; without it the settings of the cases below would go
    // unheard.
    ASSERT_TRUE(pvn_get_proxies());
    const Value on(1);
    // The supplemental case adds 2 kinds and 1 kind and ignores the string, which makes 3.
    // Services count by entry, whatever the value, so an empty dictionary and a 0 give 2. The last
    // case adds 1 for FTP, 1 supplemental kind and 1 service.
    struct Case {
        const char* what;
        Value settings;
        int count;
    } cases[] = {
        {"automatic configuration and discovery",
         Value::dictionary({{net::kProxiesProxyAutoConfigEnable, on}, {net::kProxiesProxyAutoDiscoveryEnable, on},
                            {net::kProxiesRTSPEnable, Value(0)}}),
         2},
        {"the kinds of each supplemental dictionary",
         Value::dictionary({{net::kProxiesSupplemental,
                             Value::array({Value::dictionary({{net::kProxiesHTTPEnable, on}, {net::kProxiesHTTPSEnable, on}}),
                                           Value::dictionary({{net::kProxiesSOCKSEnable, on}}), Value("not a dictionary")})}}),
         3},
        {"one for each service", Value::dictionary({{net::kProxiesServices, Value::dictionary({{"A", Value::dictionary({})}, {"B", Value(0)}})}}), 2},
        {"all of them", Value::dictionary({{net::kProxiesFTPEnable, on},
                                           {net::kProxiesSupplemental, Value::array({Value::dictionary({{net::kProxiesHTTPEnable, on}})})},
                                           {net::kProxiesServices, Value::dictionary({{"A", Value::dictionary({})}})}}),
         3},
    };
    for (auto& c : cases) {
        clock().advance(std::chrono::milliseconds(1));
        net::setSimulatedSystemProxies(c.settings);
        drain();
        EXPECT_EQ(pvn_get_proxy_count(), c.count) << c.what;
    }
    // Settings that cannot be read leave the count as it was.
    net::setSimulatedSystemProxies(std::nullopt);
    drain();
    // The 3 is still that of the last case: the failed read is logged and does not reset the count
    // to 0.
    EXPECT_EQ(pvn_get_proxy_count(), 3);
    EXPECT_TRUE(logs().contains("pvn_handle_proxy_changed Invalid network proxies"));
}

TEST_F(PvnStoreTest, MatchingProxiesNameTheInterfaceWhenItIsKnown) {
    net::setSimulatedSystemProxies(Value::dictionary(
        {{net::kProxiesScoped, Value::dictionary({{"en0", Value::dictionary({{net::kProxiesHTTPSEnable, Value(1)}})}})}}));
    auto matched = pvn_copy_matching_proxies(nullptr, "mail.example", en0(), nullptr);
    ASSERT_TRUE(matched);
    EXPECT_EQ((*matched)[size_t(0)].getString(net::kProxyType), "HTTPS");
    // An index without a name cannot select scoped settings. The lookup is then made without an
    // interface, and as nothing is switched on outside the en0 scope, the result is "None" and not
    // a null list.
    matched = pvn_copy_matching_proxies(nullptr, "mail.example", 999, nullptr);
    ASSERT_TRUE(matched);
    EXPECT_EQ((*matched)[size_t(0)].getString(net::kProxyType), "None");
    EXPECT_TRUE(logs().contains("pvn_copy_matching_proxies interface index 999 specified but interface name is not found"));

    // An app's identifier picks its own settings.
    net::setSimulatedSystemProxies(Value::dictionary(
        {{net::kProxiesServices,
          Value::dictionary({{"0A0B0C0D-0102-0304-0506-A7A8A9AAABAC", Value::dictionary({{net::kProxiesSOCKSEnable, Value(1)}})}})}}));
    drain();
    // These 16 bytes, written as UUID text, are the key under the services above, which is how the
    // app's own settings are found.
    const uint8_t app[16] = {0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4, 5, 6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};
    matched = pvn_copy_matching_proxies(nullptr, "mail.example", 0, qpc_uuid_create(app));
    ASSERT_TRUE(matched);
    EXPECT_EQ((*matched)[size_t(0)].getString(net::kProxyType), "SOCKS");
    // The same text as a string object is not converted, so the general settings apply, and they
    // switch nothing on.
    matched = pvn_copy_matching_proxies(nullptr, "mail.example", 0, qpc_string_create("0A0B0C0D-0102-0304-0506-A7A8A9AAABAC"));
    ASSERT_TRUE(matched);
    EXPECT_EQ((*matched)[size_t(0)].getString(net::kProxyType), "None") << "only a UUID object names an app";
}

TEST_F(PvnStoreTest, ActiveInterfaceDetailsCarryTheAddressHashesOfEachActiveFamily) {
    net::NetworkInformationState::setSimulated({{"en0"}, {"pdp_ip0"}, {"ghost9"}}, {{"en0"}});
    auto list = pvn_copy_active_interface_details_list_from_network_state();
    // en0 is active in both families but gets a single entry, so it and pdp_ip0 make 2; ghost9 has
    // no index.
    ASSERT_EQ(qpc_array_get_count(list), 2u) << "an interface without index is skipped";
    auto wifi = qpc_array_get_value(list, 0);
    EXPECT_EQ(qpc_dictionary_get_int64(wifi, "ifindex"), int64_t(en0()));
    // The hashes must equal those of the interface list, as both describe the same addresses.
    EXPECT_EQ(qpc_dictionary_get_uint64(wifi, "ifindex_ipv4_hash"), record("en0")->ipv4Hash);
    EXPECT_EQ(qpc_dictionary_get_uint64(wifi, "ifindex_ipv6_hash"), record("en0")->ipv6Hash);
    auto cell = qpc_array_get_value(list, 1);
    // For a family that is not active the key is left out, rather than set to 0.
    EXPECT_FALSE(qpc_dictionary_get_value(cell, "ifindex_ipv6_hash"));
    EXPECT_TRUE(logs().contains("invalid interface index"));
}

TEST_F(PvnStoreTest, StateDescriptionListsInterfacesNetworkInformationResolversAndProxies) {
    net::NetworkInformationState::setSimulated({{"en0", false, 0, 0}}, {});
    net::DnsResolverDescription r;
    r.domain = "corp.example";
    r.nameservers = {"10.0.0.53"};
    r.search = {"corp.example"};
    r.sortaddr = {{{10, 0, 0, 0}, {255, 0, 0, 0}}};
    // The resolver stays in the first list in spite of its interface index, so it counts under
    // n_resolver and the scoped number is 0.
    r.ifIndex = 3;
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{{r}, {}});
    // The caller owns the returned text and releases it with free(), so it is copied into a
    // std::string first.
    char* description = pvn_copy_state_description();
    ASSERT_TRUE(description);
    const std::string text = description;
    std::free(description);
    // Each piece is searched for by itself, so the order of the sections is not checked, except
    // within a piece that spans lines. Generation 0 is described as "since 1", and a service
    // without a signature, such as S-vpn, prints "<NULL>".
    for (const char* line : {"-- Interfaces --\n", " - en0 (IPv4 hash=", "LQM=50)\n", ", expensive, cellular)\n",
                             "    S-wifi, Signature: \"IPv4.Router=192.168.4.1\"\n", "      Address: 192.168.4.21",
                             "Signature: \"<NULL>\"\n", "nwi ipv4 interfaces:\n    en0: IPv4 since 1\n",
                             "nwi ipv6 interfaces:\n", "n_resolver: 1\nresolver[0]\n  domain: corp.example\n",
                             "    nameserver[0]: 10.0.0.53", "    search[0]: corp.example\n",
                             "    sort[0]: {10.0.0.0, 255.0.0.0}\n", "  options: NULL\n", "  if_index: 3\n",
                             "n_scoped_resolver: 0\n", "-- Proxies --"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace

/*
 * Drives the simulated network state and checks two things about each part: what a reader copies,
 * and whether the matching notification is posted. Most tests register a token first, change the
 * state, then ask whether the token fired. Store changes arrive through a callback on a dispatch
 * queue instead, so that test drains before it looks. The state is set through static or shared
 * entry points, not through objects the fixture owns.
 */
#include <gtest/gtest.h>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

using namespace kestros::notify;

class NetworkStateTest : public testing::DeviceTest {
protected:
    // Tells whether the name was posted since the last check of this token. Checking uses the
    // report up, so a second call with no post between gives false, and several posts before one
    // call count as one.
    bool posted(int token) {
        int check = 0;
        EXPECT_EQ(notify_check(token, &check), 0u);
        return check != 0;
    }
    // Must be called before the change under test. The report used up here would otherwise make
    // the first expectation of a post pass even if nothing had been posted.
    int watch(const char* name) {
        int token = -1;
        EXPECT_EQ(notify_register_check(name, &token), 0u);
        posted(token);  // the first check always reports
        return token;
    }
};

TEST_F(NetworkStateTest, NetworkInformationEntriesCarryTheirFamiliesAndTheChangeIsPosted) {
    int token = watch(kNetworkInformationNotifyKey);
    // The first list holds the IPv4 entries and the second the IPv6 ones. An entry's family flag
    // comes from its list: en0 is given flags 0 and stands in both, so it ends with IPv4 | IPv6,
    // while utun2 keeps the DNS flag it was given.
    NetworkInformationState::setSimulated({{"en0", false, 0, 7}, {"pdp_ip0"}},
                                          {{"en0"}, {"utun2", false, kNetworkInformationIPv6 | kNetworkInformationDNS}});
    EXPECT_TRUE(posted(token));
    auto state = NetworkInformationState::copy();
    EXPECT_EQ(state->interfaceNamed("en0")->flags, kNetworkInformationIPv4 | kNetworkInformationIPv6);
    // The 7 comes from the IPv4 entry; the IPv6 entry for en0, which names no generation, does not
    // reset it.
    EXPECT_EQ(state->interfaceNamed("en0")->generation, 7u);
    EXPECT_EQ(state->interfaceNamed("pdp_ip0")->flags, kNetworkInformationIPv4);
    EXPECT_EQ(state->interfaceNamed("utun2")->flags, kNetworkInformationIPv6 | kNetworkInformationDNS);
    EXPECT_EQ(state->interfaceNamed("lo0"), nullptr);
    // An interface in both lists is named once, at its first place: en0 and pdp_ip0 from the first
    // list, then utun2.
    EXPECT_EQ(state->interfaceNames(), (std::vector<std::string>{"en0", "pdp_ip0", "utun2"}));
}

TEST_F(NetworkStateTest, AnUnavailableStateCopiesAsNoneUntilItIsBack) {
    int token = watch(kNetworkInformationNotifyKey);
    NetworkInformationState::setSimulated({{"en0"}}, {});
    EXPECT_TRUE(posted(token));
    NetworkInformationState::setSimulatedUnavailable(true);
    EXPECT_TRUE(posted(token));
    EXPECT_EQ(NetworkInformationState::copy(), nullptr);
    // Setting the value it already has is no change, so nothing is posted. The check just before
    // has used up the earlier post, or this one would still see it.
    NetworkInformationState::setSimulatedUnavailable(true);
    EXPECT_FALSE(posted(token)) << "no change";
    NetworkInformationState::setSimulatedUnavailable(false);
    EXPECT_TRUE(posted(token));
    auto state = NetworkInformationState::copy();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->interfaceNames(), (std::vector<std::string>{"en0"})) << "the set state is kept";
}

TEST_F(NetworkStateTest, InterfaceAndRouteChangesArePosted) {
    int change = watch(kNetworkChangeNotifyKey);
    int nwi = watch(kNetworkInformationNotifyKey);
    auto& network = SimulatedNetwork::shared();
    ASSERT_TRUE(network.addInterface("utun3", kInterfaceUp).ok());
    EXPECT_TRUE(posted(change));
    // An interface that is merely added does not alter the network information; the default route
    // set next posts both names.
    EXPECT_FALSE(posted(nwi));
    ASSERT_TRUE(network.setDefaultRouteInterface(AddressFamily::IPv4, "en0").ok());
    EXPECT_TRUE(posted(change));
    EXPECT_TRUE(posted(nwi));
    network.removeInterface("nothere9");
    EXPECT_FALSE(posted(change)) << "nothing removed";
    network.removeInterface("utun3");
    EXPECT_TRUE(posted(change));
}

TEST_F(NetworkStateTest, DnsCopiesAreSnapshotsAndAChangeIsPosted) {
    int token = watch(dns_configuration_notify_key());
    DnsResolverDescription scoped;
    scoped.domain = "corp.example";
    // The entry that is not an address is dropped when the configuration is copied, so three names
    // give n_nameserver 2: one IPv4 address, then one IPv6.
    scoped.nameservers = {"10.9.0.1", "not numeric", "fd00::53"};
    scoped.ifIndex = 4;
    scoped.sortaddr = {{{10, 0, 0, 0}, {255, 0, 0, 0}}};
    DnsResolverDescription fallback;
    fallback.options = "mdns";
    fallback.searchOrder = 3;
    setSimulatedDnsConfiguration(DnsConfigurationDescription{{fallback}, {scoped}});
    EXPECT_TRUE(posted(token));

    dns_config_t* config = dns_configuration_copy();
    ASSERT_NE(config, nullptr);
    // Replaces the configuration while the copy is still held. The checks below still find one
    // resolver of each kind, which shows that the copy does not follow later changes.
    setSimulatedDnsConfiguration(DnsConfigurationDescription{});
    ASSERT_EQ(config->n_resolver, 1);
    // A string left unset in the description is a null pointer in the copy, not an empty string.
    EXPECT_EQ(config->resolver[0]->domain, nullptr);
    EXPECT_STREQ(config->resolver[0]->options, "mdns");
    EXPECT_EQ(config->resolver[0]->search_order, 3u);
    EXPECT_EQ(config->resolver[0]->n_nameserver, 0);
    ASSERT_EQ(config->n_scoped_resolver, 1);
    const dns_resolver_t* r = config->scoped_resolver[0];
    EXPECT_STREQ(r->domain, "corp.example");
    ASSERT_EQ(r->n_nameserver, 2);
    EXPECT_EQ(r->nameserver[0]->sa_family, kernel::kFamilyInet);
    EXPECT_EQ(r->nameserver[1]->sa_family, kernel::kFamilyInet6);
    EXPECT_EQ(r->if_index, 4u);
    ASSERT_EQ(r->n_sortaddr, 1);
    EXPECT_EQ(r->sortaddr[0]->mask[0], 255);
    // The caller owns the copy and frees it. This has to follow the last use of r, which points
    // into it.
    dns_configuration_free(config);

    // With no configuration at all the copy is null, so callers must test it before reading
    // resolver counts.
    setSimulatedDnsConfiguration(std::nullopt);
    EXPECT_EQ(dns_configuration_copy(), nullptr);
}

TEST_F(NetworkStateTest, StorePatternsSelectKeysToCopyAndToWatch) {
    // Matches the IPv4 or IPv6 entity of any service in the state domain: the key for S1 with IPv4
    // fits, the one for S1 with DNS does not.
    const std::string pattern =
        DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, kDynamicStoreAnyRegex, "IPv[46]");
    const std::string v4 = DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, "S1", kEntityIPv4);
    const std::string other = DynamicStoreKeyCreateNetworkServiceEntity(kDynamicStoreDomainState, "S1", "DNS");
    std::vector<std::string> changed;
    auto store = DynamicStore::create("meshold.1", [&](DynamicStore&, const std::vector<std::string>& keys) {
        changed.insert(changed.end(), keys.begin(), keys.end());
    });
    // A pattern that does not compile as a regular expression is refused, and the store still
    // accepts a good one afterwards.
    EXPECT_FALSE(store->setNotificationKeys({}, {"(unclosed"}));
    ASSERT_TRUE(store->setNotificationKeys({}, {pattern}));
    store->setDispatchQueue(dispatch::Queue::createSerial("store.patterns"));
    DynamicStore::setValue(v4, plist::Value::dictionary({{kPropInterfaceName, plist::Value("en0")}}));
    DynamicStore::setValue(other, plist::Value::dictionary({}));
    // The callback runs on the store's queue, so changed may be read only once that queue has run
    // dry.
    drain();
    EXPECT_EQ(changed, std::vector<std::string>{v4});
    auto all = store->copyMultiple({}, {pattern});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[v4].getString(kPropInterfaceName), "en0");
    DynamicStore::removeValue(v4);
    DynamicStore::removeValue(other);
    // The removal of v4 fits the watched pattern too. Draining lets any callback for it finish
    // while changed, which it captures by reference, still exists.
    drain();
}

TEST_F(NetworkStateTest, MatchingProxiesFollowTheInterfaceAndTheExceptions) {
    int token = watch(kProxiesNotifyKey);
    // Holds three layers: general settings with HTTPS on, settings for utun3 with SOCKS on, and
    // settings by app UUID. The second UUID maps to a number on purpose, to test an entry that is
    // no dictionary.
    auto proxies = plist::Value::dictionary({
        {kProxiesHTTPSEnable, plist::Value(1)},
        {kProxiesHTTPSProxy, plist::Value("proxy.lanmere.test")},
        {kProxiesHTTPSPort, plist::Value(8443)},
        {kProxiesExceptionsList, plist::Value::array({plist::Value("*.local.test")})},
        {kProxiesScoped, plist::Value::dictionary({{"utun3", plist::Value::dictionary({{kProxiesSOCKSEnable, plist::Value(1)}})}})},
        {kProxiesServices, plist::Value::dictionary({{"5A1E0C2B-0000-4000-8000-00000000000A",
                                                      plist::Value::dictionary({{kProxiesHTTPEnable, plist::Value(1)}})},
                                                     {"5A1E0C2B-0000-4000-8000-00000000000B", plist::Value(1)}})},
    });
    setSimulatedSystemProxies(proxies);
    EXPECT_TRUE(posted(token));
    ASSERT_TRUE(copySystemProxies());
    // One lookup and the type its first result must have. The app's entry wins over the
    // interface's, and that over the general settings: mail.example on en0 finds nothing scoped
    // and gets HTTPS. The exception *.local.test turns printer.local.test into None. The
    // lower-case UUID finds its upper-case key, so letter case does not matter.
    struct Case {
        const char* server;
        const char* interface;
        const char* type;
        const char* uuid = nullptr;
    } cases[] = {
        {"mail.example", nullptr, "HTTPS"},
        {"printer.local.test", nullptr, "None"},
        {"mail.example", "utun3", "SOCKS"},
        {"mail.example", "en0", "HTTPS"},
        {"mail.example", "utun3", "HTTP", "5a1e0c2b-0000-4000-8000-00000000000a"},  // the app's own, over the interface's
        {"mail.example", nullptr, "HTTPS", "5A1E0C2B-0000-4000-8000-00000000000B"},  // not a dictionary: the settings
        {"mail.example", "utun3", "SOCKS", "5A1E0C2B-0000-4000-8000-00000000000C"},  // no such app
    };
    for (auto& c : cases) {
        std::vector<plist::Entry> options{{kProxiesOptionServer, plist::Value(c.server)}};
        // A null interface or UUID leaves the option out altogether instead of passing an empty
        // value.
        if (c.interface) options.emplace_back(kProxiesOptionInterface, plist::Value(c.interface));
        if (c.uuid) options.emplace_back(kProxiesOptionUUID, plist::Value(c.uuid));
        auto matched = copyMatchingProxies(*copySystemProxies(), plist::Value::dictionary(std::move(options)));
        // Going without a proxy is itself an entry, of type None, so the list must never be empty.
        ASSERT_TRUE(matched && matched->size() >= 1) << c.server;
        EXPECT_EQ((*matched)[size_t(0)].getString(kProxyType), c.type) << c.server << " " << (c.interface ? c.interface : "");
    }
    // Settings that are not a dictionary give no list at all, unlike the None entry above.
    EXPECT_FALSE(copyMatchingProxies(plist::Value("x"), plist::Value::dictionary({})));
}

}  // namespace
}  // namespace kestros::net

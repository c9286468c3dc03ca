/*
 * Checks what the manager does for others with the list it has built: resolvers put on interfaces
 * and paths, NAT64 state, persistent guidance, and the choice of interfaces by type, agent and
 * parameters. The tests set attributes, ranks or resolvers first, let a rebuild take them in, and
 * only then ask. Handles are fetched again by name after a rebuild, because a rebuild that changes
 * an interface gives it a new object. The matching functions are static and follow an interface's
 * delegates for some conditions but not for others.
 */
#include <gtest/gtest.h>

#include "InterfaceManagerTestSupport.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"

namespace {

namespace net = kestros::net;
using Names = std::vector<std::string>;

class InterfaceServicesTest : public InterfaceManagerTest {
protected:
    void SetUp() override {
        InterfaceManagerTest::SetUp();
        // Some tests never ask for the manager themselves, for example the one that goes through
        // nw_path_evaluate_with_helpers(), so it has to exist before the body runs.
        manager();
    }
    // Sets both lists at once: a call that names only one empties the other, and dns({}) takes all
    // resolvers away.
    static void dns(std::vector<net::DnsResolverDescription> resolvers, std::vector<net::DnsResolverDescription> scoped = {}) {
        net::DnsConfigurationDescription d;
        d.resolvers = std::move(resolvers);
        d.scopedResolvers = std::move(scoped);
        net::setSimulatedDnsConfiguration(d);
    }
    static net::DnsResolverDescription resolver(std::optional<std::string> domain, std::vector<std::string> servers,
                                                uint32_t ifIndex = 0, std::vector<std::string> search = {}) {
        net::DnsResolverDescription r;
        r.domain = std::move(domain);
        r.nameservers = std::move(servers);
        r.ifIndex = ifIndex;
        r.search = std::move(search);
        return r;
    }
    static net::nw_path_t hostPath(const char* host, uint32_t interfaceIndex = 0, uint32_t scoped = 0) {
        auto path = net::nw_path_create(net::nw_parameters_create());
        path->endpoint = net::nw_endpoint_create_host(host, 443);
        path->interfaceIndex = interfaceIndex;
        path->scopedInterfaceIndex = scoped;
        return path;
    }
    static std::vector<std::string> hosts(const std::optional<std::vector<std::shared_ptr<net::NWAddressEndpoint>>>& list) {
        std::vector<std::string> out;
        if (list)
            for (const auto& e : *list) out.push_back(e->hostname());
        return out;
    }
    std::shared_ptr<net::NWInterface> named(const char* name) {
        return manager()->getNetworkInterfaceFromName(std::string(name));
    }
};

TEST_F(InterfaceServicesTest, ScopedResolverDecoratesItsInterfaceAndLeavesWhenGone) {
    const uint32_t en0 = indexOf("en0");
    dns({}, {resolver(std::nullopt, {"10.0.0.53", "fe80::1"}, en0, {"home.example", "lab.example"})});
    settle();
    EXPECT_EQ(hosts(named("en0")->scopedDNSNameServers()), (Names{"10.0.0.53", "fe80::1"}));
    EXPECT_EQ(named("en0")->scopedDNSSearchDomains(), (std::optional<Names>{{"home.example", "lab.example"}}));
    EXPECT_FALSE(named("pdp_ip0")->scopedDNSNameServers());
    // The configuration is still there but lists no resolver, so the rebuild has to take the
    // servers and search domains off en0 again, not leave the last ones.
    dns({});
    settle();
    EXPECT_FALSE(named("en0")->scopedDNSNameServers());
    EXPECT_FALSE(named("en0")->scopedDNSSearchDomains());
}

TEST_F(InterfaceServicesTest, PathHostsGetTheServersOfTheResolverOfTheirDomainOnLabelBoundaries) {
    dns({resolver(std::nullopt, {"10.0.0.53"}), resolver(std::string("corp.example"), {"10.1.0.53", "10.1.0.54"}),
         resolver(std::string("empty.example"), {})});
    settle();
    // The set field tells whether a resolver was applied at all, servers what it gave. For
    // x.corp.example the suffix corp.example follows a dot and matches; in xcorp.example the same
    // suffix follows an x, so it does not.
    struct Case {
        const char* host;
        uint32_t scoped;
        bool set;
        Names servers;
    } cases[] = {
        {"corp.example", 0, true, {"10.1.0.53", "10.1.0.54"}},
        {"x.corp.example", 0, true, {"10.1.0.53", "10.1.0.54"}},
        {"xcorp.example", 0, false, {}},
        {"a.empty.example", 0, true, {}},  // a resolver without servers clears the path's
        {"other.example", 0, false, {}},   // the default resolver is never used for paths
        {"x.corp.example", 4, false, {}},  // a scoped path is left alone
    };
    for (const auto& c : cases) {
        auto path = hostPath(c.host, 0, c.scoped);
        net::nw_path_evaluate_with_helpers(path);
        EXPECT_EQ(path->dnsServersSet, c.set) << c.host;
        EXPECT_EQ(hosts(path->dnsServers), c.servers) << c.host;
    }
}

TEST_F(InterfaceServicesTest, UnscopedPathsGetTheNAT64State) {
    net::InterfaceAttributes a;
    a.type = net::kNWInterfaceTypeWiFi;
    a.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(indexOf("en0"), a);
    settle();
    // Rebuilds whether or not settle() had anything queued, so the new attributes are in the list
    // before a path is filled.
    manager()->notifyNetworkChangeWithCoalescing(false);
    auto unscoped = hostPath("a.example");
    manager()->setDNSServersInPath(unscoped);
    // The state has one bit per interface index: index 3 would give 8. The 1 is 64 bits wide so
    // that an index above 31 can still be shifted.
    EXPECT_EQ(unscoped->nat64Ifstate, uint64_t{1} << indexOf("en0"));
    auto bound = hostPath("a.example", indexOf("en0"));
    manager()->setDNSServersInPath(bound);
    EXPECT_EQ(bound->nat64Ifstate, 0u);
    // Being eligible is not enough: the same interface counts only after rank() has put it in the
    // state.
    EXPECT_FALSE(manager()->isAnyInterfaceEligibleForZigmor46()) << "en0 is not ranked";
    rank({"en0"});
    settle();
    EXPECT_TRUE(manager()->isAnyInterfaceEligibleForZigmor46());
}

TEST_F(InterfaceServicesTest, PersistentGuidanceStatesAndTheMarkInTheNextRebuild) {
    auto m = manager();
    const uint32_t en0 = indexOf("en0");
    // The steps build on each other, each starting in the state the last one left. Override acts
    // in state 1, which an unknown index brings about: 999 gives state 1 with index 0, then
    // override gives 3, while in states 0 and 2 it changes nothing. Withdrawing guidance from
    // state 2 goes back to 0 but keeps en0's index.
    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
        uint32_t index;
        const char* text;
    } steps[] = {
        {"override without a bad state", [&] { m->overridePersistentInterface(); }, 0, 0, "No guidance\n"},
        {"unknown index", [&] { m->setPersistentInterface(999); }, 1, 0, "No good interface\n"},
        {"override", [&] { m->overridePersistentInterface(); }, 3, 0, "Override\n"},
        {"known index", [&] { m->setPersistentInterface(en0); }, 2, en0, "en0\n"},
        {"override in state 2", [&] { m->overridePersistentInterface(); }, 2, en0, "en0\n"},
        {"same index", [&] { m->setPersistentInterface(en0); }, 2, en0, "en0\n"},
        {"no guidance keeps the index", [&] { m->setPersistentInterface(kNETPersistentInterfaceNoGuidance); }, 0, en0,
         "No guidance\n"},
        {"index 0", [&] { m->setPersistentInterface(0); }, 1, 0, "No good interface\n"},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(m->persistentInterfaceGuidanceState(), s.state) << s.what;
        EXPECT_EQ(m->persistentInterfaceIndex(), s.index) << s.what;
        EXPECT_EQ(m->persistentInterfaceDescription(), std::string("Persistent guidance: ") + s.text) << s.what;
        // Uses up the rebuild this step may have queued, so the pending count below starts from 0.
        settle();
    }
    EXPECT_TRUE(logs().contains("Invalid interface: 999"));

    auto h = std::make_shared<RecordingHandler>();
    m->registerChangeHandler(h);
    m->setPersistentInterface(en0);
    EXPECT_EQ(m->coalescedUpdatePending(), 1u);
    settle();
    EXPECT_TRUE(named("en0")->isPersistent());
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"~en0"}));
    m->setPersistentInterface(en0);
    EXPECT_EQ(m->coalescedUpdatePending(), 1u) << "an unchanged guidance still schedules a rebuild";
    // The index is kept and looked up again when the description is made; with en0 gone and an
    // index of 3 it would read <invalid[3]>.
    network().removeInterface("en0");
    settle();
    EXPECT_EQ(m->persistentInterfaceDescription(), "Persistent guidance: <invalid[" + std::to_string(en0) + "]>\n");
}

TEST_F(InterfaceServicesTest, TypeTestFollowsDelegatesOnlyWhenNotRequired) {
    ASSERT_TRUE(network().addInterface("utun0", 0x1).ok());
    const uint32_t utun = indexOf("utun0"), cell = indexOf("pdp_ip0");
    net::InterfaceAttributes vpn;
    vpn.delegateIndex = cell;
    net::setSimulatedInterfaceAttributes(utun, vpn);
    rank({"utun0", "pdp_ip0", "en0"});
    settle();
    auto tunnel = named("utun0");
    // utun0 delegates to pdp_ip0. Type 2 fits pdp_ip0 itself; it fits the tunnel through the
    // delegate when required is false, and not when it is true. Type 0 fits even the unranked lo0,
    // and a null interface gives false.
    struct Case {
        std::shared_ptr<net::NWInterface> interface;
        int type;
        bool required;
        bool expected;
    } cases[] = {
        {tunnel, 0, true, true},
        {nullptr, 2, false, false},
        {tunnel, 2, false, true},
        {tunnel, 2, true, false},
        {named("pdp_ip0"), 2, true, true},
        {named("lo0"), 0, true, true},
        {named("lo0"), 1, false, false},  // not ranked
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(NETInterfaceManager::interfaceMatchesInterfaceType(cases[i].interface, cases[i].type, cases[i].required),
                  cases[i].expected)
            << i;

    auto p = net::nw_parameters_create();
    p->requiredInterfaceType = net::kNWInterfaceTypeCellular;
    EXPECT_FALSE(NETInterfaceManager::interfaceMatchesParameters(tunnel, p));
    // Parameters use the strict form of the test, so the tunnel is passed over although it is
    // ranked first, and the search goes on to pdp_ip0.
    EXPECT_EQ(manager()->findRequiredInterfaceForParameters(p), named("pdp_ip0"));
}

TEST_F(InterfaceServicesTest, DelegateLoopsEndTheTypeTest) {
    ASSERT_TRUE(network().addInterface("utun0", 0x1).ok());
    ASSERT_TRUE(network().addInterface("utun1", 0x1).ok());
    net::InterfaceAttributes a, b;
    // utun0 and utun1 name each other as delegate. A walk that only stopped at an interface
    // without a delegate would never return.
    a.delegateIndex = indexOf("utun1");
    b.delegateIndex = indexOf("utun0");
    net::setSimulatedInterfaceAttributes(indexOf("utun0"), a);
    net::setSimulatedInterfaceAttributes(indexOf("utun1"), b);
    rank({"utun0", "utun1"});
    settle();
    EXPECT_FALSE(NETInterfaceManager::interfaceMatchesInterfaceType(named("utun0"), 2, false));
    auto p = net::nw_parameters_create();
    p->prohibitedAgentUUIDs = std::vector<net::AgentUUID>{net::AgentUUID{7}};
    // No interface on the loop has the agent, so the walk has to end and report a match, where the
    // type test ends with no match.
    EXPECT_TRUE(NETInterfaceManager::interfaceMatchesParameters(named("utun0"), p));
}

TEST_F(InterfaceServicesTest, AgentsProhibitedAlongDelegatesAndRequiredOnTheInterfaceItself) {
    ASSERT_TRUE(network().addInterface("utun0", 0x1).ok());
    const net::AgentUUID agent{1, 2, 3};
    net::InterfaceAttributes vpn, wifi;
    vpn.delegateIndex = indexOf("en0");
    wifi.type = net::kNWInterfaceTypeWiFi;
    // The agent sits on en0 alone. utun0 reaches it through its delegate, which is enough to
    // prohibit the tunnel but not to meet a requirement.
    wifi.agents = {{agent, "Filter", "Content"}};
    net::setSimulatedInterfaceAttributes(indexOf("utun0"), vpn);
    net::setSimulatedInterfaceAttributes(indexOf("en0"), wifi);
    rank({"utun0", "en0"});
    settle();
    auto tunnel = named("utun0");
    struct Case {
        const char* what;
        std::function<void(net::ConnectionParameters&)> shape;
        bool tunnelMatches;
        bool wifiMatches;
    } cases[] = {
        {"nothing asked", [](auto&) {}, true, true},
        {"prohibited uuid", [&](auto& p) { p.prohibitedAgentUUIDs = std::vector<net::AgentUUID>{agent}; }, false, false},
        {"prohibited domain and type",
         [](auto& p) {
             // Domains and types are read as pairs by position, here Filter with Content. Lists of
             // different length form no pairs, as in the next case.
             p.prohibitedAgentDomains = Names{"Filter"};
             p.prohibitedAgentTypes = Names{"Content"};
         },
         false, false},
        {"unequal lists impose nothing",
         [](auto& p) {
             p.prohibitedAgentDomains = Names{"Filter"};
             p.prohibitedAgentTypes = Names{};
         },
         true, true},
        {"required uuid", [&](auto& p) { p.requiredAgentUUIDs = std::vector<net::AgentUUID>{agent}; }, false, true},
        {"required domain and type",
         [](auto& p) {
             p.requiredAgentDomains = Names{"Filter"};
             p.requiredAgentTypes = Names{"Content"};
         },
         false, true},
        {"persistent", [](auto& p) { p.persistent = true; }, false, false},
    };
    for (const auto& c : cases) {
        auto p = net::nw_parameters_create();
        c.shape(*p);
        EXPECT_EQ(NETInterfaceManager::interfaceMatchesParameters(tunnel, p), c.tunnelMatches) << c.what;
        EXPECT_EQ(NETInterfaceManager::interfaceMatchesParameters(named("en0"), p), c.wifiMatches) << c.what;
    }
}

TEST_F(InterfaceServicesTest, DeriveParametersCopiesOnlyWhenItFindsTheRequiredInterface) {
    rank({"en0", "pdp_ip0"});
    settle();
    auto m = manager();
    EXPECT_EQ(m->deriveParameters(nullptr), nullptr);
    EXPECT_EQ(m->findRequiredInterfaceForParameters(nullptr), nullptr);
    auto plain = net::nw_parameters_create();
    EXPECT_EQ(m->deriveParameters(plain), plain) << "the same object, not a copy";
    auto fixed = net::nw_parameters_create();
    // An index already set wins: type 2 would lead to pdp_ip0, but no search is made and 77 stays.
    fixed->requiredInterfaceIndex = 77;
    fixed->requiredInterfaceType = 2;
    EXPECT_EQ(m->deriveParameters(fixed), fixed);
    auto cellular = net::nw_parameters_create();
    cellular->requiredInterfaceType = net::kNWInterfaceTypeCellular;
    auto derived = m->deriveParameters(cellular);
    ASSERT_NE(derived, cellular);
    EXPECT_EQ(derived->requiredInterfaceIndex, indexOf("pdp_ip0"));
    // The found index is written to the copy; the caller's parameters must stay as they were.
    EXPECT_EQ(cellular->requiredInterfaceIndex, 0u);
    auto persistent = net::nw_parameters_create();
    persistent->persistent = true;
    EXPECT_EQ(m->deriveParameters(persistent), persistent) << "no persistent interface: unchanged";
}

}  // namespace

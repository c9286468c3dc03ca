/*
 * Checks the interface, DNS, delegate and client-transaction calls of pvn and meshold against a
 * simulated network. A test puts a state into the simulation, calls drain() where the module must
 * first hear of a change, and compares the answers with expected numbers. The base fixture
 * collects the reasons given when connections are told to re-evaluate, and the resolver fixture
 * builds on it. The first query of a kind matters, since it reads the state and starts the watch
 * that later changes depend on.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/Kernel.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"

namespace {

namespace kernel = kestros::net::kernel;
namespace net = kestros::net;

class PvnNetworkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The lambda captures this, so it must not outlive the fixture; TearDown replaces it with
        // null. It keeps the reason and drops the number.
        meshold_connections_set_handlers([this](const char* reason, int) { changes_.push_back(reason); }, nullptr);
    }
    void TearDown() override {
        meshold_connections_set_handlers(nullptr, nullptr);
        DeviceTest::TearDown();
    }
    // Creates an interface, posts the change once its link type is set, and returns the index
    // found by name, so that no test has to assume a number. The expectations inside do not stop
    // the test when they fail.
    uint32_t add(const char* name, uint8_t type) {
        auto& network = net::SimulatedNetwork::shared();
        EXPECT_TRUE(network.addInterface(name, 0x1).ok());
        EXPECT_TRUE(network.setInterfaceLinkType(name, type).ok());
        kestros::notify::notify_post("com.quillon.system.config.network_change");
        return interface_index_for_name(name);
    }
    std::vector<std::string> changes_;
};

TEST_F(PvnNetworkTest, NwiFlagsAnswerTheGenerationOfAnActiveFamily) {
    const uint32_t en0 = interface_index_for_name("en0");
    const uint32_t cell = interface_index_for_name("pdp_ip0");
    EXPECT_EQ(pvn_interface_nwi_flags(0, PVN_FAMILY_IPV4), 0u) << "no active IPv4 interface";
    // The first list is IPv4 and the second IPv6. Index 0 takes the family's first entry, so IPv4
    // answers en0's generation and IPv6 answers 700 from pdp_ip0.
    net::NetworkInformationState::setSimulated({{"en0", false, 0, 0}, {"pdp_ip0", false, 0, 500}},
                                               {{"pdp_ip0", false, 0, 700}});
    struct Case {
        uint32_t index;
        int family;
        uint64_t expected;
    } cases[] = {
        {0, PVN_FAMILY_IPV4, 1},  // generation 0 reads as 1
        {0, PVN_FAMILY_IPV6, 700},
        {en0, PVN_FAMILY_IPV4, 1},
        {en0, PVN_FAMILY_IPV6, 0},  // en0 has no IPv6
        {cell, PVN_FAMILY_IPV4, 500},
        {cell, PVN_FAMILY_IPV6, 700},  // each family's own entry
        {0, 3, 0},
        {999, PVN_FAMILY_IPV4, 0},
    };
    for (auto& c : cases) EXPECT_EQ(pvn_interface_nwi_flags(c.index, c.family), c.expected) << c.index << "/" << c.family;
}

TEST_F(PvnNetworkTest, TheEntryForAnIndexIsFoundByItsName) {
    net::NetworkInformationState::setSimulated({{"en0", false, 0, 0}, {"pdp_ip0", false, 0, 500}}, {});
    pvn_nwi_state_t nwi = net::NetworkInformationState::copy();
    ASSERT_TRUE(nwi);
    pvn_nwi_ifstate_t cell = pvn_nwi_ifstate_for_index(nwi, interface_index_for_name("pdp_ip0"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->name, "pdp_ip0");
    EXPECT_FALSE(pvn_nwi_ifstate_for_index(nwi, 999)) << "no such interface";
    EXPECT_FALSE(pvn_nwi_ifstate_for_index(nwi, interface_index_for_name("lo0"))) << "not in the state";
    // A null state gives an empty result even for an index that exists.
    EXPECT_FALSE(pvn_nwi_ifstate_for_index(nullptr, interface_index_for_name("en0")));
}

TEST_F(PvnNetworkTest, TheCalendarClockIsTheWallClock) {
    const uint64_t before = pvn_calendar_clock_nanoseconds();
    clock().advance(std::chrono::seconds(3));
    // The comparison can be exact because simulated time moves only by the advance: 3 seconds
    // times 1,000,000,000 is 3,000,000,000.
    EXPECT_EQ(pvn_calendar_clock_nanoseconds() - before, 3'000'000'000u);
}

TEST_F(PvnNetworkTest, ANetworkInformationChangeMakesConnectionsReevaluate) {
    // The answer is not used: this first read registers the watch. Without it the change below
    // would reach nobody and changes_ would stay empty.
    pvn_interface_nwi_flags(0, PVN_FAMILY_IPV4);
    net::NetworkInformationState::setSimulated({{"en0"}}, {});
    drain();
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], "meshold_handle_network_change");
}

// One lookup and its result. The value in expected is compared with what chosen() returns, which
// is the id the test gave to resolver().
struct ResolverCase {
    const char* what;
    const char* host;
    uint32_t ifindex;
    int expected;  // index into the resolvers named in the case's configuration, -1 for none
};

class PvnResolverTest : public PvnNetworkTest {
protected:
    // Resolvers are told apart by their timeout field.
    static net::DnsResolverDescription resolver(std::optional<std::string> domain, uint32_t order, uint32_t id,
                                                std::optional<std::string> options = std::nullopt,
                                                uint32_t ifIndex = 0, bool servers = true) {
        net::DnsResolverDescription r;
        r.domain = std::move(domain);
        r.searchOrder = order;
        r.timeout = id;
        r.options = std::move(options);
        r.ifIndex = ifIndex;
        // With servers set to false the list stays empty, which makes a resolver that matches a
        // name but cannot serve it.
        if (servers) r.nameservers = {"10.0.0.53"};
        return r;
    }
    // Turns the returned pointer into a number that can be compared. Null becomes -1, so ids have
    // to be zero or greater.
    int chosen(const char* host, uint32_t ifindex) {
        auto* r = pvn_dns_resolver_for_hostname(host, ifindex);
        return r ? int(r->timeout) : -1;
    }
};

TEST_F(PvnResolverTest, TheMatchingResolverWithTheGreatestSearchOrderServesTheName) {
    // The first list holds the default resolvers, the second those scoped to interfaces 4 and 5.
    // For "host.corp.example." ids 1 and 2 both match, and 2 wins with order 2 over 1. For
    // "x.lan.test" ids 4 and 5 tie at order 1, so the later, 5, is taken.
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{
        {resolver("corp.example", 1, 1), resolver("example", 2, 2), resolver("other.test", 5, 3),
         resolver("lan.test", 1, 4), resolver("lan.test", 1, 5), resolver("pdns.test", 9, 6, "pdns"),
         resolver("mdns.test", 1, 7, "mdns")},
        {resolver("vpn.test", 1, 10, std::nullopt, 4), resolver("lan.test", 3, 11, std::nullopt, 5)}});
    drain();
    // "xcorp.example" is refused by corp.example but still ends in the whole label "example",
    // hence 2. On interface 5 the scoped resolver 11 keeps "x.lan.test" although default 5 matches
    // too, while "a.mdns.test" has no scoped match there and gets the mdns default 7.
    ResolverCase cases[] = {
        {"trailing dot and the greater order", "host.corp.example.", 0, 2},
        {"equal orders: the later", "x.lan.test", 0, 5},
        {"names only on a label boundary", "xcorp.example", 0, 2},
        {"no plain tail of a label", "host.ample", 0, -1},
        {"a pdns resolver is never chosen", "a.pdns.test", 0, -1},
        {"scoped resolvers of other interfaces are never chosen", "a.vpn.test", 5, -1},
        {"the interface's scoped resolver", "a.vpn.test", 4, 10},
        {"only mdns defaults can replace a scoped choice", "x.lan.test", 5, 11},
        {"an mdns default with an interface", "a.mdns.test", 5, 7},
        {"no name", "", 0, -1},
    };
    for (auto& c : cases) EXPECT_EQ(chosen(c.host, c.ifindex), c.expected) << c.what;
}

TEST_F(PvnResolverTest, ADomainServesOnlyNamesThatEndInItOnALabelBoundary) {
    // Alone, so that no other resolver hides what a plain tail match would choose.
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{{resolver("corp.example", 3, 1)}, {}});
    drain();
    EXPECT_EQ(chosen("xcorp.example", 0), -1);
    EXPECT_EQ(chosen("x.corp.example", 0), 1);
    // Case is ignored, and a name equal to the domain matches without a label in front of it.
    EXPECT_EQ(chosen("CORP.EXAMPLE", 0), 1);
}

TEST_F(PvnResolverTest, AMatchWithoutOptionsOrServersYieldsNone) {
    // The resolver without a domain matches every name at order 0. For "a.example" the second one
    // matches at order 1 and wins, and as it has no servers the answer is none, not a fall back to
    // the first. No drain is needed because the lookup below is the first read.
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{
        {resolver(std::nullopt, 0, 1), resolver("example", 1, 2, std::nullopt, 0, false)}, {}});
    EXPECT_EQ(chosen("a.example", 0), -1);
    EXPECT_EQ(chosen("a.test", 0), 1);
}

TEST_F(PvnResolverTest, ADnsChangeIsReadAgainAndConnectionsReevaluate) {
    EXPECT_EQ(pvn_dns_configuration_change_time(), 0u);
    // The first lookup reads the configuration and stamps the change time, even though nothing is
    // found.
    EXPECT_EQ(chosen("a.example", 0), -1);
    const uint64_t first = pvn_dns_configuration_change_time();
    EXPECT_NE(first, 0u);
    // Moves time on so that the second read gets a strictly greater stamp; at the same time the
    // EXPECT_GT below would fail.
    clock().advance(std::chrono::seconds(1));
    net::setSimulatedDnsConfiguration(net::DnsConfigurationDescription{{resolver("example", 0, 3)}, {}});
    EXPECT_EQ(chosen("a.example", 0), -1) << "not read before the notification is handled";
    drain();
    EXPECT_EQ(chosen("a.example", 0), 3);
    EXPECT_GT(pvn_dns_configuration_change_time(), first);
    // The change counts once; the first read did not make connections re-evaluate.
    EXPECT_EQ(changes_.size(), 1u);
    net::setSimulatedDnsConfiguration(std::nullopt);
    drain();
    EXPECT_EQ(chosen("a.example", 0), -1);
}

TEST_F(PvnNetworkTest, ExpensiveFlagRequests) {
    const uint32_t en0 = interface_index_for_name("en0");
    EXPECT_EQ(pvn_interface_set_expensive(0, 1), EINVAL);
    EXPECT_FALSE(pvn_interface_is_expensive(0)) << "no interface is never expensive";
    EXPECT_EQ(pvn_interface_set_expensive(999, 1), EINVAL);
    EXPECT_FALSE(pvn_interface_is_expensive(en0));
    EXPECT_EQ(pvn_interface_set_expensive(en0, 1), 0);
    EXPECT_TRUE(pvn_interface_is_expensive(en0));
    bool flag = false;
    // From here reading the flag fails. It was set and read as true just before, yet the failed
    // read answers false instead of the earlier value.
    kernel::setIoctlFailure(kernel::kSIOCGIFEXPENSIVE, EPERM);
    EXPECT_EQ(pvn_interface_expensive_ioctl(en0, 1, &flag, 0, 0), EPERM);
    EXPECT_FALSE(pvn_interface_is_expensive(en0));
    EXPECT_TRUE(logs().contains("pvn_interface_get_expensive ioctl(" + std::to_string(en0) + ", SIOCGIFEXPENSIVE) failed: [1]"));
}

TEST_F(PvnNetworkTest, WithoutTheSocketEveryExpensiveRequestAnswersNine) {
    kernel::setSocketsAvailable(false);
    EXPECT_EQ(pvn_get_ioctl_socket(), -1);
    EXPECT_TRUE(logs().contains("pvn_get_ioctl_socket socket() or ioctl(FIONBIO) failed: [105]"));
    // Index 0 gives EINVAL when a socket exists. EBADF, which is 9, shows that the socket is
    // checked before the index.
    EXPECT_EQ(pvn_interface_set_expensive(0, 1), EBADF);
    EXPECT_TRUE(logs().contains("pvn_interface_expensive_ioctl no socket to query expensive flag"));
    EXPECT_EQ(pvn_interface_get_delegate(interface_index_for_name("en0")), 0u);
    kernel::setSocketsAvailable(true);
    EXPECT_NE(pvn_get_ioctl_socket(), -1) << "the next call tries again";
}

TEST_F(PvnNetworkTest, DelegatesDecideForInterfacesWithoutTypeOfTheirOwn) {
    const uint32_t cell = interface_index_for_name("pdp_ip0");
    const uint32_t en0 = interface_index_for_name("en0");
    const uint32_t vpn = add("utun1", 1);
    const uint32_t inner = add("ipsec0", 1);
    // Builds the chain utun1 -> ipsec0 -> pdp_ip0, so the answers for utun1 have to come from two
    // hops away.
    kernel::setInterfaceDelegate("utun1", inner);
    kernel::setInterfaceDelegate("ipsec0", cell);
    kernel::setInterfaceDelegate("en0", cell);  // never followed for Ethernet
    EXPECT_TRUE(pvn_interface_is_cellular(vpn));
    EXPECT_TRUE(pvn_interface_is_expensive(vpn));
    EXPECT_FALSE(pvn_interface_is_cellular(en0));
    EXPECT_FALSE(pvn_interface_is_cellular(0));
    EXPECT_EQ(pvn_interface_get_last_delegate(vpn), cell);
    // The type questions ignore en0's delegate, but the walk to the last delegate does follow it.
    // An interface with no delegate, like cell below, is its own last one.
    EXPECT_EQ(pvn_interface_get_last_delegate(en0), cell);
    EXPECT_EQ(pvn_interface_get_last_delegate(cell), cell);
}

TEST_F(PvnNetworkTest, DelegateLoopsAreCut) {
    const uint32_t a = add("utun5", 1);
    const uint32_t b = add("utun6", 1);
    kernel::setInterfaceDelegate("utun5", b);
    kernel::setInterfaceDelegate("utun6", a);
    EXPECT_FALSE(pvn_interface_is_cellular(a));
    // From a the walk goes to b and stops there, because the next hop would lead back to a.
    EXPECT_EQ(pvn_interface_get_last_delegate(a), b);
    // A long chain stops after the bound.
    std::vector<uint32_t> chain;
    // Makes utun20 to utun31; the next loop links each to its successor, and the last has none.
    for (int i = 0; i < 12; ++i) chain.push_back(add(("utun" + std::to_string(20 + i)).c_str(), 1));
    for (int i = 0; i + 1 < 12; ++i) kernel::setInterfaceDelegate("utun" + std::to_string(20 + i), chain[i + 1]);
    // The position in chain equals the number of hops from its start, so the entry at the bound is
    // where the walk must stop. Raising the bound to 11 or more needs a longer chain here, or its
    // natural end would hide the limit.
    EXPECT_EQ(pvn_interface_get_last_delegate(chain[0]), chain[PVN_MAX_DELEGATE_HOPS]);
}

TEST_F(PvnNetworkTest, ClientTransactionsReachTheInstalledFunctions) {
    int begun = 0, ended = 0;
    meshold_client_transaction_begin(nullptr);  // nothing installed: nothing happens
    meshold_client_set_transaction_functions([&](const std::shared_ptr<void>&) { ++begun; },
                                             [&](const std::shared_ptr<void>&) { ++ended; });
    auto client = std::make_shared<int>(1);
    meshold_client_transaction_begin(client);
    meshold_client_transaction_end(client);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
}

}  // namespace

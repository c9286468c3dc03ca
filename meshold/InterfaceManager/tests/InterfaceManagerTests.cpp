/*
 * Checks how the interface manager builds its list, tells its handlers and answers lookups. A
 * typical test gets the manager, changes the simulated interfaces, ranks, attributes or resolvers,
 * brings about a rebuild and compares the list, the records and the log with what it expects. A
 * rebuild comes about in two ways: posted notifications and
 * notifyNetworkChangeWithCoalescing(true) need settle(), while the call with false has rebuilt by
 * the time it returns. Log checks cover everything since the last logs().clear(), so a test that
 * looks at one rebuild alone clears first.
 */
#include <gtest/gtest.h>

#include "InterfaceManagerTestSupport.h"
#include "kestros/notify/Notify.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Power/NETPowerWorkloadPolicy.h"

namespace {

namespace net = kestros::net;
using Names = std::vector<std::string>;

TEST_F(InterfaceManagerTest, FirstRebuildRunsAtCreationInKernelOrder) {
    auto m = manager();
    // Nothing is drained or advanced first, so this list can only come from the rebuild done while
    // the manager is made. No rank is set, hence no star on a name and no primary.
    EXPECT_EQ(names(m->interfaces()), (Names{"lo0", "pdp_ip0", "en0"}));
    EXPECT_EQ(m->primaryInterface(), nullptr);
    EXPECT_EQ(m->getNetworkInterfaceFromName(std::string("en0"))->type(), net::kNWInterfaceTypeWiFi);
    EXPECT_EQ(m->getNetworkInterfaceFromName(std::string("pdp_ip0"))->type(), net::kNWInterfaceTypeCellular);
    EXPECT_TRUE(logs().contains("finished initializing NETInterfaceManager"));
    EXPECT_EQ(m->coalescedUpdatePending(), 0u);
}

// A notification the manager cannot follow leaves the daemon without one for the rest of the
// process: each of the three registrations, with the step that failed named in the log.
struct RefusedRegistration {
    const char* notification;
    const char* refused;
    const char* step;
};

class InterfaceManagerCreationTest : public InterfaceManagerTest,
                                     public ::testing::WithParamInterface<RefusedRegistration> {};

TEST_P(InterfaceManagerCreationTest, ARefusedRegistrationFailsCreationForGood) {
    const auto& c = GetParam();
    // Has to come before anything creates the manager. The 3 is the status that the expected log
    // lines end with.
    kestros::notify::failNextRegistrationForTests(c.notification, 3);
    EXPECT_EQ(NETInterfaceManager::sharedInterfaceManager(), nullptr);
    EXPECT_TRUE(logs().contains(c.refused));
    EXPECT_TRUE(logs().contains(c.step));
    EXPECT_FALSE(logs().contains("finished initializing NETInterfaceManager"));
    // Only one registration was made to fail, so a second attempt could have succeeded; null again
    // shows that none is made.
    EXPECT_EQ(NETInterfaceManager::sharedInterfaceManager(), nullptr) << "not tried again";
}

// The log texts are matched to the character: two spaces stand before "failed" in the first and
// third, and one in the second.
INSTANTIATE_TEST_SUITE_P(
    EachNotification, InterfaceManagerCreationTest,
    ::testing::Values(
        RefusedRegistration{net::kNetworkInformationNotifyKey,
                            "notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE_NWI, ...)  failed with status 3",
                            "-[NETInterfaceManager init] setupNetworkInformationNotification failed"},
        RefusedRegistration{net::kDnsConfigurationNotifyKey,
                            "notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE_DNS, ...) failed with status 3",
                            "-[NETInterfaceManager init] setupDNSInformationNotification failed"},
        RefusedRegistration{net::kNetworkChangeNotifyKey,
                            "notify_register_dispatch(_PVN_NOTIFY_NETWORK_CHANGE, ...)  failed with status 3",
                            "-[NETInterfaceManager init] setupNetworkConfigNotification failed"}));

TEST_F(InterfaceManagerTest, NotificationsWithinTheWindowGiveOneRebuildAfterTheFirst) {
    auto h = registered();
    ASSERT_TRUE(network().addInterface("en1", 0x1).ok());  // posts the network change
    kestros::notify::notify_post(net::kNetworkInformationNotifyKey);
    drain();
    advance(std::chrono::milliseconds(60));
    kestros::notify::notify_post(net::kNetworkChangeNotifyKey);
    drain();
    // Three notifications are counted, two at 0 ms and one at 60 ms, yet they share one window. It
    // runs from the first: at 60 + 39 = 99 ms no handler has been called, at 100 ms the rebuild
    // comes. Had the third restarted it, the rebuild would have come at 160 ms.
    EXPECT_EQ(manager()->coalescedUpdatePending(), 3u);
    advance(std::chrono::milliseconds(39));
    drain();
    EXPECT_TRUE(h->calls.empty());
    advance(std::chrono::milliseconds(1));
    drain();
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"+en1"}));
    EXPECT_EQ(manager()->coalescedUpdatePending(), 0u);
    advance(std::chrono::seconds(1));
    drain();
    EXPECT_EQ(h->calls.size(), 1u);
}

TEST_F(InterfaceManagerTest, RankOrderGivesPrimaryAndFallback) {
    ASSERT_TRUE(network().addInterface("pdp_ip1", 0x1).ok());
    ASSERT_TRUE(network().setInterfaceLinkType("pdp_ip1", 255).ok());
    // Ranked interfaces come first in rank order and the rest follow in kernel order, which is
    // lo0, pdp_ip0, en0, pdp_ip1 here. The second rank alone does not make a fallback: pdp_ip1
    // behind en0 is one, en0 behind pdp_ip0 is not.
    struct Case {
        Names ranked;
        Names list;
        const char* primary;
        const char* fallback;
    } cases[] = {
        {{"en0", "pdp_ip1", "pdp_ip0"}, {"en0*", "pdp_ip1*", "pdp_ip0*", "lo0"}, "en0", "pdp_ip1"},
        {{"pdp_ip0", "en0"}, {"pdp_ip0*", "en0*", "lo0", "pdp_ip1"}, "pdp_ip0", nullptr},
        // An interface the state names but the kernel does not list is left out.
        {{"utun9", "en0"}, {"en0*", "lo0", "pdp_ip0", "pdp_ip1"}, "en0", nullptr},
    };
    auto m = manager();
    for (const auto& c : cases) {
        rank(c.ranked);
        settle();
        EXPECT_EQ(names(m->interfaces()), c.list) << c.primary;
        ASSERT_NE(m->primaryInterface(), nullptr);
        EXPECT_EQ(m->primaryInterface()->interfaceName(), c.primary);
        auto fallback = m->fallbackInterface();
        if (c.fallback) EXPECT_EQ(fallback->interfaceName(), c.fallback);
        else EXPECT_EQ(fallback, nullptr);
    }
    EXPECT_TRUE(logs().contains("NWI gave us unknown interface name \"utun9\""));
}

TEST_F(InterfaceManagerTest, PropertyChangeIsOneChangedRecordAndEqualRebuildCallsNobody) {
    auto h = registered();
    // Kept alive across the rebuild, so the new object cannot get the same address and the pointer
    // comparison below means something.
    auto before = manager()->getNetworkInterfaceFromName(std::string("pdp_ip0"));
    net::InterfaceAttributes a;
    a.type = net::kNWInterfaceTypeCellular;
    a.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(indexOf("pdp_ip0"), a);
    manager()->notifyNetworkChangeWithCoalescing(true);
    settle();
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"~pdp_ip0"}));
    auto after = std::get<NETInterfaceChange>(h->calls[0][0]).interface();
    EXPECT_NE(after, before) << "the record carries the new object";
    EXPECT_EQ(after, manager()->getNetworkInterfaceFromName(std::string("pdp_ip0")));
    EXPECT_TRUE(logs().contains("updating NAT64 interfaces to [pdp_ip0]"));
    EXPECT_EQ(net::nw_nat64_posted_indexes(), (std::vector<uint32_t>{indexOf("pdp_ip0")}));

    // The first rebuild logged the NAT64 line, so the log is emptied before the equal one. That
    // rebuild ends within its call and needs no settle().
    logs().clear();
    manager()->notifyNetworkChangeWithCoalescing(false);
    EXPECT_EQ(h->calls.size(), 1u);
    EXPECT_TRUE(logs().contains("NO INTERFACE CHANGES"));
    EXPECT_FALSE(logs().contains("updating NAT64 interfaces"));
}

TEST_F(InterfaceManagerTest, HandlesCarryTheNetworkInformationFlagsOfBothFamilies) {
    auto h = registered();
    // en0 stands in both lists with different flags; the handle has to carry their union, so
    // neither list may overwrite what the other gave.
    net::NetworkInformationState::setSimulated({{"en0", false, net::kNetworkInformationIPv4 | net::kNetworkInformationDNS, 0}},
                                               {{"en0", false, net::kNetworkInformationIPv6, 0}});
    settle();
    auto en0 = manager()->getNetworkInterfaceFromName(std::string("en0"));
    ASSERT_NE(en0, nullptr);
    EXPECT_EQ(en0->internalInterface()->nwiFlags,
              net::kNetworkInformationIPv4 | net::kNetworkInformationIPv6 | net::kNetworkInformationDNS);
    EXPECT_EQ(manager()->getNetworkInterfaceFromName(std::string("pdp_ip0"))->internalInterface()->nwiFlags, 0u)
        << "not in the state";
    ASSERT_FALSE(h->calls.empty());
    // en0 moves from last to first while lo0 and pdp_ip0 move down, but only en0 gets a record: a
    // new position alone is not a change.
    EXPECT_EQ(RecordingHandler::summary(h->calls.back()), (Names{"~en0"}));
}

TEST_F(InterfaceManagerTest, RemovedAndAddedInterfacesAndNoNAT64Interface) {
    auto h = registered();
    network().removeInterface("en0");
    ASSERT_TRUE(network().addInterface("en2", 0x1).ok());
    settle();
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"-en0", "+en2"}));
    EXPECT_TRUE(logs().contains("updating NAT64 interfaces to []"));
    EXPECT_TRUE(net::nw_nat64_posted_indexes().empty());
    EXPECT_EQ(net::nw_nat64_get_ifstate_in_process(), 0u);
}

TEST_F(InterfaceManagerTest, AnUnreadableInterfaceTableSkipsRebuildsUntilItReadsAgain) {
    auto h = registered();
    network().setInterfaceListReadable(false);
    // Added while the table cannot be read. The rebuild that follows gives up without touching the
    // list, so en1 is still new to the next one that succeeds, and its record is late, not lost.
    ASSERT_TRUE(network().addInterface("en1", 0x1).ok());
    settle();
    EXPECT_TRUE(logs().contains("getifaddrs failed: ["));
    EXPECT_TRUE(h->calls.empty());
    EXPECT_EQ(names(manager()->interfaces()), (Names{"lo0", "pdp_ip0", "en0"})) << "the old list stays";
    network().setInterfaceListReadable(true);
    manager()->notifyNetworkChangeWithCoalescing(false);
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"+en1"}));
}

TEST_F(InterfaceManagerTest, HandlerRegisteredTwiceIsCalledTwiceAndUnregisteredOnce) {
    auto m = manager();
    auto h = registered();
    // registered() has already added h once. Each registration gives its own call, and the single
    // unregister below takes both away, so the count stays at 2 when en1 goes.
    m->registerChangeHandler(h);
    ASSERT_TRUE(network().addInterface("en1", 0x1).ok());
    settle();
    EXPECT_EQ(h->calls.size(), 2u);
    m->unregisterChangeHandler(h);
    network().removeInterface("en1");
    settle();
    EXPECT_EQ(h->calls.size(), 2u);
}

TEST_F(InterfaceManagerTest, UnscopedResolversGiveRecordsByDomain) {
    auto h = registered();
    // Each call replaces the whole configuration. A resolver without a domain is the default one.
    auto config = [](std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> resolvers) {
        net::DnsConfigurationDescription d;
        for (auto& [domain, servers] : resolvers) {
            net::DnsResolverDescription r;
            r.domain = domain;
            r.nameservers = servers;
            d.resolvers.push_back(r);
        }
        net::setSimulatedDnsConfiguration(d);
    };
    config({{std::nullopt, {"10.0.0.53"}}, {"corp.example", {"10.1.0.53"}}});
    settle();
    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (Names{"+dns:", "+dns:corp.example"}));
    // Against the last configuration the default resolver has another server, corp.example is gone
    // and lab.example is new. Records come in the order removed, changed, added. lab.example has
    // no servers and still counts as a resolver.
    config({{std::nullopt, {"10.0.0.54"}}, {"lab.example", {}}});
    settle();
    ASSERT_EQ(h->calls.size(), 2u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[1]), (Names{"-dns:corp.example", "~dns:", "+dns:lab.example"}));
    auto resolvers = manager()->unscopedDNSResolvers();
    ASSERT_EQ(resolvers.size(), 2u);
    EXPECT_EQ(resolvers[0]->domain(), "");
    EXPECT_EQ(resolvers[1]->domain(), "lab.example");
    // A changed resolver that is not last moves to the end: the old one goes, the new one is appended.
    config({{std::nullopt, {"10.0.0.55"}}, {"lab.example", {}}});
    settle();
    ASSERT_EQ(h->calls.size(), 3u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[2]), (Names{"~dns:"}));
    // The list was default, lab.example; the default goes and comes back at the end, giving
    // lab.example, default. The records show only the change, not the move.
    resolvers = manager()->unscopedDNSResolvers();
    ASSERT_EQ(resolvers.size(), 2u);
    EXPECT_EQ(resolvers[0]->domain(), "lab.example");
    EXPECT_EQ(resolvers[1]->domain(), "");
    // A missing configuration is unlike an empty one: the rebuild logs it and leaves the resolvers
    // alone, so no removal records are made.
    net::setSimulatedDnsConfiguration(std::nullopt);
    settle();
    EXPECT_TRUE(logs().contains("dns_configuration_copy returned NULL"));
    EXPECT_EQ(h->calls.size(), 3u) << "without a configuration the resolvers are kept";
}

TEST_F(InterfaceManagerTest, LookupsAnswerTheListsObjectsAndDumpOnceWhenMissing) {
    auto m = manager();
    auto en0 = m->getNetworkInterfaceFromIndex(indexOf("en0"));
    ASSERT_NE(en0, nullptr);
    EXPECT_EQ(m->getNetworkInterfaceCFromName("en0"), en0->internalInterface());
    // The connection library's own lookups reach the manager's decorated objects.
    EXPECT_EQ(net::nw_interface_copy_for_index(indexOf("en0")), en0->internalInterface());
    EXPECT_EQ(net::nw_interface_copy_for_name("en0"), en0->internalInterface());
    EXPECT_EQ(net::NWInterface::interfaceWithIndex(indexOf("en0")), en0);

    // Index 0 and a missing name are turned down with a message of their own, apart from the one
    // for a lookup that finds nothing.
    EXPECT_EQ(m->getNetworkInterfaceFromIndex(0), nullptr);
    EXPECT_TRUE(logs().contains("called with null interfaceIndex"));
    EXPECT_EQ(m->getNetworkInterfaceFromName(std::nullopt), nullptr);
    EXPECT_TRUE(logs().contains("called with null interfaceName"));
    EXPECT_EQ(m->getNetworkInterfaceCFromName(nullptr), nullptr);

    rank({"en0"});
    settle();
    logs().clear();
    EXPECT_EQ(m->getNetworkInterfaceFromIndex(999), nullptr);
    EXPECT_EQ(logs().count("returning nil interface when asked for [999], dumping state:\n-- Interface Manager --"), 1u);
    EXPECT_EQ(m->getNetworkInterfaceFromName(std::string("nope")), nullptr);
    EXPECT_TRUE(logs().contains("returning nil interface when asked for \"nope\""));
}

// Without a network-information state the list stays unordered and the primary keeps its old
// name; when that interface goes, the state dump of a failed lookup looks the primary up by name
// and misses too: the guard keeps it to one dump.
TEST_F(InterfaceManagerTest, AMissedLookupDuringTheDumpDoesNotDumpAgain) {
    auto m = manager();
    rank({"en0"});
    settle();
    ASSERT_NE(m->primaryInterface(), nullptr);
    // Set before the removal, so the rebuild that drops en0 has no state to rank by and leaves the
    // old primary's name in place.
    net::NetworkInformationState::setSimulatedUnavailable(true);
    network().removeInterface("en0");
    settle();
    EXPECT_TRUE(logs().contains("nwi_state_copy() returned NULL"));
    EXPECT_EQ(names(m->interfaces()), (Names{"lo0", "pdp_ip0"}));
    logs().clear();
    EXPECT_EQ(m->getNetworkInterfaceFromIndex(999), nullptr);
    // The first count would catch a dump for any lookup, the nested one of en0 included; the
    // second shows that the one dump is for 999.
    EXPECT_EQ(logs().count("dumping state:"), 1u);
    EXPECT_EQ(logs().count("returning nil interface when asked for [999], dumping state:"), 1u);
}

TEST_F(InterfaceManagerTest, NAT64InterfacesInListOrder) {
    auto m = manager();
    net::InterfaceAttributes wifi;
    wifi.type = net::kNWInterfaceTypeWiFi;
    wifi.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(indexOf("en0"), wifi);
    net::InterfaceAttributes cellular;
    cellular.type = net::kNWInterfaceTypeCellular;
    cellular.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(indexOf("pdp_ip0"), cellular);
    // Kernel order has pdp_ip0 before en0. The rank turns them round, so the log and the posted
    // indexes must follow the list, not the kernel.
    rank({"en0", "pdp_ip0"});
    settle();
    EXPECT_TRUE(logs().contains("updating NAT64 interfaces to [en0, pdp_ip0]"));
    EXPECT_EQ(net::nw_nat64_posted_indexes(), (std::vector<uint32_t>{indexOf("en0"), indexOf("pdp_ip0")}));
}

TEST_F(InterfaceManagerTest, DescriptionListsInterfacesResolversGuidanceAndPrimary) {
    rank({"en0", "pdp_ip0"});
    net::DnsConfigurationDescription d;
    d.resolvers.push_back({});
    net::setSimulatedDnsConfiguration(d);
    settle();
    std::string text = manager()->privateDescription();
    // rfind from position 0 can only match at the very start, so this tests the prefix; en0 comes
    // first because it is ranked first.
    EXPECT_EQ(text.rfind("-- Interface Manager --\nen0 [", 0), 0u) << text;
    EXPECT_NE(text.find("\nResolvers:\n    [domain=, interfaceIndex=0]\nPersistent guidance: No guidance\nPrimary interface:  [index="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nFallback interface:  [index=" + std::to_string(indexOf("pdp_ip0"))), std::string::npos) << text;
}

TEST_F(InterfaceManagerTest, AnInterfaceComingUpTriggersPowerNap) {
    auto power = NETPowerManager::sharedPowerManager();
    ASSERT_TRUE(power->schedulePowerNapActivity("nap.test", 0, 60'000'000'000));
    manager();
    ASSERT_TRUE(network().addInterface("en1", 0x1).ok());
    net::InterfaceAttributes a;
    a.activeState = 2;
    net::setSimulatedInterfaceAttributes(indexOf("en1"), a);
    // No settle() has run, so the manager has not yet seen en1: the next rebuild finds it new,
    // with its attributes set. Clearing the log limits the check to that rebuild.
    logs().clear();
    manager()->notifyNetworkChangeWithCoalescing(false);
    EXPECT_TRUE(logs().contains("Triggering Power Nap QPC Activities"));
    logs().clear();
    network().removeInterface("en1");
    manager()->notifyNetworkChangeWithCoalescing(false);
    EXPECT_FALSE(logs().contains("Triggering Power Nap QPC Activities"));
}

TEST_F(InterfaceManagerTest, RadioStateComesFromTheCellularReaders) {
    bool transmitting = false;
    // The first reader feeds the roaming flag, the second the radio state. The second reads the
    // local variable by reference, so the test can change the answer later.
    meshold_interface_manager_set_cellular_readers([] { return true; }, [&] { return transmitting; });
    meshold_interface_manager_setup();
    EXPECT_FALSE(manager()->isRadioActive());
    EXPECT_TRUE(manager()->getNetworkInterfaceFromName(std::string("en0"))->internalInterface()->roaming);
    transmitting = true;
    auto h = registered();
    // isRadioActive() gives the new reading right after this call, while the coalesced rebuild it
    // queued is still waiting.
    meshold_interface_manager_cellular_changed();
    EXPECT_TRUE(manager()->isRadioActive());
    EXPECT_EQ(manager()->coalescedUpdatePending(), 1u);
    settle();
    EXPECT_TRUE(h->calls.empty()) << "the flags alone change no interface";

    // The power manager's expensive-needs-radio test asks the interface manager.
    auto policy = std::make_shared<NETPowerWorkloadPolicy>();
    // Power is not required and expensive use is allowed, which leaves the radio as the condition
    // that the two answers below turn on.
    policy->setPowerRequired(false);
    policy->setExpensiveAllowed(true);
    policy->setExpensiveRequiresRadioActive(true);
    auto power = NETPowerManager::sharedPowerManager();
    const char* reason = nullptr;
    EXPECT_TRUE(power->isPowerWorkloadPolicySatisfied(policy, true, -1, &reason));
    transmitting = false;
    meshold_interface_manager_cellular_changed();
    EXPECT_FALSE(power->isPowerWorkloadPolicySatisfied(policy, true, -1, &reason));
    EXPECT_STREQ(reason, "expensive requires radio active");
}

}  // namespace

/*
 * Checks the nw_interface functions, the NWInterface objects that wrap their handles, the NAT64
 * state and the endpoint kinds. Most tests set simulated state first and then ask for a handle, by
 * name or by index, to see what the lookup makes of it. The attributes, the registered lookup
 * blocks and the NAT64 mask live outside the handles, so a test that changes them can alter what
 * later lookups answer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "kestros/net/Endpoint.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::net;

class NWInterfaceTest : public kestros::testing::DeviceTest {};

// With no attributes set, the type matches the kind of link: en0 is Wi-Fi, pdp_ip0 cellular, and
// the loopback lo0 falls under other.
TEST_F(NWInterfaceTest, TypesFollowTheLinkUntilAttributesAreSet) {
    struct Case {
        const char* name;
        int32_t type;
    } cases[] = {{"en0", kNWInterfaceTypeWiFi}, {"pdp_ip0", kNWInterfaceTypeCellular}, {"lo0", kNWInterfaceTypeOther}};
    for (const auto& c : cases) {
        auto handle = nw_interface_copy_for_name(c.name);
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(handle->attributes.type, c.type) << c.name;
        EXPECT_EQ(handle->index, interfaceIndex(c.name));
    }
    InterfaceAttributes a;
    a.type = kNWInterfaceTypeCellular;
    // Attributes that are set win over the type of the link, so en0 reads as cellular until
    // std::nullopt takes them away. A new handle is looked up after each change; nothing here says
    // that an older handle follows.
    setSimulatedInterfaceAttributes(interfaceIndex("en0"), a);
    EXPECT_EQ(nw_interface_copy_for_name("en0")->attributes.type, kNWInterfaceTypeCellular);
    setSimulatedInterfaceAttributes(interfaceIndex("en0"), std::nullopt);
    EXPECT_EQ(nw_interface_copy_for_name("en0")->attributes.type, kNWInterfaceTypeWiFi);
    // Index 0 and a null name are both refused at creation, and an index without an interface
    // gives null, not an empty handle.
    EXPECT_EQ(nw_interface_create_with_index_and_name(0, "x", true), nullptr);
    EXPECT_EQ(nw_interface_create_with_index_and_name(3, nullptr, true), nullptr);
    EXPECT_EQ(nw_interface_copy_for_index(999), nullptr);
}

TEST_F(NWInterfaceTest, DelegatesAgentsAndFlags) {
    const uint32_t en0 = interfaceIndex("en0");
    const uint32_t cell = interfaceIndex("pdp_ip0");
    InterfaceAttributes a;
    // The delegate is stored as an index, and the copy function turns it back into a handle: en0
    // leads to pdp_ip0, which has no delegate itself and so gives null.
    a.delegateIndex = cell;
    a.agents = {{AgentUUID{9}, "Filter", "Content"}};
    setSimulatedInterfaceAttributes(en0, a);
    auto handle = nw_interface_copy_for_index(en0);
    EXPECT_EQ(nw_interface_copy_delegate_interface(handle)->name, "pdp_ip0");
    EXPECT_EQ(nw_interface_copy_delegate_interface(nw_interface_copy_for_index(cell)), nullptr);
    EXPECT_TRUE(nw_interface_has_network_agent(handle, AgentUUID{9}));
    EXPECT_FALSE(nw_interface_has_network_agent(handle, AgentUUID{8}));
    EXPECT_TRUE(nw_interface_has_network_agent_of_domain_and_type(handle, "Filter", "Content"));
    EXPECT_FALSE(nw_interface_has_network_agent_of_domain_and_type(handle, "Filter", "Other"));

    // en0 stands once in the IPv4 list and once in the IPv6 list, so its handle must end up with
    // both bits joined. The copy is taken after the lists are set.
    NetworkInformationState::setSimulated({{"en0", false, kNetworkInformationIPv4, 0}},
                                          {{"en0", false, kNetworkInformationIPv6, 0}});
    auto state = NetworkInformationState::copy();
    nw_interface_set_nwi_flags_from_state(handle, state.get());
    EXPECT_EQ(handle->nwiFlags, kNetworkInformationIPv4 | kNetworkInformationIPv6);
}

TEST_F(NWInterfaceTest, ObjectsCompareByIdentityAndEveryProperty) {
    auto a = NWInterface::initWithInterface(nw_interface_create_with_index_and_name(4, "en0", false));
    auto b = NWInterface::initWithInterface(nw_interface_create_with_index_and_name(4, "en0", false));
    // Differs from the first two in its index alone, which is enough to break even shallow
    // equality.
    auto other = NWInterface::initWithInterface(nw_interface_create_with_index_and_name(5, "en0", false));
    EXPECT_EQ(NWInterface::initWithInterface(nullptr), nullptr);
    EXPECT_TRUE(a->isShallowEqual(*b));
    EXPECT_TRUE(a->isDeepEqual(*b));
    EXPECT_FALSE(a->isShallowEqual(*other));
    struct Change {
        const char* what;
        std::function<void(NWInterface&)> apply;
    } changes[] = {
        {"signature", [](NWInterface& i) { nw_interface_set_network_signature(i.internalInterface(), "sig"); }},
        {"roaming", [](NWInterface& i) { nw_interface_set_roaming(i.internalInterface(), true); }},
        {"persistent", [](NWInterface& i) { nw_interface_set_persistent(i.internalInterface(), true); }},
        {"ranked", [](NWInterface& i) { i.setRanked(true); }},
        {"search domains", [](NWInterface& i) { i.setScopedDNSSearchDomains(std::vector<std::string>{"home.example"}); }},
    };
    // Each change goes to a fresh object, so a property that deep comparison overlooked can't hide
    // behind an earlier change. Shallow equality must survive each of them.
    for (const auto& c : changes) {
        auto changed = NWInterface::initWithInterface(nw_interface_create_with_index_and_name(4, "en0", false));
        c.apply(*changed);
        EXPECT_TRUE(a->isShallowEqual(*changed)) << c.what;
        EXPECT_FALSE(a->isDeepEqual(*changed)) << c.what;
    }
}

TEST_F(NWInterfaceTest, RegisteredBlocksAnswerLookups) {
    auto mine = nw_interface_create_with_index_and_name(77, "utun7", false);
    // While blocks are registered they answer in place of the interface table: en0 is then
    // unknown, because the name block returns null for it.
    nw_interface_register_get_blocks([&](uint32_t i) { return i == 77 ? mine : nullptr; },
                                     [&](const char* n) { return std::string(n) == "utun7" ? mine : nullptr; });
    EXPECT_EQ(nw_interface_copy_for_index(77), mine);
    EXPECT_EQ(nw_interface_copy_for_name("utun7"), mine);
    EXPECT_EQ(nw_interface_copy_for_name("en0"), nullptr);
    auto object = NWInterface::initWithInterface(mine);
    // These blocks ignore their argument, so index 1 yields the object made for index 77; that
    // shows the answer came from the block.
    NWInterface::registerCreateBlocksForIndex([&](uint32_t) { return object; }, [&](const std::string&) { return object; });
    EXPECT_EQ(NWInterface::interfaceWithIndex(1), object);
    // The blocks hold references to locals of this test and must be gone before it returns. Null
    // blocks also bring the table's own lookup back, as en0 then shows.
    NWInterface::registerCreateBlocksForIndex(nullptr, nullptr);
    nw_interface_register_get_blocks(nullptr, nullptr);
    EXPECT_NE(nw_interface_copy_for_name("en0"), nullptr);
}

TEST_F(NWInterfaceTest, NAT64StateIsABitPerPostedIndex) {
    EXPECT_EQ(nw_nat64_get_ifstate_in_process(), 0u);
    const uint32_t indexes[] = {1, 4, 70};
    nw_nat64_post_new_ifstate(indexes, 3);
    // Indexes 1 and 4 set the bits of their own number; 70 doesn't fit into 64 bits and lands on
    // the top one, bit 63.
    EXPECT_EQ(nw_nat64_get_ifstate_in_process(), (uint64_t{1} << 1) | (uint64_t{1} << 4) | (uint64_t{1} << 63));
    // A post replaces the earlier state and doesn't add to it, so an empty one clears the mask.
    nw_nat64_post_new_ifstate(nullptr, 0);
    EXPECT_EQ(nw_nat64_get_ifstate_in_process(), 0u);
}

TEST_F(NWInterfaceTest, EndpointsByKind) {
    auto host = nw_endpoint_create_host("mail.example", 443);
    EXPECT_EQ(nw_endpoint_get_type(host), kEndpointTypeHost);
    EXPECT_STREQ(nw_endpoint_get_hostname(host), "mail.example");
    // The port comes back in network byte order: 443 is 0x01BB, which a little-endian machine
    // reads as 0xBB01.
    EXPECT_EQ(nw_endpoint_get_port(host), htons(443));
    EXPECT_EQ(nw_endpoint_get_address(host), nullptr);
    kernel::sockaddr_storage a{};
    ASSERT_TRUE(kernel::numericHostAddress("10.0.0.1", &a));
    auto address = nw_endpoint_create_address(reinterpret_cast<kernel::sockaddr*>(&a));
    EXPECT_EQ(nw_endpoint_get_type(address), kEndpointTypeAddress);
    EXPECT_EQ(nw_endpoint_get_hostname(address), nullptr);
    // Three bytes are too few for an IPv4 socket address, so the stated length alone gets it
    // refused, though the rest is unchanged.
    a.ss_len = 3;
    EXPECT_EQ(nw_endpoint_create_address(reinterpret_cast<kernel::sockaddr*>(&a)), nullptr);
    EXPECT_EQ(nw_endpoint_get_type(nullptr), kEndpointTypeInvalid);
}

}  // namespace

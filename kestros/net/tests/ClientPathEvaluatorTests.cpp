#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/Nat64Discovery.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/NWInterface.h"
#include "kestros/testing/DeviceTest.h"

namespace net = kestros::net;

namespace {

class ClientPathEvaluatorTest : public kestros::testing::DeviceTest {};

TEST_F(ClientPathEvaluatorTest, SynthesisPlacesTheIPv4AddressAsEachPrefixLengthSays) {
    // 192.0.2.33 in the well-known layouts of each prefix length.
    struct Case {
        const char* prefix;
        uint32_t length;
        const char* expected;
    } cases[] = {{"2001:db8::", 32, "2001:db8:c000:221::"},
                 {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
                 {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
                 {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
                 {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
                 {"2001:db8:122:344::", 96, "2001:db8:122:344::c000:221"}};
    const uint8_t v4[4] = {192, 0, 2, 33};
    for (const auto& c : cases) {
        net::Nat64Prefix prefix;
        prefix.lengthBits = c.length;
        ASSERT_EQ(inet_pton(AF_INET6, c.prefix, prefix.bytes.data()), 1);
        uint8_t out[16];
        ASSERT_TRUE(net::nw_nat64_synthesize_v6(prefix, v4, out)) << c.length;
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, out, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.length;
    }
    net::Nat64Prefix odd;
    odd.lengthBits = 60;
    uint8_t out[16];
    EXPECT_FALSE(net::nw_nat64_synthesize_v6(odd, v4, out));
}

TEST_F(ClientPathEvaluatorTest, DiscoveryAnswersOnTheQueueAndCanBeRefused) {
    net::nw_nat64_set_prefixes_for_tests(5, {net::Nat64Prefix{}});
    size_t got = 99;
    ASSERT_TRUE(net::nw_nat64_copy_prefixes_async(5, kestros::dispatch::Queue::main(),
                                                  [&](const std::vector<net::Nat64Prefix>& p) { got = p.size(); }));
    EXPECT_EQ(got, 99u) << "asynchronous";
    drain();
    EXPECT_EQ(got, 1u);
    net::nw_nat64_set_discovery_refused_for_tests(true);
    EXPECT_FALSE(net::nw_nat64_copy_prefixes_async(5, kestros::dispatch::Queue::main(), [](const auto&) {}));
}

TEST_F(ClientPathEvaluatorTest, RoutesAgentsAndRefusals) {
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {7, "pdp0", 2, true, true, 3}}, 7);
    auto parameters = net::nw_parameters_create();
    struct Case {
        net::nw_endpoint_t endpoint;
        bool noCellular;
        int32_t status;
        uint32_t index;
    } cases[] = {{net::nw_endpoint_create_host("::1", 80), false, net::kPathStatusSatisfied, 1},
                 {net::nw_endpoint_create_host("tiles.harbour.example", 443), false, net::kPathStatusSatisfied, 7},
                 {net::nw_endpoint_create_host("tiles.harbour.example", 443), true, net::kPathStatusUnsatisfied, 0}};
    for (const auto& c : cases) {
        parameters->noCellular = c.noCellular;
        auto path = net::ClientPathEvaluator::create(c.endpoint, net::nw_parameters_copy(parameters), 3, 4)->path();
        EXPECT_EQ(path->status, c.status);
        EXPECT_EQ(path->interfaceIndex, c.index);
        EXPECT_EQ(path->helperClientId, 3u);
    }
    kestros::UUID::Bytes b{};
    b[0] = 9;
    net::ClientPathEvaluator::AgentState cellular{kestros::UUID(b), false, false, false, {}};
    cellular.kind = net::ConnectionPath::AgentKind::Cellular;
    net::ClientPathEvaluator::setAgents({cellular});
    auto evaluator = net::ClientPathEvaluator::create(net::nw_endpoint_create_host("tiles.harbour.example", 443),
                                                      net::nw_parameters_create(), 3, 4);
    EXPECT_EQ(evaluator->path()->status, net::kPathStatusSatisfiable);
    ASSERT_EQ(evaluator->path()->agents.size(), 1u);
    EXPECT_EQ(evaluator->path()->agents[0].kind, net::ConnectionPath::AgentKind::Cellular) << "the path keeps its kind";
    EXPECT_TRUE(net::nw_path_has_unsatisfied_cellular_agent(evaluator->path(), false));
    std::optional<std::string> error = "unset";
    std::set<kestros::UUID> asked;
    evaluator->triggerVoluntaryPathAgents([&](auto e, auto a) { error = e, asked = a; });
    drain();
    EXPECT_TRUE(error) << "the agent is not voluntary";
    evaluator->satisfyPathAgents([&](auto e, auto a) { error = e, asked = a; });
    drain();
    EXPECT_FALSE(error);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(ClientPathEvaluatorTest, AnIPv4LiteralHasNoRouteThroughANetworkWithoutIPv4) {
    net::EvaluatorInterface wifi{5, "en0", 1, false, true, 1};
    wifi.ipv6Only = true;
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, wifi}, 5);
    net::kernel::sockaddr_storage v4{}, v6{};
    ASSERT_TRUE(net::kernel::numericHostAddress("192.0.2.1", &v4));
    ASSERT_TRUE(net::kernel::numericHostAddress("64:ff9b::c000:201", &v6));
    struct Case {
        const char* name;
        net::nw_endpoint_t endpoint;
        int32_t status;
        uint32_t index;
    } cases[] = {
        {"IPv4 address", net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&v4)),
         net::kPathStatusUnsatisfied, 0},
        {"IPv4 literal host", net::nw_endpoint_create_host("192.0.2.1", 443), net::kPathStatusUnsatisfied, 0},
        {"IPv6 address", net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&v6)),
         net::kPathStatusSatisfied, 5},
        {"host name", net::nw_endpoint_create_host("tiles.harbour.example", 443), net::kPathStatusSatisfied, 5},
    };
    for (const auto& c : cases) {
        auto path = net::ClientPathEvaluator::create(c.endpoint, net::nw_parameters_create(), 3, 4)->path();
        EXPECT_EQ(path->status, c.status) << c.name;
        EXPECT_EQ(path->interfaceIndex, c.index) << c.name;
        if (c.status == net::kPathStatusUnsatisfied) {
            EXPECT_EQ(path->reasonCode, net::kPathReasonNoRoute) << c.name;
        }
    }
}

// A fill-in that refuses a path leaves it unsatisfied with the refusal as its code, and the client
// reads code and reason text from the path it is sent.
TEST_F(ClientPathEvaluatorTest, AFillInsRefusalIsThePathsCodeAndReason) {
    net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, {5, "en0", 1, false, true, 1}}, 5);
    struct Case {
        const char* name;
        int32_t conditionalResult;
        bool protectionSatisfied;
        int32_t protectionClass;
        bool qualitySatisfied;
        int32_t status;
        uint32_t reason;
        const char* text;
    } cases[] = {
        {"allowed", 0, true, 3, true, net::kPathStatusSatisfied, 0, ""},
        {"start ahead", 18, true, 3, true, net::kPathStatusUnsatisfied, 18, "Start time not reached yet"},
        {"protection locked", 0, false, 3, true, net::kPathStatusUnsatisfied, net::kPathReasonProtectionClass,
         "class locked"},
        {"class 0 asks for none", 0, false, 0, true, net::kPathStatusSatisfied, 0, ""},
        {"quality refuses", 0, true, 3, false, net::kPathStatusUnsatisfied, net::kPathReasonNetworkQuality,
         "denied because cellular is not good for doing discretionary work at the moment"},
        {"the conditions come first", 16, false, 3, false, net::kPathStatusUnsatisfied, 16,
         "Device is in battery saver mode (discretionary)"},
    };
    for (const auto& c : cases) {
        net::nw_path_register_helper_power_block([&](const net::nw_path_t& p) {
            net::nw_path_set_conditional_connection_result(p, c.conditionalResult);
            if (c.conditionalResult) net::nw_path_set_reason_description(p, c.text);
        });
        net::nw_path_register_helper_protection_class_block([&](const net::nw_path_t& p) {
            net::nw_path_set_protection_class_satisfied(p, c.protectionSatisfied);
            if (!c.protectionSatisfied && !c.conditionalResult) net::nw_path_set_reason_description(p, c.text);
        });
        net::nw_path_register_helper_network_quality_block([&](const net::nw_path_t& p) {
            net::nw_path_set_network_quality_satisfied(p, c.qualitySatisfied);
            if (!c.qualitySatisfied && c.protectionSatisfied && !c.conditionalResult)
                net::nw_path_set_reason_description(p, c.text);
        });
        auto parameters = net::nw_parameters_create();
        parameters->dataProtectionClass = c.protectionClass;
        auto path = net::ClientPathEvaluator::create(net::nw_endpoint_create_host("tiles.harbour.example", 443),
                                                     parameters, 3, 4)
                        ->path();
        EXPECT_EQ(path->status, c.status) << c.name;
        EXPECT_EQ(path->satisfied, c.status == net::kPathStatusSatisfied) << c.name;
        EXPECT_EQ(path->reasonCode, c.reason) << c.name;
        auto sent = net::nw_path_create_from_dictionary(net::nw_path_copy_dictionary(path), nullptr, nullptr);
        EXPECT_EQ(sent->status, c.status) << c.name;
        EXPECT_EQ(sent->reasonCode, c.reason) << c.name;
        EXPECT_EQ(sent->reasonDescription, c.text) << c.name;
    }
    net::nw_path_register_helper_power_block(nullptr);
    net::nw_path_register_helper_protection_class_block(nullptr);
    net::nw_path_register_helper_network_quality_block(nullptr);
}

TEST_F(ClientPathEvaluatorTest, WithoutATableRoutesFollowTheDevicesRankedInterfaces) {
    auto& sim = net::SimulatedNetwork::shared();
    ASSERT_TRUE(sim.addInterface("en7", net::kInterfaceUp).ok());
    auto host = net::nw_endpoint_create_host("tiles.harbour.example", 443);
    net::NetworkInformationState::setSimulated({}, {});
    EXPECT_EQ(net::ClientPathEvaluator::create(host, net::nw_parameters_create(), 1, 2)->path()->status,
              net::kPathStatusUnsatisfied)
        << "no interface carries traffic";
    net::NetworkInformationState::setSimulated({{"en7", false, 0, 42}}, {});
    auto path = net::ClientPathEvaluator::create(host, net::nw_parameters_create(), 1, 2)->path();
    EXPECT_EQ(path->status, net::kPathStatusSatisfied);
    EXPECT_EQ(path->interfaceIndex, net::nw_interface_copy_for_name("en7")->index);
    EXPECT_EQ(path->interfaceGeneration, 42u);
    sim.removeInterface("en7");
}

TEST_F(ClientPathEvaluatorTest, DictionaryFormsSurviveARoundTripAndRefuseShortAddresses) {
    auto path = net::nw_path_create(net::nw_parameters_create());
    path->status = net::kPathStatusUnsatisfied;
    path->reasonCode = net::kPathReasonPoolWaiting;
    path->interfaceIndex = 5;
    path->relayClientId = "relay-4";
    auto dictionary = net::nw_path_copy_dictionary(path);
    auto again = net::nw_path_create_from_dictionary(dictionary, nullptr, nullptr);
    EXPECT_TRUE(net::nw_path_is_equal(path, again));
    EXPECT_EQ(net::nw_qpc_hash(dictionary), net::nw_qpc_hash(net::nw_path_copy_dictionary(again)));
    again->interfaceIndex = 6;
    EXPECT_NE(net::nw_qpc_hash(dictionary), net::nw_qpc_hash(net::nw_path_copy_dictionary(again)));

    auto endpoint = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_int64(endpoint, "type", net::kEndpointTypeAddress);
    const uint8_t shortV6[8] = {28, net::kernel::kFamilyInet6, 0, 80, 0, 0, 0, 0};
    kestros::qpc::qpc_dictionary_set_data(endpoint, "address", shortV6, sizeof shortV6);
    EXPECT_FALSE(net::nw_endpoint_create_from_dictionary(endpoint)) << "an IPv6 address needs 28 bytes";
}

}  // namespace

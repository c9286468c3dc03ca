#pragma once

// Client connections made on a broker test's peers, with the evaluator's interfaces, NAT64 and
// the connections themselves undone after each test.

#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/Nat64Discovery.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"

namespace brokertest {

namespace net = kestros::net;

inline net::nw_endpoint_t ipv4Endpoint(const char* text, uint16_t port) {
    net::kernel::sockaddr_storage storage{};
    EXPECT_TRUE(net::kernel::numericHostAddress(text, &storage));
    reinterpret_cast<net::kernel::sockaddr_in*>(&storage)->sin_port = htons(port);
    return net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&storage));
}

inline std::string addressOf(const net::nw_endpoint_t& endpoint) {
    auto a = net::NWAddressEndpoint::endpointWithAddress(net::nw_endpoint_get_address(endpoint));
    return a ? a->hostname() : "";
}

inline kestros::UUID agentID(uint8_t n) {
    kestros::UUID::Bytes b{};
    b[15] = n;
    return kestros::UUID(b);
}

class ConnectionTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        net::ClientPathEvaluator::resetForTests();
        net::nw_nat64_reset_for_tests();
    }
    void TearDown() override {
        for (auto& c : made)
            if (c) c->destroy(false);
        made.clear();
        tearDownConnections();
        net::ClientPathEvaluator::resetForTests();
        net::nw_nat64_reset_for_tests();
        net::NWInterface::registerCreateBlocksForIndex(nullptr, nullptr);
        BrokerTest::TearDown();
    }
    // What a test class undoes once its connections are gone.
    virtual void tearDownConnections() {}

    std::shared_ptr<NETClientConnection> create(Peer& peer, uint64_t eid, net::nw_endpoint_t endpoint,
                                                net::nw_parameters_t parameters = nullptr) {
        if (!parameters) parameters = net::nw_parameters_create();
        auto c = NETClientConnection::initWithParameters(parameters, endpoint, nullptr, nullptr, peer.broker, eid, 1);
        if (c) {
            peer.broker->addEndpoint(c);
            made.push_back(c);
        }
        return c;
    }
    // The path updates the peer received, in order.
    static std::vector<q::qpc_object_t> pathUpdates(Peer& peer) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : peer.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == NETClientConnection::kMessagePathUpdate) out.push_back(m);
        return out;
    }
    // Wi-Fi interface 5 of generation g; eligible: its NAT64 eligibility; v6Only: no IPv4 route.
    void wifiRoute(uint64_t generation = 1, bool eligible = true, bool v6Only = false) {
        net::EvaluatorInterface en0{5, "en0", 1, false, true, generation};
        en0.ipv6Only = v6Only;
        net::ClientPathEvaluator::setInterfaces({{1, "lo0", 4, false, true, 0}, en0}, 5);
        // The interface manager installs its own lookup when it starts; this one replaces it.
        NETInterfaceManager::sharedInterfaceManager();
        net::NWInterface::registerCreateBlocksForIndex(
            [eligible](uint32_t index) -> std::shared_ptr<net::NWInterface> {
                auto handle = net::nw_interface_create_with_index_and_name(index, index == 5 ? "en0" : "lo0", false);
                if (!handle) return nullptr;
                handle->attributes.eligibleForNAT64 = eligible && index == 5;
                return net::NWInterface::initWithInterface(handle);
            },
            nullptr);
    }
    static net::Nat64Prefix prefix(const char* text, uint32_t length) {
        net::Nat64Prefix p;
        p.lengthBits = length;
        EXPECT_EQ(inet_pton(AF_INET6, text, p.bytes.data()), 1);
        return p;
    }

    std::vector<std::shared_ptr<NETClientConnection>> made;
};

}  // namespace brokertest

// A start of the Internet agent through the network stack reaches the real data service, which
// brings the connection up over the Wi-Fi tunnel.
#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataConnectionAgent.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "kestros/net/NetworkAgent.h"
#include "kestros/net/PathEvaluator.h"

namespace datatest {
namespace {

class AgentStartTest : public DataServiceTest {
protected:
    void TearDown() override {
        agent_.reset();
        kestros::net::AgentRegistration::resetForTests();
        kestros::net::PathEvaluator::resetForTests();
        DataServiceTest::TearDown();
    }
    std::shared_ptr<DataConnectionAgent> agent_;
};

TEST_F(AgentStartTest, AStartOfTheInternetAgentActivatesTheInternetConnection) {
    controller().getQueue()->sync([&] {
        agent_ = DataConnectionAgent::create(kDataConnectionInternet, "DATA:Connection:Internet", controller().getQueue());
    });
    kestros::net::AgentStartOptions options;
    options.pid = 4321;
    ASSERT_TRUE(kestros::net::AgentRegistration::startAgent("Cellular", "Internet", options));
    drain();
    EXPECT_TRUE(logged("reason NWNetworkAgent"));
    ASSERT_FALSE(tunnel_.calls.empty());
    EXPECT_EQ(tunnel_.calls.front().rfind("up 0", 0), 0u) << tunnel_.calls.front();
}

// The data service's own connections keep the agents: a client's traffic starts the persistent
// Internet agent with nothing else made by hand.
TEST_F(AgentStartTest, TheDataServiceConnectionsPublishTheirAgents) {
    kestros::net::PathEvaluator::setInterface("ipsec0", kestros::net::InterfaceType::kWifi, true);
    drain();
    controller().getQueue()->sync([&] {
        const auto& agent = controller().getConnection_sync(kDataConnectionInternet)->getNetworkAgent();
        ASSERT_TRUE(agent);
        EXPECT_NE(agent->toString().find("Internet"), std::string::npos) << agent->toString();
    });
    kestros::net::AgentStartOptions options;
    options.pid = 99;
    ASSERT_TRUE(kestros::net::AgentRegistration::startAgent("Cellular", "Internet", options));
    drain();
    EXPECT_TRUE(logged("reason NWNetworkAgent"));
    ASSERT_FALSE(tunnel_.calls.empty());
    EXPECT_EQ(tunnel_.calls.front().rfind("up 0", 0), 0u) << tunnel_.calls.front();
    // Up over the tunnel: the agent is published active on the connection's interface.
    auto published = kestros::net::AgentRegistration::published("Cellular", "Internet");
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->flags.active);
}

}  // namespace
}  // namespace datatest

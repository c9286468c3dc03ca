// The short-lived server connection to the telephony daemon, against a stand-in for the daemon's
// service in this process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/telephony/TelvaneServiceStandIn.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

class ServerConnectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        service.reset();
        drain();
        DeviceTest::TearDown();
    }
    void serve() {
        service = std::make_unique<kestros::telephony::testing::TelvaneServiceStandIn>();
        ASSERT_TRUE(service->listening());
    }

    std::unique_ptr<kestros::telephony::testing::TelvaneServiceStandIn> service;
};

TEST_F(ServerConnectionTest, OpensOnceTheDaemonAnswersAndAsksForTheCarrierBundleReset) {
    serve();
    int events = 0;
    auto c = FNKServerConnection::create("placerd", [&](const qpc_object_t&) { ++events; });
    ASSERT_TRUE(c);
    c->resetCarrierBundle();
    drain();
    EXPECT_EQ(service->requests(), (std::vector<std::string>{"kWhois", "kPing", "kCarrierBundleTriggerResetCarrierBundle"}));
    EXPECT_EQ(service->client(), "placerd");
    c.reset();
    drain();
}

TEST_F(ServerConnectionTest, NoDaemonIsNoConnection) {
    int events = 0;
    auto c = FNKServerConnection::create("placerd", [&](const qpc_object_t&) { ++events; });
    EXPECT_FALSE(c);
    drain();
    EXPECT_GT(events, 0) << "the connection's error reaches the callback";
}

}  // namespace

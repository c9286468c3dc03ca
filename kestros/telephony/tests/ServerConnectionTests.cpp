// The short-lived server connection to the telephony daemon, against a stand-in for the daemon's
// service in this process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/DataContextStandIn.h"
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

namespace {

namespace tel = kestros::telephony;

class DataConnectionTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        tel::setDataContextProvider(nullptr);
        DeviceTest::TearDown();
    }
};

TEST_F(DataConnectionTest, WithoutTheDaemonNoConnectionOpens) {
    kestros::qpc::testing::useInProcessTransport(true);
    EXPECT_EQ(tel::_FNKServerConnectionCreateWithIdentifier("client", nullptr), nullptr);
    int32_t count = 7;
    EXPECT_FALSE(tel::_FNKServerConnectionGetPacketContextCount(nullptr, &count).ok());
    EXPECT_EQ(count, 7);
}

TEST_F(DataConnectionTest, QueriesReachTheDaemonSideAndNotificationsOnlyTheirRegistrations) {
    auto daemon = tel::testing::DataContextStandIn::install();
    daemon->contexts = {{"pdp_ip0", kestros::plist::Value::dictionary({})}};
    std::vector<std::string> heard;
    auto c = tel::_FNKServerConnectionCreateWithIdentifier(
        "client", [&](const tel::FNKDataConnectionRef&, const std::string& name, const kestros::plist::Value&) {
            heard.push_back(name);
        });
    ASSERT_TRUE(c);
    int32_t count = 0;
    ASSERT_TRUE(tel::_FNKServerConnectionGetPacketContextCount(c, &count).ok());
    EXPECT_EQ(count, 1);
    daemon->failures["IsDataAttached"] = {tel::kFNKErrorDomainTelephony, 4};
    bool attached = false;
    auto status = tel::_FNKServerConnectionIsDataAttached(c, &attached);
    EXPECT_EQ(status.domain, tel::kFNKErrorDomainTelephony);
    EXPECT_EQ(status.error, 4);

    ASSERT_TRUE(tel::_FNKServerConnectionRegisterForNotification(c, tel::kFNKIndicatorRadioTransmitNotification).ok());
    daemon->post(tel::kFNKIndicatorRadioTransmitNotification);
    daemon->post(tel::kFNKDataServiceAvailabilityNotification);
    EXPECT_TRUE(heard.empty()) << "delivered on the target queue";
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{tel::kFNKIndicatorRadioTransmitNotification}));

    daemon->post(tel::kFNKIndicatorRadioTransmitNotification);
    tel::FNKServerConnectionInvalidate(c);
    drain();
    EXPECT_EQ(heard.size(), 1u) << "nothing after the connection is closed, even what was queued";
    EXPECT_FALSE(tel::_FNKServerConnectionGetPacketContextCount(c, &count).ok());
}

}  // namespace

/*
 * Checks the process-wide capabilities handler where there is no baseband: it is made on the first
 * request, shared afterwards, and answers no, none or zero, even after an enable request and a SIM
 * swap.
 */
#include "QRM/Modules/Registration/CapabilitiesHandler.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace {

class CapabilitiesHandlerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The instance would otherwise outlive the test, and the check that current() starts out
        // null would depend on which test ran before.
        CapabilitiesHandler::setInstance(nullptr);
        drain();
        DeviceTest::TearDown();
    }
};

TEST_F(CapabilitiesHandlerTest, WithoutBasebandEveryAnswerIsNo) {
    EXPECT_EQ(CapabilitiesHandler::current(), nullptr) << "asking for the current one makes none";
    auto handler = CapabilitiesHandler::instance();
    EXPECT_EQ(CapabilitiesHandler::current(), handler);
    ASSERT_TRUE(handler);
    EXPECT_EQ(CapabilitiesHandler::instance(), handler);
    CapabilityInfo agent = handler->getCapabilityInfo();
    EXPECT_FALSE(agent.canSet);
    EXPECT_FALSE(agent.information);
    // The request has no visible effect: canSet is still false afterwards.
    handler->setCapabilityEnabled(true);
    EXPECT_FALSE(handler->getCapabilityInfo().canSet);
    EXPECT_FALSE(handler->copyCapabilityValue("kAgentCapability"));
    EXPECT_EQ(handler->getDeviceCoreType(), 0);
    EXPECT_FALSE(handler->isNetworkMmiSupported());
    handler->handleSimCardSwapped();
    EXPECT_EQ(handler->getDeviceCoreType(), 0);
}

}  // namespace

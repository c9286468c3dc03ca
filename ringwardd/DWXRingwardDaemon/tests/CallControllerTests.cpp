// The daemon's one list of calls over its four providers: where a call is registered, the order
// calls are listed and found in, and the change test of the call model state.

#include <gtest/gtest.h>

#include "Fixture.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

namespace {

using rwdtest::Value;

// A cellular call that is ringing whatever the telephony client says.
struct RingingCellularCall : RWDTelephonyCall {
    using RWDTelephonyCall::RWDTelephonyCall;
    int callStatusFromUnderlyingSource() const override { return DWXCallStatusRinging; }
};
struct RingingInternetCall : RWDVisoralCall {
    using RWDVisoralCall::RWDVisoralCall;
    int callStatusFromUnderlyingSource() const override { return DWXCallStatusRinging; }
};
// A call of none of the four kinds.
struct OtherKindOfCall : RWDCall {
    using RWDCall::RWDCall;
    int callStatusFromUnderlyingSource() const override { return DWXCallStatusRinging; }
};

class CallControllerTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        callController = RWDCallController::create();
        drain();
    }
    void TearDown() override {
        callController.reset();
        ServiceTest::TearDown();
    }
    RWDRelayCallPtr relayCall(const std::string& id) {
        auto c = RWDRelayCall::withUniqueProxyIdentifier(id);
        c->setCallStatus(DWXCallStatusRinging);
        return c;
    }
    std::shared_ptr<RWDCallController> callController;
};

TEST_F(CallControllerTest, CallsGoToTheSourceOfTheirKindAndOthersNowhere) {
    auto cell = std::make_shared<RingingCellularCall>("CELL-1");
    auto relay = relayCall("RELAY-1");
    auto internet = std::make_shared<RingingInternetCall>("NET-1");
    auto other = std::make_shared<OtherKindOfCall>("OTHER-1");
    for (const RWDCallPtr& c : std::vector<RWDCallPtr>{cell, internet, relay, other}) callController->registerCall(c);
    EXPECT_EQ(callController->telephonyCallDataSource()->callWithUniqueProxyIdentifier("CELL-1"), cell);
    EXPECT_EQ(callController->visoralCallDataSource()->callWithUniqueProxyIdentifier("NET-1"), internet);
    EXPECT_EQ(callController->telephonyCallDataSource()->callWithUniqueProxyIdentifier("NET-1"), nullptr);
    EXPECT_EQ(callController->callWithUniqueProxyIdentifier("NET-1"), internet);
    EXPECT_EQ(callController->relayCallDataSource()->callWithUniqueProxyIdentifier("RELAY-1"), relay);
    EXPECT_EQ(callController->relayCallWithUniqueProxyIdentifier("CELL-1"), nullptr);
    EXPECT_EQ(callController->lksCallWithUniqueProxyIdentifier("RELAY-1"), nullptr);
    EXPECT_EQ(callController->callWithUniqueProxyIdentifier("OTHER-1"), nullptr);
    for (const auto& s : callController->callDataSources()) EXPECT_EQ(s->callWithUniqueProxyIdentifier("OTHER-1"), nullptr);
    ASSERT_EQ(callController->callDataSources().size(), 4u);
    EXPECT_EQ(callController->callDataSources()[0], callController->telephonyCallDataSource());
    EXPECT_EQ(callController->callDataSources()[1], callController->visoralCallDataSource());
    EXPECT_EQ(callController->callDataSources()[2], callController->lksCallDataSource());
    EXPECT_EQ(callController->callDataSources()[3], callController->relayCallDataSource());
    for (const auto& s : callController->callDataSources()) EXPECT_EQ(s->callController(), callController);
}

TEST_F(CallControllerTest, AnEarlierSourceWinsTheSameIdentifierAndRelayLookupsAskOnlyTheRelaySource) {
    auto relay = relayCall("SAME-1");
    callController->registerCall(relay);
    EXPECT_EQ(callController->callWithUniqueProxyIdentifier("SAME-1"), relay);
    DWXProxyCall proxy;
    proxy.uniqueProxyIdentifier = "SAME-1";
    EXPECT_EQ(callController->relayCallWithProxyCall(proxy), relay);
    auto cell = std::make_shared<RingingCellularCall>("SAME-1");
    callController->registerCall(cell);
    EXPECT_EQ(callController->callWithUniqueProxyIdentifier("SAME-1"), cell);
    EXPECT_EQ(callController->relayCallWithProxyCall(proxy), relay);
    proxy.uniqueProxyIdentifier = "NONE";
    EXPECT_EQ(callController->relayCallWithProxyCall(proxy), nullptr);
}

TEST_F(CallControllerTest, CurrentCallsListCellularCallsBeforeRelayedOnes) {
    auto relay = relayCall("RELAY-1");
    callController->registerCall(relay);
    source->incomingCall("5550140");
    drain();
    auto calls = callController->currentCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<RWDTelephonyCall>(calls[0]));
    EXPECT_EQ(calls[1], relay);
    EXPECT_EQ(callController->currentRelayCalls(), std::vector<RWDCallPtr>{relay});
    auto proxies = callController->currentProxyCalls();
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0].uniqueProxyIdentifier, calls[0]->uniqueProxyIdentifier());
    EXPECT_EQ(proxies[1].uniqueProxyIdentifier, "RELAY-1");
}

TEST_F(CallControllerTest, AnEqualCallModelStateIsNoChangeAndKeepsTheStoredOne) {
    Value initial = callController->callModelState();
    EXPECT_EQ(initial, DWXCallModelStateWithAllPropertiesAllowed());
    EXPECT_FALSE(callController->updateProxyCallModelStateWithCallModelState(DWXCallModelStateWithAllPropertiesAllowed()));
    EXPECT_TRUE(logs().contains("Not updating proxy call model state. Was "));
    Value noHold = kestros::plist::Dictionary(initial).set("holdAllowed", false).freeze();
    EXPECT_TRUE(callController->updateProxyCallModelStateWithCallModelState(noHold));
    EXPECT_TRUE(logs().contains("Updating proxy call model state. Was "));
    EXPECT_EQ(callController->callModelState(), noHold);
    EXPECT_FALSE(callController->updateProxyCallModelStateWithCallModelState(noHold));
    callController->setCallModelState(initial);
    EXPECT_EQ(callController->callModelState(), initial);
}

}  // namespace

#include <gtest/gtest.h>

#include "Fixture.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/prefs/Preferences.h"

namespace {

struct Recorder : RWDCallDelegate {
    int announcements = 0;
    void propertiesChangedForCall(const RWDCallPtr&) override { ++announcements; }
};

class CallTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<RWDCall> call = std::make_shared<RWDCall>("call-1");
    void SetUp() override {
        DeviceTest::SetUp();
        call->setDelegate(delegate);
    }
};

TEST_F(CallTest, SettingTheSameValueAnnouncesNothingAndANewValueOnce) {
    call->setConnecting(false);
    call->setSoundRegion(0);
    call->setEndpointOnCurrentDevice(true);
    EXPECT_EQ(delegate->announcements, 0);
    call->setConnecting(true);
    EXPECT_EQ(delegate->announcements, 1);
    call->setConnecting(true);
    call->setDisconnectedReason(6);
    EXPECT_EQ(delegate->announcements, 2);
}

TEST_F(CallTest, UpdateFromAnEqualProxyAnnouncesNothing) {
    call->updateWithProxyCall(DWXProxyCall::proxyCallWithCall(*call));
    EXPECT_EQ(delegate->announcements, 0);
    auto proxy = DWXProxyCall::proxyCallWithCall(*call);
    proxy.wantsHoldMusic = true;
    proxy.uplinkMuted = true;
    call->updateWithProxyCall(proxy);
    EXPECT_EQ(delegate->announcements, 1);
    EXPECT_TRUE(call->isUplinkMuted());
}

struct Sourced : RWDCall {
    using RWDCall::RWDCall;
    int source = DWXCallStatusSending;
    int callStatusFromUnderlyingSource() const override { return source; }
};

TEST_F(CallTest, FailedAndFailedToDialCallsReadDisconnectedWhateverTheirSource) {
    auto c = std::make_shared<Sourced>("call-2");
    EXPECT_EQ(c->status(), DWXCallStatusSending);
    for (int reason : {DWXCallDisconnectedReasonDialFailed, DWXCallDisconnectedReasonCallFailed}) {
        c->setDisconnectedReason(reason);
        EXPECT_EQ(c->status(), DWXCallStatusDisconnected) << reason;
    }
    c->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    EXPECT_EQ(c->status(), DWXCallStatusSending);
}

TEST_F(CallTest, ADialRequestDecidesDirectionDestinationAndDialType) {
    call->setDestinationID("platform");
    EXPECT_FALSE(call->isOutgoing());
    EXPECT_EQ(call->destinationID(), "platform");
    struct Case {
        int dialType;
        bool voicemail, emergency;
    };
    for (Case c : {Case{2, true, false}, Case{1, false, true}, Case{0, false, false}}) {
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "call-1";
        r.service = 1;
        r.destinationID = "5550111";
        r.dialType = c.dialType;
        call->dialWithRequest(r);
        EXPECT_TRUE(call->isOutgoing());
        EXPECT_EQ(call->destinationID(), "5550111");
        EXPECT_EQ(call->isVoicemail(), c.voicemail) << c.dialType;
        EXPECT_EQ(call->isEmergencyCall(), c.emergency) << c.dialType;
    }
}

TEST_F(CallTest, AnInvalidDialRequestIsReported) {
    DWXDialRequest r;
    r.uniqueProxyIdentifier = "call-1";
    r.service = 1;  // and no destination
    call->dialWithRequest(r);
    EXPECT_TRUE(logs().contains("** DWXAssertion failure: dialRequest is invalid: <DWXDialRequest"));
}

// ---- cellular calls ---------------------------------------------------------------------------

class TelephonyCallTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<FNKScriptedCallSource> source = std::make_shared<FNKScriptedCallSource>();
    void SetUp() override {
        DeviceTest::SetUp();
        FNKSetCallSource(source);
    }
    void TearDown() override {
        FNKSetCallSource(nullptr);
        FNKTelephonyCenterResetForTests();
        DeviceTest::TearDown();
    }
    std::shared_ptr<RWDTelephonyCall> endedCall(const std::string& cause, bool outgoing, bool byDevice) {
        FNKCallRef fnk = outgoing ? FNKCallDial("5550120") : source->incomingCall("5550120");
        if (byDevice) FNKCallDisconnect(fnk);
        else source->remoteHangUp(fnk, cause);
        auto c = RWDTelephonyCall::withFNKCall(fnk);
        c->updateForDisconnection();
        return c;
    }
};

TEST_F(TelephonyCallTest, DisconnectionReasonFollowsTheCauseCode) {
    struct Case {
        const char* cause;
        bool outgoing;
        bool byDevice;
        int reason;
    } cases[] = {
        {"kFNKCallDisconnectAnsweredElsewhere", false, false, DWXCallDisconnectedReasonAnsweredElsewhere},
        {"kFNKCallDisconnectSecondaryDeviceAlreadyInUse", false, false, DWXCallDisconnectedReasonClientBusy},
        {"kFNKCallDisconnectCallHandedToAnotherDevice", false, false, DWXCallDisconnectedReasonHandedOver},
        {"kFNKCallDisconnectUserBusy", false, false, 0},  // not outgoing: left alone
        {"kFNKCallDisconnectUserBusy", true, false, DWXCallDisconnectedReasonRemoteBusy},
        {"kFNKCallDisconnectSomethingNew", false, false, DWXCallDisconnectedReasonCallFailed},
        {"kFNKCallDisconnectNoError", false, false, DWXCallDisconnectedReasonRemoteHangUp},
        {"kFNKCallDisconnectNoError", false, true, 0},  // this device ended it
    };
    for (const auto& c : cases) {
        auto call = endedCall(c.cause, c.outgoing, c.byDevice);
        EXPECT_EQ(call->disconnectedReason(), c.reason) << c.cause << " outgoing=" << c.outgoing;
    }
}

TEST_F(TelephonyCallTest, UserBusyWhereTheCarrierDoesNotSendItIsAFailedCall) {
    ASSERT_TRUE(kestros::prefs::setValue("SupportsUserBusyCauseCode", kestros::plist::Value(false), "com.quillon.operator",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    EXPECT_EQ(endedCall("kFNKCallDisconnectUserBusy", true, false)->disconnectedReason(),
              DWXCallDisconnectedReasonCallFailed);
}

TEST_F(TelephonyCallTest, DTMFToneStopsAtTheNextKeyOrAfterFourTenthsOfASecond) {
    auto fnk = source->incomingCall("5550121");
    auto call = RWDTelephonyCall::withFNKCall(fnk);
    call->playDTMFToneForKey('1');
    advance(std::chrono::milliseconds(100));
    call->playDTMFToneForKey('2');
    advance(std::chrono::milliseconds(399));
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), 3u);  // start 1, stop, start 2
    EXPECT_EQ(actions[1].what, "dtmfStop");
    EXPECT_EQ(actions[2].argument, "2");
    advance(std::chrono::milliseconds(1));
    actions = source->actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[3].what, "dtmfStop");
    advance(std::chrono::seconds(1));
    EXPECT_EQ(source->actions().size(), 4u);
}

// ---- transactions -----------------------------------------------------------------------------

class TransactionManagerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        RWDTransactionManager::resetForTests();
        DWXCallCenter::resetForTests();
        DeviceTest::TearDown();
    }
    void status(const void* call, int s) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            DWXCallCenterCallStatusChangedNotification, call,
            kestros::plist::Value::dictionary({{"uniqueProxyIdentifier", kestros::plist::Value("c")},
                                               {"status", kestros::plist::Value(s)}}));
    }
};

TEST_F(TransactionManagerTest, OneTransactionPerCallUntilItIsDisconnectedAndAGracePeriodAtStart) {
    size_t base = kestros::launch::transactionCount();
    auto manager = RWDTransactionManager::sharedInstance();
    EXPECT_EQ(manager->transactionCount(), 1u);  // the start-up grace
    int a = 0, b = 0;
    status(&a, DWXCallStatusRinging);
    status(&a, DWXCallStatusActive);
    EXPECT_EQ(manager->transactionCount(), 2u);
    EXPECT_EQ(logs().count("Beginning transaction for call c. Transaction count is now 2"), 1u);
    status(&b, DWXCallStatusDisconnected);  // never began: nothing to end
    EXPECT_EQ(manager->transactionCount(), 2u);
    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(manager->transactionCount(), 2u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(manager->transactionCount(), 1u);
    status(&a, DWXCallStatusDisconnected);
    EXPECT_EQ(manager->transactionCount(), 0u);
    EXPECT_EQ(kestros::launch::transactionCount(), base);
}

}  // namespace

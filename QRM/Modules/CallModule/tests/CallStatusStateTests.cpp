#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/tests/RecordingStatusDelegate.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using S = CallStatusState::State;
using K = CallStatusState::EventKind;
using Calls = std::vector<std::string>;

class CallStatusStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        delegate = std::make_shared<RecordingStatusDelegate>();
        call = Call::create("", CallDirection::MobileOriginated, 0, "", delegate);
        call->init("4085551212", false, false);
    }
    void TearDown() override {
        call.reset();
        delegate.reset();
        DeviceTest::TearDown();
    }
    // Drives the call into a state by a path the table allows, then forgets what that recorded.
    void reach(S target) {
        switch (target) {
        case S::Idle: break;
        case S::WaitingToDial: call->userDialed(); break;
        case S::Dialing:
            reach(S::WaitingToDial);
            call->okToDial();
            break;
        case S::Alerting:
            reach(S::Dialing);
            call->callAlerting();
            break;
        case S::Active:
            reach(S::Alerting);
            call->callActive();
            break;
        case S::Held:
            reach(S::Active);
            call->callHeld();
            break;
        case S::Ringing: call->callIncoming(); break;
        case S::Waiting: call->callWaiting(); break;
        case S::UserAnswered:
            reach(S::Ringing);
            call->callAnswered("src");
            break;
        case S::DialingCallEnded:
            reach(S::Dialing);
            delegate->validCallIdAnswer = false;
            call->endPressed();
            break;
        case S::WaitingToDisconnect:
            reach(S::Active);
            call->endPressed();
            break;
        case S::Disconnected:
            reach(S::WaitingToDisconnect);
            call->callEnded();
            break;
        }
        ASSERT_EQ(call->getState(), target);
        delegate->calls.clear();
    }
    void fire(K kind) {
        int count = 0;
        switch (kind) {
        case K::OkToDial: call->okToDial(); break;
        case K::UserDialed: call->userDialed(); break;
        case K::Redial: call->redial(); break;
        case K::STKCallDialing: call->stkCallDialing(); break;
        case K::CallAlerting: call->callAlerting(); break;
        case K::CallActive: call->callActive(); break;
        case K::ActiveCallHeldWaitingCallAccepted: call->activeCallHeldWaitingCallAccepted("src"); break;
        case K::ActiveCallEndedWaitingCallAccepted: call->activeCallEndedWaitingCallAccepted("src", count); break;
        case K::CallIncoming: call->callIncoming(); break;
        case K::CallIncomingWithAltCall: call->callIncomingWithAltCall(); break;
        case K::CallWaiting: call->callWaiting(); break;
        case K::CallAnswered: call->callAnswered("src"); break;
        case K::HeldCallEnded: call->heldCallEnded(); break;
        case K::ActiveCallEnded: call->activeCallEnded(); break;
        case K::EndPressed: call->endPressed(); break;
        case K::EndAllPressed: call->endAllPressed(); break;
        case K::CallEnded: call->callEnded(); break;
        case K::CallIgnored: call->callIgnored(); break;
        case K::CallHeld: call->callHeld(); break;
        case K::CallHoldFailure: call->callHoldFailure(); break;
        case K::SendDTMFDigit: call->sendDTMFDigit('5'); break;
        case K::StopDTMFDigit: call->stopDTMFDigit(); break;
        case K::ExpectDisconnection: call->expectDisconnection(); break;
        case K::GotCallId: call->setCallId(3); break;
        }
    }
    std::shared_ptr<RecordingStatusDelegate> delegate;
    std::shared_ptr<Call> call;
};

struct Row {
    S from;
    K event;
    bool shouldDial, visible, validId;
    S to;
    Calls calls;
};

TEST_F(CallStatusStateTest, RowsCallTheDelegateInOrderAndMoveToTheirTarget) {
    const Row rows[] = {
        {S::WaitingToDial, K::OkToDial, false, true, false, S::Disconnected, {"shouldDial", "processCallDisconnect(1,1)"}},
        {S::WaitingToDial, K::OkToDial, true, true, false, S::Dialing,
         {"shouldDial", "shouldDial", "dial", "updateCallStatus(kDialing)"}},
        {S::Idle, K::UserDialed, true, true, false, S::WaitingToDial, {"updateCallStatus(kWaitingToDial)", "handleDialRequest"}},
        {S::Alerting, K::Redial, true, true, false, S::WaitingToDial, {"handleDialRequest"}},
        {S::Idle, K::STKCallDialing, true, true, false, S::Dialing, {"updateCallStatusForCall(kDialing)"}},
        {S::Dialing, K::CallAlerting, true, true, false, S::Alerting, {"updateCallStatus(kAlerting)"}},
        {S::Alerting, K::CallActive, true, true, false, S::Active,
         {"setStartTime", "updateCallStatus(kActive)", "handleCallWentActive", "submitHandoverMetric(1)",
          "submitUncipheredConnectionMetric"}},
        {S::Held, K::CallActive, true, true, false, S::Active, {"updateCallStatus(kActive)"}},
        {S::Waiting, K::ActiveCallHeldWaitingCallAccepted, true, true, false, S::UserAnswered,
         {"handleAnswerWaitingHoldOther(src)"}},
        {S::Waiting, K::ActiveCallEndedWaitingCallAccepted, true, true, false, S::UserAnswered, {"setAudioSource(src)"}},
        {S::Active, K::ActiveCallEndedWaitingCallAccepted, true, true, false, S::WaitingToDisconnect,
         {"handleAnswerWaitingEndActive(src,0)"}},
        {S::Dialing, K::ActiveCallEndedWaitingCallAccepted, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
        {S::Idle, K::CallIncoming, true, false, false, S::WaitingToDisconnect, {"isCallVisible", "sendToVoicemail(0)"}},
        {S::Idle, K::CallIncoming, true, true, false, S::Ringing,
         {"isCallVisible", "isCallVisible", "updateCallStatus(kRinging)"}},
        {S::Waiting, K::CallIncoming, true, true, false, S::Ringing, {"updateCallStatus(kRinging)"}},
        {S::Idle, K::CallIncomingWithAltCall, true, true, false, S::Ringing,
         {"isCallVisible", "isCallVisible", "updateCallStatus(kWaiting)"}},
        {S::Idle, K::CallWaiting, true, true, false, S::Waiting,
         {"isCallVisible", "isCallVisible", "playCallWaitingTones(1)", "sendAudioToneRelay", "updateCallStatus(kWaiting)"}},
        {S::Ringing, K::CallAnswered, true, true, false, S::UserAnswered, {"handleAnswerCall(src)"}},
        {S::Held, K::HeldCallEnded, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
        {S::Active, K::ActiveCallEnded, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
        {S::Held, K::ActiveCallEnded, true, true, false, S::Held, {"handleCallsEnded"}},
        {S::WaitingToDial, K::EndPressed, true, true, false, S::Disconnected, {"processCallDisconnect(0,1)"}},
        {S::Dialing, K::EndPressed, true, true, true, S::WaitingToDisconnect, {"hasValidCallId", "endThisCall"}},
        {S::Dialing, K::EndPressed, true, true, false, S::DialingCallEnded, {"hasValidCallId", "hasValidCallId"}},
        {S::Held, K::EndPressed, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
        {S::Dialing, K::EndAllPressed, true, true, true, S::WaitingToDisconnect, {"hasValidCallId"}},
        {S::Active, K::EndAllPressed, true, true, false, S::WaitingToDisconnect, {}},
        {S::Idle, K::CallEnded, true, true, false, S::Disconnected, {"removeEndedCall"}},
        {S::Ringing, K::CallEnded, true, true, false, S::Disconnected, {"processCallDisconnect(0,0)"}},
        {S::Dialing, K::CallEnded, true, true, false, S::Disconnected,
         {"sendEndingAudioTones", "processCallDisconnect(0,0)", "submitHandoverMetric(0)"}},
        {S::DialingCallEnded, K::CallEnded, true, true, false, S::Disconnected, {"processCallDisconnect(1,0)"}},
        {S::Active, K::CallEnded, true, true, false, S::Disconnected, {"sendEndingAudioTones", "processCallDisconnect(0,0)"}},
        {S::WaitingToDisconnect, K::CallEnded, true, true, false, S::Disconnected, {"processCallDisconnect(1,1)"}},
        {S::Ringing, K::CallIgnored, true, true, false, S::WaitingToDisconnect, {"sendToVoicemail(1)"}},
        {S::UserAnswered, K::CallIgnored, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
        {S::Active, K::CallHeld, true, true, false, S::Held, {"updateCallStatus(kHeld)"}},
        {S::Active, K::CallHoldFailure, true, true, false, S::Active, {"updateCallStatus(kActive)"}},
        {S::Held, K::CallHoldFailure, true, true, false, S::Held, {"updateCallStatus(kHeld)"}},
        {S::Alerting, K::SendDTMFDigit, true, true, false, S::Alerting, {"startDTMFDigit(5)"}},
        {S::Active, K::StopDTMFDigit, true, true, false, S::Active, {"stopDTMFDigit"}},
        {S::Held, K::ExpectDisconnection, true, true, false, S::WaitingToDisconnect, {}},
        {S::DialingCallEnded, K::GotCallId, true, true, false, S::WaitingToDisconnect, {"endThisCall"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(CallStatusState::stateName(static_cast<int>(r.from))) + " + " +
                     CallStatusState::eventName(r.event));
        call = Call::create("", CallDirection::MobileOriginated, 0, "", delegate);
        call->init("4085551212", false, false);
        delegate->shouldDialAnswer = delegate->visibleAnswer = true;
        reach(r.from);
        delegate->shouldDialAnswer = r.shouldDial;
        delegate->visibleAnswer = r.visible;
        delegate->validCallIdAnswer = r.validId;
        fire(r.event);
        EXPECT_EQ(delegate->calls, r.calls);
        EXPECT_EQ(call->getState(), r.to);
    }
}

TEST_F(CallStatusStateTest, EventWithoutRowOnlyLogsAndKeepsTheState) {
    EveryLogLevel every("clm");
    auto capture = carrier::testing::LogCapture::attach();
    struct Case {
        S from;
        K event;
    } cases[] = {{S::Disconnected, K::CallEnded}, {S::Ringing, K::SendDTMFDigit}, {S::Held, K::StopDTMFDigit},
                 {S::UserAnswered, K::EndAllPressed}, {S::Idle, K::OkToDial}};
    for (const auto& c : cases) {
        call = Call::create("", CallDirection::MobileOriginated, 0, "", delegate);
        call->init("4085551212", false, false);
        reach(c.from);
        fire(c.event);
        EXPECT_TRUE(delegate->calls.empty()) << CallStatusState::eventName(c.event);
        EXPECT_EQ(call->getState(), c.from);
    }
    drain();
    EXPECT_TRUE(capture->contains("FSM: For event CallEnded, there is no transition from current state Disconnected (11). "
                                "No transition can be OK!"));
}

TEST_F(CallStatusStateTest, OkToDialRaisedInsideDialRequestRunsInWaitingToDial) {
    delegate->onDialRequest = [&] {
        delegate->onDialRequest = nullptr;
        call->okToDial();
        // Still queued: the machine has not left Idle yet.
        EXPECT_EQ(call->getState(), S::Idle);
    };
    call->userDialed();
    EXPECT_EQ(call->getState(), S::Dialing);
    EXPECT_EQ(delegate->calls, (Calls{"updateCallStatus(kWaitingToDial)", "handleDialRequest", "shouldDial", "shouldDial",
                                      "dial", "updateCallStatus(kDialing)"}));
}

TEST_F(CallStatusStateTest, EndingDialingCallWithoutIdWaitsForTheId) {
    reach(S::DialingCallEnded);
    call->setCallId(7);
    EXPECT_EQ(delegate->calls, Calls{"endThisCall"});
    EXPECT_EQ(call->getState(), S::WaitingToDisconnect);
    EXPECT_EQ(call->getCallId(), 7u);
}

TEST_F(CallStatusStateTest, EndedCounterGrowsOnlyForDialingAndAlertingCalls) {
    auto d2 = std::make_shared<RecordingStatusDelegate>();
    auto dialing = Call::create("", CallDirection::MobileOriginated, 0, "", d2);
    auto alerting = Call::create("", CallDirection::MobileOriginated, 0, "", d2);
    dialing->init("1", false, false);
    alerting->init("2", false, false);
    dialing->userDialed();
    dialing->okToDial();
    alerting->userDialed();
    alerting->okToDial();
    alerting->callAlerting();
    reach(S::Active);
    int count = 0;
    dialing->activeCallEndedWaitingCallAccepted("s", count);
    alerting->activeCallEndedWaitingCallAccepted("s", count);
    call->activeCallEndedWaitingCallAccepted("s", count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(delegate->calls, Calls{"handleAnswerWaitingEndActive(s,2)"});
}

}  // namespace

// This device's relay as the daemon wires it (call state controller, relay messaging controller,
// host, client and common controllers, relay call delegate) against a scripted peer device on an
// in-process fabric: a relayed incoming call rings, is answered over the device session with the
// conference on its socket, and ends; and the same from the host's side.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXAVConference.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"
#include "ringwardd/DWXRingwardDaemon/tests/Fixture.h"

namespace {

using namespace rwdrelaytest;
using kestros::lks::DeviceRecord;
using rwdtest::Value;

class RelayCallFlowTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        fabric = kestros::lks::Fabric::create();
    }
    void TearDown() override {
        if (controller) controller->setRelayMessagingController(nullptr);
        relay.reset();
        client.reset();
        host.reset();
        common.reset();
        callDelegate.reset();
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        manager.reset();
        if (self) self->detach();
        tearDown(peer);
        drain();
        RWDRouteManager::resetForTests();
        DWXSystemAudioController::sharedInstance().resetForTests();
        ServiceTest::TearDown();
    }
    // This device (id) and the peer, each the other's paired device.
    void wire(const char* id, const char* model, const char* peerID, const char* peerModel) {
        self = *kestros::lks::Endpoint::attach(DeviceRecord{id, id, model, "acct", true}, fabric);
        manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self));
        RWDLKSDeviceManager::setSharedInstanceForTests(manager);
        peer = makeSide(DeviceRecord{peerID, peerID, peerModel, "acct", true}, fabric);
        startController();
        relay = RWDRelayMessagingController::create(manager);
        controller->setRelayMessagingController(relay);
        client = std::make_shared<RWDRelayClientController>();
        host = std::make_shared<RWDRelayHostController>();
        common = std::make_shared<RWDRelayCommonController>();
        for (RWDRelayController* c : std::initializer_list<RWDRelayController*>{client.get(), host.get(), common.get()})
            c->setCallStateController(controller);
        callDelegate = std::make_shared<RWDRelayCallDelegateImpl>();
        callDelegate->setCallStateController(controller);
        controller->setRelayCallDelegate(callDelegate);
        relay->setDelegate(controller);
        relay->setClientMessagingDelegate(client);
        relay->setHostMessagingDelegate(host);
        relay->setCommonMessagingDelegate(common);
        DWXCallCenter::_sharedInstanceWithDaemonDelegate(controller.get());
        controller->setShouldRelayToOtherDevices(true);
        drain();
        // Switching relaying on asked the peer for its call state; the tests start after that.
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
    }
    RWDRelayCallPtr relayCall(const std::string& id) {
        return std::dynamic_pointer_cast<RWDRelayCall>(controller->callController()->relayCallWithUniqueProxyIdentifier(id));
    }
    std::shared_ptr<DWXAVConference> engine() {
        auto all = DWXAVConferenceInstances();
        return all.empty() ? nullptr : all.back();
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr self;
    std::shared_ptr<RWDLKSDeviceManager> manager;
    std::shared_ptr<RWDRelayMessagingController> relay;
    std::shared_ptr<RWDRelayClientController> client;
    std::shared_ptr<RWDRelayHostController> host;
    std::shared_ptr<RWDRelayCommonController> common;
    std::shared_ptr<RWDRelayCallDelegateImpl> callDelegate;
    Side peer;
};

TEST_F(RelayCallFlowTest, ClientRingsAnswersOverTheSessionAndEnds) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    auto hosted = std::make_shared<TestCall>("CALL-1", 1);
    hosted->setDestinationID("+15550100");
    peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false);
    drain();

    auto call = relayCall("CALL-1");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status(), DWXCallStatusRinging);
    EXPECT_FALSE(call->isHostedOnCurrentDevice());
    EXPECT_TRUE(call->isEndpointOnCurrentDevice());
    EXPECT_EQ(call->destinationID(), "+15550100");
    ASSERT_EQ(ui->currentCalls().size(), 1u);
    EXPECT_EQ(ui->currentCalls()[0].status, DWXCallStatusRinging);

    // The user answers here: the answer accepts the host's invitation, and the conference starts
    // on the session's socket.
    call->answerWithSourceIdentifier("speaker");
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls.back().first, "handleAnswerCallMessageFromClient");
    EXPECT_EQ(peer.recorder->messages.back()->uniqueProxyIdentifier(), "CALL-1");
    EXPECT_EQ(call->startTime(), 0) << "no start time until the audio flows";
    ASSERT_TRUE(engine());
    engine()->reportDidStart(true);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_GT(call->startTime(), 0);
    EXPECT_EQ(ui->currentCalls()[0].status, DWXCallStatusActive);

    // Holding goes over the session, once.
    size_t before = peer.recorder->calls.size();
    call->hold();
    call->hold();
    drain();
    ASSERT_EQ(peer.recorder->calls.size(), before + 1);
    EXPECT_EQ(peer.recorder->calls.back().first, "handleHoldCallMessageFromClient");

    // The host reports the end.
    hosted->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    peer.relay->sendCallDisconnectedMessageToClientForCall(hosted);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonRemoteHangUp);
}

TEST_F(RelayCallFlowTest, FailedConferenceEndsTheAnsweredCallWithReason8) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto hosted = std::make_shared<TestCall>("CALL-2", 1);
    peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false);
    drain();
    auto call = relayCall("CALL-2");
    ASSERT_TRUE(call);
    call->answerWithSourceIdentifier("");
    drain();
    ASSERT_TRUE(engine());
    engine()->reportDidStart(false);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
}

TEST_F(RelayCallFlowTest, ResetStateWithAnEmptyListEndsCallsThatAreNotSending) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    peer.relay->sendIncomingCallMessageToClientForCall(std::make_shared<TestCall>("CALL-3", 1), true, false);
    drain();
    auto call = relayCall("CALL-3");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->isEndpointOnCurrentDevice()) << "a call that cannot be answered plays elsewhere";
    // The host's list is empty (built here: this process's call centre also lists the relayed call).
    peer.relay->pairedDeviceMessenger()->sendMessage(RWDMessagingRelayMessage::withType(RWDRelayResetState), nullptr);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->disconnectedReason(), 0);
}

TEST_F(RelayCallFlowTest, HostInvitesTheClientAndAnswersAfterTheConferenceStarts) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550199");
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
    auto incoming = peer.recorder->messages[0];
    EXPECT_EQ(incoming->destinationID(), "+15550199");
    EXPECT_EQ(incoming->protocolVersion(), 2);
    ASSERT_TRUE(incoming->uniqueProxyIdentifier());
    auto id = *incoming->uniqueProxyIdentifier();

    // The client answers: its accept reaches the host controller, which starts the conference
    // on the session's socket and answers the real call only once it has started.
    peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(id, 1));
    drain();
    EXPECT_TRUE(source->actions().empty());
    ASSERT_TRUE(engine());
    engine()->reportDidStart(true);
    drain();
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].what, "answer");
    auto hosted = controller->callController()->callWithUniqueProxyIdentifier(id);
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->status(), DWXCallStatusActive);
    EXPECT_FALSE(hosted->isEndpointOnCurrentDevice());
    EXPECT_EQ(peer.recorder->calls.back().first, "handleCallConnectedMessageFromHost");
}

// A call whose audio went to the other device keeps it informed after relaying is switched off
// (here: of its end, which the switch causes); one whose audio stays here does not.
TEST_F(RelayCallFlowTest, CallAnsweredOnTheOtherDeviceIsStillReportedWithRelayingOff) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550189");
    drain();
    ASSERT_FALSE(peer.recorder->messages.empty());
    auto id = *peer.recorder->messages[0]->uniqueProxyIdentifier();
    peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(id, 1));
    drain();
    ASSERT_TRUE(engine());
    engine()->reportDidStart(true);
    drain();
    auto hosted = controller->callController()->callWithUniqueProxyIdentifier(id);
    ASSERT_TRUE(hosted && !hosted->isEndpointOnCurrentDevice());
    source->incomingCall("+15550188");
    drain();
    auto here = controller->callController()->currentCalls();
    ASSERT_EQ(here.size(), 2u);
    auto second = here[0] == hosted ? here[1] : here[0];

    // Switching relaying off ends the call whose audio is away; the other device still hears of it.
    logs().clear();
    controller->setShouldRelayToOtherDevices(false);
    drain();
    EXPECT_EQ(hosted->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendCallDisconnectedMessageToClientForCall"), 1u);
    second->disconnectWithReason(0);
    drain();
    EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendCallDisconnectedMessageToClientForCall"), 1u);
    EXPECT_TRUE(logs().contains("Ignoring disconnected call status change for call"));
    EXPECT_TRUE(logs().contains("because relay calling is disabled (1)"));
}

TEST_F(RelayCallFlowTest, HostRefusesADialWhileItsOwnCallPlaysHere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    // The watch has been told of nothing yet; its dial reaches a host whose call plays here.
    source->incomingCall("+15550198");
    drain();
    auto ringing = controller->callController()->currentCalls();
    ASSERT_EQ(ringing.size(), 1u);
    ringing[0]->answerWithSourceIdentifier("");
    drain();
    peer.recorder->calls.clear();
    peer.recorder->messages.clear();
    auto dial = std::make_shared<TestCall>("DIAL-1", 1);
    dial->setDestinationID("+15550111");
    peer.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls[0].first, "handleDeviceUnavailableMessageFromHost");
    EXPECT_EQ(peer.recorder->messages[0]->disconnectedReason(), 10);
}

TEST_F(RelayCallFlowTest, ToneWithoutAKeyAndDialWithoutADestinationAreRefused) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550197");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto tone = RWDMessagingRelayMessage::withType(RWDRelayPlayDTMFToneForKey, calls[0]->uniqueProxyIdentifier());
    host->handlePlayDTMFToneForKeyMessageFromClient(tone);
    auto dial = RWDMessagingRelayMessage::withType(RWDRelayDialCall, "DIAL-2");
    dial->setService(1);
    bool completed = true;
    host->handleDialCallMessageFromClient(dial, true, [&](bool ok) { completed = ok; });
    drain();
    EXPECT_FALSE(completed);
    EXPECT_TRUE(source->actions().empty()) << "no tone played and nothing dialled";
}

// The host's own changes that only the paired client needs, each arriving as the platform call
// centre's notification: each becomes its message while relaying is on, and none once it is off.
TEST_F(RelayCallFlowTest, HostedCallChangesReachTheClientOnlyWhileRelaying) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550196");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto hosted = calls[0];
    auto id = hosted->uniqueProxyIdentifier();
    auto byID = Value::dictionary({{"uniqueProxyIdentifier", Value(id)}});
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    struct Case {
        const char* notification;
        const void* object;
        Value userInfo;
        const char* sender;   // null: nothing is sent
        const char* handler;  // the client's operation when the message reaches it at once
    };
    const std::vector<Case> cases = {
        {RWDCallNeedsManualInCallSoundsChangedNotification, hosted.get(), Value(),
         "sendNeedsManualInCallSoundsChangeMessageToClientForCall", "handleNeedsManualInCallSoundsChangeMessageFromHost"},
        {RWDCallNeedsManualInCallSoundsChangedNotification, nullptr, byID,
         "sendNeedsManualInCallSoundsChangeMessageToClientForCall", "handleNeedsManualInCallSoundsChangeMessageFromHost"},
        {RWDCallCenterCallInvitationSentNotification, hosted.get(), Value(), "sendInvitationSentMessageToClientForCall",
         "handleInvitationSentMessageFromHost"},
        {RWDUnderlyingCallModelChangedNotification, nullptr, Value(),
         "sendUpdateCallModelStateMessageToClientForCallModelState", "handleUpdateCallModelStateMessageFromHost"},
        {RWDCallCenterCallWantsHoldMusicChangedNotification, hosted.get(), Value(),
         "sendResetWantsHoldMusicMessageToClientForCall", "handleResetWantsHoldMusicFromHost"},
        {RWDCallCenterResetCallStateNotification, nullptr, Value(), "sendResetStateMessageToClient",
         "handleResetStateMessageFromHost"},
        // Goes over the device session only, so it waits until the client joins it.
        {RWDTelephonyCallDataSourceHardPauseStateChangedNotification, nullptr, Value(),
         "sendHardPauseAvailabilityMessageToClientForState", nullptr},
        // A call this device does not know is no call of its own to tell about.
        {RWDCallCenterCallInvitationSentNotification, nullptr,
         Value::dictionary({{"uniqueProxyIdentifier", Value("NOT-A-CALL")}}), nullptr, nullptr},
    };
    for (bool relaying : {true, false}) {
        controller->setShouldRelayToOtherDevices(relaying);
        drain();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.notification) + (relaying ? " relaying" : " not relaying"));
            peer.recorder->calls.clear();
            peer.recorder->messages.clear();
            logs().clear();
            center.post(c.notification, c.object, c.userInfo);
            drain();
            bool sent = relaying && c.sender;
            EXPECT_EQ(logs().count(std::string("(LKSMessaging Host->Client) ") + (c.sender ? c.sender : "send")),
                      sent ? 1u : 0u);
            if (!sent || !c.handler) {
                EXPECT_TRUE(peer.recorder->calls.empty());
                continue;
            }
            ASSERT_EQ(peer.recorder->calls.size(), 1u);
            EXPECT_EQ(peer.recorder->calls[0].first, c.handler);
            if (c.object || !c.userInfo.isNull()) {
                ASSERT_TRUE(peer.recorder->messages[0]->uniqueProxyIdentifier());
                EXPECT_EQ(*peer.recorder->messages[0]->uniqueProxyIdentifier(), id);
            }
        }
    }
    // A call that starts wanting hold music tells the client nothing.
    controller->setShouldRelayToOtherDevices(true);
    hosted->setWantsHoldMusic(true);
    drain();
    logs().clear();
    center.post(RWDCallCenterCallWantsHoldMusicChangedNotification, hosted.get());
    drain();
    EXPECT_FALSE(logs().contains("sendResetWantsHoldMusicMessageToClientForCall"));
}

// A call answered here: the status change and the call centre's own notifications lead to the
// same messages, each of which goes once.
TEST_F(RelayCallFlowTest, ConnectingAndConnectedMessagesGoOnceWhicheverTriggerComesFirst) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550197");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto call = calls[0];
    logs().clear();
    call->answerWithSourceIdentifier("");
    drain();
    ASSERT_EQ(call->status(), DWXCallStatusActive);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {RWDCallCenterCallStartedConnectingNotification, RWDCallCenterCallConnectedNotification,
                             RWDCallCenterCallConnectedNotification})
        center.post(name, call.get());
    drain();
    const char* prefix = "(LKSMessaging Host->Client) ";
    EXPECT_EQ(logs().count(std::string(prefix) + "sendCallStartedConnectingMessageToClientForCall"), 1u);
    EXPECT_EQ(logs().count(std::string(prefix) + "sendCallAnsweredElsewhereMessageToClientForCall"), 1u);
    EXPECT_EQ(logs().count(std::string(prefix) + "sendCallConnectedMessageToClientForCall"), 1u);
    EXPECT_EQ(logs().count(std::string(prefix) + "sendUpdateRemoteCallStateMessageToClient"), 1u) << "once per status";

    // Once relaying is off the notifications are no longer followed.
    controller->setShouldRelayToOtherDevices(false);
    logs().clear();
    center.post(RWDCallCenterCallStartedConnectingNotification, call.get());
    drain();
    EXPECT_FALSE(logs().contains("Handling DWXCallCenterCallStartedConnectingNotification"));
}

TEST_F(RelayCallFlowTest, RingtoneSuppressionIsToldOnlyForACallThatSuppressesIt) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550198");
    drain();
    auto call = controller->callController()->currentCalls().at(0);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress ? "suppressing" : "not suppressing");
        call->setShouldSuppressRingtone(suppress);
        drain();
        logs().clear();
        center.post(RWDCallShouldSuppressRingingChangedNotification, call.get());
        drain();
        EXPECT_EQ(logs().contains("sendSuppressRingtoneMessageForCall"), suppress);
    }
}

// On the client: a ringtone silenced here is told to the host; one the host silenced is not echoed.
TEST_F(RelayCallFlowTest, RingtoneSilencedByTheOtherDeviceIsNotToldBack) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto hosted = std::make_shared<TestCall>("CALL-2", 1);
    hosted->setDestinationID("+15550187");
    peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false);
    drain();
    auto call = relayCall("CALL-2");
    ASSERT_TRUE(call);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto postAndCount = [&] {
        logs().clear();
        center.post(RWDCallShouldSuppressRingingChangedNotification, call.get());
        drain();
        return logs().count("sendSuppressRingtoneMessageForCall");
    };
    // The host's request as it arrives (over the device session, which the client joins only
    // when it answers).
    common->handleSuppressRingtoneMessage(RWDMessagingRelayMessage::withType(RWDRelaySuppressRingtone, "CALL-2"));
    drain();
    ASSERT_TRUE(call->shouldSuppressRingtone()) << "the host's request reached the call";
    EXPECT_EQ(postAndCount(), 0u);
    call->setRingtoneSuppressedRemotely(false);
    EXPECT_EQ(postAndCount(), 1u);
}

TEST_F(RelayCallFlowTest, SecondCallRingingBesideOneInProgressHereCannotBeAnsweredThere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550195");
    drain();
    ASSERT_FALSE(peer.recorder->messages.empty());
    EXPECT_FALSE(peer.recorder->messages[0]->cannotBeAnswered()) << "nothing else is in progress";
    auto first = controller->callController()->currentCalls();
    ASSERT_EQ(first.size(), 1u);
    first[0]->answerWithSourceIdentifier("");
    drain();
    ASSERT_EQ(first[0]->status(), DWXCallStatusActive);
    peer.recorder->calls.clear();
    peer.recorder->messages.clear();
    source->incomingCall("+15550194");
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
    EXPECT_TRUE(peer.recorder->messages[0]->cannotBeAnswered());
}

TEST_F(RelayCallFlowTest, CallRingingWhileAVehicleRouteIsAvailableIsNotOffered) {
    ASSERT_TRUE(kestros::prefs::setAppValue("disableHostingTelephonyCallSupport", Value(true),
                                            DWXBundleIdentifierDialwickFramework));
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        "PhoneCall", std::nullopt,
        std::vector<Value>{Value::dictionary({{"UniqueIdentifier", Value("car")},
                                              {"RouteType", Value("CarAudio")},
                                              {"IsPreferred", Value(true)},
                                              {"PreferredRouteIsActive", Value(true)},
                                              {"BluetoothEndpointType", Value(2)}})});
    RWDRouteManager::sharedInstance();
    drain();
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550193");
    drain();
    for (const auto& c : peer.recorder->calls) EXPECT_NE(c.first, "handleIncomingCallMessageFromHost");
    EXPECT_TRUE(logs().contains("or a vehicle route is available (1)"));
}

}  // namespace

// This device's relay as the daemon wires it (call state controller, relay messaging controller,
// host, client and common controllers, relay call delegate) against a scripted peer device on an
// in-process fabric: a relayed incoming call rings, is answered over the device session with the
// conference on its socket, and ends; and the same from the host's side.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXAVConference.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/Interface.h"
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
        RWDRelayHostController::setPlatformForTests(std::nullopt);
        RWDRelayClientController::setStackshotWriterForTests(nullptr);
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
    }
    RWDRelayCallPtr relayCall(const std::string& id) {
        return std::dynamic_pointer_cast<RWDRelayCall>(controller->callController()->relayCallWithUniqueProxyIdentifier(id));
    }
    // What the host asked of the platform, in order.
    std::shared_ptr<std::vector<std::string>> recordPlatform() {
        auto asked = std::make_shared<std::vector<std::string>>();
        RWDRelayHostController::Platform p;
        p.launchApplication = [asked](const std::string& id, bool flag) {
            asked->push_back("launch " + id + (flag ? " YES" : " NO"));
        };
        p.openURL = [asked](const std::string& url) { asked->push_back("open " + url); };
        RWDRelayHostController::setPlatformForTests(p);
        return asked;
    }
    // A relayed call as the host's incoming-call message makes it here.
    RWDRelayCallPtr incoming(const std::string& id, int service = 1, bool cannotBeAnswered = false) {
        auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, id);
        m->setService(service);
        m->setCannotBeAnswered(cannotBeAnswered);
        client->handleIncomingCallMessageFromHost(m);
        drain();
        return relayCall(id);
    }
    // The routes of the relayed-audio collection, which every device has: one preferred and
    // active route or none.
    void setPreferredRouteActive(bool active) {
        std::vector<Value> routes;
        if (active)
            routes.push_back(Value::dictionary({{"UniqueIdentifier", Value("dock")},
                                                {"RouteType", Value("Speaker")},
                                                {"IsPreferred", Value(true)},
                                                {"PreferredRouteIsActive", Value(true)}}));
        DWXSystemAudioController::sharedInstance().setPickableRoutes(DWXAudioCategoryPlayAndRecordNoBluetooth,
                                                                     std::string(DWXAudioModeRemoteVoiceChat), routes);
        RWDRouteManager::sharedInstance();
        kestros::notify::NotificationCenter::defaultCenter().post(DWXSystemAudioPickableRoutesDidChangeNotification);
        drain();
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

// ---- the host's handlers ----------------------------------------------------------------------

// A dial the host places itself: with the client unable to take the audio, or with a preferred
// route (a dock, a car) active here. The completion says whether the session carries the call.
TEST_F(RelayCallFlowTest, HostDialsItselfWhenTheAudioCannotGoToTheClientOrAPreferredRouteIsActive) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    auto asked = recordPlatform();
    struct Case {
        const char* name;
        bool cannotRelay, preferred, fromPaired;
        int service;
        bool relayed;          // the completion's answer
        bool dialled;          // placed here at once
        bool expectedOnClient; // the call's expected endpoint on the paired client
        const char* line;
    };
    const Case cases[] = {
        {"preferred route", false, true, true, 1, false, true, true,
         "Dialing without relay because cannotRelayAudioOrVideo is set (0) or a preferred route is active (1)"},
        {"preferred route, other device", false, true, false, 1, false, true, false,
         "Dialing without relay because cannotRelayAudioOrVideo is set (0) or a preferred route is active (1)"},
        {"cannot relay", true, false, true, 1, false, true, false,
         "Dialing without relay because cannotRelayAudioOrVideo is set (1) or a preferred route is active (0)"},
        {"no call comes of it", true, false, true, 0, false, false, false,
         "Nil call returned when dialing call. Notifying client of failed dial call for DIAL-3"},
        {"relayed", false, false, true, 1, true, false, false, nullptr},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        setPreferredRouteActive(k.preferred);
        std::string id = "DIAL-" + std::to_string(n++);
        auto m = RWDMessagingRelayMessage::withType(RWDRelayDialCall, id);
        m->setService(k.service);
        m->setDestinationID("+1555012" + std::to_string(n));
        m->setCannotRelayAudioOrVideo(k.cannotRelay);
        std::optional<bool> relayed;
        size_t dials = 0;
        for (const auto& a : source->actions()) dials += a.what == "dial";
        asked->clear();
        logs().clear();
        host->handleDialCallMessageFromClient(m, k.fromPaired, [&](bool ok) { relayed = ok; });
        drain();
        ASSERT_TRUE(relayed);
        EXPECT_EQ(*relayed, k.relayed);
        size_t after = 0;
        for (const auto& a : source->actions()) after += a.what == "dial";
        EXPECT_EQ(after - dials, k.dialled ? 1u : 0u);
        if (k.line) EXPECT_TRUE(logs().contains(k.line));
        if (k.dialled) {
            auto call = controller->callController()->callWithUniqueProxyIdentifier(id);
            ASSERT_TRUE(call);
            EXPECT_TRUE(call->isEndpointOnCurrentDevice());
            EXPECT_EQ(call->expectedEndpointOnPairedClientDevice(), k.expectedOnClient);
            EXPECT_EQ(*asked, std::vector<std::string>{"launch com.quillon.InCallService YES"});
            EXPECT_TRUE(logs().contains("[RWD:RelayHostController] _launchInCallApplicationForOutgoingCallOnHostIfNecessary"));
            call->disconnectWithReason(0);
            drain();
        } else {
            EXPECT_TRUE(asked->empty());
        }
    }
}

// A dial relayed over the session: the conference connection is VoIP for an internet call, and
// for a cellular one when the telephony call model expects the next call over Wi-Fi.
struct RelayedDialCase {
    int service;
    int expectedSubType;
    bool voip;
};
class RelayedDialTest : public RelayCallFlowTest, public testing::WithParamInterface<RelayedDialCase> {};

TEST_P(RelayedDialTest, ConnectionIsVoIPByServiceOrExpectedWiFiCallAndTheDialFollowsItsStart) {
    ASSERT_TRUE(kestros::prefs::setAppValue("ExpectedOutgoingCallSubType", Value(GetParam().expectedSubType),
                                            DWXBundleIdentifierDialwickFramework));
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    auto asked = recordPlatform();
    auto dial = std::make_shared<TestCall>("DIAL-V", GetParam().service);
    dial->setDestinationID("+15550131");
    peer.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    std::shared_ptr<RWDAVConferenceConnection> connection;
    for (const auto& c : RWDAVConferenceInterface::sharedInstance()->conferenceConnections())
        if (c->identifier() == "DIAL-V") connection = c;
    ASSERT_TRUE(connection) << "the conference waits on the session's socket";
    EXPECT_EQ(connection->isVoIP(), GetParam().voip);
    EXPECT_TRUE(connection->isHost());
    EXPECT_TRUE(connection->isOutgoing());
    EXPECT_TRUE(asked->empty()) << "nothing dialled before the conference starts";
    ASSERT_TRUE(engine());
    engine()->reportDidStart(true);
    drain();
    if (GetParam().service == 1) {
        ASSERT_FALSE(source->actions().empty());
        EXPECT_EQ(source->actions().back().what, "dial");
        EXPECT_EQ(*asked, std::vector<std::string>{"launch com.quillon.InCallService YES"});
    }
}

INSTANTIATE_TEST_SUITE_P(Services, RelayedDialTest,
                         testing::Values(RelayedDialCase{1, 0, false}, RelayedDialCase{1, 2, true},
                                         RelayedDialCase{2, 0, true}, RelayedDialCase{3, 0, true}));

// The client hands the audio of a call it took back to the host, naming a route or none.
struct PushBackCase {
    const char* source;
    bool pulled;
    const char* sourceAfter;  // the host call's audio route afterwards
    bool opensInCallUI;
    const char* line;
};
class PushRelayingCallsTest : public RelayCallFlowTest, public testing::WithParamInterface<PushBackCase> {};

TEST_P(PushRelayingCallsTest, HostTakesTheAudioBackOnlyToARouteItHas) {
    ASSERT_TRUE(kestros::prefs::setAppValue("disableHostingTelephonyCallSupport", Value(true),
                                            DWXBundleIdentifierDialwickFramework));
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        "PhoneCall", std::nullopt,
        std::vector<Value>{Value::dictionary({{"UniqueIdentifier", Value("headset")}, {"RouteType", Value("Headset")}})});
    RWDRouteManager::sharedInstance();
    drain();
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    auto asked = recordPlatform();
    source->incomingCall("+15550161");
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

    logs().clear();
    auto m = RWDMessagingRelayMessage::withType(RWDRelayPushRelayingCalls);
    if (*GetParam().source) m->setSourceIdentifier(std::string(GetParam().source));
    host->handlePushRelayingCallsMessageFromClient(m);
    drain();
    EXPECT_EQ(hosted->isEndpointOnCurrentDevice(), GetParam().pulled);
    EXPECT_EQ(hosted->sourceIdentifier(), GetParam().sourceAfter);
    EXPECT_EQ(*asked, GetParam().opensInCallUI ? std::vector<std::string>{"open visoral://show-in-call-ui"}
                                               : std::vector<std::string>{});
    EXPECT_TRUE(logs().contains(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PushRelayingCallsTest,
    testing::Values(PushBackCase{"", true, "", true, "Opening URL for handled pushRelayingCalls message from client: "
                                                     "visoral://show-in-call-ui"},
                    PushBackCase{"headset", true, "headset", false,
                                 "Setting sourceIdentifier to headset for all calls before pulling"},
                    PushBackCase{"nowhere", false, "", false,
                                 "Could not find any audio route with source identifier nowhere. Ignoring push "
                                 "relaying calls request"}));

TEST_F(RelayCallFlowTest, PushBackWithNoCallAwayOnlyLogs) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    auto asked = recordPlatform();
    host->handlePushRelayingCallsMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelayPushRelayingCalls));
    drain();
    EXPECT_TRUE(asked->empty());
    EXPECT_TRUE(logs().contains(
        "Asked to pull relaying calls from client when no calls with an endpoint elsewhere exist. All calls: "));
}

TEST_F(RelayCallFlowTest, HardPauseDigitsGoThroughTheCellularCallsEvenWithNoCallHostedHere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    host->handleSendHardPauseDigitsMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelaySendHardPauseDigits));
    drain();
    EXPECT_TRUE(logs().contains("Calling FNKDTMFSendDigitsNow() with current hard pause digits"));
}

// Every handler that names a call and finds none logs it under its own controller and does nothing.
TEST_F(RelayCallFlowTest, HandlersNamingAnUnknownCallLogUnderTheirControllerAndDoNothing) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto known = incoming("CALL-K");
    ASSERT_TRUE(known);
    using Handler = std::function<void(const RWDMsg&)>;
    struct Case {
        int type;
        const char* method;
        const char* category;
        Handler handle;
    };
    const Case cases[] = {
        {RWDRelayAnswerCall, "-[RWDRelayHostController handleAnswerCallMessageFromClient:fromPairedDevice:]",
         "RelayHostController", [&](const RWDMsg& m) { host->handleAnswerCallMessageFromClient(m, true); }},
        {RWDRelayPlayDTMFToneForKey, "-[RWDRelayHostController handlePlayDTMFToneForKeyMessageFromClient:]",
         "RelayHostController", [&](const RWDMsg& m) {
             m->setDTMFKey('3');
             host->handlePlayDTMFToneForKeyMessageFromClient(m);
         }},
        {RWDRelayDisconnectCall, "-[RWDRelayHostController handleDisconnectCallMessageFromClient:]", "RelayHostController",
         [&](const RWDMsg& m) { host->handleDisconnectCallMessageFromClient(m); }},
        {RWDRelayHoldCall, "-[RWDRelayHostController handleHoldCallMessageFromClient:]", "RelayHostController",
         [&](const RWDMsg& m) { host->handleHoldCallMessageFromClient(m); }},
        {RWDRelayUnholdCall, "-[RWDRelayHostController handleUnholdCallMessageFromClient:]", "RelayHostController",
         [&](const RWDMsg& m) { host->handleUnholdCallMessageFromClient(m); }},
        {RWDRelayConferenceCall, "-[RWDRelayHostController handleConferenceCallMessageFromClient:]", "RelayHostController",
         [&](const RWDMsg& m) { host->handleConferenceCallMessageFromClient(m); }},
        {RWDRelayUnconferenceCall, "-[RWDRelayHostController handleUnconferenceCallMessageFromClient:]",
         "RelayHostController", [&](const RWDMsg& m) { host->handleUnconferenceCallMessageFromClient(m); }},
        {RWDRelayEndActiveAndAnswer, "-[RWDRelayHostController handleEndActiveAndAnswerMessageFromClient:]",
         "RelayHostController", [&](const RWDMsg& m) { host->handleEndActiveAndAnswerMessageFromClient(m); }},
        {RWDRelayEndHeldAndAnswer, "-[RWDRelayHostController handleEndHeldAndAnswerMessageFromClient:]",
         "RelayHostController", [&](const RWDMsg& m) { host->handleEndHeldAndAnswerMessageFromClient(m); }},
        {RWDRelayCallDisconnected, "-[RWDRelayClientController handleCallDisconnectedMessageFromHost:]",
         "RelayClientController", [&](const RWDMsg& m) { client->handleCallDisconnectedMessageFromHost(m); }},
        {RWDRelayCallConnected, "-[RWDRelayClientController handleCallConnectedMessageFromHost:]",
         "RelayClientController", [&](const RWDMsg& m) { client->handleCallConnectedMessageFromHost(m); }},
        {RWDRelayResetWantsHoldMusic, "-[RWDRelayClientController handleResetWantsHoldMusicFromHost:]",
         "RelayClientController", [&](const RWDMsg& m) { client->handleResetWantsHoldMusicFromHost(m); }},
        {RWDRelayCallStartedConnecting, "-[RWDRelayClientController handleCallStartedConnectingMessageFromHost:]",
         "RelayClientController", [&](const RWDMsg& m) { client->handleCallStartedConnectingMessageFromHost(m); }},
        {RWDRelayNeedsManualInCallSoundsChange,
         "-[RWDRelayClientController handleNeedsManualInCallSoundsChangeMessageFromHost:]", "RelayClientController",
         [&](const RWDMsg& m) { client->handleNeedsManualInCallSoundsChangeMessageFromHost(m); }},
        {RWDRelayInvitationSent, "-[RWDRelayClientController handleInvitationSentMessageFromHost:]",
         "RelayClientController", [&](const RWDMsg& m) { client->handleInvitationSentMessageFromHost(m); }},
        {RWDRelaySuppressRingtone, "-[RWDRelayCommonController handleSuppressRingtoneMessage:]", "RelayCommonController",
         [&](const RWDMsg& m) { common->handleSuppressRingtoneMessage(m); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        logs().clear();
        size_t messages = peer.recorder->calls.size();
        k.handle(RWDMessagingRelayMessage::withType(k.type, "NO-SUCH-CALL"));
        drain();
        EXPECT_TRUE(logs().contains(std::string("[RWD:") + k.category + "] " + k.method +
                                    ": Could not find call with uniqueProxyIdentifier NO-SUCH-CALL. All current calls: ("));
        EXPECT_EQ(peer.recorder->calls.size(), messages);
        EXPECT_EQ(known->status(), DWXCallStatusRinging);
        EXPECT_TRUE(source->actions().empty());
    }
}

// ---- the client's handlers --------------------------------------------------------------------

TEST_F(RelayCallFlowTest, HostMessagesThatNameNoCallCreateNone) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto noID = [](int type) {
        auto m = RWDMessagingRelayMessage::withType(type);
        m->setService(1);
        m->setDestinationID("+15550171");
        return m;
    };
    client->handleIncomingCallMessageFromHost(noID(RWDRelayIncomingCall));
    client->handleCallDialedMessageFromHost(noID(RWDRelayCallDialed), true);
    auto reset = RWDMessagingRelayMessage::withType(RWDRelayResetState);
    reset->addProtoCall(std::make_shared<RWDMessagingCall>());
    client->handleResetStateMessageFromHost(reset);
    drain();
    EXPECT_TRUE(controller->callController()->currentRelayCalls().empty());
    EXPECT_EQ(logs().count("without a uniqueProxyIdentifier"), 3u);
}

// Incoming-call messages more than two seconds late produce a stackshot, only under the internal
// experiment group; the platform's writer is used when no test writer is set.
TEST_F(RelayCallFlowTest, LateIncomingCallTakesAStackshotOnlyInTheExperimentGroup) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    struct Case {
        bool experiment;
        double lateBy;
        bool stackshot;
    };
    int n = 0;
    for (const auto& k : {Case{true, 10, true}, Case{true, 1, false}, Case{false, 10, false}}) {
        SCOPED_TRACE("experiment " + std::to_string(k.experiment) + " late by " + std::to_string(k.lateBy));
        ASSERT_TRUE(kestros::prefs::setAppValue("TrekmorEnabled", Value(k.experiment), DWXBundleIdentifierDialwickFramework));
        kestros::metrics::recorder().clear();
        logs().clear();
        auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, "LATE-" + std::to_string(n++));
        m->setService(1);
        m->setHostCallCreationTime(kestros::time::wallSeconds() - k.lateBy);
        m->setMessageSendTime(kestros::time::wallSeconds() - k.lateBy);
        client->handleIncomingCallMessageFromHost(m);
        drain();
        EXPECT_TRUE(logs().contains("Incoming call times:\n\tHost call creation time: "));
        auto shots = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::Stackshot);
        ASSERT_EQ(shots.size(), k.stackshot ? 1u : 0u);
        if (k.stackshot) {
            EXPECT_EQ(shots[0].name.rfind("Incoming Call -- Creation:", 0), 0u);
            EXPECT_TRUE(logs().contains("Dumping stackshot because difference between creation time and message receive time is >2s"));
        }
    }
}

// The conference's audio levels belong to every relayed call; clients that asked for them hear them.
TEST_F(RelayCallFlowTest, ConferenceLevelsReachClientsForEveryRelayedCall) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    struct Levels : DWXCallServicesClient {
        std::vector<std::string> seen;
        void handleCurrentCallsChanged(Value) override {}
        void handleCurrentCallsChangedCallDisconnected(Value, Value) override {}
        void handleCallModelStateChanged(Value) override {}
        void handleLocalFrequencyChanged(double f, std::vector<std::string> ids) override {
            seen.push_back("local " + std::to_string(f) + " " + fmt::format("{}", fmt::join(ids, ",")));
        }
        void handleRemoteFrequencyChanged(double f, std::vector<std::string> ids) override {
            seen.push_back("remote " + std::to_string(f) + " " + fmt::format("{}", fmt::join(ids, ",")));
        }
        void handleCallControlFailureWithUserInfo(Value) override {}
        void handleNotificationName(std::string, std::string, Value) override {}
        void handleConversationReceivedData(kestros::plist::Bytes, std::string) override {}
    };
    kestros::qpc::testing::setNextClientIdentity(rwdtest::identityWith({DWXCapabilityAccessCalls}, "levels"));
    auto levels = std::make_shared<Levels>();
    auto c = kestros::qpc::ObjectConnection::toService(DWXCallStateControllerServiceName);
    c->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
    c->setExportedInterface(callServicesClientQPCInterface());
    c->setExportedObject<DWXCallServicesClient>(levels);
    c->resume();
    c->remoteObjectProxy<DWXRingwardDaemonDelegate>().call<&DWXRingwardDaemonDelegate::setClientCapabilities>(
        Value::dictionary({{DWXClientCapabilitiesWantsFrequencyChangeNotifications, Value(true)}}));
    drain();
    ASSERT_TRUE(incoming("CALL-F1"));
    ASSERT_TRUE(incoming("CALL-F2"));
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.post(RWDAVConferenceLocalFrequencyChanged, nullptr, Value::dictionary({{"value", Value(0.25)}}));
    center.post(RWDAVConferenceRemoteFrequencyChanged, nullptr, Value::dictionary({{"value", Value(0.5)}}));
    drain();
    EXPECT_EQ(levels->seen, (std::vector<std::string>{"local 0.250000 CALL-F1,CALL-F2", "remote 0.500000 CALL-F1,CALL-F2"}));
    c->invalidate();
    drain();
}

}  // namespace

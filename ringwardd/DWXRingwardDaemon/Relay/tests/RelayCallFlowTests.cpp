// This device's relay as the daemon wires it (call state controller, relay messaging controller,
// host, client and common controllers, relay call delegate) against a scripted peer device on an
// in-process fabric: a relayed incoming call rings, is answered over the device session with the
// conference on its socket, and ends; and the same from the host's side.

#include <gtest/gtest.h>

#include <algorithm>

#include "kestros/dispatch/Queue.h"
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
    // Creates just the fabric. Each test calls wire itself, because it chooses whether this device
    // is the host or the client, and some tests must set preferences or audio routes before the
    // relay is built.
    void SetUp() override {
        ServiceTest::SetUp();
        fabric = kestros::lks::Fabric::create();
    }
    // Undoes the wiring from the outside in: the test hooks first, then the call state
    // controller's link to the messaging controller, then the controllers and the device manager,
    // then both endpoints. The checks for null cover a test that stopped before wire had run. The
    // route manager and the audio controller are shared by the process, so routes left in them
    // would reach the next test.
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
        // DialThatCannotReachTheHostEnds has already torn the peer down by this point, so this can
        // be the second call for the same side.
        tearDown(peer);
        drain();
        RWDRouteManager::resetForTests();
        DWXSystemAudioController::sharedInstance().resetForTests();
        ServiceTest::TearDown();
    }
    // This device (id) and the peer, each the other's paired device. Switching relaying on asks
    // the peer for its call state, which the peer answers as a host does (no calls) unless told not to.
    void wire(const char* id, const char* model, const char* peerID, const char* peerModel,
              bool answerCallStateRequest = true) {
        // The id also serves as the device's name. This device gets the full daemon wiring below,
        // while the peer is a scripted side whose recorder notes what it receives.
        self = *kestros::lks::Endpoint::attach(DeviceRecord{id, id, model, "acct", true}, fabric);
        manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self));
        RWDLKSDeviceManager::setSharedInstanceForTests(manager);
        peer = makeSide(DeviceRecord{peerID, peerID, peerModel, "acct", true}, fabric);
        startController();
        auto w = wireRelay(controller, manager);
        relay = w.relay;
        client = w.client;
        host = w.host;
        common = w.common;
        callDelegate = w.callDelegate;
        // This is what sends the call state request, so the controllers must all be wired by now.
        // The drain delivers the question before any answer is sent.
        controller->setShouldRelayToOtherDevices(true);
        drain();
        // Without the answer the question stays open, and the next reset to arrive is taken as the
        // answer to it. One test needs that state; the others start with the question settled.
        if (answerCallStateRequest) {
            answerCallState();
            drain();
        }
        // Switching relaying on asked the peer for its call state; the tests start after that.
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
    }
    // The peer's reset listing no calls, as the host's answer to a call state request (built
    // here: this process's call centre also lists the relayed calls).
    void answerCallState() {
        peer.relay->pairedDeviceMessenger()->sendMessage(RWDMessagingRelayMessage::withType(RWDRelayResetState), nullptr);
    }
    RWDRelayCallPtr relayCall(const std::string& id) {
        // The cast gives null both for an unknown identifier and for a call that is not a relayed
        // one, so a test that asserts the result checks both at once.
        return std::dynamic_pointer_cast<RWDRelayCall>(controller->callController()->relayCallWithUniqueProxyIdentifier(id));
    }
    // The relay's handlers and calls live on the main queue, as in the daemon.
    void onMain(std::function<void()> f) {
        // The drain must come before the return: most callers pass lambdas that capture their
        // locals by reference, and the block has run by the time those locals can go out of scope.
        kestros::dispatch::Queue::main()->async(std::move(f));
        drain();
    }
    // What the host asked of the platform, in order.
    std::shared_ptr<std::vector<std::string>> recordPlatform() {
        // The list is shared between the test and the two closures, so it stays alive while the
        // platform hook is installed, up to TearDown. Entries read like "launch
        // com.quillon.InCallService YES" or "open " followed by the address.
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
    RWDRelayCallPtr incoming(const std::string& id, int service = 1, bool cannotBeAnswered = false,
                             bool cannotRelay = false) {
        // Hands the message to the client controller directly, so no session or invitation is
        // involved. A call made with cannotBeAnswered has its audio elsewhere, which is how many
        // tests get such a call. The return value is whatever call has the identifier afterwards,
        // so a repeated message gives back the existing call.
        auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, id);
        m->setService(service);
        m->setCannotBeAnswered(cannotBeAnswered);
        m->setCannotRelayAudioOrVideo(cannotRelay);
        onMain([&] { client->handleIncomingCallMessageFromHost(m); });
        return relayCall(id);
    }
    // The routes of the relayed-audio collection, which every device has: one preferred and
    // active route or none.
    void setPreferredRouteActive(bool active) {
        // Passing false publishes an empty list, which clears the route of an earlier case. The
        // shared route manager is fetched before the notification is posted, so that it exists to
        // hear it; the post is what announces the new list.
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
        // The last instance is taken as the conference the test has just caused. Null means none
        // has been created, and the tests assert on it before they report a start or a stop.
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
    // The other device. Its relay sends messages as that device would, and its recorder keeps two
    // lists in step: calls[i].first names the handler that ran and messages[i] is the message it
    // received.
    Side peer;
};

TEST_F(RelayCallFlowTest, ClientRingsAnswersOverTheSessionAndEnds) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    // Plays the part of the real call on the phone. The identifier is what ties the two sides
    // together: each message carries it, and the relayed call here is found by it.
    auto hosted = std::make_shared<TestCall>("CALL-1", 1);
    hosted->setDestinationID("+15550100");
    // The first flag says that the call cannot be answered here. With it false the call rings as
    // an endpoint of this device although the phone hosts it, which the next checks tell apart.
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
    // The engine's report stands for the audio connection coming up. The call turns active and
    // gets its start time from this report, not from the user's answer, so the time spent
    // connecting is not counted as talk time.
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
    // Two requests to hold give one message: the second finds the call already held.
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
    // A conference that cannot start leaves an answered call without audio, so the client ends it
    // itself, without waiting for word from the host. The reason is the relay-ended one, the 8 of
    // the test's name.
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

// The host's answer to a call state request travels on the paired channel, a new call's invitation
// on the session: the answer may be handled after the invitation made the call here. It speaks
// only for the calls this device had when it asked.
TEST_F(RelayCallFlowTest, CallStateAnswerEndsOnlyTheCallsThatWereHereWhenItWasAsked) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2", /*answerCallStateRequest=*/false);
    // Relaying is on and the question is out; the invitation of a new call overtakes the answer.
    peer.relay->sendIncomingCallMessageToClientForCall(std::make_shared<TestCall>("CALL-NEW", 1), false, false);
    drain();
    auto overtaking = relayCall("CALL-NEW");
    ASSERT_TRUE(overtaking);
    ASSERT_EQ(overtaking->status(), DWXCallStatusRinging);
    // Cleared so that the "Not ending call" line can come from nothing but the answer sent next.
    logs().clear();
    answerCallState();
    drain();
    EXPECT_EQ(overtaking->status(), DWXCallStatusRinging) << "the answer could not know of this call";
    EXPECT_TRUE(logs().contains("Not ending call <RWDRelayCall "));
    EXPECT_TRUE(logs().contains("that arrived after the call state was requested from the host"));

    // Asked again, the answer speaks for that call; not for one that arrives after the question.
    relay->sendRequestCallStateMessageToHost();
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls.back().first, "handleRequestCallStateMessageFromClient");
    // This call cannot be answered here, unlike CALL-NEW, and it is spared all the same. What
    // counts is that it arrived after the question, not where its audio plays.
    peer.relay->sendIncomingCallMessageToClientForCall(std::make_shared<TestCall>("CALL-LATER", 1), true, false);
    drain();
    auto later = relayCall("CALL-LATER");
    ASSERT_TRUE(later);
    answerCallState();
    drain();
    EXPECT_EQ(overtaking->status(), DWXCallStatusDisconnected) << "known when asked, missing from the answer";
    EXPECT_EQ(overtaking->disconnectedReason(), 0);
    EXPECT_EQ(later->status(), DWXCallStatusRinging);

    // A reset that answers no question is the host's whole list.
    answerCallState();
    drain();
    EXPECT_EQ(later->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(later->disconnectedReason(), 0);
}

// The host's call list may also come before a listed call's invitation: the call it makes here plays
// elsewhere, and the invitation that follows makes it answerable here, once. An answer given before
// the invitation waits for it.
TEST_F(RelayCallFlowTest, InvitationAfterTheHostsListNamedTheRingingCallMakesItAnswerableHere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // The rows differ in what has happened before the invitation arrives: nothing, an answer given
    // here, or an answer given elsewhere, which the listed active status stands for. Only a call
    // still ringing can become answerable here.
    struct Case {
        const char* id;
        int listedStatus;
        bool answeredBeforeInvitation;
        bool endpointAfterInvitation;
    };
    const Case cases[] = {
        {"CALL-RINGING", DWXCallStatusRinging, false, true},
        {"CALL-ANSWERED-EARLY", DWXCallStatusRinging, true, true},
        {"CALL-ACTIVE", DWXCallStatusActive, false, false},  // answered elsewhere already: the invitation is stale
    };
    // Counts over the whole recorder, which is not cleared between the rows, so each row compares
    // with the count it started from.
    auto answersSent = [this] {
        return std::count_if(peer.recorder->calls.begin(), peer.recorder->calls.end(),
                             [](const auto& c) { return c.first == "handleAnswerCallMessageFromClient"; });
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        logs().clear();
        // The host's list reaches this device over the paired channel with no session behind it,
        // so the call it creates has its audio elsewhere and nothing yet to carry an answer.
        auto record = RWDRelayCall::withUniqueProxyIdentifier(k.id);
        record->setCallStatus(k.listedStatus);
        auto list = RWDMessagingRelayMessage::withType(RWDRelayResetState);
        list->addCall(*record);
        peer.relay->pairedDeviceMessenger()->sendMessage(list, nullptr);
        drain();
        auto call = relayCall(k.id);
        ASSERT_TRUE(call);
        EXPECT_FALSE(call->isEndpointOnCurrentDevice());
        const auto answersBefore = answersSent();
        if (k.answeredBeforeInvitation) {
            // The answer is remembered, not sent: the call goes on ringing and the host hears
            // nothing. When the invitation arrives, the answer goes out without a second request
            // from the user.
            call->answerWithSourceIdentifier("");
            drain();
            EXPECT_EQ(call->status(), DWXCallStatusRinging) << "no session yet to carry the answer";
            EXPECT_EQ(answersSent(), answersBefore);
        }
        auto hosted = std::make_shared<TestCall>(k.id, 1);
        hosted->setDestinationID("+15550177");
        peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false);
        drain();
        EXPECT_EQ(call->isEndpointOnCurrentDevice(), k.endpointAfterInvitation);
        if (!k.endpointAfterInvitation) {
            EXPECT_TRUE(logs().contains("Ignoring IncomingCall message because we already have a call"));
            continue;
        }
        // The listed record had no destination, so this number can only come from the invitation,
        // which fills in the call that already exists instead of making a new one.
        EXPECT_EQ(call->destinationID(), "+15550177");
        if (!k.answeredBeforeInvitation) {
            EXPECT_EQ(call->status(), DWXCallStatusRinging);
            call->answerWithSourceIdentifier("");
            drain();
        }
        // Answered here, the answer accepts the invitation and the conference starts on its socket.
        EXPECT_EQ(answersSent(), answersBefore + 1);
        ASSERT_FALSE(peer.recorder->calls.empty());
        EXPECT_EQ(peer.recorder->calls.back().first, "handleAnswerCallMessageFromClient");
        ASSERT_TRUE(engine());
        engine()->reportDidStart(true);
        drain();
        EXPECT_EQ(call->status(), DWXCallStatusActive);
        EXPECT_TRUE(call->isEndpointOnCurrentDevice());
        // Stops this row's conference, so that none is left running when the next row asks for the
        // newest one.
        RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(k.id);
        drain();
    }
}

TEST_F(RelayCallFlowTest, HostInvitesTheClientAndAnswersAfterTheConferenceStarts) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550199");
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    EXPECT_EQ(peer.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
    // The first recorded message is the invitation, because wire emptied the recorder after the
    // call state exchange.
    auto incoming = peer.recorder->messages[0];
    EXPECT_EQ(incoming->destinationID(), "+15550199");
    EXPECT_EQ(incoming->protocolVersion(), 2);
    ASSERT_TRUE(incoming->uniqueProxyIdentifier());
    auto id = *incoming->uniqueProxyIdentifier();

    // The client answers: its accept reaches the host controller, which starts the conference
    // on the session's socket and answers the real call only once it has started.
    peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(id, 1));
    drain();
    // The answer has arrived, but the real call is not picked up yet. Answering before the
    // conference runs would connect the caller to a device whose audio is not there.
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
    // The call is hosted here and active while its audio plays on the watch. Tests further down
    // start from this state when they move the audio back or stop the conference.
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
    // The second call is left ringing, so its audio stays on this device; it is the counterpart to
    // the first when relaying is switched off.
    source->incomingCall("+15550188");
    drain();
    auto here = controller->callController()->currentCalls();
    ASSERT_EQ(here.size(), 2u);
    // Picks the call that is not the first one, so the test does not depend on the order of the
    // list.
    auto second = here[0] == hosted ? here[1] : here[0];

    // Switching relaying off ends the call whose audio is away; the other device still hears of it.
    logs().clear();
    controller->setShouldRelayToOtherDevices(false);
    drain();
    EXPECT_EQ(hosted->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendCallDisconnectedMessageToClientForCall"), 1u);
    // The logs are not cleared in between, so a count that stays at 1 shows that ending this call
    // sent nothing. The line about the ignored status change shows that the change was seen and
    // turned down.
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
    // Answering on the host itself keeps the audio here, and that is the state in which a dial
    // from the watch has to be refused.
    ringing[0]->answerWithSourceIdentifier("");
    drain();
    peer.recorder->calls.clear();
    peer.recorder->messages.clear();
    auto dial = std::make_shared<TestCall>("DIAL-1", 1);
    dial->setDestinationID("+15550111");
    peer.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    ASSERT_FALSE(peer.recorder->calls.empty());
    // The refusal is a device-unavailable message. Its reason, 10, is what the client gives the
    // calls it ends on that message, as DeviceUnavailableEndsOnlyTheCallsWhoseAudioIsHere checks.
    EXPECT_EQ(peer.recorder->calls[0].first, "handleDeviceUnavailableMessageFromHost");
    EXPECT_EQ(peer.recorder->messages[0]->disconnectedReason(), 10);
}

TEST_F(RelayCallFlowTest, ToneWithoutAKeyAndDialWithoutADestinationAreRefused) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550197");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The tone message names a real call but carries no key. The dial below has a service but no
    // destination, so each message lacks just the one thing under test.
    auto tone = RWDMessagingRelayMessage::withType(RWDRelayPlayDTMFToneForKey, calls[0]->uniqueProxyIdentifier());
    host->handlePlayDTMFToneForKeyMessageFromClient(tone);
    auto dial = RWDMessagingRelayMessage::withType(RWDRelayDialCall, "DIAL-2");
    dial->setService(1);
    // Starts as true, so that false afterwards proves the completion ran and reported the failure.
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
    // A notification can name its call by the object pointer or by the identifier in the user
    // info, and both forms have to lead to the same message. A row with neither is about the call
    // state as a whole, so its message is not checked for an identifier.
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
    // Relaying first, then not. The same notifications run through both rounds, so the silence of
    // the second round comes from the switch and not from the notification.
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
            // A message is expected only when relaying is on and the row names a sender. A row
            // without a sender counts the bare prefix ending in "send", so a message from any
            // host-to-client sender in the log would fail it.
            bool sent = relaying && c.sender;
            EXPECT_EQ(logs().count(std::string("(LKSMessaging Host->Client) ") + (c.sender ? c.sender : "send")),
                      sent ? 1u : 0u);
            // The recorder must stay empty both when nothing was sent and when the message waits
            // for a session. In the second case the sender's log line has already been checked.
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
    // The rows above posted this notification with the flag unset, and the client was told to
    // reset it. Here the same notification finds the flag set, so there is nothing to reset.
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
    // Answering here already drives the status changes that send the messages. The notifications
    // posted below then arrive as repeats, the connected one twice, and must add nothing.
    call->answerWithSourceIdentifier("");
    drain();
    ASSERT_EQ(call->status(), DWXCallStatusActive);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {RWDCallCenterCallStartedConnectingNotification, RWDCallCenterCallConnectedNotification,
                             RWDCallCenterCallConnectedNotification})
        center.post(name, call.get());
    drain();
    const char* prefix = "(LKSMessaging Host->Client) ";
    // The logs were cleared before the answer, so each count covers the status change and the
    // repeated notifications together. Any second trigger that got through would make it 2.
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
        // Cleared after the flag has been set and drained, so the check sees just what the
        // notification posted next brings about.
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
    // Removes the mark while the ringtone stays silenced. The same notification now counts as this
    // device's own and is sent once.
    call->setRingtoneSuppressedRemotely(false);
    EXPECT_EQ(postAndCount(), 1u);
}

TEST_F(RelayCallFlowTest, SecondCallRingingBesideOneInProgressHereCannotBeAnsweredThere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550195");
    drain();
    ASSERT_FALSE(peer.recorder->messages.empty());
    // Alone, the call is offered with an answer button, so to speak: the flag is false. Once the
    // first call is active here, the invitation for the second still goes out, but marked so that
    // the client treats it as playing elsewhere.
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
    // The routes are in place before the relay is wired and before the call arrives, so the
    // vehicle is already known when the host decides whether to offer the call.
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
    // Other messages may reach the watch, so the loop rules out just the invitation; the log line
    // then shows that the vehicle route was the reason.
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
    // The call is expected on the client in the first row alone, which is the one where a
    // preferred route is active and the request comes from the paired device. The order of the
    // rows matters: the fourth one's log line contains DIAL-3, the identifier given to index 3.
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
        // Optional, so that a completion that never ran can be told from one that answered false.
        std::optional<bool> relayed;
        // The source keeps the actions of earlier rows, so dials are counted before and after and
        // the difference is checked.
        size_t dials = 0;
        for (const auto& a : source->actions()) dials += a.what == "dial";
        asked->clear();
        logs().clear();
        onMain([&] { host->handleDialCallMessageFromClient(m, k.fromPaired, [&](bool ok) { relayed = ok; }); });
        // The completion has to come in every row, even when no call results, because the caller
        // learns from it whether the session will carry the call.
        ASSERT_TRUE(relayed);
        EXPECT_EQ(*relayed, k.relayed);
        size_t after = 0;
        for (const auto& a : source->actions()) after += a.what == "dial";
        EXPECT_EQ(after - dials, k.dialled ? 1u : 0u);
        if (k.line) {
            EXPECT_TRUE(logs().contains(k.line));
        }
        if (k.dialled) {
            auto call = controller->callController()->callWithUniqueProxyIdentifier(id);
            ASSERT_TRUE(call);
            EXPECT_TRUE(call->isEndpointOnCurrentDevice());
            EXPECT_EQ(call->expectedEndpointOnPairedClientDevice(), k.expectedOnClient);
            EXPECT_EQ(*asked, std::vector<std::string>{"launch com.quillon.InCallService YES"});
            EXPECT_TRUE(logs().contains("[RWD:RelayHostController] _launchInCallApplicationForOutgoingCallOnHostIfNecessary"));
            // Ends the call the host placed, so that the next row starts without one in progress;
            // a call playing here would make the host refuse the dial.
            onMain([&] { call->disconnectWithReason(0); });
            drain();
        } else {
            // Nothing is launched when no call was placed, and for the relayed dial nothing is
            // launched yet, since placing the call waits for its conference.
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
    // Set before wire and before the dial, because the kind of connection is settled when the dial
    // message is handled.
    ASSERT_TRUE(kestros::prefs::setAppValue("ExpectedOutgoingCallSubType", Value(GetParam().expectedSubType),
                                            DWXBundleIdentifierDialwickFramework));
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    auto asked = recordPlatform();
    auto dial = std::make_shared<TestCall>("DIAL-V", GetParam().service);
    dial->setDestinationID("+15550131");
    peer.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    std::shared_ptr<RWDAVConferenceConnection> connection;
    // The connection is found by the dial's identifier, which shows that the conference was
    // prepared for this call before any call exists here.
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
    // The in-call application and the telephony dial are checked for service 1, the cellular one
    // in this table. The other services are there for the kind of connection.
    if (GetParam().service == 1) {
        ASSERT_FALSE(source->actions().empty());
        EXPECT_EQ(source->actions().back().what, "dial");
        EXPECT_EQ(*asked, std::vector<std::string>{"launch com.quillon.InCallService YES"});
    }
}

// Service 1 is the one that depends on the expected sub-type: 0 gives a plain connection and 2 a
// VoIP one. Services 2 and 3 are VoIP with the sub-type at 0.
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

// Brings a call to the state where it is hosted here and heard on the watch, then lets the watch
// hand the audio back. The headset is the one route this device has, so "headset" is accepted and
// "nowhere" is not.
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
    // An empty name in the table means that the message carries no route at all, which is a
    // different case from naming a route that does not exist.
    if (*GetParam().source) m->setSourceIdentifier(std::string(GetParam().source));
    onMain([&] { host->handlePushRelayingCallsMessageFromClient(m); });
    drain();
    // Without a route the audio comes back and the in-call screen is opened. With a known route it
    // comes back to that route and no screen is opened. An unknown route refuses the whole
    // request, and the audio stays on the client.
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
    // No call exists at all in this test, so there is none to pull. The request must not open the
    // in-call screen either, although a push without a route does so when it pulls a call.
    onMain([&] { host->handlePushRelayingCallsMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelayPushRelayingCalls)); });
    drain();
    EXPECT_TRUE(asked->empty());
    EXPECT_TRUE(logs().contains(
        "Asked to pull relaying calls from client when no calls with an endpoint elsewhere exist. All calls: "));
}

TEST_F(RelayCallFlowTest, HardPauseDigitsGoThroughTheCellularCallsEvenWithNoCallHostedHere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    // No call is set up first: unlike the handlers that look up a call by its identifier, this one
    // passes the digits on without needing one.
    onMain([&] { host->handleSendHardPauseDigitsMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelaySendHardPauseDigits)); });
    drain();
    EXPECT_TRUE(logs().contains("Calling FNKDTMFSendDigitsNow() with current hard pause digits"));
}

// Every handler that names a call and finds none logs it under its own controller and does nothing.
TEST_F(RelayCallFlowTest, HandlersNamingAnUnknownCallLogUnderTheirControllerAndDoNothing) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // A real ringing call is present throughout, so a handler that fell back to some other call
    // when the named one is missing would change its status and fail the check below.
    auto known = incoming("CALL-K");
    ASSERT_TRUE(known);
    using Handler = std::function<void(const RWDMsg&)>;
    // Pairs each message type with the method name and the category expected in its log line, and
    // with the handler to run. Host, client and common controllers all exist on this one device,
    // so the test can drive them all.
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
             // The key is set so that the missing call is what stops the handler. A message
             // without a key is refused as well and would hide the case under test.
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
        onMain([&] { k.handle(RWDMessagingRelayMessage::withType(k.type, "NO-SUCH-CALL")); });
        drain();
        // Builds the full prefix, for example "[RWD:RelayHostController] -[RWDRelayHostController
        // handleHoldCallMessageFromClient:]: Could not find call", so a line logged under another
        // controller does not match.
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
    onMain([&] { client->handleIncomingCallMessageFromHost(noID(RWDRelayIncomingCall)); });
    onMain([&] { client->handleCallDialedMessageFromHost(noID(RWDRelayCallDialed), true); });
    auto reset = RWDMessagingRelayMessage::withType(RWDRelayResetState);
    // An empty call record inside the list is the third way to arrive without an identifier. Each
    // of the three messages logs its refusal once, hence the count of 3.
    reset->addProtoCall(std::make_shared<RWDMessagingCall>());
    onMain([&] { client->handleResetStateMessageFromHost(reset); });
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
    // Ten seconds late passes the limit of two and one second does not. The third case is as late
    // as the first but outside the experiment, so lateness alone is not enough.
    for (const auto& k : {Case{true, 10, true}, Case{true, 1, false}, Case{false, 10, false}}) {
        SCOPED_TRACE("experiment " + std::to_string(k.experiment) + " late by " + std::to_string(k.lateBy));
        ASSERT_TRUE(kestros::prefs::setAppValue("TrekmorEnabled", Value(k.experiment), DWXBundleIdentifierDialwickFramework));
        kestros::metrics::recorder().clear();
        logs().clear();
        auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, "LATE-" + std::to_string(n++));
        m->setService(1);
        // Both times are set back by the same amount, as if the call had been created and
        // announced together and the message had been slow on its way.
        m->setHostCallCreationTime(kestros::time::wallSeconds() - k.lateBy);
        m->setMessageSendTime(kestros::time::wallSeconds() - k.lateBy);
        onMain([&] { client->handleIncomingCallMessageFromHost(m); });
        drain();
        EXPECT_TRUE(logs().contains("Incoming call times:\n\tHost call creation time: "));
        auto shots = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::Stackshot);
        ASSERT_EQ(shots.size(), k.stackshot ? 1u : 0u);
        if (k.stackshot) {
            // rfind from position 0 that returns 0 is a test that the name starts with this text;
            // the rest holds times that change from run to run.
            EXPECT_EQ(shots[0].name.rfind("Incoming Call -- Creation:", 0), 0u);
            EXPECT_TRUE(logs().contains("Dumping stackshot because difference between creation time and message receive time is >2s"));
        }
    }
}

// The conference's audio levels belong to every relayed call; clients that asked for them hear them.
TEST_F(RelayCallFlowTest, ConferenceLevelsReachClientsForEveryRelayedCall) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // Records the two level callbacks as text and leaves the others empty. The value comes from
    // std::to_string, so 0.25 is written as "0.250000", which the expected strings below repeat.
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
    // Applies to the next client to connect, so it has to come before the connection is made.
    kestros::qpc::testing::setNextClientIdentity(rwdtest::identityWith({DWXCapabilityAccessCalls}, "levels"));
    auto levels = std::make_shared<Levels>();
    auto c = kestros::qpc::ObjectConnection::toService(DWXCallStateControllerServiceName);
    c->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
    c->setExportedInterface(callServicesClientQPCInterface());
    c->setExportedObject<DWXCallServicesClient>(levels);
    c->resume();
    // Level notices are opt-in. The capability must have reached the service before the
    // notifications are posted, which the drain after it ensures.
    c->remoteObjectProxy<DWXRingwardDaemonDelegate>().call<&DWXRingwardDaemonDelegate::setClientCapabilities>(
        Value::dictionary({{DWXClientCapabilitiesWantsFrequencyChangeNotifications, Value(true)}}));
    drain();
    ASSERT_TRUE(incoming("CALL-F1"));
    ASSERT_TRUE(incoming("CALL-F2"));
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.post(RWDAVConferenceLocalFrequencyChanged, nullptr, Value::dictionary({{"value", Value(0.25)}}));
    center.post(RWDAVConferenceRemoteFrequencyChanged, nullptr, Value::dictionary({{"value", Value(0.5)}}));
    drain();
    // The notifications carry a value and no call, so the identifiers are filled in on this
    // device, with both relayed calls in one notice and not one notice for each.
    EXPECT_EQ(levels->seen, (std::vector<std::string>{"local 0.250000 CALL-F1,CALL-F2", "remote 0.500000 CALL-F1,CALL-F2"}));
    c->invalidate();
    drain();
}

// Every relayed call left from an earlier case ends, so that each case starts with none.
#define RELAY_FRESH_CASE()                                                                \
    do {                                                                                  \
        for (const auto& c : controller->callController()->currentRelayCalls())          \
            onMain([&] { std::static_pointer_cast<RWDRelayCall>(c)->setLocallyDisconnectedWithReasonIfNone(0); }); \
        logs().clear();                                                                   \
    } while (0)

TEST_F(RelayCallFlowTest, CallAnsweredElsewhereMovesTheAudioForThePairedDeviceAndEndsTheCallsOtherwise) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // For each call the table separates away, meaning that it goes on with its audio on another
    // device, from ended. The paired device's answer moves the audio, while another device's
    // answer ends the call here.
    struct Case {
        const char* name;
        const char* id;  // "A", none, or an unknown one
        bool fromPaired;
        bool aAway, aEnded, bAway, bEnded;
        const char* line;
    };
    const Case cases[] = {
        {"named, paired", "A", true, true, false, false, false, nullptr},
        {"named, other device", "A", false, false, true, false, false, nullptr},
        {"unnamed, paired", nullptr, true, true, false, true, false,
         "Call answered elsewhere message had no uniqueProxyIdentifier set. Using current calls"},
        {"unnamed, other device", nullptr, false, false, true, false, true,
         "Call answered elsewhere message had no uniqueProxyIdentifier set. Using current calls"},
        {"unknown", "NOPE", true, false, false, false, false,
         "Could not find call with uniqueProxyIdentifier NOPE. All current calls: "},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RELAY_FRESH_CASE();
        std::string suffix = std::to_string(n++);
        auto a = incoming("A" + suffix), b = incoming("B" + suffix);
        ASSERT_TRUE(a && b);
        auto m = RWDMessagingRelayMessage::withType(RWDRelayCallAnsweredElsewhere);
        // "A" becomes the identifier of this row's first call, such as A1 in the second row, while
        // NOPE stays as it is and matches nothing. With no name at all every current call is
        // meant; an unknown name is not treated that way and changes none.
        if (k.id) m->setUniqueProxyIdentifier(std::string(k.id) + (std::string(k.id) == "A" ? suffix : ""));
        onMain([&] { client->handleCallAnsweredElsewhereMessageFromHost(m, k.fromPaired); });
        drain();
        // Away is checked for calls that have not ended, because the place of the audio no longer
        // matters for an ended one.
        EXPECT_EQ(!a->isEndpointOnCurrentDevice() && !k.aEnded, k.aAway);
        EXPECT_EQ(a->status() == DWXCallStatusDisconnected, k.aEnded);
        EXPECT_EQ(!b->isEndpointOnCurrentDevice() && !k.bEnded, k.bAway);
        EXPECT_EQ(b->status() == DWXCallStatusDisconnected, k.bEnded);
        if (k.aEnded) {
            EXPECT_EQ(a->disconnectedReason(), DWXCallDisconnectedReasonAnsweredElsewhere);
        }
        if (k.line) {
            EXPECT_TRUE(logs().contains(k.line));
        }
    }
}

TEST_F(RelayCallFlowTest, HostPullingItsCallsEndsThemOnlyWhenItIsNotThePairedDevice) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    int n = 0;
    for (bool fromPaired : {true, false}) {
        SCOPED_TRACE(fromPaired ? "paired" : "other device");
        RELAY_FRESH_CASE();
        auto call = incoming("PULL-" + std::to_string(n++));
        ASSERT_TRUE(call);
        onMain([&] { client->handlePullRelayingCallsMessageFromHost(RWDMessagingRelayMessage::withType(RWDRelayPullRelayingCalls), fromPaired); });
        drain();
        // The audio leaves this device and its conference is stopped in both rounds. Who sent the
        // message decides only whether the call lives on here or ends as handed over.
        EXPECT_FALSE(call->isEndpointOnCurrentDevice());
        EXPECT_EQ(call->status() == DWXCallStatusDisconnected, !fromPaired);
        if (!fromPaired) {
            EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonHandedOver);
        }
        EXPECT_TRUE(logs().contains("Asked to stop conference for identifier " + call->uniqueProxyIdentifier()));
    }
}

TEST_F(RelayCallFlowTest, DeviceUnavailableEndsOnlyTheCallsWhoseAudioIsHere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto here = incoming("HERE");
    auto away = incoming("AWAY", 1, /*cannotBeAnswered=*/true);
    ASSERT_TRUE(here && away);
    EXPECT_FALSE(away->isEndpointOnCurrentDevice());
    // The message names a call that does not exist here, yet HERE ends with the reason it carries.
    // The calls are chosen by where their audio is, not by the identifier.
    auto m = RWDMessagingRelayMessage::withType(RWDRelayDeviceUnavailable, "SOMETHING-ELSE");
    m->setDisconnectedReason(10);
    onMain([&] { client->handleDeviceUnavailableMessageFromHost(m); });
    drain();
    EXPECT_EQ(here->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(here->disconnectedReason(), 10);
    EXPECT_EQ(away->status(), DWXCallStatusRinging);
}

TEST_F(RelayCallFlowTest, CallDialedUpdatesAKnownCallFromAnyDeviceAndCreatesOnlyForThePairedOne) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto dialed = [](const std::string& id, const std::string& to) {
        auto m = RWDMessagingRelayMessage::withType(RWDRelayCallDialed, id);
        m->setService(1);
        m->setDestinationID(to);
        return m;
    };
    // The message is from a device that is not the paired one and no call is known, so none is
    // made. The same message from the paired device creates the call below.
    onMain([&] { client->handleCallDialedMessageFromHost(dialed("OUT-1", "+15550181"), false); });
    drain();
    EXPECT_FALSE(relayCall("OUT-1"));
    EXPECT_TRUE(logs().contains("Ignoring CallDialed message because no call exists for OUT-1 and the message is not "
                                "from the paired device"));
    onMain([&] { client->handleCallDialedMessageFromHost(dialed("OUT-1", "+15550181"), true); });
    drain();
    auto call = relayCall("OUT-1");
    ASSERT_TRUE(call);
    // A call placed by the host appears here as outgoing and sending, with its audio elsewhere,
    // since this device did not ask for it.
    EXPECT_EQ(call->status(), DWXCallStatusSending);
    EXPECT_TRUE(call->isOutgoing());
    EXPECT_FALSE(call->isEndpointOnCurrentDevice());
    EXPECT_TRUE(logs().contains("Creating new call for CallDialed message"));
    onMain([&] { client->handleCallDialedMessageFromHost(dialed("OUT-1", "+15550182"), false); });
    drain();
    // The same object is still found under the identifier, so the second message changed the
    // destination in place, although it did not come from the paired device.
    EXPECT_EQ(relayCall("OUT-1"), call);
    EXPECT_EQ(call->destinationID(), "+15550182");
    EXPECT_TRUE(logs().contains("We already have a call for this CallDialed message: "));
}

TEST_F(RelayCallFlowTest, SecondIncomingCallMessageForAKnownCallIsIgnored) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto call = incoming("DUP");
    ASSERT_TRUE(call);
    // Makes the call active so that a repeated invitation that was acted on would show: it would
    // set the call ringing again.
    onMain([&] { call->setLocallyActiveAndSetStartTime(true); });
    auto again = incoming("DUP");
    EXPECT_EQ(again, call);
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_TRUE(logs().contains("Ignoring IncomingCall message because we already have a call with this uniqueProxyIdentifier"));
}

// The host's full list: equal records leave their calls alone, different ones rewrite them, new
// ones become calls whose audio is elsewhere, and calls it no longer lists end unless sending.
TEST_F(RelayCallFlowTest, ResetStateRebuildsTheRelayedCallsFromTheHostsList) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto same = incoming("SAME");
    auto changed = incoming("CHANGED");
    auto gone = incoming("GONE");
    // A call announced as dialled starts out sending, and it is left out of the list below to show
    // that a call still being placed is not ended for being absent.
    auto dialing = RWDMessagingRelayMessage::withType(RWDRelayCallDialed, "SENDING");
    dialing->setService(1);
    onMain([&] { client->handleCallDialedMessageFromHost(dialing, true); });
    drain();
    auto sending = relayCall("SENDING");
    ASSERT_TRUE(same && changed && gone && sending);
    auto reset = RWDMessagingRelayMessage::withType(RWDRelayResetState);
    // The record is taken from the call itself, so it is equal to it and takes the path that
    // changes nothing. The next record has the same identifier as a known call but other contents,
    // and FRESH is known to nobody.
    reset->addCall(*same);
    DWXCall changedOnHost("CHANGED");
    changedOnHost.setStoredStatus(DWXCallStatusActive);
    changedOnHost.setDestinationID("+15550191");
    reset->addCall(changedOnHost);
    DWXCall fresh("FRESH");
    fresh.setStoredStatus(DWXCallStatusHeld);
    reset->addCall(fresh);
    logs().clear();
    onMain([&] { client->handleResetStateMessageFromHost(reset); });
    drain();
    EXPECT_TRUE(logs().contains("Not resetting call "));
    EXPECT_EQ(same->status(), DWXCallStatusRinging);
    EXPECT_TRUE(logs().contains("Resetting call "));
    EXPECT_EQ(changed->destinationID(), "+15550191");
    auto created = relayCall("FRESH");
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->isEndpointOnCurrentDevice());
    EXPECT_TRUE(logs().contains("Creating new call with protoCall "));
    EXPECT_EQ(gone->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(gone->disconnectedReason(), 0);
    EXPECT_TRUE(logs().contains("Existing call no longer exists and is not sending: "));
    EXPECT_EQ(sending->status(), DWXCallStatusSending) << "a call being placed is kept";
}

TEST_F(RelayCallFlowTest, RemoteCallStateRewritesOnlyCallsWhoseAudioIsElsewhere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto here = incoming("R-HERE");
    auto away = incoming("R-AWAY", 1, true);
    auto equal = incoming("R-EQUAL", 1, true);
    ASSERT_TRUE(here && away && equal);
    auto m = RWDMessagingRelayMessage::withType(RWDRelayUpdateRemoteCallState);
    for (const char* id : {"R-HERE", "R-AWAY"}) {
        // Inside the loop this record hides the fixture's host controller of the same name. Both
        // calls are given the same held status, so the different outcomes come from where their
        // audio plays.
        DWXCall host(id);
        host.setStoredStatus(DWXCallStatusHeld);
        m->addCall(host);
    }
    m->addCall(*equal);
    DWXCall unknown("R-UNKNOWN");
    m->addCall(unknown);
    onMain([&] { client->handleUpdateRemoteCallStateMessageFromHost(m); });
    drain();
    // A call whose audio is here keeps its own state, because this device knows it first-hand. The
    // held status from the host is taken over for R-AWAY alone.
    EXPECT_EQ(here->status(), DWXCallStatusRinging);
    EXPECT_TRUE(logs().contains("Not updating remote call state for call because it is an endpoint here: "));
    EXPECT_EQ(away->status(), DWXCallStatusHeld);
    EXPECT_TRUE(logs().contains("Updating call "));
    EXPECT_TRUE(logs().contains("because they are equal"));
    EXPECT_TRUE(logs().contains("-[RWDRelayClientController handleUpdateRemoteCallStateMessageFromHost:]: Could not find "
                                "call with uniqueProxyIdentifier R-UNKNOWN"));
}

TEST_F(RelayCallFlowTest, HostReportsOnOneCallChangeThatCall) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto call = incoming("ONE");
    auto other = incoming("TWO");
    ASSERT_TRUE(call && other);
    onMain([&] { client->handleCallStartedConnectingMessageFromHost(RWDMessagingRelayMessage::withType(RWDRelayCallStartedConnecting, "ONE")); });
    // Connecting makes the call active with a start time of 0; the clock starts with the connected
    // message that follows. The two steps match the two messages that a host sends for one answer.
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_EQ(call->startTime(), 0);
    onMain([&] { client->handleCallConnectedMessageFromHost(RWDMessagingRelayMessage::withType(RWDRelayCallConnected, "ONE")); });
    EXPECT_GT(call->startTime(), 0);
    onMain([&] { call->setWantsHoldMusic(true); });
    onMain([&] { client->handleResetWantsHoldMusicFromHost(RWDMessagingRelayMessage::withType(RWDRelayResetWantsHoldMusic, "ONE")); });
    EXPECT_FALSE(call->wantsHoldMusic());
    auto sounds = RWDMessagingRelayMessage::withType(RWDRelayNeedsManualInCallSoundsChange, "ONE");
    sounds->setNeedsManualInCallSounds(true);
    sounds->setSoundRegion(4);
    onMain([&] { client->handleNeedsManualInCallSoundsChangeMessageFromHost(sounds); });
    EXPECT_TRUE(call->needsManualInCallSounds());
    EXPECT_EQ(call->soundRegion(), 4);
    onMain([&] { client->handleInvitationSentMessageFromHost(RWDMessagingRelayMessage::withType(RWDRelayInvitationSent, "ONE")); });
    EXPECT_TRUE(call->hasSentInvitation());
    // This message names no call. Pause digits belong to all the relayed calls, so both ONE and
    // TWO must have them afterwards, unlike the reports before it.
    auto pause = RWDMessagingRelayMessage::withType(RWDRelayHardPauseDigitsAvailability);
    pause->setHardPauseDigits(std::string("555"));
    pause->setHardPauseDigitsState(2);
    onMain([&] { client->handleHardPauseDigitsAvailabilityMessageFromHost(pause); });
    for (const auto& c : {call, other}) {
        EXPECT_EQ(c->hardPauseDigits(), "555");
        EXPECT_EQ(c->hardPauseDigitsState(), 2);
    }
    auto ended = RWDMessagingRelayMessage::withType(RWDRelayCallDisconnected, "ONE");
    ended->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    onMain([&] { client->handleCallDisconnectedMessageFromHost(ended); });
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonRemoteHangUp);
    EXPECT_EQ(other->status(), DWXCallStatusRinging);
    EXPECT_EQ(other->hasSentInvitation(), false);
}

// ---- the relay call delegate ------------------------------------------------------------------

TEST_F(RelayCallFlowTest, DialBesideACallWhoseAudioIsElsewhereSetsTheNewCallsAudioElsewhere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto first = incoming("FIRST", 1, true);
    ASSERT_TRUE(first);
    // The first call is active with its audio elsewhere, which is the condition that forces the
    // new call's audio elsewhere as well, even for a service that could be relayed.
    onMain([&] { first->setLocallyActiveAndSetStartTime(true); });
    struct Case {
        int service;
        const char* line;
    };
    int n = 0;
    // The two log lines show which condition applied. Service 1 could relay, so just the other
    // call stands in the way, (0) and (1); service 3 cannot relay either, giving (1) and (1).
    for (const auto& k : {Case{1, "can't relay audio/video (0) or another call already has an endpoint elsewhere (1)"},
                          Case{3, "can't relay audio/video (1) or another call already has an endpoint elsewhere (1)"}}) {
        SCOPED_TRACE(k.service);
        logs().clear();
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "SECOND-" + std::to_string(n++);
        r.service = k.service;
        r.destinationID = "+15550151";
        // Sends the dial to the paired host instead of placing the call here, so the request
        // leaves as a message to the peer.
        r.hostOnCurrentDevice = false;
        RWDRelayCallPtr second;
        onMain([&] { second = std::static_pointer_cast<RWDRelayCall>(controller->performDialCall(r)); });
        drain();
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->isEndpointOnCurrentDevice());
        // Only one call can be talking, so the active one is held when the new one is dialled.
        EXPECT_EQ(first->status(), DWXCallStatusHeld);
        EXPECT_TRUE(logs().contains(k.line));
        EXPECT_FALSE(logs().contains("Socket did not become available when dialing call")) << "no socket is awaited";
        ASSERT_FALSE(peer.recorder->messages.empty());
        EXPECT_EQ(peer.recorder->calls.back().first, "handleDialCallMessageFromClient");
        EXPECT_TRUE(peer.recorder->messages.back()->cannotRelayAudioOrVideo());
        // Back to active, so that the next case has a call to hold again.
        onMain([&] { first->setCallStatus(DWXCallStatusActive); });
    }
}

// (A call whose audio comes here waits for its conference: see the first test.)
TEST_F(RelayCallFlowTest, AnswerSendsTheRequestAndStartsTheClockOnlyWhenTheAudioStaysElsewhere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    struct Case {
        int service;
        bool cannotRelay;
        bool sent;
        int status;
        bool endpointHere, startTime;
        const char* line;
    };
    // For service 3 the flag makes all the difference: with cannotRelay set, the answer is sent
    // and the call goes on with its audio elsewhere; without it the call cannot be answered here,
    // so the request is ignored and the call keeps ringing.
    const Case cases[] = {
        {1, true, true, DWXCallStatusActive, false, true,
         "Setting endpoint elsewhere for call because it can't be answered with audio or video relay: "},
        {3, true, true, DWXCallStatusActive, false, true,
         "Setting endpoint elsewhere for call because it can't be answered with audio or video relay: "},
        {3, false, false, DWXCallStatusRinging, true, false, "Ignoring request to answer call because canBeAnswered is NO: "},
        {0, false, false, DWXCallStatusRinging, true, false, "Ignoring request to answer call because canBeAnswered is NO: "},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.service);
        RELAY_FRESH_CASE();
        peer.recorder->calls.clear();
        auto call = incoming("ANS-" + std::to_string(n++), k.service, false, k.cannotRelay);
        ASSERT_TRUE(call);
        onMain([&] { call->answerWithSourceIdentifier(""); });
        drain();
        EXPECT_EQ(call->status(), k.status);
        EXPECT_EQ(call->isEndpointOnCurrentDevice(), k.endpointHere);
        // The clock starts at once when the audio stays elsewhere, since this device will have no
        // conference whose start it could wait for.
        EXPECT_EQ(call->startTime() > 0, k.startTime);
        EXPECT_EQ(logs().contains("(LKSMessaging Client->Host) sendAnswerCallMessageToHostForCall"), k.sent);
        if (k.line) {
            EXPECT_TRUE(logs().contains(k.line));
        }
    }
}

TEST_F(RelayCallFlowTest, MergingConferencesAndActivatesOnlyTheOthersNotYetInIt) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto a = incoming("M-A"), b = incoming("M-B"), c = incoming("M-C");
    ASSERT_TRUE(a && b && c);
    onMain([&] { a->setCallStatus(DWXCallStatusActive); });
    onMain([&] { b->setCallStatus(DWXCallStatusHeld); });
    onMain([&] { c->setCallStatus(DWXCallStatusHeld); });
    // M-C is in a conference before the merge and is held. It shows that joining activates M-B,
    // which was outside, and does not touch the state of a call that was already in.
    onMain([&] { c->setConferenced(true); });
    onMain([&] { a->joinConference(); });
    drain();
    EXPECT_TRUE(a->isConferenced() && b->isConferenced() && c->isConferenced());
    EXPECT_EQ(b->status(), DWXCallStatusActive);
    EXPECT_EQ(c->status(), DWXCallStatusHeld) << "already in the conference: left as it was";
    ASSERT_FALSE(peer.recorder->calls.empty());
    // Leaving takes both other calls out of the conference and puts M-B back on hold, so the calls
    // do not talk side by side.
    onMain([&] { a->leaveConference(); });
    drain();
    EXPECT_FALSE(b->isConferenced() || c->isConferenced());
    EXPECT_EQ(b->status(), DWXCallStatusHeld);
    EXPECT_EQ(c->status(), DWXCallStatusHeld);
}

// Conference reports for a call: started ones hold the other calls; failed or stopped ones end
// the call only when its audio is here.
TEST_F(RelayCallFlowTest, ConferenceReportsEndTheCallOnlyWhenItsAudioIsHere) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    struct Case {
        const char* name;
        bool endpointHere;
        std::function<void(const RWDRelayCallPtr&)> report;
        bool ended;
        int reason;
        const char* line;
    };
    // Makes a report of a stop with the given outcome. An error counts as a failure even when
    // cleanly is true, as the row "stop with error here" checks with reason 8.
    auto stop = [&](bool cleanly, std::optional<std::string> error) {
        return [this, cleanly, error](const RWDRelayCallPtr& c) { callDelegate->relayCallConferenceDidStop(c, cleanly, error); };
    };
    const Case cases[] = {
        {"failed start here", true, [&](const RWDRelayCallPtr& c) { callDelegate->relayCallConferenceFailedToStart(c); }, true,
         8, "Disconnecting call with conference failed disconnected reason: "},
        {"failed start elsewhere", false,
         [&](const RWDRelayCallPtr& c) { callDelegate->relayCallConferenceFailedToStart(c); }, false, 0,
         "Not disconnecting call for failed conference start because it is not an endpoint here: "},
        {"clean stop here", true, stop(true, std::nullopt), true, 0, nullptr},
        {"unclean stop here", true, stop(false, std::nullopt), true, 8,
         "Conference connection failed for call "},
        {"stop with error here", true, stop(true, std::string("lost")), true, 8, ". Disconnecting call with relay failed"},
        {"stop elsewhere", false, stop(false, std::string("lost")), false, 0,
         "Not disconnecting call for conference didStop because it is not an endpoint here: "},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RELAY_FRESH_CASE();
        // A call that cannot be answered here has its audio elsewhere, so the flag is the reverse
        // of endpointHere.
        auto call = incoming("CONF-" + std::to_string(n++), 1, !k.endpointHere);
        ASSERT_TRUE(call);
        onMain([&] { k.report(call); });
        drain();
        EXPECT_EQ(call->status() == DWXCallStatusDisconnected, k.ended);
        if (k.ended) {
            EXPECT_EQ(call->disconnectedReason(), k.reason);
        }
        if (k.line) {
            EXPECT_TRUE(logs().contains(k.line));
        }
    }
    RELAY_FRESH_CASE();
    auto answered = incoming("CONF-A"), other = incoming("CONF-O");
    // A started conference holds the other call in both directions, but the call itself changes
    // only when it was answered here. For a dialled call the far end may still be ringing, so its
    // status waits for the host.
    onMain([&] { callDelegate->relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(answered); });
    EXPECT_EQ(other->status(), DWXCallStatusHeld);
    EXPECT_EQ(answered->status(), DWXCallStatusRinging) << "a dialled call's state comes from the host";
    // Made active again, so that the hold caused by the second report can be seen.
    onMain([&] { other->setCallStatus(DWXCallStatusActive); });
    onMain([&] { callDelegate->relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(answered); });
    EXPECT_EQ(other->status(), DWXCallStatusHeld);
    EXPECT_EQ(answered->status(), DWXCallStatusActive);
    EXPECT_GT(answered->startTime(), 0);
}

// ---- more of the host's handlers --------------------------------------------------------------

// A hosted call ringing here, found by its identifier.
#define RELAY_RINGING_HOSTED_CALL(var, number)                                                   \
    source->incomingCall(number);                                                                \
    drain();                                                                                     \
    RWDCallPtr var;                                                                              \
    for (const auto& c_ : controller->callController()->currentCalls())                          \
        if (c_->status() == DWXCallStatusRinging) var = c_;                                      \
    ASSERT_TRUE(var)

TEST_F(RelayCallFlowTest, HostAnswersItselfWhenTheClientWantsHoldMusicOrCannotTakeTheAudio) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    struct Case {
        bool holdMusic, cannotRelay, fromPaired, expectedOnMessagingDevice;
        bool expectedOnClient;
        const char* line;
    };
    // The call is expected on the client only if the message asks for it and comes from the paired
    // device. The second row comes from the paired device but does not ask, the third asks but
    // comes from another device, and both give false.
    const Case cases[] = {
        {true, false, true, true, true, "wantsHoldMusic is set (1) or cannotRelayAudioOrVideo is set (0)"},
        {false, true, true, false, false, "wantsHoldMusic is set (0) or cannotRelayAudioOrVideo is set (1)"},
        {false, true, false, true, false, "wantsHoldMusic is set (0) or cannotRelayAudioOrVideo is set (1)"},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(n);
        RELAY_RINGING_HOSTED_CALL(call, "+1555014" + std::to_string(n++));
        logs().clear();
        auto m = RWDMessagingRelayMessage::withType(RWDRelayAnswerCall, call->uniqueProxyIdentifier());
        m->setWantsHoldMusic(k.holdMusic);
        m->setCannotRelayAudioOrVideo(k.cannotRelay);
        m->setExpectedEndpointOnMessagingDevice(k.expectedOnMessagingDevice);
        onMain([&] { host->handleAnswerCallMessageFromClient(m, k.fromPaired); });
        // Neither case has audio to relay, so there is no conference to wait for, unlike an
        // ordinary answer from the client, which leaves the call ringing until the conference
        // starts.
        EXPECT_EQ(call->status(), DWXCallStatusActive) << "answered at once, without a conference";
        EXPECT_TRUE(call->isEndpointOnCurrentDevice());
        EXPECT_EQ(call->wantsHoldMusic(), k.holdMusic);
        EXPECT_EQ(call->expectedEndpointOnPairedClientDevice(), k.expectedOnClient);
        EXPECT_TRUE(logs().contains(std::string("Answering without relay because ") + k.line));
        // Ended so that the next row's search for a ringing call, and its new call, are not
        // affected by this one.
        onMain([&] { call->disconnectWithReason(0); });
    }
}

TEST_F(RelayCallFlowTest, HostEndsAnAnsweredCallWhoseSessionSocketNeverComes) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    RELAY_RINGING_HOSTED_CALL(call, "+15550151");
    // Handed to the host controller directly, without the peer accepting the session, so the
    // socket that the answer needs will not arrive.
    auto m = RWDMessagingRelayMessage::withType(RWDRelayAnswerCall, call->uniqueProxyIdentifier());
    onMain([&] { host->handleAnswerCallMessageFromClient(m, true); });
    EXPECT_EQ(call->status(), DWXCallStatusRinging) << "waiting for the socket";
    // Moves the test clock on by up to four steps of 30 seconds and stops as soon as the call
    // ends. The test therefore accepts any wait up to 120 seconds and does not fix its exact
    // length.
    for (int i = 0; i < 4 && call->status() != DWXCallStatusDisconnected; ++i) {
        clock().advance(std::chrono::seconds(30));
        drain();
    }
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
    EXPECT_TRUE(logs().contains("Socket did not become available for answered call "));
}

// The conference of a call answered on the client stops: the call ends with the reason the stop
// gives, unless it already ended or its audio came back here meanwhile.
struct StopCase {
    const char* name;
    bool error;
    bool endedFirst, audioBackHere;
    bool ends;
    int reason;
    const char* line;
};
class HostConferenceStopTest : public RelayCallFlowTest, public testing::WithParamInterface<StopCase> {};

TEST_P(HostConferenceStopTest, EndsTheCallOnlyWhenExactlyOneOfHostedAndEndpointHereHolds) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    source->incomingCall("+15550152");
    drain();
    ASSERT_FALSE(peer.recorder->messages.empty());
    auto id = *peer.recorder->messages[0]->uniqueProxyIdentifier();
    peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(id, 1));
    drain();
    ASSERT_TRUE(engine());
    engine()->reportDidStart(true);
    drain();
    auto hosted = controller->callController()->callWithUniqueProxyIdentifier(id);
    ASSERT_TRUE(hosted && hosted->status() == DWXCallStatusActive && !hosted->isEndpointOnCurrentDevice());
    logs().clear();
    // The reason is set first and the hang-up comes through the call source, as it would from the
    // network. The stop reported afterwards finds the call ended and must leave it alone.
    if (GetParam().endedFirst) {
        // Ending the call stops its conference; the stop finds the call ended.
        hosted->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
        source->remoteHangUp(source->copyCurrentCalls(false).at(0));
        drain();
        ASSERT_EQ(hosted->status(), DWXCallStatusDisconnected);
    }
    // The call is hosted here, so with its audio also back here both conditions hold and the stop
    // of the old conference does not end it. In the plain cases only the first holds, and the call
    // ends.
    if (GetParam().audioBackHere) onMain([&] { hosted->setEndpointOnCurrentDevice(true); });
    if (GetParam().error) engine()->reportDidStop(RWDAVConferenceInterfaceError("link lost"));
    else engine()->reportDidStop();
    drain();
    // For the case that ended first the status was already asserted above, so just its log line
    // remains to be checked.
    if (!GetParam().endedFirst) {
        EXPECT_EQ(hosted->status() == DWXCallStatusDisconnected, GetParam().ends);
        if (GetParam().ends) {
            EXPECT_EQ(hosted->disconnectedReason(), GetParam().reason);
        }
    }
    if (GetParam().line) {
        EXPECT_TRUE(logs().contains(GetParam().line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HostConferenceStopTest,
    testing::Values(StopCase{"clean", false, false, false, true, 0, nullptr},
                    StopCase{"error", true, false, false, true, DWXCallDisconnectedReasonRelayEnded,
                             "Disconnecting call with relay failed"},
                    StopCase{"already ended", false, true, false, false, 0,
                             "Received did stop for call that is already disconnected"},
                    StopCase{"audio back here", true, false, true, false, 0,
                             "Not disconnecting call because it is hosted and an endpoint here or it is neither hosted "
                             "nor an endpoint here: "}),
    [](const testing::TestParamInfo<StopCase>& i) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "already
        // ended" becomes "already_ended".
        std::string n = i.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST_F(RelayCallFlowTest, HostActsOnTheCallTheClientNames) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    RELAY_RINGING_HOSTED_CALL(call, "+15550153");
    onMain([&] { call->answerWithSourceIdentifier(""); });
    ASSERT_EQ(call->status(), DWXCallStatusActive);
    auto id = call->uniqueProxyIdentifier();
    // Gives an empty string while nothing has been done, so a handler that did nothing fails the
    // comparison instead of reading the end of an empty list.
    auto lastAction = [&] { return source->actions().empty() ? std::string() : source->actions().back().what; };
    auto tone = RWDMessagingRelayMessage::withType(RWDRelayPlayDTMFToneForKey, id);
    tone->setDTMFKey('7');
    onMain([&] { host->handlePlayDTMFToneForKeyMessageFromClient(tone); });
    EXPECT_EQ(lastAction(), "dtmfStart");
    onMain([&] { host->handleHoldCallMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelayHoldCall, id)); });
    EXPECT_EQ(lastAction(), "hold");
    onMain([&] { host->handleUnholdCallMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelayUnholdCall, id)); });
    EXPECT_EQ(lastAction(), "resume");
    logs().clear();
    auto end = RWDMessagingRelayMessage::withType(RWDRelayDisconnectCall, id);
    end->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    onMain([&] { host->handleDisconnectCallMessageFromClient(end); });
    EXPECT_EQ(lastAction(), "disconnect");
    // Ending a call also stops its conference, even though this one was answered here and has
    // none.
    EXPECT_TRUE(logs().contains("Asked to stop conference for identifier " + id));
}

// Swap, end-current-and-activate-held and end-all look up no call; the last two stop the
// conference of the message's identifier whatever it names.
TEST_F(RelayCallFlowTest, HostMultiCallRequestsNeedNoKnownCall) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    RELAY_RINGING_HOSTED_CALL(call, "+15550154");
    onMain([&] { call->answerWithSourceIdentifier(""); });
    struct Case {
        int type;
        std::function<void(const RWDMsg&)> handle;
        bool stops;
    };
    // Run in this order on one call that keeps its state through the swap. The second request ends
    // it, as there is no held call to take over, so the last one finds nothing left to end.
    const Case cases[] = {
        {RWDRelaySwapCalls, [&](const RWDMsg& m) { host->handleSwapCallsMessageFromClient(m); }, false},
        {RWDRelayDisconnectCurrentCallAndActivateHeld,
         [&](const RWDMsg& m) { host->handleDisconnectCurrentCallAndActivateHeldMessageFromClient(m); }, true},
        {RWDRelayDisconnectAllCalls, [&](const RWDMsg& m) { host->handleDisconnectAllCallsMessageFromClient(m); }, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        logs().clear();
        onMain([&] { k.handle(RWDMessagingRelayMessage::withType(k.type, "NAMES-NOTHING")); });
        EXPECT_FALSE(logs().contains("Could not find call"));
        EXPECT_EQ(logs().contains("Asked to stop conference for identifier NAMES-NOTHING"), k.stops);
    }
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected) << "ending the current call ended the one call";
}

TEST_F(RelayCallFlowTest, RequestForTheCallStateSendsTheResetThenTheCapabilities) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    drain();
    peer.recorder->calls.clear();
    onMain([&] { host->handleRequestCallStateMessageFromClient(RWDMessagingRelayMessage::withType(RWDRelayRequestCallState)); });
    // Compared whole and in order: the list of calls goes first, so that the client has them
    // before the capabilities arrive.
    std::vector<std::string> heard;
    for (const auto& c : peer.recorder->calls) heard.push_back(c.first);
    EXPECT_EQ(heard, (std::vector<std::string>{"handleResetStateMessageFromHost", "handleUpdateCallCapabilitiesMessageFromHost"}));
}

TEST_F(RelayCallFlowTest, PushedCallWhoseSocketNeverComesKeepsItsAudioHere) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    // The call's invitation to the watch stays unanswered, so its session never links up.
    RELAY_RINGING_HOSTED_CALL(call, "+15550155");
    // States the starting point plainly: the audio is on this device, so the push has something to
    // move.
    onMain([&] { call->setEndpointOnCurrentDevice(true); });
    ASSERT_TRUE(call->isEndpointOnCurrentDevice());
    onMain([&] { host->pushHostedCalls(); });
    EXPECT_TRUE(logs().contains("Pushing hosted call: "));
    // The push notes at once that the client is expected to take the audio, before any socket
    // exists.
    EXPECT_TRUE(call->expectedEndpointOnPairedClientDevice());
    for (int i = 0; i < 4 && !logs().contains("Socket did not become available when pushing call"); ++i) {
        clock().advance(std::chrono::seconds(30));
        drain();
    }
    EXPECT_TRUE(logs().contains(
        "Socket did not become available when pushing call. Resetting endpointOnCurrent device to YES for "));
    // The wait has run out, so the audio is set back to this device and the call is not ended. A
    // failed push costs the user nothing but the move.
    EXPECT_TRUE(call->isEndpointOnCurrentDevice());
}

TEST_F(RelayCallFlowTest, MuteAndSendingAudioChangesReportEveryRelayedCall) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    auto a = incoming("MUTE-A"), b = incoming("MUTE-B");
    ASSERT_TRUE(a && b);
    for (const char* name : {RWDAVConferenceMutedChanged, RWDAVConferenceSendingAudioChanged}) {
        SCOPED_TRACE(name);
        logs().clear();
        // The notification names no call, yet both relayed calls must be reported as changed,
        // because they share the conference's mute state.
        onMain([&] { kestros::notify::NotificationCenter::defaultCenter().post(name); });
        EXPECT_TRUE(logs().contains(std::string("[RWD:RelayCallDataSource] Received notification: ") + name));
        for (const auto& c : {a, b}) EXPECT_TRUE(logs().contains("Adding call " + c->description()));
    }
}

TEST_F(RelayCallFlowTest, PulledCallWhoseSocketNeverComesGivesTheAudioBack) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // The phone's invitation for the call is left unanswered here, so its session never links up.
    auto hosted = std::make_shared<TestCall>("PULLED", 1);
    onMain([&] { peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false); });
    auto call = relayCall("PULLED");
    ASSERT_TRUE(call);
    // The audio is put elsewhere first, as for a call in use on the phone, so that the pull has
    // something to bring here.
    onMain([&] { call->setEndpointOnCurrentDevice(false); });
    onMain([&] { client->handlePushHostedCallsMessageFromHost(RWDMessagingRelayMessage::withType(RWDRelayPushHostedCalls)); });
    EXPECT_TRUE(logs().contains("Pulling remotely hosted call: "));
    // The pull marks the audio as here straight away, and the loop runs until that is taken back.
    // If the pull had not marked it, the loop would end at once and the log line below would be
    // missing.
    for (int i = 0; i < 4 && call->isEndpointOnCurrentDevice(); ++i) {
        clock().advance(std::chrono::seconds(30));
        drain();
    }
    EXPECT_TRUE(logs().contains(
        "Socket did not become available when pulling call. Resetting endpointOnCurrent device to NO for "));
    EXPECT_FALSE(call->isEndpointOnCurrentDevice());
    EXPECT_EQ(call->status(), DWXCallStatusRinging) << "the call goes on, its audio elsewhere";
}

TEST_F(RelayCallFlowTest, DialThatCannotReachTheHostEnds) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    // The peer leaves after wire has completed, so this device still believes it can relay and
    // finds out only when it dials.
    tearDown(peer);
    drain();
    DWXDialRequest r;
    r.uniqueProxyIdentifier = "LONELY";
    r.service = 1;
    r.destinationID = "+15550156";
    r.hostOnCurrentDevice = false;
    RWDRelayCallPtr call;
    onMain([&] { call = std::static_pointer_cast<RWDRelayCall>(controller->performDialCall(r)); });
    // Allows for a wait before the dial gives up, up to four steps of 30 seconds on the test
    // clock, and stops as soon as the call has ended.
    for (int i = 0; i < 4 && call->status() != DWXCallStatusDisconnected; ++i) {
        clock().advance(std::chrono::seconds(30));
        drain();
    }
    // No device to invite: the host could not be reached.
    ASSERT_EQ(call->status(), DWXCallStatusDisconnected);
    // A host that could not be reached gives reason 9, distinct from the 10 of a host that was
    // reached and refused.
    EXPECT_EQ(call->disconnectedReason(), 9);
    EXPECT_TRUE(logs().contains("[RWD:RelayCallDelegate] Asked to dial call "));
    EXPECT_TRUE(logs().contains("but the host was unavailable"));
}

// The client answers a second call after the host ends its other one: the answered call's audio
// goes to the client before its conference starts (on the session's socket), and the other call
// ends only once it has; without a session socket the answered call ends as a failed relay.
struct EndAndAnswerCase {
    // The name becomes part of the test's name, so it uses underscores instead of spaces.
    const char* name;
    bool holdFirst;
    int type;
    bool session;  // the first call's audio went to the client over a session
};
class EndAndAnswerTest : public RelayCallFlowTest, public testing::WithParamInterface<EndAndAnswerCase> {};

TEST_P(EndAndAnswerTest, AudioMovesFirstAndTheOtherCallEndsOnceTheConferenceStarts) {
    wire("PHONE-1", "Phone14,2", "WATCH-1", "Watch6,1");
    const auto& k = GetParam();
    RELAY_RINGING_HOSTED_CALL(first, "+15550161");
    // With a session the watch answers the first call and its conference carries the audio.
    // Otherwise the call is answered on this device, and no socket exists for the second call to
    // use.
    if (k.session) {
        peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(first->uniqueProxyIdentifier(), 1));
        drain();
        ASSERT_TRUE(engine());
        engine()->reportDidStart(true);
        drain();
    } else {
        onMain([&] { first->answerWithSourceIdentifier(""); });
    }
    ASSERT_EQ(first->status(), DWXCallStatusActive);
    // The end-held request needs a held call to end, while the end-active one needs it active.
    if (k.holdFirst) onMain([&] { first->hold(); });
    RELAY_RINGING_HOSTED_CALL(second, "+15550162");
    logs().clear();
    auto m = RWDMessagingRelayMessage::withType(k.type, second->uniqueProxyIdentifier());
    onMain([&] {
        if (k.type == RWDRelayEndActiveAndAnswer) host->handleEndActiveAndAnswerMessageFromClient(m);
        else host->handleEndHeldAndAnswerMessageFromClient(m);
    });
    // With no socket to start on, the second call ends as a failed relay. The first must survive,
    // because nothing may be ended for an answer that did not come about.
    if (!k.session) {
        EXPECT_EQ(second->status(), DWXCallStatusDisconnected);
        EXPECT_EQ(second->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
        EXPECT_TRUE(logs().contains("Failed to start conference connection for answered call "));
        EXPECT_NE(first->status(), DWXCallStatusDisconnected);
        return;
    }
    // While the second call still rings, its conference is waiting for the engine, and this is the
    // moment to check the order: the audio has moved and the first call is untouched. If the start
    // has already gone through, only the result below is checked.
    if (second->status() == DWXCallStatusRinging) {
        EXPECT_FALSE(second->isEndpointOnCurrentDevice()) << "moved before the conference starts";
        EXPECT_NE(first->status(), DWXCallStatusDisconnected) << "nothing ends before the conference starts";
        engine()->reportDidStart(true);
        drain();
    }
    EXPECT_EQ(first->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(second->status(), DWXCallStatusActive);
    EXPECT_FALSE(second->isEndpointOnCurrentDevice());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndAndAnswerTest,
                         testing::Values(EndAndAnswerCase{"end_active", false, RWDRelayEndActiveAndAnswer, true},
                                         EndAndAnswerCase{"end_held", true, RWDRelayEndHeldAndAnswer, true},
                                         EndAndAnswerCase{"no_session", false, RWDRelayEndActiveAndAnswer, false}),
                         [](const testing::TestParamInfo<EndAndAnswerCase>& i) { return std::string(i.param.name); });

// The host answers over the relay only a call it hosts: one relayed here from another device is
// left alone even once the socket arrives.
TEST_F(RelayCallFlowTest, HostControllerLeavesACallItDoesNotHost) {
    wire("WATCH-1", "Watch6,1", "PHONE-1", "Phone14,2");
    peer.relay->sendIncomingCallMessageToClientForCall(std::make_shared<TestCall>("NOT-HOSTED", 1), false, false);
    drain();
    auto call = relayCall("NOT-HOSTED");
    ASSERT_TRUE(call);
    // Counted rather than expected to be zero, so the check is about this request alone.
    size_t engines = DWXAVConferenceInstances().size();
    // The message asks to end the active call and answer this one. The call is known here but
    // hosted on the phone, so the lookup succeeds and it is the check on hosting that has to stop
    // it.
    auto m = RWDMessagingRelayMessage::withType(RWDRelayEndActiveAndAnswer, "NOT-HOSTED");
    onMain([&] { host->handleEndActiveAndAnswerMessageFromClient(m); });
    EXPECT_EQ(DWXAVConferenceInstances().size(), engines) << "no conference for a call hosted elsewhere";
    EXPECT_EQ(call->status(), DWXCallStatusRinging);
}

}  // namespace

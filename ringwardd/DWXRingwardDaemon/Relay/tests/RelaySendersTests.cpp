// The senders of the relay messaging controller on two (or three) devices of an in-process
// identity-services fabric: which messenger each message takes with and without a session and a
// paired device, what the peer's protocol version changes, the invitation time-outs, the choice of
// the dialing device, the answers to an arriving invitation, the conference-connection
// notifications and the test hooks.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/dwx/DWXRelayCapabilities.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"

namespace {

using kestros::lks::DeviceRecord;
using kestros::plist::Value;
using namespace rwdrelaytest;

// A call whose status and endpoint the test chooses.
struct SenderCall : TestCall {
    SenderCall(std::string id, int service) : TestCall(std::move(id), service) {}
    // The status is read from the field at the time of the call, so a test can change it after
    // construction, as the sending-call check does, and the relay code sees the new value. Left
    // alone, the call counts as active.
    int callStatusFromUnderlyingSource() const override { return status_; }
    int status_ = DWXCallStatusActive;
};

// Two devices of one account share an in-process fabric, the first playing the host with the call
// and the second its client. Traffic moves when drain() runs the queued work, so the tests follow
// one pattern: set up the call centre or preferences, send through one side's relay, drain, then
// read the other side's recorder, its endpoint or the log. The call centre is one per process and
// so serves both sides at once.
class RelaySendersTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        fabric = kestros::lks::Fabric::create();
        host = side(DeviceRecord{"HOST-1", "Phone", "Phone14,2", "acct", true});
        client = side(DeviceRecord{"WATCH-1", "Watch", "Watch6,1", "acct", true});
        // The tests take it from their first line that the two sides know each other as paired
        // devices, so the queued discovery work has to run before SetUp returns.
        drain();
    }
    void TearDown() override {
        // The third side stays default-constructed in tests that don't fill it and is still passed
        // here, so tearDown has to accept an empty Side. Sides that a test keeps in its own local
        // variables are not reached from here; such a test tears them down itself.
        for (Side* s : {&host, &client, &third}) tearDown(*s);
        drain();
        // These are process-wide: calls, reporters or a paired-device override left by one test
        // would change the choices made in the next. They go after the sides are down and drained,
        // when no relay of this test is still working with them.
        DWXCallCenter::resetForTests();
        RWDReportingController::resetForTests();
        RWDResetPairedDeviceUniqueIDOverrideForTests();
        DeviceTest::TearDown();
    }
    Side side(DeviceRecord record) { return makeSide(std::move(record), fabric); }
    // A new object comes back on every call, even for the same identifier. Tests use that on
    // purpose: call("S1") in connect() and call("S1") in a later send are different objects, and
    // the identifier alone ties them to one session.
    std::shared_ptr<SenderCall> call(const std::string& id, int service = 1) {
        auto c = std::make_shared<SenderCall>(id, service);
        c->setDestinationID("+15551234");
        return c;
    }
    // A connected session between host and client for the call identifier.
    void connect(const std::string& id) {
        // The host's incoming-call message doubles as the session invitation. It has to be
        // delivered before the client can accept it by identifier, hence the drain between the
        // two, and the second drain lets the acceptance travel back to the host.
        host.relay->sendIncomingCallMessageToClientForCall(call(id), false, false);
        drain();
        client.relay->sessionMessenger()->acceptInvitationForIdentifier(id);
        drain();
        ASSERT_TRUE(host.relay->sessionMessenger()->deviceWithActiveSession());
        // The invitation has already been recorded on the client as an incoming call. Emptying
        // both recorders lets callers count from zero, so that "exactly one message" means one
        // message sent after the link came up.
        host.recorder->calls.clear();
        host.recorder->messages.clear();
        client.recorder->calls.clear();
        client.recorder->messages.clear();
    }
    static bool anyTimeout(const std::vector<kestros::lks::Envelope>& got, double seconds) {
        // The comparison of doubles is exact, which works because the tests pass the value from
        // the same time-out function the sender is expected to use. One matching envelope is
        // enough, since others may have arrived beside it.
        return std::any_of(got.begin(), got.end(), [&](const auto& e) { return e.timeout() == seconds; });
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    // Filled by the tests that need another device, on a fabric of their own; it is a member so
    // that TearDown takes it down even when an assertion ends the test early.
    Side host, client, third;
};

// Messages that take the session and then a copy to the paired device reach the paired device
// exactly once: over the session when it is the session's peer, directly when there is none.
TEST_F(RelaySendersTest, SessionThenPairedCopyReachesThePairedDeviceOnce) {
    // One row per sender: the lambda gets the host's controller and a fresh call, and the handler
    // is the single recorder entry expected on the client.
    struct Case {
        const char* name;
        std::function<void(RWDRelayMessagingController&, const std::shared_ptr<SenderCall>&)> send;
        const char* handler;
    } cases[] = {
        {"manual in-call sounds",
         [](auto& r, const auto& c) {
             // The sender takes both values from the call, so they must be set before it runs; the
             // same true and 2 are looked for in the received message.
             c->setNeedsManualInCallSounds(true);
             c->setSoundRegion(2);
             r.sendNeedsManualInCallSoundsChangeMessageToClientForCall(c);
         },
         "handleNeedsManualInCallSoundsChangeMessageFromHost"},
        {"invitation sent", [](auto& r, const auto& c) { r.sendInvitationSentMessageToClientForCall(c); },
         "handleInvitationSentMessageFromHost"},
        {"model state",
         [](auto& r, const auto&) { r.sendUpdateCallModelStateMessageToClientForCallModelState(Value::dictionary({})); },
         "handleUpdateCallModelStateMessageFromHost"},
        {"reset state", [](auto& r, const auto&) { r.sendResetStateMessageToClient(); }, "handleResetStateMessageFromHost"},
        {"call disconnected",
         [](auto& r, const auto& c) {
             c->setDisconnectedReason(4);
             r.sendCallDisconnectedMessageToClientForCall(c);
         },
         "handleCallDisconnectedMessageFromHost"},
        {"dial failed", [](auto& r, const auto& c) { r.sendDialCallFailedForUniqueProxyIdentifier(c->uniqueProxyIdentifier()); },
         "handleDialCallMessageFromClient"},
    };
    // The pass without a session has to come first, because the session opened by connect() stays
    // up for all six cases of the second pass. Each sender therefore runs twice, once by each
    // route.
    for (bool withSession : {false, true}) {
        if (withSession) connect("S1");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withSession ? " with a session" : " without a session"));
            client.recorder->calls.clear();
            client.recorder->messages.clear();
            // The drop counter keeps adding up over the whole test, so it is read before the send
            // and compared afterwards instead of being checked against a fixed number.
            size_t dropped = host.relay->sessionMessenger()->messagesDroppedWithoutSession();
            c.send(*host.relay, call("S1"));
            drain();
            // Zero here would mean that neither route delivered the message; two would mean that
            // the paired device got the direct copy on top of the one sent over its session.
            ASSERT_EQ(client.recorder->calls.size(), 1u);
            EXPECT_EQ(client.recorder->calls[0].first, c.handler);
            // Without a session the session messenger had nothing to send it on.
            if (withSession) { EXPECT_EQ(host.relay->sessionMessenger()->messagesDroppedWithoutSession(), dropped); }
            const auto& m = client.recorder->messages[0];
            if (m->type() == RWDRelayNeedsManualInCallSoundsChange) {
                EXPECT_EQ(m->uniqueProxyIdentifier(), "S1");
                EXPECT_TRUE(m->needsManualInCallSounds());
                EXPECT_EQ(m->soundRegion(), 2);
            }
            if (m->type() == RWDRelayInvitationSent) { EXPECT_EQ(m->uniqueProxyIdentifier(), "S1"); }
            if (m->type() == RWDRelayCallDisconnected) { EXPECT_EQ(m->disconnectedReason(), 4); }
            // A failed dial is reported back with the dial kind itself, which is why this
            // host-to-client message lands in handleDialCallMessageFromClient. The test hands over
            // nothing but the identifier, so the reason 14 is filled in by the sender.
            if (m->type() == RWDRelayDialCall) {
                EXPECT_EQ(m->uniqueProxyIdentifier(), "S1");
                EXPECT_EQ(m->disconnectedReason(), 14);
            }
            // Messages on an established session or to the paired device carry no protocol version.
            EXPECT_FALSE(m->hasProtocolVersion());
        }
    }
}

// The argument and the call centre disagree on purpose. The argument says holdAllowed false and
// swappable true; the centre says holdAllowed true, has no swappable and has ambiguityState 2. The
// client receives true, false and 2, so the argument decides nothing about the content, and a key
// the centre lacks reads as false.
TEST_F(RelaySendersTest, UpdateCallModelStateCarriesTheCallCentreStateAtSendTime) {
    DWXCallCenter::sharedInstance()->handleCallModelStateChanged(
        Value::dictionary({{"holdAllowed", Value(true)}, {"ambiguityState", Value(2)}}));
    host.relay->sendUpdateCallModelStateMessageToClientForCallModelState(
        Value::dictionary({{"holdAllowed", Value(false)}, {"swappable", Value(true)}}));
    drain();
    ASSERT_EQ(client.recorder->messages.size(), 1u);
    auto state = client.recorder->messages[0]->callModelState();
    EXPECT_TRUE(state.holdAllowed);
    EXPECT_FALSE(state.swappable);
    EXPECT_EQ(state.ambiguityState, 2);
    EXPECT_TRUE(logs().contains("sendUpdateCallModelStateMessageToClientForCallModelState:"));
}

// Version 2 is the threshold for both rules. Below it the peer gets no call-dialed message and
// sees the digits in their display form; from 2 on it gets the message and the raw digits.
// Versions 0 and 1 are both tried, so that an unset version and an old one are seen to act alike.
TEST_F(RelaySendersTest, PeerProtocolVersionDecidesCallDialedAndHardPauseDigits) {
    connect("V1");
    auto session = host.relay->sessionMessenger()->sessionForIdentifier("V1");
    ASSERT_TRUE(session);
    const std::string digits = "12,34p5";
    // If the display form equalled the raw digits, the rows of the table could not tell the two
    // apart and the digit checks would pass whatever the sender did.
    ASSERT_NE(DWXHardPauseDigitsDisplayString(digits), digits);
    struct Case {
        int version;
        bool callDialedArrives;
        std::string digitsSeen;
    } cases[] = {
        {0, false, DWXHardPauseDigitsDisplayString(digits)},
        {1, false, DWXHardPauseDigitsDisplayString(digits)},
        {2, true, digits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The version is set on the host's end of the session, since it is the host's senders that
        // look at what the peer can handle. One session serves all three rows, with its version
        // overwritten each time.
        session->setRemoteProtocolVersion(c.version);
        client.recorder->calls.clear();
        client.recorder->messages.clear();
        host.relay->sendCallDialedMessageToClientForCall(call("V1"));
        drain();
        // The session's peer is the paired device: no direct copy either.
        EXPECT_EQ(client.recorder->calls.size(), c.callDialedArrives ? 1u : 0u);

        client.recorder->calls.clear();
        client.recorder->messages.clear();
        host.relay->sendHardPauseAvailabilityMessageToClientForState(2, digits);
        drain();
        // The availability message arrives in every row; the version changes how the digits are
        // written, not whether they are sent. The state 2 also passes through unchanged.
        ASSERT_EQ(client.recorder->messages.size(), 1u);
        EXPECT_EQ(client.recorder->calls[0].first, "handleHardPauseDigitsAvailabilityMessageFromHost");
        EXPECT_EQ(client.recorder->messages[0]->hardPauseDigits(), c.digitsSeen);
        EXPECT_EQ(client.recorder->messages[0]->hardPauseDigitsState(), 2);
    }
    EXPECT_TRUE(logs().contains("sendHardPauseAvailabilityMessageToClientForState 2 digits: 12,34p5"));
}

// Without a session the hard-pause availability goes nowhere: it takes no direct copy.
TEST_F(RelaySendersTest, HardPauseAvailabilityWithoutASessionIsDropped) {
    // Unlike the senders that follow the session with a copy to the paired device, this one has a
    // single route. The client is paired and reachable here and still hears nothing, and the
    // messenger's count goes from 0 to 1.
    host.relay->sendHardPauseAvailabilityMessageToClientForState(1, "5");
    drain();
    EXPECT_TRUE(client.recorder->calls.empty());
    EXPECT_EQ(host.relay->sessionMessenger()->messagesDroppedWithoutSession(), 1u);
}

// Time-outs are read from the envelopes that reached the other endpoint, so the test checks what
// was really sent with the invitation and not just what the sender worked out.
TEST_F(RelaySendersTest, InvitationTimeOutsComeFromTheCallServiceAndTheTransferTimeOut) {
    // An incoming call invites with the incoming time-out of its service.
    host.relay->sendIncomingCallMessageToClientForCall(call("I1", 1), false, false);
    drain();
    // The expected value is taken from the time-out function and not written as a number, so
    // changing the time-out for a service needs no change here.
    EXPECT_TRUE(anyTimeout(client.endpoint->received(), DWXIncomingInvitationTimeoutForCallService(1)));
    // A dial with the outgoing one.
    client.relay->sendDialCallMessageToHostForCall(call("D1", 1), nullptr);
    drain();
    EXPECT_TRUE(anyTimeout(host.endpoint->received(), DWXOutgoingInvitationTimeoutForCallService(1)));
    // Pushing hosted calls with the transfer time-out, to the paired device.
    auto hosted = call("P1");
    // A push takes its calls from the call centre and not from an argument, so the centre must
    // hold P1 before the send.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({hosted}, nullptr);
    // The envelope of the I1 invitation is still in the list. Without clearing it, a transfer
    // time-out equal to the incoming one would let the next check pass on the old envelope.
    client.endpoint->clearReceived();
    host.relay->sendPushCallsMessageToClient();
    drain();
    EXPECT_TRUE(anyTimeout(client.endpoint->received(), DWXTransferTimeout()));
    ASSERT_FALSE(client.recorder->calls.empty());
    // The recorder still holds the earlier I1 message, so the push is looked for at the end of the
    // list and not at its start.
    EXPECT_EQ(client.recorder->calls.back().first, "handlePushHostedCallsMessageFromHost");
    EXPECT_EQ(client.recorder->messages.back()->protoCallAtIndex(0)->uniqueProxyIdentifier(), "P1");
    // Receiving the push accepted the invitation that carried it.
    auto pushed = client.relay->sessionMessenger()->sessionForIdentifier("P1");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->state(), RWDLKSSessionStateConnected);
    // The sending side's own delegate hears of the push as well. Its entry has -1 where an entry
    // for a received message has the message type.
    EXPECT_NE(std::find(host.recorder->calls.begin(), host.recorder->calls.end(), std::pair<std::string, int>("pushHostedCalls", -1)),
              host.recorder->calls.end());

    // The receiving side's answers.
    struct Case {
        int type;
        int timeout;
    } cases[] = {
        {RWDRelayDialCall, int(DWXOutgoingInvitationTimeoutForCallService(2))},
        {RWDRelayIncomingCall, int(DWXIncomingInvitationTimeoutForCallService(2))},
        {RWDRelayPushHostedCalls, 30},
        {RWDRelayNoAction, 30},
    };
    for (const auto& c : cases) {
        auto m = RWDMessagingRelayMessage::withType(c.type, "X");
        // Service 2 is set on all four kinds. The dial and the incoming call follow it, while the
        // push and the no-action message answer 30 regardless, which shows that the service counts
        // for the first two alone.
        m->setService(2);
        EXPECT_EQ(host.relay->timeoutForInvitationWithMessage(*m), c.timeout) << c.type;
    }
}

TEST_F(RelaySendersTest, WithoutAPairedDeviceNoDirectCopyAndPushOrPullInvitesNoDevice) {
    // A separate fabric and account keep the paired host and client of SetUp out of this test;
    // with them in reach, the relay would have a paired device to copy to.
    auto f = kestros::lks::Fabric::create();
    auto phone = makeSide(DeviceRecord{"HOST-3", "Phone", "Phone14,2", "acct3", false}, f);
    third = makeSide(DeviceRecord{"TAB-3", "Tab", "Tabrel3,1", "acct3", false}, f);
    drain();
    // Both conditions are asserted first, because the empty recorders checked further down prove
    // something only if the phone really has no paired device.
    ASSERT_FALSE(phone.manager->pairedDevice());
    ASSERT_FALSE(phone.relay->shouldSendToPairedLKSDevice());

    phone.relay->sendNeedsManualInCallSoundsChangeMessageToClientForCall(call("N1"));
    phone.relay->sendUpdateRemoteCallStateMessageToClient();
    phone.relay->sendCallConnectedMessageToClientForCall(call("N1"));
    drain();
    EXPECT_TRUE(third.recorder->calls.empty());
    // The recorder shows what was dispatched, the endpoint what arrived at all. Checking both
    // rules out a message that reached the tablet and was then ignored there.
    EXPECT_TRUE(third.endpoint->received().empty());

    // With a call in the centre, the empty session lists below come from the missing device and
    // not from having no call to push.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call("N2")}, nullptr);
    phone.relay->sendPushCallsMessageToClient();
    third.relay->sendPullCallsMessageToHost();
    drain();
    // No session is created on the sending side either, so a push or pull without a target leaves
    // no invitation behind that would have to time out.
    EXPECT_TRUE(phone.relay->sessionMessenger()->sessions().empty());
    EXPECT_TRUE(third.relay->sessionMessenger()->sessions().empty());
    EXPECT_TRUE(third.endpoint->received().empty());
    // The delegates are told all the same.
    EXPECT_EQ(phone.recorder->calls.back().first, "pushHostedCalls");
    EXPECT_EQ(third.recorder->calls.back().first, "pullRemotelyHostedCalls");
    // The phone is a local variable, so the fixture's TearDown does not know it; the tablet is in
    // the member and is handled there.
    tearDown(phone);
}

TEST_F(RelaySendersTest, IncomingCallCopiesTheCallAndStampsTimesWhenPaired) {
    auto c = call("IC");
    c->setSourceIdentifier("src-1");
    c->setCallerNameFromNetwork("Ilse Varn");
    c->setShouldSuppressRingtone(true);
    // The fraction is deliberate: the creation time has to arrive as 1000.5, without being rounded
    // to whole seconds.
    c->setHostCreationTime(1000.5);
    // The clock takes nanoseconds and the message carries seconds: 2000 * 1000000000 ns is read
    // back below as a send time of 2000. The cast comes before the multiplication because the
    // product, 2 * 10^12, does not fit in 32 bits.
    clock().setWall(int64_t(2000) * 1000000000);
    // The second argument arrives as cannotBeAnswered and the third as cannotRelayAudioOrVideo.
    // They are adjacent bools, so the test gives them different values and a swap would fail the
    // two checks on those flags.
    host.relay->sendIncomingCallMessageToClientForCall(c, false, true);
    drain();
    ASSERT_EQ(client.recorder->messages.size(), 1u);
    auto m = client.recorder->messages[0];
    EXPECT_EQ(m->destinationID(), "+15551234");
    EXPECT_EQ(m->sourceIdentifier(), "src-1");
    EXPECT_EQ(m->callerNameFromNetwork(), "Ilse Varn");
    EXPECT_TRUE(m->shouldSuppressRingtone());
    EXPECT_TRUE(m->cannotRelayAudioOrVideo());
    EXPECT_FALSE(m->cannotBeAnswered());
    EXPECT_EQ(m->hostCallCreationTime(), 1000.5);
    EXPECT_EQ(m->messageSendTime(), 2000);
    // The invitation carries the protocol version.
    EXPECT_EQ(m->protocolVersion(), 2);

    // Cannot be answered: the flag, only the paired device, no session.
    client.recorder->messages.clear();
    host.relay->sendIncomingCallMessageToClientForCall(call("IC2"), true, false);
    drain();
    ASSERT_EQ(client.recorder->messages.size(), 1u);
    EXPECT_TRUE(client.recorder->messages[0]->cannotBeAnswered());
    // With no session there is nothing the client could accept, which is the point: the message
    // came as a plain notice to the paired device and not as an invitation.
    EXPECT_FALSE(host.relay->sessionMessenger()->sessionForIdentifier("IC2"));
    EXPECT_TRUE(logs().contains("Call cannot be answered. Only notifying the paired device"));
}

// Three exchanges run one after another on the same two devices: a dial (DL), an answer that
// leaves the audio on the host (AN) and an answer that brings it to the client (AH). Separate
// identifiers keep their sessions apart, and the host's recorded messages are emptied before each
// answer.
TEST_F(RelaySendersTest, DialAndAnswerCarryWhereTheAudioGoes) {
    auto dial = call("DL");
    DWXDialRequest request;
    request.addressBookInternalUUID = "ABPerson:31";
    request.destinationID = "+15551234";
    request.service = 1;
    dial->setDialRequest(request);
    // The audio is not to come to the dialing device, and the sender turns that into
    // cannotRelayAudioOrVideo on the message, although the flag itself is never set on this call.
    dial->setEndpointOnCurrentDevice(false);
    client.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    ASSERT_FALSE(host.recorder->messages.empty());
    auto m = host.recorder->messages[0];
    EXPECT_EQ(m->type(), RWDRelayDialCall);
    EXPECT_TRUE(m->cannotRelayAudioOrVideo());
    EXPECT_EQ(m->addressBookInternalUUID(), "ABPerson:31");
    // The dialing device is the paired one: the invitation is padded.
    ASSERT_TRUE(client.relay->dialingLKSDevice());
    EXPECT_EQ(client.relay->dialingLKSDevice()->uniqueIDOverride(), "HOST-1");
    // Asserted before it is dereferenced, because the payload is optional: the declining answer
    // further down has none.
    ASSERT_TRUE(m->dummyPayload());
    EXPECT_EQ(m->dummyPayload()->size(), kRWDRelayDummyPayloadBytes);
    EXPECT_TRUE(logs().contains("Adding dummy payload to dial call invite message"));
    // The host took the dial: its completion accepted the invitation.
    auto dialSession = client.relay->sessionMessenger()->sessionForIdentifier("DL");
    ASSERT_TRUE(dialSession);
    EXPECT_EQ(dialSession->state(), RWDLKSSessionStateConnected);

    // An answer whose audio stays on the host declines the host's invitation.
    host.relay->sendIncomingCallMessageToClientForCall(call("AN"), false, false);
    drain();
    auto answer = call("AN");
    answer->setEndpointOnCurrentDevice(false);
    answer->setCannotRelayAudioOrVideo(true);
    host.recorder->messages.clear();
    client.relay->sendAnswerCallMessageToHostForCall(answer);
    drain();
    ASSERT_EQ(host.recorder->messages.size(), 1u);
    // This flag is the reverse of the answering call's endpointOnCurrentDevice: false on the
    // client's call gives true here, and in the AH exchange below true gives false.
    EXPECT_TRUE(host.recorder->messages[0]->isExpectedEndpointOnMessagingDevice());
    EXPECT_TRUE(host.recorder->messages[0]->cannotRelayAudioOrVideo());
    EXPECT_FALSE(host.recorder->messages[0]->dummyPayload());
    // Declining removes the session on the client, yet the answer itself still reached the host,
    // as the one recorded message shows.
    EXPECT_FALSE(client.relay->sessionMessenger()->sessionForIdentifier("AN"));

    // An answer that brings the audio here accepts the invitation, padded towards the paired device.
    host.relay->sendIncomingCallMessageToClientForCall(call("AH"), false, false);
    drain();
    auto here = call("AH");
    here->setEndpointOnCurrentDevice(true);
    host.recorder->messages.clear();
    client.relay->sendAnswerCallMessageToHostForCall(here);
    drain();
    ASSERT_EQ(host.recorder->messages.size(), 1u);
    ASSERT_TRUE(host.recorder->messages[0]->dummyPayload());
    EXPECT_FALSE(host.recorder->messages[0]->isExpectedEndpointOnMessagingDevice());
    EXPECT_TRUE(logs().contains("Adding dummy payload to answer call accept message"));
    auto answered = client.relay->sessionMessenger()->sessionForIdentifier("AH");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->state(), RWDLKSSessionStateConnected);
}

// While the invitation is outstanding there is no current session: the ringtone suppression is
// handed at once to the call's own waiting session, a hold goes only as the direct copy to the
// paired device, and neither is held back to come late once the invitation is accepted.
TEST_F(RelaySendersTest, SuppressRingtoneIsNotHeldBackForTheLink) {
    host.relay->sendIncomingCallMessageToClientForCall(call("RT"), false, false);
    drain();
    // Waiting means that the invitation has arrived and has not been accepted. The rest of the
    // test depends on this state, since a connected session would simply carry both messages.
    ASSERT_EQ(client.relay->sessionMessenger()->sessionForIdentifier("RT")->state(), RWDLKSSessionStateWaiting);
    EXPECT_FALSE(client.relay->sessionMessenger()->currentSession());
    host.recorder->calls.clear();
    client.relay->sendHoldCallMessageToHostForCall(call("RT"));
    client.relay->sendSuppressRingtoneMessageForCall(call("RT"));
    drain();
    // Both messages were sent, but the host's handlers show just the hold. The suppression went
    // out on the waiting session, which the log confirms, and does not appear among the host's
    // calls.
    std::vector<std::string> early;
    for (const auto& [op, kind] : host.recorder->calls) early.push_back(op);
    EXPECT_EQ(early, std::vector<std::string>{"handleHoldCallMessageFromClient"}) << "the direct copy";
    EXPECT_TRUE(logs().contains("No session available to send message type HoldCall"));
    EXPECT_TRUE(logs().contains("(LKSMessaging Client<->Host) sendSuppressRingtoneMessageForCall"));
    EXPECT_TRUE(logs().contains("Session is not connected but waitUntilConnected is NO. Sending data"));
    // Emptied before the acceptance, so that a message queued for the link would be the only thing
    // able to fill the list again. It stays empty, which shows that nothing was kept for later.
    host.recorder->calls.clear();
    client.relay->sessionMessenger()->acceptInvitationForIdentifier("RT");
    drain();
    EXPECT_TRUE(host.recorder->calls.empty());
}

TEST_F(RelaySendersTest, DialingDeviceChoice) {
    // The dialer is a tablet with no paired device of its own; the two phones may carry the
    // outgoing caller identity.
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    auto f = kestros::lks::Fabric::create();
    auto dialer = makeSide(DeviceRecord{"DIALER", "Tab", "Tabrel3,1", "acct4", false}, f);
    auto a = makeSide(DeviceRecord{"PHONE-A", "Phone A", "Phone14,2", "acct4", false}, f);
    third = makeSide(DeviceRecord{"PHONE-B", "Phone B", "Phone14,2", "acct4", false}, f);
    drain();
    auto devices = dialer.manager->devices();
    // Three devices are on the fabric, and the dialer's list leaves out the dialer itself.
    ASSERT_EQ(devices.size(), 2u);
    // The cases name devices by their place in the manager's list and not as PHONE-A and PHONE-B,
    // because "the first listed wins" refers to that order and the test does not assume which
    // phone comes first.
    const std::string first = devices[0].uniqueIDOverride(), second = devices[1].uniqueIDOverride();
    kestros::prefs::setAppValue("outgoingRelayCallerID", Value("+15550001"), DWXBundleIdentifierDialwickFramework);

    struct Case {
        const char* name;
        std::vector<std::string> firstURIs, secondURIs;
        std::optional<std::string> pairedOverride;
        std::optional<std::string> expected;
        const char* logged;
    } cases[] = {
        {"both match: the first listed wins", {"tel:+15550001"}, {"mailto:x@example.test", "tel:+15550001"}, std::nullopt,
         first, "We found two devices with matching linkedUserURIs (arbitrarily choosing the first)"},
        {"only the second matches", {"tel:+15550002"}, {"tel:+15550001"}, std::nullopt, second,
         "A device exists with a linkedUserURI that matches Caller ID +15550001"},
        {"the paired device wins over a match listed before it", {"tel:+15550001"}, {}, second, second,
         "A paired device exists, so using that as the dialing device"},
        {"nothing matches", {"tel:+15559999"}, {}, std::nullopt, std::nullopt,
         "Could not find a dialingLKSDevice. No paired devices exist and no devices that support phone calls and have a "
         "linkedUserURI for +15550001 exist."},
    };
    // In the third row the first device's number matches the caller ID +15550001, but the override
    // names the second device, and the second is chosen: pairing is looked at before numbers. In
    // the fourth neither applies, and the expected result is no device at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row looks for its own reason in the log, so lines from earlier rows must not be
        // there to satisfy it.
        logs().clear();
        DWXLKSDeviceSetLinkedUserURIs(first, c.firstURIs);
        DWXLKSDeviceSetLinkedUserURIs(second, c.secondURIs);
        kestros::prefs::setAppValue("pairedDeviceUniqueIDOverride", Value(c.pairedOverride.value_or("")),
                                    DWXBundleIdentifierDialwickFramework);
        // Reset between writing the preference and choosing again, so that the choice works with
        // this row's override and not with the one from the row before.
        RWDResetPairedDeviceUniqueIDOverrideForTests();
        dialer.relay->updateDialingLKSDevice();
        const auto& got = dialer.relay->dialingLKSDevice();
        // A missing device is turned into an empty optional, so that rows which expect a device
        // and the row which expects none share one comparison.
        EXPECT_EQ(got ? std::optional<std::string>(got->uniqueIDOverride()) : std::nullopt, c.expected);
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_TRUE(logs().contains("Updating dialingLKSDevice using device list"));
    }
    // A dial with no dialing device still goes to the session messenger, which drops it.
    dialer.relay->sendDialCallMessageToHostForCall(call("ND"), nullptr);
    drain();
    // This relies on the order of the table: its last row finds no device, and that state is what
    // the ND dial meets. A row added after it that finds a device would change the outcome here.
    EXPECT_TRUE(logs().contains("No dialing LKS device found. If we aren't already in a session, this dial call attempt will fail."));
    EXPECT_TRUE(dialer.relay->sessionMessenger()->sessions().empty());
    // Linked numbers are stored by device identifier outside the sides, so taking the sides down
    // does not remove them.
    DWXLKSDeviceSetLinkedUserURIs(first, {});
    DWXLKSDeviceSetLinkedUserURIs(second, {});
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
    tearDown(dialer);
    tearDown(a);
}

// There are several independent reasons to ignore an invitation. The test raises them one at a
// time and takes one away before raising the next, so that each true answer has a single possible
// cause.
TEST_F(RelaySendersTest, IncomingCallInvitationAnswers) {
    auto& r = *client.relay;
    auto incoming = [] {
        auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, "X");
        m->setDestinationID("+15550100");
        m->setService(1);
        return m;
    };
    EXPECT_FALSE(r.shouldIgnoreSessionInviteWithMessage(*incoming()));

    // Secondary-device calling already brings the call here.
    r.setCanUseDrumvelOverRelayForIncomingAndOutgoingCalls([] { return true; });
    EXPECT_TRUE(r.shouldIgnoreSessionInviteWithMessage(*incoming()));
    EXPECT_TRUE(logs().contains(
        "Setting should ignore session to YES because canUseDrumvelOverRelayForIncomingAndOutgoingCalls is YES"));
    // The callback is asked at every decision: replacing it turns the answer straight back to
    // false, with no need to rebuild the controller.
    r.setCanUseDrumvelOverRelayForIncomingAndOutgoingCalls([] { return false; });
    EXPECT_FALSE(r.shouldIgnoreSessionInviteWithMessage(*incoming()));

    // This device is itself placing a call.
    auto sending = call("OUT");
    sending->status_ = DWXCallStatusSending;
    // The status comes from the call centre's list, so the call has to be placed there; creating
    // it with the sending status alone has no effect on the answer.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({sending}, nullptr);
    EXPECT_TRUE(r.shouldIgnoreSessionInviteWithMessage(*incoming()));
    EXPECT_TRUE(logs().contains("Setting should ignore session to YES because a call exists with sending status:"));
    // Other kinds are never ignored.
    EXPECT_FALSE(r.shouldIgnoreSessionInviteWithMessage(*RWDMessagingRelayMessage::withType(RWDRelayHoldCall, "X")));
    // The sending call was still listed for the hold check above, so the false answer there came
    // from the message kind. It is removed now, so that the blocked caller is the only reason left
    // for the next check.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);

    // A caller the filter blocks.
    kestros::prefs::setValue("BlockedCallers", Value::array({Value("+15550100")}), kIncomingCallFilterDomain, "mobile",
                             kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kIncomingCallFilterDomain, "mobile", kestros::prefs::kAnyHost);
    EXPECT_TRUE(r.shouldIgnoreSessionInviteWithMessage(*incoming()));
    EXPECT_TRUE(logs().contains("DWXICFInterface allowCall = NO for destinationID +15550100 and service 1"));

    // A pull of hosted calls is taken when a call has its audio here.
    auto here = call("HERE");
    here->setEndpointOnCurrentDevice(true);
    // The call centre's list is replaced as a whole, and the call in it has its audio on this
    // device, which is the condition for taking the pull.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({here}, nullptr);
    EXPECT_FALSE(r.shouldIgnoreSessionInviteWithMessage(*RWDMessagingRelayMessage::withType(RWDRelayPullHostedCalls)));
}

// The session goes from connected to ending at the warning and is removed at the close. A close
// notification ends only a session already marked as ending, which is why the first one, posted
// without a warning, leaves the session connected.
TEST_F(RelaySendersTest, ConferenceConnectionClosingEndsTheSessionInTwoSteps) {
    connect("AV");
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    // Closed without the warning: no session was marked as ending.
    nc.post(RWDAVConferenceConnectionDidCloseNotification);
    // Drained before the check that nothing happened; otherwise a reaction still waiting in the
    // queue would go unnoticed.
    drain();
    ASSERT_EQ(host.relay->sessionMessenger()->sessions().size(), 1u);
    EXPECT_EQ(host.relay->sessionMessenger()->sessions()[0]->state(), RWDLKSSessionStateConnected);
    nc.post(RWDAVConferenceConnectionWillCloseNotification);
    drain();
    EXPECT_EQ(host.relay->sessionMessenger()->sessions()[0]->state(), RWDLKSSessionStateEnding);
    EXPECT_TRUE(logs().contains("Handling RWDAVConferenceConnectionWillCloseNotification by setting current session will end"));
    nc.post(RWDAVConferenceConnectionDidCloseNotification);
    drain();
    EXPECT_TRUE(host.relay->sessionMessenger()->sessions().empty());
    EXPECT_TRUE(logs().contains("Handling RWDAVConferenceConnectionDidCloseNotification by ending the ending session"));
}

TEST_F(RelaySendersTest, FakeMessagesInTestMode) {
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    auto flag = kestros::root::path("/var/db/com.quillon.dialwick.ringwardd.relay-test-mode");
    // An ofstream does not create missing directories, so without this the flag file would not be
    // written and test mode would stay off.
    std::filesystem::create_directories(flag.parent_path());
    { std::ofstream(flag.string()) << ""; }
    ASSERT_TRUE(RWDRelayTestModeEnabled());
    auto domain = DWXBundleIdentifierDialwickFramework;
    // Type 1 selects the paired-device messenger, as the messenger type test at the end checks.
    // The fakes are controlled entirely by preferences: the type and payload stay fixed for the
    // whole test and just the device identifier changes between calls.
    kestros::prefs::setAppValue("fakeMessageMessengerType", Value(1), domain);
    kestros::prefs::setAppValue("fakeMessagePayload",
                                kestros::plist::Dictionary().set("type", 11).set("uniqueProxyIdentifier", "F").freeze(), domain);

    // An outgoing fake to an unknown device sends nothing.
    kestros::prefs::setAppValue("fakeMessageDeviceID", Value("NOBODY"), domain);
    client.relay->handleFakeOutgoingMessageNotification();
    drain();
    EXPECT_TRUE(host.recorder->calls.empty());
    EXPECT_TRUE(logs().contains("No device found with uniqueID=NOBODY. Cannot fake outgoing message"));

    // To a known device it goes through the chosen messenger (the paired-device one here).
    kestros::prefs::setAppValue("fakeMessageDeviceID", Value("HOST-1"), domain);
    client.relay->handleFakeOutgoingMessageNotification();
    drain();
    ASSERT_EQ(host.recorder->calls.size(), 1u);
    EXPECT_EQ(host.recorder->calls[0].first, "handleHoldCallMessageFromClient");
    EXPECT_TRUE(logs().contains("Faking outgoing message"));

    // An incoming fake is dispatched as from the named device.
    host.recorder->calls.clear();
    kestros::prefs::setAppValue("fakeMessageDeviceID", Value("WATCH-1"), domain);
    host.relay->handleFakeIncomingMessageNotification();
    drain();
    ASSERT_EQ(host.recorder->calls.size(), 1u);
    // Nothing was sent by the client this time. The host builds the message from the preferences
    // and treats WATCH-1 as its sender, so it reaches the same handler as the real one did.
    EXPECT_EQ(host.recorder->calls[0].first, "handleHoldCallMessageFromClient");
    // From no known device it is not routed.
    host.recorder->calls.clear();
    kestros::prefs::setAppValue("fakeMessageDeviceID", Value("NOBODY"), domain);
    host.relay->handleFakeIncomingMessageNotification();
    drain();
    EXPECT_TRUE(host.recorder->calls.empty());
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
}

// Every routed message is reported first, with whether it came from the paired device; the
// handlers get the same flag.
TEST_F(RelaySendersTest, DispatchReportsAndPassesTheFromPairedDeviceFlag) {
    // Keeps the type and the flag of each report in order of arrival, so that one comparison
    // covers both.
    struct Reports : RWDReporter {
        std::vector<std::pair<int, bool>> seen;
        void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool paired) override {
            seen.emplace_back(m.type, paired);
        }
    };
    struct Flags : Recorder {
        std::vector<bool> flags;
        void handleAnswerCallMessageFromClient(const RWDMsg& m, bool paired) override {
            flags.push_back(paired);
            // The base method is still called, because it adds the entry to the calls list that
            // the handled count is checked against.
            Recorder::handleAnswerCallMessageFromClient(m, paired);
        }
    };
    auto reports = std::make_shared<Reports>();
    RWDReportingController::sharedInstance()->addReporter(reports);
    auto flags = std::make_shared<Flags>();
    host.relay->setHostMessagingDelegate(flags);
    // Dispatch ignores a device for which relay calling is off, as the end of this test shows, so
    // the switch must be on before the table runs.
    DWXCallCapabilitiesSetRelayCallingEnabled(true);
    auto paired = host.manager->pairedDevice();
    ASSERT_TRUE(paired);
    // This device never joins the fabric. Dispatch is called directly with a device as argument,
    // so a record of the same account that is not the paired device is all that is needed.
    RWDLKSDevice other(DeviceRecord{"TAB-9", "Tab", "Tabrel3,1", "acct", false});
    RWDLKSMessenger messenger;
    struct Case {
        int type;
        bool fromPaired;
        size_t handled;
    } cases[] = {{RWDRelayAnswerCall, true, 1}, {RWDRelayAnswerCall, false, 1}, {RWDRelayNoAction, true, 0}, {36, false, 0}};
    // The answer is handled with either flag, while the no-action message and type 36 have no
    // handler. All four rows are still reported once, so reporting does not depend on a handler
    // being there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        reports->seen.clear();
        flags->flags.clear();
        flags->calls.clear();
        host.relay->messengerHandledMessageFromDevice(messenger, RWDMessagingRelayMessage::withType(c.type, "R"),
                                                      c.fromPaired ? *paired : other);
        drain();
        ASSERT_EQ(reports->seen.size(), 1u);
        EXPECT_EQ(reports->seen[0], std::make_pair(c.type, c.fromPaired));
        EXPECT_EQ(flags->calls.size(), c.handled);
        if (c.handled) { EXPECT_EQ(flags->flags, std::vector<bool>{c.fromPaired}); }
    }
    // A device for which relay calling is off is neither reported nor routed.
    reports->seen.clear();
    flags->calls.clear();
    // The switch is turned off for this one device while relay calling stays on in general, so it
    // is the device's own setting that blocks the message.
    DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(false, "TAB-9");
    host.relay->messengerHandledMessageFromDevice(messenger, RWDMessagingRelayMessage::withType(RWDRelayHoldCall, "R"), other);
    drain();
    EXPECT_TRUE(reports->seen.empty());
    EXPECT_TRUE(flags->calls.empty());
    EXPECT_TRUE(logs().contains("and we were told not to decline the session invite. Ignoring incoming HoldCall message"));
    // Both switches live outside the fixture and are not put back by TearDown, so the test
    // restores them itself.
    DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(true, "TAB-9");
    DWXCallCapabilitiesSetRelayCallingEnabled(false);
}

// The session messenger's connection reports reach the call state controller as the calls of
// the call centre with those identifiers, each report to its own operation.
TEST_F(RelaySendersTest, ConnectionReportsBecomeCallListsForTheCallStateController) {
    kestros::qpc::testing::useInProcessTransport(true);
    FNKSetCallSource(std::make_shared<FNKScriptedCallSource>());
    auto controller = RWDCallStateController::create();
    drain();
    host.relay->setDelegate(controller);
    auto known = call("K1");
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({known}, nullptr);
    RWDLKSMessenger messenger;
    // The unknown identifier comes first, so a lookup that stopped at the first miss would lose K1
    // and fail the test.
    const std::vector<std::string> ids{"GONE", "K1"};
    // Each report names the calls it got: only the one the call centre knows.
    auto namesOnlyK1 = [&](const std::string& opening) {
        for (const auto& l : logs().lines())
            if (auto at = l.find(opening + "(<RWDCall "); at != std::string::npos) {
                // Cuts out the text from the opening up to the first closing bracket, which is the
                // printed call list, so that a GONE elsewhere on the line does not count. The
                // first line that matches decides the result, and false is returned when no line
                // matches.
                auto list = l.substr(at, l.find(')', at) - at);
                return list.find("uniqueProxyIdentifier=K1") != std::string::npos && list.find("GONE") == std::string::npos;
            }
        return false;
    };
    host.relay->messengerConnectionEnded(messenger, ids, true);
    EXPECT_TRUE(namesOnlyK1("Messaging connection ended for calls "));
    host.relay->messengerConnectionFailed(messenger, ids, false);
    EXPECT_TRUE(namesOnlyK1("Messaging connection failed for calls "));
    host.relay->messengerConnectionCouldNotEstablishLink(messenger, {"GONE"}, false);
    // When no identifier is known, the controller is still told, with an empty list, and the
    // report is not dropped.
    EXPECT_TRUE(logs().contains("Messaging connection could not establish link for calls ()"));
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
    // Taken down in the reverse order of the set-up: the controller is invalidated and released,
    // the queued work runs, and only then is the scripted call source it was created with removed.
    controller->invalidate();
    controller.reset();
    RWDCallCapabilities::resetForTests();
    drain();
    FNKSetCallSource(nullptr);
    FNKTelephonyCenterResetForTests();
}

// A message stamps its send time at creation only on an internal test-group device that has a
// paired device; otherwise field 22 stays off the wire.
TEST_F(RelaySendersTest, NewMessagesStampTheSendTimeOnlyInTheTestGroupWithAPairedDevice) {
    auto f = kestros::lks::Fabric::create();
    auto alone = makeSide(DeviceRecord{"ALONE-1", "Phone", "Phone14,2", "acct5", false}, f);
    drain();
    ASSERT_TRUE(host.manager->pairedDeviceExists());
    ASSERT_FALSE(alone.manager->pairedDeviceExists());
    clock().setWall(int64_t(4000) * 1000000000);
    struct Case {
        bool testGroup, paired, stamped;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    // The rows cover all four combinations, and just true with true gives a stamp. Kind 17 without
    // a stamp is two bytes: 0x08 for field 1 as a varint, then 0x11, which is 17. A send time
    // would add bytes after these and break the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("test group {} paired {}", c.testGroup, c.paired));
        kestros::prefs::setAppValue("TrekmorEnabled", Value(c.testGroup), DWXBundleIdentifierDialwickFramework);
        // withType is given no device manager, so the shared one tells it whether a paired device
        // exists. Swapping between the host's manager, which has one, and the lone device's is how
        // a row sets that condition.
        RWDLKSDeviceManager::setSharedInstanceForTests(c.paired ? host.manager : alone.manager);
        // Made inside the loop because the stamp is decided at creation; a message built before
        // the preference changed would keep the earlier result. Both forms are covered, with and
        // without a call identifier.
        for (auto m : {RWDMessagingRelayMessage::withType(RWDRelayUpdateCallModelState),
                       RWDMessagingRelayMessage::withType(RWDRelayHoldCall, "T")}) {
            EXPECT_EQ(m->hasMessageSendTime(), c.stamped);
            if (c.stamped) { EXPECT_EQ(m->messageSendTime(), 4000); }
        }
        // Without the stamp the kind alone is on the wire: tag 1, 17.
        if (!c.stamped) { EXPECT_EQ(RWDMessagingRelayMessage::withType(17)->data(), (kestros::plist::Bytes{0x08, 0x11})); }
    }
    // The shared manager and the preference would outlast this test and affect messages created in
    // others. The manager is let go before the lone side is taken down.
    RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
    kestros::prefs::setAppValue("TrekmorEnabled", Value(false), DWXBundleIdentifierDialwickFramework);
    tearDown(alone);
}

// A push or pull of hosted calls arrives as an invitation: the receiver accepts it for the first
// call before its handler runs, so the handler already finds the invitation being accepted.
TEST_F(RelaySendersTest, PushedOrPulledCallsAcceptTheInvitationBeforeTheHandlerRuns) {
    struct Watch : Recorder {
        std::shared_ptr<RWDLKSSessionMessenger> messenger;
        // Three outcomes can be told apart: empty when the handler never ran, -1 when it ran and
        // found no session, and otherwise the state of the session at that moment.
        std::optional<int> stateSeen;
        void seen(const RWDMsg& m) {
            // The first call's identifier is used for the lookup, since that is the one the
            // invitation is accepted for.
            auto s = messenger->sessionForIdentifier(*m->protoCallAtIndex(0)->uniqueProxyIdentifier());
            stateSeen = s ? s->state() : -1;
        }
        void handlePushHostedCallsMessageFromHost(const RWDMsg& m) override {
            seen(m);
            Recorder::handlePushHostedCallsMessageFromHost(m);
        }
        void handlePullHostedCallsMessageFromClient(const RWDMsg& m) override {
            seen(m);
            Recorder::handlePullHostedCallsMessageFromClient(m);
        }
    };
    // The pull is taken only when a call has its audio on the device it reaches.
    auto first = call("PP1"), second = call("PP2");
    first->setEndpointOnCurrentDevice(true);
    // Both sides read the same call centre, so this one list supplies the calls for the push as
    // well as for the pull.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({first, second}, nullptr);
    struct Case {
        const char* name;
        bool push;
    } cases[] = {{"push to the client", true}, {"pull from the host", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side& receiver = c.push ? client : host;
        auto watch = std::make_shared<Watch>();
        watch->messenger = receiver.relay->sessionMessenger();
        // A push reaches the client-side handler and a pull the host-side one. Setting the watcher
        // as both delegates lets one loop body serve the two directions.
        receiver.relay->setClientMessagingDelegate(watch);
        receiver.relay->setHostMessagingDelegate(watch);
        if (c.push) host.relay->sendPushCallsMessageToClient();
        else client.relay->sendPullCallsMessageToHost();
        drain();
        ASSERT_EQ(watch->calls.size(), 1u);
        EXPECT_EQ(watch->calls[0].second, c.push ? RWDRelayPushHostedCalls : RWDRelayPullHostedCalls);
        // Accepting, and not yet connected: the handler runs after the acceptance has begun but
        // before the link is up. Running the handler first would show the invitation still
        // waiting.
        EXPECT_EQ(watch->stateSeen, RWDLKSSessionStateAccepting);
        ASSERT_EQ(watch->messages[0]->protoCallsCount(), 2u);
        EXPECT_EQ(watch->messages[0]->protoCallAtIndex(1)->uniqueProxyIdentifier(), "PP2");
        // Both calls belong to the one session.
        auto s = receiver.relay->sessionMessenger()->sessionForIdentifier("PP2");
        ASSERT_TRUE(s);
        // The pointers themselves are compared, so two separate sessions in the same state would
        // not pass.
        EXPECT_EQ(s, receiver.relay->sessionMessenger()->sessionForIdentifier("PP1"));
        receiver.relay->setClientMessagingDelegate(receiver.recorder);
        receiver.relay->setHostMessagingDelegate(receiver.recorder);
        for (Side* side : {&host, &client}) {
            // The loop walks a copy of the list, because ending a session can take it out of the
            // messenger's own list during the walk. Both sides are cleared so that the pull in the
            // second round, which carries the same identifiers, starts without a session.
            for (const auto& session : std::vector(side->relay->sessionMessenger()->sessions())) session->endSession();
        }
        drain();
    }
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
}

TEST_F(RelaySendersTest, MessengerTypesAndDescription) {
    auto& r = *host.relay;
    // Plain pointers are compared, so the controller must hand out the very messengers it owns.
    // Types other than 1 and 2 give null, tested just below and just above that range, and callers
    // have to expect it.
    EXPECT_EQ(r.messengerForType(1), r.pairedDeviceMessenger().get());
    EXPECT_EQ(r.messengerForType(2), r.sessionMessenger().get());
    EXPECT_EQ(r.messengerForType(0), nullptr);
    EXPECT_EQ(r.messengerForType(3), nullptr);
    EXPECT_NE(r.debugDescription().find("    dialingLKSDevice: "), std::string::npos);
}

}  // namespace

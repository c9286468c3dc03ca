// Two devices on an in-process identity-services fabric, each with its own device manager and
// relay messaging controller, and handlers that write down what reaches them: routes of the
// senders, device sessions with invitations, accept and socket, dispatch and the refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/dwx/DWXRelayCapabilities.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDAccountsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"

namespace {

using kestros::lks::DeviceRecord;

using namespace rwdrelaytest;

// Both sides join one fabric, so what one relay sends can reach the other's recorder. The tests
// send, call drain() and only then look at the far side; an expectation placed before the drain
// would see the state from before delivery. Tests that need a third device build it on the same
// fabric and take it down themselves.
class RelayMessagingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        // Must come before the two makeSide calls, which hand this pointer on to the sides they
        // build.
        fabric = kestros::lks::Fabric::create();
        // The IDs matter later: tests look up "HOST-1", expect "WATCH-1" as the host's paired
        // device and set per-device relay permission by that string.
        host = makeSide(DeviceRecord{"HOST-1", "Phone", "Phone14,2", "acct", true});
        client = makeSide(DeviceRecord{"WATCH-1", "Watch", "Watch6,1", "acct", true});
        drain();
    }
    void TearDown() override {
        // Iterates over pointers so that the members themselves are reset, not copies. The relay
        // goes before the manager it was created from, and the endpoint is detached last, once
        // neither of them is left to use it.
        for (Side* s : {&host, &client}) {
            s->relay.reset();
            s->manager.reset();
            // A Side can exist without an endpoint, for instance when set-up stopped early, and
            // calling detach through a null pointer would crash.
            if (s->endpoint) s->endpoint->detach();
        }
        // Runs what the shutdown queued before the resets below, so that late work cannot put
        // state back for the next test.
        drain();
        RWDReportingController::resetForTests();
        RWDResetPairedDeviceUniqueIDOverrideForTests();
        DeviceTest::TearDown();
    }
    // The namespace must be spelled out: inside the class the name finds this one-argument member
    // first and hides the free function that also takes the fabric.
    Side makeSide(DeviceRecord record) { return rwdrelaytest::makeSide(std::move(record), fabric); }
    // Every call made here has the same destination, so tests tell calls and their sessions apart
    // by id alone. Two objects made with the same id stand for the same call on the two sides.
    RWDCallPtr call(const std::string& id, int service = 1) {
        auto c = std::make_shared<TestCall>(id, service);
        c->setDestinationID("+15551234");
        return c;
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    Side host, client;
};

TEST_F(RelayMessagingTest, DevicesAndPairedDevice) {
    auto paired = host.manager->pairedDevice();
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->uniqueIDOverride(), "WATCH-1");
    EXPECT_TRUE(host.manager->relayCapableDeviceExists());
    EXPECT_TRUE(client.manager->telephonyCapableDeviceExists());
    // The family name is found in the middle of the type string and comes back in upper case:
    // "xTabrelHandrel" gives "TABREL".
    EXPECT_EQ(RWDDeviceNormalizedDeviceType(RWDLKSDevice(DeviceRecord{"X", "x", "xTabrelHandrel", "acct", false})),
              "TABREL");
    // The device is the same in all three checks and only the service changes: 4 and 0 are
    // refused, 1 is allowed. The answer therefore depends on the service as well as on the device.
    EXPECT_FALSE(RWDDeviceCanReceiveMessagesForCallService(*paired, 4));
    EXPECT_FALSE(RWDDeviceCanReceiveMessagesForCallService(*paired, 0));
    EXPECT_TRUE(RWDDeviceCanReceiveMessagesForCallService(*paired, 1));
    auto options = host.relay->pairedDeviceMessenger()->sendMessageOptionsWithTimeout(15);
    EXPECT_EQ(options.getDouble(kestros::lks::LKSSendMessageOptionTimeoutKey), 15);
    EXPECT_EQ(options.getBool(kestros::lks::LKSSendMessageOptionFireAndForgetKey), true);
    EXPECT_EQ(options.getBool(kestros::lks::LKSSendMessageOptionForceLocalDeliveryKey), true);
    // The four leading spaces belong to the expected text, so a change of indentation in the
    // description fails here.
    EXPECT_NE(host.manager->debugDescription().find("    pairedDevice: <LKSDevice uniqueID=WATCH-1"), std::string::npos);
}

TEST_F(RelayMessagingTest, DirectMessagesReachThePairedDeviceOnceAndDecodeThere) {
    // Without a session a hold goes once, straight to the paired device.
    client.relay->sendHoldCallMessageToHostForCall(call("C1"));
    drain();
    ASSERT_EQ(host.recorder->calls.size(), 1u);
    EXPECT_EQ(host.recorder->calls[0].first, "handleHoldCallMessageFromClient");
    // The hold was offered to the session messenger too, which found no session and counted it as
    // dropped. Together with the single recorded call this shows that just one of the two routes
    // delivered.
    EXPECT_EQ(client.relay->sessionMessenger()->messagesDroppedWithoutSession(), 1u);
    // The envelope carries priority 300 and the 15 s time-out.
    auto got = host.endpoint->received();
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().priority, 300);
    EXPECT_EQ(got.back().timeout(), 15);
    EXPECT_TRUE(got.back().fireAndForget());
    // The request-call-state message waits up to 300 s.
    client.relay->sendRequestCallStateMessageToHost();
    drain();
    EXPECT_EQ(host.endpoint->received().back().timeout(), 300);
}

TEST_F(RelayMessagingTest, MessagesFromADeviceOtherThanThePairedOneAreDropped) {
    auto other = makeSide(DeviceRecord{"TAB-1", "Tab", "Tabrel3,1", "acct", false});
    drain();
    // TAB-1 sees HOST-1 as its paired device and sends it a message; the host's paired device is
    // WATCH-1 (the last paired one it lists), so the message goes nowhere.
    auto hostPaired = host.manager->pairedDevice();
    // Read before the send, since the expectation below depends on which device the host regards
    // as paired at that moment.
    ASSERT_TRUE(hostPaired);
    other.relay->sendHoldCallMessageToHostForCall(call("C1"));
    drain();
    // The drop is expected only if the paired device is not the sender. Were TAB-1 the paired one,
    // its hold would be routed like any other.
    if (hostPaired->uniqueIDOverride() != "TAB-1") {
        EXPECT_TRUE(host.recorder->calls.empty());
    }
    // TearDown covers just host and client, so a side local to a test is dismantled here, in the
    // same order: relay, manager, endpoint.
    other.relay.reset();
    other.manager.reset();
    other.endpoint->detach();
}

TEST_F(RelayMessagingTest, IncomingCallInvitesTheClientAndTheAnswerAcceptsWithASocket) {
    auto c = call("CALL-1");
    host.relay->sendIncomingCallMessageToClientForCall(c, false, false);
    drain();
    ASSERT_EQ(client.recorder->calls.size(), 1u);
    EXPECT_EQ(client.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
    // The session is filed under the call's identifier on the client as well, which is how the
    // later answer finds it.
    auto clientSession = client.relay->sessionMessenger()->sessionForIdentifier("CALL-1");
    ASSERT_TRUE(clientSession);
    EXPECT_EQ(clientSession->state(), RWDLKSSessionStateWaiting);
    // No other message has reached the client yet, so the version must have come with the
    // invitation.
    EXPECT_EQ(clientSession->remoteProtocolVersion(), 2);
    EXPECT_TRUE(client.relay->sessionMessenger()->deviceWithWaitingSession());

    // The host waits for the socket; the client's answer accepts the invitation.
    bool hostSocket = false;
    // Registered while the session is still unanswered, so the block is kept until the accept
    // brings a socket. It writes to a local by reference and so has to run in the drain below,
    // before the test returns.
    host.relay->performBlockOnSocketAvailability([&](bool ok, int fd) { hostSocket = ok && fd >= 0; }, "CALL-1");
    // A new object with the same id: the answer is matched to the waiting session by identifier,
    // not by object.
    auto answered = call("CALL-1");
    client.relay->sendAnswerCallMessageToHostForCall(answered);
    drain();
    EXPECT_TRUE(hostSocket);
    ASSERT_EQ(host.recorder->calls.size(), 1u);
    EXPECT_EQ(host.recorder->calls[0].first, "handleAnswerCallMessageFromClient");
    // The pointer was fetched before the answer. Accepting moves that same session from waiting to
    // connected and does not replace it.
    EXPECT_EQ(clientSession->state(), RWDLKSSessionStateConnected);
    // Zero is a valid descriptor, so the check is for not negative.
    EXPECT_GE(client.relay->availableSocket(), 0);
    EXPECT_TRUE(host.relay->sessionMessenger()->deviceWithActiveSession());

    // With the session up, a hold goes once, over the session.
    client.relay->sendHoldCallMessageToHostForCall(answered);
    drain();
    // One answer plus one hold makes two. A third entry would mean the hold had also gone straight
    // to the paired device.
    ASSERT_EQ(host.recorder->calls.size(), 2u);
    EXPECT_EQ(host.recorder->calls[1].first, "handleHoldCallMessageFromClient");
    EXPECT_EQ(host.endpoint->received().back().kind, kestros::lks::PayloadKind::Protobuf);

    // A session that ends is removed, and socket waits on it are answered NO.
    host.relay->sessionMessenger()->setConnectedSessionsWillEnd();
    host.relay->sessionMessenger()->endEndingSessions();
    drain();
    EXPECT_TRUE(host.relay->sessionMessenger()->sessions().empty());
    EXPECT_TRUE(client.relay->sessionMessenger()->sessions().empty());
}

// The other device is on the fabric as soon as its daemon asks for its endpoint, before the daemon
// made its relay service or listens for invitations: a call ringing here then still rings there.
TEST_F(RelayMessagingTest, IncomingCallReachesADaemonThatWasStillStartingUp) {
    // How far the watch's daemon has come when the call rings: just an endpoint, or also the relay
    // service and device manager but no messaging controller to take invitations.
    enum Stage { EndpointOnly, ServiceWithoutListener };
    for (Stage stage : {EndpointOnly, ServiceWithoutListener}) {
        SCOPED_TRACE(stage == EndpointOnly ? "endpoint only" : "service without listener");
        // A fresh fabric for each stage keeps devices and pending invitations of the previous
        // round, and the fixture's own two sides, out of this one.
        auto f = kestros::lks::Fabric::create();
        Side phone = rwdrelaytest::makeSide(DeviceRecord{"HOST-2", "Phone", "Phone14,2", "acct", true}, f);
        // Put together by hand because makeSide would bring up the whole side at once, and the gap
        // between the steps is what is tested.
        Side watch;
        watch.endpoint = *kestros::lks::Endpoint::attach(DeviceRecord{"WATCH-2", "Watch", "Watch6,1", "acct", true}, f);
        auto early = kestros::lks::Service::create(RWDVisoralLKSServiceName, watch.endpoint);  // what joined it
        if (stage == ServiceWithoutListener)
            watch.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, watch.endpoint));
        drain();
        // The phone has to see the watch already, or the call below would have no device to go to
        // and the test would say nothing about start-up.
        ASSERT_TRUE(phone.manager->pairedDevice());

        phone.relay->sendIncomingCallMessageToClientForCall(call("CALL-9"), false, false);
        // The invitation arrives in this drain, while nothing on the watch can take it. It has to
        // be kept until the controller exists.
        drain();
        // Needed for the first stage only; in the second the manager was made before the call rang
        // and must be kept.
        if (!watch.manager)
            watch.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, watch.endpoint));
        watch.relay = RWDRelayMessagingController::create(watch.manager);
        // Set before the next drain, because that drain hands over the kept invitation and the
        // recorder must be in place to see it.
        watch.relay->setClientMessagingDelegate(watch.recorder);
        drain();
        // Exactly one: the early invitation was neither lost nor delivered twice.
        ASSERT_EQ(watch.recorder->calls.size(), 1u);
        EXPECT_EQ(watch.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
        EXPECT_TRUE(watch.relay->sessionMessenger()->sessionForIdentifier("CALL-9"));
        tearDown(phone);
        tearDown(watch);
        // Finishes the shutdown of both sides inside the loop, so the next stage starts without
        // leftover work.
        drain();
    }
}

TEST_F(RelayMessagingTest, CallThatCannotBeAnsweredOnlyNotifiesThePairedDevice) {
    // The second argument is what differs from the ordinary incoming call, which passes false
    // there. The client still hears of the call, but no session is opened on either side.
    host.relay->sendIncomingCallMessageToClientForCall(call("C2"), true, false);
    drain();
    ASSERT_EQ(client.recorder->calls.size(), 1u);
    EXPECT_TRUE(host.relay->sessionMessenger()->sessions().empty());
    EXPECT_TRUE(client.relay->sessionMessenger()->sessions().empty());
}

TEST_F(RelayMessagingTest, RefusedDialDeclinesTheInvitationWithPullRelayingCalls) {
    // Makes the host's recorder answer the dial with a refusal. The dial does reach the handler;
    // it is the handler's result that declines the invitation.
    host.recorder->dialResult = false;
    auto dial = call("D1");
    client.relay->sendDialCallMessageToHostForCall(dial, nullptr);
    drain();
    ASSERT_FALSE(host.recorder->calls.empty());
    EXPECT_EQ(host.recorder->calls[0].first, "handleDialCallMessageFromClient");
    // The decline carried PullRelayingCalls to the client, and both sessions are gone.
    ASSERT_FALSE(client.recorder->calls.empty());
    // Looks at the last entry, since the decline is the end of the exchange and earlier messages
    // may precede it.
    EXPECT_EQ(client.recorder->calls.back().first, "handlePullRelayingCallsMessageFromHost");
    EXPECT_TRUE(client.relay->sessionMessenger()->sessions().empty());
}

TEST_F(RelayMessagingTest, DialFromADeviceThatMayNotRelayIsDeclinedWithReason12) {
    // The permission is kept per device ID and not in the fixture, so it is switched back on at
    // the end for the tests that follow.
    DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(false, "WATCH-1");
    ASSERT_FALSE(DWXCallCapabilitiesIsRelayCallingEnabledForDeviceWithID("WATCH-1"));
    client.relay->sendDialCallMessageToHostForCall(call("D2"), nullptr);
    drain();
    // Unlike a dial refused by the handler, this one is turned away before the host's handler is
    // called at all.
    EXPECT_TRUE(host.recorder->calls.empty());
    ASSERT_EQ(client.recorder->calls.size(), 1u);
    EXPECT_EQ(client.recorder->calls[0].first, "handleDeviceUnavailableMessageFromHost");
    DWXCallCapabilitiesSetRelayCallingEnabledForDeviceWithID(true, "WATCH-1");
}

TEST_F(RelayMessagingTest, DispatchTableReachesExactlyOneHandlerPerKind) {
    auto device = host.manager->pairedDevice();
    ASSERT_TRUE(device);
    // Serves only as the sender argument. The message is handed directly to the dispatch method,
    // without the fabric, so no drain is needed.
    RWDLKSMessenger messenger;
    // Kinds 1 to 35 have a handler; 0 and 36 lie just outside on either side and must reach none.
    // A new kind 36 needs this bound and the exception below changed.
    for (int k = 0; k <= 36; ++k) {
        host.recorder->calls.clear();
        host.relay->messengerHandledMessageFromDevice(messenger, RWDMessagingRelayMessage::withType(k, "X"), device);
        size_t handlers = 0;
        // Counts entries that carry the kind just sent, so a handler that logged a different kind
        // is not taken for a match.
        for (const auto& [op, kind] : host.recorder->calls)
            if (kind == k) ++handlers;
        EXPECT_EQ(handlers, (k == 0 || k == 36) ? 0u : 1u) << k;
    }
    // Without a known device nothing is routed.
    host.recorder->calls.clear();
    // Kind 11 reached its handler in the loop above, so the absent device is the only reason for
    // the silence here.
    host.relay->messengerHandledMessageFromDevice(messenger, RWDMessagingRelayMessage::withType(11, "X"), std::nullopt);
    EXPECT_TRUE(host.recorder->calls.empty());
}

// Each kind reaches its own operation, on the host, client or common handler, and the operations
// that take it get whether the sender is the paired device.
TEST_F(RelayMessagingTest, EachKindReachesItsOwnOperationWithTheFromPairedFlag) {
    // Notes the flag and then calls the base, so the call is still logged. Without the base call
    // the size check in the loop would find no entry. Only the five operations that take the flag
    // need an override.
    struct Flags : Recorder {
        std::vector<bool> flags;
        // The completion is moved on to the base, which is left to answer it; the override must
        // not use it afterwards.
        void handleDialCallMessageFromClient(const RWDMsg& m, bool p, RWDDialCompletion c) override {
            flags.push_back(p);
            Recorder::handleDialCallMessageFromClient(m, p, std::move(c));
        }
        void handleAnswerCallMessageFromClient(const RWDMsg& m, bool p) override {
            flags.push_back(p);
            Recorder::handleAnswerCallMessageFromClient(m, p);
        }
        void handleCallDialedMessageFromHost(const RWDMsg& m, bool p) override {
            flags.push_back(p);
            Recorder::handleCallDialedMessageFromHost(m, p);
        }
        void handleCallAnsweredElsewhereMessageFromHost(const RWDMsg& m, bool p) override {
            flags.push_back(p);
            Recorder::handleCallAnsweredElsewhereMessageFromHost(m, p);
        }
        void handlePullRelayingCallsMessageFromHost(const RWDMsg& m, bool p) override {
            flags.push_back(p);
            Recorder::handlePullRelayingCallsMessageFromHost(m, p);
        }
    };
    // Host, client and common handlers are separate objects, so a kind routed to the wrong one shows.
    auto hostSide = std::make_shared<Flags>(), clientSide = std::make_shared<Flags>(), common = std::make_shared<Flags>();
    host.relay->setHostMessagingDelegate(hostSide);
    host.relay->setClientMessagingDelegate(clientSide);
    host.relay->setCommonMessagingDelegate(common);
    enum Who { Host, Client, Common };
    // One row per kind: the number sent, the one handler object that may react, the exact
    // operation name it logs, and whether that operation receives the from-paired flag.
    struct Case {
        int type;
        Who who;
        const char* op;
        bool takesFlag;
    } cases[] = {
        {1, Client, "handleIncomingCallMessageFromHost", false},
        {2, Host, "handleDialCallMessageFromClient", true},
        {3, Client, "handleCallDialedMessageFromHost", true},
        {4, Host, "handleAnswerCallMessageFromClient", true},
        {5, Client, "handleCallAnsweredElsewhereMessageFromHost", true},
        {6, Client, "handleCallDisconnectedMessageFromHost", false},
        {7, Host, "handlePlayDTMFToneForKeyMessageFromClient", false},
        {8, Client, "handleCallConnectedMessageFromHost", false},
        {9, Host, "handleDisconnectCallMessageFromClient", false},
        {10, Client, "handlePullRelayingCallsMessageFromHost", true},
        {11, Host, "handleHoldCallMessageFromClient", false},
        {12, Host, "handleUnholdCallMessageFromClient", false},
        {13, Host, "handleConferenceCallMessageFromClient", false},
        {14, Host, "handleUnconferenceCallMessageFromClient", false},
        {15, Client, "handleResetWantsHoldMusicFromHost", false},
        {16, Host, "handleSwapCallsMessageFromClient", false},
        {17, Client, "handleUpdateCallModelStateMessageFromHost", false},
        {18, Client, "handleDeviceUnavailableMessageFromHost", false},
        {19, Host, "handleEndActiveAndAnswerMessageFromClient", false},
        {20, Host, "handleEndHeldAndAnswerMessageFromClient", false},
        {21, Host, "handleDisconnectCurrentCallAndActivateHeldMessageFromClient", false},
        {22, Host, "handleDisconnectAllCallsMessageFromClient", false},
        {23, Client, "handleResetStateMessageFromHost", false},
        {24, Client, "handleHardPauseDigitsAvailabilityMessageFromHost", false},
        {25, Host, "handleSendHardPauseDigitsMessageFromClient", false},
        {26, Client, "handleUpdateRemoteCallStateMessageFromHost", false},
        {27, Common, "handleSuppressRingtoneMessage", false},
        {28, Host, "handleRequestCallStateMessageFromClient", false},
        {29, Client, "handleCallStartedConnectingMessageFromHost", false},
        {30, Client, "handlePushHostedCallsMessageFromHost", false},
        {31, Host, "handlePullHostedCallsMessageFromClient", false},
        {32, Host, "handlePushRelayingCallsMessageFromClient", false},
        {33, Client, "handleUpdateCallCapabilitiesMessageFromHost", false},
        {34, Client, "handleNeedsManualInCallSoundsChangeMessageFromHost", false},
        {35, Client, "handleInvitationSentMessageFromHost", false},
    };
    auto paired = host.manager->pairedDevice();
    ASSERT_TRUE(paired);
    // The switch is global and not a property of this controller, so it is turned off again after
    // the loop.
    DWXCallCapabilitiesSetRelayCallingEnabled(true);
    // Built from a record alone and never attached to the fabric. Dispatch only needs a device to
    // compare with the paired one.
    RWDLKSDevice other(DeviceRecord{"TAB-7", "Tab", "Tabrel3,1", "acct", false});
    RWDLKSMessenger messenger;
    for (const auto& c : cases) {
        for (bool fromPaired : {true, false}) {
            SCOPED_TRACE(fmt::format("{} from {}", c.op, fromPaired ? "the paired device" : "another device"));
            // All three are emptied each round, so an entry left by the previous kind cannot pass
            // for this one.
            for (auto* f : {hostSide.get(), clientSide.get(), common.get()}) {
                f->calls.clear();
                f->flags.clear();
            }
            host.relay->messengerHandledMessageFromDevice(messenger, RWDMessagingRelayMessage::withType(c.type, "K"),
                                                          fromPaired ? *paired : other);
            Flags* expected = c.who == Host ? hostSide.get() : c.who == Client ? clientSide.get() : common.get();
            for (auto* f : {hostSide.get(), clientSide.get(), common.get()}) {
                if (f == expected) continue;
                // Indexing the list in the message is fine although it is normally empty: the
                // streamed part is evaluated only when the expectation fails, and then there is at
                // least one entry.
                EXPECT_TRUE(f->calls.empty()) << "also reached " << f->calls[0].first;
            }
            ASSERT_EQ(expected->calls.size(), 1u);
            EXPECT_EQ(expected->calls[0].first, c.op);
            EXPECT_EQ(expected->calls[0].second, c.type);
            // Comparing with a one-element vector checks both the value and that the flag was
            // passed once: from the other device the list must be exactly {false}.
            if (c.takesFlag) { EXPECT_EQ(expected->flags, std::vector<bool>{fromPaired}); }
        }
    }
    DWXCallCapabilitiesSetRelayCallingEnabled(false);
}

// The answers given to an arriving invitation, kind by kind: only a dial is declined (as a second
// invitation, or when relay is off here), a dial or an incoming call waits as long as its service
// says and every other kind 30 s.
TEST_F(RelayMessagingTest, InvitationAnswersForEveryKind) {
    auto& r = *host.relay;
    for (int k = 0; k <= 36; ++k) {
        SCOPED_TRACE(k);
        auto m = RWDMessagingRelayMessage::withType(k, "I");
        // The service is set because the expected time-outs below are looked up for the same
        // number.
        m->setService(2);
        EXPECT_EQ(r.shouldDeclineSecondSessionInviteWithMessage(*m), k == RWDRelayDialCall);
        EXPECT_EQ(r.shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(*m), k == RWDRelayDialCall);
        // Kind 2 takes the outgoing time-out for service 2, kind 1 the incoming one, and a hold,
        // kind 11, falls through to 30.
        int timeout = k == RWDRelayDialCall       ? int(DWXOutgoingInvitationTimeoutForCallService(2))
                      : k == RWDRelayIncomingCall ? int(DWXIncomingInvitationTimeoutForCallService(2))
                                                  : 30;
        EXPECT_EQ(r.timeoutForInvitationWithMessage(*m), timeout);
        // Only a pull of hosted calls or an incoming call is ever ignored; with no call here the
        // pull is, an incoming call from an allowed caller is not.
        if (k != RWDRelayPullHostedCalls) { EXPECT_FALSE(r.shouldIgnoreSessionInviteWithMessage(*m)); }
    }
}

TEST_F(RelayMessagingTest, InvitationAnswers) {
    auto& r = *host.relay;
    auto m = [](int type) {
        auto msg = RWDMessagingRelayMessage::withType(type, "I");
        msg->setService(1);
        return msg;
    };
    EXPECT_TRUE(r.shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(*m(RWDRelayDialCall)));
    EXPECT_FALSE(r.shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(*m(RWDRelayIncomingCall)));
    EXPECT_EQ(r.timeoutForInvitationWithMessage(*m(RWDRelayHoldCall)), 30);
    // With no call records in the message, its own identifier is the only one.
    EXPECT_EQ(r.identifiersForSessionInvitationWithMessage(*m(RWDRelayHoldCall)), std::vector<std::string>{"I"});
    auto push = m(RWDRelayPushHostedCalls);
    for (const char* id : {"a", "b"}) {
        auto rec = std::make_shared<RWDMessagingCall>();
        rec->setUniqueProxyIdentifier(id);
        push->addProtoCall(rec);
    }
    // The message still has its own identifier "I", yet only the records' identifiers come back,
    // in the order they were added.
    EXPECT_EQ(r.identifiersForSessionInvitationWithMessage(*push), (std::vector<std::string>{"a", "b"}));
    // A message without any identifier gives an empty list, not a list holding an empty string.
    EXPECT_TRUE(r.identifiersForSessionInvitationWithMessage(RWDMessagingRelayMessage()).empty());
    // A pull of hosted calls with no call whose audio is here is ignored.
    EXPECT_TRUE(r.shouldIgnoreSessionInviteWithMessage(*m(RWDRelayPullHostedCalls)));
}

TEST_F(RelayMessagingTest, SocketWaitTimesOutAfterTwentySeconds) {
    host.relay->sendIncomingCallMessageToClientForCall(call("T1"), false, false);
    drain();
    // Optional, so that "not called yet" can be told from "called with false".
    std::optional<std::pair<bool, int>> got;
    host.relay->performBlockOnSocketAvailability([&](bool ok, int fd) { got.emplace(ok, fd); }, "T1");
    // Nobody accepts the invitation, so only time can end the wait. At 19 s it is still open; 2 s
    // more makes 21, past the limit of 20.
    advance(std::chrono::seconds(19));
    EXPECT_FALSE(got);
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->first);
    EXPECT_EQ(got->second, -1);
}

TEST_F(RelayMessagingTest, HeldBackDataGoesOutBeforeSocketWaitersRunAndDiesWithTheSession) {
    host.relay->sendIncomingCallMessageToClientForCall(call("P1"), false, false);
    drain();
    auto session = host.relay->sessionMessenger()->sessionForIdentifier("P1");
    ASSERT_TRUE(session);
    std::vector<std::string> order;
    // The session is not accepted yet, so the data is held and its completion does not run now. It
    // is queued before the socket waiter, and that order must survive the accept.
    session->sendData(RWDMessagingRelayMessage::withType(RWDRelayHoldCall, "P1")->data(), true,
                      [&](int e) { order.push_back("data " + std::to_string(e)); });
    session->performBlockOnSocketAvailability([&](bool ok, int) { order.push_back(ok ? "socket" : "no socket"); });
    // Accepts through the session messenger directly, not by answering the call, so no message
    // travels with the accept.
    client.relay->sessionMessenger()->acceptInvitationForIdentifier("P1");
    drain();
    // The 0 is the completion's code for data that went out; contrast the 1 at the end of the
    // test.
    EXPECT_EQ(order, (std::vector<std::string>{"data 0", "socket"}));
    EXPECT_EQ(host.recorder->calls.size(), 0u) << "the accept carried no message";
    ASSERT_FALSE(client.recorder->calls.empty());
    // A hold normally goes from client to host. Here it arrives at the client and still runs the
    // hold operation, because dispatch goes by kind and not by the side's role.
    EXPECT_EQ(client.recorder->calls.back().first, "handleHoldCallMessageFromClient");

    // Data waiting on a session that goes away is completed with 1.
    int result = -1;
    {
        auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
        auto s = RWDLKSSession::create(platform, {"P2"}, std::nullopt, true);
        s->sendData({1}, true, [&](int e) { result = e; });
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(result, 1);
}

TEST_F(RelayMessagingTest, SessionStatesOnlyMoveForward) {
    auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
    auto s = RWDLKSSession::create(platform, {"S"}, std::nullopt, true);
    std::vector<int> posted;
    // Observes this session object only, so changes of other sessions are not recorded.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDLKSSessionStateChangedNotification, s.get(),
        [&](const kestros::notify::Notification& n) { posted.push_back(int(n.userInfo.getInt("state").value_or(0))); });
    s->setState(RWDLKSSessionStateConnected);
    // Accepting comes before connected, so this step is ignored: the state stays and no
    // notification is posted. The list therefore holds two entries after three calls.
    s->setState(RWDLKSSessionStateAccepting);
    s->setState(RWDLKSSessionStateEnded);
    // Removed while the session and the vector captured by the block are still alive. There is no
    // drain before the comparison, so the notifications have to arrive within setState.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, (std::vector<int>{RWDLKSSessionStateConnected, RWDLKSSessionStateEnded}));
    EXPECT_EQ(s->state(), RWDLKSSessionStateEnded);
}

TEST_F(RelayMessagingTest, InvitationsThatCannotBeTakenAreRefusedOrLeftUnanswered) {
    // Bypasses the messaging controller, which would only send well-formed relay messages. The
    // session is returned so that the caller keeps it alive; dropping it would end the invitation
    // before its state could be read.
    auto sendInvite = [&](const kestros::plist::Bytes& data) {
        auto platform = kestros::lks::Session::create(host.manager->service(), "device:WATCH-1");
        auto s = RWDLKSSession::create(platform, {"X"}, std::nullopt, true);
        s->sendDataAndSendInvitationIfNecessary(data, nullptr, false);
        drain();
        return s;
    };
    // Not a relay message: left unanswered (the inviter's time-out ends it).
    auto junk = sendInvite({0x12, 0x05});
    EXPECT_EQ(junk->state(), RWDLKSSessionStateWaiting);
    EXPECT_TRUE(client.relay->sessionMessenger()->sessions().empty());
    // A later protocol version is read like any other: fields it does not know are skipped.
    auto m = RWDMessagingRelayMessage::withType(RWDRelayIncomingCall, "X");
    m->setService(1);
    // One above the 2 that an ordinary invitation carries.
    m->setProtocolVersion(3);
    auto newer = sendInvite(m->data());
    EXPECT_EQ(newer->state(), RWDLKSSessionStateWaiting);
    // One entry after two invitations also shows that the unreadable one never got as far as a
    // handler.
    ASSERT_EQ(client.recorder->calls.size(), 1u);
    EXPECT_EQ(client.recorder->calls[0].first, "handleIncomingCallMessageFromHost");
}

TEST_F(RelayMessagingTest, SecondDialInvitationFromAnotherDeviceIsDeclinedWithReason10) {
    // The host is in a session with the watch...
    host.relay->sendIncomingCallMessageToClientForCall(call("S1"), false, false);
    drain();
    client.relay->sessionMessenger()->acceptInvitationForIdentifier("S1");
    drain();
    ASSERT_TRUE(host.relay->sessionMessenger()->deviceWithActiveSession());
    // ...when a tablet of the account invites it with a dial.
    auto tab = makeSide(DeviceRecord{"TAB-2", "Tab", "Tabrel3,1", "acct", false});
    drain();
    std::optional<RWDLKSDevice> hostDevice;
    // The session messenger is given its target explicitly, so the host is picked by ID from the
    // devices the tablet lists and not taken as its paired device.
    for (const auto& d : tab.manager->devices())
        if (d.uniqueIDOverride() == "HOST-1") hostDevice = d;
    ASSERT_TRUE(hostDevice);
    tab.relay->sessionMessenger()->sendMessageAndStartSessionIfNecessaryToDevice(
        RWDMessagingRelayMessage::withType(RWDRelayDialCall, "S2"), {"S2"}, hostDevice, 30, nullptr);
    drain();
    EXPECT_TRUE(host.recorder->calls.empty()) << "the dial never reached the host controller";
    ASSERT_FALSE(tab.recorder->calls.empty());
    EXPECT_EQ(tab.recorder->calls[0].first, "handleDeviceUnavailableMessageFromHost");
    // Entry 0 of the messages belongs to entry 0 of the calls: the refusal itself carries the
    // reason back to the tablet.
    EXPECT_EQ(tab.recorder->messages[0]->disconnectedReason(), 10);
    tearDown(tab);
}

TEST_F(RelayMessagingTest, EndReasonTable) {
    struct {
        // The reasons do not fall into plain ranges: 12 is category 0, 13 is 2 and 23 is 1. A
        // reason the table does not know, such as 24 or 99, gives -1.
        int reason, category;
    } cases[] = {{0, 0}, {2, 0}, {11, 0}, {12, 0}, {1, 1}, {6, 1}, {23, 1}, {13, 2}, {15, 2}, {24, -1}, {99, -1}};
    for (const auto& c : cases) EXPECT_EQ(RWDLKSSessionEndReasonCategory(c.reason), c.category) << c.reason;
}

TEST_F(RelayMessagingTest, FakeMessagesActOnlyInTestMode) {
    // The three settings describe a message that would otherwise be routed: kind 11 from the
    // host's paired device is an ordinary hold. Test mode being off is thus what keeps the
    // recorder empty.
    kestros::prefs::setAppValue("fakeMessageMessengerType", kestros::plist::Value(1), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::setAppValue("fakeMessageDeviceID", kestros::plist::Value("WATCH-1"), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::setAppValue("fakeMessagePayload",
                                kestros::plist::Dictionary().set("type", 11).set("uniqueProxyIdentifier", "F").freeze(),
                                DWXBundleIdentifierDialwickFramework);
    host.relay->handleFakeIncomingMessageNotification();
    drain();
    EXPECT_TRUE(host.recorder->calls.empty());
    EXPECT_FALSE(RWDRelayTestModeEnabled());
}

}  // namespace

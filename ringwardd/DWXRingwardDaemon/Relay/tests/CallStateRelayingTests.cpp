// The call state controller's relaying against a scripted paired device: what switching relaying
// on and off, the relay calling setting, a preferred-route change, the push and pull requests and
// the end of the messaging connection do to the calls here and what the paired device is sent.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"
#include "ringwardd/DWXRingwardDaemon/tests/Fixture.h"

namespace {

using namespace rwdrelaytest;
using kestros::lks::DeviceRecord;
using rwdtest::Value;

// A call of any place, relay support and audio session (the route manager keys routes by it:
// "routed" calls use the session that has a preferred active route in the route test).
struct PlacedCall : RWDCall {
    PlacedCall(std::string id, bool hosted, bool endpoint, int support = 2, bool routed = false)
        : RWDCall(std::move(id)), support_(support), routed_(routed) {
        setHostedOnCurrentDevice(hosted);
        DWXCall::setEndpointOnCurrentDevice(endpoint);
    }
    int callRelaySupport() const override { return support_; }
    std::string audioCategory() const override { return routed_ ? DWXAudioCategoryPlayAndRecordNoBluetooth : "Other"; }
    std::optional<std::string> audioMode() const override {
        return routed_ ? std::optional<std::string>(DWXAudioModeRemoteVoiceChat) : std::nullopt;
    }
    int disconnects = 0;
    int lastReason = -1;
    void disconnectWithReason(int reason) override {
        ++disconnects;
        lastReason = reason;
        RWDCall::disconnectWithReason(reason);
    }
    int support_;
    bool routed_;
};
using PlacedCallPtr = std::shared_ptr<PlacedCall>;

class CallStateRelayingTest : public rwdtest::ServiceTest {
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
    // This device and its paired peer, wired as the daemon wires them; relaying starts as asked.
    void wire(bool relaying, bool paired = true) {
        self = *kestros::lks::Endpoint::attach(DeviceRecord{"WATCH-1", "WATCH-1", "Watch6,1", "acct", true}, fabric);
        manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self));
        RWDLKSDeviceManager::setSharedInstanceForTests(manager);
        if (paired) peer = makeSide(DeviceRecord{"PHONE-1", "PHONE-1", "Phone14,2", "acct", true}, fabric);
        startController();
        auto w = wireRelay(controller, manager);
        relay = w.relay;
        client = w.client;
        host = w.host;
        common = w.common;
        callDelegate = w.callDelegate;
        controller->setShouldRelayToOtherDevices(relaying);
        drain();
        clearPeer();
    }
    void clearPeer() {
        if (!peer.recorder) return;
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
    }
    size_t peerReceived(const std::string& handler) const {
        size_t n = 0;
        for (const auto& c : peer.recorder->calls) n += c.first == handler;
        return n;
    }
    static void show(const std::vector<DWXCallPtr>& calls) { DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(calls, nullptr); }
    // A call relayed here from the paired device, ringing.
    RWDRelayCallPtr relayedCall(const char* id, bool outgoing = false) {
        auto hosted = std::make_shared<TestCall>(id, 1);
        hosted->setOutgoing(outgoing);
        if (outgoing) peer.relay->sendCallDialedMessageToClientForCall(hosted);
        else peer.relay->sendIncomingCallMessageToClientForCall(hosted, false, false);
        drain();
        clearPeer();
        return std::dynamic_pointer_cast<RWDRelayCall>(controller->callController()->relayCallWithUniqueProxyIdentifier(id));
    }
    static void setRelayCallingSetting(bool enabled) {
        ASSERT_TRUE(kestros::prefs::setAppValue("relayCallingDisabled", Value(!enabled), DWXBundleIdentifierDialwickFramework));
        kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCapabilitiesRelayCallingFeaturesChangedNotification);
    }

    void settingOffEndsHostedCallPlayingElsewhereOnce(bool relaying);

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

TEST_F(CallStateRelayingTest, SwitchingRelayingOnAsksTheHostForItsCallsOncePerSwitch) {
    wire(false);
    controller->setShouldRelayToOtherDevices(true);
    drain();
    EXPECT_EQ(peerReceived("handleRequestCallStateMessageFromClient"), 1u);
    controller->setShouldRelayToOtherDevices(true);  // unchanged: nothing
    drain();
    EXPECT_EQ(peerReceived("handleRequestCallStateMessageFromClient"), 1u);
    controller->setShouldRelayToOtherDevices(false);
    drain();
    EXPECT_EQ(peerReceived("handleRequestCallStateMessageFromClient"), 1u) << "switching off asks nothing";
    controller->setShouldRelayToOtherDevices(true);
    drain();
    EXPECT_EQ(peerReceived("handleRequestCallStateMessageFromClient"), 2u);
}

// The setting turned off on this device: a relayed call ends here without telling its host, and a
// call hosted here whose audio is on the paired device ends with reason 8.
TEST_F(CallStateRelayingTest, RelayCallingSettingOffEndsRelayedCallsHereOnly) {
    wire(true);
    auto relayed = relayedCall("RELAYED-1");
    ASSERT_TRUE(relayed);
    ASSERT_EQ(relayed->status(), DWXCallStatusRinging);
    setRelayCallingSetting(false);
    drain();
    EXPECT_FALSE(controller->shouldRelayToOtherDevices());
    EXPECT_EQ(relayed->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(relayed->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(peerReceived("handleDisconnectCallMessageFromClient"), 0u) << "the call goes on on its host";
    EXPECT_TRUE(logs().contains("Disconnecting relaying call because relay calling is no longer enabled: "));

    // On again: only the flag changes.
    logs().clear();
    setRelayCallingSetting(true);
    drain();
    EXPECT_TRUE(controller->shouldRelayToOtherDevices());
    EXPECT_TRUE(logs().contains("Relay capabilities enabled. Enabling relay to other devices."));
    EXPECT_FALSE(logs().contains("Disconnecting"));
}

// A call hosted here whose audio is on the paired device ends once with reason 8 when the setting
// turns off, whether switching relaying off ends it or the setting's own clean-up does.
void CallStateRelayingTest::settingOffEndsHostedCallPlayingElsewhereOnce(bool relaying) {
    wire(relaying);
    source->incomingCall("+15550120");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto hosted = calls[0];
    hosted->setEndpointOnCurrentDevice(false);
    drain();
    size_t before = source->actions().size();
    logs().clear();
    setRelayCallingSetting(false);
    drain();
    EXPECT_EQ(hosted->disconnectedReason(), DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(logs().contains("Disconnecting hosted call being relayed elsewhere because relay calling is no longer enabled: "),
              !relaying);
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), before + 1) << "the call is ended once";
    EXPECT_EQ(actions.back().what, "disconnect");
}

TEST_F(CallStateRelayingTest, RelayCallingSettingOffEndsHostedCallsPlayingElsewhereWithRelayingAlreadyOff) {
    settingOffEndsHostedCallPlayingElsewhereOnce(false);
}

TEST_F(CallStateRelayingTest, RelayCallingSettingOffEndsHostedCallsPlayingElsewhereOnceWhileRelaying) {
    settingOffEndsHostedCallPlayingElsewhereOnce(true);
}

// Each row: the calls the call centre holds (in its order), what the route change should do.
TEST_F(CallStateRelayingTest, PreferredRouteChangePushesOrPullsOnTheFirstDecidingHostedCall) {
    // Routed calls have a preferred active route, the others none.
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        DWXAudioCategoryPlayAndRecordNoBluetooth, std::string(DWXAudioModeRemoteVoiceChat),
        std::vector<Value>{Value::dictionary({{"UniqueIdentifier", Value("buds")},
                                              {"RouteType", Value("Headphones")},
                                              {"IsPreferred", Value(true)},
                                              {"PreferredRouteIsActive", Value(true)}})});
    RWDRouteManager::sharedInstance();
    drain();
    wire(true);
    struct Spec {
        bool hosted, endpoint, expected;
        bool routed;
    };
    struct Case {
        const char* name;
        std::vector<Spec> calls;
        const char* expect;  // "push", "pull" or nothing
    };
    const Case cases[] = {
        {"no route and expected on the client pushes", {{true, true, true, false}}, "push"},
        {"a route and the endpoint elsewhere pulls", {{true, false, false, true}}, "pull"},
        {"a route with the endpoint here does nothing", {{true, true, true, true}}, nullptr},
        {"no route and no expectation does nothing", {{true, true, false, false}}, nullptr},
        {"calls hosted elsewhere are not looked at", {{false, false, true, false}}, nullptr},
        {"the first deciding call wins: pull", {{true, true, false, false}, {true, false, false, true},
                                                 {true, true, true, false}}, "pull"},
        {"the first deciding call wins: push", {{true, true, true, false}, {true, false, false, true}}, "push"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DWXCallPtr> calls;
        std::vector<PlacedCallPtr> placed;
        for (const auto& s : c.calls) {
            auto call = std::make_shared<PlacedCall>("ROUTE-" + std::to_string(++n), s.hosted, s.endpoint, 2, s.routed);
            call->setExpectedEndpointOnPairedClientDevice(s.expected);
            calls.push_back(call);
            placed.push_back(call);
        }
        show(calls);
        drain();
        logs().clear();
        clearPeer();
        kestros::notify::NotificationCenter::defaultCenter().post(RWDRouteManagerPreferredRouteChangedNotification);
        drain();
        std::string what = c.expect ? c.expect : "";
        EXPECT_EQ(logs().count("Pushing all calls to paired client device because no preferred route is active"),
                  what == "push" ? 1u : 0u);
        EXPECT_EQ(logs().count("Pulling all calls from paired client device because a preferred route is active"),
                  what == "pull" ? 1u : 0u);
        EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendPullRelayingCallsMessageToClient"), what == "pull" ? 1u : 0u);
        if (what == "pull") {
            for (const auto& call : placed) {
                EXPECT_TRUE(call->isEndpointOnCurrentDevice());
                // Pulled back by a route, a call keeps its expectation of going to the client.
            }
            EXPECT_EQ(placed.size() > 2 && placed[2]->expectedEndpointOnPairedClientDevice(), placed.size() > 2);
        }
    }
}

TEST_F(CallStateRelayingTest, PushAndPullOfHostedCallsGoOnlyWhenEveryCallQualifies) {
    wire(true);
    struct Spec {
        bool hosted, endpoint;
        int support;
    };
    struct Case {
        const char* name;
        bool push;  // else pull
        std::vector<Spec> calls;
        bool sent;
    };
    const Case cases[] = {
        {"push: all hosted here, shown here, relayable", true, {{true, true, 2}, {true, true, 2}}, true},
        {"push: one hosted elsewhere", true, {{true, true, 2}, {false, true, 2}}, false},
        {"push: one shown elsewhere", true, {{true, false, 2}}, false},
        {"push: one relays state only", true, {{true, true, 1}}, false},
        {"pull: all hosted and shown elsewhere, relayable", false, {{false, false, 2}}, true},
        {"pull: one hosted here", false, {{false, false, 2}, {true, false, 2}}, false},
        {"pull: one shown here", false, {{false, true, 2}}, false},
        {"pull: one relays state only", false, {{false, false, 1}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DWXCallPtr> calls;
        for (const auto& s : c.calls)
            calls.push_back(std::make_shared<PlacedCall>("QUAL-" + std::to_string(++n), s.hosted, s.endpoint, s.support));
        show(calls);
        drain();
        logs().clear();
        if (c.push) controller->performPushHostedCallsToPairedClientDevice();
        else controller->performPullHostedCallsFromPairedHostDevice();
        drain();
        const char* sender = c.push ? "(LKSMessaging Host->Client) sendPushCallsMessageToClient"
                                    : "(LKSMessaging Client->Host) sendPullCallsMessageToHost";
        const char* refusal = c.push ? "Ignoring request to performPushHostedCallsToPairedClientDevice because not all calls "
                                       "are hosted here and an endpoint here and relayable. All calls: ("
                                     : "Ignoring request to performPullHostedCallsFromPairedHostDevice because not all calls "
                                       "are not hosted here and not an endpoint here and relayable. All calls: (";
        EXPECT_EQ(logs().count(sender), c.sent ? 1u : 0u);
        EXPECT_EQ(logs().count(refusal), c.sent ? 0u : 1u);
        if (!c.sent) {
            EXPECT_TRUE(logs().contains("QUAL-" + std::to_string(n))) << "the refusal lists the calls";
        }
    }
}

TEST_F(CallStateRelayingTest, PushAndPullWithoutAPairedDeviceAreRefused) {
    wire(true, false);
    show({std::make_shared<PlacedCall>("ALONE-1", true, true)});
    drain();
    controller->performPushHostedCallsToPairedClientDevice();
    controller->performPullHostedCallsFromPairedHostDevice();
    EXPECT_TRUE(logs().contains("Ignoring request to performPushHostedCallsToPairedClientDevice because no paired device exists"));
    EXPECT_TRUE(logs().contains("Ignoring request to performPullHostedCallsFromPairedHostDevice because no paired device exists"));
    EXPECT_FALSE(logs().contains("sendPushCallsMessageToClient"));
    EXPECT_FALSE(logs().contains("sendPullCallsMessageToHost"));

    // Pulling needs no peer: the audio comes back here whatever becomes of the message.
    auto away = std::make_shared<PlacedCall>("ALONE-2", true, false);
    show({away});
    drain();
    controller->performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(true);
    drain();
    EXPECT_TRUE(away->isEndpointOnCurrentDevice());
}

TEST_F(CallStateRelayingTest, PushingRelayingCallsAsksTheHostWithTheSource) {
    wire(true);
    controller->performPushRelayingCallsToHostWithSourceIdentifier("speaker-7");
    drain();
    EXPECT_TRUE(logs().contains(
        "(LKSMessaging Client->Host) sendPushRelayingCallsMessageToHostForSourceIdentifier: speaker-7"));
}

// Clients ask for the push through their operation: only one that may act on calls gets it sent,
// and the source identifier goes to the host without being logged on the way in.
TEST_F(CallStateRelayingTest, ClientsPushRelayingCallsToTheHostOnlyWithModifyCalls) {
    wire(true);
    auto reader = connect({DWXCapabilityAccessCalls}, "reader");
    auto actor = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, "actor");
    logs().clear();
    reader->daemon().call<&DWXRingwardDaemonDelegate::pushRelayingCallsToHostWithSourceIdentifier>(std::string("speaker-8"));
    drain();
    EXPECT_TRUE(logs().contains("DWXRingwardDaemonQPC - pushRelayingCallsToHostWithSourceIdentifier:"));
    EXPECT_TRUE(logs().contains("-[RWDCallStateController pushRelayingCallsToHostWithSourceIdentifier:]"));
    EXPECT_TRUE(logs().contains("lacks capability 'modify-calls'"));
    EXPECT_FALSE(logs().contains("sendPushRelayingCallsMessageToHostForSourceIdentifier"));
    logs().clear();
    actor->daemon().call<&DWXRingwardDaemonDelegate::pushRelayingCallsToHostWithSourceIdentifier>(std::string("speaker-9"));
    drain();
    EXPECT_EQ(logs().count("(LKSMessaging Client->Host) sendPushRelayingCallsMessageToHostForSourceIdentifier: speaker-9"), 1u);
    EXPECT_FALSE(logs().contains("pushRelayingCallsToHostWithSourceIdentifier: speaker-9")) << "the entry line names no source";
    EXPECT_FALSE(logs().contains("lacks capability"));
}

// Pulling brings every call's endpoint here, wherever the call is hosted; only the client's own
// request clears the expectation of going back to the client.
TEST_F(CallStateRelayingTest, PullingBringsEveryCallHereAndClearsTheExpectationOnlyWhenAsked) {
    wire(true);
    for (bool update : {true, false}) {
        SCOPED_TRACE(update ? "client request" : "route change");
        auto hosted = std::make_shared<PlacedCall>(update ? "PULL-1" : "PULL-3", true, false);
        auto elsewhere = std::make_shared<PlacedCall>(update ? "PULL-2" : "PULL-4", false, false);
        for (const auto& c : {hosted, elsewhere}) c->setExpectedEndpointOnPairedClientDevice(true);
        show({hosted, elsewhere});
        drain();
        logs().clear();
        controller->performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(update);
        drain();
        EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendPullRelayingCallsMessageToClient"), 1u);
        for (const auto& c : {hosted, elsewhere}) {
            EXPECT_TRUE(c->isEndpointOnCurrentDevice()) << c->uniqueProxyIdentifier();
            EXPECT_EQ(c->expectedEndpointOnPairedClientDevice(), !update) << c->uniqueProxyIdentifier();
        }
    }
}

// The messaging connection ended: an incoming relayed call that never started connecting ends
// here with reason 0 and no message; an outgoing one is disconnected with the reason.
TEST_F(CallStateRelayingTest, MessagingConnectionEndEndsRelayedCallsLocallyOrWithTheReason) {
    wire(true);
    struct Case {
        const char* name;
        bool outgoing;
        bool started;
        int which;  // 0 ended, 1 failed, 2 could not establish link
        int reason;
        bool messageToHost;
    };
    const Case cases[] = {
        {"ended, incoming, never connecting", false, false, 0, 0, false},
        {"failed, incoming, never connecting", false, false, 1, 0, false},
        {"ended, outgoing", true, false, 0, DWXCallDisconnectedReasonRelayEnded, true},
        {"ended, incoming, started connecting", false, true, 0, DWXCallDisconnectedReasonRelayEnded, true},
        {"no link, outgoing", true, false, 2, DWXCallDisconnectedReasonRelayLinkFailed, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "END-" + std::to_string(++n);
        auto call = relayedCall(id.c_str(), c.outgoing);
        ASSERT_TRUE(call);
        call->setEndpointOnCurrentDevice(true);  // an outgoing one was dialled here
        logs().clear();
        std::vector<RWDCallPtr> calls{call};
        if (c.which == 0) controller->messagingConnectionEndedForCalls(calls, c.started);
        else if (c.which == 1) controller->messagingConnectionFailedForCalls(calls, c.started);
        else controller->messagingConnectionCouldNotEstablishLinkForCalls(calls, c.started);
        drain();
        EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
        EXPECT_EQ(call->disconnectedReason(), c.reason);
        EXPECT_EQ(logs().contains("(LKSMessaging Client->Host) sendDisconnectCallMessageToHostForCall"), c.messageToHost);
        EXPECT_TRUE(logs().contains("for calls (<")) << "the log names the calls";
    }
}

// Which calls each end of the messaging connection takes: an end takes only calls shown here and
// hosted elsewhere; a failure and a missing link also take calls hosted here and shown elsewhere.
TEST_F(CallStateRelayingTest, MessagingConnectionEndsTakeTheCallsEachNames) {
    wire(true);
    struct Case {
        const char* name;
        int which;  // 0 ended, 1 failed, 2 could not establish link
        bool hosted, endpoint, started;
        int disconnects, reason;
    };
    const Case cases[] = {
        {"ended leaves a call hosted here shown elsewhere", 0, true, false, false, 0, -1},
        {"failed ends a call hosted here shown elsewhere plainly", 1, true, false, false, 1, DWXCallDisconnectedReasonNone},
        {"failed after connecting ends it with the reason", 1, true, false, true, 1, DWXCallDisconnectedReasonRelayEnded},
        {"no link after connecting ends it with its own reason", 2, true, false, true, 1,
         DWXCallDisconnectedReasonRelayLinkFailed},
        {"a call hosted and shown here is never taken", 1, true, true, true, 0, -1},
        {"nor is one hosted and shown elsewhere", 2, false, false, true, 0, -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = std::make_shared<PlacedCall>("TAKEN-" + std::to_string(++n), c.hosted, c.endpoint);
        std::vector<RWDCallPtr> calls{call};
        if (c.which == 0) controller->messagingConnectionEndedForCalls(calls, c.started);
        else if (c.which == 1) controller->messagingConnectionFailedForCalls(calls, c.started);
        else controller->messagingConnectionCouldNotEstablishLinkForCalls(calls, c.started);
        drain();
        EXPECT_EQ(call->disconnects, c.disconnects);
        EXPECT_EQ(call->lastReason, c.reason);
    }
}

// Relayed changes go to the messaging controller whether or not a paired device exists: it sends
// through the session of a call (a device found by caller ID has one) and copies to the paired device
// only when there is one.
TEST_F(CallStateRelayingTest, RelayOnlyChangesReachTheMessagingControllerWithoutAPairedDevice) {
    wire(true, false);
    source->incomingCall("+15550131");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto hosted = calls[0];
    struct Case {
        const char* notification;
        bool withCall;
        const char* sender;
    };
    const Case cases[] = {
        {RWDCallCenterResetCallStateNotification, false, "(LKSMessaging Host->Client) sendResetStateMessageToClient"},
        {RWDUnderlyingCallModelChangedNotification, false,
         "(LKSMessaging Host->Client) sendUpdateCallModelStateMessageToClientForCallModelState"},
        {RWDCallNeedsManualInCallSoundsChangedNotification, true,
         "(LKSMessaging Host->Client) sendNeedsManualInCallSoundsChangeMessageToClientForCall"},
        {RWDCallCenterCallInvitationSentNotification, true, "(LKSMessaging Host->Client) sendInvitationSentMessageToClientForCall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification);
        logs().clear();
        kestros::notify::NotificationCenter::defaultCenter().post(c.notification, c.withCall ? hosted.get() : nullptr);
        drain();
        EXPECT_EQ(logs().count(c.sender), 1u);
    }
}

// The telephony daemon's call actions are this device's call model: the clients get the new
// state, the call centre holds it, and with relaying on the paired device is sent it, once per
// change.
TEST_F(CallStateRelayingTest, TelephonyCallManagementChangesReachClientsAndThePairedDevice) {
    wire(true);
    auto ui = connect({DWXCapabilityAccessCalls});
    auto management = kestros::plist::Dictionary()
                          .set(kFNKCallManagementIsSwappable, true)
                          .set(kFNKCallManagementIsHoldAllowed, true)
                          .set(kFNKCallManagementIsAmbiguousCallList, true)
                          .set("kFNKCallManagementMaxSupportedCallCount", int64_t(2))
                          .freeze();
    logs().clear();
    source->setCallManagementState(management);
    drain();
    auto expected = RWDTelephonyCallDataSource::callModelStateForCallManagementState(management);
    EXPECT_EQ(controller->callController()->callModelState(), expected);
    EXPECT_EQ(DWXCallCenter::sharedInstance()->callModelState(), expected);
    EXPECT_EQ(ui->callModelState(), expected);
    EXPECT_EQ(logs().count("Handling DWXUnderlyingCallModelChangedNotification for "), 1u);
    ASSERT_EQ(peerReceived("handleUpdateCallModelStateMessageFromHost"), 1u);
    auto sent = peer.recorder->messages.back()->callModelState();
    EXPECT_TRUE(sent.swappable);
    EXPECT_TRUE(sent.holdAllowed);
    EXPECT_FALSE(sent.mergeable);
    EXPECT_EQ(sent.ambiguityState, 2);

    // The same state again is no change.
    source->setCallManagementState(management);
    drain();
    EXPECT_EQ(peerReceived("handleUpdateCallModelStateMessageFromHost"), 1u);

    // Relaying off: the clients still learn of a change, the paired device does not.
    controller->setShouldRelayToOtherDevices(false);
    drain();
    clearPeer();
    auto next = kestros::plist::Dictionary().set(kFNKCallManagementIsMergeable, true).freeze();
    source->setCallManagementState(next);
    drain();
    EXPECT_EQ(ui->callModelState(), RWDTelephonyCallDataSource::callModelStateForCallManagementState(next));
    EXPECT_EQ(peerReceived("handleUpdateCallModelStateMessageFromHost"), 0u);
}

// A state the host relayed here is shown, not relayed back: only this device's own telephony call
// model is the underlying one.
TEST_F(CallStateRelayingTest, ARelayedCallModelStateIsNotSentBack) {
    wire(true);
    auto relayed = kestros::plist::Dictionary().set("swappable", true).set("holdAllowed", false).freeze();
    logs().clear();
    controller->updateCallModelStateAndUpdateObservers(relayed);
    drain();
    EXPECT_EQ(DWXCallCenter::sharedInstance()->callModelState(), relayed);
    EXPECT_EQ(logs().count("Handling DWXUnderlyingCallModelChangedNotification for "), 0u);
    EXPECT_EQ(peerReceived("handleUpdateCallModelStateMessageFromHost"), 0u);
}

// A call management report that is no dictionary is dropped with a line.
TEST_F(CallStateRelayingTest, ACallManagementReportWithoutAStateIsDropped) {
    wire(true);
    auto before = controller->callController()->callModelState();
    FNKTelephonyCenterPost(kFNKCallManagementStateChangeNotification, nullptr, Value("swappable"));
    drain();
    EXPECT_TRUE(logs().contains("Dropping call management state change without a state"));
    EXPECT_EQ(controller->callController()->callModelState(), before);
    EXPECT_EQ(peerReceived("handleUpdateCallModelStateMessageFromHost"), 0u);
}

// The relay calling setting changed through the capabilities service reaches the controller as the
// platform's relay-calling-features notification.
TEST_F(CallStateRelayingTest, TheRelayCallingSettingOfTheCapabilitiesServiceSwitchesRelaying) {
    wire(true);
    auto settings = connectCapabilities({DWXCapabilityModifyCallCapabilities, DWXCapabilityAccessCallCapabilities});
    logs().clear();
    settings->server().call<&DWXCallCapabilitiesQPCServer::setRelayCallingEnabled>(false);
    drain();
    EXPECT_FALSE(DWXCallCapabilitiesAreRelayCallingFeaturesEnabled());
    EXPECT_TRUE(logs().contains("No relay capabilities. Disabling relay to other devices."));
    EXPECT_FALSE(controller->shouldRelayToOtherDevices());
}

// A call dialled here while a call hosted here plays on the paired client brings that call back
// through the client operation (its entry line and capability check), not around it.
TEST_F(CallStateRelayingTest, DialingHereWhileAHostedCallPlaysElsewherePullsThroughTheClientOperation) {
    wire(true);
    source->incomingCall("+15550132");
    drain();
    auto calls = controller->callController()->currentCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto away = calls[0];
    away->setEndpointOnCurrentDevice(false);
    drain();
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    DWXDialRequest request;
    request.service = 1;
    request.destinationID = "+15550133";
    logs().clear();
    ui->daemon().call<&DWXRingwardDaemonDelegate::dialWithRequest>(request.toPlist());
    drain();
    EXPECT_TRUE(logs().contains("Requesting relavo for all calls because we found a relaying call being hosted here: "));
    EXPECT_EQ(logs().count("DWXRingwardDaemonQPC - pullRelayingCallsFromClient"), 1u);
    EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendPullRelayingCallsMessageToClient"), 1u);
    EXPECT_TRUE(away->isEndpointOnCurrentDevice());
}

// The headset taking the audio asks the call centre for the pull: an in-process client call, run
// later on the main queue as the default client, which may act on calls.
TEST_F(CallStateRelayingTest, TakingTheAudioAsksForThePullAsTheInProcessClient) {
    wire(true);
    auto away = std::make_shared<PlacedCall>("TAKE-1", true, false);
    away->setExpectedEndpointOnPairedClientDevice(true);
    show({away});
    drain();
    logs().clear();
    kestros::notify::notify_post("BluetoothTakeAudioNotification");
    drain();
    EXPECT_TRUE(logs().contains("Handling BluetoothTakeAudioNotification by requesting relavo for all calls"));
    EXPECT_EQ(logs().count("DWXRingwardDaemonQPC - pullRelayingCallsFromClient"), 1u);
    EXPECT_FALSE(logs().contains("lacks capability"));
    EXPECT_EQ(logs().count("(LKSMessaging Host->Client) sendPullRelayingCallsMessageToClient"), 1u);
    EXPECT_TRUE(away->isEndpointOnCurrentDevice());
    EXPECT_FALSE(away->expectedEndpointOnPairedClientDevice()) << "the client's own pull clears the expectation";
}

// A session invitation makes a session call only when its envelope is an incoming call; any other
// envelope, or data that is no envelope, is logged and makes none.
class LKSInvitationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        fabric = kestros::lks::Fabric::create();
        aEnd = *kestros::lks::Endpoint::attach(DeviceRecord{"A-1", "A", "Phone14,2", "acct", true}, fabric);
        bEnd = *kestros::lks::Endpoint::attach(DeviceRecord{"B-1", "B", "Tabrel3,1", "acct", false}, fabric);
        aService = kestros::lks::Service::create(kRWDLKSCallServiceName, aEnd);
        b = RWDLKSCallCenter::create(kestros::lks::Service::create(kRWDLKSCallServiceName, bEnd),
                                     [this](const RWDLKSCallPtr& c) { incoming.push_back(c); });
        drain();
    }
    void TearDown() override {
        sessions.clear();
        incoming.clear();
        b.reset();
        aService.reset();
        aEnd->detach();
        bEnd->detach();
        drain();
        DeviceTest::TearDown();
    }
    void invite(const kestros::plist::Bytes& data) {
        auto session = kestros::lks::Session::create(aService, std::string(kestros::lks::kDeviceDestinationPrefix) + "B-1");
        session->sendInvitationWithData(data);
        sessions.push_back(session);
        drain();
    }
    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr aEnd, bEnd;
    kestros::lks::ServicePtr aService;
    std::shared_ptr<RWDLKSCallCenter> b;
    std::vector<kestros::lks::SessionPtr> sessions;
    std::vector<RWDLKSCallPtr> incoming;
};

TEST_F(LKSInvitationTest, OnlyAnIncomingCallEnvelopeMakesACall) {
    invite(RWDMessagingLKSMessage(RWDMessagingLKSMessageTypeConversationData).data());
    EXPECT_TRUE(incoming.empty());
    EXPECT_TRUE(logs().contains("Invite received for session "));
    EXPECT_TRUE(logs().contains("from (fromID="));
    EXPECT_TRUE(logs().contains("LKS Message received with unexpected type '"));
    logs().clear();
    invite(kestros::plist::Bytes{0xff, 0xff, 0xff});
    EXPECT_TRUE(incoming.empty());
    EXPECT_TRUE(logs().contains("Invite received for session "));
    logs().clear();
    invite(RWDMessagingLKSMessage(RWDMessagingLKSMessageTypeIncomingCall).data());
    EXPECT_EQ(incoming.size(), 1u);
    EXPECT_FALSE(logs().contains("unexpected type"));
}

}  // namespace

// Status changes and flag changes of calls hosted on this device, as the call centre announces
// them, and what the paired client device is told of them (a scripted peer writes down every
// message that reaches it).

#include <gtest/gtest.h>

#include <algorithm>

#include "Fixture.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/lks/Fabric.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/CallSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"

namespace {

using namespace rwdrelaytest;
using rwdtest::Value;

// A cellular call hosted here whose status and flags the test sets.
struct HostedCall : RWDTelephonyCall {
    HostedCall(std::string id, int status) : RWDTelephonyCall(std::move(id)), status_(status) {
        setAudioCategory("PhoneCall", std::nullopt);
    }
    int callStatusFromUnderlyingSource() const override { return status_; }
    bool shouldOverrideCallStatus() const override { return false; }
    int callRelaySupport() const override { return relaySupport_; }
    bool isVoicemail() const override { return voicemail_; }
    bool isOutgoing() const override { return outgoing_; }
    int status_;
    int relaySupport_ = 2;
    bool voicemail_ = false;
    bool outgoing_ = false;
};

class HostedStatusTest : public rwdtest::ServiceTest {
protected:
    void TearDown() override {
        if (controller) controller->setRelayMessagingController(nullptr);
        relay.reset();
        RWDLKSDeviceManager::setSharedInstanceForTests(nullptr);
        manager.reset();
        if (self) self->detach();
        tearDown(peer);
        drain();
        RWDRouteManager::resetForTests();
        DWXSystemAudioController::sharedInstance().resetForTests();
        ServiceTest::TearDown();
    }
    // This device hosts calls; the paired client device is the scripted peer.
    void wire(bool relaying = true) {
        fabric = kestros::lks::Fabric::create();
        self = *kestros::lks::Endpoint::attach(kestros::lks::DeviceRecord{"PHONE-7", "PHONE-7", "Phone14,2", "acct", true},
                                               fabric);
        manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, self));
        RWDLKSDeviceManager::setSharedInstanceForTests(manager);
        peer = makeSide(kestros::lks::DeviceRecord{"WATCH-7", "WATCH-7", "Watch6,1", "acct", true}, fabric);
        startController();
        relay = RWDRelayMessagingController::create(manager);
        relay->setDelegate(controller);
        controller->setRelayMessagingController(relay);
        DWXCallCenter::_sharedInstanceWithDaemonDelegate(controller.get());
        controller->setShouldRelayToOtherDevices(relaying);
        drain();
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
    }
    // The calls report a change, as their providers make them do: the controller registers them
    // and the call centre hears of them on the next turn.
    void show(const std::vector<RWDCallPtr>& calls) {
        kestros::dispatch::Queue::main()->async([this, calls] {
            for (const auto& c : calls) controller->propertiesChangedForCall(c);
        });
        drain();
    }
    // The kinds of message the client received, each once and sorted (a message may come over the
    // call's session and as the paired copy, in either order).
    std::vector<std::string> received() const {
        std::vector<std::string> out;
        for (const auto& c : peer.recorder->calls) out.push_back(c.first);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // The senders this device ran, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& m : logs().messages()) {
            auto at = m.find("(LKSMessaging Host->Client) ");
            if (at == std::string::npos) continue;
            auto name = m.substr(at + 28);
            out.push_back(name.substr(0, name.find(':')));
        }
        return out;
    }
    std::shared_ptr<RWDTelephonyCall> callFor(const FNKCallRef& fnk) const {
        for (const auto& c : controller->callController()->currentCalls())
            if (auto t = std::dynamic_pointer_cast<RWDTelephonyCall>(c); t && t->fnkCall() && FNKCallEqual(t->fnkCall(), fnk))
                return t;
        return nullptr;
    }
    // Changes a call on the main queue, as its provider would, and lets the change go round.
    void change(const std::shared_ptr<RWDTelephonyCall>& call, const std::function<void(RWDTelephonyCall&)>& edit) {
        kestros::dispatch::Queue::main()->async([call, edit] {
            edit(*call);
            call->propertiesChanged();
        });
        drain();
    }
    void forget() {
        peer.recorder->calls.clear();
        peer.recorder->messages.clear();
        logs().clear();
    }

    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr self;
    std::shared_ptr<RWDLKSDeviceManager> manager;
    std::shared_ptr<RWDRelayMessagingController> relay;
    Side peer;
};

struct StatusCase {
    const char* name;
    int status;
    bool endpointHere;
    bool relaying;
    std::vector<std::string> expected;
    const char* expectedLine;
};

// A cellular call that rang here (and was offered to the client) changes to each status.
TEST_F(HostedStatusTest, EachStatusOfAHostedCallTellsTheClientWhenItsChangesAreRelayed) {
    const StatusCase cases[] = {
        {"held", kFNKCallStatusHeld, true, true, {"handleUpdateRemoteCallStateMessageFromHost"}, nullptr},
        {"disconnected", kFNKCallStatusDisconnected, true, true, {"handleCallDisconnectedMessageFromHost"}, nullptr},
        // The cellular call reads the platform's disconnecting as disconnected.
        {"disconnecting is a disconnection", kFNKCallStatusDisconnecting, true, true,
         {"handleCallDisconnectedMessageFromHost"}, nullptr},
        {"held with relaying off", kFNKCallStatusHeld, true, false, {},
         "Ignoring held call status change for call <RWDTelephonyCall"},
        {"active with relaying off", kFNKCallStatusActive, true, false, {},
         "because relay calling is disabled (1) or this call doesn't support relaying call state (0)"},
        {"disconnected with relaying off but the audio on the other device", kFNKCallStatusDisconnected, false, false,
         {"handleCallDisconnectedMessageFromHost"}, nullptr},
    };
    wire();
    for (const auto& c : cases) {
        // Switching relaying back on asks the client for its calls; that is not what is looked at.
        controller->setShouldRelayToOtherDevices(true);
        drain();
        forget();
        auto fnk = source->incomingCall("+15550140");
        drain();
        auto call = callFor(fnk);
        ASSERT_TRUE(call) << c.name;
        EXPECT_EQ(received(), std::vector<std::string>{"handleIncomingCallMessageFromHost"}) << c.name;
        controller->setShouldRelayToOtherDevices(c.relaying);
        call->setEndpointOnCurrentDevice(c.endpointHere);
        drain();
        forget();
        source->setStatus(fnk, c.status);
        drain();
        EXPECT_EQ(received(), c.expected) << c.name;
        if (c.expectedLine) {
            EXPECT_TRUE(logs().contains(c.expectedLine)) << c.name;
        }
        source->remoteHangUp(fnk);
        drain();
        forget();
    }
}

TEST_F(HostedStatusTest, ARingingCallIsOfferedOnceAndAsUnanswerableBesideACallHere) {
    wire();
    auto first = source->incomingCall("+15550141");
    drain();
    ASSERT_EQ(received(), std::vector<std::string>{"handleIncomingCallMessageFromHost"});
    EXPECT_FALSE(peer.recorder->messages[0]->cannotBeAnswered());

    // It rings again while still handled: not offered a second time.
    forget();
    source->setStatus(first, kFNKCallStatusHeld);
    drain();
    source->setStatus(first, kFNKCallStatusIncoming);
    drain();
    EXPECT_TRUE(logs().contains("Not handling new call because the call was already handled: <RWDTelephonyCall"));
    EXPECT_EQ(received(), std::vector<std::string>{"handleUpdateRemoteCallStateMessageFromHost"});

    // A second call rings while the first is in progress here.
    source->setStatus(first, kFNKCallStatusActive);
    drain();
    forget();
    source->incomingCall("+15550142");
    drain();
    ASSERT_EQ(received(), std::vector<std::string>{"handleIncomingCallMessageFromHost"});
    EXPECT_TRUE(peer.recorder->messages.back()->cannotBeAnswered());
    EXPECT_TRUE(logs().contains("Non-ringing call found on device: <RWDTelephonyCall"));
}

TEST_F(HostedStatusTest, ARingingCallIsNotOfferedBesideAVehicleRoute) {
    ASSERT_TRUE(kestros::prefs::setAppValue("disableHostingTelephonyCallSupport", Value(true),
                                            DWXBundleIdentifierDialwickFramework));
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        "PhoneCall", std::nullopt,
        std::vector<Value>{Value::dictionary({{"UniqueIdentifier", Value("car")},
                                              {"RouteType", Value("CarAudio")},
                                              {"IsPreferred", Value(true)},
                                              {"PreferredRouteIsActive", Value(true)},
                                              {"BluetoothEndpointType", Value(2)}})});
    wire();
    RWDRouteManager::sharedInstance();
    drain();
    forget();
    source->incomingCall("+15550143");
    drain();
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(logs().contains(
        "because relay calling is disabled (0) or this call doesn't support relaying call state (0) or a vehicle route is "
        "available (1)"));
}

TEST_F(HostedStatusTest, ARingingCallWithRelayingOffIsOnlyLogged) {
    wire(false);
    source->incomingCall("+15550144");
    drain();
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(logs().contains(
        "because relay calling is disabled (1) or this call doesn't support relaying call state (0) or a vehicle route is "
        "available (0)"));
}

TEST_F(HostedStatusTest, AtStartUpAnActiveHostedCallIsHandledAndForgottenAgainAtOnce) {
    wire();
    // First seen active (it was answered before anything here looked at it).
    auto fnk = source->incomingCall("+15550145");
    source->setStatus(fnk, kFNKCallStatusActive);
    drain();
    // As at start-up: the call is new to the handling.
    kestros::dispatch::Queue::main()->async([this] {
        controller->handleAllNewCalls();
        controller->handleAllNewCalls();
    });
    forget();
    drain();
    EXPECT_EQ(logs().count("Not handling new hosted call because it is neither ringing nor sending: <RWDTelephonyCall"), 2u)
        << "forgotten after the first, so handled again by the second";
    EXPECT_FALSE(logs().contains("already handled"));
    EXPECT_TRUE(received().empty());
}

TEST_F(HostedStatusTest, AHostedVoicemailCallThatEndsPostsTheVoicemailNotificationEvenWhenNothingIsRelayed) {
    wire(false);
    int posted = 0;
    int token = -1;
    kestros::notify::notify_register_dispatch(RWDVoicemailCallEndedNotification, &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++posted; });
    auto call = std::make_shared<HostedCall>("VM1", DWXCallStatusActive);
    call->voicemail_ = true;
    show({call});
    call->status_ = DWXCallStatusDisconnected;
    show({call});
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(logs().contains("Sending voicemail call ended notification com.quillon.dialwick.ringwarddaemon.voicemailcallended"));
    EXPECT_TRUE(logs().contains("Ignoring disconnected call status change for call"));
    kestros::notify::notify_cancel(token);
}

struct FlagCase {
    const char* name;
    std::function<void(RWDTelephonyCall&)> change;
    std::vector<std::string> expected;
};

// The call centre announces flag changes of a call; while relaying, the client hears of them.
TEST_F(HostedStatusTest, FlagChangesOfAHostedCallReachTheClient) {
    const FlagCase cases[] = {
        // A cellular call reads it from its handle.
        {"needs manual in-call sounds",
         [](RWDTelephonyCall& c) {
             auto f = c.fnkCall()->fields();
             f.shouldPlayAudioTone = true;
             c.fnkCall()->update(f);
         },
         {"handleNeedsManualInCallSoundsChangeMessageFromHost"}},
        {"invitation sent", [](RWDTelephonyCall& c) { c.setHasSentInvitation(true); }, {"handleInvitationSentMessageFromHost"}},
        {"hold music ends", [](RWDTelephonyCall& c) { c.setWantsHoldMusic(false); }, {"handleResetWantsHoldMusicFromHost"}},
    };
    wire();
    for (const auto& c : cases) {
        auto fnk = source->incomingCall("+15550146");
        drain();
        auto call = callFor(fnk);
        ASSERT_TRUE(call) << c.name;
        change(call, [](RWDTelephonyCall& t) { t.setWantsHoldMusic(true); });
        forget();
        change(call, c.change);
        EXPECT_EQ(received(), c.expected) << c.name;
        source->remoteHangUp(fnk);
        drain();
    }
}

TEST_F(HostedStatusTest, AnIncomingCallAnsweredHereConnectsAndIsAnsweredElsewhereForTheClient) {
    wire();
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    auto fnk = source->incomingCall("+15550147");
    drain();
    forget();
    ui->daemon().call<&DWXRingwardDaemonDelegate::answerCallWithUniqueProxyIdentifier>(FNKCallCopyUniqueStringID(fnk),
                                                                                        std::string("speaker"));
    drain();
    EXPECT_EQ(sent(), (std::vector<std::string>{"sendUpdateRemoteCallStateMessageToClient",
                                                "sendCallStartedConnectingMessageToClientForCall",
                                                "sendCallAnsweredElsewhereMessageToClientForCall",
                                                "sendCallConnectedMessageToClientForCall"}));
    EXPECT_EQ(received(), (std::vector<std::string>{"handleCallAnsweredElsewhereMessageFromHost",
                                                    "handleCallConnectedMessageFromHost",
                                                    "handleCallStartedConnectingMessageFromHost",
                                                    "handleUpdateRemoteCallStateMessageFromHost"}));
}

TEST_F(HostedStatusTest, AnOutgoingCallThatConnectsIsNeverAnsweredElsewhere) {
    wire();
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    DWXDialRequest request;
    request.service = 1;
    request.destinationID = "+15550148";
    forget();
    ui->daemon().call<&DWXRingwardDaemonDelegate::dialWithRequest>(request.toPlist());
    drain();
    EXPECT_EQ(received(), std::vector<std::string>{"handleCallDialedMessageFromHost"});
    auto calls = FNKCurrentCallSource()->copyCurrentCalls(false);
    ASSERT_EQ(calls.size(), 1u);
    forget();
    source->remoteAnswer(calls[0]);
    drain();
    EXPECT_EQ(sent(), (std::vector<std::string>{"sendUpdateRemoteCallStateMessageToClient",
                                                "sendCallStartedConnectingMessageToClientForCall",
                                                "sendCallConnectedMessageToClientForCall"}));
}

// A call answered here while another call hosted here plays on the client: the other call comes
// home the way the client action brings it, to stay here.
TEST_F(HostedStatusTest, AnsweringHerePullsTheCallsPlayingOnTheClientHomeToStay) {
    wire();
    auto ui = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    auto first = source->incomingCall("+15550149");
    source->setStatus(first, kFNKCallStatusActive);
    drain();
    auto away = callFor(first);
    ASSERT_TRUE(away);
    kestros::dispatch::Queue::main()->async([away] {
        away->setEndpointOnCurrentDevice(false);
        away->setExpectedEndpointOnPairedClientDevice(true);
        away->propertiesChanged();
    });
    drain();
    auto second = source->incomingCall("+15550150");
    drain();
    forget();
    ui->daemon().call<&DWXRingwardDaemonDelegate::answerCallWithUniqueProxyIdentifier>(FNKCallCopyUniqueStringID(second),
                                                                                        std::string("speaker"));
    drain();
    EXPECT_TRUE(logs().contains("Requesting relavo for all calls because we found a relaying call being hosted here: "
                                "<RWDTelephonyCall"));
    EXPECT_TRUE(logs().contains("DWXRingwardDaemonQPC - pullRelayingCallsFromClient"));
    EXPECT_TRUE(away->isEndpointOnCurrentDevice());
    EXPECT_FALSE(away->expectedEndpointOnPairedClientDevice());
    auto senders = sent();
    EXPECT_NE(std::find(senders.begin(), senders.end(), "sendPullRelayingCallsMessageToClient"), senders.end());
}

struct PushRelayingCase {
    const char* name;
    std::vector<std::string> capabilities;
    bool sent;
};

// A device showing relayed calls asks their host to move the audio to one of its sources.
TEST_F(HostedStatusTest, ClientsPushRelayedCallsToTheHostWithTheirSourceOnlyWithModifyCalls) {
    const PushRelayingCase cases[] = {
        {"allowed", {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, true},
        {"refused", {DWXCapabilityAccessCalls}, false},
    };
    wire();
    for (const auto& c : cases) {
        auto client = connect(c.capabilities, "pushclient");
        forget();
        client->daemon().call<&DWXRingwardDaemonDelegate::pushRelayingCallsToHostWithSourceIdentifier>(
            std::string("speaker-3"));
        drain();
        EXPECT_TRUE(logs().contains("DWXRingwardDaemonQPC - pushRelayingCallsToHostWithSourceIdentifier:")) << c.name;
        EXPECT_EQ(logs().contains(
                      "(LKSMessaging Client->Host) sendPushRelayingCallsMessageToHostForSourceIdentifier: speaker-3"),
                  c.sent)
            << c.name;
        EXPECT_EQ(logs().contains("Entitlement check: In -[RWDCallStateController "
                                  "pushRelayingCallsToHostWithSourceIdentifier:]"),
                  !c.sent)
            << c.name;
    }
}

// The call model state that the host relays to this device reaches the clients here but is not
// told back to the host; only the platform's own call model change goes out.
TEST_F(HostedStatusTest, TheHostsCallModelStateIsNeverToldBackOnlyTheDevicesOwnChange) {
    wire();
    auto state = Value::dictionary({{"swappable", Value(true)}, {"holdAllowed", Value(true)}});
    kestros::dispatch::Queue::main()->async([this, state] { controller->updateCallModelStateAndUpdateObservers(state); });
    drain();
    EXPECT_EQ(DWXCallCenter::sharedInstance()->callModelState(), state);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(received().empty());

    kestros::dispatch::Queue::main()->async([] {
        kestros::notify::NotificationCenter::defaultCenter().post(RWDUnderlyingCallModelChangedNotification);
    });
    drain();
    EXPECT_EQ(sent(), std::vector<std::string>{"sendUpdateCallModelStateMessageToClientForCallModelState"});
    EXPECT_TRUE(logs().contains("Handling DWXUnderlyingCallModelChangedNotification for "));
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "Fixture.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/PeerCodeIdentity.h"
#include "kestros/root/Root.h"
#include "ringwardd/DWXRingwardDaemon/RWDDirtyCallManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

namespace {

using rwdtest::Value;
using P = DWXRingwardDaemonDelegate;

class CallStateControllerTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
    static std::vector<int> statuses(const std::vector<DWXCallServicesConnection::Update>& updates) {
        std::vector<int> out;
        for (const auto& u : updates) out.push_back(u.disconnected ? u.disconnected->status : u.calls.empty() ? -1 : u.calls[0].status);
        return out;
    }
};

TEST_F(CallStateControllerTest, ClientSeesACellularCallRingAnswerAndEndInOrder) {
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    auto fnk = source->incomingCall("+15550100");
    drain();
    ASSERT_EQ(client->currentCalls().size(), 1u);
    auto ringing = client->currentCalls()[0];
    EXPECT_EQ(ringing.status, DWXCallStatusRinging);
    EXPECT_EQ(ringing.service, 1);
    EXPECT_FALSE(ringing.outgoing);

    client->daemon().call<&P::answerCallWithUniqueProxyIdentifier>(ringing.uniqueProxyIdentifier, std::string("speaker"));
    drain();
    ASSERT_FALSE(client->currentCalls().empty());
    EXPECT_EQ(client->currentCalls()[0].status, DWXCallStatusActive);
    EXPECT_TRUE(client->currentCalls()[0].connected);

    client->daemon().call<&P::disconnectCallWithUniqueProxyIdentifier>(ringing.uniqueProxyIdentifier);
    drain();
    auto updates = client->updates();
    ASSERT_FALSE(updates.empty());
    ASSERT_TRUE(updates.back().disconnected.has_value());
    EXPECT_EQ(updates.back().disconnected->uniqueProxyIdentifier, ringing.uniqueProxyIdentifier);
    EXPECT_TRUE(updates.back().calls.empty());
    // Ringing, active, disconnected: each status once per turn, in order.
    EXPECT_EQ(statuses(updates), (std::vector<int>{DWXCallStatusRinging, DWXCallStatusActive, DWXCallStatusDisconnected}));
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].what, "answer");
    EXPECT_EQ(actions[0].argument, "speaker");
    EXPECT_EQ(actions[1].what, "disconnect");
    // The in-process client is told of the same call with the real objects.
    EXPECT_TRUE(DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls().empty());
}

TEST_F(CallStateControllerTest, ClientWithoutAccessCallsIsToldNothingAndReadsNone) {
    auto blind = connect({DWXCapabilityModifyCalls}, "blindclient");
    Value calls = Value(1), state = Value(1);
    blind->daemon().call<&P::requestInitialState>([&](Value c, Value s) {
        calls = c;
        state = s;
    });
    source->incomingCall("5550101");
    drain();
    EXPECT_TRUE(calls.isNull());
    EXPECT_TRUE(state.isNull());
    EXPECT_TRUE(blind->updates().empty());
}

TEST_F(CallStateControllerTest, ActionWithoutModifyCallsIsRefusedWithTheEntitlementLine) {
    auto reader = connect({DWXCapabilityAccessCalls}, "readerclient");
    source->incomingCall("5550102");
    drain();
    ASSERT_EQ(reader->currentCalls().size(), 1u);
    reader->daemon().call<&P::answerCallWithUniqueProxyIdentifier>(reader->currentCalls()[0].uniqueProxyIdentifier,
                                                                   std::string("speaker"));
    drain();
    EXPECT_TRUE(source->actions().empty());
    EXPECT_TRUE(logs().contains(
        "Entitlement check: In -[RWDCallStateController answerCallWithUniqueProxyIdentifier:withSourceIdentifier:], "
        "client <RWDQPCClient:"));
    EXPECT_TRUE(logs().contains("lacks capability 'modify-calls'"));
}

TEST_F(CallStateControllerTest, RefusedDialWithReplyAnswersAtOnceWithNoCallAndDialsNothing) {
    auto reader = connect({DWXCapabilityAccessCalls}, "readerclient");
    DWXDialRequest request;
    request.service = 1;
    request.destinationID = "5550103";
    bool replied = false;
    Value call = Value(1);
    reader->daemon().call<&P::dialWithRequestReply>(request.toPlist(), [&](Value c, Value calls) {
        replied = true;
        call = c;
        EXPECT_TRUE(calls.isArray());
    });
    drain();
    EXPECT_TRUE(replied);
    EXPECT_TRUE(call.isNull());
    EXPECT_TRUE(source->actions().empty());
}

struct DialCase {
    const char* name;
    int service;
    const char* destination;
    bool failDial;
    bool expectCall;
    int expectStatus;
    int expectReason;
    const char* expectLog;
};

TEST_F(CallStateControllerTest, DialRequestsMakeTheCallTheirServiceAndResultAsk) {
    const DialCase cases[] = {
        {"cellular dial is sending", 1, "5550104", false, true, DWXCallStatusSending, 0, "Dialed call: <RWDTelephonyCall"},
        {"no handle fails the dial", 1, "5550105", true, true, DWXCallStatusDisconnected, DWXCallDisconnectedReasonDialFailed,
         "setting DWXCallDisconnectedReasonDialFailed since DWXIsMMIOrUSSDNumber is NO"},
        {"a code without a handle is an MMI", 1, "*#06#", true, true, DWXCallStatusDisconnected,
         DWXCallDisconnectedReasonLooksLikeMMI, "DWXCallDisconnectedReasonMMIOrUSSDLikely since DWXIsMMIOrUSSDNumber is YES"},
        {"service 0 is unsupported", 0, "5550106", false, false, 0, 0, "Asked to create outgoing call for unsupported service (0)"},
        {"service 7 is silently nothing", 7, "5550107", false, false, 0, 0, "performDialCall: nil call returned"},
    };
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    for (const auto& c : cases) {
        logs().clear();
        if (c.failDial) source->failNextDial();
        DWXDialRequest request;
        request.service = c.service;
        request.destinationID = c.destination;
        std::optional<DWXProxyCall> dialled;
        bool replied = false;
        client->daemon().call<&P::dialWithRequestReply>(request.toPlist(), [&](Value call, Value) {
            replied = true;
            if (auto p = DWXProxyCall::fromPlist(call)) dialled = *p;
        });
        drain();
        EXPECT_TRUE(replied) << c.name;
        EXPECT_EQ(dialled.has_value(), c.expectCall) << c.name;
        if (dialled) {
            EXPECT_EQ(dialled->status, c.expectStatus) << c.name;
            EXPECT_EQ(dialled->disconnectedReason, c.expectReason) << c.name;
            EXPECT_TRUE(dialled->outgoing) << c.name;
            EXPECT_EQ(dialled->uniqueProxyIdentifier, request.uniqueProxyIdentifier.empty() ? dialled->uniqueProxyIdentifier
                                                                                               : request.uniqueProxyIdentifier);
        }
        EXPECT_TRUE(logs().contains(c.expectLog)) << c.name;
    }
    // Service 0 logs its line; service 7 has none of its own.
    EXPECT_FALSE(logs().contains("unsupported service (7)"));
}

TEST_F(CallStateControllerTest, ManyChangesInOneTurnReachEachClientOnce) {
    auto a = connect({DWXCapabilityAccessCalls});
    auto b = connect({DWXCapabilityAccessCalls}, "otherclient");
    source->incomingCall("5550108");
    drain();
    size_t before = a->updates().size();
    auto call = controller->callController()->currentCalls().at(0);
    // Calls change on the main queue.
    kestros::dispatch::Queue::main()->async([call] {
        call->setWantsHoldMusic(true);
        call->setShouldSuppressRingtone(true);
        call->setSoundRegion(2);
    });
    drain();
    EXPECT_EQ(a->updates().size(), before + 1);
    EXPECT_EQ(b->updates().size(), before + 1);
    EXPECT_EQ(a->updates().back().calls.at(0).soundRegion, 2);
}

TEST_F(CallStateControllerTest, RemoteClientsGetProxiesOfTheCallsTheInProcessClientHolds) {
    auto client = connect({DWXCapabilityAccessCalls});
    source->incomingCall("5550109");
    drain();
    auto real = DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls();
    ASSERT_EQ(real.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<RWDTelephonyCall>(real[0]), nullptr);
    ASSERT_EQ(client->currentCalls().size(), 1u);
    EXPECT_EQ(client->currentCalls()[0].uniqueProxyIdentifier, real[0]->uniqueProxyIdentifier());
}

TEST_F(CallStateControllerTest, InterruptedClientLeavesTheClientList) {
    auto client = connect({DWXCapabilityAccessCalls});
    EXPECT_EQ(controller->clientManager()->clients().size(), 2u);  // and the in-process client
    client->invalidate();
    drain();
    EXPECT_EQ(controller->clientManager()->clients().size(), 1u);
    EXPECT_TRUE(logs().contains("QPC connection invalidated from client"));
}

TEST_F(CallStateControllerTest, FrequencyNotificationsGoOnlyToClientsThatAskedForThem) {
    struct Counter : DWXCallServicesClient {
        int local = 0, remote = 0;
        void handleCurrentCallsChanged(Value) override {}
        void handleCurrentCallsChangedCallDisconnected(Value, Value) override {}
        void handleCallModelStateChanged(Value) override {}
        void handleLocalFrequencyChanged(double, std::vector<std::string>) override { ++local; }
        void handleRemoteFrequencyChanged(double, std::vector<std::string>) override { ++remote; }
        void handleCallControlFailureWithUserInfo(Value) override {}
        void handleNotificationName(std::string, std::string, Value) override {}
        void handleConversationReceivedData(kestros::plist::Bytes, std::string) override {}
    };
    auto make = [&](bool wants) {
        kestros::qpc::testing::setNextClientIdentity(rwdtest::identityWith({DWXCapabilityAccessCalls}, "freqclient"));
        auto counter = std::make_shared<Counter>();
        auto c = kestros::qpc::ObjectConnection::toService(DWXCallStateControllerServiceName);
        c->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
        c->setExportedInterface(callServicesClientQPCInterface());
        c->setExportedObject<DWXCallServicesClient>(counter);
        c->resume();
        if (wants)
            c->remoteObjectProxy<P>().call<&P::setClientCapabilities>(
                Value::dictionary({{DWXClientCapabilitiesWantsFrequencyChangeNotifications, Value(true)}}));
        drain();
        return std::make_pair(c, counter);
    };
    auto [wantsConnection, wants] = make(true);
    auto [silentConnection, silent] = make(false);
    controller->updateClientsWithLocalFrequency(440.0, {});
    controller->updateClientsWithRemoteFrequency(220.0, {});
    drain();
    EXPECT_EQ(wants->local, 1);
    EXPECT_EQ(wants->remote, 1);
    // The stored record is logged as it came.
    auto lines = logs().messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& m) {
        return m.find("asked to set client capabilities to") != std::string::npos &&
               m.find("wantsFrequencyChangeNotifications") != std::string::npos;
    }));
    EXPECT_EQ(silent->local + silent->remote, 0);
    wantsConnection->invalidate();
    silentConnection->invalidate();
    drain();
}

TEST_F(CallStateControllerTest, EqualCallModelStateSendsNothing) {
    auto client = connect({DWXCapabilityAccessCalls});
    controller->updateCallModelStateAndUpdateObservers(DWXCallModelStateWithAllPropertiesAllowed());
    drain();
    EXPECT_TRUE(logs().contains("Not updating proxy call model state."));
    Value changed = Value::dictionary({{"swappable", Value(false)}});
    controller->updateCallModelStateAndUpdateObservers(changed);
    drain();
    EXPECT_EQ(controller->callController()->callModelState(), changed);
}

TEST_F(CallStateControllerTest, LaunchForNewCallRepliesAtOnceWithoutCalls) {
    auto client = connect({});
    bool replied = false;
    client->daemon().call<&P::launchForNewCall>([&] { replied = true; });
    drain();
    EXPECT_TRUE(replied);
}

TEST_F(CallStateControllerTest, BadRecordsFromClientsAreDroppedWithALine) {
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    client->daemon().call<&P::updateCallWithProxy>(Value::dictionary({{"status", Value("no")}}));
    client->daemon().call<&P::dialWithRequest>(Value::dictionary({{"service", Value("1")}}));
    drain();
    EXPECT_TRUE(logs().contains("field \"status\" has the wrong type"));
    EXPECT_TRUE(logs().contains("field \"service\" has the wrong type"));
    EXPECT_TRUE(source->actions().empty());
}

// ---- the dirty pool ----------------------------------------------------------------------------

struct PoolDelegate : RWDDirtyCallManagerDelegate {
    std::vector<std::string> seen;
    std::function<void(RWDDirtyCallManager&, const RWDCallPtr&)> also;
    void dirtyCallManagerProcessCall(RWDDirtyCallManager& m, const RWDCallPtr& call) override {
        seen.push_back(call->uniqueProxyIdentifier());
        if (also) also(m, call);
    }
};

class DirtyCallManagerTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<RWDDirtyCallManager> pool = std::make_shared<RWDDirtyCallManager>();
    std::shared_ptr<PoolDelegate> delegate = std::make_shared<PoolDelegate>();
    void SetUp() override {
        DeviceTest::SetUp();
        pool->setDelegate(delegate);
    }
    void addOnMain(const RWDCallPtr& c) {
        kestros::dispatch::Queue::main()->async([this, c] { pool->addCall(c); });
    }
};

TEST_F(DirtyCallManagerTest, ACallAddedThriceBeforeTheDrainIsHandedOutOnce) {
    auto a = std::make_shared<RWDCall>("A");
    for (int i = 0; i < 3; ++i) addOnMain(a);
    drain();
    EXPECT_EQ(delegate->seen, (std::vector<std::string>{"A"}));
    EXPECT_EQ(logs().count("Adding call"), 1u);
    EXPECT_EQ(logs().count("Asked to dispatch drain the pool"), 1u);
}

TEST_F(DirtyCallManagerTest, CallsAreHandedOutInTheOrderTheyBecameDirty) {
    addOnMain(std::make_shared<RWDCall>("B"));
    addOnMain(std::make_shared<RWDCall>("A"));
    drain();
    EXPECT_EQ(delegate->seen, (std::vector<std::string>{"B", "A"}));
}

TEST_F(DirtyCallManagerTest, ACallAddedDuringTheDrainStartsASecondDrain) {
    auto a = std::make_shared<RWDCall>("A");
    delegate->also = [once = true](RWDDirtyCallManager& m, const RWDCallPtr& c) mutable {
        if (once) m.addCall(c);
        once = false;
    };
    addOnMain(a);
    drain();
    EXPECT_EQ(delegate->seen, (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(logs().count("Asked to dispatch drain the pool"), 2u);
}

TEST_F(DirtyCallManagerTest, AddingOffTheMainQueueIsAnAssertionAndAddsNothing) {
    auto q = kestros::dispatch::Queue::createSerial("test.other");
    q->async([this] { pool->addCall(std::make_shared<RWDCall>("A")); });
    drain();
    EXPECT_TRUE(logs().contains("** DWXAssertion failure: -[RWDDirtyCallManager addCall:] must be called from the main thread"));
    EXPECT_TRUE(delegate->seen.empty());
}

TEST_F(DirtyCallManagerTest, DrainOfAnEmptyPoolOnlyLogs) {
    kestros::dispatch::Queue::main()->async([this] { pool->drain(); });
    drain();
    EXPECT_TRUE(logs().contains("Draining pool with dirty calls: ()"));
    EXPECT_TRUE(delegate->seen.empty());
}

}  // namespace

namespace {

class RelayingTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
};

struct Counting : RWDCall {
    using RWDCall::RWDCall;
    int disconnects = 0;
    int lastReason = -1;
    void disconnectWithReason(int reason) override {
        ++disconnects;
        lastReason = reason;
        RWDCall::disconnectWithReason(reason);
    }
};

TEST_F(RelayingTest, SwitchingRelayingOffDisconnectsCallsRelayedElsewhereWithReasonEight) {
    auto elsewhere = std::make_shared<Counting>("E1");
    elsewhere->setEndpointOnCurrentDevice(false);
    auto here = std::make_shared<Counting>("H1");
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({elsewhere, here}, nullptr);
    controller->setShouldRelayToOtherDevices(true);
    controller->setShouldRelayToOtherDevices(true);  // no change: nothing
    controller->setShouldRelayToOtherDevices(false);
    EXPECT_EQ(elsewhere->disconnects, 1);
    EXPECT_EQ(elsewhere->lastReason, DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(here->disconnects, 0);
    EXPECT_TRUE(logs().contains("Disconnecting call being relayed elsewhere because relay calling is no longer enabled"));
}

TEST_F(RelayingTest, BluetoothTakeAudioPullsCallsOnlyWhileRelaying) {
    auto elsewhere = std::make_shared<Counting>("E2");
    elsewhere->setEndpointOnCurrentDevice(false);
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({elsewhere}, nullptr);
    controller->setShouldRelayToOtherDevices(false);
    kestros::notify::notify_post("BluetoothTakeAudioNotification");
    drain();
    EXPECT_FALSE(elsewhere->isEndpointOnCurrentDevice());
    controller->setShouldRelayToOtherDevices(true);
    kestros::notify::notify_post("BluetoothTakeAudioNotification");
    drain();
    EXPECT_TRUE(elsewhere->isEndpointOnCurrentDevice());
    EXPECT_TRUE(logs().contains("Handling BluetoothTakeAudioNotification by requesting relavo for all calls"));
}

TEST_F(RelayingTest, MessagingConnectionEndsDisconnectTheCallsTheyConcern) {
    auto shownHere = std::make_shared<Counting>("M1");  // hosted on the paired device, shown here
    shownHere->setHostedOnCurrentDevice(false);
    auto local = std::make_shared<Counting>("M2");      // hosted and shown here
    auto outgoing = std::make_shared<Counting>("M3");
    outgoing->setHostedOnCurrentDevice(false);
    outgoing->setOutgoing(true);
    controller->messagingConnectionEndedForCalls({shownHere, local}, true);
    EXPECT_EQ(shownHere->lastReason, DWXCallDisconnectedReasonRelayEnded);
    EXPECT_EQ(local->disconnects, 0);
    controller->messagingConnectionCouldNotEstablishLinkForCalls({outgoing}, false);
    EXPECT_EQ(outgoing->lastReason, DWXCallDisconnectedReasonRelayLinkFailed);
    controller->performPushHostedCallsToPairedClientDevice();
    EXPECT_TRUE(logs().contains("Ignoring request to performPushHostedCallsToPairedClientDevice because no paired device exists"));
}

}  // namespace

namespace {

class HandOverAndRelayingActionsTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
};

struct HandOverCase {
    const char* name;
    Value info;
    bool callElsewhere;
    const char* expectedLine;
    const char* unexpectedLine;
};

// A hand-over that this device cannot take answers no call, with a line saying why where one is due.
TEST_F(HandOverAndRelayingActionsTest, HandOverOfAnUnsupportedOrRelayedCallAnswersNoCall) {
    const HandOverCase cases[] = {
        {"no service reads as 0", Value::dictionary({}), false, "Requesting relavo for unsupported service type 0. Ignoring.",
         nullptr},
        {"internet audio", Value::dictionary({{"DWXCallTrailmarkServiceKey", Value(2)}}), false,
         "Requesting relavo for unsupported service type 2. Ignoring.", nullptr},
        {"an unknown service has no line", Value::dictionary({{"DWXCallTrailmarkServiceKey", Value(7)}}), false, nullptr,
         "unsupported service type 7"},
        {"cellular while a call is relayed from another device", Value::dictionary({{"DWXCallTrailmarkServiceKey", Value(1)}}),
         true, "the in-call user interface will request the hand-over", "assuming telephony call"},
        {"cellular without call info", Value::dictionary({{"DWXCallTrailmarkServiceKey", Value(1)}}), false,
         "There are no calls with endpoints elsewhere -- assuming telephony call", nullptr},
    };
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    for (const auto& c : cases) {
        logs().clear();
        auto elsewhere = std::make_shared<RWDCall>("ELSEWHERE");
        elsewhere->setEndpointOnCurrentDevice(false);
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(
            c.callElsewhere ? std::vector<DWXCallPtr>{elsewhere} : std::vector<DWXCallPtr>{}, nullptr);
        bool replied = false;
        Value call = Value(1);
        client->daemon().call<&P::pullDrumvelCallFromClientUsingInfo>(c.info, [&](Value v, Value calls) {
            replied = true;
            call = v;
            EXPECT_TRUE(calls.isArray());
        });
        drain();
        EXPECT_TRUE(replied) << c.name;
        EXPECT_TRUE(call.isNull()) << c.name;
        if (c.expectedLine) {
            EXPECT_TRUE(logs().contains(c.expectedLine)) << c.name;
        }
        if (c.unexpectedLine) {
            EXPECT_FALSE(logs().contains(c.unexpectedLine)) << c.name;
        }
        EXPECT_TRUE(source->actions().empty()) << c.name;
    }
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
}

TEST_F(HandOverAndRelayingActionsTest, RefusedHandOverRepliesAtOnceWithNoCall) {
    auto reader = connect({DWXCapabilityAccessCalls}, "readerclient");
    bool replied = false;
    reader->daemon().call<&P::pullDrumvelCallFromClientUsingInfo>(
        Value::dictionary({{"DWXCallTrailmarkServiceKey", Value(1)}}), [&](Value call, Value) {
            replied = true;
            EXPECT_TRUE(call.isNull());
        });
    drain();
    EXPECT_TRUE(replied);
    EXPECT_FALSE(logs().contains("Requesting relavo with service"));
    EXPECT_TRUE(logs().contains("-[RWDCallStateController pullDrumvelCallFromClientUsingInfo:reply:]"));
}

TEST_F(HandOverAndRelayingActionsTest, RelayingActionsFromClientsRunWithTheirCapability) {
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    auto reader = connect({DWXCapabilityAccessCalls}, "readerclient");
    reader->daemon().call<&P::pullHostedCallsFromPairedHostDevice>();
    drain();
    EXPECT_FALSE(logs().contains("Ignoring request to performPullHostedCallsFromPairedHostDevice"));
    EXPECT_TRUE(logs().contains("-[RWDCallStateController pullHostedCallsFromPairedHostDevice]"));
    client->daemon().call<&P::pullHostedCallsFromPairedHostDevice>();
    client->daemon().call<&P::pushHostedCallsToPairedClientDevice>();
    drain();
    EXPECT_TRUE(logs().contains("Ignoring request to performPullHostedCallsFromPairedHostDevice because no paired device exists"));
    EXPECT_TRUE(logs().contains("Ignoring request to performPushHostedCallsToPairedClientDevice because no paired device exists"));

    // Pulling the relayed calls brings the audio of a call hosted here back here.
    auto hosted = std::make_shared<RWDCall>("PULL-1");
    hosted->setEndpointOnCurrentDevice(false);
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({hosted}, nullptr);
    reader->daemon().call<&P::pullRelayingCallsFromClient>();
    drain();
    EXPECT_FALSE(hosted->isEndpointOnCurrentDevice());
    client->daemon().call<&P::pullRelayingCallsFromClient>();
    drain();
    EXPECT_TRUE(hosted->isEndpointOnCurrentDevice());
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
}

TEST_F(HandOverAndRelayingActionsTest, AFilteredVideoCallIsAnnouncedForTheCallHistory) {
    auto client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    std::vector<std::string> filtered;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDCallFilteredNotification, nullptr, [&](const kestros::notify::Notification& n) {
            filtered.push_back(n.userInfo.getString("uniqueProxyIdentifier").value_or("?"));
        });
    DWXProxyCall proxy;
    proxy.uniqueProxyIdentifier = "VIDEO-1";
    proxy.service = 3;
    client->daemon().call<&P::videoProxyCallFiltered>(proxy.toPlist());
    drain();
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(filtered, std::vector<std::string>{"VIDEO-1"});
}

TEST_F(HandOverAndRelayingActionsTest, TrackedRelayedCallsGetTheRelayCallDelegate) {
    struct NoDelegate : RWDRelayCallDelegate {
        void relayCallDidDial(const RWDRelayCallPtr&) override {}
        void relayCallDidAnswer(const RWDRelayCallPtr&) override {}
        void relayCallDidDisconnect(const RWDRelayCallPtr&) override {}
        void relayCallDidHold(const RWDRelayCallPtr&) override {}
        void relayCallDidUnhold(const RWDRelayCallPtr&) override {}
        void relayCallDidConference(const RWDRelayCallPtr&) override {}
        void relayCallDidUnconference(const RWDRelayCallPtr&) override {}
        void relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr&) override {}
        void relayCallDidPlayDTMFToneForKey(const RWDRelayCallPtr&, uint8_t) override {}
        void relayCallDidSendHardPauseDigits(const RWDRelayCallPtr&) override {}
        void relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(const RWDRelayCallPtr&) override {}
        void relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(const RWDRelayCallPtr&) override {}
        void relayCallConferenceDidStartSuccessfullyForPulledCall(const RWDRelayCallPtr&) override {}
        void relayCallConferenceFailedToStart(const RWDRelayCallPtr&) override {}
        void relayCallConferenceDidStop(const RWDRelayCallPtr&, bool, const std::optional<std::string>&) override {}
    };
    auto delegate = std::make_shared<NoDelegate>();
    controller->setRelayCallDelegate(delegate);
    auto call = RWDRelayCall::withUniqueProxyIdentifier("RELAYED-1");
    call->setHostedOnCurrentDevice(false);
    call->setCallStatus(DWXCallStatusRinging);
    kestros::dispatch::Queue::main()->async([this, call] { controller->callController()->registerCall(call); });
    drain();
    EXPECT_EQ(call->relayDelegate(), delegate);
    EXPECT_EQ(call->delegate().get(), controller.get());
    kestros::dispatch::Queue::main()->async([this, call] {
        call->setLocallyDisconnectedWithReasonIfNone(0);
        controller->callController()->registerCall(call);
    });
    drain();
}

}  // namespace

namespace {

class ConversationDataTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
};

TEST_F(ConversationDataTest, ConversationDataGoesToTheClientsOfItsBundleThatMayReadCalls) {
    struct Receiver : DWXCallServicesClient {
        std::vector<std::string> received;
        void handleCurrentCallsChanged(Value) override {}
        void handleCurrentCallsChangedCallDisconnected(Value, Value) override {}
        void handleCallModelStateChanged(Value) override {}
        void handleLocalFrequencyChanged(double, std::vector<std::string>) override {}
        void handleRemoteFrequencyChanged(double, std::vector<std::string>) override {}
        void handleCallControlFailureWithUserInfo(Value) override {}
        void handleNotificationName(std::string, std::string, Value) override {}
        void handleConversationReceivedData(kestros::plist::Bytes data, std::string uuid) override {
            received.push_back(uuid + ":" + std::string(data.begin(), data.end()));
        }
    };
    auto make = [&](const std::vector<std::string>& capabilities) {
        kestros::qpc::testing::setNextClientIdentity(rwdtest::identityWith(capabilities, "conversationclient"));
        auto receiver = std::make_shared<Receiver>();
        auto c = kestros::qpc::ObjectConnection::toService(DWXCallStateControllerServiceName);
        c->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
        c->setExportedInterface(callServicesClientQPCInterface());
        c->setExportedObject<DWXCallServicesClient>(receiver);
        c->resume();
        c->remoteObjectProxy<P>().call<&P::requestInitialState>([](Value, Value) {});
        drain();
        return std::make_pair(c, receiver);
    };
    auto [readerConnection, reader] = make({DWXCapabilityAccessCalls});
    auto [blindConnection, blind] = make({DWXCapabilityModifyCalls});
    RWDCall call("SESSION-1");
    call.setCallUUID("UUID-1");
    std::string bundle;
    for (const auto& c : controller->clientManager()->clients())
        if (c->isRemote()) bundle = c->processBundleIdentifier();
    ASSERT_FALSE(bundle.empty());
    controller->lksCallDidReceiveData(call, kestros::plist::Bytes{'h', 'i'}, bundle);
    controller->lksCallDidReceiveData(call, kestros::plist::Bytes{'n', 'o'}, "com.example.other");
    drain();
    EXPECT_EQ(reader->received, std::vector<std::string>{"UUID-1:hi"});
    EXPECT_TRUE(blind->received.empty());
    readerConnection->invalidate();
    blindConnection->invalidate();
    drain();
}

// The bundle identifier a client is matched by comes from the program it was identified as (its
// signing identifier where its table names one), never from the process's command name.
TEST_F(ConversationDataTest, AClientsBundleIdentifierIsItsIdentifiedPrograms) {
    struct Case {
        const char* name;
        std::optional<std::string> signing;
        std::string bundle;
    } cases[] = {
        {"program", std::nullopt, "com.quillon.conversationclient"},
        {"signing identifier", "com.example.conversation", "com.example.conversation"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto identity = rwdtest::identityWith({DWXCapabilityAccessCalls}, "conversationclient");
        if (k.signing)
            identity.entitlements =
                Value::dictionary({{DWXBundleIdentifierRingwardDaemon, Value::array({Value(DWXCapabilityAccessCalls)})},
                                   {kestros::qpc::kSigningIdentifierEntitlement, Value(*k.signing)}});
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto c = DWXCallServicesConnection::create();
        c->requestInitialState(nullptr);
        drain();
        std::vector<std::string> bundles;
        for (const auto& client : controller->clientManager()->clients())
            if (client->isRemote()) bundles.push_back(client->processBundleIdentifier());
        EXPECT_EQ(bundles, std::vector<std::string>{k.bundle});
        c->invalidate();
        drain();
    }
}

// A copy of an entitled program run from outside the root is not that program: it has no bundle
// identifier and no capability, and data for the program's bundle does not reach it.
TEST_F(ConversationDataTest, AnUnidentifiedClientHasNoBundleIdentifierAndNoCapability) {
    const auto installed = kestros::root::path("/usr/libexec/conversationclient");
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file("/bin/true", installed);
    const auto table = kestros::root::path("/System/Library/Kestros/Entitlements/conversationclient.plist");
    std::filesystem::create_directories(table.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        table,
        Value::dictionary({{DWXBundleIdentifierRingwardDaemon,
                            Value::array({Value(DWXCapabilityAccessCalls), Value(DWXCapabilityModifyCalls)})}}),
        kestros::plist::Format::Xml));
    auto identity = kestros::qpc::testing::selfIdentity();
    identity.program = "conversationclient";
    identity.executablePath = "/tmp/conversationclient";
    identity.entitlements.reset();
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto c = DWXCallServicesConnection::create();
    c->requestInitialState(nullptr);
    drain();
    RWDClientPtr remote;
    for (const auto& client : controller->clientManager()->clients())
        if (client->isRemote()) remote = client;
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->processBundleIdentifier(), "");
    EXPECT_FALSE(remote->isEntitledForCapability(DWXCapabilityAccessCalls));
    EXPECT_FALSE(remote->isEntitledForCapability(DWXCapabilityModifyCalls));
    EXPECT_TRUE(logs().contains("runs no identified program: no bundle identifier, no capabilities"));
    c->invalidate();
    drain();
}

}  // namespace

namespace {

class ConversationSendTest : public rwdtest::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        startController();
    }
};

// Conversation data for no session call, or from a client that may not act on calls, goes nowhere
// and its completion is never called.
TEST_F(ConversationSendTest, ConversationDataForNoSessionCallOrARefusedClientIsNotSent) {
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        kestros::plist::Bytes data;
        const char* expectedLine;
    };
    const Case cases[] = {
        {"no such call", {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, {'x'},
         "sendConversationData:forCallWithUniqueProxyIdentifier:completionHandler:: NO-SUCH-CALL (data is non-nil)"},
        {"empty data is logged as nil", {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, {}, "(data is nil)"},
        {"refused", {DWXCapabilityAccessCalls}, {'x'},
         "-[RWDCallStateController sendConversationData:forCallWithUniqueProxyIdentifier:completionHandler:]"},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto client = connect(c.capabilities, "conversationsender");
        bool completed = false;
        client->daemon().call<&P::sendConversationData>(c.data, std::string("NO-SUCH-CALL"),
                                                       [&](bool, Value) { completed = true; });
        drain();
        EXPECT_FALSE(completed) << c.name;
        EXPECT_TRUE(logs().contains(c.expectedLine)) << c.name;
    }
}

// Each client served with a change leaves one trace point; a client that may not read calls
// is not served and leaves none.
TEST_F(CallStateControllerTest, EveryClientServedWithAChangeLeavesOneUpdatingTracePoint) {
    struct ResetTracing {
        ~ResetTracing() { RWDSignposts::resetForTests(); }
    } resetTracing;
    ASSERT_TRUE(kestros::prefs::setAppValue("shouldTraceSignposts", Value(true), DWXBundleIdentifierDialwickFramework));
    RWDSignposts::resetForTests();
    auto updating = [] {
        size_t n = 0;
        for (const auto& p : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
            n += p.metricId == RWDSignposts::debugIdentifierForCode(RWDSignposts::kUpdatingClientsWithCall);
        return n;
    };
    connect({DWXCapabilityAccessCalls}, "firstreader");
    connect({DWXCapabilityAccessCalls}, "secondreader");
    connect({DWXCapabilityModifyCalls}, "blindclient");
    size_t before = updating();
    source->incomingCall("5550190");
    drain();
    // Two remote readers and the in-process client, for the one change of the new call.
    EXPECT_EQ(updating() - before, 3u);
}

struct DeviceChoiceCase {
    const char* name;
    std::vector<std::string> capabilities;
    bool input;
    const char* expectedInput;
    const char* expectedOutput;
};

TEST_F(CallStateControllerTest, ClientsChooseTheCallAudioDevicesOnlyWithModifyCalls) {
    const DeviceChoiceCase cases[] = {
        {"input chosen", {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, true, "mic-2", ""},
        {"output chosen", {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls}, false, "", "headset-4"},
        {"input refused", {DWXCapabilityAccessCalls}, true, "", ""},
        {"output refused", {DWXCapabilityAccessCalls}, false, "", ""},
    };
    auto& devices = DWXAudioDeviceController::sharedInstance();
    for (const auto& c : cases) {
        devices.resetForTests();
        logs().clear();
        auto client = connect(c.capabilities, "audioclient");
        if (c.input) client->daemon().call<&P::setCurrentInputDeviceToDeviceWithUID>(std::string("mic-2"));
        else client->daemon().call<&P::setCurrentOutputDeviceToDeviceWithUID>(std::string("headset-4"));
        drain();
        EXPECT_EQ(devices.currentInputDeviceUID(), c.expectedInput) << c.name;
        EXPECT_EQ(devices.currentOutputDeviceUID(), c.expectedOutput) << c.name;
        const char* selector = c.input ? "setCurrentInputDeviceToDeviceWithUID:" : "setCurrentOutputDeviceToDeviceWithUID:";
        EXPECT_TRUE(logs().contains(std::string("DWXRingwardDaemonQPC - ") + selector + (c.input ? " mic-2" : " headset-4")))
            << c.name;
        bool refused = std::string(c.expectedInput).empty() && std::string(c.expectedOutput).empty();
        EXPECT_EQ(logs().contains(std::string("Entitlement check: In -[RWDCallStateController ") + selector + "]"), refused)
            << c.name;
    }
    devices.resetForTests();
}

// A remote client is told of proxies, the in-process client of the call objects; each line names
// what that client was sent.
TEST_F(CallStateControllerTest, EachClientsUpdateLineListsWhatThatClientWasSent) {
    connect({DWXCapabilityAccessCalls}, "remotereader");
    source->incomingCall("5550191");
    drain();
    EXPECT_TRUE(logs().contains("Updating client remotereader with calls: (<DWXProxyCall"));
    EXPECT_TRUE(logs().contains(std::string("Updating client ") + program_invocation_short_name +
                                " with calls: (<RWDTelephonyCall"));
}

}  // namespace

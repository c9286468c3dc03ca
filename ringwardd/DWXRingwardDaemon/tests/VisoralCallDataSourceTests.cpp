#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceConnection.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallDataSource.h"

namespace {

using rwdtest::Value;
using P = DWXRingwardDaemonDelegate;

// A device that hosts internet audio calls (and video calls when asked), with a client.
class VisoralServiceTest : public rwdtest::ServiceTest {
protected:
    void start(bool video) {
        // These debug keys turn hosting on.
        kestros::prefs::setAppValue("disableHostingVisoralAudioCallSupport", Value(true), DWXBundleIdentifierDialwickFramework);
        if (video)
            kestros::prefs::setAppValue("disableHostingVisoralVideoCallSupport", Value(true),
                                        DWXBundleIdentifierDialwickFramework);
        DWXSetPreferredAccountForService(DWXIMServiceCall, std::make_shared<DWXIMAccount>("acct", true));
        DWXSetPreferredAccountForService(DWXIMServiceVisoral, std::make_shared<DWXIMAccount>("acct-v", true));
        startController();
        client = connect({DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    }
    std::shared_ptr<RWDVisoralCallDataSource> dataSource() { return controller->callController()->visoralCallDataSource(); }
    static void changeState(const std::shared_ptr<DWXAVChat>& chat, int state) {
        chat->setState(state);
        DWXPostChatNotification(DWXAVChatStateChangedNotification, chat);
    }
    std::shared_ptr<DWXCallServicesConnection> client;
};

TEST_F(VisoralServiceTest, ClientSeesAnInternetCallRingAnswerAndEndInOrder) {
    start(false);
    auto& chats = DWXAVChatController::shared();
    EXPECT_TRUE(chats.isSetUp());
    EXPECT_EQ(chats.capabilities(), 25u);
    EXPECT_FALSE(chats.blocksIncomingInvitationsDuringCall());
    EXPECT_TRUE(chats.blocksMultipleIncomingInvitations());

    auto chat = chats.receiveInvitation({"friend@example.com", 0}, false, "chat-1");
    drain();
    EXPECT_EQ(chat->invitationTimeoutTime(), DWXIncomingInvitationTimeoutForCallService(2));
    ASSERT_EQ(client->currentCalls().size(), 1u);
    auto ringing = client->currentCalls()[0];
    EXPECT_EQ(ringing.uniqueProxyIdentifier, "chat-1");
    EXPECT_EQ(ringing.status, DWXCallStatusRinging);
    EXPECT_EQ(ringing.service, 2);

    client->daemon().call<&P::answerCallWithUniqueProxyIdentifier>(std::string("chat-1"), std::string("speaker"));
    drain();
    EXPECT_EQ(chat->operations().front(), "acceptInvitationWithSource:speaker");
    ASSERT_FALSE(client->currentCalls().empty());
    EXPECT_TRUE(client->currentCalls()[0].connecting);
    changeState(chat, DWXAVChatStateConnected);
    drain();
    ASSERT_FALSE(client->currentCalls().empty());
    EXPECT_EQ(client->currentCalls()[0].status, DWXCallStatusActive);
    EXPECT_TRUE(client->currentCalls()[0].connected) << "an audio chat connects the call at once";

    client->daemon().call<&P::disconnectCallWithUniqueProxyIdentifier>(std::string("chat-1"));
    drain();
    EXPECT_EQ(chat->operations().back(), "endChat");
    auto updates = client->updates();
    ASSERT_FALSE(updates.empty());
    ASSERT_TRUE(updates.back().disconnected.has_value());
    EXPECT_EQ(updates.back().disconnected->uniqueProxyIdentifier, "chat-1");
    EXPECT_TRUE(updates.back().calls.empty());
    std::vector<int> seen;
    for (const auto& u : updates) {
        int s = u.disconnected ? u.disconnected->status : u.calls.empty() ? -1 : u.calls[0].status;
        if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    EXPECT_EQ(seen, (std::vector<int>{DWXCallStatusRinging, DWXCallStatusActive, DWXCallStatusDisconnected}));
    EXPECT_TRUE(dataSource()->calls().empty()) << "an ended chat is not listed";
}

TEST_F(VisoralServiceTest, AHoldAskedWhileTheChatConnectsTakesEffectWhenItConnects) {
    start(false);
    auto chat = DWXAVChatController::shared().receiveInvitation({"friend@example.com", 0}, false, "chat-h");
    drain();
    client->daemon().call<&P::answerCallWithUniqueProxyIdentifier>(std::string("chat-h"), std::string("speaker"));
    drain();
    ASSERT_EQ(chat->state(), DWXAVChatStateConnecting);
    client->daemon().call<&P::holdCallWithUniqueProxyIdentifier>(std::string("chat-h"));
    drain();
    ASSERT_FALSE(client->currentCalls().empty());
    EXPECT_NE(client->currentCalls()[0].status, DWXCallStatusHeld) << "not yet: the chat is still connecting";
    EXPECT_TRUE(chat->isSendingAudio());

    changeState(chat, DWXAVChatStateConnected);
    drain();
    EXPECT_FALSE(chat->isSendingAudio()) << "the pending hold was applied once the call connected";
    ASSERT_FALSE(client->currentCalls().empty());
    EXPECT_EQ(client->currentCalls()[0].status, DWXCallStatusHeld);
    auto call = std::dynamic_pointer_cast<RWDVisoralAudioCall>(dataSource()->callWithUniqueProxyIdentifier("chat-h"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->provisionalHoldStatus(), 0);
    EXPECT_FALSE(call->observesCallConnected());
}

TEST_F(VisoralServiceTest, DialledAudioCallInvitesAndHoldsTheOtherCalls) {
    start(false);
    auto cellular = source->incomingCall("+15550100");
    drain();
    ASSERT_EQ(client->currentCalls().size(), 1u);
    client->daemon().call<&P::answerCallWithUniqueProxyIdentifier>(client->currentCalls()[0].uniqueProxyIdentifier,
                                                                   std::string("speaker"));
    drain();

    DWXDialRequest request;
    request.uniqueProxyIdentifier = "dial-audio";
    request.service = 2;
    request.destinationID = "friend@example.com";
    std::optional<DWXProxyCall> dialled;
    client->daemon().call<&P::dialWithRequestReply>(request.toPlist(), [&](Value call, Value) {
        if (auto p = DWXProxyCall::fromPlist(call)) dialled = *p;
    });
    drain();
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->status, DWXCallStatusSending);
    auto chat = DWXAVChatController::shared().chatWithGUID("dial-audio");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->invitationTimeoutTime(), DWXOutgoingInvitationTimeoutForCallService(2));
    EXPECT_TRUE(logs().contains("visoralCallDidDial: holding call"));
    auto actions = source->actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back().what, "hold") << "the cellular call was put on hold";
    auto call = dataSource()->callWithUniqueProxyIdentifier("dial-audio");
    ASSERT_TRUE(call);
    EXPECT_EQ(dataSource()->callForChat(chat), call) << "the chat maps to the dialled call";
}

TEST_F(VisoralServiceTest, VideoCallSendsUntilItsChatAndConnectsOnlyAtTheFirstRemoteFrame) {
    start(true);
    auto video = std::make_shared<RWDVisoralVideoCall>("dial-video");
    DWXDialRequest request;
    request.uniqueProxyIdentifier = "dial-video";
    request.service = 3;
    request.destinationID = "friend@example.com";
    video->setDialRequest(request);
    EXPECT_EQ(video->status(), DWXCallStatusSending) << "no chat yet";
    video->setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    EXPECT_EQ(video->status(), DWXCallStatusDisconnected) << "a failed dial wins";

    auto chat = DWXAVChatController::shared().receiveInvitation({"friend@example.com", 0}, true, "video-1");
    drain();
    auto call = std::dynamic_pointer_cast<RWDVisoralVideoCall>(dataSource()->callWithUniqueProxyIdentifier("video-1"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status(), DWXCallStatusRinging);
    changeState(chat, DWXAVChatStateConnected);
    drain();
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_FALSE(call->isConnected()) << "a video call waits for the first remote frame";
    logs().clear();
    DWXPostChatNotification(DWXAVChatParticipantDidReceiveFirstFrameNotification, chat, /*isLocal=*/true);
    drain();
    EXPECT_FALSE(call->isConnected()) << "the local participant's frame does not count";
    EXPECT_TRUE(logs().contains("handleChatFirstRemoteFrameArrived: video-1")) << "but is logged";
    DWXPostChatNotification(DWXAVChatParticipantDidReceiveFirstFrameNotification, chat, /*isLocal=*/false);
    drain();
    EXPECT_TRUE(call->isConnected());

    // A chat in state 0 is not listed, but a notification still maps it.
    auto idle = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{{"x", 0}}, false, true, "idle-1");
    DWXAVChatController::shared().addChat(idle);
    auto listed = dataSource()->calls();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->uniqueProxyIdentifier(), "video-1");
    EXPECT_TRUE(dataSource()->callForChat(idle));
}

TEST_F(VisoralServiceTest, FilteredInvitationNeverRingsAndAnInertProviderListsNothing) {
    start(false);
    DWXAVChatController::shared().receiveInvitation({"blocked@example.com", 0}, false, "filtered-1", /*filtered=*/true);
    drain();
    EXPECT_TRUE(client->currentCalls().empty());
    EXPECT_TRUE(logs().contains("handleFilteredCall"));

    auto inert = RWDVisoralCallDataSource::create(false, false);
    DWXAVChatController::shared().receiveInvitation({"friend@example.com", 0}, false, "chat-2");
    drain();
    EXPECT_TRUE(inert->calls().empty());
    EXPECT_EQ(dataSource()->calls().size(), 1u);
}

TEST_F(VisoralServiceTest, EachMessagingDaemonConnectionAsksForPendingInvitationsOnlyWhereAudioCallsAreHosted) {
    // Start-up: the accounts controller connects to the messaging daemon and the provider hears of it.
    start(false);
    EXPECT_EQ(logs().count("daemonConnected:"), 1u);
    EXPECT_EQ(DWXAVChatController::shared().pendingInvitationRequests(), 1);
    struct Case {
        bool audio, video;
        int requests;
    } cases[] = {{true, false, 1}, {true, true, 1}, {false, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.audio) + std::to_string(c.video));
        auto provider = RWDVisoralCallDataSource::create(c.audio, c.video);
        int before = DWXAVChatController::shared().pendingInvitationRequests();
        logs().clear();
        // The framework's daemon controller connecting (and again after its daemon restarts).
        DWXIMDaemonControllerConnectToDaemon();
        drain();
        EXPECT_EQ(logs().count("daemonConnected:"), 2u) << "the running provider and this one";
        EXPECT_EQ(DWXAVChatController::shared().pendingInvitationRequests() - before, 1 + c.requests);
    }
}

TEST_F(VisoralServiceTest, AChatNotificationTheFrameworkLacksIsReportedAndSkippedWhileTheOthersWork) {
    DWXIMSetNotificationSymbolMissing(DWXAVChatStateChangedNotification, true);
    auto provider = RWDVisoralCallDataSource::create(true, false);
    EXPECT_EQ(logs().count("Could not weak link notification string 'DWXAVChatStateChangedNotification'. Not "
                           "observing notifications for it."),
              1u);
    RWDVisoralCallDataSource::create(true, false);
    EXPECT_EQ(logs().count("Could not weak link notification string"), 1u) << "looked up once";

    auto chat = DWXAVChatController::shared().receiveInvitation({"friend@example.com", 0}, false, "chat-9");
    drain();
    EXPECT_FALSE(logs().contains("handleChatStateChanged:"));
    DWXPostChatNotification(DWXAVChatIsMuteChangedNotification, chat);
    drain();
    EXPECT_TRUE(logs().contains("handleChatIsMuteChangedNotification: chat-9"));
}

TEST_F(VisoralServiceTest, ParticipantLevelsReachClientsAsTheCallsLocalAndRemoteFrequency) {
    start(false);
    struct Levels : DWXCallServicesClient {
        std::vector<std::string> seen;
        void handleCurrentCallsChanged(Value) override {}
        void handleCurrentCallsChangedCallDisconnected(Value, Value) override {}
        void handleCallModelStateChanged(Value) override {}
        void handleLocalFrequencyChanged(double f, std::vector<std::string> ids) override {
            seen.push_back("local " + std::to_string(f) + " " + (ids.empty() ? "" : ids[0]));
        }
        void handleRemoteFrequencyChanged(double f, std::vector<std::string> ids) override {
            seen.push_back("remote " + std::to_string(f) + " " + (ids.empty() ? "" : ids[0]));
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
    c->remoteObjectProxy<P>().call<&P::setClientCapabilities>(
        Value::dictionary({{DWXClientCapabilitiesWantsFrequencyChangeNotifications, Value(true)}}));
    auto chat = DWXAVChatController::shared().receiveInvitation({"friend@example.com", 0}, false, "chat-f");
    drain();
    chat->setParticipants({{0.1, 0.2, 5}}, DWXAVChatParticipant{0.25, 0.75, 0});
    DWXPostChatNotification(DWXAVChatParticipantInFrequencyChangedNotification, chat, /*isLocal=*/true);
    DWXPostChatNotification(DWXAVChatParticipantOutFrequencyChangedNotification, chat, /*isLocal=*/true);
    drain();
    EXPECT_EQ(levels->seen, (std::vector<std::string>{"local " + std::to_string(0.25) + " chat-f",
                                                      "remote " + std::to_string(0.75) + " chat-f"}));
    c->invalidate();
    drain();
}

TEST(AVConferenceConnectionTest, HandlersRunOnceAndTheRecordCopiesTheCall) {
    int starts = 0, stops = 0;
    RWDAVConferenceConnection c("call-1");
    c.setDidStartHandler([&](bool ok, std::optional<std::string>) { starts += ok ? 1 : 100; });
    c.setDidStopHandler([&](bool cleanly, std::optional<std::string> e) {
        ++stops;
        EXPECT_FALSE(cleanly);
        EXPECT_EQ(e.value_or(""), "boom");
    });
    c.invokeDidStartIfNecessary(true, std::nullopt);
    c.invokeDidStartIfNecessary(true, std::nullopt);
    c.invokeDidStopIfNecessary(false, "boom");
    c.invokeDidStopIfNecessary(false, "boom");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);

    RWDVisoralAudioCall call("call-2");
    call.setHostedOnCurrentDevice(true);
    call.setSourceIdentifier("speaker");
    auto fromCall = RWDAVConferenceConnection::withCall(call);
    EXPECT_EQ(fromCall->identifier(), "call-2");
    EXPECT_TRUE(fromCall->isHost());
    EXPECT_TRUE(fromCall->isVoIP());
    EXPECT_EQ(fromCall->audioSourceIdentifier(), "speaker");
    EXPECT_NE(fromCall->description().find("identifier=call-2 isHost=1 isVoIP=1"), std::string::npos);
}

}  // namespace

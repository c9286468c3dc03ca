/*
 * Exercises the calls that wrap a DWXAVChat, from dialing and answering to hold, mute, failure
 * alerts and history data. A test either dials, which makes the call create its chat, or puts a
 * chat into a chosen state and wraps it; it then compares what the call reports with the chat's
 * state and what the call was told with the chat's recorded operations. A Recorder counts what the
 * call tells its delegates. Accounts, audio mute, device answers and the call centre are shared by
 * the whole process, so tests that change them set or reset them around their own checks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCall.h"

namespace {

// One object takes both delegate roles, so a single recorder shows both the property announcements
// and the dial reports of a call. It keeps counts, not the order in which they came.
struct Recorder : RWDCallDelegate, RWDVisoralCallDelegate {
    int announcements = 0;
    int dials = 0;
    void propertiesChangedForCall(const RWDCallPtr&) override { ++announcements; }
    void visoralCallDidDial(const std::shared_ptr<RWDVisoralCall>&) override { ++dials; }
};

class VisoralCallTest : public kestros::testing::DeviceTest {
public:
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<DWXIMAccount> account = std::make_shared<DWXIMAccount>("acct-1", true);

    void SetUp() override {
        DeviceTest::SetUp();
        // The reset comes before the account is registered, so that an account or a refusal set by
        // an earlier test is gone and the new account is the one that dialing finds.
        DWXResetMessaging();
        DWXSetPreferredAccountForService(DWXIMServiceCall, account);
    }
    void TearDown() override {
        DWXResetMessaging();
        DeviceTest::TearDown();
    }
    // The concrete type is kept so that tests can go on using methods of the audio or video kind.
    // The recorder current at this moment is attached; replacing the delegate member later does
    // not affect calls already made.
    template <class Call>
    std::shared_ptr<Call> make(std::shared_ptr<Call> call) {
        call->setDelegate(delegate);
        call->setVisoralCallDelegate(delegate);
        return call;
    }
    // Service 2 leads to an audio chat and 3 to a video chat. The proxy identifier is the same
    // "dial-1" that the dialing tests build their calls with.
    static DWXDialRequest request(int service, bool onThisDevice = true) {
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "dial-1";
        r.service = service;
        r.destinationID = "someone@example.com";
        r.endpointOnCurrentDevice = onThisDevice;
        return r;
    }
};

TEST_F(VisoralCallTest, DialCreatesAnInvitedChatOfTheRequestsKind) {
    auto call = make(std::make_shared<RWDVisoralAudioCall>("dial-1"));
    // Dialing creates the chat, gives it the call's identifier, invites the destination and then
    // reports the dial. The false flag puts the endpoint on another device, which is what makes
    // the chat a relayed one.
    call->dialWithRequest(request(2, /*onThisDevice=*/false));
    ASSERT_TRUE(call->chat());
    EXPECT_FALSE(call->chat()->isVideo());
    EXPECT_TRUE(call->chat()->isRelayed()) << "endpoint elsewhere";
    EXPECT_EQ(call->chat()->GUID(), "dial-1");
    EXPECT_EQ(call->callUUID(), "dial-1") << "the chat's identifier";
    EXPECT_EQ(DWXProxyCall::proxyCallWithCall(*call).callUUID, "dial-1");
    EXPECT_EQ(call->chat()->operations().back(), "invite:someone@example.com+0");
    EXPECT_GT(call->chat()->connectionTimeoutTime(), 0);
    EXPECT_EQ(call->status(), DWXCallStatusSending);
    EXPECT_TRUE(call->isOutgoing());
    EXPECT_EQ(delegate->dials, 1);
    EXPECT_FALSE(logs().contains("someone@example.com")) << "handles stay out of the log";

    // The base kind has no service; a video request makes a video chat.
    struct VideoKind : RWDVisoralCall {
        using RWDVisoralCall::RWDVisoralCall;
        // Naming a service gets this kind past the check that ends a base call with "No IM
        // service". Audio or video is then decided by the request alone, not by the class of the
        // call.
        std::optional<std::string> imService() const override { return std::string(DWXIMServiceCall); }
    };
    auto video = make(std::make_shared<VideoKind>("dial-1"));
    video->dialWithRequest(request(3));
    ASSERT_TRUE(video->chat());
    EXPECT_TRUE(video->chat()->isVideo());
    EXPECT_FALSE(video->chat()->isRelayed());
}

TEST_F(VisoralCallTest, EveryDialFailureEndsWithDialFailedStatusSixOneDidDialAndOneAnnouncementAfterIt) {
    // The rows follow the steps of dialing: service, account, registration, handle, chat. Each
    // arrangement makes one step fail and leaves the earlier ones working, so the logged text
    // tells which step gave up. The fixture is passed in because some arrangements change the
    // account of the current round.
    struct Case {
        const char* name;
        std::function<void(VisoralCallTest&)> arrange;
        bool baseKind;
        const char* log;
    } cases[] = {
        {"no service", [](VisoralCallTest&) {}, true, "Could not initiate Visoral Call - No IM service"},
        {"no account", [](VisoralCallTest&) { DWXSetPreferredAccountForService(DWXIMServiceCall, nullptr); }, false,
         "not registered"},
        {"unregistered", [](VisoralCallTest& t) { t.account->setRegistered(false); }, false, "not registered"},
        {"no handle", [](VisoralCallTest& t) { t.account->refuseHandleForID("someone@example.com"); }, false,
         "No IM handle returned"},
        {"no chat", [](VisoralCallTest&) { DWXSetChatCreationRefused(true); }, false, "No chat returned for destination"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrangements persist, so every round starts with a reset and a new account. Without
        // that, the unregistered account of one row would hide the handle failure that the next
        // row wants to reach.
        DWXResetMessaging();
        account = std::make_shared<DWXIMAccount>("acct-1", true);
        DWXSetPreferredAccountForService(DWXIMServiceCall, account);
        logs().clear();
        // A new recorder for each round keeps the expected count at one instead of letting it grow
        // from row to row.
        delegate = std::make_shared<Recorder>();
        // Has to come after the new account is registered and before dialing, since the
        // arrangements change or remove that account.
        c.arrange(*this);
        // The base kind is needed only for the missing service; the audio kind names one and so
        // gets as far as the later steps.
        std::shared_ptr<RWDVisoralCall> call = c.baseKind ? std::make_shared<RWDVisoralCall>("dial-1")
                                                          : std::make_shared<RWDVisoralAudioCall>("dial-1");
        make(call);
        call->dialWithRequest(request(2));
        // No chat is left behind, yet the call still reports itself disconnected and the dial is
        // still reported once, so whoever waits for the outcome of a dial hears about failures
        // too.
        EXPECT_FALSE(call->chat());
        EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonDialFailed);
        EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
        EXPECT_EQ(delegate->dials, 1);
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_TRUE(logs().contains("No chat returned, setting disconnectedReason"));
    }
}

TEST_F(VisoralCallTest, AudioStatusFollowsTheChat) {
    // Two facts beside the state matter. Not sending audio turns inviting, connecting and
    // connected into held, and the caller flag splits connecting: with audio flowing, the caller's
    // side still counts as sending while the called side is already active. State 9 stands for a
    // value outside the known ones and gives idle.
    struct Case {
        int state;
        bool caller;
        bool sending;
        int status;
    } cases[] = {
        {DWXAVChatStateIdle, true, true, DWXCallStatusIdle},
        {DWXAVChatStateInvited, false, true, DWXCallStatusRinging},
        {DWXAVChatStateInviting, true, true, DWXCallStatusSending},
        {DWXAVChatStateInviting, true, false, DWXCallStatusHeld},
        {DWXAVChatStateConnecting, true, true, DWXCallStatusSending},
        {DWXAVChatStateConnecting, false, true, DWXCallStatusActive},
        {DWXAVChatStateConnecting, false, false, DWXCallStatusHeld},
        {DWXAVChatStateConnected, true, true, DWXCallStatusActive},
        {DWXAVChatStateConnected, false, false, DWXCallStatusHeld},
        {DWXAVChatStateEnded, true, true, DWXCallStatusDisconnected},
        {9, true, true, DWXCallStatusIdle},
    };
    for (const auto& c : cases) {
        // Built with the constructor instead of createIncoming, because the rows need to choose
        // the caller flag themselves.
        auto chat = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{{"peer", 7}}, false, c.caller, "g");
        chat->setState(c.state);
        chat->setIsSendingAudio(c.sending);
        // Nothing is posted or updated between wrapping the chat and asking for the status, so a
        // call made from a chat already under way must report correctly from the start.
        RWDVisoralAudioCall call(chat);
        EXPECT_EQ(call.status(), c.status) << "state " << c.state << " caller " << c.caller << " sending " << c.sending;
    }
}

TEST_F(VisoralCallTest, AnIncomingChatGivesIdentityFromItsHandleAndAnswerDeclineAndEndReachTheChat) {
    // The handle supplies both the destination and the number 42 that becomes the call identifier,
    // while the chat's GUID serves as proxy identifier and call UUID.
    auto chat = DWXAVChat::createIncoming({"peer@example.com", 42}, false, "chat-guid");
    auto call = make(std::make_shared<RWDVisoralAudioCall>(chat));
    EXPECT_EQ(call->uniqueProxyIdentifier(), "chat-guid");
    EXPECT_EQ(call->callUUID(), "chat-guid");
    EXPECT_EQ(call->destinationID(), "peer@example.com");
    EXPECT_EQ(call->callIdentifier(), 42);
    EXPECT_FALSE(call->isOutgoing());
    EXPECT_EQ(call->status(), DWXCallStatusRinging);
    EXPECT_EQ(call->visoralIDStatus(), 2);

    // Disconnecting depends on the state of the chat: an invitation not yet answered is declined,
    // while the connected chat further down is ended.
    call->disconnectWithReason(0);
    EXPECT_EQ(chat->operations().back(), "declineInvitation") << "a waiting invitation is declined";

    // Hold music takes precedence over the source identifier: "src" is passed here too, but the
    // recorded operation does not carry it.
    call->setWantsHoldMusic(true);
    call->answerWithSourceIdentifier("src");
    EXPECT_EQ(chat->operations().back(), "acceptInvitationWithHoldMusic");
    call->setWantsHoldMusic(false);
    // The chat is put back to invited because answering acts only on a waiting invitation;
    // otherwise the second accept would not be seen.
    chat->setState(DWXAVChatStateInvited);
    call->answerWithSourceIdentifier("src");
    EXPECT_EQ(chat->operations().back(), "acceptInvitationWithSource:src");
    chat->setState(DWXAVChatStateConnected);
    // The number of operations is compared, not the last entry, because a repeated accept would
    // leave an identical last entry behind.
    size_t before = chat->operations().size();
    call->answerWithSourceIdentifier("src");
    EXPECT_EQ(chat->operations().size(), before) << "a connected chat is not accepted again";

    call->disconnectWithReason(0);
    EXPECT_EQ(chat->operations().back(), "endChat");

    // The endpoint leaving this device relays the chat; coming back ends the relay.
    call->setEndpointOnCurrentDevice(false);
    EXPECT_TRUE(chat->isRelayed());
    call->setEndpointOnCurrentDevice(false);
    call->setEndpointOnCurrentDevice(true);
    EXPECT_FALSE(chat->isRelayed());
    // The endpoint was sent away twice but the relay was set once, so repeating the present value
    // must not reach the chat.
    EXPECT_EQ(std::count(chat->operations().begin(), chat->operations().end(), "setRelayed:1"), 1);
}

TEST_F(VisoralCallTest, HoldIsAudioNotSentAndAHoldBeforeConnectingWaitsForTheConnection) {
    auto chat = DWXAVChat::createIncoming({"peer", 0}, false, "g");
    auto call = make(std::make_shared<RWDVisoralAudioCall>(chat));
    chat->setState(DWXAVChatStateConnected);
    // On a connected chat the hold takes effect at once: audio stops being sent, the status
    // derived from it becomes held, and the change is announced.
    call->hold();
    EXPECT_EQ(call->status(), DWXCallStatusHeld);
    EXPECT_EQ(delegate->announcements, 1);
    call->hold();
    EXPECT_EQ(delegate->announcements, 1) << "no change, no announcement";
    call->unhold();
    EXPECT_EQ(call->status(), DWXCallStatusActive);

    // Taking the chat back to connecting lets the same call show the other path, in which a hold
    // is remembered instead of applied.
    chat->setState(DWXAVChatStateConnecting);
    call->hold();
    EXPECT_EQ(call->provisionalHoldStatus(), 1);
    EXPECT_EQ(call->status(), DWXCallStatusActive) << "still sending audio while connecting";
    chat->setState(DWXAVChatStateConnected);
    // Being told of the connection applies the remembered hold and clears it to 0. That is why the
    // second call below has nothing left to apply.
    call->handleCallConnected();
    EXPECT_EQ(call->status(), DWXCallStatusHeld);
    EXPECT_EQ(call->provisionalHoldStatus(), 0);
    call->handleCallConnected();
    EXPECT_EQ(call->status(), DWXCallStatusHeld) << "applied once";
}

TEST_F(VisoralCallTest, AHoldAskedBeforeConnectingIsAppliedWhenTheCallCentreSeesTheCallConnect) {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto chat = DWXAVChat::createIncoming({"peer", 0}, false, "g");
    auto call = make(std::make_shared<RWDVisoralAudioCall>(chat));
    // The second call exists to be the sender of a connection that the first must ignore.
    auto other = make(std::make_shared<RWDVisoralAudioCall>(DWXAVChat::createIncoming({"peer2", 0}, false, "g2")));
    // Counted after both calls exist, so the later differences come from pending hold requests
    // alone.
    const size_t observers = center.observerCount();
    chat->setState(DWXAVChatStateConnecting);
    // The two opposite requests overwrite one remembered value. The observation made for the first
    // is reused for the second, since two of them would react twice to a single connection.
    call->unhold();
    call->hold();
    EXPECT_EQ(call->provisionalHoldStatus(), 1) << "the last request wins";
    EXPECT_TRUE(call->observesCallConnected());
    EXPECT_EQ(center.observerCount(), observers + 1) << "one observation per call";

    chat->setState(DWXAVChatStateConnected);
    // The notification carries the call as its DWXCall base pointer. An observation is tied to its
    // own call, so the pending hold must survive this post from the other one.
    center.post(DWXCallCenterCallConnectedNotification, static_cast<const DWXCall*>(other.get()));
    EXPECT_EQ(call->status(), DWXCallStatusActive) << "another call connecting changes nothing";

    // The running path: the in-process call centre hears the call connected and says so.
    call->setConnected(true);
    // Both calls are handed over but only the first was marked connected. The call centre's own
    // notification then applies the hold, without the test calling handleCallConnected.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call, other}, nullptr);
    EXPECT_EQ(call->status(), DWXCallStatusHeld);
    EXPECT_EQ(call->provisionalHoldStatus(), 0);
    // The observation ends together with the request it was made for, which brings the observer
    // count back to where it started.
    EXPECT_FALSE(call->observesCallConnected());
    EXPECT_EQ(center.observerCount(), observers);

    // A pending request of a call that goes away leaves no observation behind.
    auto gone = make(std::make_shared<RWDVisoralAudioCall>(DWXAVChat::createIncoming({"peer3", 0}, false, "g3")));
    // An unhold before connecting is a pending request as well and needs an observation just as a
    // hold does.
    gone->unhold();
    EXPECT_EQ(center.observerCount(), observers + 1);
    // Destroying the call has to remove its observation, because one left behind would refer to a
    // call that no longer exists.
    gone.reset();
    EXPECT_EQ(center.observerCount(), observers);
    // The shared call centre was given these calls, so it is reset to keep them out of later
    // tests.
    DWXCallCenter::resetForTests();
}

TEST_F(VisoralCallTest, MuteIsTheSystemsAndEveryCallSeesTheSameOne) {
    auto a = make(std::make_shared<RWDVisoralAudioCall>(DWXAVChat::createIncoming({"peer", 0}, false, "g")));
    // A video call is paired with the audio call to show that the mute state is shared across the
    // kinds.
    auto b = make(std::make_shared<RWDVisoralVideoCall>(DWXAVChat::createIncoming({"peer2", 0}, true, "g2")));
    auto& system = DWXAudioSystemController::sharedAudioSystemController();
    // The call stores no mute state of its own. It writes to the system controller and reads from
    // it, so the other call sees the change, and a change made directly at the controller below
    // shows in both.
    a->setUplinkMuted(true);
    EXPECT_TRUE(system.isUplinkMuted());
    EXPECT_TRUE(b->isUplinkMuted());
    EXPECT_TRUE(logs().contains("Setting uplinkMuted to 1 for call"));
    system.setUplinkMuted(false);
    EXPECT_FALSE(a->isUplinkMuted());

    b->setDownlinkMuted(true);
    EXPECT_TRUE(system.isDownlinkMuted());
    EXPECT_TRUE(a->isDownlinkMuted());
    EXPECT_FALSE(a->isUplinkMuted()) << "the two directions are separate";
}

TEST_F(VisoralCallTest, CallStatsAreTheInterfaceControllersForTheRemoteParticipantsCall) {
    auto chat = DWXAVChat::createIncoming({"peer", 0}, false, "g");
    RWDVisoralAudioCall call(chat);
    auto& controller = DWXAVChatInterface::sharedInstance().controller();
    // The two records differ in their value so that the result tells whose call was looked up: 7
    // will belong to the local participant and 9 to the first remote one.
    controller.setStatsForCallID(7, kestros::plist::Dictionary().set("roundTripTime", 0.25).freeze());
    controller.setStatsForCallID(9, kestros::plist::Dictionary().set("roundTripTime", 0.5).freeze());
    EXPECT_FALSE(call.callStats()) << "no remote participant yet";
    EXPECT_FALSE(RWDVisoralAudioCall("no-chat").callStats());

    // The third number is the participant's call identifier. The remote list starts with 9 and
    // also holds the local 7, so the expected 0.5 can come only from the first remote entry.
    chat->setParticipants({{0, 0, 9}, {0, 0, 7}}, DWXAVChatParticipant{0, 0, 7});
    auto stats = call.callStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getDouble("roundTripTime"), 0.5) << "the first remote participant's call";

    // Identifier 11 has no record, and the call must then give nothing rather than the statistics
    // it found before.
    chat->setParticipants({{0, 0, 11}}, std::nullopt);
    EXPECT_FALSE(call.callStats()) << "no statistics for that call";
}

TEST_F(VisoralCallTest, EndedCallOffersTheAlertOfItsFailureFromItsOwnAndTheDevicesFacts) {
    // A second account under the other service lets the video part below prove which one is used:
    // the settings URL has to name "acct-video" and not the "acct-1" that the fixture registers
    // for ordinary calls.
    DWXSetPreferredAccountForService(DWXIMServiceVisoral, std::make_shared<DWXIMAccount>("acct-video", true));
    auto byNumber = DWXAVChat::createIncoming({"+14155550123", 0}, false, "g1");
    auto call = make(std::make_shared<RWDVisoralAudioCall>(byNumber));
    // With the display name equal to the number, the message must name the number itself.
    call->setDisplayName("+14155550123");
    EXPECT_FALSE(call->endedReasonUserInfo()) << "not ended";
    EXPECT_FALSE(RWDVisoralAudioCall("no-chat").endedReasonUserInfo());

    // The same call that had no alert a moment ago has one now, because the failure is read from
    // the chat when asked for.
    byNumber->setEnded(13, 0);
    auto info = call->endedReasonUserInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableTitle"), "Call Unavailable");
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableMessage"), "+14155550123 is not available.");

    // The proxy record carries it to the user interface and reads back.
    auto proxy = DWXProxyCall::proxyCallWithCall(*call);
    ASSERT_TRUE(proxy.endedReasonUserInfo.isDictionary());
    // Goes through the property list form and back, so a value that did not survive the trip would
    // show in the comparison with the original dictionary.
    auto again = DWXProxyCall::fromPlist(proxy.toPlist());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->endedReasonUserInfo, *info);
    // A call without an alert leaves the key out of the record entirely; the reader does not get
    // an empty entry.
    EXPECT_FALSE(DWXProxyCall::proxyCallWithCall(RWDVisoralAudioCall("no-chat")).toPlist().contains("endedReasonUserInfo"));

    // The account of a video call names the location settings page.
    auto video = DWXAVChat::createIncoming({"someone@example.com", 12}, true, "g2");
    // Reason 28 with error 7001 leads to the location alert, whose URL needs an account identifier
    // from the call's service.
    video->setEnded(28, 7001);
    auto videoCall = make(std::make_shared<RWDVisoralVideoCall>(video));
    auto videoInfo = videoCall->endedReasonUserInfo();
    ASSERT_TRUE(videoInfo);
    EXPECT_EQ(videoInfo->getString("DWXCallRemoteUnavailableTitle"), "Video Call Failed");
    EXPECT_EQ(videoInfo->getString("DWXCallRemoteUnavailableAlternateButtonURL"),
              "prefs:root=VISORAL&path=LOCATION&guid=acct-video");

    // No network: this device's facts decide the buttons. Without baseband there is no SIM, so no
    // cellular settings even where the device claims cellular data.
    byNumber->setEnded(12, 0);
    // The device is asked anew for each alert. The same ended call is therefore queried three
    // times below, with one more device fact changed each time, and its buttons move accordingly.
    kestros::device::setAnswerForTests("VSRAllowAnyNetwork", kestros::plist::Value(true));
    kestros::device::setAnswerForTests("VSRSupportsWLAN", kestros::plist::Value(true));
    kestros::device::setAnswerForTests("VSRSupportsCellularData", kestros::plist::Value(true));
    info = call->endedReasonUserInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableAlternateButton"), "WLAN Settings");
    EXPECT_FALSE(info->contains("DWXCallRemoteUnavailableOtherButton"));
    // With the SIM reported ready, cellular settings takes the first button and pushes WLAN
    // settings to the second.
    kestros::device::setAnswerForTests("SIMStatus", kestros::plist::Value(std::string(kFNKSIMSupportSIMStatusReady)));
    info = call->endedReasonUserInfo();
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableAlternateButton"), "Cellular Settings");
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableOtherButton"), "WLAN Settings");
    // Airplane mode outweighs the SIM, which is still ready here: WLAN settings returns to the
    // first button.
    kestros::device::setAnswerForTests("AirplaneMode", kestros::plist::Value(true));
    info = call->endedReasonUserInfo();
    EXPECT_EQ(info->getString("DWXCallRemoteUnavailableAlternateButton"), "WLAN Settings") << "airplane mode";
    // Clearing the answers keeps these device facts from reaching later tests.
    for (const char* key : {"VSRAllowAnyNetwork", "VSRSupportsWLAN", "VSRSupportsCellularData", "SIMStatus", "AirplaneMode"})
        kestros::device::setAnswerForTests(key, std::nullopt);
}

TEST_F(VisoralCallTest, EndedReasonsBecomeDisconnectedReasons) {
    // Some reasons depend on direction: 3 gives 5 for an outgoing call and changes nothing for an
    // incoming one. The unlisted 99 ends up at 14, the same as 6 and 30.
    struct Case {
        int ended;
        bool outgoing;
        int reason;  // -1: unchanged
    } cases[] = {
        {0, true, -1},  {1, true, -1},  {31, true, -1}, {3, true, 5},   {3, false, -1}, {22, true, 5},
        {9, false, 6},  {12, true, 19}, {26, false, 19}, {23, true, 18}, {28, false, 18}, {27, false, 1},
        {29, true, 3},  {6, true, 14},  {30, false, 14}, {99, true, 14},
    };
    for (const auto& c : cases) {
        auto chat = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{{"peer", 0}}, false, c.outgoing, "g");
        chat->setEnded(c.ended, 0);
        RWDVisoralAudioCall call(chat);
        // The value 33 is one that no row expects as a result, so a reason left alone can be told
        // from one that was written. Rows with -1 must still read 33 afterwards.
        call.setDisconnectedReason(33);
        call.updateForDisconnection();
        EXPECT_EQ(call.disconnectedReason(), c.reason < 0 ? 33 : c.reason)
            << "ended " << c.ended << " outgoing " << c.outgoing;
    }
}

TEST_F(VisoralCallTest, EqualityNeedsTheSameIdentifierAndThenTheSameChatWhenBothHaveOne) {
    auto chat = DWXAVChat::createIncoming({"peer", 0}, false, "g");
    // The twin has the same handle and GUID but is a separate object, so only a comparison of the
    // chats themselves can tell the two calls apart.
    auto twin = DWXAVChat::createIncoming({"peer", 0}, false, "g");
    RWDVisoralAudioCall call(chat);
    RWDVisoralAudioCall sameChat(chat);
    RWDVisoralAudioCall otherChat(twin);
    // With a chat on only one side there is nothing to compare, and the identifier "g" alone
    // decides that the calls are equal. The same goes for the plain call below.
    RWDVisoralAudioCall noChat("g");
    RWDVisoralAudioCall otherIdentifier(DWXAVChat::createIncoming({"peer", 0}, false, "h"));
    RWDCall plain("g");
    struct Case {
        const char* name;
        // Held by reference so that the rows keep the real type of each call; a copy into RWDCall
        // would cut off the chat that the comparison needs.
        const RWDCall& other;
        bool equal;
    } cases[] = {
        {"same chat", sameChat, true},         {"another chat", otherChat, false},
        {"no chat", noChat, true},             {"another identifier", otherIdentifier, false},
        {"not an internet call", plain, true},
    };
    for (const auto& c : cases) EXPECT_EQ(call.isEqualToCall(c.other), c.equal) << c.name;
}

TEST_F(VisoralCallTest, ChatFactsAndSettersThatAnnounceOnlyWhereTheyShould) {
    auto chat = DWXAVChat::createIncoming({"peer", 0}, true, "g");
    auto call = make(std::make_shared<RWDVisoralVideoCall>(chat));
    chat->setState(DWXAVChatStateConnected);

    // Video sending is set every time and never announced; audio sending only on a change, announced.
    call->setIsSendingVideo(true);
    call->setIsSendingVideo(true);
    EXPECT_TRUE(call->isSendingVideo());
    EXPECT_EQ(logs().count("Calling setIsSendingVideo with 1 for chat"), 2u);
    EXPECT_EQ(delegate->announcements, 0);
    // The first call is a change because the connected chat was sending audio; the second repeats
    // the value and must neither log nor announce.
    call->setIsSendingAudio(false);
    call->setIsSendingAudio(false);
    EXPECT_EQ(logs().count("Calling setIsSendingAudio with 0 for chat"), 1u);
    EXPECT_EQ(delegate->announcements, 1);

    // Hold music plays only when asked for and the chat's audio is interrupted.
    call->setWantsHoldMusic(true);
    EXPECT_FALSE(call->shouldPlayHoldMusic());
    chat->setHasAudioInterruption(true);
    EXPECT_TRUE(call->shouldPlayHoldMusic());
    // Resetting clears the wish on the call and also passes the reset to the chat, so the two do
    // not disagree. The interruption is still present, yet the music must stop.
    call->resetWantsHoldMusic();
    EXPECT_FALSE(call->wantsHoldMusic());
    EXPECT_FALSE(call->shouldPlayHoldMusic());
    EXPECT_EQ(chat->operations().back(), "resetWantsHoldMusic");

    // Both levels are the local participant's: what it takes in and what it sends out.
    EXPECT_EQ(call->localFrequency(), 0);
    EXPECT_FALSE(call->remoteParticipant());
    // All six levels and three call identifiers differ, so a value taken from the wrong
    // participant or the wrong field would not match by chance.
    chat->setParticipants({{0.1, 0.2, 71}, {0.3, 0.4, 72}}, DWXAVChatParticipant{0.6, 0.8, 70});
    EXPECT_EQ(call->localFrequency(), 0.6);
    EXPECT_EQ(call->remoteFrequency(), 0.8);
    ASSERT_TRUE(call->remoteParticipant());
    EXPECT_EQ(call->remoteParticipant()->activeCallID, 71) << "the first remote participant";

    EXPECT_FALSE(call->isStatusFinal());
    // Ending the chat makes the status final and supplies the codes for both descriptions; before
    // this the call was connected and not final.
    chat->setEnded(27, 4);
    EXPECT_TRUE(call->isStatusFinal());
    EXPECT_EQ(call->endedReasonString(), DWXAVChatEndedReasonDescription(27));
    EXPECT_EQ(call->endedErrorString(), DWXAVChatErrorDescription(4));
    // Reason 27 is the one logged as answered elsewhere, and the log line has to carry the chat's
    // own description of it.
    call->updateForDisconnection();
    EXPECT_TRUE(logs().contains("Setting disconnected reason to answered elsewhere because ended reason is " +
                                DWXAVChatEndedReasonDescription(27)));
    // Without a chat the two texts are absent rather than empty, and the status is never reported
    // as final.
    RWDVisoralAudioCall noChat("x");
    EXPECT_FALSE(noChat.endedReasonString());
    EXPECT_FALSE(noChat.endedErrorString());
    EXPECT_FALSE(noChat.isStatusFinal());
}

TEST_F(VisoralCallTest, HistoryIdentifierDurationAndDataUse) {
    auto chat = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{{"peer", 0}}, false, true, "chat-guid");
    RWDVisoralAudioCall call(chat);
    // The part after the prefix is used, so "ConferenceID:ABC" becomes "ABC".
    chat->setConferenceID("ConferenceID:ABC");
    EXPECT_EQ(call.callHistoryIdentifier(), "ABC");
    chat->setConferenceID("");
    EXPECT_EQ(call.callHistoryIdentifier(), "chat-guid");
    EXPECT_TRUE(logs().contains("we'll fall back to another method (GUID = chat-guid)"));
    // The prefix with nothing behind it counts as no identifier. An empty remainder would
    // otherwise be stored as the history identifier instead of the GUID.
    chat->setConferenceID("ConferenceID:");
    EXPECT_EQ(call.callHistoryIdentifier(), "chat-guid");

    // With neither a conference identifier nor a GUID the call logs an assertion and returns an
    // empty string; it does not stop the process. A call with no chat also gives the empty string.
    auto bare = std::make_shared<DWXAVChat>(std::vector<DWXIMHandle>{{"peer", 0}}, false, true, "");
    EXPECT_EQ(RWDVisoralAudioCall(bare).callHistoryIdentifier(), "");
    EXPECT_TRUE(logs().contains("** DWXAssertion failure: This chat's conferenceID and GUID are nil or empty"));
    EXPECT_EQ(RWDVisoralAudioCall("no-chat").callHistoryIdentifier(), "");

    EXPECT_EQ(call.callDuration(), 0) << "never connected";
    // Taken once, so that the start time can be compared exactly with the value given to the chat.
    double now = kestros::time::absoluteTime();
    chat->setState(DWXAVChatStateConnected);
    // A part of a second counts as a whole one: 12.25 seconds, plus the moment that passes before
    // the question, becomes 13.
    chat->setConnectedAt(now - 12.25);
    EXPECT_EQ(call.callDuration(), 13);
    EXPECT_EQ(call.startTime(), now - 12.25);

    // The total is the sum of the two directions, 1000 + 2500 = 3500.
    chat->setDataUsage(1000, 2500);
    EXPECT_EQ(call.totalDataUsed(), 3500);
}

}  // namespace

/*
 * Tests the data source that turns telephony platform handles into the daemon's own calls and
 * keeps track of the live ones. A scripted call source plays the platform: it creates, answers and
 * ends calls or posts raw notifications, and the data source must adopt, update, fail or release
 * its calls accordingly. The scripted source has to be installed before the data source is
 * created, and queued work drained before results are read. Further tests cover which call the
 * call centre displays and how a call-management report is read.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"

namespace {

using kestros::plist::Value;

// A telephony client that hands a call over when asked to pull one.
struct PullingSource : FNKScriptedCallSource {
    // Empty until a test sets it, so pulling a call yields nothing by default.
    FNKCallRef pulled;
    FNKCallRef pullCallFromOtherDevice(const Value&) override { return pulled; }
};

class TelephonyCallDataSourceTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<PullingSource> source = std::make_shared<PullingSource>();
    std::shared_ptr<RWDTelephonyCallDataSource> provider;
    std::vector<kestros::notify::ObserverToken> tokens;
    // Counts announcements, not states, so a repeated announcement of the same state is noticed.
    int hardPauseChanges = 0;
    int filtered = 0;

    void SetUp() override {
        DeviceTest::SetUp();
        // Installed before the data source exists, so that its first questions to the platform
        // already reach the scripted source and not one from an earlier test.
        FNKSetCallSource(source);
        provider = RWDTelephonyCallDataSource::create();
        auto& center = kestros::notify::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(RWDTelephonyCallDataSourceHardPauseStateChangedNotification, nullptr,
                                            [this](const kestros::notify::Notification&) { ++hardPauseChanges; }));
        tokens.push_back(center.addObserver(RWDCallFilteredNotification, nullptr,
                                            [this](const kestros::notify::Notification&) { ++filtered; }));
        // Lets start-up work finish, so that it is not mistaken for an effect of the test.
        drain();
    }
    void TearDown() override {
        // The observers capture this fixture and would be called on a destroyed object if they
        // stayed registered.
        for (auto t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
        // Released and drained while the scripted source is still installed, so that queued work
        // does not run against a platform that is already gone.
        provider.reset();
        drain();
        RWDSignposts::resetForTests();
        kestros::metrics::recorder().clear();
        FNKSetCallSource(nullptr);
        FNKTelephonyCenterResetForTests();
        DWXCallCenter::resetForTests();
        DeviceTest::TearDown();
    }
    // A handle the scripted source does not list among its calls, unlike one made by incomingCall.
    // Tests use it for calls the data source has not seen or that the platform no longer has.
    static FNKCallRef detached(int status, bool outgoing = false) {
        static int n = 0;
        FNKCallFields f;
        // The counter runs on across tests, so no two of these handles share an identifier. The
        // first one ends in abc001, padded with zeros to 32 digits.
        f.uuid = fmt::format("{:032x}", ++n + 0xabc000);
        f.status = status;
        f.outgoing = outgoing;
        f.number = "5550160";
        return std::make_shared<FNKCall>(f);
    }
};

// Calls are matched by what identifies them and not by the address of the handle. A match by
// address would create a second call for every handle that was rebuilt from data.
TEST_F(TelephonyCallDataSourceTest, AHandleOfATrackedCallFindsThatCallEvenWhenRebuilt) {
    auto fnk = source->incomingCall("5550161");
    drain();
    auto call = provider->callForFNKCall(fnk);
    ASSERT_TRUE(call);
    EXPECT_EQ(provider->cachedCalls().size(), 1u);
    // A handle rebuilt from serialized data is another object for the same call.
    FNKCallFields f = fnk->fields();
    auto rebuilt = std::make_shared<FNKCall>(f);
    EXPECT_EQ(provider->callForFNKCall(rebuilt), call);
    EXPECT_EQ(provider->callWithUniqueProxyIdentifier(call->uniqueProxyIdentifier()), call);
    // One creation for all the lookups above, which proves that the rebuilt handle was matched and
    // not adopted as new.
    EXPECT_EQ(logs().count("callForFNKCall: No cached call found. Initializing new call with fnkCall"), 1u);
    EXPECT_FALSE(provider->callForFNKCall(nullptr));
}

// An unknown handle always gets a call object back. Only the tracking depends on the status: an
// idle or disconnected call would get no later change that could release it.
TEST_F(TelephonyCallDataSourceTest, AnUnknownHandleIsAdoptedAndTrackedUnlessItHasEnded) {
    struct Case {
        int status;
        bool tracked;
    } cases[] = {{kFNKCallStatusIncoming, true}, {kFNKCallStatusActive, true}, {kFNKCallStatusIdle, false},
                 {kFNKCallStatusDisconnected, false}};
    for (const auto& c : cases) {
        auto call = provider->callForFNKCall(detached(c.status));
        ASSERT_TRUE(call);
        EXPECT_EQ(provider->callWithUniqueProxyIdentifier(call->uniqueProxyIdentifier()) != nullptr, c.tracked) << c.status;
    }
}

TEST_F(TelephonyCallDataSourceTest, ACallThatEndsAtOnceIsUpdatedForDisconnectionAndTracksNothing) {
    auto fnk = detached(kFNKCallStatusDisconnected);
    // The first thing heard of this call is its end. It must still be given a disconnected reason,
    // although it is not kept.
    FNKTelephonyCenterPost(kFNKCallStatusChangeNotification, fnk);
    drain();
    EXPECT_TRUE(provider->cachedCalls().empty());
    EXPECT_TRUE(logs().contains("Setting disconnected reason to remote hangup"));
    EXPECT_TRUE(logs().contains("RWDTelephonyCallStatusChangedHandler got back DWXCall"));
}

TEST_F(TelephonyCallDataSourceTest, StatusChangesTrackAndReleaseTheCall) {
    auto fnk = source->incomingCall("5550162");
    drain();
    ASSERT_EQ(provider->cachedCalls().size(), 1u);
    // Holding a reference here keeps the call alive after the data source lets go of it, so its
    // final reason can be read.
    auto call = std::dynamic_pointer_cast<RWDTelephonyCall>(provider->cachedCalls()[0]);
    source->answer(fnk, "");
    drain();
    EXPECT_TRUE(call->isConnecting());
    EXPECT_TRUE(call->isConnected());
    source->remoteHangUp(fnk);
    drain();
    EXPECT_TRUE(provider->cachedCalls().empty());
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonRemoteHangUp);
}

// An outgoing call takes its audio source while it is being sent, an incoming one when it becomes
// active. In the other two rows the report must leave the call untouched.
TEST_F(TelephonyCallDataSourceTest, AudioSourceIsTakenOncePerCallWhenItStarts) {
    struct Case {
        const char* name;
        bool outgoing;
        int status;
        bool takes;
    } cases[] = {{"outgoing sending", true, kFNKCallStatusSending, true},
                 {"incoming active", false, kFNKCallStatusActive, true},
                 {"incoming ringing", false, kFNKCallStatusIncoming, false},
                 {"outgoing active", true, kFNKCallStatusActive, false}};
    for (const auto& c : cases) {
        auto call = RWDTelephonyCall::withFNKCall(detached(c.status, c.outgoing));
        provider->handleCallAudioUpdatedForCall(call, Value::dictionary({{kFNKCallSource, Value("headset")}}));
        EXPECT_EQ(call->sourceIdentifier() == "headset", c.takes) << c.name;
        EXPECT_EQ(call->hasUpdatedAudio(), c.takes) << c.name;
        // A second report with another source. For a call that has already taken one, the first
        // must stand, so "headset" stays and "speaker" is ignored.
        provider->handleCallAudioUpdatedForCall(call, Value::dictionary({{kFNKCallSource, Value("speaker")}}));
        if (c.takes) {
            EXPECT_EQ(call->sourceIdentifier(), "headset") << "once: " << c.name;
        }
    }
    auto withoutKey = RWDTelephonyCall::withFNKCall(detached(kFNKCallStatusSending, true));
    // No user info at all. The call is still marked as updated, so the mark records that the
    // moment has passed and not that a source was found.
    provider->handleCallAudioUpdatedForCall(withoutKey, Value());
    EXPECT_TRUE(withoutKey->hasUpdatedAudio());
    EXPECT_EQ(withoutKey->sourceIdentifier(), "");
}

// A call of another provider as the call centre lists it.
struct ListedCall : RWDCall {
    using RWDCall::RWDCall;
    // By default an active internet audio call; the tests change the service, the video flag or
    // the status.
    int kind = 2;
    bool video = false;
    int listedStatus = DWXCallStatusActive;
    int service() const override { return kind; }
    bool isVideo() const override { return video; }
    int callStatusFromUnderlyingSource() const override { return listedStatus; }
};

// A conference report names no internet call, so the data source looks for a fitting one at the
// call centre: an audio conference needs an internet audio call, a video conference a video call.
// Service 1 is cellular and does not fit even though it is an audio call.
TEST_F(TelephonyCallDataSourceTest, AlternateCallListReportsGiveAnInternetCallItsAudioSource) {
    struct Case {
        const char* name;
        const char* platformType;  // nullptr: a report without a handle
        int service;
        bool video;
        bool takes;
    } cases[] = {
        {"audio conference, internet audio call shown", kFNKCallTypeAudioConference, 2, false, true},
        {"video conference, internet video call", kFNKCallTypeVideoConference, 3, true, true},
        {"audio conference, a cellular call shown", kFNKCallTypeAudioConference, 1, false, false},
        {"video conference, no video call", kFNKCallTypeVideoConference, 2, false, false},
        {"audio conference, only a video call", kFNKCallTypeAudioConference, 3, true, false},
        {"a normal call", kFNKCallTypeNormal, 2, false, false},
        {"no handle", nullptr, 2, false, false},
    };
    for (const auto& c : cases) {
        auto call = std::make_shared<ListedCall>(std::string("listed-") + c.name);
        call->kind = c.service;
        call->video = c.video;
        // The list must be in place before the notification, since the call is looked up when that
        // is handled.
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call}, nullptr);
        FNKCallRef ref;
        // Without a type the reference stays null, which tests a notification that carries no
        // handle.
        if (c.platformType) {
            ref = detached(kFNKCallStatusActive);
            auto f = ref->fields();
            f.callType = c.platformType;
            ref->update(f);
        }
        FNKTelephonyCenterPost(kFNKCallAlternateStatusChangeNotification, ref,
                               Value::dictionary({{kFNKCallSource, Value("headset")}}));
        drain();
        EXPECT_EQ(call->sourceIdentifier() == "headset", c.takes) << c.name;
        EXPECT_EQ(call->hasUpdatedAudio(), c.takes) << c.name;
        // Empties the list, so the next row cannot find this row's call.
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, nullptr);
    }
}

// Its own device root and clean platform state, like every other test here.
class CallCenterDisplayedCallTest : public kestros::testing::DeviceTest {};

TEST_F(CallCenterDisplayedCallTest, ARingingCallIsShownFirstThenAPlacedActiveAndHeldOne) {
    auto make = [](const char* id, int status, bool video = false) {
        auto c = std::make_shared<ListedCall>(id);
        c->listedStatus = status;
        c->video = video;
        return c;
    };
    auto held = make("held", DWXCallStatusHeld);
    auto active = make("active", DWXCallStatusActive);
    auto ringing = make("ringing", DWXCallStatusRinging);
    auto video = make("video", DWXCallStatusActive, true);
    auto center = DWXCallCenter::sharedInstance();
    // Given in an order that differs from the expected priority, so picking the first entry would
    // fail. The video call is active and listed first, yet it is passed over as the displayed call
    // and answered separately.
    center->handleCurrentCallsChanged({video, held, active, ringing}, nullptr);
    EXPECT_EQ(center->displayedCall(), ringing);
    EXPECT_EQ(center->activeVideoCall(), video);
    center->handleCurrentCallsChanged({video, held, active}, nullptr);
    EXPECT_EQ(center->displayedCall(), active);
    center->handleCurrentCallsChanged({held}, nullptr);
    EXPECT_EQ(center->displayedCall(), held);
    EXPECT_FALSE(center->activeVideoCall());
    // The fixture adds no TearDown of its own, so the shared call centre is cleared here.
    DWXCallCenter::resetForTests();
}

TEST_F(TelephonyCallDataSourceTest, AudioToneStandardGivesTheSoundRegion) {
    struct Case {
        int64_t standard;
        // The known standards 0 to 2 give the region one higher, and everything else gives 0. The
        // value of 2 to the power of 40 has only zeros in its low 32 bits: cut to 32 bits before
        // the check it would pass for standard 0 and wrongly give region 1.
        int region;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {-1, 0}, {1LL << 40, 0}};
    for (const auto& c : cases) {
        auto call = RWDTelephonyCall::withFNKCall(detached(kFNKCallStatusActive));
        provider->handleAudioToneRelayChanged(call, c.standard);
        EXPECT_EQ(call->soundRegion(), c.region) << c.standard;
    }
    // The handle is there but the user info lacks the expected key. A missing standard must not be
    // read as 0, which is a valid one.
    FNKTelephonyCenterPost(kFNKCallAudioToneRelayNotification, detached(kFNKCallStatusActive),
                           Value::dictionary({{"other", Value(1)}}));
    drain();
    EXPECT_TRUE(logs().contains("not handling audio tone relay changed since call is nil (0) or kFNKCallAudioToneStandard "
                                "not found in user info"));
}

TEST_F(TelephonyCallDataSourceTest, HardPauseStateChangesAreAnnouncedOncePerNewState) {
    EXPECT_EQ(provider->hardPauseDigitsState(), 0);
    // The flag moves the state: with digits waiting and false it is 1, with true it is 2, and
    // without digits it is 0.
    source->setHardPauseDigits("123", false);
    drain();
    EXPECT_EQ(provider->hardPauseDigitsState(), 1);
    EXPECT_EQ(provider->hardPauseDigits(), "123");
    source->setHardPauseDigits("123", true);
    drain();
    EXPECT_EQ(provider->hardPauseDigitsState(), 2);
    EXPECT_EQ(hardPauseChanges, 2);
    EXPECT_TRUE(logs().contains("Hard pause digits state changed from 1 to 2"));
    // The platform may report the same state again. The announcement depends on a difference from
    // the remembered state, so the count stays at 2.
    source->setHardPauseDigits("123", true);
    drain();
    EXPECT_EQ(hardPauseChanges, 2) << "the same state again";
    // A model-state change only refreshes an invalid cache.
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterModelStateChangedNotification);
    drain();
    EXPECT_EQ(hardPauseChanges, 2);
    provider->sendHardPauseDigits();
    drain();
    EXPECT_TRUE(logs().contains("Calling FNKDTMFSendDigitsNow() with current hard pause digits: 123"));
}

// After a control failure or a restart of the telephony daemon, the tracked calls are compared
// with the platform's own list, and those missing from it are ended as failed. Both notifications
// must lead to the same result.
TEST_F(TelephonyCallDataSourceTest, TrackedCallsTheTelephonyDaemonNoLongerHasFail) {
    for (const char* notification : {kFNKCallControlFailureNotification, kFNKTelephonyCenterDaemonRestartNotification}) {
        auto lost = provider->callForFNKCall(detached(kFNKCallStatusActive));  // not in the platform's list
        // A call the platform does list, as a counterpart: it must come through the check with no
        // disconnected reason.
        auto kept = source->incomingCall("5550163");
        drain();
        auto keptCall = provider->callForFNKCall(kept);
        FNKTelephonyCenterPost(notification, nullptr, Value::dictionary({{kFNKCallControlErrorCode, Value(7)}}));
        drain();
        EXPECT_EQ(lost->disconnectedReason(), DWXCallDisconnectedReasonCallFailed) << notification;
        EXPECT_EQ(lost->status(), DWXCallStatusDisconnected) << notification;
        EXPECT_EQ(keptCall->disconnectedReason(), 0) << notification;
        // Ends the kept call, so the second round starts without calls left from the first.
        source->remoteHangUp(kept);
        drain();
    }
    // Two in all, one lost call for each of the two notifications.
    EXPECT_EQ(logs().count("Disconnecting call with DWXCallDisconnectedReasonCallFailed because of call control failure"), 2u);
}

TEST_F(TelephonyCallDataSourceTest, CallEndedInDoNotDisturbIsRecordedAsFiltered) {
    auto fnk = detached(kFNKCallStatusDisconnected);
    struct Case {
        const char* name;
        Value userInfo;
        int filtered;
        const char* log;
    } cases[] = {
        {"a call", Value::dictionary({{kFNKCallSerialized, Value::data(FNKCallCopySerializedData(fnk))}}), 1,
         "handleCallEndedInDoNotDisturbNotification got back DWXCall"},
        {"no call", Value::dictionary({}), 0,
         "handleCallEndedInDoNotDisturbNotification: no call found since userInfo[kFNKCallSerialized] is nil"},
        {"not a string of data", Value::dictionary({{kFNKCallSerialized, Value("bplist00")}}), 0,
         "no call found since userInfo[kFNKCallSerialized] is nil"},
        {"garbage", Value::dictionary({{kFNKCallSerialized, Value::data(kestros::plist::Bytes{'b', 'p', 'l', 0})}}), 0,
         "handleCallEndedInDoNotDisturbNotification: error deserializing FNKCallRef from data: "},
    };
    for (const auto& c : cases) {
        filtered = 0;
        logs().clear();
        // Called directly and checked without draining, so the filtered notification has to be
        // posted before the method returns.
        provider->handleCallEndedInDoNotDisturbNotification(c.userInfo);
        EXPECT_EQ(filtered, c.filtered) << c.name;
        EXPECT_TRUE(logs().contains(c.log)) << c.name;
    }
}

TEST_F(TelephonyCallDataSourceTest, PullingACallAnswersTheCallOrNone) {
    std::vector<std::shared_ptr<RWDTelephonyCall>> answers;
    auto completion = [&](const std::shared_ptr<RWDTelephonyCall>& c) { answers.push_back(c); };
    // Without the telephony info key there is nothing to pull, and the completion must still run,
    // with no call. A caller waiting for the answer would otherwise wait for good.
    provider->requestRelavoWithInfo(Value::dictionary({}), completion);
    // The key is present but the source has no call to give, which also ends in an answer without
    // a call, this time with a log line.
    provider->requestRelavoWithInfo(Value::dictionary({{DWXCallTrailmarkFNKInfoKey, Value::dictionary({})}}), completion);
    EXPECT_TRUE(logs().contains("Received a NULL FNKCallRef from FNKCallPullCallFromOtherDevice()"));
    source->pulled = detached(kFNKCallStatusActive);
    provider->requestRelavoWithInfo(Value::dictionary({{DWXCallTrailmarkFNKInfoKey, Value::dictionary({})}}), completion);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    ASSERT_TRUE(answers[2]);
    EXPECT_TRUE(answers[2]->wasPulledToCurrentDevice());
    // The pulled call is tracked at once, so a later lookup by its handle gives the same object,
    // including the mark that it was pulled here.
    EXPECT_EQ(provider->callForFNKCall(source->pulled), answers[2]);
}

TEST_F(TelephonyCallDataSourceTest, AllCallsInvokeEmergencyCallBackModeWhenTheTestDefaultIsSet) {
    int modeChanges = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        DWXCallCenterEmergencyCallBackModeChangedNotification, nullptr,
        [&](const kestros::notify::Notification&) { ++modeChanges; });
    // Set before the call arrives. The mode changes when the call ends, not while it is ringing,
    // as the two counts below show.
    kestros::prefs::setAppValue("AllCallsInvokeEmergencyCallBackMode", Value(true), DWXBundleIdentifierRingwardDaemon);
    auto fnk = source->incomingCall("5550164");
    drain();
    EXPECT_EQ(modeChanges, 0);
    source->remoteHangUp(fnk);
    drain();
    EXPECT_EQ(modeChanges, 1);
    EXPECT_TRUE(kestros::prefs::getAppBooleanValue("FakeEmergencyCallBackMode", DWXBundleIdentifierRingwardDaemon));
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TelephonyCallDataSourceTest, MediaStatusChangesReachEveryCall) {
    struct Counter : RWDCallDelegate {
        int n = 0;
        void propertiesChangedForCall(const RWDCallPtr&) override { ++n; }
    };
    auto counter = std::make_shared<Counter>();
    auto fnk = source->incomingCall("5550165");
    drain();
    auto call = provider->callForFNKCall(fnk);
    // The delegate is attached after the call has settled, so changes from its arrival are not
    // counted.
    call->setDelegate(counter);
    EXPECT_FALSE(provider->isMediaStatusActive());
    source->setMediaStatusActive(true);
    drain();
    EXPECT_TRUE(provider->isMediaStatusActive());
    // A lower bound, because what matters is that the call was told, not how many property changes
    // it was told about.
    EXPECT_GE(counter->n, 1);
}

TEST_F(TelephonyCallDataSourceTest, CellularStatusNotificationsEmitASignpostWhenTracingIsOn) {
    source->incomingCall("5550166");
    drain();
    // The first call is traced with the default setting, so an empty recorder here is what makes
    // the two points below meaningful.
    EXPECT_TRUE(kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint).empty()) << "off by default";
    kestros::prefs::setAppValue("shouldTraceSignposts", Value(true), DWXBundleIdentifierDialwickFramework);
    // Reset after the preference is set, so that the new value takes effect and not one remembered
    // from the first call.
    RWDSignposts::resetForTests();
    source->incomingCall("5550167");
    drain();
    RWDSignposts::trace(RWDSignposts::kUpdatingClientsWithCall);
    auto points = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
    ASSERT_EQ(points.size(), 2u);
    // The first point comes from the incoming call's notification and the second from the direct
    // trace call. Each identifier is a common base plus the code of the event, here 4 and 12.
    EXPECT_EQ(points[0].metricId, 0x2B170000u + 4);
    EXPECT_EQ(points[1].metricId, 0x2B170000u + 12);
    // A trace made without arguments is still recorded with four of them, all zero.
    EXPECT_EQ(points[1].args, (std::vector<uint64_t>{0, 0, 0, 0}));
}

// The telephony call model facts read from a call-management report; what is missing or of
// another type reads as none.
TEST(TelephonyCallModelFactsTest, ComeFromTheExpectedSubTypeAndTheEmergencyFlag) {
    struct Case {
        Value state;
        DWXTelephonyCallModelFacts expected;
    };
    // The last expected number follows the subtype: 1 for telephony, 2 for wifi, 4 for LTE and 0
    // for anything unknown. The row with wrong types holds the integer 2 and the text "yes";
    // neither may be converted, or they would read as wifi and as true.
    const Case cases[] = {
        {Value::dictionary({{kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeWifi},
                            {kFNKCallManagementEmergencyWifiCallCapable, true}}),
         {true, true, 2}},
        {Value::dictionary({{kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeLTE}}), {false, false, 4}},
        {Value::dictionary({{kFNKCallManagementExpectedCallSubType, kFNKCallSubTypeTelephony},
                            {kFNKCallManagementEmergencyWifiCallCapable, false}}),
         {false, false, 1}},
        {Value::dictionary({{kFNKCallManagementExpectedCallSubType, ""}}), {false, false, 0}},
        {Value::dictionary({{kFNKCallManagementExpectedCallSubType, int64_t(2)},
                            {kFNKCallManagementEmergencyWifiCallCapable, "yes"}}),
         {false, false, 0}},
        {Value::dictionary({}), {false, false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        EXPECT_EQ(RWDTelephonyCallDataSource::telephonyCallModelFactsForCallManagementState(c.state), c.expected);
    }
}

}  // namespace

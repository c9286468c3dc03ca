/*
 * Exercises the daemon's call objects, from a bare RWDCall to cellular calls to the transactions
 * that calls hold, by driving one side and reading the other. Cellular tests put a scripted source
 * behind the FNKCall functions, so a test changes the platform's view of a call through that
 * source or through a handle's fields, then reads the result from the RWDTelephonyCall wrapping
 * the handle. Delegate counts, logged text and the source's list of actions show what a call
 * announced or asked of the platform. Timed behaviour runs on the fixture's clock and moves only
 * with advance(). Several tests touch process-wide state such as preferences, shared controllers
 * and cached defaults, which is why the fixtures' teardown matters.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"

namespace {

// Counts announcements without looking at which call made them, so when two calls share one
// Recorder the count is their sum and a test has to compare against an earlier reading.
struct Recorder : RWDCallDelegate {
    int announcements = 0;
    void propertiesChangedForCall(const RWDCallPtr&) override { ++announcements; }
};

class CallTest : public kestros::testing::DeviceTest {
protected:
    // The fixture holds its own reference, so the delegate lives through the whole test however
    // the call stores it.
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<RWDCall> call = std::make_shared<RWDCall>("call-1");
    void SetUp() override {
        DeviceTest::SetUp();
        call->setDelegate(delegate);
    }
};

TEST_F(CallTest, SettingTheSameValueAnnouncesNothingAndANewValueOnce) {
    // These three values are the ones a new call already has, so no setter sees a change. A
    // different default for any of them would make the count of 0 below fail.
    call->setConnecting(false);
    call->setSoundRegion(0);
    call->setEndpointOnCurrentDevice(true);
    EXPECT_EQ(delegate->announcements, 0);
    call->setConnecting(true);
    EXPECT_EQ(delegate->announcements, 1);
    // The repeated true adds nothing; only the reason, going to 6, takes the count from 1 to 2.
    call->setConnecting(true);
    call->setDisconnectedReason(6);
    EXPECT_EQ(delegate->announcements, 2);
}

TEST_F(CallTest, UpdateFromAnEqualProxyAnnouncesNothing) {
    // The proxy is a snapshot of this very call, so each value compared during the update is equal
    // to the current one.
    call->updateWithProxyCall(DWXProxyCall::proxyCallWithCall(*call));
    EXPECT_EQ(delegate->announcements, 0);
    auto proxy = DWXProxyCall::proxyCallWithCall(*call);
    // Two properties differ this time, yet the count goes from 0 to 1: an update is announced once
    // as a whole, not once per changed property.
    proxy.wantsHoldMusic = true;
    proxy.uplinkMuted = true;
    call->updateWithProxyCall(proxy);
    EXPECT_EQ(delegate->announcements, 1);
    EXPECT_TRUE(call->isUplinkMuted());
}

// Supplies a fixed underlying status, so a test can tell when status() passes the source through
// and when the disconnected reason overrides it.
struct Sourced : RWDCall {
    using RWDCall::RWDCall;
    int source = DWXCallStatusSending;
    int callStatusFromUnderlyingSource() const override { return source; }
};

TEST_F(CallTest, FailedAndFailedToDialCallsReadDisconnectedWhateverTheirSource) {
    auto c = std::make_shared<Sourced>("call-2");
    EXPECT_EQ(c->status(), DWXCallStatusSending);
    for (int reason : {DWXCallDisconnectedReasonDialFailed, DWXCallDisconnectedReasonCallFailed}) {
        c->setDisconnectedReason(reason);
        EXPECT_EQ(c->status(), DWXCallStatusDisconnected) << reason;
    }
    // The override is worked out on each read and does not stick: with a reason outside the two
    // above, the same call goes back from disconnected to the Sending of its source.
    c->setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    EXPECT_EQ(c->status(), DWXCallStatusSending);
}

TEST_F(CallTest, ADialRequestDecidesDirectionDestinationAndDialType) {
    // Before any dial request the value set here is what destinationID() returns. Once a request
    // exists its own destination wins, so the loop below reads 5550111 and no longer "platform".
    call->setDestinationID("platform");
    EXPECT_FALSE(call->isOutgoing());
    EXPECT_EQ(call->destinationID(), "platform");
    struct Case {
        int dialType;
        bool voicemail, emergency;
    };
    // One call is dialled three times, so each row also shows that the latest request replaces the
    // one before: after type 2 made it voicemail, type 1 must read as emergency and not voicemail,
    // and type 0 as neither.
    for (Case c : {Case{2, true, false}, Case{1, false, true}, Case{0, false, false}}) {
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "call-1";
        r.service = 1;
        r.destinationID = "5550111";
        r.dialType = c.dialType;
        call->dialWithRequest(r);
        EXPECT_TRUE(call->isOutgoing());
        EXPECT_EQ(call->destinationID(), "5550111");
        EXPECT_EQ(call->isVoicemail(), c.voicemail) << c.dialType;
        EXPECT_EQ(call->isEmergencyCall(), c.emergency) << c.dialType;
    }
}

TEST_F(CallTest, AnInvalidDialRequestIsReported) {
    DWXDialRequest r;
    r.uniqueProxyIdentifier = "call-1";
    r.service = 1;  // and no destination
    call->dialWithRequest(r);
    // The failed check is logged and dialWithRequest returns, since the test gets here to read the
    // log. The expected text stops after the class name, leaving the rest of the request's
    // description free to change.
    EXPECT_TRUE(logs().contains("** DWXAssertion failure: dialRequest is invalid: <DWXDialRequest"));
}

// ---- cellular calls ---------------------------------------------------------------------------

class TelephonyCallTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<FNKScriptedCallSource> source = std::make_shared<FNKScriptedCallSource>();
    // The base fixture comes up before the source is installed, and TearDown undoes the two in the
    // opposite order.
    void SetUp() override {
        DeviceTest::SetUp();
        FNKSetCallSource(source);
    }
    void TearDown() override {
        // The source is installed through a free function and not held by any call, so it has to
        // be taken out here or it would still be in place when the next test starts.
        FNKSetCallSource(nullptr);
        FNKTelephonyCenterResetForTests();
        DeviceTest::TearDown();
    }
    // Makes a platform call, ends it, and only then wraps it, so updateForDisconnection() has to
    // derive the reason from what the handle says about its end. With byDevice the call is ended
    // through FNKCallDisconnect and the cause argument is not used.
    std::shared_ptr<RWDTelephonyCall> endedCall(const std::string& cause, bool outgoing, bool byDevice) {
        FNKCallRef fnk = outgoing ? FNKCallDial("5550120") : source->incomingCall("5550120");
        if (byDevice) FNKCallDisconnect(fnk);
        else source->remoteHangUp(fnk, cause);
        auto c = RWDTelephonyCall::withFNKCall(fnk);
        c->updateForDisconnection();
        return c;
    }
};

// The cause alone does not settle the reason. User busy gives RemoteBusy for an outgoing call but
// leaves an incoming one at 0, and NoError means a remote hang-up unless this device ended the
// call. A cause the mapping does not know becomes CallFailed.
TEST_F(TelephonyCallTest, DisconnectionReasonFollowsTheCauseCode) {
    struct Case {
        const char* cause;
        bool outgoing;
        bool byDevice;
        int reason;
    } cases[] = {
        {"kFNKCallDisconnectAnsweredElsewhere", false, false, DWXCallDisconnectedReasonAnsweredElsewhere},
        {"kFNKCallDisconnectSecondaryDeviceAlreadyInUse", false, false, DWXCallDisconnectedReasonClientBusy},
        {"kFNKCallDisconnectCallHandedToAnotherDevice", false, false, DWXCallDisconnectedReasonHandedOver},
        {"kFNKCallDisconnectUserBusy", false, false, 0},  // not outgoing: left alone
        {"kFNKCallDisconnectUserBusy", true, false, DWXCallDisconnectedReasonRemoteBusy},
        {"kFNKCallDisconnectSomethingNew", false, false, DWXCallDisconnectedReasonCallFailed},
        {"kFNKCallDisconnectNoError", false, false, DWXCallDisconnectedReasonRemoteHangUp},
        {"kFNKCallDisconnectNoError", false, true, 0},  // this device ended it
    };
    for (const auto& c : cases) {
        auto call = endedCall(c.cause, c.outgoing, c.byDevice);
        EXPECT_EQ(call->disconnectedReason(), c.reason) << c.cause << " outgoing=" << c.outgoing;
    }
}

TEST_F(TelephonyCallTest, UserBusyWhereTheCarrierDoesNotSendItIsAFailedCall) {
    // With this preference off, the same outgoing busy call that the table above maps to
    // RemoteBusy becomes CallFailed. The write is asserted because, if it failed, the mismatch
    // below would point at the mapping and not at the preference.
    ASSERT_TRUE(kestros::prefs::setValue("SupportsUserBusyCauseCode", kestros::plist::Value(false), "com.quillon.operator",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    EXPECT_EQ(endedCall("kFNKCallDisconnectUserBusy", true, false)->disconnectedReason(),
              DWXCallDisconnectedReasonCallFailed);
}

TEST_F(TelephonyCallTest, DTMFToneStopsAtTheNextKeyOrAfterFourTenthsOfASecond) {
    auto fnk = source->incomingCall("5550121");
    auto call = RWDTelephonyCall::withFNKCall(fnk);
    call->playDTMFToneForKey('1');
    advance(std::chrono::milliseconds(100));
    call->playDTMFToneForKey('2');
    // Key 1 started at 0 ms and key 2 at 100 ms, so this moves the clock to 499 ms. That is past
    // 400 ms, when key 1's own tone would have run out, and still only three actions exist: the
    // earlier deadline must not cut key 2 short.
    advance(std::chrono::milliseconds(399));
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), 3u);  // start 1, stop, start 2
    EXPECT_EQ(actions[1].what, "dtmfStop");
    EXPECT_EQ(actions[2].argument, "2");
    // At 500 ms key 2 has sounded for its full 400 ms, which brings the fourth action.
    advance(std::chrono::milliseconds(1));
    actions = source->actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[3].what, "dtmfStop");
    // A further second adds no action, so a tone is stopped once and no timer is left over from
    // either key.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(source->actions().size(), 4u);
}

// A provider stand-in for the cellular call's delegate questions.
struct FakeProvider : RWDTelephonyCallDelegate {
    // Starts true, so an adopted call reads as sending audio until a test switches it off. It does
    // not follow holds or answers by itself.
    bool mediaActive = true;
    int sent = 0;
    void sendHardPauseDigits() override { ++sent; }
    int hardPauseDigitsState() override { return 2; }
    std::string hardPauseDigits() override { return "4455"; }
    bool isMediaStatusActive() override { return mediaActive; }
};

class CellularCallTest : public TelephonyCallTest {
protected:
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    // The cached defaults belong to the class and not to one call, so they and the build answer
    // would carry over into the next test. Both are cleared before the parent removes the call
    // source.
    void TearDown() override {
        kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
        RWDTelephonyCall::resetCachedDefaultsForTests();
        TelephonyCallTest::TearDown();
    }
    // Wraps a handle and connects both delegates: the recorder for announcements and the provider
    // for questions about media and hard pauses. Tests that dial create the call themselves,
    // because there is no handle before the dial.
    std::shared_ptr<RWDTelephonyCall> adopt(const FNKCallRef& fnk) {
        auto c = RWDTelephonyCall::withFNKCall(fnk);
        c->setDelegate(delegate);
        c->setTelephonyCallDelegate(provider);
        return c;
    }
    // The identifier is fixed at "dial-1" whichever call takes the request, so a test can tell the
    // call's own identifier from the request's.
    static DWXDialRequest request(std::string destination, int dialType = 0) {
        DWXDialRequest r;
        r.uniqueProxyIdentifier = "dial-1";
        r.service = 1;
        r.destinationID = std::move(destination);
        r.dialType = dialType;
        return r;
    }
    // Gives the numbers dialled since the start of the test, oldest first. A test with several
    // dials has to compare the size before and after, or look at the last entry.
    std::vector<std::string> dialled() {
        std::vector<std::string> out;
        for (const auto& a : source->actions())
            if (a.what == "dial") out.push_back(a.argument);
        return out;
    }
};

TEST_F(CellularCallTest, PlatformStatusMapsOntoTheCallStatus) {
    struct Case {
        int platform, status;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 6}, {9, 0}, {-1, 0}};
    // One wrapper serves all rows, so each read must ask the handle afresh. Platform 5 and 6 both
    // read as 6, and the unlisted 9 and -1 fall back to 0.
    auto fnk = source->incomingCall("5550130");
    auto call = adopt(fnk);
    for (const auto& c : cases) {
        source->setStatus(fnk, c.platform);
        EXPECT_EQ(call->status(), c.status) << "platform status " << c.platform;
    }
    EXPECT_EQ(std::make_shared<RWDTelephonyCall>("no-handle")->status(), DWXCallStatusIdle);
}

TEST_F(CellularCallTest, MMIOrUSSDLikelyReadsDisconnectedAsAFailedDialDoes) {
    auto call = std::make_shared<RWDTelephonyCall>("c");
    // Without a handle this call would read Idle, as the test above shows, so the Disconnected
    // status can only come from the reason.
    call->setDisconnectedReason(DWXCallDisconnectedReasonLooksLikeMMI);
    EXPECT_EQ(call->status(), DWXCallStatusDisconnected);
}

TEST_F(CellularCallTest, AdoptingWithoutAHandleIsReportedAndLeavesACallWithoutOne) {
    // The result is an object even for a null handle, with an identifier of its own. Code that
    // needs to know whether there is a platform call must therefore check fnkCall() and not the
    // returned pointer.
    auto call = RWDTelephonyCall::withFNKCall(nullptr);
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->fnkCall());
    EXPECT_FALSE(call->uniqueProxyIdentifier().empty());
    EXPECT_TRUE(logs().contains("RWDTelephonyCall -initWithFNKCall: was called without a FNKCallRef object"));
}

// The order of choice is: the test number if the default is on and the device is internal, even
// over a given destination such as 5550140; otherwise the given destination; otherwise the local
// emergency number. Having only one of the two conditions, as in the third row, does not select
// the test number.
TEST_F(CellularCallTest, EmergencyDialChoosesTheNumber) {
    struct Case {
        const char* name;
        const char* destination;
        bool testDefault, internal;
        std::string expected;
        const char* log;
    } cases[] = {
        {"test number on an internal device", "5550140", true, true, FNKCallCopyLocalEmergencyTestNumber(),
         "since UseEmergencyServicesTestNumber is YES and this is an internal device"},
        {"no destination", "", false, false, FNKCallCopyLocalEmergencyNumber(),
         "since destinationID was nil and either UseEmergencyServicesTestNumber is NO (0) or this is not an internal device (0)"},
        {"test default off an internal device", "", true, false, FNKCallCopyLocalEmergencyNumber(), "this is not an internal device (0)"},
        {"a destination", "5550141", false, true, "5550141", nullptr},
    };
    for (const auto& c : cases) {
        // Some expected texts are the same in every row, so a line left from the previous row
        // would satisfy this one.
        logs().clear();
        kestros::prefs::setAppValue("UseEmergencyServicesTestNumber", kestros::plist::Value(c.testDefault),
                                    DWXBundleIdentifierRingwardDaemon);
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(c.internal));
        // The source keeps the dials of earlier rows, so one dial per row shows up as growth by
        // one.
        size_t before = dialled().size();
        auto call = std::make_shared<RWDTelephonyCall>(std::string("e-") + c.name);
        auto r = request(c.destination, 1);
        call->dialWithRequest(r);
        auto numbers = dialled();
        ASSERT_EQ(numbers.size(), before + 1) << c.name;
        EXPECT_EQ(numbers.back(), c.expected) << c.name;
        EXPECT_EQ(call->destinationID(), c.expected) << "the platform's number once dialled: " << c.name;
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.name;
        }
        EXPECT_TRUE(logs().contains("Calling FNKCallDialWithOptions() with options: ")) << c.name;
        EXPECT_TRUE(logs().contains("kFNKCallTypeEmergency")) << c.name;
    }
}

TEST_F(CellularCallTest, DialAnnouncesTheCallWhetherOrNotAHandleCameBack) {
    auto ok = std::make_shared<RWDTelephonyCall>("d-1");
    ok->setDelegate(delegate);
    ok->dialWithRequest(request("5550142"));
    EXPECT_TRUE(ok->fnkCall());
    EXPECT_EQ(ok->callUUID(), FNKCallCopyUniqueStringID(ok->fnkCall()));
    // The recorder is shared by both calls. A successful dial may announce more than once, so the
    // exact count is saved here and the failed dial is measured from it.
    int afterOk = delegate->announcements;
    EXPECT_GE(afterOk, 1);
    // Makes the next dial come back without a handle, which the call has to turn into a failure by
    // itself.
    source->failNextDial();
    auto failed = std::make_shared<RWDTelephonyCall>("d-2");
    failed->setDelegate(delegate);
    failed->dialWithRequest(request("5550143"));
    EXPECT_FALSE(failed->fnkCall());
    // The call falls back to the identifier it was created with, not the "dial-1" of the request.
    EXPECT_EQ(failed->callUUID(), "d-2");
    EXPECT_EQ(failed->status(), DWXCallStatusDisconnected);
    EXPECT_EQ(delegate->announcements, afterOk + 2) << "the reason, then the dial's own announcement";
}

// Each behaviour ends only the kind of call it names. The third row answers with
// answerEndingActive while the other call is held, and that call must survive.
TEST_F(CellularCallTest, AnswerBehavioursEndTheOtherCallFirst) {
    struct Case {
        const char* name;
        int otherStatus;
        // A pointer to the member function, so that a row can name the way of answering and the
        // loop can call it on its own object.
        void (RWDTelephonyCall::*answer)();
        bool otherEnded;
    } cases[] = {
        {"end active", DWXCallStatusActive, &RWDTelephonyCall::answerEndingActive, true},
        {"end held", DWXCallStatusHeld, &RWDTelephonyCall::answerEndingHeld, true},
        {"end active keeps a held call", DWXCallStatusHeld, &RWDTelephonyCall::answerEndingActive, false},
    };
    for (const auto& c : cases) {
        auto other = source->incomingCall("5550144");
        source->setStatus(other, c.otherStatus);
        auto ringing = source->incomingCall("5550145");
        auto call = adopt(ringing);
        (call.get()->*c.answer)();
        EXPECT_EQ(FNKCallGetStatus(ringing), kFNKCallStatusActive) << c.name;
        EXPECT_EQ(FNKCallGetStatus(other) == kFNKCallStatusDisconnected, c.otherEnded) << c.name;
        // Both calls are ended so that the next row starts without a live call; a leftover active
        // call would be one more for answerEndingActive to act on. In the first two rows the other
        // call has already ended by now.
        source->remoteHangUp(other);
        source->remoteHangUp(ringing);
    }
    EXPECT_TRUE(logs().contains("Calling FNKCallAnswerWithOptions with "));
    EXPECT_TRUE(logs().contains("kFNKCallAnswerAndEndHeld"));
}

// The call's own fields still change, so its source identifier and reason can be read back, but no
// platform function is called and none is logged.
TEST_F(CellularCallTest, AnActionWithoutAHandleOnlyUpdatesTheCall) {
    auto call = std::make_shared<RWDTelephonyCall>("h");
    call->answerWithSourceIdentifier("speaker");
    call->disconnectWithReason(DWXCallDisconnectedReasonCallFailed);
    call->setEndpointOnCurrentDevice(false);
    EXPECT_TRUE(source->actions().empty());
    EXPECT_EQ(call->sourceIdentifier(), "speaker");
    EXPECT_EQ(call->disconnectedReason(), DWXCallDisconnectedReasonCallFailed);
    EXPECT_FALSE(logs().contains("Calling FNKCall"));
}

TEST_F(CellularCallTest, ChangingTheEndpointSwitchesThePlatformSourceOncePerChange) {
    auto call = adopt(source->incomingCall("5550146"));
    // A new call starts with its endpoint on this device, so this first set is a real change and
    // switches to relay. The next one switches back to normal, and the repeated true after it
    // switches nothing.
    call->setEndpointOnCurrentDevice(false);
    call->setEndpointOnCurrentDevice(true);
    call->setEndpointOnCurrentDevice(true);
    EXPECT_EQ(logs().count("to kFNKCallSourceModeRelay"), 1u);
    EXPECT_EQ(logs().count("to kFNKCallSourceModeNormal"), 1u);
}

TEST_F(CellularCallTest, SendingAudioFollowsTheMediaStatusAndStoppingItHoldsTheCall) {
    auto fnk = source->incomingCall("5550147");
    source->setStatus(fnk, kFNKCallStatusActive);
    auto call = adopt(fnk);
    EXPECT_TRUE(call->isSendingAudio());
    call->setIsSendingAudio(true);  // no change
    EXPECT_EQ(FNKCallGetStatus(fnk), kFNKCallStatusActive);
    // Ceasing to send audio is done by holding the platform call, so this setter changes the
    // call's status and not just a flag.
    call->setIsSendingAudio(false);
    EXPECT_EQ(FNKCallGetStatus(fnk), kFNKCallStatusHeld);
    EXPECT_TRUE(logs().contains("Asked to set isSendingAudio from 1 to 0"));
    // The fake does not notice the hold, so it is told by hand. Otherwise the getter would still
    // read true, and setting true below would count as no change, as it did above, leaving the
    // call held.
    provider->mediaActive = false;
    EXPECT_FALSE(call->isSendingAudio());
    call->setIsSendingAudio(true);
    EXPECT_EQ(FNKCallGetStatus(fnk), kFNKCallStatusActive);
}

// No call keeps a mute state of its own: setters and getters all go to the one shared controller,
// so muting through one call shows on every other.
TEST_F(CellularCallTest, MuteIsTheSystemAudioControllersForWhicheverCallAsks) {
    auto& system = DWXAudioSystemController::sharedAudioSystemController();
    auto call = adopt(source->incomingCall("5550155"));
    auto other = adopt(source->incomingCall("5550156"));
    call->setUplinkMuted(true);
    call->setDownlinkMuted(true);
    EXPECT_TRUE(system.isUplinkMuted());
    EXPECT_TRUE(system.isDownlinkMuted());
    EXPECT_TRUE(other->isUplinkMuted()) << "one setting for the device";
    EXPECT_TRUE(other->isDownlinkMuted());
    // Changed directly on the controller, past both calls. It also leaves the shared controller
    // unmuted for the tests that follow.
    system.setUplinkMuted(false);
    system.setDownlinkMuted(false);
    EXPECT_FALSE(call->isUplinkMuted()) << "the getters read the controller";
    EXPECT_FALSE(call->isDownlinkMuted());
    EXPECT_TRUE(logs().contains("Setting uplinkMuted to 1 for call <RWDTelephonyCall"));
    EXPECT_TRUE(logs().contains("Setting downlinkMuted to 1 for call <RWDTelephonyCall"));
}

TEST_F(CellularCallTest, SubtypeDecidesWiFiTTYAndRelaySupport) {
    struct Case {
        const char* platform;
        int subtype;
        bool wifi, tty;
    } cases[] = {{"kFNKCallSubTypeTelephony", 1, false, false},
                 {"kFNKCallSubTypeThing2", 2, true, false},
                 {"kFNKCallSubTypeThing3", 3, false, true}};
    for (const auto& c : cases) {
        // The handle is built from its fields because the subtype has to be chosen for each row,
        // which the scripted incoming calls used elsewhere do not do.
        FNKCallFields f;
        f.uuid = "0123456789abcdef0123456789abcdef";
        f.status = kFNKCallStatusActive;
        f.subType = c.platform;
        auto call = adopt(std::make_shared<FNKCall>(f));
        EXPECT_EQ(call->subtype(), c.subtype) << c.platform;
        EXPECT_EQ(call->isWiFiCall(), c.wifi) << c.platform;
        EXPECT_EQ(call->allowsTTYSettingChanges(), c.tty) << c.platform;
        // This device hosts no cellular calls: a Wi-Fi call came through the primary device.
        EXPECT_EQ(call->callRelaySupport(), c.wifi ? 0 : 2) << c.platform;
    }
    // Without a handle the subtype is the same 1 that plain telephony gives.
    EXPECT_EQ(std::make_shared<RWDTelephonyCall>("n")->subtype(), 1);
    RWDCallCapabilities::resetForTests();
}

TEST_F(CellularCallTest, EmergencyStatusIsAskedOnceUntilItChanges) {
    auto fnk = source->incomingCall("5550148");
    auto call = adopt(fnk);
    EXPECT_FALSE(call->isEmergencyCall());
    // A working copy of the handle's fields; the handle itself changes only with update(). After
    // that the handle says emergency while the call still gives its earlier answer.
    auto f = fnk->fields();
    f.emergency = true;
    fnk->update(f);
    EXPECT_FALSE(call->isEmergencyCall()) << "cached";
    // The notification names no call. It makes the call drop its stored answer, so the next read
    // goes to the handle and finds true.
    kestros::notify::NotificationCenter::defaultCenter().post(kFNKEmergencyCallStatusChangeNotification);
    EXPECT_TRUE(call->isEmergencyCall());
}

TEST_F(CellularCallTest, HardPauseChangesReachTheDelegateAndDigitsComeFromTheProvider) {
    auto call = adopt(source->incomingCall("5550149"));
    // State and digits come from the provider's fixed answers, not from the platform handle, so a
    // call needs its telephony delegate before these mean anything.
    EXPECT_EQ(call->hardPauseDigitsState(), 2);
    EXPECT_EQ(call->hardPauseDigits(), "4455");
    call->sendHardPauseDigits();
    EXPECT_EQ(provider->sent, 1);
    int before = delegate->announcements;
    kestros::notify::NotificationCenter::defaultCenter().post(RWDTelephonyCallDataSourceHardPauseStateChangedNotification);
    EXPECT_EQ(delegate->announcements, before + 1);
    EXPECT_TRUE(logs().contains("hardPauseStateChanged"));
    call.reset();  // a gone call hears nothing more
    // Nothing is expected after this post. It is here because an observer still registered for the
    // destroyed call would be run by it.
    kestros::notify::NotificationCenter::defaultCenter().post(RWDTelephonyCallDataSourceHardPauseStateChangedNotification);
}

TEST_F(CellularCallTest, ConferenceFlagsAndAudioInterruptions) {
    auto call = adopt(source->incomingCall("5550150"));
    EXPECT_FALSE(call->isConferenced());
    call->joinConference();
    EXPECT_TRUE(call->isConferenced());
    call->leaveConference();
    EXPECT_FALSE(call->isConferenced());
    EXPECT_TRUE(logs().contains("Calling FNKCallLeaveConference for "));
    // No audio session to set up here, so the call always manages its own interruptions.
    EXPECT_TRUE(call->managesAudioInterruptions());
    kestros::prefs::setAppValue("forceManagesAudioInterruptions", kestros::plist::Value(true), DWXBundleIdentifierDialwickFramework);
    // The default is read through a cache, so a new value is seen only after this reset. The
    // result is true with or without forcing, which leaves the logged line as the only evidence
    // that the default was applied.
    RWDTelephonyCall::resetCachedDefaultsForTests();
    EXPECT_TRUE(call->managesAudioInterruptions());
    EXPECT_TRUE(logs().contains("DEBUG - Forcing manages audio interruptions based on default"));
}

TEST_F(CellularCallTest, VisoralIdentityOfACallWithoutDestinationIsNone) {
    auto call = std::make_shared<RWDTelephonyCall>("v");
    call->setDelegate(delegate);
    // Reading the status has effects: with no destination to look up, the call settles on 1,
    // counts as requested and announces the change once.
    EXPECT_EQ(call->visoralIDStatus(), 1);
    EXPECT_TRUE(call->visoralIDStatusRequested());
    EXPECT_EQ(delegate->announcements, 1);
    auto withNumber = adopt(source->incomingCall("5550151"));
    EXPECT_EQ(withNumber->visoralIDStatus(), 0) << "no identity query here: unknown";
    EXPECT_TRUE(withNumber->visoralIDStatusRequested());
}

TEST_F(CellularCallTest, PropertiesComeFromTheHandle) {
    auto fnk = source->incomingCall("5550152", "Ada Brook");
    auto call = adopt(fnk);
    EXPECT_EQ(call->destinationID(), "5550152");
    EXPECT_EQ(call->callerNameFromNetwork(), "Ada Brook");
    EXPECT_EQ(call->callUUID(), fnk->uuid());
    EXPECT_EQ(call->startTime(), static_cast<double>(fnk->fields().startTime));
    // The handle's information is nested as a dictionary under its own key in relavoInfo. A call
    // without a handle has no such key at all, as checked at the end.
    EXPECT_EQ(call->relavoInfo().getDictionary(DWXCallTrailmarkFNKInfoKey)->getString("uuid"), fnk->uuid());
    // Without a handle the name is empty and the UUID falls back to the identifier given at
    // creation.
    auto bare = std::make_shared<RWDTelephonyCall>("b");
    EXPECT_EQ(bare->callerNameFromNetwork(), "");
    EXPECT_EQ(bare->callUUID(), "b");
    EXPECT_FALSE(bare->relavoInfo().contains(DWXCallTrailmarkFNKInfoKey));
}

// Sets every fact on the handle's fields, reads it back through the call, and ends with a call
// without a handle, where each one has its false or zero value.
TEST_F(CellularCallTest, BlockingConferenceToneAndAudioSessionFactsComeFromTheHandle) {
    FNKCallFields f;
    f.uuid = "00000000000000000000000000c0ffee";
    f.status = kFNKCallStatusDisconnected;
    f.number = "5550157";
    f.disconnectCause = "kFNKCallDisconnectSomethingNew";
    f.causeCode = 41;
    f.addressBlocked = true;
    f.conferenced = true;
    f.shouldPlayAudioTone = true;
    f.shouldSetupAudioInterruption = true;
    auto call = adopt(std::make_shared<FNKCall>(f));
    EXPECT_TRUE(call->isBlocked());
    EXPECT_TRUE(call->isConferenced()) << "conferenced by the network without a join here";
    EXPECT_TRUE(call->needsManualInCallSounds());
    EXPECT_TRUE(call->shouldSetUpAudioInterruption());
    EXPECT_EQ(call->causeCode(), 41);
    // Its audio session is set up here, so it does not manage its own interruptions.
    EXPECT_FALSE(call->managesAudioInterruptions());
    // Both conditions count: a call leaves its interruptions to others only while its session is
    // to be set up here and its endpoint is this device. Moving the endpoint away is enough to
    // turn the answer to true.
    call->setEndpointOnCurrentDevice(false);
    EXPECT_TRUE(call->managesAudioInterruptions()) << "the audio is elsewhere";
    // The handle already reads disconnected, so this only derives the reason and logs the cause
    // together with its code.
    call->updateForDisconnection();
    EXPECT_TRUE(logs().contains("(kFNKCallDisconnectSomethingNew code=41)"));
    EXPECT_EQ(RWDRecentCallWithCall(*call, 1000).callerIdAvailability, 1) << "a blocked caller in the history";
    // A call silenced by do-not-disturb arrives serialized: it keeps being blocked and its cause.
    auto rebuilt = FNKCallCreateFromSerializedData(FNKCallCopySerializedData(call->fnkCall()));
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(FNKCallAddressBlocked(*rebuilt));
    EXPECT_EQ(FNKCallGetCauseCode(*rebuilt), 41);

    auto bare = std::make_shared<RWDTelephonyCall>("no-handle");
    EXPECT_FALSE(bare->isBlocked());
    EXPECT_FALSE(bare->isConferenced());
    EXPECT_FALSE(bare->needsManualInCallSounds());
    EXPECT_FALSE(bare->shouldSetUpAudioInterruption());
    EXPECT_EQ(bare->causeCode(), 0);
}

// The rebuilt handle is a different object with the same fields and still counts as equal, so
// handles are not compared by address. When one side has no handle, or is a plain RWDCall, the
// identifier alone decides.
TEST_F(CellularCallTest, EqualCallsShareTheIdentifierAndTheHandleWhenBothHaveOne) {
    auto fnk = source->incomingCall("5550153");
    auto other = source->incomingCall("5550154");
    auto call = adopt(fnk);
    struct Case {
        const char* name;
        std::shared_ptr<RWDCall> with;
        bool equal;
    } cases[] = {
        {"same handle", RWDTelephonyCall::withFNKCall(fnk), true},
        {"rebuilt handle", RWDTelephonyCall::withFNKCall(std::make_shared<FNKCall>(fnk->fields())), true},
        {"no handle", std::make_shared<RWDTelephonyCall>(fnk->uuid()), true},
        {"not cellular", std::make_shared<RWDCall>(fnk->uuid()), true},
        {"another identifier", RWDTelephonyCall::withFNKCall(other), false},
    };
    for (const auto& c : cases) EXPECT_EQ(call->isEqualToCall(*c.with), c.equal) << c.name;
}

// ---- transactions -----------------------------------------------------------------------------

class TransactionManagerTest : public kestros::testing::DeviceTest {
protected:
    // The manager and the call center are shared instances, so open transactions or a pending
    // grace period would otherwise reach the next test.
    void TearDown() override {
        RWDTransactionManager::resetForTests();
        DWXCallCenter::resetForTests();
        DeviceTest::TearDown();
    }
    // Stands in for the call center by posting its status notification. The pointer is the call's
    // identity, while the identifier in the payload is "c" for every call.
    void status(const void* call, int s) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            DWXCallCenterCallStatusChangedNotification, call,
            kestros::plist::Value::dictionary({{"uniqueProxyIdentifier", kestros::plist::Value("c")},
                                               {"status", kestros::plist::Value(s)}}));
    }
};

TEST_F(TransactionManagerTest, OneTransactionPerCallUntilItIsDisconnectedAndAGracePeriodAtStart) {
    // The process may already hold launch transactions, so the final check is against this number
    // and not against zero.
    size_t base = kestros::launch::transactionCount();
    auto manager = RWDTransactionManager::sharedInstance();
    EXPECT_EQ(manager->transactionCount(), 1u);  // the start-up grace
    // Only the addresses matter: they stand for two calls. Both post the identifier "c", so b's
    // disconnection leaving a's transaction open shows that calls are told apart by object.
    int a = 0, b = 0;
    status(&a, DWXCallStatusRinging);
    status(&a, DWXCallStatusActive);
    EXPECT_EQ(manager->transactionCount(), 2u);
    EXPECT_EQ(logs().count("Beginning transaction for call c. Transaction count is now 2"), 1u);
    status(&b, DWXCallStatusDisconnected);  // never began: nothing to end
    EXPECT_EQ(manager->transactionCount(), 2u);
    // The grace period lasts ten seconds: at 9999 ms the count is still 2, for the grace and call
    // a, and one millisecond later only a's transaction remains.
    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(manager->transactionCount(), 2u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(manager->transactionCount(), 1u);
    status(&a, DWXCallStatusDisconnected);
    EXPECT_EQ(manager->transactionCount(), 0u);
    EXPECT_EQ(kestros::launch::transactionCount(), base);
}

}  // namespace

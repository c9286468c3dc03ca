// The controller's call operations, settings and driver indications, against a recording
// command driver made the preferred one.
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallControllerFixture.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/CallModule/tests/RecordingCommandDriver.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

#include <filesystem>

using namespace kestros::qpc;
namespace plist = kestros::plist;

namespace {


// The data service's emergency connection, configured on Wi-Fi or not.
struct ConfiguredPdn : e911::EmergencyPdnService {
    // A test changes this before it starts the controller that asks for it.
    bool configuredOnWifi = false;
    void setContextActiveByMask(uint32_t, bool, int32_t, const std::string&) override {}
    bool getActiveByMask(uint32_t, int32_t& type) override {
        // The type is written although the answer is no, so the caller does not read an unset
        // value.
        type = 0;
        return false;
    }
    bool getContextConfiguredByMask(uint32_t mask, int32_t type) override {
        // Says yes to one exact question, mask 0x40000 with type 1. If the controller asked with
        // another mask or type, it would get no and the row that expects a configured connection
        // would fail.
        return configuredOnWifi && mask == 0x40000 && type == 1;
    }
    std::string getNetworkInterface(int32_t) override { return {}; }
};

// Starts a controller without an IMS agent and with a recording driver as its circuit-switched
// one. The recording driver changes no call by itself, so a test plays the radio's part: it calls
// the controller, reads the commands, and reports the result through one of the delegates.
class CallControllerOperationsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        EmergencyNumbers::resetInstanceForTesting();
        // Set before start() creates the controller, so the controller finds this radio from the
        // beginning.
        setRadioModelMask(0x1000);  // a radio that carries circuit-switched calls
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        driverQueue = kestros::dispatch::Queue::createSerial("recording.driver");
        start(nullptr);
    }
    // Tests also call this in the middle to get a fresh controller. The old one is released and
    // drained before the new one exists, so leftover work cannot land in the new lists. It
    // replaces driver as well: a pointer kept from before no longer records anything for the new
    // controller.
    void start(std::shared_ptr<e911::EmergencyPdnService> pdn) {
        controller.reset();
        drain();
        CallControllerImpl::Options options;
        driver = std::make_shared<RecordingCommandDriver>(driverQueue);
        options.csDriver = driver;
        options.emergencyPdn = std::move(pdn);
        controller = CallControllerImpl::create(nullptr, options);
        drain();
        // Makes the recording driver the preferred one. The commands and events that start-up and
        // this switch cause are then cleared, so a test's exact comparisons begin with empty
        // lists.
        onQueue([&] { controller->switchCommandDriver(driver, false); });
        driver->commands.clear();
        sink->sent.clear();
    }
    void TearDown() override {
        // The controller goes first and its queued work is drained while the sink is still in
        // place. The radio mask and the emergency numbers are shared by the process, so they are
        // put back for the next test.
        controller.reset();
        drain();
        setClientEventSink(nullptr);
        clearRadioModelMask();
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    // Runs f on the controller's queue and then drains, so whatever f set going, on this or
    // another queue, is finished before the test looks at it.
    template <typename F>
    void onQueue(F f) {
        controller->getQueue()->sync(f);
        drain();
    }
    std::shared_ptr<CommandDriverDelegateBase> driverDelegate() {
        // Only the delegate is fetched here. Calls made through it belong on the controller's
        // queue too, which is why tests wrap them in onQueue.
        return controller->getQueue()->syncValue([&] { return controller->commandDriverDelegate_sync(); });
    }
    std::shared_ptr<CallStatusState::DelegateBase> statusDelegate() {
        return controller->getQueue()->syncValue([&] { return controller->callStatusDelegate_sync(); });
    }
    std::shared_ptr<CallAudioDriver::DelegateBase> audioDelegate() {
        return controller->getQueue()->syncValue([&] { return controller->audioDriverDelegate_sync(); });
    }
    std::vector<std::shared_ptr<Call>> calls() {
        return controller->getQueue()->syncValue([&] { return controller->calls_sync(); });
    }
    // An outgoing call that the driver dialled with radio call id callId and that went active.
    CallUuid activeCall(const std::string& number, uint32_t callId) {
        // The controller creates the call and its UUID at dial time, while the radio id comes
        // later from the driver. The first record carries both and so ties them together; after
        // that, tests can report on this call by callId alone. Sending the dialing report before
        // the active one follows the order of a real call.
        auto info = controller->dial(number, "", false, 0, number, 0);
        drain();
        EXPECT_TRUE(info.isValid());
        auto d = driverDelegate();
        CallInfo record;
        record.uuid = info.uuid;
        record.callId = callId;
        onQueue([&] { d->handleCallDialing(record); });
        onQueue([&] { d->handleCallActive(record, false); });
        return info.uuid.value_or(CallUuid{});
    }
    // An incoming call with caller id that the filter lets ring.
    CallUuid incomingCall(const std::string& number, uint32_t callId) {
        CallInfo record;
        record.callId = callId;
        record.phoneNumber = number;
        record.direction = CallDirection::MobileTerminated;
        auto d = driverDelegate();
        onQueue([&] { d->handleIncomingCall(record, {}); });
        drain();
        // The record has no UUID, so the one the controller gave the call is looked up by radio
        // id. If the call is missing, the test is marked as failed but goes on with an all-zero
        // UUID.
        for (auto& c : calls())
            if (c->getCallId() == callId) return c->getUuid().value_or(CallUuid{});
        ADD_FAILURE() << "no call " << callId;
        return {};
    }
    // A call that is no longer in the list counts as disconnected, so this cannot tell an ended
    // call from one that never existed.
    CallStatus statusOf(const CallUuid& uuid) {
        for (auto& c : calls())
            if (c->getUuid() == uuid) return c->getCallStatus();
        return CallStatus::kDisconnected;
    }
    // The carrier bundle's values (top-level keys of the carrier domain).
    void carrier(plist::Value dict) {
        // Writes the dictionary as the whole carrier file, so a later call has to name every key
        // it still needs. Tests use this while the controller is running, which works because the
        // controller looks these values up when it needs them and not just at creation.
        const std::string folder = CarrierBundleHandler::instance().getBundleDirectory(BundleType::kCarrier);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(plist::writeFile(folder + "/carrier.plist", dict, plist::Format::Xml).ok());
    }
    std::shared_ptr<Call> callWithId(uint32_t callId) {
        for (auto& c : calls())
            if (c->getCallId() == callId) return c;
        return nullptr;
    }
    size_t eventCount(int32_t event) const {
        auto e = sink->events();
        return static_cast<size_t>(std::count(e.begin(), e.end(), event));
    }

    std::shared_ptr<RecordingEventSink> sink;
    kestros::dispatch::QueuePtr driverQueue;
    std::shared_ptr<RecordingCommandDriver> driver;
    std::shared_ptr<CallControllerImpl> controller;
};

// The rows build on each other. The first turns silent hours on, the second turns them off, and
// the third then shows that a data-only device leaves them off when asked to enable them.
TEST_F(CallControllerOperationsTest, SilentHoursAreStoredOnlyOnADeviceWithVoice) {
    EveryLogLevel every("CallController");
    struct Case {
        bool supportsVoice;
        bool enable;
        bool stored;
        const char* line;
    } cases[] = {
        {true, true, true,
         "User requested to enable Do Not Disturb and registered a callback. This function is deprecated and we will "
         "ignore these values"},
        {true, false, false, "User requested to disable Do Not Disturb"},
        {false, true, false, "enableSilentHours was called but data only device, so ignoring"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
        auto capture = carrier::testing::LogCapture::attach();
        CapabilityOverride voice(getProductCapabilities().fSupportsVoice, c.supportsVoice);
        controller->setSilentHours(c.enable, nullptr);
        drain();
        EXPECT_EQ(controller->getQueue()->syncValue([&] { return controller->silentHoursEnabled_sync(); }), c.stored)
            << c.line;
        EXPECT_TRUE(capture->contains(c.line)) << c.line;
    }
}

// The query reads the driver's capability and sends no command, as the single entry in the list
// shows. Setting the value goes the other way, as a command to the driver, and needs a drain
// because it is asynchronous.
TEST_F(CallControllerOperationsTest, VoicePrivacyIsTheDriversCapabilityAndGoesToTheDriver) {
    EXPECT_FALSE(controller->isVoicePrivacyActive());
    driver->setCapability(CapabilityKey::kVoicePrivacyKey, 1);
    EXPECT_TRUE(controller->isVoicePrivacyActive());
    controller->setVoicePrivacy(false);
    drain();
    EXPECT_EQ(driver->commands, (std::vector<std::string>{"enableVoicePrivacy(0)"}));
}

// Three reports, true, true and false, give the events 9, 9 and 10. The repeated report changes
// nothing and logs no change, yet clients still hear of it.
TEST_F(CallControllerOperationsTest, MediaStatusIsKeptAndEveryReportGoesToClients) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    EXPECT_FALSE(controller->getCallMediaStatus());
    auto delegate = driverDelegate();
    onQueue([&] { delegate->handleMediaStatus(CallInfo(), true); });
    EXPECT_TRUE(controller->getCallMediaStatus());
    EXPECT_TRUE(controller->setCallMediaStatus());  // the client service's name for the query
    EXPECT_EQ(capture->count("Media status is changing from 0, to 1"), 1u);
    onQueue([&] { delegate->handleMediaStatus(CallInfo(), true); });
    EXPECT_EQ(capture->count("Media status is changing from"), 1u);
    onQueue([&] { delegate->handleMediaStatus(CallInfo(), false); });
    EXPECT_FALSE(controller->getCallMediaStatus());
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{9, 9, 10}));
}

// A request allows one tone. It goes out at once, so the log says that 0 are left, and when the
// audio service reports the end of the tone there is nothing more to send. A new request starts
// the count afresh and brings the total to two.
TEST_F(CallControllerOperationsTest, EachWaitingCallGetsOneWaitingTone) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    auto status = statusDelegate();
    auto audio = audioDelegate();
    onQueue([&] { status->playCallWaitingTones(true); });
    EXPECT_EQ(driver->named("playCallWaitingTone").size(), 1u);
    EXPECT_TRUE(capture->contains("Sending a Call Waiting tone. 0 tones left to send."));
    // The audio service says the tone has finished: no second tone.
    onQueue([&] { audio->handleCallWaitingToneDone(); });
    EXPECT_EQ(driver->named("playCallWaitingTone").size(), 1u);
    EXPECT_TRUE(capture->contains("Do not need to send another call waiting tone, so stopping"));
    // The next waiting call starts again.
    onQueue([&] { status->playCallWaitingTones(true); });
    EXPECT_EQ(driver->named("playCallWaitingTone").size(), 2u);
}

// The answer is yes until a client says otherwise. The setter works asynchronously, hence the
// drain before the second question. The audio driver exists even though no call was made.
TEST_F(CallControllerOperationsTest, VoiceCallsAllowedFollowsTheClientService) {
    auto delegate = driverDelegate();
    EXPECT_TRUE(controller->getQueue()->syncValue([&] { return delegate->areVoiceCallsAllowed(); }));
    controller->setSupportsVoiceCall(false);
    drain();
    EXPECT_FALSE(controller->getQueue()->syncValue([&] { return delegate->areVoiceCallsAllowed(); }));
    EXPECT_NE(controller->getQueue()->syncValue([&] { return controller->audioDriver_sync(); }), nullptr);
}

TEST_F(CallControllerOperationsTest, AnswerTakesTheOnlyCallOrHoldsTheOthersForTheNamedCall) {
    auto ringing = incomingCall("+14085550100", 3);
    ASSERT_EQ(statusOf(ringing), CallStatus::kRinging);
    controller->answerCall(ringing, "speaker", 0);
    drain();
    // A search for "answer" also finds longer command names, so comparing the full list shows that
    // exactly one of the answer commands was sent and which one.
    EXPECT_EQ(driver->named("answer"), (std::vector<std::string>{"answerIncomingCall"}));
    EXPECT_EQ(driver->records.back().source, "speaker");
    // The recording driver does not report back, so the test says itself that call 3 became
    // active. Without this the first call would still be ringing when the second comes in.
    onQueue([&] {
        CallInfo r;
        r.callId = 3;
        controller->commandDriverDelegate_sync()->handleCallActive(r, false);
    });
    driver->commands.clear();
    // A second ringing call answered by the client: the first is held for it.
    auto second = incomingCall("+14085550101", 4);
    controller->answerCall(second, "", 0);
    drain();
    // With another call in progress the controller picks a different command, one that also puts
    // that call on hold.
    EXPECT_EQ(driver->named("answer"), (std::vector<std::string>{"answerWaitingHoldOther"}));
}

// Without calls the request is logged and nothing else is expected. With a single call the
// controller does not ask whether it is active: the call is on hold here and is still ended with
// endThisCall.
TEST_F(CallControllerOperationsTest, EndActiveCallEndsTheOnlyCallOrTheActiveOnesAndElseEverything) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    controller->endActiveCall("", 0);
    drain();
    EXPECT_TRUE(capture->contains("No calls going on to end"));

    auto a = activeCall("4085551000", 1);
    onQueue([&] {
        CallInfo r;
        r.callId = 1;
        controller->commandDriverDelegate_sync()->handleCallHeld(r);
    });
    ASSERT_EQ(statusOf(a), CallStatus::kHeld);
    driver->commands.clear();
    // The only call, even held, is ended as the current call.
    controller->endActiveCall("", 0);
    drain();
    EXPECT_EQ(driver->named("end"), (std::vector<std::string>{"endThisCall"}));
}

// The counterpart with two calls. Neither of the two held calls is active, so no single one can be
// picked as the current call, and the controller falls back to ending them all with one command.
TEST_F(CallControllerOperationsTest, EndActiveCallWithOnlyHeldCallsEndsThemAll) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    activeCall("4085551000", 1);
    activeCall("4085551001", 2);
    for (uint32_t id : {1u, 2u})
        onQueue([&] {
            CallInfo r;
            r.callId = id;
            controller->commandDriverDelegate_sync()->handleCallHeld(r);
        });
    driver->commands.clear();
    controller->endActiveCall("", 0);
    drain();
    EXPECT_TRUE(capture->contains("No active calls ended, so we must be dealing with only Held calls here, end all of them"));
    EXPECT_EQ(driver->named("endAll"), (std::vector<std::string>{"endAllCalls"}));
}

// The UUID passed in is all zeros and names neither call, yet both get a command: one for the
// ringing call 3 and one for the waiting call 4. The reason is the user's in both cases.
TEST_F(CallControllerOperationsTest, SendToVoicemailTellsEveryCall) {
    incomingCall("+14085550100", 3);
    incomingCall("+14085550101", 4);
    controller->sendToVoicemail(CallUuid{});
    drain();
    EXPECT_EQ(driver->named("sendToVoicemail").size(), 2u);
    for (auto r : driver->reasons) EXPECT_EQ(r, VoicemailReason::UserTriggered);
}

// One client request maps to different commands. With hold allowed it becomes
// holdUnHoldActiveCall, with only swap allowed it becomes swapCalls, and with neither the driver
// hears nothing. Swap and merge return whether they were permitted.
TEST_F(CallControllerOperationsTest, MergeSwapAndHoldFollowTheDriversCapabilities) {
    struct Case {
        bool hold, swap, merge;
        std::vector<std::string> holdCommands;
        bool swapped, merged;
    } cases[] = {
        {true, false, false, {"holdUnHoldActiveCall"}, false, false},
        {false, true, true, {"swapCalls"}, true, true},
        {false, false, false, {}, false, false},
    };
    CallUuid uuid{};
    uuid[0] = 7;
    for (const auto& c : cases) {
        driver->setCapability(CapabilityKey::kHoldAllowedKey, c.hold);
        driver->setCapability(CapabilityKey::kSwappableKey, c.swap);
        driver->setCapability(CapabilityKey::kMergeableKey, c.merge);
        driver->commands.clear();
        driver->uuids.clear();
        controller->holdOrUnholdCall(uuid);
        drain();
        EXPECT_EQ(driver->commands, c.holdCommands) << c.hold << c.swap;
        // The last row sends no command and so records no UUID; back() on the empty vector would
        // be undefined.
        if (!driver->uuids.empty()) {
            EXPECT_EQ(driver->uuids.back(), uuid);
        }
        driver->commands.clear();
        // Unlike the hold request above, these two are checked without a drain, so their commands
        // must have reached the driver by the time they return.
        EXPECT_EQ(controller->swapCalls(uuid), c.swapped);
        EXPECT_EQ(controller->addHeldToMultiPartyCall(), c.merged);
        std::vector<std::string> expected;
        if (c.swapped) expected.push_back("swapCalls");
        if (c.merged) expected.push_back("mergeCalls");
        EXPECT_EQ(driver->commands, expected);
    }
}

// The USSD service does not exist until the network sends something. Before that, a reply and a
// cancel are logged as having no service, but both are still passed on to the driver.
TEST_F(CallControllerOperationsTest, UssdRepliesResetTheSessionAndReachTheDriver) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    controller->sendUssdResponse("1");
    controller->cancelUssdSession();
    drain();
    EXPECT_TRUE(capture->contains("Asked to send USSD user response but USSDService is NULL"));
    EXPECT_TRUE(capture->contains("Asked to cancel USSD procedure but USSDService is NULL"));
    EXPECT_EQ(driver->commands, (std::vector<std::string>{"sendUSSDUserReply(1)", "cancelUssdSession"}));
    // A network request makes the service; the reply clears its request flag.
    onQueue([&] { controller->commandDriverDelegate_sync()->handleUSSDIndication(true, "Menu", USSDEncoding::UTF16, true); });
    EXPECT_TRUE(controller->isUssdResponseRequested());
    // The network's encoding of the string reaches the service.
    onQueue([&] {
        // A fatal assertion inside a lambda leaves just the lambda. That is enough here, because
        // it keeps the next line from using a null service.
        ASSERT_NE(controller->ussdService_sync(), nullptr);
        EXPECT_EQ(controller->ussdService_sync()->getUSSDStringEncoding(), USSDEncoding::UTF16);
    });
    controller->sendUssdResponse("2");
    drain();
    EXPECT_FALSE(controller->isUssdResponseRequested());
}

// Calls 1 and 2 form a conference and call 3 stands alone. The digit goes to call 1 on behalf of
// the conference and to call 3, but not to call 2, since the other side would hear it twice.
// Stopping the tone follows the same choice.
TEST_F(CallControllerOperationsTest, DtmfGoesOnceToAConferenceAndToEachSeparateCall) {
    activeCall("4085551000", 1);
    activeCall("4085551001", 2);
    activeCall("4085551002", 3);
    onQueue([&] {
        for (auto& c : controller->calls_sync())
            if (c->getCallId() != 3) c->setMultiParty(true);
    });
    driver->commands.clear();
    controller->startDtmfTone('5');
    controller->stopDtmfTone();
    drain();
    EXPECT_EQ(driver->named("startDTMF"), (std::vector<std::string>{"startDTMF(5,1)", "startDTMF(5,3)"}));
    EXPECT_EQ(driver->named("stopDTMF"), (std::vector<std::string>{"stopDTMF(1)", "stopDTMF(3)"}));
}

// The call was dialled with call source 0, and asking for the normal mode is then logged as no
// change and sends nothing. The relay mode differs, so it is applied once, with the new mode in
// the record given to the driver.
TEST_F(CallControllerOperationsTest, CallSourceSwitchesOnlyOnAChangeAndNamesTheMode) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    auto a = activeCall("4085551000", 1);
    driver->commands.clear();
    controller->switchCallSource(a, kTVNCallSourceModeNormal);
    drain();
    EXPECT_TRUE(capture->contains("because call source is already TVNCallSourceMode::kTVNCallSourceModeNormal"));
    EXPECT_TRUE(driver->commands.empty());
    controller->switchCallSource(a, kTVNCallSourceModeRelay);
    drain();
    ASSERT_EQ(driver->commands, (std::vector<std::string>{"applyCallSource"}));
    EXPECT_EQ(driver->records.back().callSourceMode, kTVNCallSourceModeRelay);
}

// The call's own status changes in all four rows; visibility decides only whether clients hear of
// it. NotSet, the state before the filter has answered, keeps quiet just like Invisible.
TEST_F(CallControllerOperationsTest, OnlyVisibleCallsTellClientsOfStatusChanges) {
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    auto status = statusDelegate();
    struct Case {
        CallVisibility visibility;
        CallStatus status;
        std::vector<int32_t> events;
    } cases[] = {
        {CallVisibility::Visible, CallStatus::kHeld, {1}},
        {CallVisibility::Visible, CallStatus::kAlerting, {2}},
        {CallVisibility::NotSet, CallStatus::kActive, {}},
        {CallVisibility::Invisible, CallStatus::kHeld, {}},
    };
    for (const auto& c : cases) {
        sink->sent.clear();
        onQueue([&] {
            call->setVisibility(c.visibility);
            status->updateCallStatus(c.status, call->getUuid());
        });
        EXPECT_EQ(call->getCallStatus(), c.status);
        EXPECT_EQ(sink->events(), c.events) << toString(c.visibility) << " " << toString(c.status);
    }
}

// Clients need the cause before the status that ends the call, and the drop tone event comes last.
// The error is set on the call beforehand because the disconnect takes the cause from there.
TEST_F(CallControllerOperationsTest, DisconnectSendsTheCauseBeforeTheStatusAndTheDropToneAfter) {
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    driver->commands.clear();
    sink->sent.clear();
    onQueue([&] {
        call->setCCDisconnectError(kUserBusy);
        controller->callStatusDelegate_sync()->processCallDisconnect(call->getUuid(), true, true);
    });
    auto events = sink->events();
    auto cause = std::find(events.begin(), events.end(), kFNKEventCallCauseCode);
    auto statusEvent = std::find(events.begin(), events.end(), kFNKEventCallStatus);
    auto dropTone = std::find(events.begin(), events.end(), kFNKEventCallDropToneComplete);
    ASSERT_NE(cause, events.end());
    ASSERT_NE(dropTone, events.end());
    // The status event needs no check of its own for being present: if it were missing, its
    // iterator would be the end of the list and the comparison with the drop tone would fail.
    EXPECT_LT(cause, statusEvent);
    EXPECT_LT(statusEvent, dropTone);
    EXPECT_EQ(driver->named("writeDisconnectStats").size(), 1u);
    EXPECT_TRUE(driver->records.back().moCallEndFlag);
    EXPECT_TRUE(calls().empty());
}

// The same disconnect cause is played twice and only the carrier's ShowCallBarring differs. The
// order matters: recording is started once, so the round without a notice runs first, while the
// list is still empty.
TEST_F(CallControllerOperationsTest, BarredCallShowsTheNoticeOnlyWhenTheCarrierAsks) {
    kestros::usernotif::testing::startRecording();
    for (bool show : {false, true}) {
        carrier(plist::Value::dictionary({{"ShowCallBarring", show}}));
        activeCall("4085551000", 1);
        auto call = callWithId(1);
        ASSERT_NE(call, nullptr);
        onQueue([&] {
            call->setCCDisconnectError(kOperatorDeterminedBarring);
            controller->callStatusDelegate_sync()->processCallDisconnect(call->getUuid(), false, false);
        });
        auto notices = kestros::usernotif::testing::recordedNotices();
        EXPECT_EQ(notices.size(), show ? 1u : 0u);
        if (!notices.empty()) {
            EXPECT_EQ(notices.back().timeout, 120.0);
            // Turns the notice's contents into text, so the title is found whatever key it is
            // stored under.
            auto xml = plist::encodeXml(notices.back().contents);
            ASSERT_TRUE(xml.ok());
            EXPECT_NE(xml.value().find("Call Barred"), std::string::npos);
        }
    }
}

// No driver report follows the dial, so the call stays in the dialing state for all rows. A digit
// before the other side rings needs both an IMS call and the carrier's PreAlertingDTMFSupported;
// the first two rows each lack one of them.
TEST_F(CallControllerOperationsTest, DtmfWhileDialingNeedsTheImsBearerAndTheCarrier) {
    auto info = controller->dial("4085551000", "", false, 0, "4085551000", 0);
    drain();
    auto call = calls().front();
    ASSERT_EQ(call->getCallStatus(), CallStatus::kDialing);
    struct Case {
        CallCommandDriverType type;
        bool carrierAllows;
        bool sent;
    } cases[] = {
        {CallCommandDriverType::Zentrel, true, false},
        {CallCommandDriverType::IMS, false, false},
        {CallCommandDriverType::IMS, true, true},
    };
    auto status = statusDelegate();
    for (const auto& c : cases) {
        carrier(plist::Value::dictionary({{"Voice", plist::Value::dictionary({{"PreAlertingDTMFSupported", c.carrierAllows}})}}));
        driver->commands.clear();
        onQueue([&] {
            call->updateCommandDriverType(c.type);
            status->startDTMFDigit(call, '1');
            status->stopDTMFDigit(call);
        });
        // Start and stop are one command each, so two commands mean that both passed and none that
        // both were held back.
        EXPECT_EQ(driver->commands.size(), c.sent ? 2u : 0u) << toString(c.type) << c.carrierAllows;
    }
}

// The first attempt is on a circuit-switched call and sends nothing. Once the call is IMS, two
// requests in a row give one event 8: the first sets the flag to Relay, and the second finds it
// set.
TEST_F(CallControllerOperationsTest, ToneRelayGoesOutOnceForAnImsCallWithTheCarriersStandard) {
    carrier(plist::Value::dictionary({{"Media", plist::Value::dictionary({{"RingbackTone", "ETSI"}})}}));
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    auto status = statusDelegate();
    // Not for a call on the circuit-switched bearer.
    sink->sent.clear();
    onQueue([&] { status->sendAudioToneRelay(call); });
    EXPECT_EQ(eventCount(8), 0u);
    onQueue([&] {
        call->updateCommandDriverType(CallCommandDriverType::IMS);
        status->sendAudioToneRelay(call);
        status->sendAudioToneRelay(call);
    });
    EXPECT_EQ(eventCount(8), 1u);
    EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::Relay);
}

// The mask is matched against the sub-type of the listed calls. A Telephony call answers to bit 1,
// so 15 and 1 find it, while 2 | 4, which is 6, and 0 do not. Without calls even 15 gives false.
TEST_F(CallControllerOperationsTest, AnyCallsConnectedAsksTheCallsSubTypes) {
    EXPECT_FALSE(controller->anyCallsConnected(15));
    activeCall("4085551000", 1);  // a circuit-switched call: Telephony
    struct Case {
        uint32_t mask;
        bool connected;
    } cases[] = {{15, true}, {1, true}, {2 | 4, false}, {0, false}};
    for (const auto& c : cases) EXPECT_EQ(controller->anyCallsConnected(c.mask), c.connected) << c.mask;
}

// The emergency status is separate from the type stored in a call: changing the type afterwards
// does not raise it. Hidden calls are left out of the copied infos but are still found by hasCall,
// so the two must not be taken for the same list.
TEST_F(CallControllerOperationsTest, EmergencyStatusAndVisibleCallsAreTheControllersRecords) {
    activeCall("4085551000", 1);
    activeCall("4085551001", 2);
    auto hidden = callWithId(2);
    auto shown = callWithId(1);
    onQueue([&] {
        hidden->setVisibility(CallVisibility::NotSet);
        // A type learnt later does not make the emergency status.
        shown->setPhoneNumberType(kPhoneNumberEmergency);
    });
    EXPECT_FALSE(controller->isEmergencyCallActive());
    auto visible = controller->copyCurrentCallInfos();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].uuid, shown->getUuid());
    EXPECT_TRUE(controller->hasCall(*hidden->getUuid()));
}

// Wi-Fi data is needed in each capable row, together with one of two paths. Row one has the iTech
// path and a registration on Wi-Fi; row three loses it because the registration is cellular. Row
// four uses the IMS path, where the configured emergency connection counts and the cellular
// registration does no harm.
TEST_F(CallControllerOperationsTest, EmergencyWifiCallCapableNeedsWifiDataAndTheCarriersPath) {
    auto pdn = std::make_shared<ConfiguredPdn>();
    struct Case {
        bool wifiData, iTech, overIms, onWifi, configured;
        bool capable;
    } cases[] = {
        {true, true, false, true, false, true},    // the carrier's Wi-Fi path while on Wi-Fi
        {false, true, false, true, false, false},  // no data over Wi-Fi
        {true, true, false, false, false, false},  // registered over cellular only
        {true, false, true, false, true, true},    // the emergency connection configured on Wi-Fi
        {true, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        pdn->configuredOnWifi = c.configured;
        // A new controller for each row, so that Wi-Fi and registration state from the row before
        // is gone. The carrier file is written before the two setters, because they make the
        // controller work out its state again.
        start(pdn);
        carrier(plist::Value::dictionary({{"Voice", plist::Value::dictionary({{"E911OverITechSupported", c.iTech},
                                                                                {"E911OverIMSSupported", c.overIms}})}}));
        controller->setDataWifiAvailable(c.wifiData);
        controller->setIMSRegistration(true, c.onWifi);
        drain();
        CallManagementState state;
        controller->getCallManagementState(state);
        EXPECT_EQ(state.emergencyWifiCallCapable, c.capable)
            << c.wifiData << c.iTech << c.overIms << c.onWifi << c.configured;
        // Both setters can send a state event, so the search runs from the back: the newest event
        // must agree with what the query returned.
        auto last = std::find_if(sink->sent.rbegin(), sink->sent.rend(), [](const auto& e) { return e.event == 122; });
        ASSERT_NE(last, sink->sent.rend());
        EXPECT_EQ(qpc_dictionary_get_bool(last->n, "kFNKCallManagementEmergencyWifiCallCapable"), c.capable);
    }
}

// The known call here is an outgoing one that is already active. The radio id alone identifies it,
// so the incoming number in the record neither adds a call nor matters.
TEST_F(CallControllerOperationsTest, AWaitingIndicationForAKnownCallIsIgnored) {
    activeCall("4085551000", 1);
    CallInfo record;
    record.callId = 1;
    record.phoneNumber = "+14085550100";
    onQueue([&] { controller->commandDriverDelegate_sync()->handleCallWaiting(record); });
    EXPECT_EQ(calls().size(), 1u);
}

// Starting and stopping the tone each send one event 8 and move the flag from Relay to NoRelay.
// The call has to be an IMS call first, as no relay is sent for a circuit-switched one.
TEST_F(CallControllerOperationsTest, RingbackToneRelaysAndStopsForTheCall) {
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    onQueue([&] { call->updateCommandDriverType(CallCommandDriverType::IMS); });
    auto d = driverDelegate();
    CallInfo record;
    record.callId = 1;
    sink->sent.clear();
    onQueue([&] { d->handleRingbackTone(record, true); });
    EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::Relay);
    onQueue([&] { d->handleRingbackTone(record, false); });
    EXPECT_EQ(call->getAudioToneRelayFlag(), AudioToneRelayFlag::NoRelay);
    EXPECT_EQ(eventCount(8), 2u);
}

// Both reports are made in one go, and the exact event list shows that the merge failure reaches
// clients while the reply does not: without a USSD service it is logged and dropped.
TEST_F(CallControllerOperationsTest, MergeFailureIsACallControlErrorAndAStrayUssdReplyIsDropped) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    auto d = driverDelegate();
    onQueue([&] {
        d->handleMergeFailed();
        d->handleUSSDReply("late", true, true);
    });
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{kFNKEventCallControlError}));
    EXPECT_TRUE(capture->contains("Got a reply to a USSD Send but USSDService is NULL. Not handling it."));
}

// A record with radio id 2 touches call 2 alone, while one whose id was left at its default
// applies to both calls. Code that reports a merge must therefore fill in the id unless it means
// every call.
TEST_F(CallControllerOperationsTest, MergedAndActiveIndicationsTakeTheCallsOfTheRadioId) {
    activeCall("4085551000", 1);
    activeCall("4085551001", 2);
    auto one = callWithId(1);
    auto two = callWithId(2);
    auto d = driverDelegate();
    onQueue([&] {
        CallInfo r;
        r.callId = 2;
        d->handleCallsMerged(r);
    });
    EXPECT_FALSE(one->isMultiParty());
    EXPECT_TRUE(two->isMultiParty());
    onQueue([&] {
        CallInfo r;  // no radio id: every call
        d->handleCallsMerged(r);
    });
    EXPECT_TRUE(one->isMultiParty());
    // An active report carries the conference flag of the record.
    onQueue([&] {
        CallInfo r;
        r.callId = 1;
        // The record's flag overwrites the one in the call, so a report for call 1 takes it out of
        // the conference and leaves call 2 in.
        r.multiParty = false;
        d->handleCallActive(r, true);
    });
    EXPECT_FALSE(one->isMultiParty());
    EXPECT_TRUE(two->isMultiParty());
}

// The radio failure in the record is a result of switching to airplane mode, so it is replaced by
// kNoError and clients get no cause event. The call is fetched at the start because the list is
// empty by the time its error is checked.
TEST_F(CallControllerOperationsTest, CallsEndedInAirplaneModeCarryNoError) {
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    controller->setAirplaneMode(true);
    drain();
    sink->sent.clear();
    CallInfo record;
    record.callId = 1;
    record.ccDisconnectError = kRadioFailure;
    onQueue([&] { controller->commandDriverDelegate_sync()->handleCallEnded(record, true); });
    EXPECT_EQ(call->getCCDisconnectError(), kNoError);
    EXPECT_EQ(eventCount(kFNKEventCallCauseCode), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(driver->named("notifyCallEnded").size(), 1u);
}

// Both objects are of the same class, so the controller has to compare the driver itself and not
// its type or name. The crash of the other one leaves the call alone; that of the preferred one
// empties the list and sends it endAllCallsAlias.
TEST_F(CallControllerOperationsTest, OnlyTheCrashOfThePreferredDriverEndsTheCalls) {
    activeCall("4085551000", 1);
    auto d = driverDelegate();
    auto other = std::make_shared<RecordingCommandDriver>(driverQueue);
    onQueue([&] { d->handleDriverCrashed(other); });
    EXPECT_EQ(calls().size(), 1u);
    onQueue([&] { d->handleDriverCrashed(driver); });
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(driver->named("endAllCallsAlias").size(), 1u);
}

// The toolkit announces "4085557777,123" and the bearer then reports "4085557777". They match, so
// the part from the comma on does not count, and the call gets the announced name. The
// announcement has to be drained first, or the dialled call would find no name waiting.
TEST_F(CallControllerOperationsTest, ACallTheBearerDialledItselfTakesTheSimToolkitsName) {
    EveryLogLevel every("CallController");
    controller->handleStkUpcomingCall("4085557777,123", "Bank");
    drain();
    CallInfo record;
    record.callId = 5;
    record.phoneNumber = "4085557777";
    auto capture = carrier::testing::LogCapture::attach();
    onQueue([&] { controller->commandDriverDelegate_sync()->handleCallDialedByDriver(record); });
    // Its caller id goes out as the caller-id event, then as every outgoing call's identification.
    EXPECT_TRUE(capture->contains("Sending kIncomingCallerIdNotification/kFNKEventCallIdentification"));
    auto events = sink->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), kFNKEventCallIdentification), 2);
    ASSERT_EQ(calls().size(), 1u);
    auto call = calls().front();
    EXPECT_EQ(call->getPhoneNumberType(), kPhoneNumberSTKQXDM);
    EXPECT_EQ(call->getCallerName(), "Bank");
    EXPECT_EQ(call->getCallId(), 5u);
    EXPECT_EQ(call->getCallStatus(), CallStatus::kDialing);
}

// Goes through four switches in turn, each building on the one before: to no driver, to the driver
// already in use, to IMS without clean-up, and back with clean-up.
TEST_F(CallControllerOperationsTest, DriverSwitchRefusesNoDriverAndRepointsOrEndsTheCalls) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    std::shared_ptr<CallCommandDriver> ims = controller->getIMSDriver();
    // Starts as true so that the false checked below must have come from the refused switch.
    bool switched = true;
    onQueue([&] { switched = controller->switchCommandDriver(nullptr, false); });
    EXPECT_FALSE(switched);
    EXPECT_TRUE(capture->contains(
        "Cannot switch command drivers, new driver is NULL. Leaving command driver as RecordingCommandDriver"));
    onQueue([&] { controller->switchCommandDriver(driver, false); });
    EXPECT_TRUE(capture->contains("Not switching CallCommandDrivers, leaving it as RecordingCommandDriver"));
    // Choosing the driver already in use must not start it a second time.
    EXPECT_TRUE(driver->named("start").empty());
    // Without clean-up the calls move with the bearer.
    onQueue([&] { controller->switchCommandDriver(ims, false); });
    EXPECT_TRUE(capture->contains("** Switching CommandDrivers ** Old CallCommandDriver: RecordingCommandDriver New: "
                                  "IMSCallCommandDriver without forcing cleanup"));
    EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::IMS);
    EXPECT_EQ(calls().size(), 1u);
    // With clean-up the calls of the old bearer end.
    onQueue([&] { controller->switchCommandDriver(driver, true); });
    EXPECT_TRUE(capture->contains("Ending all calls that are made on CallCommandDriverType::IMS because of the command "
                                  "driver switch"));
    EXPECT_TRUE(calls().empty());
}

// Without calls the dump opens with the sentence that says so, at position 0. With one, that
// sentence disappears and the call is listed ahead of the flags. Voice calls are switched off
// beforehand to show a flag that follows a setting rather than its starting value.
TEST_F(CallControllerOperationsTest, DumpListsTheCallsTheDriverAndTheFlags) {
    auto empty = controller->getQueue()->syncValue([&] { return controller->dumpState_sync(); });
    EXPECT_EQ(empty.find("No calls going on.\n"), 0u);
    activeCall("4085551000", 1);
    controller->setSupportsVoiceCall(false);
    drain();
    auto dump = controller->getQueue()->syncValue([&] { return controller->dumpState_sync(); });
    for (const char* line : {"Call #0:", "Voice Calls Allowed (SPI): 0\n", "Emergency Call Active: 0\n",
                             "In Airplane Mode: 0\n", "Radio on: 1\n", "IMS Enabled: 0\n", "IMS Voice Enabled: 0\n",
                             "Wifi Calling Forced Off: 0\n", "PDP Active on IWLAN (Wifi): 0\n",
                             "Drumvel Call Relavo Possible:0\n", "Emergency Numbers (prioritized order):\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    EXPECT_EQ(dump.find("No calls going on."), std::string::npos);
    EXPECT_LT(dump.find("Call #0:"), dump.find("Voice Calls Allowed"));
}

// There are no calls, so both lookups fail, one by UUID and one by radio id. The log line has to
// name the value that was looked for; setting the last byte to 1 gives the UUID something to
// recognise in print.
TEST_F(CallControllerOperationsTest, LookupMissesNameWhatWasLookedFor) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    CallUuid unknown{};
    unknown[15] = 1;
    EXPECT_FALSE(controller->hasCall(unknown));
    drain();
    EXPECT_TRUE(capture->contains("Did not find a matching call for UUID, " + uuidToString(unknown) + "!"));
    onQueue([&] {
        CallInfo r;
        r.callId = 9;
        controller->commandDriverDelegate_sync()->handleCallAlerting(r);
    });
    EXPECT_TRUE(capture->contains("Did not find a matching, connected call for Radio Call Id, 9!"));
}

TEST_F(CallControllerOperationsTest, ADialCarriesTheClientsCallSource) {
    auto info = controller->dial("4085551000", "", false, 0, "4085551000", kTVNCallSourceModeRelay);
    drain();
    ASSERT_TRUE(info.isValid());
    ASSERT_FALSE(driver->named("dial").empty());
    // The driver's records do not line up with its commands: the record checked sits one place
    // before the index of "dial". The subtraction needs at least one command ahead of the dial,
    // since with index 0 it would wrap to a huge number.
    auto dialled = std::find(driver->commands.begin(), driver->commands.end(), "dial") - driver->commands.begin();
    EXPECT_EQ(driver->records[static_cast<size_t>(dialled) - 1].callSourceMode, kTVNCallSourceModeRelay);
}

// The number is "*272" followed by 4085551001. It is dialled while call 1 is active, and the
// result is simply a second call: one dial command, no call ended to make room, and two calls in
// the list.
TEST_F(CallControllerOperationsTest, APriorityCallOnTheCircuitSwitchedBearerAsksNothing) {
    activeCall("4085551000", 1);
    driver->commands.clear();
    auto info = controller->dial("*2724085551001", "", false, 0, "*2724085551001", 0);
    drain();
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(driver->named("dial").size(), 1u);
    EXPECT_TRUE(driver->named("end").empty());
}

// The dial returns a valid call and the block takes effect afterwards, so a caller cannot read
// success from the returned info. After the drain the call is gone and the driver has received no
// dial command.
TEST_F(CallControllerOperationsTest, CarrierBlockOfCircuitSwitchedCallsEndsTheDial) {
    carrier(plist::Value::dictionary({{"Voice", plist::Value::dictionary({{"BlockCallsOverCS", true}})}}));
    EXPECT_TRUE(CallControllerImpl::isBlockCallsOverCSEnabled(false));
    auto info = controller->dial("4085551000", "", false, 0, "4085551000", 0);
    drain();
    EXPECT_TRUE(info.isValid());
    EXPECT_TRUE(driver->named("dial").empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(CallControllerOperationsTest, AVideoCallOfAnotherProviderRefusesOrdinaryDials) {
    auto list = std::make_shared<AlternateCallList>();
    AlternateCallList::setInstance(list);
    // Takes the list out again when the test ends, including when a fatal assertion leaves it
    // early; later tests would otherwise see this provider's call.
    struct Restore {
        ~Restore() { AlternateCallList::setInstance(nullptr); }
    } restore;
    auto owner = qpc_dictionary_create();
    CallUuid u{};
    ASSERT_TRUE(list->add("user@example.com", "Bob", "src", 0x10000003, 1000.0, 7, owner, u));
    // An ordinary dial is refused at once, so the returned info is already invalid and no drain is
    // needed. The emergency dial below is not held up and empties the other list instead.
    EXPECT_FALSE(controller->dial("4085551000", "", false, 0, "4085551000", 0).isValid());
    // An emergency dial ends the other provider's calls instead.
    controller->dial("911", "", true, 0, "911", 0);
    drain();
    EXPECT_EQ(list->callCount(), 0u);
}

// The call arrives before the capability is overridden, so both rounds start from the same ringing
// call and differ only in what happens when it is sent to voicemail: no command without voice, one
// with it.
TEST_F(CallControllerOperationsTest, ACircuitSwitchedCallOnADataOnlyDeviceIsNeverSentToVoicemail) {
    for (bool voice : {false, true}) {
        start(nullptr);
        incomingCall("+14085550100", 3);
        CapabilityOverride v(getProductCapabilities().fSupportsVoice, voice);
        driver->commands.clear();
        controller->sendToVoicemail(CallUuid{});
        drain();
        EXPECT_EQ(driver->named("sendToVoicemail").size(), voice ? 1u : 0u) << voice;
    }
}

// Fires the daemon's global events instead of calling the controller. A radio reset ends the
// calls, a radio that is off refuses dials until it is on again, and the transport event shows up
// in the dump.
TEST_F(CallControllerOperationsTest, FollowsTheDaemonsRadioTransportAndDataEvents) {
    activeCall("4085551000", 1);
    driver->commands.clear();
    event::global::reset.fire();
    drain();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(driver->named("endAllCallsAlias").size(), 1u);

    event::global::off.fire(static_cast<radio::PowerChangeType>(0));
    drain();
    EXPECT_FALSE(controller->dial("4085551001", "", false, 0, "4085551001", 0).isValid());
    event::global::on.fire();
    drain();
    EXPECT_TRUE(controller->dial("4085551001", "", false, 0, "4085551001", 0).isValid());

    // Not cleared again between the next two events, so the count grows from 1 to 2: each data
    // event leads to exactly one new state event.
    sink->sent.clear();
    event::data::connectionConfigChanged.fire();
    drain();
    EXPECT_EQ(eventCount(kFNKEventCallManagementStateChanged), 1u);
    event::data::dataWifiAvailable.fire(true, InterfaceNameList{});
    drain();
    EXPECT_EQ(eventCount(kFNKEventCallManagementStateChanged), 2u);

    event::ims::TransportModeChanged.fire(true);
    drain();
    auto dump = controller->getQueue()->syncValue([&] { return controller->dumpState_sync(); });
    EXPECT_NE(dump.find("PDP Active on IWLAN (Wifi): 1\n"), std::string::npos);
}

// Here the second argument names a different driver from the current one. The old driver's calls
// are ended first, with a command sent to that driver, and then the controller switches; after the
// switch the old driver would no longer be the one addressed.
TEST_F(CallControllerOperationsTest, AnIncomingCallOnAnotherDriverEndsTheCallsAndSwitchesToIt) {
    EveryLogLevel every("CallController");
    auto capture = carrier::testing::LogCapture::attach();
    activeCall("4085551000", 1);
    driver->commands.clear();
    std::shared_ptr<CallCommandDriver> ims = controller->getIMSDriver();
    CallInfo record;
    record.callId = 7;
    record.phoneNumber = "+14085550100";
    onQueue([&] { controller->commandDriverDelegate_sync()->handleIncomingCall(record, ims); });
    EXPECT_EQ(driver->named("endAllCalls").size(), 1u);
    EXPECT_TRUE(capture->contains("We have calls that are on another command driver, cleaning those calls up before "
                                  "switching command drivers"));
    EXPECT_TRUE(capture->contains("Old CallCommandDriver: RecordingCommandDriver New: IMSCallCommandDriver"));
}

// Some of a call's details may arrive in a second report with the same radio id. It is treated as
// an update: the name is taken over and clients get one identification event, but no second call
// appears.
TEST_F(CallControllerOperationsTest, AnIncomingReportForAKnownCallUpdatesItsCallerName) {
    incomingCall("+14085550100", 3);
    auto call = callWithId(3);
    CallInfo record;
    record.callId = 3;
    record.phoneNumber = "+14085550100";
    record.callerName = "Ada";
    sink->sent.clear();
    onQueue([&] { controller->commandDriverDelegate_sync()->handleIncomingCall(record, {}); });
    EXPECT_EQ(call->getCallerName(), "Ada");
    EXPECT_EQ(eventCount(kFNKEventCallIdentification), 1u);
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace

namespace {

// The start time line is logged in both rows, and the flag on the call decides which second line
// follows. The line of the false row stops before the time itself, which differs from run to run.
TEST_F(CallControllerOperationsTest, StartTimeNamesWhereTheSessionStartComesFromAndAnEmptySourceKeepsTheCalls) {
    EveryLogLevel every("CallController");
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    auto status = statusDelegate();
    struct Case {
        bool sameAsStart;
        const char* line;
    } cases[] = {
        {true, "Session start time is the same as start time. Already set in call"},
        {false, "Controller: session start time is not same as start time, so set it to "},
    };
    for (const auto& c : cases) {
        auto capture = carrier::testing::LogCapture::attach();
        onQueue([&] {
            call->setSessionStartSameAsStart(c.sameAsStart);
            status->setStartTime(call->getUuid());
        });
        EXPECT_TRUE(capture->contains("Setting start time for call that just went active"));
        EXPECT_TRUE(capture->contains(c.line)) << c.line;
    }
    onQueue([&] {
        call->setSource("speaker");
        // An empty source means nothing was chosen, so the earlier "speaker" stays; a source that
        // is not empty replaces it.
        status->setAudioSource(call->getUuid(), "");
    });
    EXPECT_EQ(call->getCallInfo().source, "speaker");
    onQueue([&] { status->setAudioSource(call->getUuid(), "headset"); });
    EXPECT_EQ(call->getCallInfo().source, "headset");
}

}  // namespace

namespace {

// Only the end of an emergency call that was not blocked clears the emergency status.
TEST_F(CallControllerOperationsTest, TheDisconnectOfAnEmergencyCallClearsTheEmergencyStatus) {
    struct Case {
        PhoneNumberType type;
        bool blocked;
        bool statusSent;
    } cases[] = {
        {kPhoneNumberEmergency, false, true},
        {kPhoneNumberEmergency, true, false},
        {kPhoneNumberNormal, false, false},
    };
    // Every row dials a new call, since the one before has been disconnected, and gives it its own
    // radio id. The id is raised only after the lookup, so dialing and lookup use the same value.
    uint32_t id = 1;
    for (const auto& c : cases) {
        activeCall("4085551000", id);
        auto call = callWithId(id++);
        auto status = statusDelegate();
        sink->sent.clear();
        onQueue([&] {
            // The type is set by hand on an ordinary call after the sink was cleared, so an
            // emergency status event found afterwards can come only from the disconnect.
            call->setPhoneNumberType(c.type);
            call->setBlocked(c.blocked);
            status->processCallDisconnect(call->getUuid(), false, false);
        });
        auto events = sink->events();
        bool sent = std::count(events.begin(), events.end(), kFNKEventEmergencyCallStatusChanged) > 0;
        EXPECT_EQ(sent, c.statusSent) << toString(c.type) << " " << c.blocked;
    }
}

}  // namespace

namespace {

// Either feature is enough to enable IMS. The middle row turns both off, so the 1 in the last row
// comes from Wi-Fi and is not left over from the first.
TEST_F(CallControllerOperationsTest, FollowsTheDaemonsImsFeatureEvent) {
    struct Case {
        bool cellular, wifi, enabled;
    } cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
    for (const auto& c : cases) {
        event::data::ImsFeatureChanged.fire(c.cellular, c.wifi);
        drain();
        auto dump = controller->getQueue()->syncValue([&] { return controller->dumpState_sync(); });
        EXPECT_NE(dump.find(std::string("IMS Enabled: ") + (c.enabled ? "1" : "0") + "\n"), std::string::npos)
            << c.cellular << c.wifi;
    }
}

}  // namespace

namespace {

// Clients should know that an emergency is under way by the time they learn which call it is. The
// first event of each kind is compared, so later repeats do not matter.
TEST_F(CallControllerOperationsTest, AnEmergencyDialReportsTheEmergencyStatusBeforeTheCallsIdentification) {
    ASSERT_TRUE(controller->dial("911", "", true, 0, "911", 0).isValid());
    drain();
    auto events = sink->events();
    auto status = std::find(events.begin(), events.end(), kFNKEventEmergencyCallStatusChanged);
    auto identification = std::find(events.begin(), events.end(), kFNKEventCallIdentification);
    ASSERT_NE(status, events.end());
    ASSERT_NE(identification, events.end());
    EXPECT_LT(status - events.begin(), identification - events.begin());
}

}  // namespace

#include "QRM/Modules/Common/PhoneServicesInterface.h"

namespace {

struct RelayCallingServices : PhoneServicesInterface {
    bool enabled = false;
    PhoneServicesCapability getCapabilityStatus(int32_t selector) override {
        PhoneServicesCapability c;
        // Just one selector can be switched on, and ready is true in either case. A disabled
        // service is therefore a definite no and not an answer still to come.
        c.value = enabled && selector == kPhoneServicesSelectorPhoneServices;
        c.ready = true;
        return c;
    }
};

// The reasons have an order. A user's request wins over everything; next comes a Wi-Fi call with
// relay calling on, which is left to the secondary even if it is blocked; then a blocked call; and
// what remains is Do Not Disturb. Row three shows that relay calling does not matter to a
// Telephony call.
TEST_F(CallControllerOperationsTest, AnInvisibleCallGoesToVoicemailForTheReasonThatHidIt) {
    auto services = std::make_shared<RelayCallingServices>();
    PhoneServicesInterface::setInstance(services);
    struct Restore {
        ~Restore() { PhoneServicesInterface::setInstance(nullptr); }
    } restore;
    activeCall("4085551000", 1);
    auto call = callWithId(1);
    auto status = statusDelegate();
    struct Case {
        bool relayCalling;
        PhoneCallSubType subType;
        bool blocked, user;
        VoicemailReason reason;
    } cases[] = {
        {true, PhoneCallSubType::Wifi, true, true, VoicemailReason::UserTriggered},
        {true, PhoneCallSubType::Wifi, true, false, VoicemailReason::DeferToSecondary},
        {true, PhoneCallSubType::Telephony, true, false, VoicemailReason::BlockedCall},
        {false, PhoneCallSubType::VoLTE, true, false, VoicemailReason::BlockedCall},
        {false, PhoneCallSubType::VoLTE, false, false, VoicemailReason::DoNotDisturb},
    };
    for (const auto& c : cases) {
        services->enabled = c.relayCalling;
        driver->reasons.clear();
        // The same call is used for all rows, so its sub-type and blocked flag are set anew each
        // time. The driver's reasons are cleared too, so that one entry belongs to one row.
        onQueue([&] {
            call->setCallSubType(c.subType);
            call->setBlocked(c.blocked);
            status->sendToVoicemail(call, c.user);
        });
        ASSERT_EQ(driver->reasons.size(), 1u);
        EXPECT_EQ(driver->reasons[0], c.reason) << c.relayCalling << " " << toString(c.subType) << c.blocked << c.user;
    }
}

}  // namespace

namespace {

// Either of the driver's two USSD answers is enough to send the string through the USSD check;
// each gives its own log line. With neither, the string is handled as a normal call and the check
// must not be logged.
TEST_F(CallControllerOperationsTest, AnMmiStringGoesThroughTheUssdCheckOnlyWhereTheDriverTakesIt) {
    EveryLogLevel every("CallController");
    struct Case {
        bool supported, enabled;
        const char* line;
        bool checked;
    } cases[] = {
        {true, false, "MMI-USSD is supported, putting number through USSD check", true},
        {false, true, "Number has been marked as MMI, putting number through USSD check", true},
        {false, false, "Call type MMI but USSD is not supported on this command driver, processing as a normal call", false},
    };
    for (const auto& c : cases) {
        driver->ussdSupported = c.supported;
        driver->ussdOn = c.enabled;
        auto capture = carrier::testing::LogCapture::attach();
        controller->dial("*#006#", "", false, 0, "*#006#", 0);
        drain();
        EXPECT_TRUE(capture->contains("Trying to process an MMI command")) << c.line;
        EXPECT_TRUE(capture->contains(c.line)) << c.line;
        EXPECT_EQ(capture->contains("The number was not processed as an MMI string. Need to check if it is an USSD string"),
                  c.checked)
            << c.line;
        // Ends whatever call this row may have left, so the next dial starts without one.
        controller->endAllCalls();
        drain();
    }
}

}  // namespace

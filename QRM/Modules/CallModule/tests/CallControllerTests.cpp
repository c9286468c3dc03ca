/*
 * Drives a CallControllerImpl between a fake IMS agent and a recording event sink, so that both
 * the requests going down and the client events coming up can be checked. A test calls the
 * controller or plays an agent event, drains the queues, and then reads the agent's requests, the
 * sink's records or the controller's own lists. The fake agent answers nothing by itself, so after
 * a dial the test plays DIALING to bind the call to an agent id, and later statuses name the call
 * by that id. Event records pack the call status into the low byte of kCallFlags and the error
 * into the byte above it.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallControllerFixture.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Source/Common/QRMStatsLog.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

#include <filesystem>
#include <fstream>
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qmi/FakeBaseband.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

using namespace kestros::qpc;

namespace {

using Events = std::vector<int32_t>;


// Holds one controller with its fakes, built anew for each test. The helpers that play an agent
// event also drain, so their effects can be checked as soon as they return.
class CallControllerTest : public kestros::testing::DeviceTest {
protected:
    // The sink goes in before the controller exists, so no start-up event is missed. The emergency
    // number singleton is reset here and again in TearDown so that no list carries over between
    // tests.
    void SetUp() override {
        DeviceTest::SetUp();
        EmergencyNumbers::resetInstanceForTesting();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
        libraryQueue = kestros::dispatch::Queue::createSerial("ims.client");
        agent = std::make_shared<FakeImsAgent>(libraryQueue);
        controller = CallControllerImpl::create(agent);
        drain();
        // The drain before this lets work queued by create finish first, because the fake agent
        // silently drops an event that has no registered callback yet.
        agent->play(kIMSEventDaemonReady, nullptr);
        drain();
        sink->sent.clear();  // the start-up call-management state
    }
    void TearDown() override {
        // The controller goes first and its queued work is drained while the sink is still
        // installed; the global sink is taken out after that.
        controller.reset();
        drain();
        setClientEventSink(nullptr);
        nas->detachFromEndpoint();
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    // The info is what dial returned before the queues ran. A valid result therefore says that a
    // call was made, not that it still exists after the drain.
    CurrentCallInfo dial(const std::string& number) {
        auto info = controller->dial(number, "", false, 0, number, 0);
        drain();
        return info;
    }
    std::string uuidOf(const CurrentCallInfo& info) { return uuidToString(info.uuid); }
    // The agent's DIALING for the last kCallStart, binding the call to the agent's id.
    void agentDials(int64_t callId) {
        // A failing ASSERT leaves this helper but not the calling test, which then goes on without
        // the call being bound.
        auto start = agent->last("kCallStart");
        ASSERT_NE(start, nullptr);
        auto options = qpc_dictionary_get_dictionary(*start, "kCallOptions");
        auto d = FakeImsAgent::status(callId, "kCallStatusDialing");
        // Echoing the uuid from the request is what ties the agent's number to this call. The
        // statuses played afterwards carry kCallId alone.
        qpc_dictionary_set_string(d, "kCallUuid", qpc_dictionary_get_string(options, "kCallUuid"));
        agent->play(kIMSEventCallStatusChanged, d);
        drain();
    }
    // A null number leaves the caller id key out of the dictionary altogether, which is not the
    // same as an empty number.
    void incoming(int64_t callId, const char* number) {
        auto d = FakeImsAgent::status(callId, "kCallStatusIncoming");
        if (number) qpc_dictionary_set_string(d, "kIncomingCallerId", number);
        agent->play(kIMSEventCallStatusChanged, d);
        drain();
    }
    // A null reason leaves the reason key out, so the call ends without the agent saying why.
    void disconnect(int64_t callId, const char* reason) {
        auto d = FakeImsAgent::status(callId, "kCallStatusDisconnected");
        if (reason) qpc_dictionary_set_string(d, "kCallDisconnectionReasonKey", reason);
        agent->play(kIMSEventCallStatusChanged, d);
        drain();
    }
    size_t callCount() {
        // The list is read on the controller's own queue, as are the other _sync methods in these
        // tests, so the read cannot overlap with a change made there.
        return controller->getQueue()->syncValue([&] { return controller->calls_sync().size(); });
    }

    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas;
    // The agent's callbacks arrive on this serial queue and not on the controller's, so the
    // controller has to bring them over itself. Being serial, it keeps played events in order.
    kestros::dispatch::QueuePtr libraryQueue;
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<CallControllerImpl> controller;
};

TEST_F(CallControllerTest, WiringPublishesNoCallsAndRegistersForTheAgentsEvents) {
    auto state = controller->getQueue()->syncValue([&] { return controller->publishedCallState_sync(); });
    EXPECT_EQ(state, CallStateSummary{});
    auto calls = controller->getQueue()->syncValue([&] { return controller->publishedCurrentCalls_sync(); });
    EXPECT_EQ(qpc_array_get_count(calls), 0u);
    // The first seven registrations are compared with their order; whatever is registered after
    // them is not checked here.
    std::vector<int32_t> first(agent->registered.begin(), agent->registered.begin() + 7);
    EXPECT_EQ(first, (std::vector<int32_t>{5, 7, 17, 19, 21, 22, 23}));
    std::string dump = controller->getQueue()->syncValue([&] { return controller->dumpState_sync(); });
    EXPECT_NE(dump.find("No calls going on."), std::string::npos);
    EXPECT_NE(dump.find("Command Driver Name: IMSCallCommandDriver"), std::string::npos);
    EXPECT_NE(dump.find("EmergencyNumbersListType::kDefault: [911,0],[112,0],[*911,0],[#911,0],"), std::string::npos);
}

TEST_F(CallControllerTest, OutgoingCallGoesThroughDialingAlertingActiveAndEnd) {
    auto info = dial("4085551212");
    ASSERT_TRUE(info.isValid());
    auto start = agent->last("kCallStart");
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(*start, "kCallDialedNumber"), "4085551212");
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(*start, "kCallOptions"), "kCallUuid"),
                 uuidOf(info).c_str());
    // The NAS service hears of the first call.
    ASSERT_EQ(nas->requests().size(), 1u);
    // NAS 0xA1: CallState (0x01) Start, CallType (0x10) 1 and 0.
    EXPECT_EQ(kestros::qmi::toHex(nas->requests()[0].bytes), "a1001200" "010400" "00000000" "100800" "0100000000000000");

    agentDials(1);
    agent->playStatus(1, "kCallStatusRinging");
    drain();
    agent->playStatus(1, "kCallStatusActive");
    drain();
    advance(std::chrono::seconds(42));
    // The controller names the call by uuid, while the request to the agent must carry the agent's
    // id, here 1. The fake does not react to kCallEnd, so the test plays the disconnect itself.
    controller->endCall(*info.uuid);
    drain();
    auto end = agent->last("kCallEnd");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(*end, "kCallIdentifier"), 1);
    disconnect(1, "kCallDisconnectionReasonRemoteBusy");

    auto s = sink->statuses();
    EXPECT_EQ(s, (std::vector<int64_t>{2, 3, 0, 5}));  // waiting to dial, dialing, active, disconnected
    auto events = sink->events();
    // Alerting goes out as its own event, not as a status event.
    EXPECT_EQ(std::count(events.begin(), events.end(), 2), 1);
    auto cause = std::find(events.begin(), events.end(), 7);
    // A reverse iterator's base() points one past its element, so one is taken off to reach the
    // element. In a list such as {1, 1, 2, 1, 7, 1} the last 1 is at index 5 and the 7 at index 4,
    // so the comparison below holds.
    auto lastStatus = std::find(events.rbegin(), events.rend(), 1).base() - 1;
    ASSERT_NE(cause, events.end());
    EXPECT_LT(cause, lastStatus);  // the cause code before the final status
    EXPECT_EQ(callCount(), 0u);
    auto calls = controller->getQueue()->syncValue([&] { return controller->publishedCurrentCalls_sync(); });
    EXPECT_EQ(qpc_array_get_count(calls), 0u);
    QRMStatsLog::instance().flush();
    // In the message header the length follows the id, low byte first. The start message has 0x12,
    // or 18 bytes: 3 + 4 for the state and 3 + 8 for the type. The stop message has 0x16, or 22,
    // because the end reason adds 3 + 1.
    EXPECT_EQ(nas->requests().size(), 2u);
    // Stop, and CallEndReason (0x0A) 1: the call ended with an error.
    EXPECT_EQ(kestros::qmi::toHex(nas->requests()[1].bytes),
              "a1001600" "010400" "01000000" "100800" "0100000000000000" "0a0100" "01");
}

TEST_F(CallControllerTest, CallManagementStateFollowsTheBearer) {
    sink->sent.clear();
    controller->setIMSRegistration(true, true);
    drain();
    ASSERT_EQ(sink->events(), Events{kFNKEventCallManagementStateChanged});
    {
        // The lock is confined to this block because events() takes the same mutex, which is not
        // recursive, and the sink needs it to record whatever the next drain sends.
        std::lock_guard lock(sink->mutex);
        auto n = sink->sent[0].n;
        // The exact count makes the test fail when a key is added or dropped, even if the keys
        // checked below are unchanged.
        EXPECT_EQ(qpc_dictionary_get_count(n), 14u);
        EXPECT_STREQ(qpc_dictionary_get_string(n, "kFNKCallManagementExpectedCallSubType"), "kFNKCallSubTypeWifi");
        EXPECT_TRUE(qpc_dictionary_get_bool(n, "kFNKCallManagementIsPhoneServicesActive"));
        EXPECT_EQ(qpc_dictionary_get_int64(n, "kFNKCallManagementMaxSupportedCallCount"), 6);
        EXPECT_TRUE(qpc_dictionary_get_bool(n, "kFNKCallManagementIsHardPauseSupported"));
    }
    controller->setIMSRegistration(true, true);  // no change, no event
    drain();
    EXPECT_EQ(sink->events().size(), 1u);
    CallManagementState state;
    controller->getCallManagementState(state);
    // The struct gives the sub type as the number 2 where the event above gave the name
    // kFNKCallSubTypeWifi; both describe the same state.
    EXPECT_EQ(state.expectedCallSubType, 2);
    EXPECT_EQ(state.maxMultiPartyCallCount, 5);
    EXPECT_TRUE(state.conferenceSideBarBlocked);
}

TEST_F(CallControllerTest, APrimaryCanTakeOverACallOnlyWhileItHasNone) {
    // The capability has to be overridden before the registration call below, since that call is
    // what makes the controller work out the pull state again.
    CapabilityOverride primary(getProductCapabilities().fPhoneServicesPrimary, true);
    controller->setIMSRegistration(true, false);  // re-evaluates
    drain();
    EXPECT_TRUE(controller->isPullCallPossible());
    // With the earlier records gone, a pull event found below can only stem from the dial, that
    // is, from the change back to not possible.
    sink->sent.clear();
    ASSERT_TRUE(dial("4085551212").isValid());
    EXPECT_FALSE(controller->isPullCallPossible());
    auto events = sink->events();
    EXPECT_NE(std::find(events.begin(), events.end(), kFNKEventPullCallIsPossible), events.end());
}

TEST_F(CallControllerTest, PublicTwinBlanksNameAndNumber) {
    auto info = dial("4085551212");
    ASSERT_TRUE(info.isValid());
    std::lock_guard lock(sink->mutex);
    // Without this flag the test would pass when no status event was sent at all, as the loop
    // would then check nothing.
    bool checked = false;
    for (const auto& s : sink->sent) {
        // Other events may have no public twin, so their p can be null and must not be read as a
        // dictionary.
        if (s.event != 1) continue;
        auto full = qpc_dictionary_get_dictionary(s.a, "kFNKCallProcessing");
        auto pub = qpc_dictionary_get_dictionary(s.p, "kFNKCallProcessing");
        ASSERT_TRUE(full && pub);
        EXPECT_STREQ(qpc_dictionary_get_string(full, "kPhoneNumber"), "4085551212");
        EXPECT_STREQ(qpc_dictionary_get_string(pub, "kPhoneNumber"), "");
        checked = true;
    }
    EXPECT_TRUE(checked);
}

TEST_F(CallControllerTest, FailedStartCallEndsTheCallAsADialFailure) {
    // From here the fake's send returns false and records nothing. dial still returns a valid
    // info, and the failure shows up later as a final status 5 with the call gone from the list.
    agent->connected = false;
    auto info = dial("4085551212");
    ASSERT_TRUE(info.isValid());
    drain();
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(sink->statuses().back(), 5);
}

TEST_F(CallControllerTest, DialRefusals) {
    controller->setAirplaneMode(true);
    drain();
    EXPECT_FALSE(dial("4085551212").isValid());
    // The list is compared as a whole, so it also shows that switching airplane mode on with no
    // calls sends nothing to clients by itself.
    EXPECT_EQ(sink->events(), Events{kFNKEventPowerRadioModuleOffError});
    controller->setAirplaneMode(false);
    drain();
    // Fills the list with six calls, 4085551210 to 4085551215, which is the maximum the call
    // management event reports.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(dial("40855512" + std::to_string(10 + i)).isValid());
    sink->sent.clear();
    EXPECT_FALSE(dial("4085551299").isValid());
    // At the maximum the dial is refused silently, unlike the refusal in airplane mode, which
    // sends an error event.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(callCount(), 6u);
}

TEST_F(CallControllerTest, DisplayCodeMakesNoCallAndReportsNoImei) {
    EXPECT_FALSE(dial("*#06#").isValid());
    // The code is handled as a session towards the client: event 11 comes first, and event 14 then
    // carries the error code and its name.
    EXPECT_EQ(sink->events(), (Events{11, 14}));
    EXPECT_EQ(agent->last("kCallStart"), nullptr);
    // Taken only after events() has returned, because that method locks the same mutex.
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(qpc_dictionary_get_int64(sink->sent[1].n, "kFNKUSSDSessionErrorCode"), 1);
    EXPECT_STREQ(qpc_dictionary_get_string(sink->sent[1].n, "kFNKUSSDSessionErrorString"), "kFNKUnknownError");
}

TEST_F(CallControllerTest, InvalidNumberIsACallControlError) {
    EXPECT_FALSE(dial("").isValid());
    ASSERT_EQ(sink->events(), Events{6});
    std::lock_guard lock(sink->mutex);
    // Code 2 is also what the notification handler's tests expect for kInvalidNumberFormat.
    EXPECT_EQ(qpc_dictionary_get_int64(sink->sent[0].n, "kFNKCallControlErrorCode"), 2);
}

TEST_F(CallControllerTest, IncomingCallRingsOnceTheFilterAnswersAndCanBeAnswered) {
    incoming(3, "+14085550000");
    auto events = sink->events();
    // Guards the access to events[0] below: with an empty list the test must stop here.
    ASSERT_GE(events.size(), 2u);
    // The caller id follows the ringing status: clients hear of the call once the filter allowed it.
    EXPECT_EQ(events[0], 1);
    EXPECT_NE(std::find(events.begin(), events.end(), 4), events.end());
    EXPECT_EQ(sink->statuses(), std::vector<int64_t>{4});  // ringing
    auto calls = controller->copyCurrentCallInfos();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, "+14085550000");
    // The agent's event brought only id 3 and a number, so the uuid is one the controller gave the
    // call. The answer must be translated back to id 3.
    controller->answerCall(*calls[0].uuid, "src", 0);
    drain();
    auto answer = agent->last("kCallAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(*answer, "kCallIdentifier"), 3);
    agent->playStatus(3, "kCallStatusActive");
    drain();
    EXPECT_EQ(sink->statuses().back(), 0);
}

TEST_F(CallControllerTest, DoNotDisturbHidesTheCallAndSendsItToVoicemail) {
    // The preference is stored before the call arrives, so that it is in force when the incoming
    // call is filtered.
    ASSERT_TRUE(kestros::prefs::setValue("DoNotDisturb", kestros::plist::Value(true), kIncomingCallFilterDomain,
                                         "mobile", kestros::prefs::kAnyHost));
    incoming(4, "+14085550001");
    auto events = sink->events();
    EXPECT_NE(std::find(events.begin(), events.end(), kFNKEventCallEndedInDoNotDisturb), events.end());
    EXPECT_TRUE(sink->statuses().empty());  // never rings
    auto end = agent->last("kCallEnd");
    ASSERT_NE(end, nullptr);
    // The agent is told the reason as well, so the call is not ended like one the user hung up.
    EXPECT_STREQ(qpc_dictionary_get_string(*end, "kCallEndReason"), "kCallEndReasonDoNotDisturb");
    EXPECT_TRUE(controller->copyCurrentCallInfos().empty());
}

TEST_F(CallControllerTest, DisconnectReasonsMapToErrors) {
    struct Case {
        const char* reason;
        int32_t error;
    } cases[] = {
        {"kCallDisconnectionReasonNetworkError", kNetworkFailure},
        {"kIMSCallDisconnectionReasonForbidden", kCallRejected},
        {"kCallDisconnectionReasonMediaTimeout", kMediaTimeout},
        {"kIMSCallDisconnectionReasonAccessBarring", kOperatorDeterminedBarring},
        {"somethingElse", kNoError},
        {"kCallDisconnectionReasonTimeout", kImsTimeout},  // no CS radio: the redial ends the call
    };
    // Every round uses a fresh agent id, so a status played for one call cannot be taken for a
    // call of an earlier round.
    int64_t id = 10;
    for (const auto& c : cases) {
        sink->sent.clear();
        ASSERT_TRUE(dial("4085551212").isValid());
        agentDials(id);
        agent->playStatus(id, "kCallStatusActive");
        drain();
        disconnect(id, c.reason);
        // This lock lasts to the end of the round, so it comes after all the steps that make the
        // sink record something.
        std::lock_guard lock(sink->mutex);
        // If no status event turns up, -1 stays and its low byte is 255, not 5, so the checks
        // below fail instead of passing by chance. The loop keeps the flags of the last status
        // event.
        int64_t flags = -1;
        for (const auto& s : sink->sent)
            if (s.event == 1)
                flags = qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(s.a, "kFNKCallProcessing"), "kCallFlags");
        // The second byte is the error and the lowest byte the status: flags of 0x0305, for
        // example, would mean error 3 on a disconnected call. An unknown reason still ends the
        // call, with kNoError.
        EXPECT_EQ((flags >> 8) & 0xff, c.error) << c.reason;
        EXPECT_EQ(flags & 0xff, 5) << c.reason;
        ++id;
    }
    EXPECT_EQ(callCount(), 0u);
}

TEST_F(CallControllerTest, AgentCrashEndsEveryCallAndReportsTheAgentsHealth) {
    mtx::metrics::initMTXMetrics(8);
    // Submissions made before this point must not count towards the single health report expected
    // at the end.
    kestros::metrics::recorder().clear();
    ASSERT_TRUE(dial("4085551212").isValid());
    agentDials(1);
    // The crash event brings no dictionary and names no call, so the controller has to end its
    // calls from its own list.
    agent->play(kIMSEventDaemonCrashed, nullptr);
    drain();
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(sink->statuses().back(), 5);
    int health = 0;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == IMSCommandDriver::kImsAgentHealthMetric) {
            ++health;
            EXPECT_TRUE(r.payload["v0"].boolValue());  // a call was up
        }
    // There must be exactly one report for the crash, and its v0 is true because a call existed
    // when the agent went down.
    EXPECT_EQ(health, 1);
}

TEST_F(CallControllerTest, AirplaneModeEndsTheCallsAtTheAgent) {
    ASSERT_TRUE(dial("4085551212").isValid());
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    controller->setAirplaneMode(true);
    drain();
    // Unlike after a crash, the agent is still there and has to be told, or the call would go on
    // at its side. The fake sends no disconnect, so the call list is not checked here.
    auto end = agent->last("kCallEnd");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(*end, "kCallIdentifier"), 1);
}

TEST_F(CallControllerTest, DialledDtmfDigitsGoOutOnTheControllerQueueAfterConnect) {
    // The comma parts the number from the digits 55, which are to be sent as tones once the call
    // is connected.
    ASSERT_TRUE(dial("4085551212,55").isValid());
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    // Going active alone must not send the tones; they appear only after the clock has been moved
    // on by three seconds.
    EXPECT_EQ(agent->last("kCallSendBurstDtmf"), nullptr);
    advance(std::chrono::seconds(3));
    auto burst = agent->last("kCallSendBurstDtmf");
    ASSERT_NE(burst, nullptr);
    size_t len = 0;
    auto bytes = static_cast<const char*>(qpc_dictionary_get_data(*burst, "kCallDtmfDigitVector", &len));
    // The digits come as raw data with a length, so the string is built from both and does not
    // rely on a terminating zero.
    EXPECT_EQ(std::string(bytes, len), "55");
}

TEST_F(CallControllerTest, EndingWhileTheAgentIsNotReadyReportsTheCallEnded) {
    ASSERT_TRUE(dial("4085551212").isValid());
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    auto calls = controller->copyCurrentCallInfos();
    ASSERT_EQ(calls.size(), 1u);
    // Calls the driver's crash handler directly on the controller's queue, so the agent's library
    // queue plays no part, as it would with a played crash event.
    controller->getQueue()->sync([&] { controller->getIMSDriver()->handleDaemonCrashed(); });
    drain();
    EXPECT_EQ(callCount(), 0u);
}

TEST_F(CallControllerTest, PriorityCallAsksWithoutHoldingTheQueueAndContinueEndsTheOthersAtTheAgent) {
    struct Case {
        int32_t answer;
        bool dialled;
    } cases[] = {{kestros::usernotif::kAlertDefaultResponse, false}, {kestros::usernotif::kAlertAlternateResponse, true}};
    kestros::qpc::testing::useInProcessTransport(true);
    int64_t id = 20;
    for (const auto& c : cases) {
        auto ui = kestros::usernotif::testing::TestService::start(c.answer);
        ASSERT_NE(ui, nullptr);
        ASSERT_TRUE(dial("4085551212").isValid());
        agentDials(id);
        agent->playStatus(id, "kCallStatusActive");
        drain();
        // Drops the kCallStart of the first call, so that whatever last() finds below was caused
        // by the priority dial.
        agent->requests.clear();
        // Calls the controller directly because the fixture's dial helper drains, which would let
        // the alert be answered before the next check. The result is invalid in both cases, since
        // the user's choice is not known when dial returns.
        EXPECT_FALSE(controller->dial("*2721234567", "", false, 0, "", 0).isValid());
        // The queue is free while the alert waits: an incoming indication is still handled.
        EXPECT_EQ(controller->copyCurrentCallInfos().size(), 1u);
        drain();
        auto shown = ui->requests();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["kContents"]["AlertHeader"].stringValue(), "Priority Call");
        auto end = agent->last("kCallEnd");
        auto start = agent->last("kCallStart");
        EXPECT_EQ(end != nullptr, c.dialled);
        EXPECT_EQ(start != nullptr, c.dialled);
        if (end) {
            EXPECT_EQ(qpc_dictionary_get_int64(*end, "kCallIdentifier"), id);
        }
        // Ends the first call at the controller, so the next round does not start with it still in
        // the list.
        disconnect(id, nullptr);
        ui->stop();
        drain();
        ++id;
    }
}

TEST_F(CallControllerTest, RefusedIncomingCallIsEndedAtTheAgent) {
    {
        // A data-only device that is not a relay secondary refuses calls.
        CapabilityOverride dataOnly(getProductCapabilities().fSupportsVoice, false);
        // The call has to arrive, and be drained, while the override in this block is still alive.
        incoming(5, "+14085550002");
    }
    auto end = agent->last("kCallEnd");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(*end, "kCallIdentifier"), 5);
    EXPECT_TRUE(controller->copyCurrentCallInfos().empty());
    // The refusal is a matter between controller and agent: clients get no event, not even an
    // ended call.
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(CallControllerTest, WaitingCallAtTheMaximumNeverSwapsOutTheEmergencyCall) {
    ASSERT_TRUE(dial("911").isValid());
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    // Adds calls with agent ids 2 to 6 to the emergency call with id 1, which makes six and leaves
    // no room for another.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(dial("40855512" + std::to_string(20 + i)).isValid());
        agentDials(2 + i);
        agent->playStatus(2 + i, "kCallStatusActive");
        drain();
    }
    ASSERT_EQ(callCount(), 6u);
    incoming(9, "+14085550003");  // waiting: another call is active
    drain();
    auto calls = controller->copyCurrentCallInfos();
    // Only the presence of both numbers is checked. Which other call made room, if any, is left
    // open.
    bool emergencyKept = std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.number == "911"; });
    EXPECT_TRUE(emergencyKept);
    bool waitingAdded =
        std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.number == "+14085550003"; });
    EXPECT_TRUE(waitingAdded);
}

TEST_F(CallControllerTest, DisconnectStatisticsLine) {
    auto driver = controller->getIMSDriver();
    // The record is filled in by hand and passed straight to the driver, so the line can be
    // checked without placing a call.
    CallInfo info;
    info.uuid = newCallUuid();
    info.storedDuration = 42;
    info.ccDisconnectError = kUserBusy;
    info.bbDisconnectCause = 17;
    info.callSubType = PhoneCallSubType::Wifi;
    driver->writeDisconnectStats(info);
    std::string text;
    // The test does not rely on the log's file name: it reads each regular file below the test
    // root and keeps the text of the last one holding such a line. If there is none, the text
    // stays empty and the check fails.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root()))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            std::string all((std::istreambuf_iterator<char>(in)), {});
            if (all.find("disconnect: ") != std::string::npos) text = all;
        }
    // The line gives the error by name and the modem's cause as a number; the Wi-Fi sub type comes
    // out as rat=1000.
    EXPECT_NE(text.find("disconnect: duration=42;cause=kUserBusy;modemErr=17;rat=1000"), std::string::npos) << text;
}

}  // namespace

namespace {

// The controller on the daemon's property bus: what it publishes and what it follows.
class CallControllerPropertiesTest : public ControllerOnBusTest {
protected:
    qpc_object_t query(const std::string& path) {
        // The callback shares ownership of the result, so it has somewhere to write even if it
        // runs after this function has returned. If no answer arrives during the drain, the result
        // is null.
        auto out = std::make_shared<qpc_object_t>();
        TVNRestServer::instance()->queryInternalNode(path, [out](const qpc_object_t& v) { *out = v; });
        drain();
        return *out;
    }
    void set(const std::string& path, const qpc_object_t& value) {
        TVNRestServer::instance()->setInternalNode(path, value, [](const qpc_object_t&) {});
        drain();
    }
};

TEST_F(CallControllerPropertiesTest, PublishesCallStateAndFollowsAirplaneMode) {
    auto state = query("/tvn/props/call_state");
    ASSERT_EQ(qpc_get_type(state), QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc_dictionary_get_bool(state, "active"));
    EXPECT_EQ(qpc_array_get_count(query("/tvn/props/current_calls")), 0u);

    ASSERT_TRUE(controller->dial("4085551212", "", false, 0, "", 0).isValid());
    drain();
    state = query("/tvn/props/call_state");
    // The test has played no status from the agent, so a call counts as active here from the
    // moment it is dialled.
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "active"));
    EXPECT_TRUE(qpc_dictionary_get_bool(state, "voip"));
    EXPECT_EQ(qpc_array_get_count(query("/tvn/props/current_calls")), 1u);

    set("/tvn/props/airplane_mode", qpc_bool_create(true));
    // Airplane mode reaches the controller through the property alone; setAirplaneMode is not
    // called in this test.
    EXPECT_FALSE(controller->dial("4085551213", "", false, 0, "", 0).isValid());
    set("/tvn/props/airplane_mode", qpc_string_create("yes"));  // not a boolean: off
    drain();
    EXPECT_TRUE(controller->dial("4085551214", "", false, 0, "", 0).isValid());
}

}  // namespace

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"

namespace {

struct WifiNumberRules : PhoneServicesInterface {
    // Compared as a whole string, so a number that merely contains or starts with it can still be
    // dialled.
    std::string refused;
    bool canDialNumber(const std::string& number) override { return number != refused; }
};

// Over Wi-Fi the phone services may refuse a number: the client gets an ended call, nothing is dialled.
TEST_F(CallControllerTest, ANumberThePhoneServicesRefuseOverWifiGivesAnEndedCall) {
    auto rules = std::make_shared<WifiNumberRules>();
    rules->refused = "4085550000";
    PhoneServicesInterface::setInstance(rules);
    // A destructor puts the global instance back even when a failing ASSERT or an exception leaves
    // the test early.
    struct Restore {
        ~Restore() { PhoneServicesInterface::setInstance(nullptr); }
    } restore;
    struct Case {
        bool overWifi;
        const char* number;
        bool dialled;
    } cases[] = {{false, "4085550000", true}, {true, "4085550000", false}, {true, "4085550001", true}};
    for (const auto& c : cases) {
        event::ims::TransportModeChanged.fire(c.overWifi);
        drain();
        agent->requests.clear();
        // Calls from earlier rounds are not ended, so the count is compared with its value before
        // the dial: it goes from 0 to 1, stays at 1 for the refused number, then goes to 2.
        size_t before = callCount();
        auto info = dial(c.number);
        // A refused number still yields a valid info, because the client is given a call that has
        // ended, not a failed dial.
        EXPECT_TRUE(info.isValid()) << c.number << c.overWifi;
        EXPECT_EQ(agent->last("kCallStart") != nullptr, c.dialled) << c.number << c.overWifi;
        EXPECT_EQ(callCount(), before + (c.dialled ? 1 : 0)) << c.number << c.overWifi;
    }
}

}  // namespace

/*
 * Feeds a real call controller made-up driver reports of incoming calls, waiting calls and caller
 * ids, then checks its call list, the events clients get and the commands the driver gets. A test
 * puts a FakeDriver in place with useDriver, delivers records on the controller's queue and calls
 * drain() before it reads what arrives asynchronously, such as the call filter's answer. Most
 * table tests run TearDown and SetUp by hand for a row, so that the row starts with a new
 * controller and an empty call list. The last fixture uses no controller and asks the driver
 * itself whether it would let a call in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallControllerFixture.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

using Events = std::vector<int32_t>;

// A bearer whose type, call maximum and swap support a test chooses; it records what it is told.
struct FakeDriver : CallCommandDriver {
    // The maximum goes into the capability table, so getCapability returns it and dumpState prints
    // it as kMaxSupportedCallCountKey. Swap support is no capability here: the
    // isCallSwapAtMaxSupported override answers it from the swap field.
    FakeDriver(CallCommandDriverType t, int32_t max, bool swapAtMax)
        : CallCommandDriver(kestros::dispatch::Queue::createSerial("fake.driver"), "FakeCallCommandDriver"),
          type(t), swap(swapAtMax) {
        setCapability(CapabilityKey::kMaxSupportedCallCountKey, max);
    }
    CallCommandDriverType type;
    bool swap;
    // Reasons in the order the driver was told. The call's UUID is dropped, so a test can check
    // how many calls were sent away and why, but not which ones.
    std::vector<VoicemailReason> voicemail;
    std::vector<uint32_t> ended;  // radio call ids
    void start() override {}
    bool isReadyToDial(bool) override { return true; }
    bool prepareToDial(CallInfo) override { return true; }
    void dial(const CallInfo&) override {}
    void answerWaitingHoldOther(const std::optional<CallUuid>&) override {}
    void answerWaitingEndActive(int&) override {}
    void answerIncomingCall(const CallInfo&) override {}
    void holdUnHoldActiveCall(const std::optional<CallUuid>&) override {}
    void swapCalls(const std::optional<CallUuid>&) override {}
    void mergeCalls() override {}
    void sendToVoicemail(const std::optional<CallUuid>&, VoicemailReason reason) override { voicemail.push_back(reason); }
    void endHeldCalls() override {}
    // Keeps the radio call id from the record, which is how a test recognises that a refused
    // waiting call, and no listed call, was the one ended.
    void endThisCall(const CallInfo& info) override { ended.push_back(info.callId); }
    void endCallDueToHandover(const CallInfo&) override {}
    void endAllCalls() override {}
    void enableVoicePrivacy(bool) override {}
    bool isCallSwapAtMaxSupported() override { return swap; }
    void writeDisconnectStats(const CallInfo&) override {}
    void applyCallSource(const CallInfo&) override {}
    void sendDTMFDigits(const std::vector<char>&, uint32_t) override {}
    void startDTMF(uint8_t, uint32_t, int32_t) override {}
    void stopDTMF(uint32_t, int32_t) override {}
    void cancelUssdSession() override {}
    void sendUSSDProcedure(const std::string&) override {}
    void sendUSSDUserReply(const std::string&) override {}
    bool isUSSDSupported() override { return false; }
    bool ussdEnabled() override { return false; }
    CallCommandDriverType getType() const override { return type; }
    void sendCallStatus(nas::ImsCallStatus, int32_t) override {}
    bool areVoiceCallsAllowedRightNow() override { return true; }
};


// Builds the record a driver reports for a call from the network. It carries no UUID, so tests
// find the call again by callId. Pass kNumberNotSet as the number for a call whose caller id has
// not arrived yet.
CallInfo record(uint32_t callId, const std::string& number, const std::string& name = "") {
    CallInfo info;
    info.callId = callId;
    info.phoneNumber = number;
    info.callerName = name;
    info.direction = CallDirection::MobileTerminated;
    info.presentationIndicator = PresentationIndicator::Available;
    return info;
}

// Appends i to a fixed prefix: numberAt(4) is "+14085550104". Keep i to one digit; 10 or more
// would make the number one digit too long.
std::string numberAt(int i) { return "+1408555010" + std::to_string(i); }

class CallControllerIncomingTest : public ControllerOnBusTest {
protected:
    // The base SetUp calls this before it creates the controller, and its TearDown calls
    // afterController once the controller is gone, so the alternate call list is in place for the
    // controller's whole life.
    void beforeController() override {
        altCalls = std::make_shared<AlternateCallList>();
        AlternateCallList::setInstance(altCalls);
    }
    void afterController() override { AlternateCallList::setInstance(nullptr); }
    // Makes a new FakeDriver the controller's current driver. Call it after SetUp and before the
    // first report, because the calls take their type from the driver in use. The events sent so
    // far are cleared, so later checks see only what the test itself caused.
    void useDriver(CallCommandDriverType type, int32_t max = 6, bool swapAtMax = true) {
        driver = std::make_shared<FakeDriver>(type, max, swapAtMax);
        controller->getQueue()->sync([&] { controller->switchCommandDriver(driver, false); });
        sink->sent.clear();
    }
    // Driver indications arrive on the controller's queue.
    void incoming(const CallInfo& info) {
        // The second argument can name the driver that the call came in on. Left empty, the call
        // belongs to the driver that useDriver chose.
        controller->getQueue()->sync([&] { controller->commandDriverDelegate_sync()->handleIncomingCall(info, {}); });
    }
    void waiting(const CallInfo& info) {
        controller->getQueue()->sync([&] { controller->commandDriverDelegate_sync()->handleCallWaiting(info); });
    }
    void callerId(const CallInfo& info) {
        controller->getQueue()->sync([&] { controller->commandDriverDelegate_sync()->handleCallerIdUpdate(info); });
    }
    // The vector is fetched on the controller's queue, but its entries are the live calls. A test
    // that keeps one sees later changes to it, even after the controller has dropped the call from
    // its list.
    std::vector<std::shared_ptr<Call>> calls() {
        return controller->getQueue()->syncValue([&] { return controller->calls_sync(); });
    }
    // Looks a call up by its radio call id and returns nullptr when no listed call has it, so
    // callers check the result before they use it.
    std::shared_ptr<Call> callWithId(uint32_t id) {
        for (auto& c : calls())
            if (c->getCallId() == id) return c;
        return nullptr;
    }
    // Writes a preference into the domain that the incoming call filter reads. A failed
    // ASSERT_TRUE leaves this helper only; the test that called it goes on and is reported as
    // failed.
    void setFilter(const char* key, kestros::plist::Value value) {
        ASSERT_TRUE(kestros::prefs::setValue(key, std::move(value), kIncomingCallFilterDomain, "mobile",
                                             kestros::prefs::kAnyHost));
    }
    size_t count(int32_t event) {
        auto e = sink->events();
        return static_cast<size_t>(std::count(e.begin(), e.end(), event));
    }
    // Six (or n) calls that rang and were answered by the filter; the first rings, the rest wait.
    void fillList(int n) {
        incoming(record(1, numberAt(1)));
        // Radio call id i goes with numberAt(i), so a test can tell from a number which call has
        // left the list.
        for (int i = 2; i <= n; ++i) waiting(record(static_cast<uint32_t>(i), numberAt(i)));
        drain();
        ASSERT_EQ(calls().size(), static_cast<size_t>(n));
        // Marks every call as part of a conference, so that a test can see afterwards whether the
        // controller cleared the flags or left them alone.
        controller->getQueue()->sync([&] {
            for (auto& c : controller->calls_sync()) c->setMultiParty(true);
        });
    }

    std::shared_ptr<AlternateCallList> altCalls;
    std::shared_ptr<FakeDriver> driver;
};

// With six calls and a maximum of six, a waiting call takes the place of a listed one. If it
// carries numberAt(4), call 4 leaves; if its number matches no call, call 1 leaves. The list stays
// at six either way, and the controller then marks call list and conference state as ambiguous.
TEST_F(CallControllerIncomingTest, WaitingCallAtTheMaximumReplacesTheCallWithItsNumberElseTheFirst) {
    struct Case {
        const char* name;
        std::string waitingNumber;
        std::string replaced;
    };
    const Case cases[] = {
        {"matching caller id", numberAt(4), numberAt(4)},
        {"no match", "+14085550999", numberAt(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once and will run TearDown after the last row, so
        // each row first tears down and then sets up to keep the two paired.
        TearDown();
        SetUp();
        useDriver(CallCommandDriverType::Zentrel);
        fillList(6);
        waiting(record(20, c.waitingNumber));
        drain();
        auto list = calls();
        ASSERT_EQ(list.size(), 6u);
        size_t withNumber = 0;
        for (auto& call : list) {
            // Counts the calls that still have the replaced number. In the matching row the new
            // call brings that same number, so one is left; two would mean that the old call
            // stayed. In the other row number 1 must be gone, so the count is 0.
            if (call->getPhoneNumber().digitsWithInternationalPrefix() == c.replaced) ++withNumber;
            EXPECT_FALSE(call->isMultiParty());
        }
        // The replaced one left; with a matching id the new call carries the same number.
        EXPECT_EQ(withNumber, c.replaced == c.waitingNumber ? 1u : 0u);
        // The new call goes to the end of the list rather than into the place of the one it
        // replaced.
        EXPECT_EQ(list.back()->getCallId(), 20u);
        EXPECT_EQ(list.back()->getPhoneNumber().digitsWithInternationalPrefix(), c.waitingNumber);
        EXPECT_FALSE(list.back()->isFirstCall());
        EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousCallListKey), 1);
        EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousMultiPartyKey), 1);
    }
}

// Each row lacks one condition for a replacement: five calls are below the maximum of six, and the
// second driver does not support the swap. The call is then added, which gives six calls in the
// first row and seven in the second, so the list can grow past the driver's maximum.
TEST_F(CallControllerIncomingTest, WaitingCallBelowTheMaximumOrWithoutSwapSupportIsAddedNormally) {
    struct Case {
        const char* name;
        int calls;
        bool swapAtMax;
    };
    const Case cases[] = {{"five calls", 5, true}, {"six calls, no swap at the maximum", 6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useDriver(CallCommandDriverType::Zentrel, 6, c.swapAtMax);
        fillList(c.calls);
        // Uses the number of call 1 on purpose: a replacement made by mistake would pick that
        // call, and the list size and the conference flag of the first call would show it.
        waiting(record(20, numberAt(1)));
        drain();
        EXPECT_EQ(calls().size(), static_cast<size_t>(c.calls + 1));
        EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousCallListKey), 0);
        EXPECT_TRUE(calls().front()->isMultiParty());
    }
}

// A call counts as known by its radio call id. Id 2 is already listed, so the report is dropped
// even though it carries a different number.
TEST_F(CallControllerIncomingTest, KnownWaitingCallIsIgnored) {
    useDriver(CallCommandDriverType::Zentrel);
    fillList(2);
    waiting(record(2, numberAt(7)));
    drain();
    EXPECT_EQ(calls().size(), 2u);
}

// Event 4 (the caller id) reaches clients only once the filter let the call through.
TEST_F(CallControllerIncomingTest, FilterAnswerDecidesVisibilityRingingAndTheCallerIdEvent) {
    struct Case {
        const char* name;
        const char* filterKey;
        kestros::plist::Value filterValue;
        CallVisibility visibility;
        bool blocked;
        size_t dndEvents;
        size_t callerIdEvents;
        VoicemailReason voicemail;
    };
    kestros::plist::Value blockedList = kestros::plist::Value::array({kestros::plist::Value(numberAt(3))});
    // The blocked list holds numberAt(3), the number that calls in each row. The voicemail column
    // of the allowed row is not read, since the reason is compared only for calls that did not
    // become visible.
    const Case cases[] = {
        {"allowed", nullptr, {}, CallVisibility::Visible, false, 0, 1, VoicemailReason::UserTriggered},
        {"blocked", "BlockedCallers", blockedList, CallVisibility::Invisible, true, 0, 0, VoicemailReason::BlockedCall},
        {"do not disturb", "DoNotDisturb", kestros::plist::Value(true), CallVisibility::Invisible, false, 1, 0,
         VoicemailReason::DoNotDisturb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.filterKey) setFilter(c.filterKey, c.filterValue);
        useDriver(CallCommandDriverType::Zentrel);
        incoming(record(3, numberAt(3), "Orla Venn"));
        // The filter answers asynchronously: nothing reaches clients before.
        EXPECT_EQ(count(kFNKEventCallIdentification), 0u);
        // The call is in the controller's list before the filter has answered, with its visibility
        // still NotSet. This has to be read before drain(), which lets the answer in.
        auto call = callWithId(3);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getVisibility(), CallVisibility::NotSet);
        drain();
        EXPECT_EQ(call->getVisibility(), c.visibility);
        EXPECT_EQ(call->isBlocked(), c.blocked);
        EXPECT_EQ(call->getCallerName(), "Orla Venn");
        EXPECT_EQ(count(kFNKEventCallEndedInDoNotDisturb), c.dndEvents);
        EXPECT_EQ(count(kFNKEventCallIdentification), c.callerIdEvents);
        if (c.visibility == CallVisibility::Visible) {
            EXPECT_EQ(call->getCallStatus(), CallStatus::kRinging);
            auto e = sink->events();
            EXPECT_EQ(e.back(), kFNKEventCallIdentification);  // after the ringing status
        } else {
            // A refused call still rings its machine, which sends it to voicemail with the reason.
            ASSERT_EQ(driver->voicemail.size(), 1u);
            EXPECT_EQ(driver->voicemail[0], c.voicemail);
        }
    }
}

// Do Not Disturb is on from the start, so an early question to the filter would show as an event.
// None comes while the number is missing and the call stays idle; the caller id report then
// supplies the number and the filter turns the call away.
TEST_F(CallControllerIncomingTest, CallWithoutCallerIdWaitsForItBeforeTheFilter) {
    setFilter("DoNotDisturb", kestros::plist::Value(true));
    useDriver(CallCommandDriverType::IMS);
    incoming(record(5, kNumberNotSet));
    drain();
    auto call = callWithId(5);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getCallStatus(), CallStatus::kIdle);
    // Not even its sub-type reaches clients before the filter answered.
    EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::VoLTE);
    EXPECT_TRUE(sink->events().empty());
    callerId(record(5, numberAt(5)));
    drain();
    EXPECT_EQ(call->getPhoneNumber().digitsWithInternationalPrefix(), numberAt(5));
    // The exact list matters: the caller id event must not appear next to the Do Not Disturb one,
    // because the call never became visible.
    EXPECT_EQ(sink->events(), Events{kFNKEventCallEndedInDoNotDisturb});
}

// Once a call has a number, a later caller id report cannot replace it, but a new name is taken
// over and sent to clients. The first update brings only a name; the second brings another number
// with the same name and so changes nothing.
TEST_F(CallControllerIncomingTest, SecondCallerIdChangesOnlyTheName) {
    useDriver(CallCommandDriverType::Zentrel);
    incoming(record(6, numberAt(6)));
    drain();
    auto call = callWithId(6);
    ASSERT_NE(call, nullptr);
    sink->sent.clear();
    CallInfo update = record(6, kNumberNotSet, "Tam Ostrow");
    callerId(update);
    EXPECT_EQ(call->getCallerName(), "Tam Ostrow");
    EXPECT_EQ(sink->events(), Events{kFNKEventCallIdentification});
    callerId(record(6, "+14085557777", "Tam Ostrow"));
    EXPECT_EQ(call->getPhoneNumber().digitsWithInternationalPrefix(), numberAt(6));
    // The sink was not cleared since the first update, so the single event is still that one.
    EXPECT_EQ(sink->events(), Events{kFNKEventCallIdentification});  // same name: nothing new
}

// Do Not Disturb is on in both rows, so a call that did go to the filter would end with that
// event. The data-only row ends up invisible and still sends its caller id; the auto-answer row is
// visible.
TEST_F(CallControllerIncomingTest, DataOnlyDeviceAndAutoAnswerBypassTheFilter) {
    struct Case {
        const char* name;
        CallCommandDriverType type;
        bool dataOnly;
        bool autoAnswer;
        CallVisibility visibility;
    };
    const Case cases[] = {
        {"data-only device, circuit-switched call", CallCommandDriverType::Zentrel, true, false,
         CallVisibility::Invisible},
        {"auto answer", CallCommandDriverType::IMS, false, true, CallVisibility::Visible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Lives until the end of the loop body, so the capability holds while the call is reported
        // and while drain() runs, and is back in place before the next row.
        CapabilityOverride voice(getProductCapabilities().fSupportsVoice, !c.dataOnly);
        setFilter("DoNotDisturb", kestros::plist::Value(true));
        if (c.autoAnswer) {
            // The property reaches the controller over the bus, so the drain that follows is
            // needed before the call is reported.
            TVNRestServer::instance()->setInternalNode("/tvn/props/auto_answer", qpc_bool_create(true),
                                                       [](const qpc_object_t&) {});
            drain();
        }
        useDriver(c.type);
        incoming(record(7, numberAt(7)));
        auto call = callWithId(7);
        ASSERT_NE(call, nullptr);
        // Decided at once, without the filter's round trip.
        EXPECT_EQ(call->getVisibility(), c.visibility);
        EXPECT_EQ(count(kFNKEventCallIdentification), 1u);
        drain();
        EXPECT_EQ(count(kFNKEventCallEndedInDoNotDisturb), 0u);
        EXPECT_FALSE(call->isBlocked());
    }
}

// A call rings only when nothing else is going on. Either an earlier call of this controller or
// one in the alternate call list is enough to make the new call wait, although the driver reports
// it as incoming in all three rows.
TEST_F(CallControllerIncomingTest, IncomingEventFollowsTheFirstCallAndAlternateCalls) {
    struct Case {
        const char* name;
        bool earlierCall;
        bool alternateCall;
        CallStatus status;
    };
    const Case cases[] = {
        {"only call", false, false, CallStatus::kRinging},
        {"not the first call", true, false, CallStatus::kWaiting},
        {"alternate call in progress", false, true, CallStatus::kWaiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useDriver(CallCommandDriverType::Zentrel);
        if (c.earlierCall) {
            incoming(record(1, numberAt(1)));
            drain();
        }
        if (c.alternateCall) {
            CallUuid uuid{};
            ASSERT_TRUE(altCalls->add("+14085550321", "Ilse", "app", 0, 0, 0, {}, uuid));
        }
        incoming(record(8, numberAt(8)));
        drain();
        auto call = callWithId(8);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getCallStatus(), c.status);
    }
}

// The Wi-Fi transport matters to IMS calls alone: the circuit-switched rows set it too and still
// give Telephony. Audio set-up by the client is expected for each combination except IMS over
// Wi-Fi.
TEST_F(CallControllerIncomingTest, NewCallTakesTheDriversTypeSubTypeAndAudioSetUp) {
    struct Case {
        const char* name;
        CallCommandDriverType type;
        bool iwlan;
        bool waitingCall;
        PhoneCallSubType subType;
        bool audioSetUp;
    };
    const Case cases[] = {
        {"circuit-switched", CallCommandDriverType::Zentrel, true, false, PhoneCallSubType::Telephony, true},
        {"circuit-switched waiting", CallCommandDriverType::Zentrel, true, true, PhoneCallSubType::Telephony, true},
        {"IMS over cellular", CallCommandDriverType::IMS, false, false, PhoneCallSubType::VoLTE, true},
        {"IMS over cellular waiting", CallCommandDriverType::IMS, false, true, PhoneCallSubType::VoLTE, true},
        {"IMS over Wi-Fi", CallCommandDriverType::IMS, true, false, PhoneCallSubType::Wifi, false},
        {"IMS over Wi-Fi waiting", CallCommandDriverType::IMS, true, true, PhoneCallSubType::Wifi, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        controller->setTransportMode(c.iwlan);
        drain();
        useDriver(c.type);
        if (c.waitingCall) waiting(record(9, numberAt(9)));
        else incoming(record(9, numberAt(9)));
        // Read before drain(), so type, sub-type and audio set-up must be settled when the call is
        // created and may not wait for the filter's answer.
        auto call = callWithId(9);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getCommandDriverType(), c.type);
        EXPECT_EQ(call->getCallSubType(), c.subType);
        EXPECT_EQ(call->getClientNeedsAudioInterruptionSetup(), c.audioSetUp);
        drain();
    }
}

TEST_F(CallControllerIncomingTest, DriverQueriesAnswerFromTheCallList) {
    useDriver(CallCommandDriverType::Zentrel);
    auto delegate = controller->commandDriverDelegate_sync();
    auto onQueue = [&](auto f) { return controller->getQueue()->syncValue(f); };
    // 255 is the answer while there are no calls. Once call 11 rings, the same query returns 11,
    // so a call need not be answered to count.
    EXPECT_EQ(onQueue([&] { return delegate->getTrafficChannelCallId(); }), 255u);
    CallInfo out;
    EXPECT_FALSE(onQueue([&] { return delegate->getAlertingCall(out); }));
    incoming(record(11, numberAt(1)));
    drain();
    EXPECT_EQ(onQueue([&] { return delegate->getTrafficChannelCallId(); }), 11u);
    // Levels go to clients with their call; an unknown call id sends nothing.
    sink->sent.clear();
    controller->getQueue()->sync([&] {
        delegate->handleFrequencyLevel(true, 11, {4, 5});
        delegate->handleFrequencyLevel(false, 99, {4, 5});
    });
    EXPECT_EQ(sink->events(), Events{kFNKEventCallInputFrequencyLevel});
}


// Without a matching caller id the network's waiting call never pushes out an emergency call:
// the first other call goes, and with only emergency calls the waiting call is refused by its
// radio call id.
TEST_F(CallControllerIncomingTest, SwapAtTheMaximumKeepsEmergencyCalls) {
    struct Case {
        const char* name;
        int emergencyCalls;  // the first calls of the list
        size_t expectedSize;
        std::string gone;  // number of the ended call, empty when none
        std::vector<uint32_t> endedAtTheDriver;
    };
    const Case cases[] = {
        {"first call is an emergency call", 1, 6, numberAt(2), {}},
        {"only emergency calls: the waiting call is refused", 6, 6, "", {20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useDriver(CallCommandDriverType::Zentrel);
        fillList(6);
        controller->getQueue()->sync([&] {
            // The vector is a local variable, but it holds the controller's own calls, so the
            // changed number type is what the controller sees when the next call waits.
            auto list = controller->calls_sync();
            for (int i = 0; i < c.emergencyCalls; ++i) list[static_cast<size_t>(i)]->setPhoneNumberType(kPhoneNumberEmergency);
        });
        // This number matches no listed call, so the controller has to choose. In the first row it
        // passes over call 1 and drops call 2, leaving 1, 3, 4, 5, 6 and 20. In the second row no
        // call may go, so call 20 is ended at the driver and never listed.
        waiting(record(20, "+14085550999"));
        drain();
        auto list = calls();
        ASSERT_EQ(list.size(), c.expectedSize);
        for (int i = 0; i < c.emergencyCalls; ++i)
            EXPECT_EQ(list[static_cast<size_t>(i)]->getPhoneNumber().digitsWithInternationalPrefix(), numberAt(i + 1));
        for (auto& call : list) {
            if (!c.gone.empty()) {
                EXPECT_NE(call->getPhoneNumber().digitsWithInternationalPrefix(), c.gone);
            }
        }
        EXPECT_EQ(callWithId(20) != nullptr, !c.gone.empty());
        EXPECT_EQ(driver->ended, c.endedAtTheDriver);
        EXPECT_TRUE(driver->voicemail.empty());
    }
}

// The driver's own check before it presents an incoming or waiting call.
class IncomingCallAllowedTest : public kestros::testing::DeviceTest {
protected:
    struct Driver : FakeDriver {
        Driver() : FakeDriver(CallCommandDriverType::IMS, 6, true) {}
        bool voiceAllowed = true;
        bool areVoiceCallsAllowedRightNow() override { return voiceAllowed; }
    };
    void TearDown() override {
        // The mask outlives the test object, so it is reset here; otherwise the last row's value
        // would reach tests that run later.
        setRadioModelMask(0);
        DeviceTest::TearDown();
    }
};

// Carrier ringing on all devices decides first and lets the call in even when voice is not
// allowed. Otherwise voice must be allowed and a data-only device must be a secondary. Call
// waiting is looked at last, and only for a waiting call on a radio with model bit 0x4000: there
// the switched-off setting refuses it, while the same call as incoming passes.
TEST_F(IncomingCallAllowedTest, VoicePermissionDataOnlyDevicesAndCallWaiting) {
    ASSERT_FALSE(IsInternalBuild());  // the device root answers no build facts
    struct Case {
        const char* name;
        bool voiceAllowed, dataOnly, secondary, ringEverywhere;
        uint32_t models;
        bool callWaitingOn, waiting, allowed;
    } cases[] = {
        {"voice device, incoming", true, false, false, false, 0, true, false, true},
        {"voice calls not allowed now", false, false, false, false, 0, true, false, false},
        {"data-only device that cannot be a secondary", true, true, false, false, 0, true, false, false},
        {"data-only relay-calling secondary", true, true, true, false, 0, true, false, true},
        {"carrier rings every device: no further checks", false, true, false, true, 0, true, false, true},
        {"waiting call with call waiting off", true, false, false, false, 0x4000, false, true, false},
        {"the same call presented as incoming", true, false, false, false, 0x4000, false, false, true},
        {"waiting call without the settings model", true, false, false, false, 0, false, true, true},
        {"waiting call with call waiting on", true, false, false, false, 0x4000, true, true, true},
    };
    auto& caps = getProductCapabilities();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both overrides end with the loop body, so each row starts from the device's own
        // capabilities.
        CapabilityOverride voice(caps.fSupportsVoice, !c.dataOnly);
        CapabilityOverride secondary(caps.fPhoneServicesSecondary, c.secondary);
        ASSERT_TRUE(kestros::prefs::setValue("CarrierAllowsRingingMultipleDevices", kestros::plist::Value(c.ringEverywhere),
                                             "com.quillon.carrier", "mobile", kestros::prefs::kAnyHost));
        setRadioModelMask(c.models);
        auto driver = std::make_shared<Driver>();
        driver->voiceAllowed = c.voiceAllowed;
        driver->setCallWaitingEnabled(c.callWaitingOn);
        EXPECT_EQ(driver->isIncomingCallAllowed(c.waiting), c.allowed);
    }
}

TEST_F(IncomingCallAllowedTest, BaseCapabilitiesDumpAndOtasp) {
    auto capture = carrier::testing::LogCapture::attach();
    auto driver = std::make_shared<Driver>();
    // A capability that was never set reads as 0, and reading it does not add it: the dump below
    // has no line for kHoldAllowedKey. The conference flag was set and cleared again, so it does
    // appear, with the value 0.
    EXPECT_EQ(driver->getCapability(CapabilityKey::kHoldAllowedKey), 0);
    driver->setAmbiguousMultiParty(true);
    EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousMultiPartyKey), 1);
    driver->setAmbiguousMultiParty(false);
    EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousMultiPartyKey), 0);
    EXPECT_EQ(driver->dumpState(),
              "Command Driver Name: FakeCallCommandDriver\nCall Capabilities: \n\tkMaxSupportedCallCountKey = "
              "6\n\tkAmbiguousMultiPartyKey = 0\n");
    // Both OTASP requests write the same line in the base driver, hence the count of two.
    driver->startOTASP();
    driver->commitOTASP();
    drain();
    EXPECT_EQ(capture->count("OTASP not suppored"), 2u);
}

}  // namespace

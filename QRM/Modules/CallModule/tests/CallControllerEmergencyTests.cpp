// The controller's emergency routing, silent redial, the short-code civic wait, call pull and the
// reactions to registration and radio changes, against the recording IMS agent.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallControllerFixture.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"
#include "kestros/location/SimulatedLocation.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;
namespace plist = kestros::plist;

namespace {

// Stands in for the emergency data connection. It brings nothing up or down: it answers from the
// two flags a test sets and notes each request as text, so activating family 2 is recorded as
// "up2" and deactivating it as "down2". A request leaves both flags as they are.
struct FakePdn : e911::EmergencyPdnService {
    bool configured = false;
    bool active = false;
    std::vector<std::string> requests;
    // The context mask and the last string are dropped, so two requests that differ only in those
    // leave the same entry.
    void setContextActiveByMask(uint32_t, bool activate, int32_t family, const std::string&) override {
        requests.push_back(std::string(activate ? "up" : "down") + std::to_string(family));
    }
    // The type is written even when the answer is false. It is the same type 0 that
    // getContextConfiguredByMask accepts, so the two answers describe one connection.
    bool getActiveByMask(uint32_t, int32_t& type) override {
        type = 0;
        return active;
    }
    bool getContextConfiguredByMask(uint32_t, int32_t type) override { return configured && type == 0; }
    std::string getNetworkInterface(int32_t) override { return "pdp_em0"; }
};

// A circuit-switched driver for the redial paths; this device has none.
struct FakeCSDriver : CallCommandDriver {
    // The driver gets a serial queue of its own, and the call capacity is set here because this
    // fake has no radio to derive one from.
    FakeCSDriver() : CallCommandDriver(kestros::dispatch::Queue::createSerial("cs.driver"), "CSCallCommandDriver") {
        setCapability(CapabilityKey::kMaxSupportedCallCountKey, 6);
    }
    std::vector<std::string> dials;
    void start() override {}
    bool isReadyToDial(bool) override { return true; }
    bool prepareToDial(CallInfo) override { return true; }
    // Only the number is kept. No call status comes back from this driver, so a call handed to it
    // makes no further progress by itself.
    void dial(const CallInfo& info) override { dials.push_back(info.phoneNumber); }
    void answerWaitingHoldOther(const std::optional<CallUuid>&) override {}
    void answerWaitingEndActive(int&) override {}
    void answerIncomingCall(const CallInfo&) override {}
    void holdUnHoldActiveCall(const std::optional<CallUuid>&) override {}
    void swapCalls(const std::optional<CallUuid>&) override {}
    void mergeCalls() override {}
    void sendToVoicemail(const std::optional<CallUuid>&, VoicemailReason) override {}
    void endHeldCalls() override {}
    void endThisCall(const CallInfo&) override {}
    void endCallDueToHandover(const CallInfo&) override {}
    void endAllCalls() override {}
    void enableVoicePrivacy(bool) override {}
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
    // The redial test compares this value with the driver type stored in the call to prove that
    // the call changed drivers.
    CallCommandDriverType getType() const override { return CallCommandDriverType::Zentrel; }
    void sendCallStatus(nas::ImsCallStatus, int32_t) override {}
    bool areVoiceCallsAllowedRightNow() override { return true; }
};


// Base of the tests. SetUp makes only the fakes; a test first writes its carrier values and sets
// the connection flags, then calls start() to build the controller on them. From there a test acts
// on the controller or plays agent events, drains the queues, and reads what reached the agent,
// the event sink or the metrics recorder. Time moves only through advance().
class CallControllerEmergencyTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The emergency numbers live in a process-wide instance. It is reset here and again in
        // TearDown, so no test sees numbers left by another.
        EmergencyNumbers::resetInstanceForTesting();
        sink = std::make_shared<RecordingEventSink>();
        // The sink goes in before a controller exists, so events sent while one starts up land in
        // it too; start() clears those.
        setClientEventSink(sink);
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        pdn = std::make_shared<FakePdn>();
    }
    // Builds the controller and brings it to the state after the IMS daemon has reported ready.
    // Without a csDriver there is no circuit-switched path, which is what several tests rely on to
    // see a call refused.
    void start(bool logicalRadioMode = false, std::shared_ptr<CallCommandDriver> csDriver = nullptr) {
        CallControllerImpl::Options options;
        // The controller shares this object with the fixture, so a test can still read its request
        // list afterwards.
        options.emergencyPdn = pdn;
        options.csDriver = std::move(csDriver);
        options.logicalRadioMode = logicalRadioMode;
        controller = CallControllerImpl::create(agent, options);
        // The controller has to finish its own setup before the agent event is played, hence one
        // drain on each side of it.
        drain();
        agent->play(kIMSEventDaemonReady, nullptr);
        drain();
        // Cleared after the drain, so startup events still queued cannot turn up later among those
        // a test counts.
        sink->sent.clear();
    }
    void TearDown() override {
        // The controller goes first and its queued work is drained while the sink and the baseband
        // are still in place; only then are those detached.
        controller.reset();
        drain();
        setClientEventSink(nullptr);
        nas->detachFromEndpoint();
        EmergencyNumbers::resetInstanceForTesting();
        // Undoes the mask one of the redial tests sets, which would otherwise outlast that test.
        clearRadioModelMask();
        DeviceTest::TearDown();
    }
    // The carrier bundle's values (top-level keys of the carrier domain).
    void carrier(plist::Value dict) {
        // The folder is asked of the bundle handler, so the values land where it looks for the
        // carrier bundle. Tests call this before start(), and a table of cases can rewrite the
        // file before each new controller.
        const std::string folder = CarrierBundleHandler::instance().getBundleDirectory(BundleType::kCarrier);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(plist::writeFile(folder + "/carrier.plist", dict, plist::Format::Xml).ok());
    }
    // A valid result means the controller took the call, not that it was dialled: a call that
    // waits for a mode, a location or other calls to end is valid with starts() still at 0. After
    // the drain, a call that need not wait has reached the agent.
    CurrentCallInfo dial(const std::string& number, bool emergency = false) {
        auto info = controller->dial(number, "", emergency, 0, number, 0);
        drain();
        return info;
    }
    // Counts since agent->requests was last cleared, so tests clear that list when earlier calls
    // must not count.
    size_t starts() const {
        auto names = agent->requestNames();
        return static_cast<size_t>(std::count(names.begin(), names.end(), std::string("kCallStart")));
    }
    // Reads the newest start only. When nothing was dialled it returns an empty dictionary instead
    // of null, so the lookups that follow find no key.
    qpc_object_t lastStartOptions() {
        auto start = agent->last("kCallStart");
        return start ? qpc_dictionary_get_dictionary(*start, "kCallOptions") : qpc_dictionary_create();
    }
    std::string lastDialled() {
        auto start = agent->last("kCallStart");
        return start ? qpc_dictionary_get_string(*start, "kCallDialedNumber") : "";
    }
    // Ties the agent's call id to the controller's call by echoing the UUID from the newest
    // kCallStart. After dial("4085551212") and agentDials(1), a status for id 1 reaches that call.
    // It has to run before the next dial, as that one would replace the newest start.
    void agentDials(int64_t callId) {
        auto start = agent->last("kCallStart");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(start, nullptr);
        auto options = qpc_dictionary_get_dictionary(*start, "kCallOptions");
        auto d = FakeImsAgent::status(callId, "kCallStatusDialing");
        qpc_dictionary_set_string(d, "kCallUuid", qpc_dictionary_get_string(options, "kCallUuid"));
        agent->play(kIMSEventCallStatusChanged, d);
        drain();
    }
    // Takes a normal call through dial, dialing and active. Every call in a test needs its own id,
    // since later statuses carry only the id and not the UUID.
    void activeCall(int64_t callId, const std::string& number) {
        ASSERT_TRUE(dial(number).isValid());
        agentDials(callId);
        agent->playStatus(callId, "kCallStatusActive");
        drain();
    }
    // Plays the agent's final status, which is what removes the call from the controller. It works
    // only for an id introduced by agentDials().
    void disconnect(int64_t callId) {
        agent->playStatus(callId, "kCallStatusDisconnected");
        drain();
    }
    // The list belongs to the controller's queue, so it is read there; the result is a copy of the
    // list holding the same call objects.
    std::vector<std::shared_ptr<Call>> calls() {
        return controller->getQueue()->syncValue([&] { return controller->calls_sync(); });
    }
    bool sent(int32_t event) {
        auto e = sink->events();
        return std::find(e.begin(), e.end(), event) != e.end();
    }
    // The error of the last event-1 record.
    int64_t lastError() {
        // Events may be added from another queue, so the list is locked while it is walked.
        std::lock_guard lock(sink->mutex);
        // Walks from the newest record backwards. The error sits in bits 8 to 15 of the flags:
        // flags of 0x0103 shifted right by 8 and masked with 0xff give error 1.
        for (auto it = sink->sent.rbegin(); it != sink->sent.rend(); ++it)
            if (it->event == 1)
                return (qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(it->a, "kFNKCallProcessing"),
                                                 "kCallFlags") >> 8) & 0xff;
        // Lies outside the 0 to 255 a record can give, so "no record" cannot pass for an error.
        return -1;
    }

    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas;
    // The routing table replaces this agent for every row; helpers read the member each time, so
    // they follow the change.
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<FakePdn> pdn;
    // Null until start() has run.
    std::shared_ptr<CallControllerImpl> controller;
};

// The routing of an emergency dial and what follows from it, row by row.
TEST_F(CallControllerEmergencyTest, EmergencyRoutingTable) {
    // The fields down to pdnUp set the scene for a row; dialledAfter, iwlan and subType are the
    // expected outcome.
    struct Case {
        const char* name;
        // Stored under the "Voice" key of the carrier bundle.
        plist::Value voice;
        bool imsVoice;     // IMS voice features (ImsFeatureChanged bit 0)
        bool registered;   // IMS registered for voice
        bool overWifi;     // ... over Wi-Fi
        bool pdnUp;        // the emergency connection is configured and up
        int dialledAfter;  // seconds until kCallStart; -1: never (the call ends)
        bool iwlan;
        PhoneCallSubType subType;
    };
    const Case cases[] = {
        {"wifi on the IMS APN", plist::Value::dictionary({{"E911OverITechSupported", true}}), true, true, true, false, 0,
         true, PhoneCallSubType::Wifi},
        {"SOS PDN while registered",
         plist::Value::dictionary({{"E911OverIMSSupported", true}, {"CellularE911SearchTimeout", 0}}), true, true, false,
         true, 0, false, PhoneCallSubType::VoLTE},
        {"SOS PDN after the search timer", plist::Value::dictionary({{"E911OverIMSSupported", true}}), true, false, false,
         true, 20, false, PhoneCallSubType::VoLTE},
        {"no SOS PDN: CS after the search, and no CS here",
         plist::Value::dictionary({{"E911OverIMSSupported", true}, {"E911OverCSIfNoIMSReg", true}}), true, false, false,
         false, -1, false, PhoneCallSubType::Telephony},
        {"IMS features off: straight over IMS", plist::Value::dictionary({}), false, true, false, false, 0, false,
         PhoneCallSubType::VoLTE},
    };
    // Every row runs against a new controller, as the carrier values are written before it is
    // created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->sent.clear();
        // A new agent gives the row an empty request list and keeps it apart from the one the
        // previous controller used.
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        carrier(plist::Value::dictionary({{"Voice", c.voice}}));
        // Both flags move together, so no row here covers a connection that is configured but
        // still down.
        pdn->configured = pdn->active = c.pdnUp;
        start();
        controller->setImsFeatures(c.imsVoice ? 1 : 0, 0);
        controller->setIMSRegistration(c.registered, c.overWifi);
        drain();
        // Whatever start() and the registration changes asked of the agent is dropped, so starts()
        // counts the emergency dial alone.
        agent->requests.clear();
        ASSERT_TRUE(dial("911", true).isValid());
        if (c.dialledAfter > 0) {
            EXPECT_EQ(starts(), 0u);
            // Checks both sides of the limit: with dialledAfter at 20 there is no start at 0 s or
            // at 19 s, and exactly one at 20 s.
            advance(std::chrono::seconds(c.dialledAfter - 1));
            EXPECT_EQ(starts(), 0u);
            advance(std::chrono::seconds(1));
        } else if (c.dialledAfter < 0) {
            // The same 20 s as the search wait of the timed row, so the search is over and the
            // call has had its chance to fall back and end.
            advance(std::chrono::seconds(20));
        }
        drain();
        EXPECT_EQ(starts(), c.dialledAfter >= 0 ? 1u : 0u);
        EXPECT_EQ(controller->getIMSDriver()->isEmergencyOverIWLAN(), c.iwlan);
        if (c.dialledAfter >= 0) {
            auto list = calls();
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0]->getCallSubType(), c.subType);
            EXPECT_TRUE(controller->isEmergencyCallActive());
            EXPECT_TRUE(sent(kFNKEventEmergencyCallStatusChanged));
            EXPECT_TRUE(sent(kFNKEventEmergencyCallContext));
        } else {
            // Never a call that waits for ever: it ends with error 1.
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(lastError(), kUnknownError);
        }
        // The controller is dropped and its work drained before the next row overwrites the bundle
        // and the connection flags.
        controller.reset();
        drain();
    }
}

TEST_F(CallControllerEmergencyTest, EmergencyDialsCarryTheEmergencyParameters) {
    // The override lasts until the end of the test and is in place before the controller is
    // created; kIMSRegIsPrimaryDevice below reflects it.
    CapabilityOverride primary(getProductCapabilities().fPhoneServicesPrimary, true);
    start();
    ASSERT_TRUE(dial("911", true).isValid());
    // This test sets no carrier values, IMS features or registration, and the emergency call still
    // goes out at once.
    auto o = lastStartOptions();
    EXPECT_TRUE(qpc_dictionary_get_bool(o, "kCallIsEmergency"));
    EXPECT_TRUE(qpc_dictionary_get_bool(o, "kRegIsHome"));
    EXPECT_FALSE(qpc_dictionary_get_bool(o, "kRegIsLimitedService"));
    EXPECT_TRUE(qpc_dictionary_get_bool(o, "kIMSRegIsPrimaryDevice"));
    EXPECT_EQ(qpc_dictionary_get_int64(o, "kCallEmergencyCategory"), 0);
    // Not over iWLAN: the cellular access, which names nothing while camped on no network.
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkType"), "");
    EXPECT_FALSE(qpc_dictionary_get_value(o, "kRegNetworkInfo"));
    // A normal call carries none of them.
    agentDials(1);
    // The emergency call ends first, so the normal dial that follows starts with no call up and
    // its start becomes the newest.
    disconnect(1);
    ASSERT_TRUE(dial("4085551212").isValid());
    EXPECT_FALSE(qpc_dictionary_get_value(lastStartOptions(), "kCallIsEmergency"));
}

// The over-Wi-Fi flag lives in the IMS driver and outlasts a call, so the second dial must work it
// out afresh. The first dial sets it and the second has to clear it.
TEST_F(CallControllerEmergencyTest, TheWifiFlagFollowsEachEmergencyDial) {
    carrier(plist::Value::dictionary({{"Voice", plist::Value::dictionary({{"E911OverITechSupported", true}})}}));
    start();
    controller->setIMSRegistration(true, true);
    drain();
    ASSERT_TRUE(dial("911", true).isValid());
    EXPECT_TRUE(controller->getIMSDriver()->isEmergencyOverIWLAN());
    EXPECT_STREQ(qpc_dictionary_get_string(lastStartOptions(), "kRegNetworkType"), "IEEE-802.11a");
    agentDials(1);
    disconnect(1);
    ASSERT_TRUE(calls().empty());
    controller->setIMSRegistration(false, false);
    drain();
    controller->setIMSRegistration(true, false);  // now on cellular
    drain();
    ASSERT_TRUE(dial("911", true).isValid());
    EXPECT_FALSE(controller->getIMSDriver()->isEmergencyOverIWLAN());
    EXPECT_STREQ(qpc_dictionary_get_string(lastStartOptions(), "kRegNetworkType"), "") << "the cellular access";
    // The clock is never advanced in this test, so both calls were dialled without a wait.
    EXPECT_EQ(starts(), 2u);
}

TEST_F(CallControllerEmergencyTest, EmergencyCallParkedForTheSingleRadioModeDialsOnceItIsThere) {
    // Switches on the logical radio mode handling, with which an emergency call can be parked
    // until the mode fits.
    start(true);
    controller->setRegistrationStatus(1);  // not registered
    controller->setRadioLogicalMode(2);
    drain();
    ASSERT_TRUE(dial("911", true).isValid());
    // The dial was accepted, yet nothing may reach the agent in mode 2.
    EXPECT_EQ(starts(), 0u);
    // The call is not shown as active while the radio changes mode.
    EXPECT_FALSE(controller->getQueue()->syncValue([&] { return controller->publishedCallState_sync(); }).active);
    // Airplane mode does not end it meanwhile.
    controller->setAirplaneMode(true);
    drain();
    EXPECT_EQ(calls().size(), 1u);
    controller->setAirplaneMode(false);
    // Mode 1 is the one the parked call waits for. The controller dials it by itself; the test
    // makes no second dial.
    controller->setRadioLogicalMode(1);
    drain();
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(lastDialled(), "911");
}

// The emergency call is held back until the last other call is gone, not merely until the ends
// were requested.
TEST_F(CallControllerEmergencyTest, OtherCallsEndBeforeTheEmergencyDial) {
    start();
    activeCall(1, "4085551212");
    activeCall(2, "4085551213");
    // Drops the two normal starts, so the counts below belong to the emergency dial.
    agent->requests.clear();
    ASSERT_TRUE(dial("911", true).isValid());
    // Both others end at the agent; the emergency call waits for their removal.
    auto names = agent->requestNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("kCallEnd")), 2);
    EXPECT_EQ(starts(), 0u);
    // One of the two calls is still up after this, so the emergency call keeps waiting; the second
    // disconnect releases it.
    disconnect(1);
    EXPECT_EQ(starts(), 0u);
    disconnect(2);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(lastDialled(), "911");
}

// Setting the carrier key to false does not let the emergency call go out beside an active one:
// the active call is still ended and waited for.
TEST_F(CallControllerEmergencyTest, HangUpFalseEndsTheActiveCallsFirst) {
    carrier(plist::Value::dictionary({{"HangUpCallsWhenPlacingEmergencyCall", false}}));
    start();
    activeCall(1, "4085551212");
    agent->requests.clear();
    ASSERT_TRUE(dial("911", true).isValid());
    EXPECT_NE(agent->last("kCallEnd"), nullptr);
    EXPECT_EQ(starts(), 0u);
    disconnect(1);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(lastDialled(), "911");
}

// Losing registration while a call is dialing starts a redial over circuit-switched. start() was
// given no such driver, so the call ends with an error instead of hanging.
TEST_F(CallControllerEmergencyTest, ImsDeregistrationRedialsADialingCallWhichNoCSRadioRefuses) {
    start();
    controller->setIMSRegistration(true, false);
    drain();
    ASSERT_TRUE(dial("4085551212").isValid());
    agentDials(1);
    controller->setIMSRegistration(false, false);
    drain();
    // The agent never reported a disconnect, so it is the controller that removed the call.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(lastError(), kUnknownError);

    // An active call is left alone.
    controller->setIMSRegistration(true, false);
    drain();
    activeCall(2, "4085551213");
    controller->setIMSRegistration(false, false);
    drain();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0]->getCallStatus(), CallStatus::kActive);
}

// The counterpart with a circuit-switched driver present: the same loss of registration now moves
// the call to that driver.
TEST_F(CallControllerEmergencyTest, WithACSRadioADialingCallIsRedialledOverCSAndCounted) {
    mtx::metrics::initMTXMetrics(8);
    kestros::metrics::recorder().clear();
    // Set before the controller is created and undone in TearDown.
    setRadioModelMask(0x1000);
    auto cs = std::make_shared<FakeCSDriver>();
    start(false, cs);
    controller->setIMSRegistration(true, false);
    drain();
    ASSERT_TRUE(dial("4085551212").isValid());
    // The call must be dialing at the agent before registration drops, since an active call would
    // be left alone.
    agentDials(1);
    controller->setIMSRegistration(false, false);
    drain();
    // The number reaches the second driver once and unchanged, without another dial by the client.
    EXPECT_EQ(cs->dials, std::vector<std::string>{"4085551212"});
    auto list = calls();
    // The redial keeps one entry in the call list; its driver, subtype and published voip flag
    // change with it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->getCommandDriverType(), CallCommandDriverType::Zentrel);
    EXPECT_EQ(list[0]->getCallSubType(), PhoneCallSubType::Telephony);
    EXPECT_FALSE(controller->getQueue()->syncValue([&] { return controller->publishedCallState_sync(); }).voip);
    // The expected value is read from the live model and stays kRatUnknown when there is no radio
    // module or model, so the test does not depend on a particular technology.
    int64_t servingTechnology = kRatUnknown;
    if (auto* radio = getRadioModule())
        if (auto reg = radio->getRegistrationModel()) servingTechnology = reg->getRadioAccessTechnology();
    // Counts the records, so a redial reported twice fails as surely as one not reported.
    int redials = 0;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == 0x800C6) {
            ++redials;
            EXPECT_EQ(r.payload["v4"].asInt64(), static_cast<int64_t>(SilentRedialOverCSReason::PDNDown));
            // The serving technology of the registration model.
            EXPECT_EQ(r.payload["v0"].asInt64(), static_cast<int64_t>(servingTechnology));
        }
    EXPECT_EQ(redials, 1);
}

// Follows one emergency call from dial to disconnect and checks that clients hear it begin and
// end.
TEST_F(CallControllerEmergencyTest, EmergencyStatusAndContextGoToClients) {
    start();
    ASSERT_TRUE(dial("911", true).isValid());
    agentDials(1);
    disconnect(1);
    // Holds status and context events together in the order sent. Only the first and last are
    // compared, so repeated reports in between are allowed.
    std::vector<std::pair<int32_t, bool>> statuses;
    {
        // Locked only while the list is walked, and released before the controller is used again.
        std::lock_guard lock(sink->mutex);
        for (const auto& s : sink->sent) {
            if (s.event == kFNKEventEmergencyCallStatusChanged)
                statuses.emplace_back(s.event, qpc_dictionary_get_bool(s.n, "kFNKEmergencyCallStatus"));
            if (s.event == kFNKEventEmergencyCallContext) {
                EXPECT_EQ(qpc_dictionary_get_int64(s.n, "kFNKEmergencyCallType"), 3);  // IMS, not over Wi-Fi
                statuses.emplace_back(s.event, qpc_dictionary_get_bool(s.n, "kFNKEmergencyCallStatus"));
            }
        }
    }
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.front().second);
    EXPECT_FALSE(statuses.back().second);
    EXPECT_FALSE(controller->isEmergencyCallActive());

    // The callback modes: type 0 ignored, type 1 reported with its flag.
    sink->sent.clear();
    // The first member is the type and the second the flag. Type 0 must send nothing even with its
    // flag set, while type 1 sends exactly one context event.
    controller->setEmergencyCallbackMode({0, true});
    drain();
    EXPECT_TRUE(sink->events().empty());
    controller->setEmergencyCallbackMode({1, true});
    drain();
    // Taken after the drain, so the event is already recorded and the sink is not blocked while it
    // is delivered.
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].event, kFNKEventEmergencyCallContext);
    EXPECT_TRUE(qpc_dictionary_get_bool(sink->sent[0].n, kFNKEmergencyCallBackMode));
}

// Covers the three ways out for a dial over Wi-Fi: at once for an emergency, on arrival of the
// civic address, or when the wait runs out.
TEST_F(CallControllerEmergencyTest, ShortCodesOverWifiWaitForCivicLocationEachOnItsOwn) {
    // 911 is listed as a short code on purpose: being an emergency dial has to win over being on
    // this list.
    carrier(plist::Value::dictionary(
        {{"IMSConfig", plist::Value::dictionary({{"LocalShortCodeNumbers", plist::Value::array({"611", "311", "911"})}})}}));
    start();
    controller->setIMSRegistration(true, true);
    drain();
    // Wi-Fi calling is on, so the location-based country determination may look the place up.
    auto civic = FNKLocationBasedCountryDetermination::instance();
    drain();
    civic->setVoWiFiFeatureEnabled(true);
    drain();

    // Emergency numbers never wait.
    ASSERT_TRUE(dial("911", true).isValid());
    EXPECT_EQ(starts(), 1u);
    agentDials(1);
    disconnect(1);
    agent->requests.clear();

    // Civic information arrives: the call goes out with it.
    ASSERT_TRUE(dial("611").isValid());
    EXPECT_EQ(starts(), 0u);
    // The waiting call itself has set off the lookup.
    EXPECT_TRUE(civic->isLocationRequested());
    // The Wi-Fi calling location manager's position, then the mobile helper's address for it.
    event::global::wifiLocationAvailable.fire(12.25, -45.5);
    drain();
    // The address completes the lookup and releases the call at once; the clock has not moved.
    civic->setCivicInfo("US", "CA", "Fernwick Bay", "99955");
    drain();
    ASSERT_EQ(starts(), 1u);
    auto options = lastStartOptions();
    EXPECT_TRUE(qpc_dictionary_get_bool(options, "kIMSCallIsShortCode"));
    EXPECT_STREQ(qpc_dictionary_get_string(options, "kIMSCallPostalCode"), "99955");
    agentDials(2);
    disconnect(2);
    agent->requests.clear();

    // Two short codes, 10 s apart: each keeps its own 30 s wait and goes out without location.
    ASSERT_TRUE(dial("611").isValid());
    advance(std::chrono::seconds(10));
    ASSERT_TRUE(dial("311").isValid());
    // The second 611 waits again although an address was delivered for the first, so each call
    // asks anew.
    EXPECT_EQ(controller->getIMSDriver()->pendingShortCodeCalls(), 2u);
    // Now 30 s after 611 was dialled but only 20 s after 311, so just the first goes out.
    advance(std::chrono::seconds(20));
    ASSERT_EQ(starts(), 1u);
    EXPECT_EQ(lastDialled(), "611");
    options = lastStartOptions();
    // A call sent without a location drops the short-code mark altogether instead of carrying it
    // with an empty address.
    EXPECT_FALSE(qpc_dictionary_get_value(options, "kIMSCallIsShortCode"));
    // 40 s after the first dial and 30 s after the second. A timer shared by both calls would have
    // sent 311 too early or too late.
    advance(std::chrono::seconds(10));
    ASSERT_EQ(starts(), 2u);
    EXPECT_EQ(lastDialled(), "311");
}

// Where no lookup can start there is nothing to wait for, so the call must not sit out the 30 s.
TEST_F(CallControllerEmergencyTest, ShortCodeWithoutLocationAuthorisationDialsAtOnce) {
    carrier(plist::Value::dictionary(
        {{"IMSConfig", plist::Value::dictionary({{"LocalShortCodeNumbers", plist::Value::array({"611"})}})}}));
    start();
    controller->setIMSRegistration(true, true);
    drain();
    // The user denied the Wi-Fi calling location bundle: no lookup can start.
    auto civic = FNKLocationBasedCountryDetermination::instance();
    drain();
    // Denied before Wi-Fi calling is enabled, so the lookup has no moment in which it is still
    // allowed.
    kestros::location::SimulatedLocation::shared().setAuthorization(kWifiCallingLocationBundle,
                                                                     kestros::location::AuthorizationStatus::Denied);
    civic->setVoWiFiFeatureEnabled(true);
    drain();
    ASSERT_TRUE(dial("611").isValid());
    EXPECT_FALSE(civic->isLocationRequested());
    // Dialled with no advance of the clock.
    EXPECT_EQ(starts(), 1u);
    // Not on Wi-Fi: no wait either.
    EXPECT_EQ(controller->getIMSDriver()->pendingShortCodeCalls(), 0u);
}

TEST_F(CallControllerEmergencyTest, APrimaryPullsACallWithTheCarriersShortCode) {
    start();
    {
        // Ends with this block, so the secondary role is gone before the primary one is set.
        CapabilityOverride secondary(getProductCapabilities().fPhoneServicesSecondary, true);
        EXPECT_FALSE(controller->pullCallFromOtherDevice("+14085550001", "A", 10, CallDirection::MobileOriginated,
                                                         newCallUuid())
                         .isValid());
    }
    CapabilityOverride primary(getProductCapabilities().fPhoneServicesPrimary, true);
    // The caller picks the UUID, and the pulled call must keep it so that both devices' records
    // refer to one call.
    auto other = newCallUuid();
    auto info = controller->pullCallFromOtherDevice("+14085550001", "A", 10, CallDirection::MobileOriginated, other);
    drain();
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(info.uuid, other);
    // The agent is given the pull code, not the other party's number.
    EXPECT_EQ(lastDialled(), "*11");
    // Only while no call is going on.
    EXPECT_FALSE(controller->pullCallFromOtherDevice("+14085550002", "B", 1, CallDirection::MobileTerminated,
                                                     newCallUuid())
                     .isValid());
}

// The hand-over is reported for a pulled call only, and only once. A call dialled locally runs
// first as the control.
TEST_F(CallControllerEmergencyTest, APulledCallReportsItsHandOverWhenItGoesActive) {
    mtx::metrics::initMTXMetrics(8);
    // Delivers a configuration naming the hand-over metric before any call is made.
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelRelavoMetricId}, {});
    kestros::metrics::recorder().clear();
    start();
    // Picks this metric out of all submissions, as other metrics go to the same recorder.
    auto relavo = [] {
        std::vector<kestros::metrics::Record> out;
        for (const auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == kDrumvelRelavoMetricId) out.push_back(r);
        return out;
    };
    activeCall(1, "4085551212");
    disconnect(1);
    EXPECT_TRUE(relavo().empty()) << "a call dialled here was not handed over";

    CapabilityOverride primary(getProductCapabilities().fPhoneServicesPrimary, true);
    ASSERT_TRUE(controller->pullCallFromOtherDevice("+14085550001", "A", 10, CallDirection::MobileOriginated,
                                                    newCallUuid())
                    .isValid());
    drain();
    // A pulled call reaches the agent through kCallStart like a dialled one, so the usual helper
    // can link it to id 2.
    agentDials(2);
    agent->playStatus(2, "kCallStatusActive");
    drain();
    auto got = relavo();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload.getBool("v0"), true);
}

// The model is shared by the whole process; the two signals mark its edges, one when the first
// call begins and one when the last has ended.
TEST_F(CallControllerEmergencyTest, ThePhoneWideCallStateFollowsTheFirstAndLastCall) {
    start();
    auto& model = callList::model::CallState::instance();
    int active = 0, inactive = 0;
    // The scoped connections drop the lambdas when the test ends; the signals are global and would
    // otherwise call into counters that no longer exist.
    boost::signals2::scoped_connection a = event::global::active.connect([&] { ++active; });
    boost::signals2::scoped_connection i = event::global::inactive.connect([&] { ++inactive; });
    activeCall(1, "4085551212");
    EXPECT_TRUE(model.isCallActive());
    EXPECT_TRUE(model.isVoipCall()) << "carried by the IMS driver";
    disconnect(1);
    drain();
    EXPECT_FALSE(model.isCallActive());
    EXPECT_FALSE(model.isVoipCall());
    // Exactly one signal each, although the call passed through dialing, active and disconnected.
    EXPECT_EQ(active, 1);
    EXPECT_EQ(inactive, 1);
}

TEST_F(CallControllerEmergencyTest, UncipheredConnectionMetricOnlyForUncipheredDomains) {
    mtx::metrics::initMTXMetrics(8);
    kestros::metrics::recorder().clear();
    start();
    // The count runs over the whole test, since the recorder is cleared only at the start: 0 after
    // the first call, 1 after the second.
    auto count = [] {
        int n = 0;
        for (const auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == 0x80100) ++n;
        return n;
    };
    activeCall(1, "4085551212");  // domain unknown: nothing
    EXPECT_EQ(count(), 0);
    disconnect(1);
    // Set while no call is up, so it applies to the next call and not to the one already ended.
    controller->setCipherDomain(1);  // kNone: unciphered
    drain();
    activeCall(2, "4085551213");
    EXPECT_EQ(count(), 1);
}

}  // namespace

namespace {

// The mode is false for cellular, and the registration over Wi-Fi is what makes the first switch
// below a real change.
TEST_F(CallControllerEmergencyTest, TransportChangesTellClientsWhoSetsUpTheAudio) {
    start();
    controller->setIMSRegistration(true, true);
    drain();
    activeCall(1, "4085551212");
    // Cleared once the call is active, so only events caused by the switch are counted.
    sink->sent.clear();
    size_t nasBefore = nas->requests().size();
    controller->setTransportMode(false);  // Wi-Fi to cellular: the client sets up the audio
    drain();
    controller->setTransportMode(false);  // no change: nothing
    drain();
    auto events = sink->events();
    // Two switches to the same mode give one event, so clients are not told to set up the audio
    // again for nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), kFNKEventSetupAudioInterruptionsChanged), 1);
    // The NAS service hears the call again on the new transport.
    EXPECT_GT(nas->requests().size(), nasBefore);
}

TEST_F(CallControllerEmergencyTest, HardPauseDigitsWaitForTheClient) {
    start();
    // The part before the first comma is dialled. The digits after the commas go out by themselves
    // once the call is active, and those after the semicolon are held for the client.
    ASSERT_TRUE(dial("4085551212,,22;#9").isValid());
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    // Long enough for the two commas to run out and the first burst to be sent.
    advance(std::chrono::seconds(6));
    // The digits are raw bytes with a length and no promised terminator, so the string is built
    // from both.
    auto burst = [&] {
        auto b = agent->last("kCallSendBurstDtmf");
        if (!b) return std::string();
        auto v = qpc_dictionary_get_value(*b, "kCallDtmfDigitVector");
        auto* p = static_cast<const char*>(qpc_data_get_bytes_ptr(v));
        return std::string(p, qpc_data_get_length(v));
    };
    EXPECT_EQ(burst(), "22");
    // The queue goes on once the audio driver played the two digits locally, 400 ms each.
    EXPECT_FALSE(sent(kFNKEventDTMFDigitsChanged));
    // Two digits at 400 ms each make 800 ms; only then are clients told about the digits still
    // held.
    advance(std::chrono::milliseconds(800));
    EXPECT_TRUE(sent(kFNKEventDTMFDigitsChanged));
    // Starts as false, so a true afterwards can only have come from the call.
    bool ready = false;
    EXPECT_EQ(controller->copyDtmfHardPauseDigits(ready), "#9");
    EXPECT_TRUE(ready);
    // This is the client's consent, and it is what sends the held "#9".
    controller->sendDtmfDigitsNow();
    drain();
    EXPECT_EQ(burst(), "#9");
    // Voicemail is dialled as such.
    disconnect(1);
    auto vm = controller->dialVoicemail("+14085550123", "", 0);
    drain();
    ASSERT_TRUE(vm.isValid());
    EXPECT_EQ(lastDialled(), "+14085550123");
}

}  // namespace

namespace {

// A switch for one call followed by a switch for all calls to the same source must give a single
// request.
TEST_F(CallControllerEmergencyTest, CallSourceSwitchesReachTheAgentOnce) {
    start();
    activeCall(1, "4085551212");
    // Copied out before the switches; a call that was just dialled has its UUID set.
    auto uuid = *calls()[0]->getCallInfo().uuid;
    agent->requests.clear();
    controller->switchCallSource(uuid, 1);  // relayed
    drain();
    controller->switchAllCallsSource(1);  // already relayed: nothing more
    drain();
    auto names = agent->requestNames();
    ASSERT_EQ(std::count(names.begin(), names.end(), std::string("kSetRelayMode")), 1);
    auto relay = agent->last("kSetRelayMode");
    EXPECT_TRUE(qpc_dictionary_get_bool(qpc_dictionary_get_dictionary(*relay, "kCallOptions"), "kCallRelayEnabled"));
    // The call keeps its own source mode, and that is how the second switch can tell there is
    // nothing left to do.
    EXPECT_EQ(calls()[0]->getCallSourceMode(), 1);
}

}  // namespace

namespace {

// The activation timer has to stop once the call is dialled. If it kept running, it would expire
// during the call.
TEST_F(CallControllerEmergencyTest, AConnectedEmergencyCallStopsTheActivationTimer) {
    carrier(plist::Value::dictionary(
        {{"Voice", plist::Value::dictionary({{"E911OverIMSSupported", true}, {"CellularE911SearchTimeout", 0}})}}));
    // Configured but not active, so the controller has to ask for the connection and wait, unlike
    // the rows of the routing table.
    pdn->configured = true;
    start();
    controller->setImsFeatures(1, 0);
    controller->setIMSRegistration(true, false);
    drain();
    ASSERT_TRUE(dial("911", true).isValid());
    auto manager = controller->getEmergencyCallManager();
    // With a search timeout of 0 the manager goes straight on to activation, and the dial is held
    // until the connection is up.
    EXPECT_EQ(manager->getState(), e911::EmergencyCallState::kPendingActivation);
    EXPECT_EQ(starts(), 0u);
    // Plays the report that context 14, carrying the emergency mask, is active. This is what
    // releases the dial.
    manager->handlePdpContextState(e911::kPacketStateActive, e911::kEmergencyConnectionMask,
                                   {{14, e911::kEmergencyConnectionMask}});
    drain();
    ASSERT_EQ(starts(), 1u);
    agentDials(1);
    agent->playStatus(1, "kCallStatusActive");
    drain();
    advance(std::chrono::seconds(30));  // past the 20 s activation timer
    EXPECT_EQ(manager->getState(), e911::EmergencyCallState::kDialed);
    // Callback mode is already on while the call is still connected.
    EXPECT_TRUE(manager->getCallbackMode().active);
    // The whole history of the connection: one activation for family 2 and no deactivation.
    EXPECT_EQ(pdn->requests, std::vector<std::string>{"up2"});  // never taken down
}

}  // namespace

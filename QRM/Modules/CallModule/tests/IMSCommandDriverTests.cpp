// The IMS command driver on its own: what it sends the agent for each command and what it tells
// its delegate for each of the agent's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "QRM/Modules/CallModule/EmergencyCallManager.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/CallModule/IMSCommandDriver.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Common/SimToolkitModel.h"
#include "QRM/Modules/Common/tests/QuietSettingsModel.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Cells/LteCell.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "kestros/prefs/Preferences.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

using namespace kestros::qpc;
namespace plist = kestros::plist;

namespace {

// Every line of the driver's loggers, at every level, from the test's log server on. Lines arrive
// on the server's queue: drain before reading.
// The driver's loggers at their most detailed level, collected.
struct DriverLog {
    // Raises the three loggers to trace before capturing, because the tests count lines that a
    // higher level would suppress.
    static std::shared_ptr<carrier::testing::LogCapture> attach() {
        auto server = FNKLogServer::instance();
        for (const char* domain : {"call.CmdDriver.IMS", "call.CmdDriver", "clm"})
            server->setDomainLevel(domain, fku::level::kTrace);
        return carrier::testing::LogCapture::attach();
    }
};

// The controller's side, recorded as one line per call.
class RecordingDriverDelegate : public CommandDriverDelegateBase {
public:
    // One text per call in the order of arrival, so a test can compare the whole sequence at once.
    // start() empties it.
    std::vector<std::string> calls;
    // The answers the driver gets when it asks for the controller's calls. Tests fill them by hand
    // and no callback changes them: handleCallHeld(), for instance, does not add to held.
    std::vector<CallInfo> active, held, known;
    std::optional<CallInfo> waiting;

    void handleCallDialing(const CallInfo& i) override { calls.push_back("dialing " + std::to_string(i.callId)); }
    void handleCallDialedByDriver(const CallInfo& i) override { calls.push_back("dialedByDriver " + i.phoneNumber); }
    void handleDialFailed(const std::optional<CallUuid>&) override { calls.push_back("dialFailed"); }
    void handleCallAlerting(const CallInfo& i) override { calls.push_back("alerting " + std::to_string(i.callId)); }
    void handleCallActive(const CallInfo& i, bool) override { calls.push_back("active " + std::to_string(i.callId)); }
    void handleCallEnded(CallInfo i, bool) override {
        calls.push_back("ended " + std::to_string(i.callId) + " error " + std::to_string(i.ccDisconnectCode()));
    }
    void handleIncomingCall(const CallInfo& i, std::weak_ptr<CallCommandDriver>) override {
        calls.push_back("incoming " + std::to_string(i.callId));
    }
    void handleCallWaiting(const CallInfo& i) override { calls.push_back("waiting " + std::to_string(i.callId)); }
    void handleRingbackTone(const CallInfo& i, bool play) override {
        calls.push_back(std::string(play ? "play" : "stop") + " rbt " + std::to_string(i.callId));
    }
    void handleMediaStatus(const CallInfo& i, bool a) override {
        calls.push_back(std::string("media ") + (a ? "active " : "inactive ") + std::to_string(i.callId));
    }
    void handleUSSDIndication(bool, const std::string&, USSDEncoding, bool) override { calls.push_back("ussd"); }
    void handleUSSDReply(const std::string&, bool, bool) override {}
    void handleCallHeld(const CallInfo& i) override { calls.push_back("held " + std::to_string(i.callId)); }
    void handleCallsMerged(const CallInfo&) override { calls.push_back("merged"); }
    void handleMergeFailed() override { calls.push_back("mergeFailed"); }
    bool areVoiceCallsAllowed() override { return true; }
    void handleCapabilitiesChanged() override { calls.push_back("capabilities"); }
    // Counts known only; a call that a test puts in active or held alone is not included.
    int getNumberOfCurrentCalls() override { return static_cast<int>(known.size()); }
    std::vector<CallInfo> getActiveCalls() override { return active; }
    bool getWaitingCall(CallInfo& out) override {
        // Without a waiting call the caller's object is left untouched.
        if (!waiting) return false;
        out = *waiting;
        return true;
    }
    std::vector<CallInfo> getHeldCalls() override { return held; }
    // This is how a UUID in the agent's DIALING is turned into a call, so a call has to be in
    // known before that event is played.
    bool getCallInfo(const std::optional<CallUuid>& uuid, CallInfo& out) override {
        for (const auto& k : known)
            if (k.uuid == uuid) {
                out = k;
                return true;
            }
        return false;
    }
    void handleDriverCrashed(const std::shared_ptr<CallCommandDriver>&) override { calls.push_back("crashed"); }
    void triggerSilentRedialOverCS(CallInfo i, SilentRedialOverCSReason r) override {
        calls.push_back("redialCS " + std::to_string(i.callId) + " " + toString(r));
    }
    void triggerSilentRedialOverIMS(const CallInfo& i, SilentRedialOverIMSReason r) override {
        calls.push_back("redialIMS " + std::to_string(i.callId) + " " + toString(r));
    }
    std::vector<CallInfo> getAllCalls() override { return known; }
    void dialNewCallForATCommands(const CallInfo& i) override { calls.push_back("dialForAT " + i.phoneNumber); }
    void setCallSubTypeForAllCalls(PhoneCallSubType t) override { calls.push_back(std::string("subType ") + toString(t)); }
    // Keeps only the size of the level data: three bytes for call 3 on the input side are recorded
    // as "input 3 3".
    void handleFrequencyLevel(bool input, uint32_t callId, const std::vector<uint8_t>& level) override {
        calls.push_back(std::string(input ? "input " : "output ") + std::to_string(callId) + " " +
                        std::to_string(level.size()));
    }
    void handleEmergencyModeExited(bool b) override { calls.push_back(std::string("emergencyExited ") + (b ? "1" : "0")); }
};

// Puts the driver between a fake agent, which records requests and plays events, and a recording
// delegate in the controller's place. A test usually writes the carrier's values, calls start(),
// runs commands with onQueue() and then looks at the last request or at the delegate's calls.
class IMSCommandDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Attached before any driver exists, so that lines from its start are captured too.
        log = DriverLog::attach();
        queue = kestros::dispatch::Queue::createSerial("CallController");
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        delegate = std::make_shared<RecordingDriverDelegate>();
        // Both fake basebands stand before a driver is created, and TearDown() detaches them only
        // after the driver is gone.
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
        mav = kestros::qmi::FakeBaseband::create("ims", 230);
    }
    void TearDown() override {
        // The driver goes first, and the drain lets its remaining work finish while the basebands
        // and the agent are still there.
        driver.reset();
        drain();
        nas->detachFromEndpoint();
        mav->detachFromEndpoint();
        DeviceTest::TearDown();
    }
    // The carrier bundle's values (top-level keys of the carrier domain); read at each look-up.
    void carrier(plist::Value dict) {
        const std::string folder = CarrierBundleHandler::instance().getBundleDirectory(BundleType::kCarrier);
        // The folder need not exist on the test's device root, and writing the file does not
        // create it.
        std::filesystem::create_directories(folder);
        // A failed ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_TRUE(plist::writeFile(folder + "/carrier.plist", dict, plist::Format::Xml).ok());
    }
    // A started driver whose agent client is there and whose agent reported ready.
    void start(bool ready = true) {
        // The order matters: the driver is created, it receives its client on its own queue, and
        // only then does the agent report ready. With ready set to false the driver has a client
        // but turns down commands that need a ready agent.
        driver = IMSCommandDriver::create(queue, delegate);
        drain();
        onQueue([&] { driver->handleClientReady(agent); });
        if (ready) agent->play(kIMSEventDaemonReady, nullptr);
        drain();
        // Whatever the start itself reported is dropped, so a test sees only the calls it caused.
        delegate->calls.clear();
    }
    void onQueue(std::function<void()> work) {
        // The sync waits for the work itself, the drain for whatever that work posted to other
        // queues. On return both are done.
        queue->sync(work);
        drain();
    }
    CallInfo call(const std::string& number) {
        CallInfo info;
        // Each call gets a new UUID. The call id stays at its default, because the agent gives the
        // id with its first status.
        info.uuid = newCallUuid();
        info.phoneNumber = number;
        return info;
    }
    void playStatus(qpc_object_t d) {
        agent->play(kIMSEventCallStatusChanged, d);
        drain();
    }
    std::string lastDialled() {
        auto start = agent->last("kCallStart");
        // The placeholder makes a comparison fail with a readable text when no call was started.
        return start ? qpc_dictionary_get_string(*start, "kCallDialedNumber") : "<none>";
    }
    qpc_object_t lastOptions(const char* request) {
        auto r = agent->last(request);
        // The result is also null when the request was sent without options, which the test of the
        // answers relies on.
        return r ? qpc_dictionary_get_dictionary(*r, "kCallOptions") : nullptr;
    }
    // A call the delegate knows, bound to agent id by the agent's DIALING for it.
    CallInfo bindCall(uint8_t id) {
        auto info = call("40855501" + std::to_string(id));
        // Must come before the event is played: the driver asks the delegate for the call that
        // belongs to the UUID.
        delegate->known.push_back(info);
        auto d = FakeImsAgent::status(id, "kCallStatusDialing");
        // The UUID ties the agent's id to this call. A DIALING without one is taken to belong to a
        // call dialled by the baseband.
        qpc_dictionary_set_string(d, "kCallUuid", uuidToString(info.uuid).c_str());
        playStatus(d);
        return info;
    }
    size_t count(const char* request) const {
        // Counts since the agent's request list was last cleared, not since the test began, if the
        // test clears it.
        auto names = agent->requestNames();
        return static_cast<size_t>(std::count(names.begin(), names.end(), std::string(request)));
    }

    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<RecordingDriverDelegate> delegate;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas, mav;
    std::shared_ptr<IMSCommandDriver> driver;
    std::shared_ptr<carrier::testing::LogCapture> log;
};

TEST_F(IMSCommandDriverTest, OutgoingPrefixRulesOfTheCarrier) {
    // With Local "1", +14085551212 only loses its plus, as it already begins with 1. With
    // International "+011", +442079460123 goes out as 011442079460123: the number's plus and the
    // prefix's own plus are both dropped. A number without a plus is left alone, and the text from
    // the first pause on is cut off.
    struct Case {
        const char* name;
        std::optional<plist::Value> prefixes;
        const char* dialled;
        const char* sent;
    } cases[] = {
        {"local form keeps its digits", plist::Value::dictionary({{"Local", "1"}, {"International", "+011"}}),
         "+14085551212", "14085551212"},
        {"other countries get the international prefix",
         plist::Value::dictionary({{"Local", "1"}, {"International", "+011"}}), "+442079460123", "011442079460123"},
        {"no prefix dictionary: sent as dialled", std::nullopt, "+442079460123", "+442079460123"},
        {"one prefix missing: only the plus goes", plist::Value::dictionary({{"Local", "1"}}), "+442079460123",
         "442079460123"},
        {"no plus: untouched", plist::Value::dictionary({{"Local", "1"}, {"International", "011"}}), "4085551212",
         "4085551212"},
        {"pause digits never go out", std::nullopt, "4085551212,123;4", "4085551212"},
    };
    start();
    for (const auto& c : cases) {
        // A case without prefixes still writes a file, an empty dictionary, so that the prefixes
        // of the case before it do not stay in force.
        carrier(c.prefixes ? plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"OutgoingCallPrefix", *c.prefixes}})}})
                           : plist::Value::dictionary({}));
        onQueue([&] { driver->dial(call(c.dialled)); });
        EXPECT_EQ(lastDialled(), c.sent) << c.name;
    }
}

// The driver does not start such a call itself. It hands the number to the delegate, remembers the
// baseband's call id and puts it into the next dial, once.
TEST_F(IMSCommandDriverTest, AnAtCommandEmergencyDialGoesThroughTheControllerAndCarriesItsBasebandIdOnce) {
    carrier(plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"enableATCommandMode", true}})}}));
    start(false);
    // Not ready: refused, nothing remembered.
    onQueue([&] { driver->dialATCommandEmergencyCall(call("911"), 4); });
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(log->count("IMS daemon not ready"), 1u);
    agent->play(kIMSEventDaemonReady, nullptr);
    drain();
    // The handler exists only after the agent is ready and the carrier allows the AT command mode.
    ASSERT_NE(driver->getATCommandHandler(), nullptr);

    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    onQueue([&] { driver->dialATCommandEmergencyCall(emergency, 4); });
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dialForAT 911"});
    EXPECT_EQ(count("kCallStart"), 0u);  // the controller dials it
    // The test now plays the controller's part. This dial picks up the remembered id 4.
    onQueue([&] { driver->dial(emergency); });
    auto options = lastOptions("kCallStart");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(options, "kBasebandCallId"), 4);
    EXPECT_TRUE(qpc_dictionary_get_bool(options, "kCallIsEmergency"));
    onQueue([&] { driver->dial(call("4085551212")); });
    // The id was used up by the emergency dial, so the ordinary call that follows does not carry
    // it.
    EXPECT_EQ(qpc_dictionary_get_value(lastOptions("kCallStart"), "kBasebandCallId"), nullptr);
    // 255 is what the getter gives when no id is waiting.
    EXPECT_EQ(driver->getATEmergencyBasebandCallId(), 255);
}

TEST_F(IMSCommandDriverTest, ABasebandCallIsBoundByTheAgentsDialingWithoutUuid) {
    carrier(plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"enableATCommandMode", true}})}}));
    start();
    // Without a UUID the delegate cannot be asked for the call later, so the driver has to keep it
    // in a queue of its own.
    CallInfo bb;
    bb.phoneNumber = "4085551212";
    onQueue([&] { driver->checkCivicLocationAndDial(bb, 1, 7); });
    EXPECT_EQ(qpc_dictionary_get_int64(lastOptions("kCallStart"), "kBasebandCallId"), 7);
    // The call stays queued until the agent names an id for it.
    EXPECT_EQ(driver->basebandDialedCalls(), 1u);

    // No UUID here, so the driver takes the oldest queued call, binds it to id 3 and tells the
    // delegate about a call it did not know.
    playStatus(FakeImsAgent::status(3, "kCallStatusDialing"));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dialedByDriver 4085551212"});
    EXPECT_EQ(driver->basebandDialedCalls(), 0u);
    CallInfo stored;
    EXPECT_TRUE(driver->getCallInfoForId(3, stored));

    // A second one finds the queue empty.
    delegate->calls.clear();
    playStatus(FakeImsAgent::status(4, "kCallStatusDialing"));
    EXPECT_TRUE(delegate->calls.empty());
    // With nothing queued, the id is not stored either.
    EXPECT_FALSE(driver->getCallInfoForId(4, stored));
    EXPECT_EQ(log->count("the BBDialed call queue is empty"), 1u);

    // A baseband call that never reached the agent is not queued.
    agent->connected = false;
    onQueue([&] { driver->checkCivicLocationAndDial(bb, 1, 8); });
    // The request failed, so no DIALING will come for it. If the call were queued, the next
    // baseband call would be given its number.
    EXPECT_EQ(driver->basebandDialedCalls(), 0u);
}

TEST_F(IMSCommandDriverTest, AnswersCarryTheCallsAudioSource) {
    start();
    auto withSource = call("1");
    withSource.callId = 2;
    withSource.source = "kHeadset";
    auto plain = call("2");
    plain.callId = 3;

    onQueue([&] { driver->answerIncomingCall(withSource); });
    auto options = lastOptions("kCallAnswer");
    ASSERT_NE(options, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(options, "kIMSCallAudioSourceId"), "kHeadset");
    onQueue([&] { driver->answerIncomingCall(plain); });
    // A call without an audio source sends no options at all, not an empty dictionary.
    EXPECT_EQ(lastOptions("kCallAnswer"), nullptr);

    // The waiting call is answered with its source before the active one is held.
    delegate->waiting = withSource;
    delegate->active = {plain};
    // Emptied so that the names compared below are only those of the next command.
    agent->requests.clear();
    onQueue([&] { driver->answerWaitingHoldOther(withSource.uuid); });
    EXPECT_EQ(agent->requestNames(), (std::vector<std::string>{"kCallAnswer", "kCallDeactivate"}));
    EXPECT_STREQ(qpc_dictionary_get_string(lastOptions("kCallAnswer"), "kIMSCallAudioSourceId"), "kHeadset");

    // Ending the active call to answer: end first, then the answer with its source.
    agent->requests.clear();
    int ended = 0;
    // The counter is passed in and comes back with the number of active calls that were ended,
    // here one.
    onQueue([&] { driver->answerWaitingEndActive(ended); });
    EXPECT_EQ(agent->requestNames(), (std::vector<std::string>{"kCallEnd", "kCallAnswer"}));
    EXPECT_STREQ(qpc_dictionary_get_string(lastOptions("kCallAnswer"), "kIMSCallAudioSourceId"), "kHeadset");
    EXPECT_EQ(ended, 1);
}

TEST_F(IMSCommandDriverTest, PreferredMediaStackNamesTheStackAndTheApplication) {
    start(false);
    onQueue([&] { driver->setPreferredMediaStack(true, false); });
    EXPECT_EQ(count("kSetPreferredMediaStack"), 0u);  // not ready: nothing
    agent->play(kIMSEventDaemonReady, nullptr);
    drain();
    struct Case {
        bool ap;
        const char* stack;
    } cases[] = {{true, "kPreferredMediaStackAP"}, {false, "kPreferredMediaStackBaseband"}};
    for (const auto& c : cases) {
        onQueue([&] { driver->setPreferredMediaStack(c.ap, false); });
        auto r = agent->last("kSetPreferredMediaStack");
        ASSERT_NE(r, nullptr);
        auto info = qpc_dictionary_get_dictionary(*r, "kSetPreferredMediaStackInfo");
        EXPECT_STREQ(qpc_dictionary_get_string(info, "kPreferredMediaStackKey"), c.stack);
        // The application id is present even when no usable one is known; the next test shows that
        // it is then 0.
        EXPECT_NE(qpc_dictionary_get_value(info, "kRegApplicationID"), nullptr);
    }
}

TEST_F(IMSCommandDriverTest, TheMediaStackCarriesTheImsApplicationIdOfTheSystemDetermination) {
    start();
    auto sdm = SystemDeterminationManager::sharedInstance();
    // Gives -1 when no request was sent, which keeps that case apart from the id 0.
    auto appIdOfRequest = [&] {
        auto r = agent->last("kSetPreferredMediaStack");
        return r ? qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(*r, "kSetPreferredMediaStackInfo"),
                                            "kRegApplicationID")
                 : -1;
    };
    struct Case {
        // The id arrives as text. "7" and "12" are sent as numbers, while an empty or unreadable
        // text gives 0.
        const char* appId;
        int64_t sent;
    } cases[] = {{"", 0}, {"7", 7}, {"not a number", 0}, {"12", 12}};
    for (const auto& c : cases) {
        // The IMS connection's bit of the data-mode mask.
        sdm->getQueue()->sync([&] { sdm->handleAppIDChanged_sync(c.appId, 1u << 17); });
        onQueue([&] { driver->setPreferredMediaStack(false, false); });
        EXPECT_EQ(appIdOfRequest(), c.sent) << c.appId;
    }
    // An emergency names the emergency PDN's id (none without an emergency call manager).
    onQueue([&] { driver->setPreferredMediaStack(false, true); });
    // The IMS connection's id is still 12 from the last case, so the 0 shows that an emergency
    // does not fall back on it.
    EXPECT_EQ(appIdOfRequest(), 0);
}

TEST_F(IMSCommandDriverTest, AtCommandModeFollowsTheImsPreferenceBeforeTheCarrier) {
    start();
    // Neither the preference nor the carrier asks for the mode yet, so the first ready event
    // created no handler.
    EXPECT_EQ(driver->getATCommandHandler(), nullptr);
    ASSERT_TRUE(kestros::prefs::setValue(kEnableATCommandModeKey, plist::Value(true), kTelephonyPrefsDomain,
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    // The preference is looked at when the agent reports ready, so the event is played again to
    // have it take effect.
    agent->play(kIMSEventDaemonReady, nullptr);
    drain();
    EXPECT_NE(driver->getATCommandHandler(), nullptr);
}

TEST_F(IMSCommandDriverTest, AFailedHoldOrResumeNamesTheCall) {
    start();
    auto active = call("4085551212"), held = call("4085551313");
    active.callId = 1;
    held.callId = 2;
    // With the agent disconnected the requests fail, which is what brings out the error lines.
    agent->connected = false;
    struct Case {
        // The same command resumes the held call if there is one and holds the active call
        // otherwise; the line has to name the call that was acted upon.
        const char* name;
        std::vector<CallInfo> active, held;
        bool swap;
        std::string line;
    } cases[] = {
        {"resume the held call", {active}, {held}, false, "Call Swap Error = false " + uuidToString(held.uuid)},
        {"hold the only active call", {active}, {}, false, "Call hold Error = false " + uuidToString(active.uuid)},
        {"swap to the held call", {active}, {held}, true, "Call Swap Error = false " + uuidToString(held.uuid)},
    };
    for (const auto& c : cases) {
        delegate->active = c.active;
        delegate->held = c.held;
        // The first and the last case expect the same line, so the count is compared with the one
        // before the command and not with 1.
        size_t before = log->count(c.line);
        onQueue([&] {
            if (c.swap) driver->swapCalls(std::nullopt);
            else driver->holdUnHoldActiveCall(std::nullopt);
        });
        drain();
        EXPECT_EQ(log->count(c.line), before + 1) << c.name;
    }
}

TEST_F(IMSCommandDriverTest, BurstDtmfWithoutAnAudioDriverSaysSo) {
    start();
    onQueue([&] { driver->sendDTMFDigits({'1', '2'}, 0); });
    // The digits still go to the agent as one burst; the absent audio driver is only logged.
    EXPECT_EQ(count("kCallSendBurstDtmf"), 1u);
    drain();
    EXPECT_EQ(log->count("IMSCallCommandDriver::sendDTMFDigits Did not get a valid CallAudioDriver"), 1u);
}

TEST_F(IMSCommandDriverTest, IndicationsReachTheDelegateAndTheLog) {
    // A status for a known call reaches the delegate, or is only logged where calls is empty. Id 9
    // is not bound to any call, so its rows must leave the delegate alone.
    struct Case {
        const char* status;
        int64_t id;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {"kCallStatusPlayLRBT", 2, {"play rbt 2"}, "-------->IMS Incoming Indication: Play RBT for 2"},
        {"kCallStatusStopLRBT", 2, {"stop rbt 2"}, "-------->IMS Incoming Indication: Stop RBT for 2"},
        {"kCallStatusStopLRBT", 9, {}, "Received Stop RBT with unknown id: 9"},
        {"kCallStatusMediaActive", 2, {"media active 2"}, "-------->IMS Incoming Indication: MEDIA ACTIVE for 2"},
        {"kCallStatusMediaInactive", 2, {"media inactive 2"}, "-------->IMS Incoming Indication: MEDIA INACTIVE for 2"},
        {"kCallStatusMediaActive", 9, {}, "Received call media status true, with unknown id 9"},
        {"kCallStatusJoined", 2, {}, "-------->IMS Incoming Indication: CONFERENCE for 2"},
        {"kCallStatusConferenceSubscribeFailed", 2, {"capabilities"}, "Setting Ambiguous Multi Party for call :2"},
        {"kCallStatusConferenceSubscribeSuccess", 2, {"capabilities"}, "Un-setting Ambiguous Multi Party for call :2"},
        {"kCallStatusTrying", 2, {}, "-------->IMS Incoming Indication: TRYING for 2. Ignoring."},
        {"kCallStatusMergeCallsFailed", 2, {"mergeFailed"}, "-------->IMS Incoming Indication: MERGE FAILED for 2"},
    };
    start();
    bindCall(2);
    for (const auto& c : cases) {
        delegate->calls.clear();
        playStatus(FakeImsAgent::status(c.id, c.status));
        EXPECT_EQ(delegate->calls, c.calls) << c.status << " " << c.id;
        // The log is not cleared between the cases, so this count of one requires each row to have
        // a line of its own.
        EXPECT_EQ(log->count(c.line), 1u) << c.line;
    }
    // The failed subscription set this flag and the successful one after it took it back, so the
    // order of those two rows matters.
    EXPECT_EQ(driver->getCapability(CapabilityKey::kAmbiguousMultiPartyKey), 0);
}

TEST_F(IMSCommandDriverTest, IncomingCallerIdentities) {
    // A blocked identity and one that was not delivered both leave the number empty. Only the
    // indicator tells them apart: Restricted for the first, Unavailable for the second.
    struct Case {
        const char* name;
        std::function<void(qpc_object_t)> fill;
        const char* number;
        PresentationIndicator indicator;
        const char* line;
    } cases[] = {
        {"blocked", [](qpc_object_t d) { qpc_dictionary_set_bool(d, "kIncomingCallerIdBlocked", true); }, "",
         PresentationIndicator::Restricted, "Incoming call with caller id blocked"},
        {"number", [](qpc_object_t d) { qpc_dictionary_set_string(d, "kIncomingCallerId", "4085550100"); }, "4085550100",
         PresentationIndicator::Available, "Incoming call from number = "},
        {"nothing", [](qpc_object_t) {}, "", PresentationIndicator::Unavailable, "Incoming call with no caller id information"},
    };
    start();
    // Every case uses an id of its own (10, 11, 12), so a stored call cannot be mistaken for that
    // of the case before.
    uint8_t id = 10;
    for (const auto& c : cases) {
        auto d = FakeImsAgent::status(id, "kCallStatusIncoming");
        c.fill(d);
        playStatus(d);
        CallInfo stored;
        // Stops here if nothing is stored, as the checks below would otherwise read an empty call.
        ASSERT_TRUE(driver->getCallInfoForId(id, stored)) << c.name;
        EXPECT_EQ(stored.phoneNumber, c.number) << c.name;
        EXPECT_EQ(stored.presentationIndicator, c.indicator) << c.name;
        EXPECT_EQ(log->count(c.line), 1u) << c.name;
        ++id;
    }
}

TEST_F(IMSCommandDriverTest, MediaStackSwitchSetsEveryCallsBearer) {
    start();
    auto event = [&](const char* stack) {
        auto d = qpc_dictionary_create();
        // A null stack leaves the key out, which is the case that only logs.
        if (stack) qpc_dictionary_set_string(d, "kPreferredMediaStackKey", stack);
        // No call is bound to id 1. The new bearer is passed on for all calls, whatever id the
        // event names.
        qpc_dictionary_set_int64(d, "kCallId", 1);
        agent->play(kIMSEventMediaStackSwitchComplete, d);
        drain();
    };
    event("kPreferredMediaStackAP");
    event("kPreferredMediaStackBaseband");
    event(nullptr);
    // AP gives the Wi-Fi type and Baseband the VoLTE type; the event without a stack adds nothing.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"subType PhoneCallSubType::Wifi", "subType PhoneCallSubType::VoLTE"}));
    EXPECT_EQ(log->count("No Media Stack type in the event"), 1u);
}

TEST_F(IMSCommandDriverTest, FrequencyLevelsGoToTheirCallOrTheConference) {
    start();
    bindCall(2);
    bindCall(3);
    delegate->calls.clear();
    // Builds one level event. Without an id it is meant for the conference, and with data set to
    // false the level has the wrong type.
    auto level = [&](int32_t event, std::optional<int64_t> id, bool data = true) {
        auto d = qpc_dictionary_create();
        if (id) qpc_dictionary_set_int64(d, "kCallId", *id);
        const uint8_t bytes[] = {1, 2, 3};
        if (data) qpc_dictionary_set_data(d, "kIMSAudioFrequencyLevel", bytes, sizeof bytes);
        else qpc_dictionary_set_string(d, "kIMSAudioFrequencyLevel", "loud");
        agent->play(event, d);
        drain();
    };
    level(kIMSEventInputFrequencyLevelUpdated, 3);
    level(kIMSEventOutputFrequencyLevelUpdated, 7);
    level(kIMSEventInputFrequencyLevelUpdated, std::nullopt);  // no conference yet
    level(kIMSEventInputFrequencyLevelUpdated, 3, false);      // not data: dropped silently
    // Of the four events only the first gets through: it names a bound call and carries data. The
    // second names an unknown call, the third finds no conference.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"input 3 3"});
    EXPECT_EQ(log->count("kIMSEventOutputFrequencyLevelUpdated: Call with callId 7 not found"), 1u);
    EXPECT_EQ(log->count("kIMSEventInputFrequencyLevelUpdated: DefaultCallId not found"), 1u);

    // The merged status makes call 2 the target of level events that name no call.
    playStatus(FakeImsAgent::status(2, "kCallStatusMergedCalls"));
    delegate->calls.clear();
    level(kIMSEventOutputFrequencyLevelUpdated, std::nullopt);
    // The event names no call, so it goes to call 2 with its three bytes.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"output 2 3"});
    // The level events are too frequent for the event log.
    EXPECT_EQ(log->count("EventInputFrequencyLevelUpdated -- ]"), 0u);
    EXPECT_EQ(log->count("EventOutputFrequencyLevelUpdated -- ]"), 0u);
}

TEST_F(IMSCommandDriverTest, NoEmergencyLocationEndsTheCallWithANotice) {
    // From here on notices are collected and can be read back below.
    kestros::usernotif::testing::startRecording();
    start();
    bindCall(2);
    delegate->calls.clear();
    auto d = FakeImsAgent::status(2, "kCallStatusDisconnected");
    // This reason makes the driver show a notice; the delegate still gets an ordinary end of the
    // call, with error 0.
    qpc_dictionary_set_string(d, "kCallDisconnectionReasonKey", "kIMSCallDisconnectionReasonNoEmergencyCallLocation");
    playStatus(d);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"ended 2 error 0"});
    auto notices = kestros::usernotif::testing::recordedNotices();
    // An ASSERT, because the lines below read the first element.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].contents.getString(kestros::usernotif::kAlertHeaderKey),
              "Emergency Call Not Available in This Location");
    EXPECT_EQ(notices[0].contents.getString(kestros::usernotif::kDefaultButtonTitleKey), "Cancel");
    // The notice consists of a header and a button; there is no message text.
    EXPECT_FALSE(notices[0].contents.get(kestros::usernotif::kAlertMessageKey));
    kestros::usernotif::testing::stopRecording();
}

TEST_F(IMSCommandDriverTest, RelayCallsAreListedOnceAndLogged) {
    start();
    // Plays one change of a call on another device, given by its text id and its state.
    auto ext = [&](const char* id, const char* state) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_string(d, "kExtCallId", id);
        qpc_dictionary_set_string(d, "kExtCallState", state);
        agent->play(kIMSEventExtCallStatusChanged, d);
        drain();
    };
    ext("A-1", "confirmed");
    ext("A-1", "confirmed");
    // A call in the state "early" is not listed, which is why the dump below shows one call and
    // not two.
    ext("B-2", "early");
    ext("C-3", "terminated");
    EXPECT_EQ(log->count("Got new Drumvel call. Adding A-1 to our Drumvel call list"), 1u);
    EXPECT_EQ(log->count("Got Drumvel call A-1 to add but call already in our list. Ignoring."), 1u);
    EXPECT_EQ(log->count("Got Drumvel call C-3 but could not find it in our list to remove. Ignoring."), 1u);
    // The dump is taken on the driver's queue, where the list is changed.
    std::string dump = queue->syncValue([&] { return driver->dumpState(); });
    EXPECT_NE(dump.find("Secondary Device (Drumvel) calls: 1\n\tA-1/confirmed\n"), std::string::npos) << dump;
    // Ending the listed call removes it; an ended call that was never listed, such as C-3, is only
    // logged.
    ext("A-1", "terminated");
    EXPECT_EQ(log->count("Drumvel call ended. Removing A-1 from our Drumvel call list"), 1u);
    dump = queue->syncValue([&] { return driver->dumpState(); });
    EXPECT_NE(dump.find("Secondary Device (Drumvel) calls: 0\n"), std::string::npos) << dump;
}

TEST_F(IMSCommandDriverTest, DaemonEventsOfTheEventBus) {
    start();
    event::global::E911StateExitCompleted.fire();
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"emergencyExited 0"});

    // The rows build on each other. The first change reads the conference server and makes calls
    // mergeable. The next two write an empty server but do not make the driver read again, so the
    // 1 stays. Only the carrier change reads the empty value and turns it into 0.
    struct Case {
        BundleChangeType change;
        const char* conferenceServer;
        bool refilled;
        int32_t mergeable;
    } cases[] = {
        {BundleChangeType::kBundleChangeTypeUpdate, "conf.example.net", true, 1},
        {BundleChangeType::kBundleChangeTypeNoChange, "", false, 1},
        {BundleChangeType::kBundleChangeTypeSetupError, "", false, 1},
        {BundleChangeType::kBundleChangeTypeCarrierChange, "", true, 0},
    };
    for (const auto& c : cases) {
        carrier(plist::Value::dictionary(
            {{"ConferenceCalling", plist::Value::dictionary({{"conferenceServer", c.conferenceServer}})}}));
        delegate->calls.clear();
        event::carrier::carrier_bundle_setup.fire(c.change, WirelessTechnologyList{}, kBundleTechnologySimBased);
        drain();
        EXPECT_EQ(delegate->calls, c.refilled ? std::vector<std::string>{"capabilities"} : std::vector<std::string>{})
            << getBundleChangeTypeName(c.change);
        EXPECT_EQ(driver->getCapability(CapabilityKey::kMergeableKey), c.mergeable) << getBundleChangeTypeName(c.change);
    }
}

// An emergency connection that is configured and has an interface name but is never active: enough
// to fill the options of a start request.
struct NamedPdn : e911::EmergencyPdnService {
    void setContextActiveByMask(uint32_t, bool, int32_t, const std::string&) override {}
    bool getActiveByMask(uint32_t, int32_t&) override { return false; }
    bool getContextConfiguredByMask(uint32_t, int32_t) override { return true; }
    std::string getNetworkInterface(int32_t) override { return "pdp_em0"; }
};

TEST_F(IMSCommandDriverTest, EmergencyStartCallsCarryTheEmergencyPdn) {
    // A test call is treated as an emergency only if the carrier supports it. Over iWLAN the
    // emergency keys stay, but the application id and the SIM files of the emergency connection
    // are left out and the Wi-Fi interface is named in place of "pdp_em0".
    struct Case {
        const char* name;
        PhoneNumberType type;
        bool psapTest;
        bool iwlan;
        bool emergencyKeys;
        bool pdnKeys;
    } cases[] = {
        {"emergency on the SOS PDN", kPhoneNumberEmergency, false, false, true, true},
        {"emergency over iWLAN", kPhoneNumberEmergency, false, true, true, false},
        {"test call without PSAP support", kPhoneNumberEmergencyTest, false, false, false, false},
        {"test call with PSAP support", kPhoneNumberEmergencyTest, true, false, true, true},
        {"normal call", kPhoneNumberNormal, true, false, false, false},
    };
    auto manager = e911::EmergencyCallManager::create(std::make_shared<NamedPdn>(), {});
    manager->handleProxyUpdate({"2001:db8::5"}, e911::kEmergencyConnectionMask);
    drain();
    auto sdm = SystemDeterminationManager::sharedInstance();
    // The values belong to the determination's own queue. The sync makes sure they are in place
    // before the first dial reads them.
    sdm->getQueue()->sync([&] {
        sdm->setWifiInterfaceName_sync("ipsec7");
        sdm->setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
    });
    start();
    driver->setEmergencyCallManager(manager);
    for (const auto& c : cases) {
        carrier(plist::Value::dictionary({{"Voice", plist::Value::dictionary({{"TestEmergencyPSAPSupported", c.psapTest}})}}));
        // Set for every row, because the same driver serves them all and the iWLAN setting of the
        // second row would otherwise stay on.
        onQueue([&] { driver->setEmergencyOverIWLAN(c.iwlan); });
        auto info = call("911");
        info.phoneNumberType = c.type;
        // Given to every row, the normal call included, so the check below shows that the category
        // is sent for emergencies only.
        info.emergencyCategory = 255;
        onQueue([&] { driver->dial(info); });
        auto o = lastOptions("kCallStart");
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(qpc_dictionary_get_bool(o, "kCallIsEmergency"), c.emergencyKeys) << c.name;
        EXPECT_EQ(qpc_dictionary_get_value(o, "kCallEmergencyCategory") != nullptr, c.emergencyKeys) << c.name;
        if (c.emergencyKeys) {
            EXPECT_EQ(qpc_dictionary_get_int64(o, "kCallEmergencyCategory"), 255) << c.name;
        }
        EXPECT_EQ(qpc_dictionary_get_value(o, "kRegApplicationID") != nullptr, c.pdnKeys) << c.name;
        EXPECT_EQ(qpc_dictionary_get_value(o, "kRegSimFiles") != nullptr, c.pdnKeys) << c.name;
        if (c.pdnKeys) {
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInterface"), "pdp_em0") << c.name;
        }
        if (c.iwlan) {
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkType"), "IEEE-802.11a") << c.name;
        }
        if (c.iwlan) {
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInterface"), "ipsec7") << c.name;
        }
    }
    // The driver is let go before the manager it was given, and the drain finishes the work of
    // both before the test's locals disappear.
    driver.reset();
    manager.reset();
    drain();
}

// A radio with a SIM toolkit model and a supplementary-settings model, as a device with a
// baseband has them; installed as the process-wide one with its model bits for the object's life.
class ModelsRadioModule : public QRMRadioModule {
public:
    // Keeps the completion instead of calling it, so the test decides when the card answers and
    // with what.
    struct Stk : SimToolkitModel {
        std::vector<std::string> asked;
        CallControlCompletion pending;
        void performCallControl(const QRMPhoneNumber& number, CallControlCompletion completion) override {
            asked.push_back(number.getDigits());
            pending = std::move(completion);
        }
    };
    struct Settings : QuietSettingsModel {
        // Empty means that no setting is stored; the query then fails and leaves its outputs
        // alone.
        std::optional<int64_t> clir;
        bool getStoredClirSetting(int64_t& setting, int64_t& status) override {
            if (!clir) return false;
            setting = *clir;
            status = 1;
            return true;
        }
    };
    struct Registration : RegistrationInterface {
        bool limited = false;
        bool isLteLimitedService() override { return limited; }
    };
    // Publishes a bare pointer to this object for the whole process, so two of them must not
    // overlap and nothing may use the radio after it is destroyed.
    explicit ModelsRadioModule(uint32_t mask) {
        setRadioModuleForTesting(this);
        setRadioModelMask(mask);
    }
    // Takes the mask and the pointer back, so that later code does not reach a destroyed object.
    ~ModelsRadioModule() override {
        clearRadioModelMask();
        setRadioModuleForTesting(nullptr);
    }
    void start(int, const std::string&, const std::string&) override {}
    std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
    std::string getOsVersion() override { return {}; }
    std::string getFirmwareVersion() override { return {}; }
    std::shared_ptr<SimToolkitModel> getSimToolkitModel() override { return stk; }
    std::shared_ptr<SettingsModel> getSettingsModel() override { return settings; }
    std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return registration; }

    // The models are open to the tests, which set their answers while the driver reads them
    // through the getters above.
    std::shared_ptr<Stk> stk = std::make_shared<Stk>();
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<Registration> registration = std::make_shared<Registration>();
};

TEST_F(IMSCommandDriverTest, TheCardsCallControlAllowsRejectsOrReplacesTheNumber) {
    start();
    {
        // Without the SIM toolkit bit the card is not asked.
        ModelsRadioModule radio(0);
        onQueue([&] { driver->dial(call("4085551212")); });
        EXPECT_TRUE(radio.stk->asked.empty());
        // The call goes out within the dial itself, as there is no answer to wait for.
        EXPECT_EQ(lastDialled(), "4085551212");
    }
    agent->requests.clear();
    // This mask includes the SIM toolkit bit, so the same dial is now held back until the card has
    // answered.
    ModelsRadioModule radio(0x10000);
    struct Case {
        const char* name;
        // 0 lets the number pass, 1 rejects it and 2 replaces it. Another value, here 7, is
        // treated like 0.
        int32_t result;
        const char* sent;  // nullptr: not dialled
        const char* logged;
    } cases[] = {
        {"allowed", 0, "4085551212", "Result - Allowed"},
        {"modified", 2, "4085550000", "Result - Modified"},
        {"rejected", 1, nullptr, "Result - Rejected"},
        {"unknown answer dials as it stands", 7, "4085551212", "Result - Unknown"},
    };
    for (const auto& c : cases) {
        agent->requests.clear();
        delegate->calls.clear();
        // Emptied so that the completion of the previous case cannot pass for one of this case.
        radio.stk->pending = nullptr;
        onQueue([&] { driver->dial(call("4085551212")); });
        EXPECT_EQ(count("kCallStart"), 0u) << c.name << ": the card answers first";
        ASSERT_TRUE(radio.stk->pending) << c.name;
        EXPECT_EQ(radio.stk->asked.back(), "4085551212") << c.name;
        // The replacement number is handed over in every case, which shows that it is used only
        // when the answer is "modified".
        radio.stk->pending(c.result, QRMPhoneNumber("4085550000"));
        drain();
        if (c.sent) {
            EXPECT_EQ(lastDialled(), c.sent) << c.name;
            EXPECT_TRUE(delegate->calls.empty()) << c.name;
        } else {
            EXPECT_EQ(count("kCallStart"), 0u) << c.name;
            ASSERT_EQ(delegate->calls.size(), 1u) << c.name;
            // A rejected call was never started at the agent, but the controller knows it and has
            // to be told that it ended.
            EXPECT_EQ(delegate->calls[0].rfind("ended", 0), 0u) << c.name;
        }
        EXPECT_GE(log->count(c.logged), 1u) << c.name;
    }
}

TEST_F(IMSCommandDriverTest, TheNetworkDefaultFollowsTheStoredClirSetting) {
    start();
    ModelsRadioModule radio(0x4000);
    // Three outcomes are possible: restricted, not restricted, or no key in the request. The
    // presence of the key is checked first, because reading an absent one as a bool would look
    // like false.
    auto restriction = [&](int32_t mode) -> std::optional<bool> {
        auto info = call("4085551212");
        info.clirMode = mode;
        onQueue([&] { driver->dial(info); });
        auto o = lastOptions("kCallStart");
        if (!o || !qpc_dictionary_get_value(o, "kCallCallingLineIdRestrictionEnabled")) return std::nullopt;
        return qpc_dictionary_get_bool(o, "kCallCallingLineIdRestrictionEnabled");
    };
    EXPECT_EQ(restriction(3), std::nullopt) << "no stored setting";
    // With 1 stored, mode 3 sends true. With 2 stored further down, the key is left out again.
    radio.settings->clir = 1;
    EXPECT_EQ(restriction(3), std::optional<bool>(true));
    EXPECT_EQ(restriction(1), std::optional<bool>(false)) << "the call's own choice wins";
    radio.settings->clir = 2;
    EXPECT_EQ(restriction(3), std::nullopt);
    // Back to the value that gave true before, so only the cleared mask can explain the absent key
    // below.
    radio.settings->clir = 1;
    clearRadioModelMask();
    EXPECT_EQ(restriction(3), std::nullopt) << "without the supplementary-settings bit the model is not asked";
}

TEST_F(IMSCommandDriverTest, TtyModeTravelsWithTheCallAndIsRefusedOverWifi) {
    start();
    int32_t tty = 0;
    // The query is run at each dial, so changing tty is enough to change the next request. It
    // refers to a local of this test and must not be run after the test has ended.
    driver->setTTYModeQuery([&tty] { return tty; });
    auto info = call("4085551212");
    onQueue([&] { driver->dial(info); });
    EXPECT_FALSE(qpc_dictionary_get_bool(lastOptions("kCallStart"), "kCallTTYEnabled"));
    tty = 1;
    onQueue([&] { driver->dial(info); });
    EXPECT_TRUE(qpc_dictionary_get_bool(lastOptions("kCallStart"), "kCallTTYEnabled"));
    // The mode alone is no reason to refuse; only together with Wi-Fi is the call turned down.
    EXPECT_TRUE(driver->prepareToDial(info)) << "TTY over cellular IMS";
    onQueue([&] { driver->setWifiMode(true); });
    EXPECT_FALSE(driver->prepareToDial(info));
    drain();
    EXPECT_EQ(log->count("TTY is not supported on Wifi"), 1u);
    tty = 0;
    // Still on Wi-Fi but with the mode off: the call is allowed again.
    EXPECT_TRUE(driver->prepareToDial(info));
}

TEST_F(IMSCommandDriverTest, ACellularEmergencyCallNamesTheCampedAccessAndTheImsiIdentity) {
    auto sdm = SystemDeterminationManager::sharedInstance();
    RegisteredNetworkInfo lte;
    lte.rat = kRatLTE;
    lte.dataMode = kLTE;
    LteCell cell;
    cell.mcc = MCC("234");
    cell.mnc = MNC("15");
    cell.areaCode = 0x12;
    cell.cellId = 0xabcdef;
    lte.lte = cell;
    SDRegistrationIdentity identity;
    // The country code is 310 and the network code has two digits here, which matters for the host
    // name expected below.
    identity.imsi = "310260000000001";
    identity.mcc = "310";
    identity.mnc = "26";
    identity.mdn = "14085550123";
    sdm->getQueue()->sync([&] {
        sdm->setLastRegisteredNetwork_sync(lte);
        sdm->setIdentityForTests_sync(identity);
    });
    auto manager = e911::EmergencyCallManager::create(std::make_shared<NamedPdn>(), {});
    drain();
    start();
    driver->setEmergencyCallManager(manager);
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    onQueue([&] { driver->dial(emergency); });
    auto o = lastOptions("kCallStart");
    ASSERT_NE(o, nullptr);
    // The interface comes from the emergency connection, while type and info describe the cell the
    // device is camped on.
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInterface"), "pdp_em0");
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkType"), "3GPP-E-UTRAN-FDD");
    // Built from 234, 15, the area code 0x12 as four hex digits (0012) and the cell id as seven
    // (0abcdef).
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInfo"), "2341500120abcdef");
    // The network code 26 is filled up to three digits, 026, in the host name.
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegIMSIBasedIdentity"),
                 "sip:310260000000001@ims.mnc026.mcc310.3gppnetwork.org");

    // Not camped on a network the agent can name, and no identity the USIM can give: the type
    // goes empty, the info and the identity stay out.
    sdm->getQueue()->sync([&] {
        sdm->setLastRegisteredNetwork_sync(RegisteredNetworkInfo{});
        sdm->setIdentityForTests_sync(SDRegistrationIdentity{});
    });
    onQueue([&] { driver->dial(emergency); });
    o = lastOptions("kCallStart");
    ASSERT_NE(o, nullptr);
    // The type is present but empty. An ordinary call, checked at the end, has no such key at all.
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkType"), "");
    EXPECT_EQ(qpc_dictionary_get_value(o, "kRegNetworkInfo"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(o, "kRegIMSIBasedIdentity"), nullptr);

    // Ordinary calls carry none of it.
    onQueue([&] { driver->dial(call("4085551212")); });
    o = lastOptions("kCallStart");
    EXPECT_EQ(qpc_dictionary_get_value(o, "kRegNetworkType"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(o, "kRegIMSIBasedIdentity"), nullptr);
    driver.reset();
    manager.reset();
    drain();
}

TEST_F(IMSCommandDriverTest, AnIwlanEmergencyCallNamesTheImsPdnsInterfaceNotTheWifiLink) {
    auto sdm = SystemDeterminationManager::sharedInstance();
    // The Wi-Fi link has a name, but no IMS PDN rides it yet.
    sdm->getQueue()->sync([&] { sdm->setWifiInterfaceName_sync("ipsec3"); });
    // The Wi-Fi access text the system determination registers with: the carrier's IMS configuration.
    carrier(plist::Value::dictionary(
        {{"IMSConfig",
          plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"WifiAccessInfo", "a1b2c3d4e5f6"}})}})}}));
    start();
    // No emergency call manager is set in this test, so interface, type and info all have to come
    // from the system determination.
    onQueue([&] { driver->setEmergencyOverIWLAN(true); });
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    onQueue([&] { driver->dial(emergency); });
    auto o = lastOptions("kCallStart");
    ASSERT_NE(o, nullptr);
    // Empty and not "ipsec3": a known name for the Wi-Fi link does not mean that IMS runs over it.
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInterface"), "");
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkType"), "IEEE-802.11a");
    EXPECT_STREQ(qpc_dictionary_get_string(o, "kRegNetworkInfo"), "a1b2c3d4e5f6");
    // Once the IMS connection uses the Wi-Fi helper, the same dial names the interface.
    sdm->getQueue()->sync([&] { sdm->setCurrentHelperType_sync(SDConnHelperType::kHelperWifi); });
    onQueue([&] { driver->dial(emergency); });
    EXPECT_STREQ(qpc_dictionary_get_string(lastOptions("kCallStart"), "kRegNetworkInterface"), "ipsec3");
}

TEST_F(IMSCommandDriverTest, TheEmergencyLimitedServiceFlagIsTheRegistrationModelsAnswer) {
    start();
    // No model bit is set; the registration model is asked all the same.
    ModelsRadioModule radio(0);
    onQueue([&] { driver->setEmergencyOverIWLAN(true); });
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    // Dials and reads the flag. The key itself is checked as well, because an absent one would
    // read as false and look like full service.
    auto limited = [&] {
        onQueue([&] { driver->dial(emergency); });
        auto o = lastOptions("kCallStart");
        EXPECT_NE(o, nullptr);
        EXPECT_NE(o ? qpc_dictionary_get_value(o, "kRegIsLimitedService") : nullptr, nullptr);
        return o && qpc_dictionary_get_bool(o, "kRegIsLimitedService");
    };
    EXPECT_FALSE(limited());
    radio.registration->limited = true;
    EXPECT_TRUE(limited());
    // Two emergency dials so far, but only the second was under limited service.
    EXPECT_EQ(log->count("isLimitedService = true"), 1u);
    // Home is the roaming handler's answer.
    auto home = [&] {
        onQueue([&] { driver->dial(emergency); });
        auto o = lastOptions("kCallStart");
        return o && qpc_dictionary_get_bool(o, "kRegIsHome");
    };
    // With no roaming handler installed the device counts as being at home.
    EXPECT_TRUE(home());
    struct Roaming : RoamingHandler {
        // Roaming only for the argument 0, so the result below also depends on what the driver
        // asks for.
        bool isRoaming(int which) override { return which == 0; }
    };
    RoamingHandler::setInstance(std::make_shared<Roaming>());
    EXPECT_FALSE(home());
    EXPECT_EQ(log->count("isHomeCountry = false"), 1u);
    // The handler is shared by the process, so it is taken out again for the tests that follow.
    RoamingHandler::setInstance(nullptr);
}

TEST_F(IMSCommandDriverTest, ShortCodeCallsWithoutUuidEachKeepTheirOwnWait) {
    carrier(plist::Value::dictionary(
        {{"IMSConfig", plist::Value::dictionary({{"LocalShortCodeNumbers", plist::Value::array({"611", "311"})}})}}));
    // Wi-Fi calling is on, so the location-based country determination may look the place up.
    auto civic = FNKLocationBasedCountryDetermination::instance();
    drain();
    // The driver is started only after this setting has been drained, so the short code calls
    // below find the location look-up available.
    civic->setVoWiFiFeatureEnabled(true);
    drain();
    start();
    // Two SIM toolkit calls: no UUID, both waiting for civic location.
    CallInfo first, second;
    first.phoneNumber = "611";
    first.callSubType = PhoneCallSubType::Wifi;
    second.phoneNumber = "311";
    second.callSubType = PhoneCallSubType::Wifi;
    onQueue([&] { driver->checkCivicLocationAndDial(first, 1, 255); });
    onQueue([&] { driver->checkCivicLocationAndDial(second, 1, 255); });
    // Neither call has a UUID. If the waiting calls were told apart by it, the second would have
    // taken the place of the first.
    EXPECT_EQ(driver->pendingShortCodeCalls(), 2u);
    // Nothing goes to the agent until the place is known.
    EXPECT_EQ(count("kCallStart"), 0u);
    EXPECT_TRUE(civic->isLocationRequested()) << "the calls asked the determination for the place";
    // The Wi-Fi calling location manager's position, then the mobile helper's address for it.
    event::global::wifiLocationAvailable.fire(12.25, -45.5);
    drain();
    // The address completes the position fired above; with both in place the waiting calls are
    // released.
    civic->setCivicInfo("US", "CA", "Fernwick Bay", "99955");
    drain();
    // Both go out, in the order they began to wait, each with the location.
    ASSERT_EQ(count("kCallStart"), 2u);
    std::vector<std::string> dialled;
    // All requests are searched, not just the last one, because both calls and their order are
    // being checked.
    for (const auto& r : agent->requests)
        if (std::string(qpc_dictionary_get_string(r, "request")) == "kCallStart") {
            dialled.emplace_back(qpc_dictionary_get_string(r, "kCallDialedNumber"));
            auto o = qpc_dictionary_get_dictionary(r, "kCallOptions");
            EXPECT_TRUE(qpc_dictionary_get_bool(o, "kIMSCallIsShortCode"));
            EXPECT_EQ(qpc_dictionary_get_double(o, "kIMSCallLatitude"), 12.25);
            EXPECT_EQ(qpc_dictionary_get_double(o, "kIMSCallLongitude"), -45.5);
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kIMSCallCountry"), "US");
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kIMSCallState"), "CA");
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kIMSCallCity"), "Fernwick Bay");
            EXPECT_STREQ(qpc_dictionary_get_string(o, "kIMSCallPostalCode"), "99955");
        }
    EXPECT_EQ(dialled, (std::vector<std::string>{"611", "311"}));
    EXPECT_EQ(driver->pendingShortCodeCalls(), 0u);
    // Having no UUID, the two calls are now queued for the agent's DIALING, just like calls
    // dialled by the baseband.
    EXPECT_EQ(driver->basebandDialedCalls(), 2u);
}

TEST_F(IMSCommandDriverTest, EmergencyStartCallsCarryTheIsimFilesOfTheSystemDetermination) {
    IsimInfo isim;
    // Marks the files as usable; the values below are all different, so a mix-up of two keys would
    // be noticed.
    isim.filesValid = true;
    isim.privateIdentity = "isim-private@ims.example";
    isim.publicIdentities = {"sip:isim-public@ims.example"};
    isim.domain = "ims.example";
    isim.proxies = {"2001:db8::9"};
    auto sdm = SystemDeterminationManager::sharedInstance();
    // A ready card that lists its IMS application, and then its files.
    auto card = qpc_dictionary_create();
    qpc_dictionary_set_int64(card, "state", 6);
    auto apps = qpc_array_create();
    qpc_array_append_value(apps, qpc_int64_create(2));
    qpc_array_append_value(apps, qpc_int64_create(kSimApplicationIsim));
    qpc_dictionary_set_value(card, "types", apps);
    qpc_dictionary_set_string(card, "imsi", "001010000000001");
    auto sims = qpc_array_create();
    qpc_array_append_value(sims, card);
    sdm->getQueue()->sync([&] {
        // The reader is installed before the files are announced, since it is what delivers them.
        sdm->setIsimReader([isim] { return std::optional<IsimInfo>(isim); });
        // The card and its list of applications come before the news about the files, as on a
        // device where a card first becomes ready.
        sdm->handleSimsChanged_sync(parseSimsProperty(sims));
        sdm->handleIsimInfoAvailable_sync();
    });
    drain();
    auto manager = e911::EmergencyCallManager::create(std::make_shared<NamedPdn>(), {});
    manager->handleProxyUpdate({"2001:db8::5"}, e911::kEmergencyConnectionMask);
    drain();
    start();
    driver->setEmergencyCallManager(manager);
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    onQueue([&] { driver->dial(emergency); });
    auto files = qpc_dictionary_get_dictionary(lastOptions("kCallStart"), "kRegSimFiles");
    ASSERT_NE(files, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypePrivateID"), "isim-private@ims.example");
    EXPECT_STREQ(qpc_dictionary_get_string(files, "kRegKeyInfoTypeDomain"), "ims.example");
    auto publicIds = qpc_dictionary_get_value(files, "kRegKeyInfoTypePublicID");
    ASSERT_NE(publicIds, nullptr);
    EXPECT_EQ(qpc_array_get_count(publicIds), 1u);
    auto sim = qpc_dictionary_get_value(files, "kRegKeyInfoTypeSim");
    ASSERT_NE(sim, nullptr);
    // This list holds the proxies from the card, while the one below holds those the network gave
    // for the emergency connection. The two must not be mixed.
    EXPECT_STREQ(qpc_string_get_string_ptr(qpc_array_get_value(sim, 0)), "2001:db8::9");
    auto pco = qpc_dictionary_get_value(files, "kRegKeyInfoTypePco");
    ASSERT_NE(pco, nullptr);
    EXPECT_STREQ(qpc_string_get_string_ptr(qpc_array_get_value(pco, 0)), "2001:db8::5");
    driver.reset();
    manager.reset();
    drain();
}

TEST_F(IMSCommandDriverTest, EmergencyStartCallsNameTheDevice) {
    auto& caps = getProductCapabilities();
    const bool wasPrimary = caps.fPhoneServicesPrimary;
    // A cellular device's entitlement unique id is its published IMEI.
    auto entitlementsController = entitlements::getController(false);
    entitlementsController->deviceImeiDelivered(qpc_string_create("356938035643809"));
    drain();
    (void)entitlementsController->getUniqueId();
    // The result of the first request is thrown away. After this drain the id is asked for again
    // and has to be there.
    drain();
    const std::string uniqueId = entitlements::getController(false)->getUniqueId();
    // An empty id would make the comparison with the request below meaningless.
    ASSERT_FALSE(uniqueId.empty());
    start();
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;

    // The flag is shared by the process. It is set both ways in this test and put back in the last
    // line, so no ASSERT may stand in between.
    caps.fPhoneServicesPrimary = false;
    onQueue([&] { driver->dial(emergency); });
    EXPECT_STREQ(qpc_dictionary_get_string(lastOptions("kCallStart"), "kRegDeviceID"), uniqueId.c_str());

    // A primary device names its IMEI; this one has no mobile-equipment information to give.
    caps.fPhoneServicesPrimary = true;
    onQueue([&] { driver->dial(emergency); });
    // A primary device does not fall back on the entitlement id when its IMEI cannot be had; the
    // key stays out and the reason is logged.
    EXPECT_EQ(qpc_dictionary_get_value(lastOptions("kCallStart"), "kRegDeviceID"), nullptr);
    EXPECT_TRUE(qpc_dictionary_get_bool(lastOptions("kCallStart"), "kIMSRegIsPrimaryDevice"));
    drain();
    EXPECT_EQ(log->count("No Mobile equipment info found"), 1u);

    // Ordinary calls name no device.
    onQueue([&] { driver->dial(call("4085551212")); });
    EXPECT_EQ(qpc_dictionary_get_value(lastOptions("kCallStart"), "kRegDeviceID"), nullptr);
    caps.fPhoneServicesPrimary = wasPrimary;
}

TEST_F(IMSCommandDriverTest, AnEmergencyCallConnectingForTheFirstTimeIsAnnounced) {
    start();
    int fired = 0;
    // The subscription is tied to this object through a weak pointer; both it and the counter last
    // until the end of the test.
    auto owner = std::make_shared<int>(0);
    event::call::emergencyCallConnected.connect(std::weak_ptr<int>(owner), [&] { ++fired; });
    bindCall(2);
    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    // Done by hand because bindCall() makes only ordinary calls. The steps are the same: known
    // first, then the DIALING with the UUID.
    delegate->known.push_back(emergency);
    auto d = FakeImsAgent::status(3, "kCallStatusDialing");
    qpc_dictionary_set_string(d, "kCallUuid", uuidToString(emergency.uuid).c_str());
    playStatus(d);

    playStatus(FakeImsAgent::status(2, "kCallStatusActive"));
    EXPECT_EQ(fired, 0);  // not an emergency call
    playStatus(FakeImsAgent::status(3, "kCallStatusActive"));
    EXPECT_EQ(fired, 1);
    // Resumed from hold: not a new connection.
    CallInfo held;
    ASSERT_TRUE(driver->getCallInfoForId(3, held));
    // The delegate now lists the call as held, so the next active status is a resume and must not
    // be announced.
    delegate->held = {held};
    playStatus(FakeImsAgent::status(3, "kCallStatusActive"));
    EXPECT_EQ(fired, 1);
}

// The driver inside the controller: what reaches the agent when the baseband dials.
class IMSCommandDriverInControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The controller's side looks at the emergency numbers, so lists left by another test must
        // not be in the register.
        EmergencyNumbers::resetInstanceForTesting();
        sink = std::make_shared<RecordingEventSink>();
        // The sink is in place before the controller exists, so events sent while it starts also
        // go to it.
        setClientEventSink(sink);
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        controller = CallControllerImpl::create(agent);
        drain();
        // Played only after the first drain, when the controller has set up its driver with this
        // agent.
        agent->play(kIMSEventDaemonReady, nullptr);
        drain();
    }
    void TearDown() override {
        // The controller is destroyed and drained before the sink and the baseband go, as its last
        // work may still use them.
        controller.reset();
        drain();
        setClientEventSink(nullptr);
        nas->detachFromEndpoint();
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas;
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<CallControllerImpl> controller;
};

TEST_F(IMSCommandDriverInControllerTest, AnAtCommandDialBecomesACallOfTheController) {
    CallInfo info;
    info.phoneNumber = "4085551212";
    // Runs on the controller's queue, which its driver shares. The driver passes the number to the
    // controller, and the controller dials it through the driver.
    controller->getQueue()->sync([&] { controller->getIMSDriver()->dialATCommandEmergencyCall(info, 6); });
    drain();
    size_t calls = controller->getQueue()->syncValue([&] { return controller->calls_sync().size(); });
    // Exactly one call: the one the controller made for the driver's request. It is counted on the
    // controller's queue, where the list belongs.
    EXPECT_EQ(calls, 1u);
    auto start = agent->last("kCallStart");
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(*start, "kCallDialedNumber"), "4085551212");
}

}  // namespace

// The IMS command driver on its own: what it sends the agent for each command and what it tells
// its delegate for each of the agent's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "QRM/Modules/CallModule/IMSCommandDriver.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;
namespace plist = kestros::plist;

namespace {

// Every line of the driver's loggers, at every level, from the test's log server on. Lines arrive
// on the server's queue: drain before reading.
class DriverLog : public fku::LogWriter {
public:
    static std::shared_ptr<DriverLog> attach() {
        auto l = std::make_shared<DriverLog>();
        auto server = FNKLogServer::instance();
        for (const char* domain : {"call.CmdDriver.IMS", "call.CmdDriver", "clm"})
            server->setDomainLevel(domain, fku::level::kTrace);
        server->addWriter(l);
        return l;
    }
    size_t count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

protected:
    void writeMessage(const fku::LogMessage& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message.text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The controller's side, recorded as one line per call.
class RecordingDriverDelegate : public CommandDriverDelegateBase {
public:
    std::vector<std::string> calls;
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
    int getNumberOfCurrentCalls() override { return static_cast<int>(known.size()); }
    std::vector<CallInfo> getActiveCalls() override { return active; }
    bool getWaitingCall(CallInfo& out) override {
        if (!waiting) return false;
        out = *waiting;
        return true;
    }
    std::vector<CallInfo> getHeldCalls() override { return held; }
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
    void handleFrequencyLevel(bool input, uint8_t callId, const std::vector<uint8_t>& level) override {
        calls.push_back(std::string(input ? "input " : "output ") + std::to_string(callId) + " " +
                        std::to_string(level.size()));
    }
    void handleEmergencyModeExited(bool b) override { calls.push_back(std::string("emergencyExited ") + (b ? "1" : "0")); }
};

class IMSCommandDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DriverLog::attach();
        queue = kestros::dispatch::Queue::createSerial("CallController");
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        delegate = std::make_shared<RecordingDriverDelegate>();
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
        mav = kestros::qmi::FakeBaseband::create("ims", 230);
    }
    void TearDown() override {
        driver.reset();
        drain();
        nas->detachFromEndpoint();
        mav->detachFromEndpoint();
        DeviceTest::TearDown();
    }
    // The carrier bundle's values (top-level keys of the carrier domain); read at each look-up.
    void carrier(plist::Value dict) {
        const std::string folder = CarrierBundleHandler::instance().getBundleDirectory(BundleType::kCarrier);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(plist::writeFile(folder + "/carrier.plist", dict, plist::Format::Xml).ok());
    }
    // A started driver whose agent client is there and whose agent reported ready.
    void start(bool ready = true) {
        driver = IMSCommandDriver::create(queue, delegate);
        drain();
        onQueue([&] { driver->handleClientReady(agent); });
        if (ready) agent->play(kIMSEventDaemonReady, nullptr);
        drain();
        delegate->calls.clear();
    }
    void onQueue(std::function<void()> work) {
        queue->sync(work);
        drain();
    }
    CallInfo call(const std::string& number) {
        CallInfo info;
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
        return start ? qpc_dictionary_get_string(*start, "kCallDialedNumber") : "<none>";
    }
    qpc_object_t lastOptions(const char* request) {
        auto r = agent->last(request);
        return r ? qpc_dictionary_get_dictionary(*r, "kCallOptions") : nullptr;
    }
    size_t count(const char* request) const {
        auto names = agent->requestNames();
        return static_cast<size_t>(std::count(names.begin(), names.end(), std::string(request)));
    }

    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<RecordingDriverDelegate> delegate;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas, mav;
    std::shared_ptr<IMSCommandDriver> driver;
    std::shared_ptr<DriverLog> log;
};

TEST_F(IMSCommandDriverTest, OutgoingPrefixRulesOfTheCarrier) {
    struct Case {
        const char* name;
        std::optional<plist::Value> prefixes;
        const char* dialled;
        const char* sent;
    } cases[] = {
        {"local form keeps its digits", plist::Value::dictionary({{"Local", "1"}, {"International", "+011"}}),
         "+14085551212", "14085551212"},
        {"other countries get the international prefix",
         plist::Value::dictionary({{"Local", "1"}, {"International", "+011"}}), "+442071234567", "011442071234567"},
        {"no prefix dictionary: sent as dialled", std::nullopt, "+442071234567", "+442071234567"},
        {"one prefix missing: only the plus goes", plist::Value::dictionary({{"Local", "1"}}), "+442071234567",
         "442071234567"},
        {"no plus: untouched", plist::Value::dictionary({{"Local", "1"}, {"International", "011"}}), "4085551212",
         "4085551212"},
        {"pause digits never go out", std::nullopt, "4085551212,123;4", "4085551212"},
    };
    start();
    for (const auto& c : cases) {
        carrier(c.prefixes ? plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"OutgoingCallPrefix", *c.prefixes}})}})
                           : plist::Value::dictionary({}));
        onQueue([&] { driver->dial(call(c.dialled)); });
        EXPECT_EQ(lastDialled(), c.sent) << c.name;
    }
}

TEST_F(IMSCommandDriverTest, AnAtCommandEmergencyDialGoesThroughTheControllerAndCarriesItsBasebandIdOnce) {
    carrier(plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"enableATCommandMode", true}})}}));
    start(false);
    // Not ready: refused, nothing remembered.
    onQueue([&] { driver->dialATCommandEmergencyCall(call("911"), 4); });
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(log->count("IMS daemon not ready"), 1u);
    agent->play(kIMSEventDaemonReady, nullptr);
    drain();
    ASSERT_NE(driver->getATCommandHandler(), nullptr);

    auto emergency = call("911");
    emergency.phoneNumberType = kPhoneNumberEmergency;
    onQueue([&] { driver->dialATCommandEmergencyCall(emergency, 4); });
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dialForAT 911"});
    EXPECT_EQ(count("kCallStart"), 0u);  // the controller dials it
    onQueue([&] { driver->dial(emergency); });
    auto options = lastOptions("kCallStart");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(options, "kBasebandCallId"), 4);
    EXPECT_TRUE(qpc_dictionary_get_bool(options, "kCallIsEmergency"));
    onQueue([&] { driver->dial(call("4085551212")); });
    EXPECT_EQ(qpc_dictionary_get_value(lastOptions("kCallStart"), "kBasebandCallId"), nullptr);
    EXPECT_EQ(driver->getATEmergencyBasebandCallId(), 255);
}

TEST_F(IMSCommandDriverTest, ABasebandCallIsBoundByTheAgentsDialingWithoutUuid) {
    carrier(plist::Value::dictionary({{"Signaling", plist::Value::dictionary({{"enableATCommandMode", true}})}}));
    start();
    CallInfo bb;
    bb.phoneNumber = "4085551212";
    onQueue([&] { driver->checkCivicLocationAndDial(bb, 1, 7); });
    EXPECT_EQ(qpc_dictionary_get_int64(lastOptions("kCallStart"), "kBasebandCallId"), 7);
    EXPECT_EQ(driver->basebandDialedCalls(), 1u);

    playStatus(FakeImsAgent::status(3, "kCallStatusDialing"));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dialedByDriver 4085551212"});
    EXPECT_EQ(driver->basebandDialedCalls(), 0u);
    CallInfo stored;
    EXPECT_TRUE(driver->getCallInfoForId(3, stored));

    // A second one finds the queue empty.
    delegate->calls.clear();
    playStatus(FakeImsAgent::status(4, "kCallStatusDialing"));
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_FALSE(driver->getCallInfoForId(4, stored));
    EXPECT_EQ(log->count("the BBDialed call queue is empty"), 1u);

    // A baseband call that never reached the agent is not queued.
    agent->connected = false;
    onQueue([&] { driver->checkCivicLocationAndDial(bb, 1, 8); });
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
    EXPECT_EQ(lastOptions("kCallAnswer"), nullptr);

    // The waiting call is answered with its source before the active one is held.
    delegate->waiting = withSource;
    delegate->active = {plain};
    agent->requests.clear();
    onQueue([&] { driver->answerWaitingHoldOther(withSource.uuid); });
    EXPECT_EQ(agent->requestNames(), (std::vector<std::string>{"kCallAnswer", "kCallDeactivate"}));
    EXPECT_STREQ(qpc_dictionary_get_string(lastOptions("kCallAnswer"), "kIMSCallAudioSourceId"), "kHeadset");

    // Ending the active call to answer: end first, then the answer with its source.
    agent->requests.clear();
    int ended = 0;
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
        EXPECT_NE(qpc_dictionary_get_value(info, "kRegApplicationID"), nullptr);
    }
}

TEST_F(IMSCommandDriverTest, BurstDtmfWithoutAnAudioDriverSaysSo) {
    start();
    onQueue([&] { driver->sendDTMFDigits({'1', '2'}, 0); });
    EXPECT_EQ(count("kCallSendBurstDtmf"), 1u);
    drain();
    EXPECT_EQ(log->count("IMSCallCommandDriver::sendDTMFDigits Did not get a valid CallAudioDriver"), 1u);
}

}  // namespace

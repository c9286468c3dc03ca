#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

#include <thread>

using namespace kestros::qpc;

namespace {

constexpr const char* kAgent = "com.quillon.test.imsagent";
constexpr const char* kControl = "com.quillon.test.imsagent.control";

class ImsAgentWireTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        service = FakeImsAgentService::start(kAgent, kControl);
        ASSERT_NE(service, nullptr);
        queue = kestros::dispatch::Queue::createSerial("CallController");
    }
    void TearDown() override {
        if (service) service->stop();
        drain();
        service.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<FakeImsAgentService> service;
    kestros::dispatch::QueuePtr queue;
};

TEST_F(ImsAgentWireTest, RequestsAndEventsCrossTheConnection) {
    auto agent = IMSClientCreate(queue, kAgent);
    std::vector<int32_t> events;
    std::vector<std::string> statuses;
    for (int32_t e : {1, 3, 5})
        IMSClientRegisterForNotification(agent, e, true, [&](int32_t ev, const qpc_object_t& d) {
            events.push_back(ev);
            if (ev == 5) statuses.emplace_back(qpc_dictionary_get_string(d, "kCallStatus"));
        });
    drain();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<int32_t>{1, 3}));  // the agent's ready and our registration's answer

    auto options = qpc_dictionary_create();
    qpc_dictionary_set_string(options, "kCallUuid", "00000000-0000-0000-0000-000000000001");
    ASSERT_TRUE(IMSStartCall(agent, "4085551212", options));
    ASSERT_TRUE(IMSEndCallWithReason(agent, 1, ims::CallEndReason::DeferToSecondaryDevice));
    ASSERT_TRUE(IMSSendBurstDtmf(agent, {'1', '#'}));
    drain();
    // Subscriptions aside, the requests in order.
    std::vector<qpc_object_t> recorded;
    for (const auto& r : service->requests())
        if (std::string(qpc_dictionary_get_string(r, "request")) != "kSubscribeForNotification") recorded.push_back(r);
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_STREQ(qpc_dictionary_get_string(recorded[0], "request"), "kRegistration");
    EXPECT_STREQ(qpc_dictionary_get_string(recorded[1], "kCallDialedNumber"), "4085551212");
    EXPECT_STREQ(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(recorded[1], "kCallOptions"), "kCallUuid"),
                 "00000000-0000-0000-0000-000000000001");
    EXPECT_STREQ(qpc_dictionary_get_string(recorded[2], "kCallEndReason"), "kCallEndReasonDeferToSecondaryDevice");
    EXPECT_TRUE(qpc_dictionary_get_bool(recorded[2], "kCallEndReasonDeferToSecondaryDevice"));
    size_t len = 0;
    auto bytes = static_cast<const char*>(qpc_dictionary_get_data(recorded[3], "kCallDtmfDigitVector", &len));
    EXPECT_EQ(std::string(bytes, len), "1#");
    EXPECT_EQ(statuses, (std::vector<std::string>{"kCallStatusDialing", "kCallStatusRinging", "kCallStatusActive",
                                                  "kCallStatusDisconnected"}));
}

TEST_F(ImsAgentWireTest, ALateSubscriberStillLearnsTheAgentIsUp) {
    auto agent = IMSClientCreate(queue, kAgent);
    drain();  // registered before anyone listens
    std::vector<int32_t> events;
    IMSClientRegisterForNotification(agent, 3, true, [&](int32_t e, const qpc_object_t&) { events.push_back(e); });
    drain();
    EXPECT_EQ(events, std::vector<int32_t>{3});
}

TEST_F(ImsAgentWireTest, NoAgentMeansRequestsFail) {
    EXPECT_FALSE(IMSStartCall(nullptr, "1", nullptr));
    service->stop();
    drain();
    auto agent = IMSClientCreate(queue, kAgent);
    drain();
    EXPECT_FALSE(IMSStartCall(agent, "4085551212", nullptr));
}

TEST_F(ImsAgentWireTest, AgentRestartIsACrashForTheClient) {
    auto agent = IMSClientCreate(queue, kAgent);
    std::vector<int32_t> events;
    for (int32_t e : {0, 1})
        IMSClientRegisterForNotification(agent, e, true, [&](int32_t ev, const qpc_object_t&) { events.push_back(ev); });
    drain();
    auto control = qpc_connection_create_mach_service(kControl, queue, 0);
    qpc_connection_set_event_handler(control, [](const qpc_object_t&) {});
    qpc_connection_resume(control);
    auto restart = qpc_dictionary_create();
    qpc_dictionary_set_string(restart, "kCommand", "kRestart");
    qpc_connection_send_message(control, restart);
    drain();
    ASSERT_GE(events.size(), 3u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], 1);
    EXPECT_EQ(events[1], 0);  // the connection dropped
    EXPECT_EQ(events[2], 1);  // reconnected on the start announcement
    qpc_connection_cancel(control);
}

// The controller against the agent over QPC: the whole outgoing and incoming road.
TEST_F(ImsAgentWireTest, TheCallModuleUsesTheSystemDeterminationsAgentClient) {
    auto sdm = SystemDeterminationManager::sharedInstance();
    // Before the system determination started there is no client to share: one of its own.
    auto own = callModuleAgentClient();
    ASSERT_NE(own, nullptr);
    AgentPtr shared;
    sdm->getQueue()->sync([&] {
        sdm->initialize_sync(kAgent);
        shared = sdm->getClient_sync();
    });
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(own, shared);
    EXPECT_EQ(callModuleAgentClient(), shared);
    own.reset();
    shared.reset();
    SystemDeterminationManager::resetInstanceForTests();
    drain();
}

TEST_F(ImsAgentWireTest, ControllerPlacesAndReceivesCallsThroughTheAgent) {
    EmergencyNumbers::resetInstanceForTesting();
    auto sink = std::make_shared<RecordingEventSink>();
    setClientEventSink(sink);
    auto nas = kestros::qmi::FakeBaseband::create("voice", 3);
    auto controller = CallControllerImpl::create(IMSClientCreate(kestros::dispatch::Queue::createSerial("ims"), kAgent));
    drain();
    auto info = controller->dial("4085551212", "", false, 0, "4085551212", 0);
    drain();
    ASSERT_TRUE(info.isValid());
    // Alerting goes out as its own event (2), not as a status event.
    EXPECT_EQ(sink->statuses(), (std::vector<int64_t>{2, 3, 0}));
    auto events = sink->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), 2), 1);
    controller->endCall(*info.uuid);
    drain();
    EXPECT_EQ(sink->statuses().back(), 5);
    EXPECT_TRUE(controller->copyCurrentCallInfos().empty());

    sink->sent.clear();
    int64_t id = service->playIncoming("+14085550000", "Alice");
    drain();
    auto calls = controller->copyCurrentCallInfos();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "Alice");
    // The caller id follows the ringing status, once the filter let the call through.
    events = sink->events();
    EXPECT_EQ(events.front(), 1);
    EXPECT_NE(std::find(events.begin(), events.end(), 4), events.end());
    EXPECT_EQ(sink->statuses(), std::vector<int64_t>{4});
    controller->answerCall(*calls[0].uuid, "", 0);
    drain();
    EXPECT_EQ(sink->statuses().back(), 0);
    bool answered = false;
    for (const auto& r : service->requests())
        if (std::string(qpc_dictionary_get_string(r, "request")) == "kCallAnswer")
            answered = qpc_dictionary_get_int64(r, "kCallIdentifier") == id;
    EXPECT_TRUE(answered);
    controller.reset();
    drain();
    setClientEventSink(nullptr);
    nas->detachFromEndpoint();
    EmergencyNumbers::resetInstanceForTesting();
}

}  // namespace

namespace {

// The same road on real worker threads: the agent client's locks and the queues under load.
class ImsAgentThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        service = FakeImsAgentService::start(kAgent, kControl);
        ASSERT_NE(service, nullptr);
        EmergencyNumbers::resetInstanceForTesting();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        nas = kestros::qmi::FakeBaseband::create("voice", 3);
    }
    void TearDown() override {
        controller.reset();
        if (service) service->stop();
        service.reset();
        setClientEventSink(nullptr);
        nas->detachFromEndpoint();
        EmergencyNumbers::resetInstanceForTesting();
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<FakeImsAgentService> service;
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<kestros::qmi::FakeBaseband> nas;
    std::shared_ptr<CallControllerImpl> controller;
};

TEST_F(ImsAgentThreadedTest, CallsGoUpAndDownThroughTheAgent) {
    controller = CallControllerImpl::create(IMSClientCreate(kestros::dispatch::Queue::createSerial("ims"), kAgent));
    // Until the agent has answered the registration, a dial is refused: retry, bounded.
    CurrentCallInfo info;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!info.isValid() && std::chrono::steady_clock::now() < deadline) {
        info = controller->dial("4085551212", "", false, 0, "", 0);
        if (!info.isValid()) std::this_thread::yield();
    }
    ASSERT_TRUE(info.isValid());
    ASSERT_TRUE(sink->waitForStatus(0));  // active
    controller->endCall(*info.uuid);
    ASSERT_TRUE(sink->waitForStatus(5));
    int64_t id = service->playIncoming("+14085550000", "");
    ASSERT_TRUE(sink->waitForStatus(4));
    auto calls = controller->copyCurrentCallInfos();
    ASSERT_FALSE(calls.empty());
    controller->answerCall(*calls.back().uuid, "", 0);
    ASSERT_TRUE(sink->waitForStatus(0));
    service->playStatus(id, "kCallStatusDisconnected");
    ASSERT_TRUE(sink->waitForStatus(5));
}

}  // namespace

namespace {

// The radio module's data service as the emergency manager reaches it: the emergency connection
// configured on the Wi-Fi transport and already up there.
class EmergencyDataService : public DataServiceInterface {
public:
    std::string getNetworkInterfaceByConnection(uint32_t type) override { return type == 18 ? "ipsec4" : ""; }
    bool getContextConfiguredByMask(uint32_t mask, DataContextType type) override {
        return mask == 0x40000 && type == kDataContextTech;
    }
    void getActiveAndIdByMask(uint32_t mask, int32_t& id, bool& active, int32_t& type) override {
        id = mask == 0x40000 ? 3 : -1;
        active = mask == 0x40000;
        type = mask == 0x40000 ? kDataContextTech : kDataContextUnknown;
    }
    bool getActiveByMask(uint32_t mask) override { return mask == 0x40000; }
    void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::to_string(mask) + (activate ? " up " : " down ") + std::to_string(family) + " " + reason);
    }
    std::mutex mutex;
    std::vector<std::string> requests;
};

class DataServiceRadio : public QRMRadioModule {
public:
    void start(int, const std::string&, const std::string&) override {}
    std::shared_ptr<DataServiceInterface> getDataService() override { return data; }
    std::string getOsVersion() override { return {}; }
    std::string getFirmwareVersion() override { return {}; }
    std::shared_ptr<EmergencyDataService> data = std::make_shared<EmergencyDataService>();
};

class CallModuleStartTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        setSharedCallController(nullptr);
        drain();
        SystemDeterminationManager::resetInstanceForTests();
        drain();
        setRadioModuleForTesting(nullptr);
        clearRadioModelMask();
        DeviceTest::TearDown();
    }
};

// The daemon's call module: an emergency call's connection is the data service's, over Wi-Fi too.
TEST_F(CallModuleStartTest, TheEmergencyManagerReachesTheDataServicesEmergencyConnection) {
    DataServiceRadio radio;
    setRadioModuleForTesting(&radio);
    setRadioModelMask(0x1000000);
    startCallModule();
    drain();
    auto controller = std::dynamic_pointer_cast<CallControllerImpl>(getSharedCallController());
    ASSERT_NE(controller, nullptr);
    const auto& manager = controller->getEmergencyCallManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getEmergencyPdnInfo().networkInterface, "ipsec4");

    // Ready with the connection configured on Wi-Fi and already up: the call goes over IMS there.
    manager->prepareForCall(false);
    drain();
    manager->handleE911StateReady();
    drain();
    EXPECT_EQ(manager->getState(), e911::EmergencyCallState::kDialed);
    EXPECT_TRUE(manager->isEmergencyPdnOverWifi());

    // A circuit-switched call meanwhile ends the emergency state and takes the connection down.
    manager->handleCSCallDuringE911State();
    drain();
    EXPECT_EQ(manager->getState(), e911::EmergencyCallState::kIdle);
    std::lock_guard lock(radio.data->mutex);
    EXPECT_EQ(radio.data->requests, std::vector<std::string>{"262144 down 3 Deactivating Em Apn"});
}

}  // namespace

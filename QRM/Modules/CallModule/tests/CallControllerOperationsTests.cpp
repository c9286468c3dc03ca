// The controller's call operations, settings and driver indications, against a recording
// command driver made the preferred one.
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/CallModule/tests/RecordingCommandDriver.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

struct CapabilityOverride {
    CapabilityOverride(bool& field, bool value) : field_(field), saved_(field) { field = value; }
    ~CapabilityOverride() { field_ = saved_; }
    bool& field_;
    bool saved_;
};

class CallControllerOperationsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        EmergencyNumbers::resetInstanceForTesting();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        CallControllerImpl::Options options;
        driverQueue = kestros::dispatch::Queue::createSerial("recording.driver");
        driver = std::make_shared<RecordingCommandDriver>(driverQueue);
        options.csDriver = driver;
        controller = CallControllerImpl::create(nullptr, options);
        drain();
        onQueue([&] { controller->switchCommandDriver(driver, false); });
        driver->commands.clear();
        sink->sent.clear();
    }
    void TearDown() override {
        controller.reset();
        drain();
        setClientEventSink(nullptr);
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    template <typename F>
    void onQueue(F f) {
        controller->getQueue()->sync(f);
        drain();
    }
    std::shared_ptr<CommandDriverDelegateBase> driverDelegate() {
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
    size_t eventCount(int32_t event) const {
        auto e = sink->events();
        return static_cast<size_t>(std::count(e.begin(), e.end(), event));
    }

    std::shared_ptr<RecordingEventSink> sink;
    kestros::dispatch::QueuePtr driverQueue;
    std::shared_ptr<RecordingCommandDriver> driver;
    std::shared_ptr<CallControllerImpl> controller;
};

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
        auto capture = carrier::testing::LogCapture::attach();
        CapabilityOverride voice(getProductCapabilities().fSupportsVoice, c.supportsVoice);
        controller->setSilentHours(c.enable, nullptr);
        drain();
        EXPECT_EQ(controller->getQueue()->syncValue([&] { return controller->silentHoursEnabled_sync(); }), c.stored)
            << c.line;
        EXPECT_TRUE(capture->contains(c.line)) << c.line;
    }
}

TEST_F(CallControllerOperationsTest, VoicePrivacyIsTheDriversCapabilityAndGoesToTheDriver) {
    EXPECT_FALSE(controller->isVoicePrivacyActive());
    driver->setCapability(CapabilityKey::kVoicePrivacyKey, 1);
    EXPECT_TRUE(controller->isVoicePrivacyActive());
    controller->setVoicePrivacy(false);
    drain();
    EXPECT_EQ(driver->commands, (std::vector<std::string>{"enableVoicePrivacy(0)"}));
}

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

TEST_F(CallControllerOperationsTest, VoiceCallsAllowedFollowsTheClientService) {
    auto delegate = driverDelegate();
    EXPECT_TRUE(controller->getQueue()->syncValue([&] { return delegate->areVoiceCallsAllowed(); }));
    controller->setSupportsVoiceCall(false);
    drain();
    EXPECT_FALSE(controller->getQueue()->syncValue([&] { return delegate->areVoiceCallsAllowed(); }));
    EXPECT_NE(controller->getQueue()->syncValue([&] { return controller->audioDriver_sync(); }), nullptr);
}

}  // namespace

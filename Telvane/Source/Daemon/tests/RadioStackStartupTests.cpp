#include "Telvane/Source/Daemon/RadioStackStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Daemon/StartupOptions.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/device/Registry.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class RadioStackStartupTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        clearRadioModelMask();
        DeviceTest::TearDown();
    }
};

TEST_F(RadioStackStartupTest, MakesTheFoldersAndReadsTheModelMaskOfThisDevice) {
    EXPECT_FALSE(hasRadioModels());
    const std::string home = GetWirelessUserDirectory();
    std::filesystem::create_directories(home);
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, false));
    for (const char* folder : {"/Library/", "/Library/Preferences/", "/Library/Logs/", "/Library/Logs/Baseband/"})
        EXPECT_TRUE(std::filesystem::is_directory(home + folder)) << folder;
    EXPECT_EQ(getBasebandLogsDirectory(), home + "/Library/Logs/Baseband/");
    // No baseband: the low-power handshake, trace services and the call controller only.
    EXPECT_TRUE(hasRadioModels());
    EXPECT_TRUE(hasRadioModels(0x200 | 0x40000 | 0x1000000));
    EXPECT_FALSE(hasRadioModels(0x1000));
}

TEST_F(RadioStackStartupTest, TheDataServiceStartsTheInterfaceHistogram) {
    EXPECT_EQ(mtx::metrics::MetricCounters::instance().interfaceHistogram(), nullptr);
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, false));
    EXPECT_NE(mtx::metrics::MetricCounters::instance().interfaceHistogram(), nullptr);
    EXPECT_TRUE(stopTelephony());
}

TEST_F(RadioStackStartupTest, StopTelephonyWithoutAModemOnlyStopsTheDataService) {
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, true));
    EXPECT_TRUE(stopTelephony());
    EXPECT_FALSE(logs().contains("Powering off the modem"));
}

// The APN stores of the running daemon read the SIM's MCC from the subscriber utility.
TEST_F(RadioStackStartupTest, TheBreakOutStoreLearnsTheHomeMccFromTheSubscriberUtility) {
    struct Subscriber : SubscriberUtility {
        std::string getHomeMcc() override { return "262"; }
    };
    SubscriberUtility::setInstance(std::make_shared<Subscriber>());
    auto writer = std::make_shared<telvane::testing::CapturingLogWriter>();
    FNKLogServer::instance()->addWriter(writer);
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, false));
    drain();
    EULBO_APN_Storage::instance().refresh(true, true);
    const auto lines = writer->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("EULBO params: Home {MCC '262'") != std::string::npos; }));
    EXPECT_TRUE(stopTelephony());
    drain();
    EULBO_APN_Storage::setFactsSource(nullptr);
    CB_APN_Storage::setBundleNamesSource(nullptr);
    apn::setTetheringEditingCheck(nullptr);
    SubscriberUtility::setInstance(nullptr);
}

// The client service's voicemail count request reads the indicator the start-up keeps; a device
// whose voicemail is its paired phone's keeps none.
TEST_F(RadioStackStartupTest, AVisualVoicemailDeviceKeepsTheVoicemailIndicator) {
    ASSERT_EQ(VoicemailIndicatorState::instance(), nullptr);
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, false));
    auto state = VoicemailIndicatorState::instance();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(getVisualVoicemailModel(), state);
    state->setUrlText("https://vvm.example.net/box");
    EXPECT_EQ(state->copyUrlText(), "https://vvm.example.net/box");
    EXPECT_TRUE(stopTelephony());
    drain();
}

TEST_F(RadioStackStartupTest, ADeviceWithoutVisualVoicemailKeepsNoVoicemailIndicator) {
    fillProductCapabilities(getProductCapabilities(), kProductWristFirst, "Wrist", "wrist1,1");
    ASSERT_FALSE(getProductCapabilities().fSupportsVisualVoicemail);
    ASSERT_TRUE(startRadioStack(nullptr, nullptr, false));
    EXPECT_EQ(VoicemailIndicatorState::instance(), nullptr);
    EXPECT_TRUE(stopTelephony());
    drain();
}

TEST_F(RadioStackStartupTest, BatteryIdentifierComesFromTheOverrideFirst) {
    using kestros::plist::Value;
    // Without an override: the device registry's "battery-id".
    auto& registry = kestros::device::Registry::shared();
    auto fromRegistry = registry.searchProperty(registry.root(), "battery-id", true);
    ASSERT_TRUE(fromRegistry);
    ASSERT_TRUE(fromRegistry->isString() || fromRegistry->isData());
    const int expected = fromRegistry->isString() ? static_cast<unsigned char>(fromRegistry->stringValue()[0])
                                                  : fromRegistry->dataValue()[0];
    EXPECT_EQ(readBatteryIdentifier(), expected);
    auto set = [](std::optional<Value> v) {
        ASSERT_TRUE(kestros::prefs::setValue("BatteryOverride", std::move(v), kTelvanePreferenceDomain,
                                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost));
    };
    set(Value("Xyz"));
    EXPECT_EQ(readBatteryIdentifier(), 'X');
    set(Value::data(kestros::plist::Bytes{0x07, 0x01}));
    EXPECT_EQ(readBatteryIdentifier(), 7);
    set(Value(42));
    EXPECT_EQ(readBatteryIdentifier(), 0);
}

}  // namespace

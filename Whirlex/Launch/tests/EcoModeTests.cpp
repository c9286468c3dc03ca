// Eco mode: the eco clock, the counters, and power-down or reboot after a thermal trap.

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXEcoModeViewController.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Window.h"
#include "kestros/mach/Port.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/scene/SystemService.h"
#include "kestros/wlx/WLXSConstants.h"
#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

class EcoModeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Whirlex::preScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
        metrics::recorder().clear();
    }
    void TearDown() override {
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    int64_t counter(const std::string& k) {
        auto c = metrics::recorder().counters();
        return c.contains(k) ? c[k] : 0;
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(EcoModeTest, CriticalBatteryPowersDownAfterTheEcoClock) {
    app_->powerDownForCriticalBattery();
    EXPECT_EQ(app_->powerDownRequests(), 0);  // waits for the eco-mode client
    drain();
    advance(std::chrono::milliseconds(300));  // the face fades in before the power-down
    ASSERT_NE(app_->ecoModeClockWindow(), nullptr);
    EXPECT_EQ(app_->ecoModeClockWindow()->level(), 4999);
    EXPECT_TRUE(app_->framebufferPreservesContents());
    EXPECT_EQ(counter("com.quillon.power.ecoModeActivationCount.notUserInitiated"), 1);
    EXPECT_EQ(counter("com.quillon.power.ecoModeActivationCount.notThermalTrap"), 1);
    EXPECT_EQ(app_->powerDownRequests(), 1);
    EXPECT_EQ(app_->rebootRequests(), 0);
}

TEST_F(EcoModeTest, ThermalTrapRequestRebootsInstead) {
    notify::NotificationCenter::defaultCenter().post(
        wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
        plist::Value::dictionary({{wlx::kWLXSEcoModeThermalKey, plist::Value(true)},
                                  {wlx::kWLXSEcoModeUserShutdownKey, plist::Value(true)}}));
    drain();
    advance(std::chrono::milliseconds(300));  // the face fades in before the power-down
    EXPECT_EQ(counter("com.quillon.power.ecoModeActivationCount.userInitiated"), 1);
    EXPECT_EQ(counter("com.quillon.power.ecoModeActivationCount.thermalTrap"), 1);
    EXPECT_EQ(app_->rebootRequests(), 1);
    EXPECT_EQ(app_->powerDownRequests(), 0);
}

TEST_F(EcoModeTest, TheEcoClockFollowsTheLocalesHoursAndCarriesTheRequest) {
    struct Case {
        const char* locale;
        bool twentyFour;
    };
    for (auto c : {Case{"en_US", false}, Case{"de_DE", true}, Case{"en_GB", true}}) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(c.locale), prefs::kAnyApplication));
        notify::NotificationCenter::defaultCenter().post(
            wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
            plist::Value::dictionary({{wlx::kWLXSEcoModeUserShutdownKey, plist::Value(true)}}));
        drain();
        ASSERT_NE(app_->ecoModeClockWindow(), nullptr);
        auto eco = std::dynamic_pointer_cast<WLXEcoModeViewController>(app_->ecoModeClockWindow()->rootViewController());
        ASSERT_NE(eco, nullptr);
        EXPECT_EQ(eco->twentyFourHourTime(), c.twentyFour);
        EXPECT_TRUE(eco->userInitiated());
        EXPECT_FALSE(eco->thermalTrap());
    }
}

TEST_F(EcoModeTest, TheEcoClockWritesTheHourInTwelveOrTwentyFour) {
    struct Case {
        int hour, minute;
        bool twentyFour;
        const char* text;
    };
    for (auto c : {Case{14, 5, true, "14:05"}, Case{14, 5, false, "2:05"}, Case{0, 30, false, "12:30"},
                   Case{0, 30, true, "00:30"}, Case{12, 0, false, "12:00"}}) {
        EXPECT_EQ(WLXEcoModeViewController::formatTime(c.hour, c.minute, c.twentyFour), c.text);
    }
}

TEST_F(EcoModeTest, ThePowerDownWaitsUntilTheEcoClockIsOnTheDisplay) {
    app_->powerDownForCriticalBattery();
    // Nothing is committed yet: the eco-mode client answers on the main queue, the clock after it.
    EXPECT_EQ(app_->powerDownRequests(), 0);
    EXPECT_FALSE(app_->framebufferPreservesContents());
    drain();
    EXPECT_EQ(app_->powerDownRequests(), 0) << "the face is still fading in";
    advance(std::chrono::milliseconds(300));  // the face fades in before the power-down
    EXPECT_EQ(app_->powerDownRequests(), 1);
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(EcoModeTest, TheShellLayersCriticalBatteryGoesThroughTheEcoClockToTheLayersPowerDown) {
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    layer->powerDownForCriticalBattery();
    drain();
    advance(std::chrono::milliseconds(300));  // the face fades in before the power-down
    ASSERT_NE(app_->ecoModeClockWindow(), nullptr) << "the eco clock before the power-down";
    EXPECT_EQ(counter("com.quillon.power.ecoModeActivationCount.notUserInitiated"), 1);
    // The layer terminates the applications and shuts down 4 s later.
    auto& requests = scene::SystemService::sharedInstance().requests();
    const auto before = requests.size();
    advance(std::chrono::seconds(5));
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), scene::SystemService::Request::Shutdown);
}

TEST_F(EcoModeTest, EveryShutdownFirstHandsTheEcoClientTheCurrentState) {
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    for (bool reboot : {false, true}) layer->shellSystemServicePrepareForShutdown(reboot);
    ASSERT_NE(app_->ecoModeClient(), nullptr);
    EXPECT_EQ(app_->ecoModeClient()->powerDownPreparations(), 2);
    EXPECT_EQ(app_->ecoModeClient()->lastPowerDownState().orientation, 1);
}
#endif

}  // namespace
}  // namespace whirlex

// The shell layer's power components: screen-on assertions against the idle timer, the battery's
// usage-time bookkeeping and the HID handler's gate on buttons and interaction.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/device/Registry.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;
using plist::Value;

class PowerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        backlight_ = HDRSHLBacklight::sharedInstance();
        idle_ = HDRSHLUserIdleMonitor::sharedInstance();
        drain();
    }
    void TearDown() override {
        backlight_.reset();
        idle_.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<HDRSHLUserIdleMonitor> idle_;
};

TEST_F(PowerTest, AnAssertionHoldsTheScreenAgainstTheIdleTimerUntilItTimesOut) {
    bool timedOut = false;
    backlight_->takeScreenOnAssertionReason(5, true, 120, [&] { timedOut = true; });
    EXPECT_TRUE(backlight_->screenOn());
    advance(60s);
    EXPECT_TRUE(backlight_->screenOn()) << "the idle timer must not beat a held assertion";
    advance(61s);
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(backlight_->hasAssertionForReason(5));
    // The idle count starts again with the last assertion gone: the screen goes off after it.
    EXPECT_TRUE(backlight_->screenOn());
    advance(16s);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(PowerTest, TakingAReasonAgainReplacesItsTimeOut) {
    int timeouts = 0;
    backlight_->takeScreenOnAssertionReason(53, true, 10, [&] { ++timeouts; });
    advance(5s);
    backlight_->takeScreenOnAssertionReason(53, true, 20, [&] { ++timeouts; });
    advance(10s);  // past the first time-out
    EXPECT_TRUE(backlight_->hasAssertionForReason(53));
    EXPECT_EQ(timeouts, 0);
    advance(11s);
    EXPECT_FALSE(backlight_->hasAssertionForReason(53));
    EXPECT_EQ(timeouts, 1);
}

TEST_F(PowerTest, ReleasingCancelsTheTimeOutAndAnUnknownReasonOnlyLogs) {
    bool timedOut = false;
    backlight_->takeScreenOnAssertionReason(5, true, 3, [&] { timedOut = true; });
    backlight_->releaseAssertionReason(5);
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
    backlight_->releaseAssertionReason(77);
    advance(4s);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(logs().contains("HDRSHLBacklight releaseAssertionReason:77 does not exist"));
}

TEST_F(PowerTest, InteractionRestartsTheIdleTimer) {
    advance(8s);
    backlight_->tickleUserInteraction();
    advance(14s);
    EXPECT_TRUE(backlight_->screenOn());
    advance(2s);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(PowerTest, StealthModeKeepsTheScreenOff) {
    backlight_->setStealthMode(true);
    backlight_->onForReason(29);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(PowerTest, ObserversAreToldBeforeAndAfterAChange) {
    struct Recorder : HDRSHLBacklightObserver {
        std::vector<std::string> seen;
        void backlightWillBeOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) override {
            seen.push_back(fmt::format("will {} {}", on, reason));
        }
        void backlightDidTurnOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) override {
            seen.push_back(fmt::format("did {} {}", on, reason));
        }
    };
    auto r = std::make_shared<Recorder>();
    backlight_->addObserver(r);
    backlight_->offForReason(20);
    advance(1s);
    backlight_->onForReason(41);
    backlight_->onForReason(41);  // already on: nothing
    drain();
    EXPECT_EQ(r->seen, (std::vector<std::string>{"will false 20", "did false 20", "will true 41", "did true 41"}));
}

// ---- battery ------------------------------------------------------------------------------------

TEST_F(PowerTest, BatteryStatusDrivesTheUsageBookkeeping) {
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    HDRSHLWorkspace::setHavePartiallyCharged(false);
    battery->updateBatteryState(Value::dictionary(
        {{"ExternalConnected", true}, {"IsCharging", true}, {"CurrentCapacity", int64_t(40)}, {"MaxCapacity", int64_t(100)}}));
    EXPECT_TRUE(battery->isOnAC());
    EXPECT_FLOAT_EQ(battery->batteryCapacity(), 0.4f);
    EXPECT_TRUE(HDRSHLWorkspace::haveChargedPartially());
    // Full on the charger: the usage times start again, the partial charge is forgotten.
    battery->updateBatteryState(Value::dictionary(
        {{"ExternalConnected", true}, {"IsCharging", true}, {"CurrentCapacity", int64_t(95)}, {"MaxCapacity", int64_t(100)}}));
    EXPECT_FALSE(HDRSHLWorkspace::haveChargedPartially());
    EXPECT_EQ(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 0);
}

TEST_F(PowerTest, BatteryValuesOfTheWrongTypeCountAsMissingAndAStatusThatIsNoDictionaryIsDropped) {
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    battery->updateBatteryState(
        Value::dictionary({{"ExternalConnected", true}, {"CurrentCapacity", int64_t(50)}, {"MaxCapacity", int64_t(100)}}));
    battery->updateBatteryState(Value("not a dictionary"));
    EXPECT_TRUE(battery->isOnAC());
    EXPECT_FLOAT_EQ(battery->batteryCapacity(), 0.5f);
    battery->updateBatteryState(Value::dictionary({{"ExternalConnected", "no"}, {"CurrentCapacity", "full"}}));
    EXPECT_FALSE(battery->isOnAC());
    EXPECT_FALSE(battery->isBatteryCapacityKnown());
    battery->updateBatteryState(Value::dictionary({{"CurrentCapacity", int64_t(50)}, {"MaxCapacity", int64_t(0)}}));
    EXPECT_FALSE(battery->isBatteryCapacityKnown()) << "no maximum: not known, not full";
}

// The usage log's lines, each cut to its event code and charge.
std::vector<std::string> usageLogEvents() {
    std::vector<std::string> out;
    std::ifstream in(kestros::root::path("/var/mobile/Library/Logs/QuillonSupport/general.log"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
        if (fields.size() == 7) out.push_back(fields[1] + "@" + fields[4]);
    }
    return out;
}

TEST_F(PowerTest, TheBatteryModelFollowsThePowerSourceIntoTheUsageLog) {
    HDRSHLWorkspace::resetBatteryUsageTimes();
    HDRSHLWorkspace::startUsageTimesIfNecessary();
    advance(120s);
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    ASSERT_TRUE(battery->startWatchingPowerSource());
    // The first reading is where the power stands: no plug or unplug is logged.
    EXPECT_FALSE(battery->isOnAC());
    EXPECT_FLOAT_EQ(battery->batteryCapacity(), 0.82f);
    EXPECT_TRUE(usageLogEvents().empty());

    auto& registry = device::Registry::shared();
    auto source = registry.firstMatch(device::kPowerSourceClass);
    ASSERT_TRUE(source);
    registry.updateProperties(source, Value::dictionary({{"ExternalConnected", true}, {"IsCharging", true}}));
    drain();
    EXPECT_TRUE(battery->isOnAC());
    EXPECT_TRUE(HDRSHLWorkspace::haveChargedPartially());
    EXPECT_EQ(usageLogEvents(), (std::vector<std::string>{"2@82"}));
    // Messages of other kinds are not battery changes.
    registry.updateProperties(source, Value::dictionary({{"CurrentCapacity", 95}}), 0x1234);
    drain();
    EXPECT_FLOAT_EQ(battery->batteryCapacity(), 0.82f);
    // Charged above 89 % on the charger: the usage times start again.
    registry.updateProperties(source, Value::dictionary({{"CurrentCapacity", 95}}));
    drain();
    EXPECT_FALSE(HDRSHLWorkspace::haveChargedPartially());
    EXPECT_EQ(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 0);
    EXPECT_EQ(usageLogEvents(), (std::vector<std::string>{"2@82", "1@95"}));
    registry.updateProperties(source, Value::dictionary({{"ExternalConnected", false}, {"IsCharging", false}}));
    drain();
    EXPECT_FALSE(battery->isOnAC());
    EXPECT_EQ(usageLogEvents(), (std::vector<std::string>{"2@82", "1@95", "3@95"}));
    EXPECT_TRUE(battery->isWatchingPowerSource());
}

// ---- HID ----------------------------------------------------------------------------------------

TEST_F(PowerTest, IgnoringInteractionSwallowsTouchesUntilEveryBeginHasItsEnd) {
    auto hid = HDRSHLHIDHandler::sharedInstance();
    auto touch = Value::dictionary({{"EventType", "Touch"}});
    EXPECT_FALSE(hid->HandleHIDEvent(touch));
    hid->setIgnoringInteractionEvents(true);
    hid->setIgnoringInteractionEvents(true);
    hid->setIgnoringInteractionEvents(false);
    EXPECT_TRUE(hid->HandleHIDEvent(touch));
    hid->setIgnoringInteractionEvents(false);
    hid->setIgnoringInteractionEvents(false);  // unbalanced: logged, not below zero
    EXPECT_FALSE(hid->HandleHIDEvent(touch));
    hid->setIgnoringInteractionEvents(true);
    EXPECT_TRUE(hid->HandleHIDEvent(touch));
    // Events the shell does not know stay the platform's.
    EXPECT_FALSE(hid->HandleHIDEvent(Value::dictionary({{"EventType", "Accelerometer"}})));
    EXPECT_FALSE(hid->HandleHIDEvent(Value::dictionary({{"EventType", int64_t(3)}})));
}

TEST_F(PowerTest, InteractionEventsRestartTheIdleTimer) {
    auto hid = HDRSHLHIDHandler::sharedInstance();
    backlight_->onForReason(29);
    advance(9s);
    hid->HandleHIDEvent(Value::dictionary({{"EventType", "Touch"}}));
    advance(9s);
    EXPECT_TRUE(backlight_->screenOn());
}

}  // namespace

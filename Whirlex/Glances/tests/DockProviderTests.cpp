// Nightstand mode: docked from the charger and the orientation, the preferences and store demo
// mode that keep it off, the wake-gesture service's night-stand mode and its accessory
// configuration, the one alarm-alert unlock per docked period, and the dock status view.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Glances/WLXDockProvider.h"
#include "Whirlex/Glances/WLXDockStatusViewController.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Lock/WLXUILockManager.h"
#include "kestros/device/ExternalAccessory.h"
#include "kestros/device/Orientation.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

namespace device = kestros::device;
namespace wlx = kestros::wlx;
using kestros::plist::Value;

struct Lit : wlx::WLXPIBacklightProvider {
    bool on = true;
    bool backlightIsOn() const override { return on; }
    void turnBacklightOnForReason(uint32_t) override {}
};

class DockProviderTest : public kestros::testing::DeviceTest {
protected:
    // Both observers append to the same list, so a test can check the order of docks and undocks
    // as well as their number.
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBattery);
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        battery = HDRSHLBatteryStatus::sharedInstance();
        auto& c = kestros::notify::NotificationCenter::defaultCenter();
        tokens.push_back(c.addObserver(wlx::WLXPIDockDidDockNotification, nullptr, [this](const auto&) { notices.push_back("dock"); }));
        tokens.push_back(c.addObserver(wlx::WLXPIDockDidUndockNotification, nullptr, [this](const auto&) { notices.push_back("undock"); }));
    }
    void TearDown() override {
        // The observer lambdas capture this. They have to go before the fixture does, or a later
        // post would call into a destroyed object.
        for (auto& t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
        wlx::WLXPIBacklight::resetForTests();
        DeviceTest::TearDown();
    }
    // An empty optional is passed on as no value at all, which lets a case tell an unset key from
    // one explicitly set to false.
    static void setPref(const char* key, std::optional<bool> v) {
        kestros::prefs::setAppValue(key, v ? std::optional<Value>(Value(*v)) : std::nullopt, kWLXDockPreferencesDomain);
        kestros::prefs::appSynchronize(kWLXDockPreferencesDomain);
    }
    // Puts the device on the charger (or not), lying in the orientation, as the charging manager tells it.
    void place(const std::shared_ptr<WLXDockProvider>& dock, bool onAC, int64_t orientation) {
        // Power and device orientation are set before the provider is told, so that whichever
        // source it reads when it evaluates already agrees with the orientation in the call. The
        // drain then runs the work this queued.
        battery->setIsOnAC(onAC);
        device::setDeviceOrientation(device::DeviceOrientation(orientation));
        dock->onChargerWillAlertWithOrientation(orientation);
        drain();
    }
    // Creates the provider on first use after a reset and lets its queued start-up work finish.
    // Preferences meant to be there from the start must therefore be written before this call.
    std::shared_ptr<WLXDockProvider> start() {
        auto d = WLXDockProvider::sharedInstance();
        drain();
        return d;
    }
    // The alert lives on the stack and only its address is posted, so the pointer is good only
    // until post returns.
    static void presentAlert(const std::string& serviceName) {
        kestros::ui::WUISAlertViewController alert(serviceName, 0);
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXAlertPresentedNotification, &alert);
    }
    std::shared_ptr<HDRSHLBatteryStatus> battery;
    std::vector<std::string> notices;
    std::vector<kestros::notify::ObserverToken> tokens;
};

// Orientation 3 is the only one that docks here, and it needs power unless the off-power
// preference is explicitly true. Off power with orientation 3, an unset key and a false key both
// stay undocked, while true docks.
TEST_F(DockProviderTest, DockedOnlyOnPowerAndLyingInLandscapeLeft) {
    struct Case {
        bool onAC;
        std::optional<bool> allowOffAC;
        int64_t orientation;
        bool docked;
    } cases[] = {
        {true, std::nullopt, 3, true},  {true, std::nullopt, 1, false}, {true, std::nullopt, 4, false},
        {false, std::nullopt, 3, false}, {false, true, 3, true},         {false, false, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.onAC << " " << c.orientation);
        // Written before the reset, so the provider created for this case starts with the
        // preference in place.
        setPref(kWLXAllowNightstandOffACKey, c.allowOffAC);
        kestros::resetSingletonsForTests();
        // The member still points to the instance from before the reset. Without fetching it
        // again, place() would set the power state on a battery object the new provider doesn't
        // use.
        battery = HDRSHLBatteryStatus::sharedInstance();
        auto dock = start();
        place(dock, c.onAC, c.orientation);
        EXPECT_EQ(dock->isDocked(), c.docked);
        // The wake-gesture service has to follow the docked state in every row, both on and off.
        EXPECT_EQ(device::WakeGestureManager::sharedManager()->nightStandModeEnabled(), c.docked);
    }
}

TEST_F(DockProviderTest, EveryChangeIsPostedAndTheUndockEndsNightStandMode) {
    auto dock = start();
    place(dock, true, 3);
    // The same placement again is evaluated but changes nothing, so it must leave only a log line
    // and no second notification.
    place(dock, true, 3);
    EXPECT_TRUE(logs().contains("docked (YES) did not change, isOnAc = YES, orientation = 3"));
    place(dock, true, 1);
    // Three placements give two notices: the first docks, the second is a repeat and the third,
    // with orientation 1, undocks.
    EXPECT_EQ(notices, (std::vector<std::string>{"dock", "undock"}));
    EXPECT_TRUE(logs().contains("docked changed from NO to YES, isOnAc = YES, orientation = 3, sending WLXPIDockDidDockNotification"));
    EXPECT_TRUE(logs().contains("restarting backlight idle timer"));
    EXPECT_FALSE(device::WakeGestureManager::sharedManager()->nightStandModeEnabled());
    EXPECT_EQ(device::WakeGestureManager::sharedManager()->nightStandConfiguration(), 0);

    place(dock, true, 3);
    // Power is cut directly instead of through place(), so the provider isn't told yet and its
    // docked state stays as it was until offChargerWithHysteresis(true) makes it evaluate again.
    // Orientation is still 3, so the lost power alone causes the undock.
    battery->setIsOnAC(false);
    dock->offChargerWithHysteresis(false);
    EXPECT_TRUE(dock->isDocked()) << "without hysteresis nothing is re-evaluated";
    dock->offChargerWithHysteresis(true);
    EXPECT_FALSE(dock->isDocked());
}

TEST_F(DockProviderTest, DisabledNightstandOrStoreDemoNeverDocksAndLeavesTheChargingObservers) {
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        kestros::resetSingletonsForTests();
        battery = HDRSHLBatteryStatus::sharedInstance();
        // Each pass tests one cause by itself: the first sets the disabling preference with demo
        // mode off, the second clears the preference and turns demo mode on.
        setPref(kWLXDisableNightstandKey, demo ? std::nullopt : std::optional<bool>(true));
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(demo);
        auto dock = start();
        // This placement would dock if neither cause applied, so the result below comes from the
        // cause under test.
        place(dock, true, 3);
        EXPECT_FALSE(dock->isDocked());
        EXPECT_FALSE(WLXChargingManager::sharedInstance()->allowOrientationChanges());
        // Demo mode is switched off again so that the check after the loop starts with neither
        // cause in force.
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
    }
    setPref(kWLXDisableNightstandKey, std::nullopt);
    // A new provider is needed here, because the test looks at what a provider sets up with the
    // charging manager when it starts with nightstand allowed.
    kestros::resetSingletonsForTests();
    battery = HDRSHLBatteryStatus::sharedInstance();
    auto dock = start();
    EXPECT_TRUE(WLXChargingManager::sharedInstance()->allowOrientationChanges()) << "a charging observer that follows orientation";
}

// Docked and night-stand mode are separate states: the setting takes away the mode but not the
// docking. Turning it off again brings the mode back without a new placement.
TEST_F(DockProviderTest, TheTapToWakeSettingKeepsNightStandModeOffWhileDocked) {
    auto dock = start();
    place(dock, true, 3);
    ASSERT_TRUE(device::WakeGestureManager::sharedManager()->nightStandModeEnabled());
    setPref(kWLXDisableExternalTapToWakeKey, true);
    // The provider reloads its preferences on this notification, as the log line below shows, and
    // the drain lets the delivery happen before the checks.
    kestros::notify::notify_post(kWLXDisableExternalTapToWakeNotification);
    drain();
    EXPECT_TRUE(logs().contains("received com.quillon.Whirlex.WLXDisableExternalTapToWake, reloading preferences"));
    EXPECT_TRUE(dock->isDocked());
    EXPECT_FALSE(device::WakeGestureManager::sharedManager()->nightStandModeEnabled());
    setPref(kWLXDisableExternalTapToWakeKey, false);
    kestros::notify::notify_post(kWLXDisableExternalTapToWakeNotification);
    drain();
    EXPECT_TRUE(device::WakeGestureManager::sharedManager()->nightStandModeEnabled());
}

TEST_F(DockProviderTest, ARefusedNightStandChangeIsLoggedAndKeepsTheStoredMode) {
    auto dock = start();
    // Set after the provider has started and before docking, so the request refused is the one
    // that docking makes.
    device::WakeGestureManager::sharedManager()->setRefusesNightStandRequestsForTests(true);
    place(dock, true, 3);
    EXPECT_TRUE(dock->isDocked());
    // The stored mode records what the gesture manager accepted, not what was asked for. It stays
    // false here although the device is docked.
    EXPECT_FALSE(dock->kinetraNightStandMode());
    EXPECT_TRUE(logs().contains("could not set mode on gesture manager"));
    device::WakeGestureManager::sharedManager()->setRefusesNightStandRequestsForTests(false);
    // Once requests are accepted again, leaving orientation 3 and coming back gives a real docked
    // change that asks for the mode anew.
    place(dock, true, 1);
    place(dock, true, 3);
    EXPECT_TRUE(dock->kinetraNightStandMode()) << "the next evaluation tries again";
}

TEST_F(DockProviderTest, ADockAccessoryReappliesNightStandModeWithItsConfiguration) {
    auto dock = start();
    place(dock, true, 3);
    EXPECT_EQ(device::WakeGestureManager::sharedManager()->nightStandConfiguration(), 0);
    auto& accessories = device::ExternalAccessoryManager::shared();
    // The accessory arrives while the device is already docked, and no placement follows. The
    // configuration can reach 2 only because the connection itself makes the provider apply the
    // mode again.
    accessories.connectAccessory("Bedside stand", "dock");
    drain();
    EXPECT_EQ(dock->wakeGestureConfigurationForAttachedAccessory(), 2);
    EXPECT_EQ(device::WakeGestureManager::sharedManager()->nightStandConfiguration(), 2);
    EXPECT_TRUE(device::WakeGestureManager::sharedManager()->nightStandModeEnabled());
    EXPECT_TRUE(logs().contains("setting wakeGestureConfiguration to 2"));
    struct Case {
        const char* dockType;
        int configuration;
    } cases[] = {{"cable-a", 1}, {"cable-b", 1}, {"speaker", 0}};
    // These rows check only the mapping from dock type to configuration, with no docking. The
    // accessory is connected before the provider is created, so the answer must also cover one
    // that was already attached. An unlisted type such as "speaker" falls back to 0.
    for (const auto& c : cases) {
        kestros::resetSingletonsForTests();
        device::ExternalAccessoryManager::shared().connectAccessory("x", c.dockType);
        EXPECT_EQ(WLXDockProvider::sharedInstance()->wakeGestureConfigurationForAttachedAccessory(), c.configuration) << c.dockType;
    }
}

TEST_F(DockProviderTest, AnAlarmAlertWhileDockedUnlocksTheUIOncePerDockedPeriod) {
    auto lock = WLXUILockManager::sharedInstance();
    // A failed ASSERT inside this lambda leaves only the lambda, and the test body goes on with
    // the UI unlocked.
    auto lockUI = [&] {
        lock->lockUIWithOptions(Value::dictionary({{"WLXUILockOptionTurnOffScreen", Value(false)}}));
        drain();
        ASSERT_TRUE(lock->isUILocked());
    };
    auto dock = start();
    lockUI();
    presentAlert(kWLXAlarmAlertServiceName);
    drain();
    EXPECT_TRUE(lock->isUILocked()) << "not docked";
    place(dock, true, 3);
    ASSERT_TRUE(dock->hasAlertObserver());
    // Locked again after docking, so that the next checks start from a locked UI whatever the
    // placement did to it.
    lockUI();
    // An alert from another service must neither unlock nor use up the one unlock, which the alarm
    // after it still gets.
    presentAlert("com.example.other.alert");
    drain();
    EXPECT_TRUE(lock->isUILocked()) << "another alert";
    presentAlert(kWLXAlarmAlertServiceName);
    drain();
    EXPECT_FALSE(lock->isUILocked());
    EXPECT_EQ(lock->lastUnlockReason(), 52);
    // The limit of one unlock works by dropping the observer after the first alarm; the second
    // alarm below finds nobody listening.
    EXPECT_FALSE(dock->hasAlertObserver());
    lockUI();
    presentAlert(kWLXAlarmAlertServiceName);
    drain();
    EXPECT_TRUE(lock->isUILocked()) << "a second alarm in the same docked period unlocks nothing";
    place(dock, true, 1);
    place(dock, true, 3);
    EXPECT_TRUE(dock->hasAlertObserver()) << "a new docked period watches again";
    // Undocking removes an observer that no alarm has used, so a later alarm can't unlock an
    // undocked device.
    place(dock, true, 1);
    EXPECT_FALSE(dock->hasAlertObserver());
}

TEST_F(DockProviderTest, TheDockStatusShowsDoNotDisturbAndUnreadOnlyWhenTheIndicatorMayShow) {
    auto lit = std::make_shared<Lit>();
    wlx::WLXPIBacklight::setProvider(lit);
    auto dock = start();
    auto vc = std::static_pointer_cast<WLXDockStatusViewController>(dock->createDockStatusViewController());
    ASSERT_TRUE(vc);
    auto view = vc->view();
    // Centred horizontally at a fixed size: a screen 156 wide would put the 15-wide view at x =
    // 70.5.
    EXPECT_EQ(view->frame(), kestros::ui::Rect((kestros::ui::Screen::main().bounds().size.width - 15) / 2, 3, 15, 14));
    EXPECT_EQ(vc->numberOfStatesForStatusView(), 2);
    // Valid indexes are 0 and 1; one past the end gives null.
    EXPECT_EQ(vc->stateByIndex(2), nullptr);
    // The first of the pair is the unread indicator and the second is Do Not Disturb. The status
    // passed in has them the other way round, so {false, true} means unread only and shows as
    // (true, false).
    auto shown = [&] { return std::make_pair(!vc->indicatorViews()[0]->isHidden(), !vc->indicatorViews()[1]->isHidden()); };
    EXPECT_EQ(shown(), std::make_pair(false, false));
    vc->statusAggregatorDidUpdateStatus({true, true});
    EXPECT_EQ(shown(), std::make_pair(true, true));
    // No new status is sent here: the setting change alone has to hide the indicator, and turning
    // it back on has to restore it from the status already known.
    PKCStatusBarSettings::setCanDisplayNotificationsIndicator(false);
    drain();
    EXPECT_EQ(shown(), std::make_pair(false, true)) << "the unread indicator goes with the setting";
    vc->statusAggregatorDidUpdateStatus({true, true});
    EXPECT_EQ(shown(), std::make_pair(false, true)) << "never while the setting is off, even with unread notifications";
    PKCStatusBarSettings::setCanDisplayNotificationsIndicator(true);
    drain();
    EXPECT_EQ(shown(), std::make_pair(true, true));
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(shown(), std::make_pair(false, false)) << "prepared to animate in at the next turn-on";
    lit->on = false;
    // This update arrives in the dark. It must be remembered but not shown, and it becomes visible
    // only at the next turn-on.
    vc->statusAggregatorDidUpdateStatus({false, true});
    EXPECT_EQ(shown(), std::make_pair(false, false)) << "nothing animates while the screen stays dark";
    // The provider's answer changes before the notification goes out, so a handler that asks
    // whether the light is on gets yes.
    lit->on = true;
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOn);
    EXPECT_EQ(shown(), std::make_pair(true, false));
    EXPECT_TRUE(vc->lastShowWasAnimated());
}

}  // namespace
}  // namespace whirlex

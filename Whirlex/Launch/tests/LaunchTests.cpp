// The launch: the fixed singleton order, the defaults, the finished-start-up state, the logo
// going at the end of the launch without setup, plug-in loading and the language watch.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/Notifications/WLXTransactionAuditHistory.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/wlx/WLXSRawButtonEventListener.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Testing/WLXTestDataProvider.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"
#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Registry.h"
#include "kestros/mach/Port.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/scene/SystemService.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "Whirlex/Glances/WLXUICompanionLinkStatusViewController.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSConstants.h"
#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

// Brings the shell up on a simulated device and checks what the launch leaves behind: singletons,
// backlight holds, windows, ports, logs and metrics, then setup, language changes and the named
// tests. Most tests write preferences or device answers first, call launch(), move time with
// advance() or the queue with drain(), and read the shared instances. The order matters, because
// much of this state is read during the launch. Shared state outlives a single launch, so tests
// that launch twice reset the application, the Mach state and the singletons in between, and tests
// that replace a shared hook put it back.
class LaunchTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The application goes first, so that it is no longer there when the Mach state it used is
        // reset.
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Whirlex> launch() {
        // The hooks run around no real server here, but their order is kept. The closing drain()
        // means that work put on the main queue during the launch is done on return; a test that
        // needs the state before that has to write these steps out itself.
        Whirlex::preScenardInitializationHook();
        Whirlex::postScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
        return app_;
    }
    // Gives v.size() for a name that is not in the list, so a missing name compares as later than
    // all those present.
    static size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
        return size_t(std::find(v.begin(), v.end(), s) - v.begin());
    }
    std::shared_ptr<Whirlex> app_;
};

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(LaunchTest, TheWorkspacesFirstTransactionWaitsForTheFirstDisplayCommit) {
    launch();
    // The queue keeps the names of executed events in the order they ran, which lets the order be
    // checked after the launch is over.
    auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    // rfind() with position 0 tests for a prefix; the rest of the name is left open.
    auto first = std::find_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.rfind("Wait for CATransactionCommit-", 0) == 0; });
    ASSERT_NE(first, names.end());
    for (auto it = names.begin(); it != first; ++it)
        EXPECT_EQ(it->find("NavigationTransaction"), std::string::npos) << *it << " ran before the first commit";
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    // Either no current transaction or a finished one shows that the wait is over, so both are
    // accepted.
    EXPECT_TRUE(!ws->currentTransaction() || ws->currentTransaction()->isComplete()) << "the commit came and went";
}
#endif

TEST_F(LaunchTest, TheCompanionLinkIndicatorIsUpFromTheStartWhenItsPreferenceIsOn) {
    // Set before the launch, because the indicator is expected from the start and nothing later in
    // this test would bring it up.
    ASSERT_TRUE(prefs::setAppValue(kWLXShowCompanionLinkStatusKey, prefs::Value(true), "com.quillon.Whirlex").ok());
    launch();
    auto shown = WLXUICompanionLinkStatusViewController::shownIndicator();
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->window()->isHidden());
}

// Primes the singletons without the hooks or the rest of the launch, so the list holds what
// priming itself creates, directly or through another component's start. The comparison is exact:
// a component that is added, dropped or created earlier by a new dependency fails the test, and
// the expected list must then change with it.
TEST_F(LaunchTest, SingletonsComeUpInTheirFixedOrder) {
    app_ = Whirlex::create();
    app_->primeSingletons();
    auto created = WLXCreatedComponents();
    std::vector<std::string> expected = {"HDRSHLPlatform"};
    // The shell layer is asked for at run time, while the power components depend on the build.
    // The expected list follows both, so one test serves each combination.
    if (WLXShellLayerBridge::available())
        for (auto n : {"HDRSHLApplicationsManager", "HDRSHLMainWorkspace",
#if WHIRLEX_HAS_POWER
                       "HDRSHLUserIdleMonitor", "HDRSHLBacklight", "HDRSHLBatteryStatus",
#endif
                       "HDRSHLSceneManager"})
            expected.push_back(n);
    expected.push_back("HDRSHLBackedUpDataStoreManager");
    for (auto n : {"WLXUIUsageMeteringManager", "WLXBacklightServicesServer", "WLXUIHIDHandler",
        "WLXUIActivateApplicationViewManager", "WLXUIVesmoPowerControl", "WLXUIVoltrec", "WLXUILockManager",
        // The UI lock manager asks the device lock whether the lock screen is needed at start.
        "WLXDeviceLockManager", "WLXPasscodeComplianceManager",
        "WLXVeloraContextManager", "WLXVeloraTaskServiceHandler", "WLXAlertManager", "WLXAlertSuppressionServer",
        // The alert manager registers its window with the clock face's window nodes and its
        // window's navigation log.
        "WLXClockManager", "PKCClockViewController", "WLXNavigationLogManager",
        // Applications hold the system gestures off through it.
        "WLXAccessibilityAssertionServer"})
        expected.push_back(n);
    if (WLXShellLayerBridge::available()) expected.push_back("WLXApplicationLaunchSuppressionServer");
    for (auto n : {"WLXAlertSoundPolicyManager", "WLXBatteryAlertProvider", "WLXShutdownAlertProvider",
        "WLXGlanceAlertProvider", "WLXBulletinManager", "WLXBulletinAlertProvider",
        "WLXUserNotificationAlertProvider", "WLXGenericAlertProvider", "WLXChargingAlertProvider",
        "WLXDNDController", "WLXBulletinSystemStateAdapter", "WLXClockFaceStatusAggregator",
        // The face status reads the workout and hears the companion connection from its start.
        "WLXWorkoutActiveManager", "WLXConnectionStatusManager", "WLXWakeGestureManager", "WLXWakeGestureMonitor", "WLXUIBacklightRemote", "WLXVeloraServicesHandler",
        "WLXViewOnWakeManager", "WLXUIWhirlexApplicationStore", "WLXEcoShutdownServicesServer",
        "WLXUIPasscodePromptServer", "WLXUIOverlayHack", "WLXUIUnpairingUI", "WLXBacklightLogManager",
        "WLXDiskSpaceMonitor", "WLXButtonTapAssertionService", "WLXEcoModeConfirmationAlertManager",
        "WLXUnblankingSynchronizationService", "WLXModalAppService", "WLXClockNotificationBackup", "WLXDockProvider",
        // The dock provider watches the charger through the charging manager.
        "WLXChargingManager", "WLXSoftWakeScheduler"})
        expected.push_back(n);
    EXPECT_EQ(created, expected);
    // Plug-ins reach the HID handler for raw button events through the client library's bridge.
    EXPECT_NE(kestros::wlx::WLXSRawButtonEventListenerBridge::shared().service(), nullptr);
    // Buttons stay off until the deferred work; the display is held on by reason 5 for 120 s
    // (and by the backlight's own start-up hold of 5 s).
    EXPECT_FALSE(WLXUIHIDHandler::sharedInstance()->isEnabled());
    EXPECT_EQ(WLXShellBacklight::heldAssertions(), (std::map<int64_t, double>{{5, 120}, {43, 5}}));
    // With no demo program set this server is left out;
    // StoreDemoProgramAddsTheNotificationCentreServer covers the case where it is made.
    EXPECT_FALSE(WLXNotificationCenterServiceServer::exists());
    EXPECT_TRUE(WLXModalAppService::sharedInstance()->isStarted());
}

TEST_F(LaunchTest, ShellLayerComponentsRunTheirRegisteredCreatorsInOrder) {
    std::vector<std::string> ran;
    // Registered in a different order from the one expected, with the scene manager first, to show
    // that the order comes from HDRSHLSystem and not from registration.
    for (auto name : {"HDRSHLSceneManager", "HDRSHLApplicationsManager", "HDRSHLMainWorkspace"})
        HDRSHLSystem::setSingletonCreator(name, [&ran, name] { ran.push_back(name); });
    HDRSHLSystem::primeSingletons();
    EXPECT_EQ(ran, (std::vector<std::string>{"HDRSHLApplicationsManager", "HDRSHLMainWorkspace", "HDRSHLSceneManager"}));
    // The creators write to the local vector through a reference, and the registry outlives this
    // test. They are removed before the vector goes away.
    for (auto name : {"HDRSHLSceneManager", "HDRSHLApplicationsManager", "HDRSHLMainWorkspace"})
        HDRSHLSystem::setSingletonCreator(name, nullptr);
}

TEST_F(LaunchTest, StoreDemoProgramAddsTheNotificationCentreServer) {
    // Written before create(), since the new application already answers 5 before anything is
    // primed.
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(5, "FProgramNumber");
    app_ = Whirlex::create();
    EXPECT_EQ(app_->programNumber(), 5);
    app_->primeSingletons();
    EXPECT_TRUE(WLXNotificationCenterServiceServer::exists());
}

TEST_F(LaunchTest, AlertProvidersRegisterOnceInOrder) {
    app_ = Whirlex::create();
    app_->primeSingletons();
    auto names = WLXAlertManager::sharedInstance()->providerNames();
    // Counting finds a provider registered twice, which the order checks below would not notice,
    // as they look at the first match.
    EXPECT_EQ(std::count(names.begin(), names.end(), "WLXSampleAlertProvider"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "WLXGlanceAlertProvider"), 1);
    // The three checks form one chain: shutdown, sample, glance, bulletin.
    EXPECT_LT(indexOf(names, "WLXShutdownAlertProvider"), indexOf(names, "WLXSampleAlertProvider"));
    EXPECT_LT(indexOf(names, "WLXSampleAlertProvider"), indexOf(names, "WLXGlanceAlertProvider"));
    EXPECT_LT(indexOf(names, "WLXGlanceAlertProvider"), indexOf(names, "WLXBulletinAlertProvider"));
}

TEST_F(LaunchTest, DefaultsDependOnTheInstall) {
    struct Case {
        bool internal;
        size_t loggingKeys;
    };
    // An ordinary install gets one key ending in "Logging" and an internal one gets 15. As
    // WLXSeriousErrorLogging is checked in both passes, it must be the single key of the ordinary
    // install.
    for (auto c : {Case{false, 1}, Case{true, 15}}) {
        SCOPED_TRACE(c.internal);
        // The answer has to be in place before the launch, which writes the defaults according to
        // it.
        device::setAnswerForTests("quillon-internal-install", plist::Value(c.internal));
        launch();
        auto all = prefs::UserDefaults(wlx::kWLXSPreferencesDomain).dictionaryRepresentation();
        size_t logging = 0;
        for (auto& [k, v] : all.entries())
            if (k.ends_with("Logging")) ++logging;
        EXPECT_EQ(logging, c.loggingKeys);
        EXPECT_TRUE(all.getBool("kAllowSleepSetting").value_or(false));
        EXPECT_EQ(all.getInt("WLXSeriousErrorLogging"), 3);
        // The second pass has to launch from nothing. Without these resets it would meet the
        // singletons made under the first pass's install answer.
        app_.reset();
        mach::resetForTests();
        resetSingletonsForTests();
    }
}

TEST_F(LaunchTest, LaunchEndsWithTheShellUpAndTheLogoGone) {
    launch();
    // Finished start-up is announced as state 1.
    int token = -1;
    // The token is taken after the launch, so this reads the state kept with the notification and
    // does not depend on catching the post itself.
    ASSERT_EQ(notify::notify_register_check(wlx::kWLXSFinishedStartupNotification, &token), notify::NOTIFY_STATUS_OK);
    uint64_t state = 0;
    notify::notify_get_state(token, &state);
    EXPECT_EQ(state, 1u);
    // No setup: the deferred work ran inside the launch and the logo is gone.
    EXPECT_TRUE(app_->launchCompleted());
    EXPECT_EQ(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    EXPECT_TRUE(WLXUIHIDHandler::sharedInstance()->isEnabled());
    // Only the backlight's own start-up hold is left.
    EXPECT_EQ(WLXShellBacklight::heldAssertions(), (std::map<int64_t, double>{{43, 5}}));
    // The start time reads 0 once the launch is over; what was measured is found in the
    // distributions that follow.
    EXPECT_EQ(app_->launchTime(), 0);
    auto d = metrics::recorder().distributions();
    EXPECT_TRUE(d.contains("com.quillon.Whirlex.launch.logoHidden"));
    EXPECT_TRUE(d.contains("com.quillon.Whirlex.launch.total"));
    EXPECT_TRUE(d.contains("com.quillon.Whirlex.launch.applicationDidFinishLaunching"));
    // The main window is the key window below normal windows.
    ASSERT_NE(app_->mainWindow(), nullptr);
    EXPECT_TRUE(app_->mainWindow()->isKeyWindow());
    // Level -1 keeps it under windows at the normal level, although it is the key window.
    EXPECT_EQ(app_->mainWindow()->level(), -1);
    // Navigation logs the main window and knows the setup application and that it is not running.
    auto log = WLXNavigationLogManager::sharedInstance()->navigationLogForWindow(app_->mainWindow());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->window(), app_->mainWindow());
    // The bundle identifier is recognised whether or not setup has to run, so this holds while the
    // next check is false.
    EXPECT_TRUE(WLXNavigationHandler::isSetupApplication(kWLXSetupAssistantBundleIdentifier));
    EXPECT_FALSE(WLXNavigationHandler::isSetupRunningOrShouldBeRunning());
    // The Wi-Fi manager is set up for the watch.
    EXPECT_EQ(net::WiFiManagerClient::property("LPASEnabled"), plist::Value(false));
    EXPECT_EQ(net::WiFiManagerClient::property("WakeMode"), plist::Value(int64_t(2)));
    EXPECT_EQ(net::WiFiManagerClient::property("DisassociationInterval"), plist::Value::real(10.0));
    // The ports answer.
    EXPECT_NE(app_->machServer()->portNamed(wlx::kWLXSServicesPortName), 0u);
    EXPECT_NE(app_->machServer()->portNamed(wlx::kWLXSIconGenerationPortName), 0u);
}

TEST_F(LaunchTest, TheOnWristStatusIsUpAfterTheLaunchWithItsHourlyEntryScheduled) {
    // Checked before the launch as well, so that its existence afterwards can be put down to the
    // launch.
    EXPECT_FALSE(WLXUIOnWristStatusViewController::exists());
    launch();
    ASSERT_TRUE(WLXUIOnWristStatusViewController::exists());
    auto timer = WLXUIOnWristStatusViewController::sharedInstance()->loggingTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isScheduled());
    EXPECT_EQ(timer->serviceIdentifier(), "com.quillon.Whirlex.logOnWristDurationTimer");
    // The leeway of 1800 s is half of the one-hour interval.
    EXPECT_EQ(timer->leeway(), 1800);
    // Whatever changed meanwhile, the hour is booked in full once the timer has fired.
    advance(std::chrono::hours(1));
    EXPECT_EQ(metrics::recorder().counters()["com.quillon.Whirlex.powerOnSeconds"], 3600);
    EXPECT_TRUE(WLXUIOnWristStatusViewController::sharedInstance()->loggingTimer()->isScheduled()) << "and set again";
}

TEST_F(LaunchTest, AnApplicationIsStickyWhileTheViewOnWakeManagerHoldsAViewOfIt) {
    launch();
    auto info = std::make_shared<kestros::scene::ApplicationInfo>();
    info->bundleIdentifier = "com.example.sticky";
    auto record = HDRSHLApplication::create(info);
    EXPECT_FALSE(record->isSticky());
    auto manager = WLXViewOnWakeManager::sharedInstance();
    // Entries are kept per application and view, and a value of 0 takes one away. With first at 10
    // and second at 20 the application is sticky; setting first to 0 leaves second, so it still
    // is; setting second to 0 leaves none, and it is not.
    manager->setStickyEntry("com.example.sticky", "first", 10);
    manager->setStickyEntry("com.example.sticky", "second", 20);
    EXPECT_TRUE(record->isSticky());
    manager->setStickyEntry("com.example.sticky", "first", 0);
    EXPECT_TRUE(record->isSticky()) << "one view is still held";
    manager->setStickyEntry("com.example.sticky", "second", 0);
    EXPECT_FALSE(record->isSticky());
}

TEST_F(LaunchTest, TheLaunchedShellFollowsThePowerSourceIntoTheUsageLog) {
    launch();
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    ASSERT_TRUE(battery);
    // The changes below are made in the device registry, not on the battery object, so they arrive
    // only if the launch started this watch.
    EXPECT_TRUE(battery->isWatchingPowerSource());
    std::vector<int64_t> states;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(kWLXBatteryStateDidChangeNotification, nullptr, [&](auto& n) {
        states.push_back(n.userInfo.getInt("state").value_or(0));
    });
    auto& registry = device::Registry::shared();
    auto source = registry.firstMatch(device::kPowerSourceClass);
    ASSERT_TRUE(source);
    // Each registry update is drained by itself, so that plugging in and unplugging are seen as
    // two separate changes.
    registry.updateProperties(source, plist::Value::dictionary({{"ExternalConnected", true}, {"IsCharging", true}}));
    drain();
    EXPECT_TRUE(battery->isOnAC());
    registry.updateProperties(source, plist::Value::dictionary({{"ExternalConnected", false}, {"IsCharging", false}}));
    drain();
    // Plugging in gives state 2 and unplugging gives 1, once each and in that order.
    EXPECT_EQ(states, (std::vector<int64_t>{2, 1}));
    // Unplugging is always noted in the usage log.
    std::ifstream in(root::path("/var/mobile/Library/Logs/QuillonSupport/general.log"));
    // Reads the whole file into one string, which also lets a failing check print the log.
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find(",3,"), std::string::npos) << log;
    // The observer writes to a local vector, so it must not outlive this test.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The counterpart of LaunchEndsWithTheShellUpAndTheLogoGone: with setup needed, the deferred work
// is held back, so the buttons stay off, the logo stays and the launch does not count as
// completed.
TEST_F(LaunchTest, SetupKeepsTheLogoUp) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    EXPECT_FALSE(app_->launchCompleted());
    ASSERT_NE(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    EXPECT_EQ(WLXUILogoManager::sharedInstance()->logoWindow()->level(), kWLXLogoWindowLevelAboveNormal);
    EXPECT_FALSE(WLXUIHIDHandler::sharedInstance()->isEnabled());
    EXPECT_TRUE(WLXNavigationHandler::isSetupRunningOrShouldBeRunning());
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(LaunchTest, SetupRunsAsAModalAppAndIsTriedAgainAfterAFailure) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    auto first = app_->setupManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bundleID, kWLXSetupAssistantBundleIdentifier);
    // No setup assistant is installed: its launch is given up and tried again with a new manager,
    // the logo up all the while.
    advance(std::chrono::seconds(31));
    EXPECT_EQ(app_->setupRetries(), 1);
    ASSERT_NE(app_->setupManager(), nullptr);
    EXPECT_NE(app_->setupManager(), first);
    EXPECT_NE(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    EXPECT_FALSE(app_->launchCompleted());
    // The wearer finished setup and the assistant exits: the normal shell comes up.
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(false, "SetupNeedsToRun");
    notify::NotificationCenter::defaultCenter().post(
        kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
        plist::Value::dictionary({{kHDRSHLWorkspaceApplicationToKey, plist::Value(kWLXSetupAssistantBundleIdentifier)}}));
    drain();
    EXPECT_TRUE(app_->launchCompleted());
    EXPECT_EQ(app_->setupManager(), nullptr);
    EXPECT_EQ(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    // Nothing is left, unlike after a plain launch, because the 31 s advanced above have also used
    // up the backlight's own 5 s hold.
    EXPECT_TRUE(WLXShellBacklight::heldAssertions().empty());
}

TEST_F(LaunchTest, SetupComingUpEndsTheStartUpScreenTurnsButtonsOnAndPreparesTheClockTransition) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    // Tells the launch that the shell was restarted for setup's language change. This is what adds
    // the third hold, 180 s under reason 53, to the usual two.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "HDRSHLLanguageRestartForSetup");
    launch();
    EXPECT_TRUE(app_->guidelLaunchBacklightAssertionTaken());
    EXPECT_EQ(WLXShellBacklight::heldAssertions(), (std::map<int64_t, double>{{5, 120}, {43, 5}, {53, 180}}));
    auto manager = app_->setupManager();
    ASSERT_NE(manager, nullptr);
    // The blocks are called by hand, in the order of a first activation, since no assistant really
    // comes up here.
    manager->firstActivatedBlock();
    manager->activatedBlock();
    EXPECT_TRUE(WLXUIHIDHandler::sharedInstance()->isEnabled());
    EXPECT_EQ(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    // Activation releases the 120 s hold under reason 5 at once. The other two are untouched, as
    // no time has passed.
    EXPECT_EQ(WLXShellBacklight::heldAssertions(), (std::map<int64_t, double>{{43, 5}, {53, 180}}))
        << "the start-up screen ends; the language-restart hold stays 5 s more";
    EXPECT_EQ(WLXGuidelToClockTransaction::prewarmedBlur(), nullptr);
    // The same 5 s end both remaining holds: the backlight's start-up hold runs out, and the hold
    // under reason 53 is let go long before its 180 s. The blur for the clock transition is ready
    // by then as well, where it was still null just before.
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(WLXShellBacklight::heldAssertions().empty());
    EXPECT_FALSE(app_->guidelLaunchBacklightAssertionTaken());
    EXPECT_NE(WLXGuidelToClockTransaction::prewarmedBlur(), nullptr);
    EXPECT_FALSE(app_->launchCompleted()) << "the normal shell waits for setup to exit";
}

TEST_F(LaunchTest, ASetupAssistantThatCannotStartIsTriedAgainEachSecondWithTheLogoUp) {
    // Installed, but its program is missing: every launch fails at once.
    auto bundle = root::path("/Applications/PeltoGuidel.app");
    // The Info.plist makes the bundle count as installed, while the executable it names is never
    // written. That is what separates this from a missing assistant, which is given up after a
    // wait.
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>com.quillon.PeltoGuidel</string>"
                                            "<key>CFBundleExecutable</key><string>PeltoGuidel</string></dict></plist>";
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    EXPECT_EQ(app_->setupRetries(), 1) << "the failure is reported at once, not after the give-up time";
    EXPECT_EQ(app_->setupManager(), nullptr) << "the failed manager is dropped; the next attempt makes its own";
    // Each round stops 1 ms short of the second and then completes it. For retry 2 the count is
    // still 1 after 999 ms and becomes 2 at 1000 ms, so attempts neither bunch up nor come early.
    for (int retry = 2; retry <= 4; ++retry) {
        advance(std::chrono::milliseconds(999));
        EXPECT_EQ(app_->setupRetries(), retry - 1) << "the main run loop gets a second between attempts";
        advance(std::chrono::milliseconds(1));
        EXPECT_EQ(app_->setupRetries(), retry);
        // Checked in each round, because a failed attempt must not take the logo down between
        // retries.
        EXPECT_NE(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    }
    EXPECT_FALSE(app_->launchCompleted());
    EXPECT_TRUE(logs().contains("com.quillon.PeltoGuidel failed to launch; trying again"));
}

TEST_F(LaunchTest, AnUnfinishedSetupExitShowsTheLogoAndWaitsForTheWorkspace) {
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    launch();
    // The preference is still true when the exit is announced, so setup counts as unfinished: the
    // launch stays incomplete and a setup manager is still there.
    notify::NotificationCenter::defaultCenter().post(
        kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
        plist::Value::dictionary({{kHDRSHLWorkspaceApplicationToKey, plist::Value(kWLXSetupAssistantBundleIdentifier)}}));
    drain();
    EXPECT_FALSE(app_->launchCompleted());
    EXPECT_NE(app_->setupManager(), nullptr);
    EXPECT_NE(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    EXPECT_TRUE(app_->isSetupRunningOrShouldBeRunning());
}

TEST_F(LaunchTest, TheLanguageChangeShowsItsAlertAndGoesOnOnceTheAlertIsOnScreen) {
    bundle::setPreferredLanguages({"fr"});
    // The language is set both for the bundle code and in the preferences of any application, so
    // that lookups through either one agree on "fr".
    prefs::setAppValue("QuillonLanguages", plist::Value::array({plist::Value("fr")}), prefs::kAnyApplication);
    launch();
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    auto alerts = WLXAlertManager::sharedInstance();

    // The setup assistant restarting for its own language shows its own screen.
    int relaunches = 0;
    // With true the action runs inside the call: the count is 1 before any drain() and no alert is
    // made.
    layer->showLanguageChangingUI(true, [&] { ++relaunches; });
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(alerts->activeAlerts().empty());

    // With false the alert comes first and the action waits, so the count stays at 1 here.
    layer->showLanguageChangingUI(false, [&] { ++relaunches; });
    ASSERT_EQ(alerts->activeAlerts().size(), 1u);
    EXPECT_EQ(relaunches, 1) << "the relaunch waits for the alert to be on screen";
    auto shown = alerts->activeAlerts().back();
    EXPECT_EQ(shown.serviceName, "com.quillon.whirlex.languagechangealert");
    EXPECT_TRUE(shown.animated);
    // A second lets the alert finish sliding in. Being on screen is what releases the action, and
    // the count goes from 1 to 2.
    advance(std::chrono::seconds(1));  // the alert slides in
    EXPECT_EQ(shown.item->title(), "");
    EXPECT_EQ(shown.item->messageLanguage(), "fr") << "the message is in the new language";
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(WLXShellBacklight::heldAssertions().count(47), 1u) << "the screen stays on while it shows";
    drain();
    EXPECT_EQ(relaunches, 2) << "once";
    // This fixture's TearDown() does not clear the languages, so the test does it itself.
    bundle::setPreferredLanguages({});
}

TEST_F(LaunchTest, TheFinishedLaunchLeavesTheAfterCommitTransactionCurrent) {
    // The launch steps are written out because launch() ends with a drain(), and by then the
    // transaction looked for here would already have run.
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    auto first = HDRSHLMainWorkspace::sharedInstance()->currentTransaction();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->className(), "WLXAfterCATransactionCommitTransaction");
    // Lets the queued work finish while the application still exists, before TearDown() drops it.
    drain();
}

TEST_F(LaunchTest, TheSetupAssistantsLanguageResetMarksTheComingRelaunchAsItsOwn) {
    launch();
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->relaunchingForSetupLanguageChange());
    // Posted on the test's own thread. LaunchEntryTests.cpp covers the same notice coming from
    // another one.
    ASSERT_TRUE(notify::SystemCenter::shared().post(kWLXSetupPreparingForLanguageResetNotification));
    drain();
    // Asking consumes the mark: the first answer is true and the second false. Code that needs the
    // answer twice has to keep it.
    EXPECT_TRUE(layer->relaunchingForSetupLanguageChange());
    EXPECT_FALSE(layer->relaunchingForSetupLanguageChange()) << "answered once, then cleared";
}

TEST_F(LaunchTest, AChangedLanguageRelaunchesThroughTheShellLayer) {
    bundle::setPreferredLanguages({"en"});
    launch();
    // Noted while "en" is set, so that "de" below counts as a change.
    Whirlex::noteLaunchLanguage();
    bundle::setPreferredLanguages({"de"});
    // This test sets no relaunch action of its own, so the change takes the layer's path: restart
    // keys, then the alert, then the request to the system service.
    Whirlex::relaunchIfPreferredLanguageChanged(false);
    advance(std::chrono::seconds(1));  // the alert slides in
    // The layer writes its restart keys and shows the changing-language alert first.
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    EXPECT_TRUE(d.boolForKey("HDRSHLLanguageRestart"));
    ASSERT_EQ(WLXAlertManager::sharedInstance()->activeAlerts().size(), 1u);
    EXPECT_EQ(WLXAlertManager::sharedInstance()->activeAlerts().back().serviceName,
              "com.quillon.whirlex.languagechangealert");
    auto& requests = scene::SystemService::sharedInstance().requests();
    ASSERT_FALSE(requests.empty());
    // The last request is looked at, since earlier entries do not matter for what the language
    // change asked for.
    EXPECT_EQ(requests.back(), scene::SystemService::Request::Relaunch);
    bundle::setPreferredLanguages({});
}

TEST_F(LaunchTest, TheShellLayerHearsTheShellsLockAndNightstandAnswers) {
    launch();
    auto layer = HDRSHLCurrentUIDelegate();
    ASSERT_NE(layer, nullptr);
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    EXPECT_TRUE(layer->isPasscodeLocked());
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    EXPECT_FALSE(layer->isPasscodeLocked());
    // Off the charger the device's orientation matters only with the nightstand allowed there.
    struct Dock : wlx::WLXPIDockProvider {
        bool allow = false;
        bool allowNightstandOffAC() const override { return allow; }
    };
    auto dock = std::make_shared<Dock>();
    wlx::WLXPIDock::setProvider(dock);
    EXPECT_FALSE(layer->systemAppWantsOrientationEvents());
    dock->allow = true;
    EXPECT_TRUE(layer->systemAppWantsOrientationEvents());
    // The provider is shared state, so it is put back before the remaining checks and later tests.
    wlx::WLXPIDock::resetForTests();
    EXPECT_FALSE(layer->createDownscaledSnapshots());
    // Connected to power: the shell's own sound, unless the charging alert gives the feedback.
    std::vector<int64_t> sounds;
    auto& services = HDRSHLShellServices::shared();
    // The services object is shared, so the real function is kept here and restored after the two
    // calls.
    auto play = services.playSystemSound;
    services.playSystemSound = [&](int64_t id) { sounds.push_back(id); };
    // With the charging alert not listening, the layer plays sound 1446. With it listening, the
    // second call plays nothing, so two calls leave one entry.
    WLXChargingAlertProvider::sharedInstance()->setListeningForBatteryChanges(false);
    layer->indicateConnectedToPower();
    WLXChargingAlertProvider::sharedInstance()->setListeningForBatteryChanges(true);
    layer->indicateConnectedToPower();
    services.playSystemSound = play;
    EXPECT_EQ(sounds, std::vector<int64_t>{1446});
}

TEST_F(LaunchTest, TheTransactionAuditFlagIsReadAtLaunchAndAgainOnUSR1) {
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    d.setBool(true, "WLXTransactionAuditHistoryEnabled");
    launch();
    EXPECT_TRUE(HDRSHLTransaction::auditHistoryEnabled());
    EXPECT_TRUE(WLXBuildTransactionAuditHistory);
    // Changing the preference has no effect by itself in this test; the new value is taken up when
    // the signal arrives.
    d.setBool(false, "WLXTransactionAuditHistoryEnabled");
    int usr1 = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        "WLXUSR1SignalNotification", nullptr, [&](const notify::Notification&) { ++usr1; });
    // raise() sends the signal to this very process. It depends on the launch having installed a
    // handler, because the default action of SIGUSR1 is to end the process. The notification and
    // the new flag values are looked at after drain().
    raise(SIGUSR1);
    drain();
    EXPECT_EQ(usr1, 1);
    EXPECT_FALSE(HDRSHLTransaction::auditHistoryEnabled());
    EXPECT_FALSE(WLXBuildTransactionAuditHistory);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(LaunchTest, NavigationDuringSetupRunsOnlyWhatSetupAllowsAndEverythingAfterIt) {
    // An installed application the workspace will not launch while setup runs.
    auto bundle = root::path("/Applications/com.example.weather.app");
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>com.example.weather</string>"
                                            "<key>CFBundleExecutable</key><string>Weather</string></dict></plist>";
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(true, "SetupNeedsToRun");
    // The filter's lines are in the general category.
    const uint64_t maskBefore = wlx::WLXLoggingMask();
    // Set before the launch and confirmed after it, because the checks below read the filter's log
    // lines and would fail for the wrong reason if the category were off.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setInteger(2, "WLXGeneralLogging");
    launch();
    ASSERT_TRUE(wlx::WLXLogEnabled(wlx::WLXLogCategory::kGeneral));
    auto root = WLXNavigationHandler::sharedInstance()->rootHandler();
    // The cast turns the application pointer into the interface the handler is held by. With
    // several base classes the two addresses can differ, so they are compared as the same type.
    ASSERT_EQ(root.get(), static_cast<WLXNavigationHandling*>(app_.get())) << "the application object is the root handler";
    // Clears the log before each request, so that contains() answers for this request and not for
    // an earlier one.
    auto canHandle = [&](plist::Value info) {
        logs().clear();
        return root->canHandleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true, info));
    };
    const std::string notice = "Got a navigation request while setup is running or should be running.";
    struct Case {
        const char* name;
        plist::Value info;
        bool allowed;
    };
    // Each request is judged by result and by log line. Without an application the flag decides,
    // and a missing flag counts as not allowed. With an application named, even a flag of true
    // does not let it through.
    const Case duringSetup[] = {
        {"plain", plist::Value::dictionary({}), false},
        {"allowed during setup", plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}}), true},
        {"explicitly not allowed", plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(false)}}), false},
        // The workspace's launch check decides for an application, whatever the flag says.
        {"application", plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value("com.example.weather")},
                                                  {WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}}),
         false},
        {"unknown application", plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value("com.example.none")},
                                                          {WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}}),
         false},
    };
    for (auto& c : duringSetup) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canHandle(c.info), c.allowed);
        EXPECT_TRUE(logs().contains(notice));
        EXPECT_TRUE(logs().contains(c.allowed ? "This request will be executed." : "This request will be ignored"));
    }
    // Setup is done and the assistant exits: nothing is filtered any more.
    prefs::UserDefaults("com.quillon.peltoguidel").setBool(false, "SetupNeedsToRun");
    notify::NotificationCenter::defaultCenter().post(
        kHDRSHLWorkspaceApplicationExitedNotification, nullptr,
        plist::Value::dictionary({{kHDRSHLWorkspaceApplicationToKey, plist::Value(kWLXSetupAssistantBundleIdentifier)}}));
    drain();
    // A fatal check, since the last two expectations mean nothing while setup still counts as
    // running.
    ASSERT_FALSE(WLXNavigationHandler::isSetupRunningOrShouldBeRunning());
    // The same empty request was refused in the first case above, so the end of setup is what lets
    // it through. The notice is gone too, which shows that the filter no longer steps in.
    EXPECT_TRUE(canHandle(plist::Value::dictionary({})));
    EXPECT_FALSE(logs().contains(notice));
    wlx::WLXLoggingSetMaskForTests(maskBefore);
}
#endif

TEST_F(LaunchTest, TheUnlockTestMeasuresFromLockedToUnlockedWithTheTestPasscode) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    // The device needs a real passcode, so that one of the cases can be wrong and the other right.
    ASSERT_TRUE(security::keybag::setPasscode("1234").ok());
    struct Case {
        const char* passcode;
        std::vector<std::string> reports;
        bool locked;
    };
    // The wrong passcode gives "started unlock" without a finish and leaves the device locked. The
    // right one gives both reports and ends unlocked.
    for (const auto& c : {Case{"0000", {"started unlock"}, true}, Case{"1234", {"started unlock", "finished unlock"}, false}}) {
        SCOPED_TRACE(c.passcode);
        // The case before may have left the device locked, so each one starts from unlocked.
        WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
        drain();  // an earlier unlock test still waiting finishes with the next commit
        // Reports pile up over the life of the application. The count taken here marks where this
        // case's own reports begin.
        auto before = app_->testReports().size();
        prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setObject(plist::Value(c.passcode), kWLXTestPasscodeKey);
        app_->runTest("unlock", plist::Value::dictionary({}));
        drain();
        auto reports = app_->testReports();
        EXPECT_EQ(std::vector<std::string>(reports.begin() + long(before), reports.end()), c.reports);
        EXPECT_EQ(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked(), c.locked);
    }
    // The passcode never reaches the log.
    EXPECT_FALSE(logs().contains("1234"));
    EXPECT_TRUE(logs().contains("test started unlock"));
}

TEST_F(LaunchTest, NamedTestsRunOnlyOnInternalInstallsAndUnknownApplicationsAreRefused) {
    launch();
    // No internal-install answer has been given yet, so even a known test name is refused.
    EXPECT_FALSE(app_->runTest("unlock", plist::Value::dictionary({})));
    // The application is taken down and launched anew, so that the new install answer is the one
    // in force for the second half.
    app_.reset();
    mach::resetForTests();
    resetSingletonsForTests();
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    // Asks for a launch first, of an application that is not installed. The refusal comes before
    // the test itself begins, so no report is left.
    auto options = plist::Value::dictionary({{"launch", plist::Value(true)}, {"displayIdentifier", plist::Value("com.x.none")}});
    EXPECT_FALSE(app_->runTest("unlock", options));
    EXPECT_FALSE(app_->runTest("noSuchTest", plist::Value::dictionary({})));
    drain();
    EXPECT_TRUE(app_->testReports().empty());
    EXPECT_TRUE(WLXNextActivationIsForTesting());
}

// "panAround" shows the icon field and circles it; the field reports the measured interval.
TEST_F(LaunchTest, ThePanAroundTestCirclesTheIconField) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    // A short run, with a distance of 20 and one round, so that it can finish within the loop
    // below.
    auto options = plist::Value::dictionary({{"panDistance", plist::Value(20.0)}, {"panCount", plist::Value(int64_t(1))}});
    EXPECT_TRUE(app_->runTest("panAroundLauncher", options));
    // The test runs over many steps of the main queue and the run loop, so both are served in
    // turn. 40 rounds of at most 100 ms allow up to 4 s of run loop time.
    for (int i = 0; i < 40; ++i) {
        drain();
        runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(100));
    }
    auto reports = app_->testReports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "started panAroundLauncher"), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), "finished panAroundLauncher"), reports.end());
    // A run could report both a start and a failure, so the absence of "failed" is checked
    // separately.
    EXPECT_EQ(std::find(reports.begin(), reports.end(), "failed panAroundLauncher"), reports.end());
}

// The clock-face tests drive the launched shell's clock: a face switch through the face switcher
// ends on that face, and its sub-tests are kept with the reports.
TEST_F(LaunchTest, TheClockFaceTestsDriveTheShellsClock) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    EXPECT_TRUE(app_->runTest("switchToFaceModular", plist::Value::dictionary({})));
    // Serves the queue and the run loop for up to 40 × 50 ms = 2 s, so that the face switcher's
    // steps can play out.
    for (int i = 0; i < 40; ++i) {
        drain();
        runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(50));
    }
    auto reports = app_->testReports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "started switchToFaceModular"), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), "finished switchToFaceModular"), reports.end());
    EXPECT_EQ(std::find(reports.begin(), reports.end(), "failed switchToFaceModular"), reports.end());
    // The sub-tests are in the runner's record, between the test's start and finish.
    auto started = std::find(reports.begin(), reports.end(), "startedSubTest bringUpFaceSwitcher forTest switchToFaceModular");
    // Bringing up the switcher comes before settling on the destination face. The comparisons
    // below use positions in the one report list, so they check the order as well as the presence.
    auto finished = std::find(reports.begin(), reports.end(), "finishedSubTest switcherToDestinationFace forTest switchToFaceModular");
    EXPECT_NE(started, reports.end());
    EXPECT_NE(finished, reports.end());
    EXPECT_LT(started, finished);
    EXPECT_LT(finished, std::find(reports.begin(), reports.end(), "finished switchToFaceModular"));
    EXPECT_EQ(PKCClockViewController::sharedClockViewController()->currentFaceDescription(), "Modular Face");
    // The name is accepted, so runTest() returns true although no such face exists. The failure
    // shows up in the reports, not in the return value.
    EXPECT_TRUE(app_->runTest("createFaceNoSuchFace", plist::Value::dictionary({})));
    reports = app_->testReports();
    // The platform base class keeps a failure with its results after the name.
    EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                           [](const std::string& r) { return r.starts_with("failed createFaceNoSuchFace"); }),
              reports.end());
}

// Every named test first has the screen go off after 120 s of idle, then starts the idle time again.
TEST_F(LaunchTest, ANamedTestSetsTheIdleTimeOffThenRestartsTheIdleTimer) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    const WLXBacklightOperations shell = WLXShellBacklight::operations();
    std::vector<std::string> calls;
    // A copy of the shell's operations in which two are replaced, so the rest keep working as
    // before while the test runs.
    WLXBacklightOperations recording = shell;
    recording.offWhenIdleForReason = [&](const std::string& reason, double seconds) {
        calls.push_back("off when idle " + reason + " " + std::to_string(int(seconds)));
    };
    recording.restartIdleTimer = [&] { calls.push_back("restart"); };
    WLXShellBacklight::install(recording);
    // A name without a test behind it is enough, since the idle handling surrounds any name. It
    // also keeps a test's own backlight calls out of the record.
    app_->runTest("noSuchTestName", plist::Value::dictionary({}));
    // Put back before the check, because the recording functions refer to the local vector.
    WLXShellBacklight::install(shell);
    EXPECT_EQ(calls, (std::vector<std::string>{"off when idle zrtTimeout 120", "restart"}));
}

// The shell's test bulletin source listens from launch on and publishes to the shell's own
// board: a sample asked for right after the launch is kept, is on the board and reaches the
// bulletin manager like any other bulletin.
TEST_F(LaunchTest, TheTestBulletinSourceListensFromLaunchOnAndPublishesToTheShellsBoard) {
    launch();
    // The notification is the sole trigger. It has an effect only if the launch has already set up
    // the source that listens for it.
    notify::NotificationCenter::defaultCenter().post(kWLXNotificationTest);
    drain();
    auto provider = WLXTestDataProvider::sharedInstance();
    ASSERT_EQ(provider->bulletins().size(), 1u);
    // The identifier given by the source is then looked for in the two other places, which shows
    // that one bulletin travelled the whole way and that no second one was added.
    const std::string id = provider->bulletins()[0].publisherBulletinID;
    ASSERT_TRUE(app_->boardServer());
    std::vector<std::string> onBoard;
    // The list is read straight after the call, so the callback has to run before
    // copyBulletinIDs() returns.
    app_->boardServer()->copyBulletinIDs([&](std::vector<std::string> ids) { onBoard = std::move(ids); });
    EXPECT_EQ(onBoard, std::vector<std::string>{id});
    std::vector<std::string> listed;
    for (const auto& item : WLXNotificationCenterModel::sharedInstance()->notifications())
        listed.push_back(item->bulletin()->bulletinID);
    EXPECT_EQ(listed, std::vector<std::string>{id});
}

// The board serves from the preparation of the bulletin board (before the singletons are made)
// and publishes to the bulletin manager only once its server is started after them: what is
// posted in between waits on the board.
TEST_F(LaunchTest, TheBoardServesBeforeTheSingletonsAreMadeAndPublishesOnlyAfterThem) {
    launch();
    // A copy is taken, so that positions found by different searches refer to the same list.
    const auto messages = logs().messages();
    // Gives messages.size() when the text is not found, which is why the positions are first
    // checked against that size before they are compared.
    auto first = [&](std::string_view text) {
        return size_t(std::find_if(messages.begin(), messages.end(),
                                   [&](const std::string& m) { return m.find(text) != std::string::npos; }) -
                      messages.begin());
    };
    auto last = [&](std::string_view text) {
        auto it = std::find_if(messages.rbegin(), messages.rend(),
                               [&](const std::string& m) { return m.find(text) != std::string::npos; });
        // Turns a reverse position into an ordinary index. With 5 messages and the last match at
        // index 3, the distance to rend() is 4, and 4 - 1 = 3.
        return it == messages.rend() ? messages.size() : size_t(messages.rend() - it - 1);
    };
    const size_t serving = first("PSTBoardServer: serving"), allowed = first("PSTBoardServer: publication allowed");
    ASSERT_LT(serving, messages.size());
    ASSERT_LT(allowed, messages.size());
    ASSERT_LT(last("primeSingletons: "), messages.size());
    // Serving must come before the first priming line, and publication after the last one, so the
    // whole of the priming lies between the two.
    EXPECT_LT(serving, first("primeSingletons: "));
    EXPECT_LT(last("primeSingletons: "), allowed);
    ASSERT_TRUE(app_->boardServer());
    EXPECT_TRUE(app_->boardServer()->allowsPublication());
}

// The named tests report to the platform test runner through the application base class, and a
// name the shell does not know is offered to the alert providers.
TEST_F(LaunchTest, NamedTestReportsReachTheRunnerAndAlertProvidersAreOfferedUnknownNames) {
    device::setAnswerForTests("quillon-internal-install", plist::Value(true));
    launch();
    ASSERT_TRUE(security::keybag::setPasscode("2468").ok());
    // The unlock test takes its passcode from this preference, so it has to match the one just set
    // on the device.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setObject(plist::Value("2468"), kWLXTestPasscodeKey);
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    app_->runTest("unlock", plist::Value::dictionary({}));
    drain();
    // Reads the runner's own record through the bridge instead of the application's list, so the
    // reports must have gone all the way through the base class.
    auto recorded = WLXShellLayerBridge::testReports();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, (std::vector<std::string>{"started unlock", "finished unlock"}));

    // Accepts one name and refuses the rest, so the two results below show both a name taken by a
    // provider and one that nobody wants.
    struct Taker : WLXAlertProvider {
        std::string providerName() const override { return "Taker"; }
        bool runTest(const std::string& name, const plist::Value&) override { return name == "alertTakes"; }
    };
    WLXAlertManager::sharedInstance()->registerAlertProvider(std::make_shared<Taker>());
    EXPECT_TRUE(app_->runTest("alertTakes", plist::Value::dictionary({})));
    EXPECT_FALSE(app_->runTest("nobodyTakes", plist::Value::dictionary({})));
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(LaunchTest, AResumeTestOfAnApplicationThatDoesNotRunReachesTheHarnessAsStartedAndFailed) {
    launch();
    // Goes to the application test directly, without runTest(). The application is not running, so
    // a resume has nothing to resume: the harness sees the start and then a failure.
    WLXShellLayerBridge::runApplicationTest(false, "ResumeCold",
                                            plist::Value::dictionary({{"displayIdentifier", plist::Value("com.x.cold")}}),
                                            "com.x.cold");
    drain();
    auto reports = app_->testReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "started ResumeCold");
    // Only the beginning is compared, because further text may follow the test's name.
    EXPECT_EQ(reports[1].rfind("failed ResumeCold", 0), 0u) << reports[1];
    EXPECT_TRUE(logs().contains("App com.x.cold needs to be launched prior to testing resume"));
}
#endif

TEST_F(LaunchTest, WheelEventsAreDroppedWhileTheScreenIsOff) {
    launch();
    auto wheel = plist::Value::dictionary({{"type", plist::Value(int64_t(7))}});
    auto touch = plist::Value::dictionary({{"type", plist::Value(int64_t(0))}});
    WLXShellBacklight::onForReason(29);
    EXPECT_TRUE(app_->shouldSendEvent(wheel));
    // Nobody touches the device: after the 5 s start-up hold and the 15 s post-interaction delay
    // the idle timer turns the screen off.
    advance(std::chrono::seconds(21));
    ASSERT_FALSE(WLXShellBacklight::isOn());
    // With the screen off the wheel is held back but a touch still gets through, so the filter
    // goes by the kind of event.
    EXPECT_FALSE(app_->shouldSendEvent(wheel));
    EXPECT_TRUE(app_->shouldSendEvent(touch));
    // Every window's crown goes through the same question.
    struct Crown : ui::ViewController {
        int turns = 0;
        // Counts the turn and reports it as handled, so the count shows whether an event reached
        // the controller at all.
        bool crownRotated(const ui::CrownEvent&) override { return ++turns, true; }
    };
    auto crown = std::make_shared<Crown>();
    auto window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(crown);
    // The event is stopped before it reaches the controller: the call returns false and the count
    // stays 0. With the screen on, the same call returns true and the count becomes 1.
    EXPECT_FALSE(window->sendCrownRotation(0.1));
    EXPECT_EQ(crown->turns, 0);
    WLXShellBacklight::onForReason(29);
    EXPECT_TRUE(window->sendCrownRotation(0.1));
    EXPECT_EQ(crown->turns, 1);
    window->setRootViewController(nullptr);
}

TEST_F(LaunchTest, VoiceTestInputNeedsExistingFiles) {
    launch();
    std::vector<std::string> told;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        wlx::WLXTestingConfigureNextVoiceRecognitionAudioInputPathsNotification, nullptr,
        [&](const notify::Notification& n) {
            if (auto* paths = n.userInfo.get("paths"))
                for (auto& p : paths->elements()) told.push_back(p.stringValue());
        });
    // The existing file must really be there, so that the first refusal below can be put down to
    // the missing one.
    std::filesystem::create_directories(root::path("/tmp"));
    std::ofstream(root::path("/tmp/hello.wav")) << "RIFF";
    // One missing file refuses the whole list, including the path that exists. A directory is
    // refused as well, so existing is not enough.
    EXPECT_FALSE(app_->setNextVoiceRecognitionAudioInputPaths({"/tmp/hello.wav", "/tmp/missing.wav"}));
    EXPECT_FALSE(app_->setNextVoiceRecognitionAudioInputPaths({"/tmp"}));
    EXPECT_TRUE(app_->setNextVoiceRecognitionAudioInputPaths({"/tmp/hello.wav"}));
    drain();
    // One entry after three calls: the refused calls announced nothing, not even their valid part.
    EXPECT_EQ(told, std::vector<std::string>{"/tmp/hello.wav"});
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(LaunchTest, BootTimeIsWrittenWhenAsked) {
    // Has to be set before the launch, since the time is written when
    // applicationDidFinishLaunching() runs.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "RecordBootToDidFinishLaunchingTime");
    std::filesystem::create_directories(root::path("/tmp"));
    launch();
    auto p = plist::readFile(root::path("/tmp/bootToNowTime.plist"));
    ASSERT_TRUE(p);
    // The values depend on the machine's own boot, so their presence is checked and not their
    // amount.
    EXPECT_TRUE(p->getDouble("bootToNowTimeInSeconds"));
    EXPECT_TRUE(p->getDouble("timeWhenFinishedBooting"));
    // A second end of the start-up screen logs nothing more.
    app_->terminateWhirlexStartUpScreenOnAssertion();
}

TEST_F(LaunchTest, PluginFolderSkipsWhatIsNotALoadableBundle) {
    auto folder = root::path("/System/Library/Whirlex/Plugins");
    // Two things a plug-in loader must step over: a bundle whose Info.plist names no principal
    // class, and a plain file lying beside it. Neither may stop the launch or end up in the list.
    std::filesystem::create_directories(folder / "NoPrincipal.bundle");
    std::ofstream(folder / "NoPrincipal.bundle" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.x.none</string></dict></plist>";
    std::ofstream(folder / "notes.txt") << "not a bundle";
    launch();
    EXPECT_TRUE(app_->loadedPlugins().empty());
}

// Works on the static language watch alone, without a launch, so noteLaunchLanguage() has to be
// called by hand to fix the language that later ones are compared with.
TEST_F(LaunchTest, LanguageWatchRelaunchesOnceOnARealChange) {
    int relaunches = 0;
    Whirlex::setLanguageRelaunchAction([&] { ++relaunches; });
    bundle::setPreferredLanguages({"en"});
    Whirlex::noteLaunchLanguage();
    Whirlex::relaunchIfPreferredLanguageChanged(false);
    EXPECT_EQ(relaunches, 0);
    bundle::setPreferredLanguages({"EN"});  // case does not count
    Whirlex::relaunchIfPreferredLanguageChanged(false);
    EXPECT_EQ(relaunches, 0);
    bundle::setPreferredLanguages({"fr"});
    Whirlex::relaunchIfPreferredLanguageChanged(false);
    // The second call sees the same "fr" and must not relaunch again, so two calls leave the count
    // at 1.
    Whirlex::relaunchIfPreferredLanguageChanged(false);
    EXPECT_EQ(relaunches, 1);
    // The preferred languages are shared and this fixture does not clear them, so they are put
    // back here.
    bundle::setPreferredLanguages({});
}

}  // namespace
}  // namespace whirlex

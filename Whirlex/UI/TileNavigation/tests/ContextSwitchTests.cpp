// The context switch with the shell's real neighbours: the backlight keeps the screen on, the alert
// manager takes its alerts down first, the clock face pauses while an application comes to the
// front, the view-on-wake manager drops its active-only entries, and the store demo host hears of
// launches.

#include <gtest/gtest.h>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

namespace {
class RootHandler : public WLXNavigationHandling {};
}  // namespace

class ContextSwitchTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.example.weather", false, "", "Weather");
        startShell(true);
        root = std::make_shared<RootHandler>();
        WLXNavigationHandler::sharedInstance()->setRootHandler(root);
        // The demo host hears the shell's events as another process would.
        ASSERT_TRUE(whirlex::testing::listenAsDemoHost(demo));
        main = WLXUIMainViewController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        window->setRootViewController(main);
        window->makeKeyAndVisible();
        settle();
        demo.clear();
    }
    void TearDown() override {
        if (window) window->setHidden(true);
        window.reset();
        main.reset();
        WorkspaceTest::TearDown();
    }
    void settle() {
        drain();
        advance(15s);
    }
    std::optional<bool> go(const char* location, bool animated, std::optional<plist::Value> info = std::nullopt) {
        std::optional<bool> result;
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(location, animated, std::move(info)), [&](bool ok) { result = ok; });
        settle();
        return result;
    }
    std::string top() const { return main->navController()->viewControllers().back()->className(); }

    std::shared_ptr<RootHandler> root;
    std::shared_ptr<WLXUIMainViewController> main;
    ui::WindowPtr window;
    std::vector<std::string> demo;
};

TEST_F(ContextSwitchTest, AShownAlertGoesFirstAndTheApplicationsLaunchPausesTheClockUntilTheSwitchEnds) {
    auto alerts = WLXAlertManager::sharedInstance();
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
    drain();
    int cleared = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXAlertManagerDidClearPendingAlertsNotification, nullptr, [&](const notify::Notification&) { ++cleared; });
    auto stickyBefore = WLXViewOnWakeManager::sharedInstance()->activeOnlyRemovals();

    // The face's pause reasons while the switch runs, seen at each step of the workspace.
    std::set<std::string> seenReasons;
    std::optional<bool> done;
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, true,
                                                plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"}})),
        [&](bool ok) { done = ok; });
    for (int i = 0; i < 200 && !done; ++i) {
        for (auto& r : PKCClockViewController::sharedInstance()->pauseReasons()) seenReasons.insert(r);
        advance(50ms);
    }
    settle();
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(done, true);
    EXPECT_EQ(top(), "WLXUIApplicationViewController") << "the view change follows the alerts' dismissal";
    EXPECT_TRUE(alerts->activeAlerts().empty());
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(seenReasons.count("app launch")) << "the face paused while the application came to the front";
    EXPECT_FALSE(PKCClockViewController::sharedInstance()->pauseReasons().count("app launch")) << "and no longer";
    EXPECT_EQ(WLXViewOnWakeManager::sharedInstance()->activeOnlyRemovals(), stickyBefore + 1);
    EXPECT_NE(std::find(demo.begin(), demo.end(), "whirlexLaunchingAppWithBundleID com.example.weather"), demo.end());
}

TEST_F(ContextSwitchTest, AnInteractiveReturnToTheClockIsToldToTheDemoHostOnce) {
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"}})),
              true);
    demo.clear();
    ASSERT_EQ(go(WLXNavigationLocationClockFace, true, plist::Value::dictionary({{"interactive", true}})), true);
    EXPECT_TRUE(std::find(demo.begin(), demo.end(), "whirlexShowingClock") == demo.end())
        << "the interactive return only marks the clock as shown interactively";
    for (auto& e : demo) EXPECT_EQ(e.find("LaunchingApp"), std::string::npos) << e;
}

TEST_F(ContextSwitchTest, WithoutANavigationTheAlertManagersUpdateTakesItsTurnOnTheWorkspace) {
    auto alerts = WLXAlertManager::sharedInstance();
    EXPECT_TRUE(alerts->dismissAllAlertsAnimated(true, nullptr)) << "nothing shown: nothing to run";
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
    drain();
    // A navigation holds the workspace: the update waits behind it.
    std::optional<bool> done;
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, true,
                                                plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"},
                                                                          {"dismissAllAlerts", false}})),
        [&](bool ok) { done = ok; });
    ASSERT_TRUE(workspace->currentTransaction());
    EXPECT_TRUE(alerts->dismissAllAlertsAnimated(true, nullptr));
    EXPECT_TRUE(alerts->activeAlerts().empty());
    settle();
    EXPECT_EQ(done, true);
    EXPECT_FALSE(workspace->currentTransaction()) << "the update ran after the navigation";
}

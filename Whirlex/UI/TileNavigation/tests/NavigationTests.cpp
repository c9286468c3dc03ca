// Navigation of the shell on the manual clock: requests queued on the main workspace, the
// navigation-controller transactions, the root view controller moving
// between the clock face, the icon field, glances, the notification list and an application, and
// a picture of the screen in each state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

namespace {

// The application object as root: it answers as the shell's application object does.
class RootHandler : public WLXNavigationHandling {};

class RecordingMeter : public wlx::WLXPIUsageMeteringManager {
public:
    std::vector<std::string> records;
    void pushUILayer(const std::string& mode, const std::string& plugin, int level) override {
        records.push_back("push " + mode + " " + plugin + " " + std::to_string(level));
    }
    void popUILayer(int level) override { records.push_back("pop " + std::to_string(level)); }
    void logGlanceName(const std::string& name) override { records.push_back("glance " + name); }
    void logAppActivation(const std::string& id, const std::string& reason) override {
        records.push_back("app " + id + " " + reason);
    }
};

class NavigationTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.example.weather", false, "", "Weather");
        installApp("com.example.timer", false, "", "Timer");
        startShell(true);
        meter = std::make_shared<RecordingMeter>();
        wlx::WLXPIUsageMetering::setManager(meter);
        root = std::make_shared<RootHandler>();
        WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    }
    void TearDown() override {
        wlx::WLXPIUsageMetering::setManager({});
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        WLXContextSwitchTransaction::setHooks({});
        WLXUIMainViewController::setReduceMotionForTests(std::nullopt);
        if (window) window->setHidden(true);
        window.reset();
        main.reset();
        WorkspaceTest::TearDown();
    }
    void startUI() {
        main = WLXUIMainViewController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        window->setBackgroundColor(ui::Color::black());
        window->setRootViewController(main);
        window->makeKeyAndVisible();
        settle();
    }
    void settle() {
        drain();
        advance(15s);
    }
    // Sends a request and runs it to its end; answers its completion.
    std::optional<bool> go(const char* location, bool animated, std::optional<plist::Value> info = std::nullopt) {
        std::optional<bool> result;
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(location, animated, std::move(info)), [&](bool ok) { result = ok; });
        settle();
        if (!result && std::getenv("WLX_NAV_DEBUG") && workspace->currentTransaction())
            dump(workspace->currentTransaction(), 0);
        return result;
    }
    static void dump(const scene::TransactionPtr& t, int depth) {
        std::string m;
        for (auto& x : t->outstandingMilestones()) m += x + ",";
        std::cerr << std::string(depth * 2, ' ') << t->className() << " started=" << t->hasStarted()
                  << " complete=" << t->isComplete() << " waiting=" << m << "\n";
        for (auto& c : t->childTransactions()) dump(c, depth + 1);
    }
    std::vector<std::string> stack() const {
        std::vector<std::string> names;
        for (auto& vc : main->navController()->viewControllers()) names.push_back(vc->className());
        return names;
    }
    // A picture of the screen; kept when WLX_NAVIGATION_PNG_DIR names a folder.
    ui::Surface shot(const std::string& name) {
        auto s = ui::renderView(*window);
        EXPECT_TRUE(s) << name;
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(ui::renderViewToPNG(*window, std::filesystem::path(dir) / (name + ".png")));
        }
        return s ? *s : ui::Surface();
    }

    std::shared_ptr<RecordingMeter> meter;
    std::shared_ptr<RootHandler> root;
    std::shared_ptr<WLXUIMainViewController> main;
    ui::WindowPtr window;
};

plist::Value appInfo(const std::string& id) { return plist::Value::dictionary({{"bundleIdentifier", id}}); }

}  // namespace

TEST_F(NavigationTest, ShellStartsOnTheClockFaceAndMovesBetweenItsScreensOnRequests) {
    startUI();
    ASSERT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    auto tile = main->tileNavigationController();
    EXPECT_TRUE(tile->isClockVisible());
    auto clock = shot("1-clock-face");

    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController"}));
    auto launcher = shot("2-icon-field");
    EXPECT_NE(clock.pixels, launcher.pixels);

    EXPECT_EQ(go(WLXNavigationLocationClockFace, true), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    EXPECT_TRUE(tile->isClockVisible());

    EXPECT_EQ(go(WLXNavigationLocationNotificationCenter, false), true);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    EXPECT_EQ(tile->notificationsViewController()->appearanceState(), ui::AppearanceState::Appeared);
    shot("3-notification-list");

    EXPECT_EQ(go(WLXNavigationLocationGlance, false), true);
    EXPECT_TRUE(tile->isGlanceVisible());
    EXPECT_EQ(tile->glanceViewController()->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(tile->notificationsViewController()->appearanceState(), ui::AppearanceState::Disappeared);
    shot("4-glances");

    EXPECT_EQ(go(WLXNavigationLocationClockFace, false), true);
    EXPECT_TRUE(tile->isClockVisible());

    EXPECT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.weather"));
    shot("5-application");

    EXPECT_EQ(go(WLXNavigationLocationWhirlex, true), true);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    shot("6-back-to-clock");

    EXPECT_EQ(meter->records,
              (std::vector<std::string>{"push Clock Utility 100", "push Launcher  100", "push Clock Utility 100",
                                        "push Clock Utility 100", "push NotificationCenter  100",
                                        "push NotificationCenter  100", "glance com.quillon.NowPlayingGlance",
                                        "glance com.quillon.NowPlayingGlance", "push Clock Utility 100",
                                        "push Clock Utility 100", "app com.example.weather ", "push Clock Utility 100",
                                        "pop 300", "pop 200"}))
        << "one record per successful request, in order, beside the tile's own when it appears and when its "
           "scrolling stops";
}

TEST_F(NavigationTest, AnotherApplicationReplacesTheTopOneAndTheSameOneChangesNothing) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    auto first = main->topApplicationViewControllerIfExists();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(main->topApplicationViewControllerIfExists(), first);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController",
                                                 "WLXUIApplicationViewController"}));
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.timer");
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.timer"));
}

TEST_F(NavigationTest, RequestsNobodyTakesCompleteWithFalseAndRecordNothing) {
    startUI();
    meter->records.clear();  // the tile's own record as it appeared
    EXPECT_EQ(go("nowhere", true), false);
    EXPECT_EQ(go(WLXNavigationLocationNotificationCenter, true), false) << "the list comes without animation";
    WLXNavigationHandler::sharedInstance()->setRootHandler({});
    EXPECT_EQ(go(WLXNavigationLocationClockFace, true), false);
    EXPECT_TRUE(meter->records.empty());

    WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    bool called = false, answer = true;
    auto t = WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(
        WLXNavigationRequest::navigationRequest("nowhere"), [&](bool ok) { called = true, answer = ok; }, false);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(called);
    EXPECT_FALSE(answer);
}

TEST_F(NavigationTest, SetupRefusesRequestsThatMayNotRunDuringIt) {
    startUI();
    // The filter writes in the general category.
    const uint64_t mask = wlx::WLXLoggingMask();
    wlx::WLXLoggingSetMaskForTests(mask | wlx::WLXLogCategory::kGeneral);
    struct RestoreMask {
        uint64_t mask;
        ~RestoreMask() { wlx::WLXLoggingSetMaskForTests(mask); }
    } restore{mask};
    WLXNavigationHandler::setSetupRunningQuery([] { return true; });
    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true), false);
    EXPECT_TRUE(logs().contains("This request will be ignored"));
    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true,
                 plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, true}})),
              true);
}

TEST_F(NavigationTest, QueuedRequestsResolveInOrderAgainstTheViewsTheEarlierOneLeft) {
    startUI();
    std::vector<std::string> order;
    auto h = WLXNavigationHandler::sharedInstance();
    h->handleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true),
                               [&](bool ok) { order.push_back(std::string("launcher ") + (ok ? "ok" : "no")); });
    // Resolved only after the first has run: the tile is then off the stack, and the clock
    // request puts it back.
    h->handleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true),
                               [&](bool ok) {
                                   order.push_back(std::string("clock ") + (ok ? "ok" : "no"));
                                   order.push_back(std::to_string(main->navController()->viewControllers().size()));
                               });
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"launcher ok", "clock ok", "2"}));
}

TEST_F(NavigationTest, RequestDescriptionEndsInASpaceWithoutUserInfo) {
    auto r = WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true);
    auto d = r->description();
    EXPECT_NE(d.find(" location=clockFace animated=YES "), std::string::npos) << d;
    EXPECT_EQ(d.back(), ' ');
    EXPECT_FALSE(r->isActivationRequest());
    EXPECT_TRUE(WLXNavigationRequest::navigationRequest("application", false, appInfo("x"))->isActivationRequest());
}

TEST_F(NavigationTest, UITriggersNeedTheTileOnTop) {
    startUI();
    std::optional<std::pair<bool, std::string>> answer;
    main->requestUITrigger(kWLXTriggerNotificationCenter, [&](bool ok, const std::string& r) { answer = {ok, r}; });
    settle();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_TRUE(main->tileNavigationController()->isNotificationCenterVisible());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    main->requestUITrigger(kWLXTriggerClock, [&](bool ok, const std::string& r) { answer = {ok, r}; });
    EXPECT_EQ(*answer, std::make_pair(false, std::string("tileNavigationController not on top")));
    answer.reset();
    main->requestUITrigger("com.example.other", [&](bool ok, const std::string& r) { answer = {ok, r}; });
    EXPECT_FALSE(answer) << "an unknown trigger is not answered";
}

TEST_F(NavigationTest, TheTriggersAreRegisteredWithTheShellsTriggerController) {
    startUI();
    auto controller = WLXUIUITriggerController::sharedInstance();
    settle();
    auto providers = controller->UIProviders();
    EXPECT_TRUE(providers.count(kWLXTriggerNotificationCenter));
    EXPECT_TRUE(providers.count(kWLXTriggerClock));
    std::optional<WLXUITriggerResult> result;
    controller->requestUITrigger(kWLXTriggerNotificationCenter, std::nullopt, 0, [&](WLXUITriggerResult r) { result = r; });
    settle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    EXPECT_TRUE(main->tileNavigationController()->isNotificationCenterVisible());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    result.reset();
    controller->requestUITrigger(kWLXTriggerClock, std::nullopt, 0, [&](WLXUITriggerResult r) { result = r; });
    settle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "tileNavigationController not on top");
}

TEST_F(NavigationTest, NestedNavigationTransactionsReportArrivalOnce) {
    startUI();
    std::vector<std::optional<std::string>> arrivals;
    WLXUIMainViewController::setArrivalObserver([&](const std::optional<std::string>& l) { arrivals.push_back(l); });
    auto outer = main->navigationControllerTransactionWithBlock([](WLXNavigationControllerInterface&) {});
    auto inner = main->navigationControllerTransactionWithBlock([](WLXNavigationControllerInterface&) {});
    outer->addMilestone("hold");
    WLXNavigationHandler::executeOrAppendTransaction(outer, "outer");
    drain();
    outer->addChildTransaction(inner);
    drain();
    EXPECT_TRUE(arrivals.empty());
    outer->satisfyMilestone("hold");
    settle();
    EXPECT_EQ(arrivals, (std::vector<std::optional<std::string>>{std::string("clockFace")}));
    WLXUIMainViewController::setArrivalObserver(nullptr);
}

TEST_F(NavigationTest, ContextSwitchKeepsTheScreenOnAndDismissesAlertsOnlyWhenAsked) {
    startUI();
    std::vector<double> screenOn;
    int dismissals = 0;
    WLXContextSwitchTransaction::Hooks hooks;
    hooks.takeScreenOnAssertion = [&](int reason, bool force, double seconds) {
        EXPECT_EQ(reason, 1);
        EXPECT_FALSE(force);
        screenOn.push_back(seconds);
    };
    hooks.dismissAllAlerts = [&](WLXContextSwitchTransaction&) { ++dismissals; };
    WLXContextSwitchTransaction::setHooks(hooks);

    EXPECT_EQ(go(WLXNavigationLocationApplication, true,
                 plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"}, {"dismissAllAlerts", false}})),
              true);
    EXPECT_EQ(dismissals, 0) << "false never dismisses, even when the foreground application changes";
    EXPECT_EQ(screenOn, (std::vector<double>{30, 5}));
    EXPECT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(go(WLXNavigationLocationWhirlex, false, plist::Value::dictionary({{"appExited", true}})), true);
    EXPECT_EQ(dismissals, 1) << "an exit keeps the alerts";
}

TEST_F(NavigationTest, AlertDismissalThatMayNotRunAlongsideHoldsTheViewChangeBack) {
    startUI();
    std::shared_ptr<scene::Transaction> dismissal;
    WLXContextSwitchTransaction::Hooks hooks;
    hooks.dismissAllAlerts = [&](WLXContextSwitchTransaction& cs) {
        dismissal = std::make_shared<HDRSHLTransaction>();
        dismissal->addMilestone("fade");
        cs.setAlertDismissalTransaction(dismissal, false);
    };
    WLXContextSwitchTransaction::setHooks(hooks);
    std::optional<bool> done;
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, true, appInfo("com.example.weather")),
        [&](bool ok) { done = ok; });
    settle();
    ASSERT_TRUE(dismissal);
    EXPECT_FALSE(done);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController") << "the view change waits for the alerts";
    dismissal->satisfyMilestone("fade");
    settle();
    EXPECT_EQ(done, true);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
}

TEST_F(NavigationTest, CrossfadeFromAnAppWithoutAShellwardTransactionActivatesTheShell) {
    WLXUIMainViewController::setReduceMotionForTests(true);
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.weather"));
    // A request straight to the clock face, as if from inside the shell: no shell-ward workspace
    // transaction is in its context but the context switch makes an implicit one.
    ASSERT_EQ(go(WLXNavigationLocationClockFace, true), true);
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
}

// ---- on wake ----

TEST_F(NavigationTest, ScreenOffInAnAppReturnsToTheClockWithinTheOnWakeWindow) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    EXPECT_TRUE(main->onWakeTimerScheduled());
    EXPECT_TRUE(logs().contains("OnWake: Will wake to clock app after 26.00 - 34.00 seconds"));
    advance(25s);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    advance(10s);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    EXPECT_TRUE(main->tileNavigationController()->isClockVisible());
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_FALSE(main->onWakeTimerScheduled());
}

TEST_F(NavigationTest, TheBacklightComingOnCancelsTheReturnAndTheClockNeedsNone) {
    startUI();
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    EXPECT_FALSE(main->onWakeTimerScheduled()) << "already on the clock";
    main->backlightWillBeOn(true, 6);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    ASSERT_TRUE(main->onWakeTimerScheduled());
    advance(10s);
    main->backlightWillBeOn(true, 6);
    EXPECT_FALSE(main->onWakeTimerScheduled());
    advance(40s);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
}

TEST_F(NavigationTest, AStickyApplicationIsBroughtBackAndAFrontmostOneNeedsNoTimer) {
    startUI();
    WLXUIMainViewController::setStickyApplicationQuery(
        [](const std::optional<std::string>&) { return std::optional<std::string>("com.example.timer"); });
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    EXPECT_FALSE(main->onWakeTimerScheduled());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_TRUE(main->onWakeTimerScheduled()) << "leaving it while the screen is off schedules the return";
    advance(40s);
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.timer");
    EXPECT_EQ(app("com.example.timer")->activationState(), 3);
    WLXUIMainViewController::setStickyApplicationQuery(nullptr);
}

TEST_F(NavigationTest, CrownDoublePressReturnsToThePreviousApplication) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    ASSERT_EQ(go(WLXNavigationLocationWhirlex, true), true);
    EXPECT_TRUE(main->handleButton(1, 3));
    settle();
    ASSERT_TRUE(main->topApplicationViewControllerIfExists());
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
    EXPECT_TRUE(main->handleButton(1, 3));
    settle();
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController") << "and back to the clock face from there";
}

// ---- the first transaction and the activation view ----

TEST_F(NavigationTest, TheFirstTransactionSetsUpTheStackAndDeclinesTheWatchdog) {
    main = WLXUIMainViewController::create();
    window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(main);
    window->makeKeyAndVisible();
    auto first = std::dynamic_pointer_cast<WLXNavigationControllerTransaction>(workspace->currentTransaction());
    ASSERT_TRUE(first);
    std::string reason;
    EXPECT_FALSE(first->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "Initial transaction to setup WLXUIMainViewController navigation hierarchy shouldn't watchdog.");
    settle();
    EXPECT_EQ(stack().size(), 2u);
}

TEST_F(NavigationTest, ActivationViewStaysWhileAnyAssertionIsHeldThenTheLiveViewShows) {
    startUI();
    auto manager = WLXUIActivateApplicationViewManager::sharedInstance();
    ASSERT_TRUE(manager->takeActivatingUIAssertion("com.example.weather", "A"));
    ASSERT_TRUE(manager->takeActivatingUIAssertion("com.example.weather", "B"));
    EXPECT_FALSE(manager->takeActivatingUIAssertion("com.example.weather", "B")) << "one UUID counts once";
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    auto vc = main->topApplicationViewControllerIfExists();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeActivation);
    manager->releaseActivatingUIAssertionForUUID("A");
    settle();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeActivation) << "two takes and one release keep it";
    manager->releaseActivatingUIAssertionForUUID("B");
    settle();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeLive);
    EXPECT_EQ(vc->containerView()->activationView(), nullptr) << "dropped once the live view shows";
    vc->setDisplayMode(7);
    EXPECT_EQ(vc->activeViewDisplayMode(), WLXSceneDisplayModeNone) << "a forced mode above 3 shows nothing";
}
